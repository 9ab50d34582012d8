#include "export/kept_sessions.h"

#include <mutex>
#include <utility>
#include <vector>

#include "codec/hmac_md5.h"
#include "platform/never_destroyed.h"
#include "platform/platform.h"

namespace {

// More than one only while sends run in several threads at once; a few
// stay open, not as many as a busy host has threads.
constexpr std::size_t mostKept = 8;

struct KeptSession {
    std::unique_ptr<ObservedSession> session;
    ConnectionKey settingsKey;
    std::uint32_t idleSinceTick = 0;
};

// The digests' key: random, made once, never leaving the process.
const std::array<unsigned char, 16>& DigestKey() {
    static const std::array<unsigned char, 16> key = [] {
        std::array<unsigned char, 16> bytes{};
        platform::RandomBytes(bytes.data(), bytes.size());
        return bytes;
    }();
    return key;
}

struct SessionShelf {
    std::mutex lock;
    std::vector<KeptSession> kept;
};

// Never destroyed: at the process's end the system closes what is left,
// when the socket library may be gone already.
SessionShelf& Shelf() {
    static platform::NeverDestroyed<SessionShelf> shelf;
    return shelf.Get();
}

bool StillFresh(const KeptSession& entry, std::uint32_t idleLimitMs) {
    // The limit itself still counts as fresh: with 30000, an entry idle for 30000 ms fits and one
    // idle for 30001 ms does not.
    return platform::TicksBetween(entry.idleSinceTick, platform::GetTickCount()) <= idleLimitMs;
}

}  // namespace

std::array<unsigned char, 16> PasswordDigest(std::string_view password) {
    std::array<unsigned char, 16> digest{};
    HmacMd5(reinterpret_cast<const unsigned char*>(password.data()),
            static_cast<int>(password.size()), DigestKey().data(),
            static_cast<int>(DigestKey().size()), digest.data());
    return digest;
}

void CloseSessionNow(std::unique_ptr<ObservedSession> session) {
    if (!session) return;
    if (session->CanCarryAnotherMessage()) {
        session->CloseSession();
    } else {
        session->DropConnection();
    }
}

std::unique_ptr<ObservedSession> TakeKeptSession(const ConnectionKey& settingsKey,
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
    if (taken && taken->CanCarryAnotherMessage() && taken->ReadyForNextMessage()) return taken;
    CloseSessionNow(std::move(taken));
    return nullptr;
}

void KeepSession(std::unique_ptr<ObservedSession> session, const ConnectionKey& settingsKey) {
    if (session->CanCarryAnotherMessage()) {
        SessionShelf& shelf = Shelf();
        const std::lock_guard<std::mutex> guard(shelf.lock);
        if (shelf.kept.size() < mostKept) {
            shelf.kept.push_back({std::move(session), settingsKey, platform::GetTickCount()});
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
