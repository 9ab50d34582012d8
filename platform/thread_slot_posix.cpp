#include <pthread.h>

#include "platform/thread_slot.h"

namespace platform {

namespace {

pthread_key_t AsKey(unsigned long index) {
    return static_cast<pthread_key_t>(index);
}

}  // namespace

ThreadSlot::ThreadSlot(Release release) {
    pthread_key_t key;
    usable_ = pthread_key_create(&key, release) == 0;
    if (usable_) index_ = static_cast<unsigned long>(key);
}

// Values of threads still alive stay theirs: POSIX has no way to reach them.
ThreadSlot::~ThreadSlot() {
    if (usable_) pthread_key_delete(AsKey(index_));
}

void* ThreadSlot::Get() const {
    return usable_ ? pthread_getspecific(AsKey(index_)) : nullptr;
}

bool ThreadSlot::Set(void* value) {
    return usable_ && pthread_setspecific(AsKey(index_), value) == 0;
}

}  // namespace platform
