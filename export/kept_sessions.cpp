/*
 * Keeps idle mail connections on one shelf that the whole process shares under one lock.
 * TakeKeptSession sorts the shelf into the session to hand out, those that stay and those to
 * close; KeepSession puts a session back with the key and tick that the next sorting compares.
 * Ownership moves with the unique_ptr, and sessions are closed only after the lock is released.
 */
#include "export/kept_sessions.h"

#include <mutex>
#include <utility>
#include <vector>

#include "export/secure_wipe.h"
#include "platform/platform.h"

namespace {

// More than one only while sends run in several threads at once; a few
// stay open, not as many as a busy host has threads.
constexpr std::size_t mostKept = 8;

struct KeptSession {
    std::unique_ptr<ObservedSession> session;
    std::string settingsKey;
    std::uint32_t idleSinceTick = 0;

    KeptSession(std::unique_ptr<ObservedSession> kept, const std::string& key, std::uint32_t tick)
        : session(std::move(kept)), settingsKey(key), idleSinceTick(tick) {}
    KeptSession(KeptSession&&) = default;
    KeptSession& operator=(KeptSession&&) = default;
    ~KeptSession() { SecureWipe(settingsKey); }
};

struct SessionShelf {
    std::mutex lock;
    std::vector<KeptSession> kept;
};

// Never destroyed: at the process's end the system closes what is left,
// when the socket library may be gone already.
SessionShelf& Shelf() {
    static SessionShelf* const shelf = new SessionShelf;
    return *shelf;
}

bool StillFresh(const KeptSession& entry, std::uint32_t idleLimitMs) {
    // The limit itself still counts as fresh: with 30000, an entry idle for 30000 ms fits and one
    // idle for 30001 ms does not.
    return platform::TicksBetween(entry.idleSinceTick, platform::GetTickCount()) <= idleLimitMs;
}

}  // namespace

void CloseSessionNow(std::unique_ptr<ObservedSession> session) {
    if (!session) return;
    if (session->CanCarryAnotherMessage()) {
        session->CloseSession();
    } else {
        session->DropConnection();
    }
}

std::unique_ptr<ObservedSession> TakeKeptSession(const std::string& settingsKey,
                                              std::uint32_t idleLimitMs) {
    std::vector<KeptSession> leaving;
    std::unique_ptr<ObservedSession> taken;
    {
        SessionShelf& shelf = Shelf();
        const std::lock_guard<std::mutex> guard(shelf.lock);
        std::vector<KeptSession> staying;
        for (auto& entry : shelf.kept) {
            const bool fits = entry.settingsKey == settingsKey && StillFresh(entry, idleLimitMs);
            if (fits && !taken) {
                // The entry stays behind in the old vector with a null session; after the swap
                // that vector goes at the end of the block, which wipes the key.
                taken = std::move(entry.session);
            } else if (fits) {
                staying.push_back(std::move(entry));
            } else {
                leaving.push_back(std::move(entry));
            }
        }
        shelf.kept.swap(staying);
    }
    // The QUITs wait for replies, so they go out of the lock.
    for (auto& entry : leaving) CloseSessionNow(std::move(entry.session));
    // Only this one candidate is tried: if it fails, the result is null even when other fitting
    // sessions are still on the shelf.
    if (taken && taken->CanCarryAnotherMessage() && taken->ReadyForNextMessage()) return taken;
    CloseSessionNow(std::move(taken));
    return nullptr;
}

void KeepSession(std::unique_ptr<ObservedSession> session, const std::string& settingsKey) {
    if (session->CanCarryAnotherMessage()) {
        SessionShelf& shelf = Shelf();
        const std::lock_guard<std::mutex> guard(shelf.lock);
        // A ninth session finds 8 on the shelf and falls through to the close below, outside the
        // guard's scope. `session` is moved only in the branch that returns, so it is still owned
        // there.
        if (shelf.kept.size() < mostKept) {
            shelf.kept.emplace_back(std::move(session), settingsKey, platform::GetTickCount());
            return;
        }
    }
    CloseSessionNow(std::move(session));
}

void CloseKeptSessions() {
    std::vector<KeptSession> leaving;
    {
        SessionShelf& shelf = Shelf();
        const std::lock_guard<std::mutex> guard(shelf.lock);
        leaving.swap(shelf.kept);
    }
    for (auto& entry : leaving) CloseSessionNow(std::move(entry.session));
}
