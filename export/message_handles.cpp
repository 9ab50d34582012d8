/*
 * Keeps the process's table from handle numbers to drafts, guarded by one lock. RegisterDraft adds
 * an entry, FindDraft hands out shared ownership of one, and ReleaseDraft takes it out and then
 * waits for the call that holds it. The table's lock is never held while a draft's own lock is
 * awaited, so a long send on one message does not stop calls on others.
 */
#include "export/message_handles.h"

#include <cstdint>
#include <unordered_map>

#include "export/host_error.h"
#include "platform/never_destroyed.h"

namespace {

struct Registry {
    std::mutex lock;
    std::uintptr_t lastNumber = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HeldDraft>> drafts;
};

Registry& Drafts() {
    static platform::NeverDestroyed<Registry> registry;
    return registry.Get();
}

// Numbers step by 16 from 0x10000, so that no handle is a small integer a
// host could pass by mistake.
std::uintptr_t NumberOf(QUENDO_MESSAGE* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

void RefuseHandle() {
    SetHostError(HOST_ERROR_INVALID_PARAMETER, "no such message: the handle is null or freed");
}

}  // namespace

QUENDO_MESSAGE* RegisterDraft() {
    auto held = std::make_shared<HeldDraft>();
    Registry& registry = Drafts();
    const std::lock_guard<std::mutex> guard(registry.lock);
    // The first handle is 0x10000 and the next 0x10010. The number only grows, also after
    // releases.
    registry.lastNumber = registry.lastNumber == 0 ? 0x10000 : registry.lastNumber + 16;
    registry.drafts.emplace(registry.lastNumber, std::move(held));
    return reinterpret_cast<QUENDO_MESSAGE*>(registry.lastNumber);
}

std::shared_ptr<HeldDraft> FindDraft(QUENDO_MESSAGE* handle) {
    Registry& registry = Drafts();
    const std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.drafts.find(NumberOf(handle));
    if (found != registry.drafts.end()) return found->second;
    RefuseHandle();
    return nullptr;
}

bool ReleaseDraft(QUENDO_MESSAGE* handle) {
    // Declared outside the block so that the draft, and the mutex inside it, outlives the guard
    // below: locals go in reverse order, so the mutex is unlocked before it can be destroyed.
    std::shared_ptr<HeldDraft> leaving;
    {
        Registry& registry = Drafts();
        const std::lock_guard<std::mutex> guard(registry.lock);
        const auto found = registry.drafts.find(NumberOf(handle));
        if (found == registry.drafts.end()) {
            RefuseHandle();
            return false;
        }
        leaving = std::move(found->second);
        registry.drafts.erase(found);
    }
    // A call still running on another thread keeps the draft until it ends.
    const std::lock_guard<std::mutex> wait(leaving->lock);
    return true;
}
