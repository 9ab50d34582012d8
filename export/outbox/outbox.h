// A folder of messages waiting to be delivered, shared safely by any number
// of threads and processes. A message is on disk whole before Queue returns;
// a delivery claims the message file first, so no two deliver the same one,
// and a claimant that dies drops its claim with it. Delivery itself is the
// caller's function, so the outbox knows nothing of sessions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/outbox/outbox_record.h"
#include "platform/wall_clock.h"

inline constexpr std::int64_t OUTBOX_MINUTE_MS = 60 * 1000;
inline constexpr std::int64_t OUTBOX_DAY_MS = 24 * 60 * OUTBOX_MINUTE_MS;
inline constexpr std::int64_t OUTBOX_FIRST_RETRY_MS = OUTBOX_MINUTE_MS;
inline constexpr std::int64_t OUTBOX_LONGEST_RETRY_MS = 60 * OUTBOX_MINUTE_MS;

struct OutboxPolicy {
    // A message still refused for the moment after this long has failed.
    std::int64_t maxAgeMs = 2 * OUTBOX_DAY_MS;
    // An unknown outcome (the connection lost after the end of the data) is
    // sent again instead of held, at the price of a possible duplicate.
    bool resendUnknown = false;
    // Delivered and failed records are removed after this long.
    std::int64_t keepMs = 7 * OUTBOX_DAY_MS;
};

// How one delivery attempt ended.
enum class DeliveryVerdict {
    Sent,       // every recipient accepted
    Partial,    // accepted for some recipients
    Refused,    // refused for good (5xx)
    Temporary,  // not delivered, worth another try (no connection, 4xx ...)
    Unknown,    // the server may or may not have taken it
    Cancelled,  // not tried at all (the process is stopping)
};

struct AttemptOutcome {
    DeliveryVerdict verdict = DeliveryVerdict::Temporary;
    // The server's last reply, or the sentence of the failure.
    std::string reply;
    std::string queueId;
    // Partial: the recipients refused for the moment; those refused for
    // good are given up.
    std::vector<std::string> temporarilyRefused;
};

using OutboxDeliver =
    std::function<AttemptOutcome(const OutboxMessage& message, const OutboxEnvelope& envelope)>;

// One message as a listing shows it.
struct OutboxEntry {
    std::string id;
    std::string messageId;
    OutboxProgress progress;
};

// The wait before the next try after `attempts` failed ones: 1, 2, 4 ...
// minutes, at most an hour, plus up to a tenth more drawn at random so that
// many messages refused together do not come back together.
std::int64_t OutboxRetryDelayMs(int attempts);

class Outbox {
  public:
    Outbox(std::string folder, OutboxPolicy policy,
           const platform::WallClock& clock = platform::SystemWallClock());
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    const std::string& Folder() const { return folder_; }
    // Writes the message durably and gives its id. False, with the system's
    // cause in the last-error slot and nothing left behind, when it cannot.
    bool Queue(OutboxMessage message, std::string& id);
    // Attempts every message due now, oldest first; with `ignoreBackoff`
    // every queued one. Returns how many were attempted. `stopping` is asked
    // before each.
    int DeliverDue(const OutboxDeliver& deliver, bool ignoreBackoff = false,
                   const std::function<bool()>& stopping = nullptr);
    // Attempts every queued message once, ignoring the back-off, and waits for
    // those other processes deliver. True once none is queued or delivering;
    // false when `timeoutMs` runs out first, or when all that remain were
    // refused again during the flush (each keeps its next try).
    bool Flush(const OutboxDeliver& deliver, std::uint32_t timeoutMs);
    // Removes the delivered and failed records past their keeping time, and
    // what crashed writers left behind.
    void Sweep();

    std::vector<OutboxEntry> List() const;
    // By the outbox's id or the Message-ID (with or without its brackets).
    std::optional<OutboxEntry> Find(std::string_view key) const;
    // A failed or held message (or a queued one) queued again, due now.
    bool Retry(std::string_view key);
    // The message is removed, unless it is being delivered.
    bool Drop(std::string_view key);
    // The state line: its first word the state, then what it knows.
    std::string StateLine(const OutboxProgress& progress) const;

  private:
    // How a file of a message read: a file there that cannot be read at
    // this moment (no descriptor left, say) is neither damaged nor queued.
    enum class FileRead { Whole, Damaged, NotNow };
    static std::string NewId(std::int64_t queuedAtMs);
    std::string PathOf(const std::string& id, const char* extension) const;
    std::vector<std::string> MessageIds() const;
    OutboxProgress ReadProgress(const std::string& id, FileRead& read) const;
    bool WriteProgress(const std::string& id, const OutboxProgress& progress);
    std::optional<OutboxEntry> EntryOf(const std::string& id) const;
    bool AttemptOne(const std::string& id, const OutboxDeliver& deliver, bool ignoreBackoff);
    OutboxProgress Settle(const OutboxMessage& message, OutboxProgress progress,
                          const AttemptOutcome& outcome) const;
    void MoveAside(const std::string& id, const char* why);
    bool SyncFolderGrouped();

    std::string folder_;
    OutboxPolicy policy_;
    const platform::WallClock& clock_;

    // Concurrent queueing calls share one folder sync: each waits for a sync
    // begun after its own rename, and a sync covers every rename before it.
    std::mutex syncLock_;
    std::condition_variable syncDone_;
    std::uint64_t renamesRequested_ = 0;
    std::uint64_t renamesSynced_ = 0;
    bool syncRunning_ = false;
    struct FailedSync {
        std::uint64_t first;
        std::uint64_t last;
        std::uint32_t cause;
    };
    std::vector<FailedSync> failedSyncs_;
};
