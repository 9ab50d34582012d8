// The handles of the message interface. A handle is a number the host holds
// as an opaque pointer: it is looked up, never followed, so a NULL, freed or
// made-up handle is refused instead of crashing, and a freed handle's number
// is never given out again.
#pragma once

#include <memory>
#include <mutex>

#include "export/message_draft.h"
#include "include/quendo.h"

// A draft and the lock that its calls take in turn.
struct HeldDraft {
    std::mutex lock;
    MessageDraft draft;
};

QUENDO_MESSAGE* RegisterDraft();
// The draft of `handle`, or null (the last error set) for an unknown one.
std::shared_ptr<HeldDraft> FindDraft(QUENDO_MESSAGE* handle);
// False (the last error set) for an unknown handle.
bool ReleaseDraft(QUENDO_MESSAGE* handle);
