/*
 * Keeps queued mail in a folder, one message file and, once an attempt has been settled, one state
 * file per message, and delivers it through a callback. Queue writes the message; DeliverDue and
 * Flush pick candidates and hand each to AttemptOne, which claims the message file, calls the
 * callback, lets Settle work out the next state and writes it. The claim is what keeps processes
 * and threads apart: whoever changes the state of a message or removes it holds the claim first
 * and reads the state again under it. Sweep clears away what is finished or left over.
 */
#include "export/outbox/outbox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <tuple>

#include "platform/durable_files.h"
#include "platform/log_line.h"
#include "platform/platform.h"

namespace {

constexpr const char OUTBOX_LOG_SOURCE[] = "Outbox";
constexpr const char MESSAGE_EXTENSION[] = ".msg";
constexpr const char STATE_EXTENSION[] = ".state";
constexpr const char ASIDE_FOLDER[] = "aside";
// Enough for the head of any message file but one with a great many
// recipients, which is then read whole.
constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// A temporary file this old belongs to a writer that died.
constexpr std::int64_t STALE_TEMPORARY_MS = 60 * OUTBOX_MINUTE_MS;
// How often a flush looks again at messages that others deliver.
constexpr std::uint32_t FLUSH_POLL_MS = 20;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Calendar time in UTC from milliseconds since 1970, without the C library's
// differing calls (days to civil date, after Howard Hinnant).
std::string FormatUtc(std::int64_t ms) {
    // Holds for times from 1970 on. Day 0 becomes 719468 below: era 4, year 369 of the era, day
    // 306 of that year, month index 10, which comes out as 1 January 1970.
    const std::int64_t seconds = ms / 1000;
    std::int64_t days = seconds / 86400;
    const std::int64_t second = seconds % 86400;
    // Counts from 1 March of year 0 instead of 1970. With years that start in March the leap day
    // is the last day of a year, so it shifts no month.
    days += 719468;
    // The calendar repeats every 400 years, which are 146097 days.
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the March-based year before, hence the one added.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(second / 3600),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    return text;
}

// The form NewId gives, and nothing that could lead out of the folder.
bool IsOutboxId(std::string_view text) {
    return !text.empty() && text.size() <= 40 &&
           text.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

// Lets a Message-ID match whether or not it is written with its angle brackets.
std::string WithoutBrackets(std::string_view id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return std::string(id);
}

const char* VerdictWord(DeliveryVerdict verdict) {
    switch (verdict) {
        case DeliveryVerdict::Sent:
            return "sent";
        case DeliveryVerdict::Partial:
            return "partial";
        case DeliveryVerdict::Refused:
            return "refused";
        case DeliveryVerdict::Temporary:
            return "temporary";
        case DeliveryVerdict::Unknown:
            return "unknown";
        case DeliveryVerdict::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

void Log(const std::string& text) {
    platform::LogLine(OUTBOX_LOG_SOURCE, "%s", text.c_str());
}

// Whether a claim on the message file is held elsewhere, this process included.
bool ClaimedElsewhere(const std::string& messagePath) {
    // Only a refusal that leaves the last error at 0 counts as held; with an error code the claim
    // failed for another reason, and the answer is no.
    platform::FileClaim probe;
    if (probe.TryClaim(messagePath)) return false;
    return platform::GetLastError() == 0;
}

}  // namespace

// The wait doubles with each attempt up to the longest one: attempts 1, 2 and 3 give one, two and
// four times the first delay, as far as the cap allows.
std::int64_t OutboxRetryDelayMs(int attempts) {
    std::int64_t delay = OUTBOX_FIRST_RETRY_MS;
    for (int i = 1; i < attempts && delay < OUTBOX_LONGEST_RETRY_MS; ++i) delay *= 2;
    delay = std::min(delay, OUTBOX_LONGEST_RETRY_MS);
    std::uint32_t random = 0;
    platform::RandomBytes(&random, sizeof random);
    // Up to a tenth is added at random, so that messages that failed together do not all come due
    // together. A delay of 60000 gets 0 to 6000 more, and the cap can be exceeded by the same
    // share.
    return delay + static_cast<std::int64_t>(random % static_cast<std::uint32_t>(delay / 10 + 1));
}

Outbox::Outbox(std::string folder, OutboxPolicy policy, const platform::WallClock& clock)
    : folder_(std::move(folder)), policy_(policy), clock_(clock) {}

std::string Outbox::PathOf(const std::string& id, const char* extension) const {
    return folder_ + "/" + id + extension;
}

// Lets many callers share one folder sync. Each takes a ticket after writing its file and returns
// once a sync begun after that has finished. If ticket 1 is syncing when 2 and 3 arrive, both
// wait; one of them then syncs for 2 and 3 together.
bool Outbox::SyncFolderGrouped() {
    std::unique_lock<std::mutex> hold(syncLock_);
    const std::uint64_t ticket = ++renamesRequested_;
    while (renamesSynced_ < ticket) {
        if (syncRunning_) {
            // A sync already running may have begun before this caller's file was there, so the
            // loop checks the ticket again instead of taking that sync for its own.
            syncDone_.wait(hold);
            continue;
        }
        syncRunning_ = true;
        const std::uint64_t first = renamesSynced_ + 1;
        // Fixed before the lock is released: tickets drawn during the sync are not covered by it.
        const std::uint64_t covered = renamesRequested_;
        hold.unlock();
        const bool synced = platform::SyncFolder(folder_);
        // Read at once, before another call can replace the error.
        const std::uint32_t cause = platform::GetLastError();
        hold.lock();
        syncRunning_ = false;
        // Moves on after a failure too, or the waiting callers would never leave the loop. They
        // learn of the failure from the recorded range of tickets.
        renamesSynced_ = covered;
        if (!synced) failedSyncs_.push_back({first, covered, cause});
        syncDone_.notify_all();
    }
    for (const FailedSync& failed : failedSyncs_) {
        if (ticket < failed.first || ticket > failed.last) continue;
        // The sync may have run on another caller's thread, so its error is handed to this one.
        platform::SetLastError(failed.cause);
        return false;
    }
    return true;
}

// Ids sort in the order the messages were queued (by one process; within a
// millisecond across processes in no particular order), so the oldest goes
// first without a look inside the files.
std::string Outbox::NewId(std::int64_t queuedAtMs) {
    static std::atomic<std::uint32_t> sequence{0};
    unsigned char random[6] = {};
    platform::RandomBytes(random, sizeof random);
    char id[64];
    // The zero-padded time and counter make text order equal to number order. The id has 35
    // characters, within the 40 that IsOutboxId accepts.
    std::snprintf(id, sizeof id, "%013lld-%08x-%02x%02x%02x%02x%02x%02x",
                  static_cast<long long>(queuedAtMs), static_cast<unsigned>(++sequence), random[0],
                  random[1], random[2], random[3], random[4], random[5]);
    return id;
}

// Returns true only when both the file and its folder entry have been synced. The id is set before
// the write, so it means something only after true.
bool Outbox::Queue(OutboxMessage message, std::string& id) {
    if (!platform::MakeFolder(folder_)) return false;
    message.queuedAtMs = clock_.NowMs();
    id = NewId(message.queuedAtMs);
    const std::string path = PathOf(id, MESSAGE_EXTENSION);
    if (!platform::WriteFileDurably(path, EncodeOutboxMessage(message), false)) return false;
    if (SyncFolderGrouped()) return true;
    const std::uint32_t cause = platform::GetLastError();
    // The caller is told that queueing failed, so the file must not stay and be delivered after
    // all. Removing it could change the last error, which is therefore put back.
    platform::RemoveFile(path);
    platform::SetLastError(cause);
    return false;
}

std::vector<std::string> Outbox::MessageIds() const {
    std::vector<std::string> names;
    platform::ListFolder(folder_, names);
    std::vector<std::string> ids;
    for (const std::string& name : names) {
        if (EndsWith(name, MESSAGE_EXTENSION)) {
            ids.push_back(name.substr(0, name.size() - std::string_view(MESSAGE_EXTENSION).size()));
        }
    }
    return ids;
}

// A message without a state file is queued since it was written, and due.
OutboxProgress Outbox::ReadProgress(const std::string& id, FileRead& read) const {
    OutboxProgress progress;
    std::string file;
    const std::string path = PathOf(id, STATE_EXTENSION);
    if (!platform::ReadFileShared(path, file)) {
        // A state file that exists but cannot be opened must not pass for a missing one, or a
        // finished message would look queued and be sent again.
        read = platform::FileExists(path) ? FileRead::NotNow : FileRead::Whole;
        return progress;
    }
    read = DecodeOutboxProgress(file, progress) ? FileRead::Whole : FileRead::Damaged;
    return progress;
}

bool Outbox::WriteProgress(const std::string& id, const OutboxProgress& progress) {
    return platform::WriteFileDurably(PathOf(id, STATE_EXTENSION), EncodeOutboxProgress(progress));
}

std::optional<OutboxEntry> Outbox::EntryOf(const std::string& id) const {
    std::string head;
    OutboxMessage message;
    const std::string path = PathOf(id, MESSAGE_EXTENSION);
    if (!platform::ReadFileShared(path, head, HEAD_LIMIT)) return std::nullopt;
    // The head may end inside a long recipient list; the second read takes the whole file before
    // giving up.
    if (!DecodeOutboxMessage(head, message, true) &&
        (!platform::ReadFileShared(path, head) || !DecodeOutboxMessage(head, message, true))) {
        return std::nullopt;
    }
    FileRead read = FileRead::Whole;
    OutboxEntry entry{id, message.messageId, ReadProgress(id, read)};
    if (read != FileRead::Whole) return std::nullopt;
    // Delivering is worked out here from the claim; neither Settle nor Retry writes it to a state
    // file.
    if (entry.progress.state == OutboxState::Queued && ClaimedElsewhere(path)) {
        entry.progress.state = OutboxState::Delivering;
    }
    return entry;
}

// Messages whose files cannot be read or decoded at the moment are left out.
std::vector<OutboxEntry> Outbox::List() const {
    std::vector<OutboxEntry> entries;
    for (const std::string& id : MessageIds()) {
        if (auto entry = EntryOf(id)) entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const OutboxEntry& a, const OutboxEntry& b) { return a.id < b.id; });
    return entries;
}

// Takes an outbox id or a Message-ID. The outbox id is tried first because it names the file
// directly; a Message-ID means reading the entries one by one until one matches.
std::optional<OutboxEntry> Outbox::Find(std::string_view key) const {
    const std::string bare = WithoutBrackets(key);
    // The form is checked before the key becomes part of a path, so a key with slashes or dots
    // never reaches the file system.
    if (IsOutboxId(bare) && platform::FileExists(PathOf(bare, MESSAGE_EXTENSION))) {
        return EntryOf(bare);
    }
    for (const std::string& id : MessageIds()) {
        auto entry = EntryOf(id);
        if (entry && WithoutBrackets(entry->messageId) == bare) return entry;
    }
    return std::nullopt;
}

// Takes a damaged message out of delivery without deleting it: its files keep their names in the
// subfolder. Both callers hold the claim on the message.
void Outbox::MoveAside(const std::string& id, const char* why) {
    const std::string aside = folder_ + "/" + ASIDE_FOLDER;
    platform::MakeFolder(aside);
    for (const char* extension : {STATE_EXTENSION, MESSAGE_EXTENSION}) {
        const std::string path = PathOf(id, extension);
        if (platform::FileExists(path)) {
            platform::MoveFileDurably(path, aside + "/" + id + extension);
        }
    }
    Log("outbox: message " + id + " moved aside to " + aside + ": " + why);
}

// Works out the progress after one attempt and writes nothing. An outcome either settles the
// message as Delivered, Failed or Held, with the time of it, or leaves it queued with a time for
// the next try.
OutboxProgress Outbox::Settle(const OutboxMessage& message, OutboxProgress progress,
                              const AttemptOutcome& outcome) const {
    const std::int64_t now = clock_.NowMs();
    ++progress.attempts;
    progress.lastReply = outcome.reply;
    DeliveryVerdict verdict = outcome.verdict;
    if (verdict == DeliveryVerdict::Unknown && policy_.resendUnknown) {
        // The policy accepts that the message may arrive twice rather than be held.
        verdict = DeliveryVerdict::Temporary;
    }
    // Nobody is left to try again: the other recipients were accepted or refused for good.
    if (verdict == DeliveryVerdict::Partial && outcome.temporarilyRefused.empty()) {
        verdict = DeliveryVerdict::Sent;
    }
    switch (verdict) {
        case DeliveryVerdict::Sent:
            progress.state = OutboxState::Delivered;
            progress.queueId = outcome.queueId;
            progress.remainingRecipients.clear();
            break;
        case DeliveryVerdict::Refused:
            progress.state = OutboxState::Failed;
            break;
        case DeliveryVerdict::Unknown:
            progress.state = OutboxState::Held;
            progress.why = "the server may have taken it: " + outcome.reply;
            break;
        case DeliveryVerdict::Partial:
            // The next attempt goes to these alone, so that recipients already served get no
            // second copy.
            progress.remainingRecipients = outcome.temporarilyRefused;
            [[fallthrough]];
        case DeliveryVerdict::Temporary:
        case DeliveryVerdict::Cancelled:
            // The age counts from the later of queueing and the last Retry. With a limit of 3000,
            // a message queued at 0 and retried at 5000 is still tried at 6000 and given up from
            // 8000 on.
            if (now - std::max(message.queuedAtMs, progress.sinceMs) >= policy_.maxAgeMs) {
                progress.state = OutboxState::Failed;
                progress.why =
                    "still not delivered after " + std::to_string(progress.attempts) + " attempts";
                break;
            }
            progress.nextTryMs = now + OutboxRetryDelayMs(progress.attempts);
            // Returns before the settled time is set, as the message is still queued.
            return progress;
    }
    progress.settledMs = now;
    return progress;
}

// True means that the callback ran and its outcome was settled. False covers everything else:
// claimed by another, not due, unreadable, set aside or cancelled.
bool Outbox::AttemptOne(const std::string& id, const OutboxDeliver& deliver, bool ignoreBackoff) {
    const std::string path = PathOf(id, MESSAGE_EXTENSION);
    // Held until the method returns, across reading, delivery and the writing of the state, so
    // that no other holder can deliver the same message in between.
    platform::FileClaim claim;
    if (!claim.TryClaim(path)) return false;
    // Read only now: another process may have settled it since the listing.
    FileRead read = FileRead::Whole;
    OutboxProgress progress = ReadProgress(id, read);
    if (read == FileRead::NotNow) return false;
    if (read == FileRead::Damaged) {
        MoveAside(id, "its state file is damaged");
        return false;
    }
    // Checked again under the claim, because the caller's listing may be out of date.
    const bool due = ignoreBackoff || progress.nextTryMs <= clock_.NowMs();
    if (progress.state != OutboxState::Queued || !due) return false;
    std::string file;
    OutboxMessage message;
    if (!platform::ReadFileShared(path, file)) return false;
    if (!DecodeOutboxMessage(file, message)) {
        MoveAside(id, "its message file is damaged or cut short");
        return false;
    }
    // A copy, so that the recipients can be narrowed while the message stays as it was queued.
    OutboxEnvelope envelope = message.envelope;
    if (!progress.remainingRecipients.empty()) envelope.recipients = progress.remainingRecipients;
    const AttemptOutcome outcome = deliver(message, envelope);
    // The state file stays untouched: a cancelled attempt is not counted and does not push back
    // the next try.
    if (outcome.verdict == DeliveryVerdict::Cancelled) return false;
    const OutboxProgress settled = Settle(message, progress, outcome);
    if (!WriteProgress(id, settled)) {
        Log("outbox: message " + id + " state cannot be written (error " +
            std::to_string(platform::GetLastError()) + ")");
    }
    // The verdict is the callback's and the state line is Settle's, so the two can differ:
    // "temporary" may stand beside a failed state once the message is too old.
    Log("outbox: message " + message.messageId + " attempt " + std::to_string(settled.attempts) +
        ": " + VerdictWord(outcome.verdict) + " (" + outcome.reply + "); " + StateLine(settled));
    return true;
}

// Makes one pass over the due messages, the longest due first and equal times in the order of
// their ids. Returns how many were attempted, whatever their outcome.
int Outbox::DeliverDue(const OutboxDeliver& deliver, bool ignoreBackoff,
                       const std::function<bool()>& stopping) {
    struct Candidate {
        std::int64_t nextTryMs;
        std::string id;
        bool operator<(const Candidate& other) const {
            return std::tie(nextTryMs, id) < std::tie(other.nextTryMs, other.id);
        }
    };
    const std::int64_t now = clock_.NowMs();
    std::vector<Candidate> due;
    for (const std::string& id : MessageIds()) {
        FileRead read = FileRead::Whole;
        const OutboxProgress progress = ReadProgress(id, read);
        // A damaged one is attempted so that it is set aside.
        const bool whole = read == FileRead::Whole;
        // A message whose state cannot be read now is left for a later pass.
        if (read == FileRead::NotNow || (whole && progress.state != OutboxState::Queued)) continue;
        if (whole && !ignoreBackoff && progress.nextTryMs > now) continue;
        due.push_back({progress.nextTryMs, id});
    }
    std::sort(due.begin(), due.end());
    int attempted = 0;
    for (const Candidate& candidate : due) {
        // Asked between messages only; an attempt under way is not interrupted from here. An empty
        // function means no stopping.
        if (stopping && stopping()) break;
        if (AttemptOne(candidate.id, deliver, ignoreBackoff)) ++attempted;
    }
    return attempted;
}

// Tries the queued messages without regard to their backoff until none reads as queued. True does
// not mean that all were delivered, since failed and held ones no longer count. A timeout of 0
// attempts nothing.
bool Outbox::Flush(const OutboxDeliver& deliver, std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::GetTickCount();
    const auto timeLeft = [&] {
        return platform::TicksBetween(start, platform::GetTickCount()) < timeoutMs;
    };
    std::vector<std::string> tried;
    for (;;) {
        bool othersDeliver = false;
        std::vector<std::string> untried;
        for (const std::string& id : MessageIds()) {
            FileRead read = FileRead::Whole;
            if (ReadProgress(id, read).state != OutboxState::Queued || read != FileRead::Whole) {
                continue;
            }
            if (ClaimedElsewhere(PathOf(id, MESSAGE_EXTENSION))) {
                // Another holder may still settle it or leave it queued, so the loop looks again
                // later.
                othersDeliver = true;
            } else if (std::find(tried.begin(), tried.end(), id) == tried.end()) {
                untried.push_back(id);
            } else {
                return false;  // refused again during this flush
            }
        }
        if (untried.empty() && !othersDeliver) return true;
        // A message another process claimed first counts as tried only once
        // this flush has attempted it itself.
        bool attempted = false;
        for (const std::string& id : untried) {
            // Checked before each message; a delivery already running may go past the timeout.
            if (!timeLeft()) return false;
            if (!AttemptOne(id, deliver, true)) continue;
            tried.push_back(id);
            attempted = true;
        }
        if (!timeLeft()) return false;
        // Pauses only when nothing was attempted, to avoid a busy loop while others hold the
        // claims.
        if (!attempted) platform::Sleep(FLUSH_POLL_MS);
    }
}

// Removes old temporary files, states without a message, and settled messages whose keeping time
// is over.
void Outbox::Sweep() {
    const std::int64_t now = clock_.NowMs();
    std::vector<std::string> names;
    platform::ListFolder(folder_, names);
    for (const std::string& name : names) {
        const std::string path = folder_ + "/" + name;
        std::int64_t writtenMs = 0;
        // The age limit spares a temporary file that a live writer is still filling.
        if (name.find(".tmp-") != std::string::npos && platform::FileModifiedMs(path, writtenMs) &&
            now - writtenMs >= STALE_TEMPORARY_MS) {
            platform::RemoveFile(path);
        }
        // What a removal that was cut short left: the state of no message.
        if (EndsWith(name, STATE_EXTENSION)) {
            const std::string id =
                name.substr(0, name.size() - std::string_view(STATE_EXTENSION).size());
            if (!platform::FileExists(PathOf(id, MESSAGE_EXTENSION))) platform::RemoveFile(path);
        }
    }
    for (const std::string& id : MessageIds()) {
        platform::FileClaim claim;
        // A message that is being delivered or changed elsewhere is left for the next sweep.
        if (!claim.TryClaim(PathOf(id, MESSAGE_EXTENSION))) continue;
        FileRead read = FileRead::Whole;
        const OutboxProgress progress = ReadProgress(id, read);
        if (read == FileRead::NotNow) continue;
        if (read == FileRead::Damaged) {
            MoveAside(id, "its state file is damaged");
            continue;
        }
        // Held messages do not count as settled here: they stay until Retry or Drop decides about
        // them.
        const bool settled =
            progress.state == OutboxState::Delivered || progress.state == OutboxState::Failed;
        if (!settled || now - progress.settledMs < policy_.keepMs) continue;
        // The message first: a state left alone is swept next time, while a
        // message left without its state would look queued.
        platform::RemoveFile(PathOf(id, MESSAGE_EXTENSION));
        platform::RemoveFile(PathOf(id, STATE_EXTENSION));
    }
}

// Puts a message back in the queue, due at once. Returns false when it is not found, is claimed
// elsewhere or has no readable state.
bool Outbox::Retry(std::string_view key) {
    const std::optional<OutboxEntry> entry = Find(key);
    if (!entry) return false;
    platform::FileClaim claim;
    if (!claim.TryClaim(PathOf(entry->id, MESSAGE_EXTENSION))) return false;
    FileRead read = FileRead::Whole;
    // Read again under the claim: the entry from Find may be out of date, and its state may be the
    // derived Delivering.
    OutboxProgress progress = ReadProgress(entry->id, read);
    if (read != FileRead::Whole) return false;
    progress.state = OutboxState::Queued;
    progress.nextTryMs = 0;
    // Restarts the age limit, without which an old message would fail for good at its next
    // temporary refusal. The attempts and remaining recipients are kept, so the backoff goes on
    // from where it was and only those recipients are tried.
    progress.sinceMs = clock_.NowMs();
    progress.settledMs = 0;
    progress.why.clear();
    return WriteProgress(entry->id, progress);
}

// Refuses while another holds the claim, so a message is not removed in the middle of its
// delivery.
bool Outbox::Drop(std::string_view key) {
    const std::optional<OutboxEntry> entry = Find(key);
    if (!entry) return false;
    platform::FileClaim claim;
    if (!claim.TryClaim(PathOf(entry->id, MESSAGE_EXTENSION))) return false;
    if (!platform::RemoveFile(PathOf(entry->id, MESSAGE_EXTENSION))) return false;
    // Not checked: the message is gone already, and Sweep removes a state left alone.
    platform::RemoveFile(PathOf(entry->id, STATE_EXTENSION));
    return true;
}

// Builds the state word followed by name=value pairs, such as "attempts=2 next-try=...". Pairs
// with an empty value are left out.
std::string Outbox::StateLine(const OutboxProgress& progress) const {
    std::string line = OutboxStateWord(progress.state);
    const auto add = [&line](const char* name, const std::string& value) {
        if (!value.empty()) line += std::string(" ") + name + "=" + value;
    };
    add("attempts", std::to_string(progress.attempts));
    switch (progress.state) {
        case OutboxState::Queued:
        case OutboxState::Delivering:
            // A time already past is shown as now, since the message is due.
            add("next-try", FormatUtc(std::max(progress.nextTryMs, clock_.NowMs())));
            break;
        case OutboxState::Delivered:
            add("at", FormatUtc(progress.settledMs));
            add("queue-id", progress.queueId);
            break;
        case OutboxState::Failed:
        case OutboxState::Held:
            add("at", FormatUtc(progress.settledMs));
            add("why", progress.why);
            break;
    }
    if (!progress.remainingRecipients.empty()) {
        add("remaining", std::to_string(progress.remainingRecipients.size()));
    }
    add("reply", platform::EscapedLogText(progress.lastReply));
    return line;
}
