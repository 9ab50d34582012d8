#include <windows.h>

#include "platform/thread_slot.h"

namespace platform {

// A fiber-local slot: unlike a thread-local one it runs its callback at each
// thread's exit, and freeing it runs the callback for every thread that still
// holds a value, so no callback into an unloaded library remains.
ThreadSlot::ThreadSlot(Release release) {
    const DWORD index = ::FlsAlloc(release);
    usable_ = index != FLS_OUT_OF_INDEXES;
    if (usable_) index_ = index;
}

ThreadSlot::~ThreadSlot() {
    if (usable_) ::FlsFree(index_);
}

// The system's last-error survives a look-up: callers read the slot between
// a failing call and the report of its number.
void* ThreadSlot::Get() const {
    if (!usable_) return nullptr;
    const DWORD lastError = ::GetLastError();
    void* value = ::FlsGetValue(index_);
    ::SetLastError(lastError);
    return value;
}

bool ThreadSlot::Set(void* value) {
    if (!usable_) return false;
    const DWORD lastError = ::GetLastError();
    const bool stored = ::FlsSetValue(index_, value);
    ::SetLastError(lastError);
    return stored;
}

}  // namespace platform
