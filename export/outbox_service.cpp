#include "export/outbox_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "export/host_error.h"
#include "export/message_composer.h"
#include "export/outbox_delivery.h"
#include "export/outbox_rendering.h"
#include "export/send_result.h"
#include "platform/durable_files.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

// How long the worker rests when nothing is due: it then looks again for
// messages other processes queued and for back-offs that ran out.
constexpr auto IDLE_LOOK_INTERVAL = std::chrono::seconds(5);
constexpr std::int64_t SWEEP_INTERVAL_MS = 10 * OUTBOX_MINUTE_MS;
// Windows' number for a wait that ran out.
constexpr std::uint32_t WAIT_TIMEOUT_NUMBER = 258;

OutboxPolicy PolicyOf(const SendOptions& options) {
    OutboxPolicy policy;
    policy.maxAgeMs = static_cast<std::int64_t>(options.outboxMaxAgeS) * 1000;
    policy.resendUnknown = options.outboxResendUnknown;
    policy.keepMs = static_cast<std::int64_t>(options.outboxKeepDays) * OUTBOX_DAY_MS;
    return policy;
}

// One Outbox per folder and policy, kept for the process, so that queueing
// calls share their folder syncs.
Outbox& OutboxOf(const SendSnapshot& snapshot) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Outbox>> outboxes;
    const SendOptions& o = snapshot.options;
    const std::string key = o.outbox + '\0' + std::to_string(o.outboxMaxAgeS) + '\0' +
                            std::to_string(o.outboxResendUnknown) + '\0' +
                            std::to_string(o.outboxKeepDays);
    const std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<Outbox>& outbox = outboxes[key];
    if (!outbox) outbox = std::make_unique<Outbox>(o.outbox, PolicyOf(o));
    return *outbox;
}

bool RequireOutbox(const SendSnapshot& snapshot) {
    if (!snapshot.options.outbox.empty()) return true;
    SetHostError(HOST_ERROR_INVALID_PARAMETER, "no outbox: set the option outbox to a folder");
    return false;
}

class DeliveryWorker {
  public:
    // A host unloads the library after QUENDO_DLLUnInit, which stopped the
    // worker already; at the process's end the worker is stopped here.
    ~DeliveryWorker() { Stop(); }
    void Wake() {
        const std::lock_guard<std::mutex> hold(lock_);
        woken_ = true;
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }
    void Stop() {
        std::thread running;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            wake_.notify_all();
            running.swap(thread_);
        }
        if (running.joinable()) running.join();
    }

  private:
    bool Stopping() {
        const std::lock_guard<std::mutex> hold(lock_);
        return stopping_;
    }
    void Run() {
        OutboxDeliverer deliverer;
        std::int64_t lastSweepMs = 0;
        while (!Stopping()) {
            const SendSnapshot current = ProcessHostState().Snapshot();
            if (!current.options.outbox.empty()) {
                Outbox& outbox = OutboxOf(current);
                const auto deliver = [&](const OutboxMessage& message,
                                         const OutboxEnvelope& envelope) {
                    return deliverer.Deliver(current, message, envelope);
                };
                outbox.DeliverDue(deliver, false, [this] { return Stopping(); });
                deliverer.EndPass();
                const std::int64_t now = platform::SystemWallClock().NowMs();
                if (now - lastSweepMs >= SWEEP_INTERVAL_MS) {
                    outbox.Sweep();
                    lastSweepMs = now;
                }
            }
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait_for(hold, IDLE_LOOK_INTERVAL, [this] { return stopping_ || woken_; });
            woken_ = false;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

DeliveryWorker& Worker() {
    static DeliveryWorker worker;
    return worker;
}

}  // namespace

bool SendsGoThroughOutbox(const SendSnapshot& snapshot) {
    return snapshot.options.outboxAlways && !snapshot.options.outbox.empty();
}

int QueueInOutbox(const SendSnapshot& snapshot, OutboxMessage message) {
    if (!RequireOutbox(snapshot)) return -1;
    message.account = OutboxAccountOf(snapshot);
    message.settings = OutboxSettingsOf(snapshot);
    std::string id;
    if (!OutboxOf(snapshot).Queue(message, id)) {
        const std::uint32_t number = platform::GetLastError();
        const char* full = number == FILE_ERROR_DISK_FULL ? ": the disk is full" : "";
        ReportFailureBeforeSession(FailureKind::LocalFile, number,
                                   "the message cannot be written into the outbox " +
                                       snapshot.options.outbox + " (error " +
                                       std::to_string(number) + full + "); nothing was queued");
        return -1;
    }
    Worker().Wake();
    ReportQueued(message.messageId);
    return 0;
}

// A message that no attempt could ever deliver is refused before it is
// queued, as a send refuses it before it connects.
bool Deliverable(const SendSnapshot& snapshot, const OutboxMessage& message) {
    const std::int32_t port = snapshot.settings.serverPort;
    std::string sentence;
    if (port < 0 || port > 65535) {
        sentence = "port " + std::to_string(port) + " is not a TCP port number; nothing was queued";
    } else if (message.envelope.recipients.empty()) {
        sentence = "no recipient: To, Cc and Bcc hold no address; nothing was queued";
    } else {
        return true;
    }
    ReportFailureBeforeSession(FailureKind::Usage, HOST_ERROR_INVALID_PARAMETER, sentence);
    return false;
}

int QueueSendRequest(const SendSnapshot& snapshot, const SendRequest& request) {
    OutboxMessage message;
    std::string failure;
    BeginSendResult();
    if (!RenderSendRequest(snapshot, request, message, failure)) {
        ReportFailureBeforeSession(FailureKind::LocalFile, ERROR_INVALID_DATA, failure);
        return -1;
    }
    return QueueRendered(snapshot, std::move(message));
}

int QueueRendered(const SendSnapshot& snapshot, OutboxMessage message) {
    if (!Deliverable(snapshot, message)) return -1;
    return QueueInOutbox(snapshot, std::move(message));
}

bool OutboxStatusLine(const SendSnapshot& snapshot, std::string_view key, std::string& line) {
    if (!RequireOutbox(snapshot)) return false;
    Outbox& outbox = OutboxOf(snapshot);
    const std::optional<OutboxEntry> entry = outbox.Find(key);
    if (!entry) {
        SetHostError(FILE_ERROR_NOT_FOUND, "the outbox holds no message " + std::string(key));
        return false;
    }
    line = outbox.StateLine(entry->progress);
    ClearHostError();
    return true;
}

bool OutboxListing(const SendSnapshot& snapshot, std::string& listing) {
    if (!RequireOutbox(snapshot)) return false;
    Outbox& outbox = OutboxOf(snapshot);
    listing.clear();
    for (const OutboxEntry& entry : outbox.List()) {
        listing += entry.messageId + " " + outbox.StateLine(entry.progress) + "\n";
    }
    ClearHostError();
    return true;
}

bool FlushOutbox(const SendSnapshot& snapshot, std::uint32_t timeoutMs) {
    if (!RequireOutbox(snapshot)) return false;
    OutboxDeliverer deliverer;
    const bool flushed = OutboxOf(snapshot).Flush(
        [&](const OutboxMessage& message, const OutboxEnvelope& envelope) {
            return deliverer.Deliver(snapshot, message, envelope);
        },
        timeoutMs);
    if (!flushed) {
        SetHostError(WAIT_TIMEOUT_NUMBER,
                     "the outbox still holds queued messages (see QUENDO_DLLOutboxList)");
        return false;
    }
    ClearHostError();
    return true;
}

bool RetryInOutbox(const SendSnapshot& snapshot, std::string_view key) {
    if (!RequireOutbox(snapshot)) return false;
    if (!OutboxOf(snapshot).Retry(key)) {
        SetHostError(FILE_ERROR_NOT_FOUND,
                     "no message " + std::string(key) +
                         " can be queued again (unknown, or being delivered)");
        return false;
    }
    Worker().Wake();
    ClearHostError();
    return true;
}

bool DropFromOutbox(const SendSnapshot& snapshot, std::string_view key) {
    if (!RequireOutbox(snapshot)) return false;
    if (!OutboxOf(snapshot).Drop(key)) {
        SetHostError(FILE_ERROR_NOT_FOUND, "no message " + std::string(key) +
                                               " can be dropped (unknown, or being delivered)");
        return false;
    }
    ClearHostError();
    return true;
}

void StopOutboxWorker() {
    Worker().Stop();
}

std::int32_t CopyResultText(const std::string& text, char* buffer, std::int32_t size) {
    if (buffer && size > 0) {
        const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
}
