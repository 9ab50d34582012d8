/*
 * Drives an outbox folder through queueing, delivery, retry, expiry, clean-up and damage, with no
 * mail server involved. A test queues numbered messages, then hands DeliverDue or Flush a function
 * that plays the server from a script of outcomes. The outbox turns each outcome into a recorded
 * state, which the tests read back through Find, List and StateLine or by looking at the files.
 * Time comes from a clock that the test moves by hand, so back-off and keeping times are checked
 * to the millisecond. The last two tests use real processes and a real small file system, and are
 * built only outside Windows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "export/outbox/outbox.h"
#include "platform/durable_files.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::int64_t START_MS = 1798761600000;  // 2027-01-01T00:00:00Z

// Time stands still until a test calls Advance. A wait computed from NowMs right after an attempt
// is therefore exact, and the Outbox sees later advances because it reads this same object.
class ManualClock final : public platform::WallClock {
  public:
    std::int64_t NowMs() const override { return now_; }
    void Advance(std::int64_t ms) { now_ += ms; }

  private:
    std::int64_t now_ = START_MS;
};

class ScratchFolder {
  public:
    // Only a unique name is made here, not the folder itself. A test that writes into it without
    // going through an Outbox has to create it first, as the journal folder below does.
    ScratchFolder()
        : path_(fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText())) {}
    ~ScratchFolder() {
        // The overload with an error code keeps the destructor from throwing when the removal
        // fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string Text() const { return path_.string(); }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

OutboxMessage MessageNumbered(int number) {
    OutboxMessage message;
    message.messageId = "<m" + std::to_string(number) + "@example.org>";
    message.account = "mail.example.org:25:reports";
    message.envelope = {"reports@example.org", {"one@example.org", "two@example.org"}};
    message.bytes =
        "Message-ID: " + message.messageId + "\r\n\r\nbody " + std::to_string(number) + "\r\n";
    return message;
}

AttemptOutcome Outcome(DeliveryVerdict verdict, std::string reply,
                       std::vector<std::string> temporarilyRefused = {}) {
    AttemptOutcome outcome;
    outcome.verdict = verdict;
    outcome.reply = std::move(reply);
    // Only a Sent outcome carries a queue id, so a test that finds QID1 in the progress knows it
    // came from an accepted delivery.
    if (verdict == DeliveryVerdict::Sent) outcome.queueId = "QID1";
    outcome.temporarilyRefused = std::move(temporarilyRefused);
    return outcome;
}

// A server played by a script of outcomes; it notes every envelope it saw.
class ScriptedDelivery {
  public:
    explicit ScriptedDelivery(std::deque<AttemptOutcome> script) : script_(std::move(script)) {}
    OutboxDeliver Function() {
        // The function captures this object by pointer, so the script must outlive the call that
        // uses it. The envelope is noted before the outcome is chosen, which makes refused
        // attempts count in seen as well. Recipients come from the envelope argument and not from
        // the message, because after a partial delivery the two differ.
        return [this](const OutboxMessage& message, const OutboxEnvelope& envelope) {
            seen.push_back({message.messageId, envelope.recipients});
            // An exhausted script means success, so a test lists only the outcomes that come
            // before the first plain delivery.
            if (script_.empty())
                return Outcome(DeliveryVerdict::Sent, "250 2.0.0 Ok: queued as QID1");
            AttemptOutcome next = script_.front();
            script_.pop_front();
            return next;
        };
    }
    struct Seen {
        std::string messageId;
        std::vector<std::string> recipients;
    };
    std::vector<Seen> seen;

  private:
    std::deque<AttemptOutcome> script_;
};

class OutboxTest : public ::testing::Test {
  protected:
    // EXPECT is used because ASSERT cannot return from a function that has a result. If queueing
    // fails, the test is marked as failed but carries on with whatever id holds.
    std::string QueueOne(int number = 1) {
        std::string id;
        EXPECT_TRUE(outbox.Queue(MessageNumbered(number), id));
        return id;
    }
    OutboxProgress ProgressOf(const std::string& key) {
        const auto entry = outbox.Find(key);
        EXPECT_TRUE(entry.has_value()) << key;
        // A missing entry yields a default progress instead of dereferencing an empty optional, so
        // the test reports the failure and goes on.
        return entry ? entry->progress : OutboxProgress();
    }

    // Members are built in the order they are declared and destroyed in reverse. The outbox must
    // stay last: it is built from the three others, and it has to be gone before the folder is
    // removed and the clock ends.
    ScratchFolder folder;
    ManualClock clock;
    OutboxPolicy policy;
    Outbox outbox{folder.Text(), policy, clock};
};

TEST_F(OutboxTest, QueuedMessageIsDeliveredOnceAndFoundByEitherId) {
    const std::string id = QueueOne();
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Queued);
    ScriptedDelivery server({});
    // The result counts the messages attempted in this pass. The second pass returns 0 because a
    // delivered message is no longer due.
    EXPECT_EQ(outbox.DeliverDue(server.Function()), 1);
    EXPECT_EQ(outbox.DeliverDue(server.Function()), 0);
    ASSERT_EQ(server.seen.size(), 1u);
    EXPECT_THAT(server.seen[0].recipients, ElementsAre("one@example.org", "two@example.org"));
    // Three spellings must lead to the same entry: the outbox's own id, the Message-ID with its
    // angle brackets, and the Message-ID without them.
    for (const std::string& key :
         {id, std::string("<m1@example.org>"), std::string("m1@example.org")}) {
        const OutboxProgress progress = ProgressOf(key);
        EXPECT_EQ(progress.state, OutboxState::Delivered) << key;
        EXPECT_EQ(progress.queueId, "QID1");
        EXPECT_THAT(outbox.StateLine(progress),
                    StartsWith("delivered attempts=1 at=2027-01-01T00:00:00Z queue-id=QID1"));
    }
    EXPECT_FALSE(outbox.Find("<m2@example.org>").has_value());
}

// 1, 2, 4 ... minutes, at most an hour, each with up to a tenth more.
TEST(OutboxRetryDelayTest, DoublesFromAMinuteUpToAnHourWithJitter) {
    // The entry for attempt n is at n - 1. The seventh doubling would give 64 minutes, so from
    // there on the cap of 60 applies.
    const std::int64_t minutes[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int attempts = 1; attempts <= 9; ++attempts) {
        const std::int64_t base = minutes[attempts - 1] * OUTBOX_MINUTE_MS;
        // The starting values lie outside the permitted range, so the first draw replaces both.
        // For attempt 1 the base is 60000 ms and the draws must fall between 60000 and 66000.
        std::int64_t lowest = base * 2, highest = 0;
        for (int draw = 0; draw < 200; ++draw) {
            const std::int64_t delay = OutboxRetryDelayMs(attempts);
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        EXPECT_GE(lowest, base) << attempts;
        EXPECT_LE(highest, base + base / 10) << attempts;
        EXPECT_GT(highest, lowest) << attempts;  // the jitter is there
    }
    // Doubling for 1000 attempts would go far beyond 64 bits, so the cap has to hold for large
    // counts too.
    EXPECT_LE(OutboxRetryDelayMs(1000), OUTBOX_LONGEST_RETRY_MS * 11 / 10);
}

// Refused for the moment three times, then taken: each try waits its turn.
TEST_F(OutboxTest, TemporaryRefusalsWaitTheirBackOffThenDeliver) {
    const std::string id = QueueOne();
    ScriptedDelivery server(
        {Outcome(DeliveryVerdict::Temporary, "421 4.7.0 too many connections"),
         Outcome(DeliveryVerdict::Temporary, "432 4.3.2 sender thread limit exceeded"),
         Outcome(DeliveryVerdict::Temporary, "451 4.3.0 try again later")});
    const std::int64_t waits[] = {1, 2, 4};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(outbox.DeliverDue(server.Function()), 1) << attempt;
        const OutboxProgress progress = ProgressOf(id);
        EXPECT_EQ(progress.state, OutboxState::Queued);
        EXPECT_EQ(progress.attempts, attempt);
        // The clock has not moved since the attempt, so this difference is the whole back-off that
        // was drawn, jitter included.
        const std::int64_t wait = progress.nextTryMs - clock.NowMs();
        EXPECT_GE(wait, waits[attempt - 1] * OUTBOX_MINUTE_MS);
        EXPECT_LE(wait, waits[attempt - 1] * OUTBOX_MINUTE_MS * 11 / 10);
        // One millisecond before the time nothing may be tried. The further step of 1 brings the
        // clock exactly to nextTryMs, where the next round expects an attempt, so the time itself
        // already counts as due.
        clock.Advance(wait - 1);
        EXPECT_EQ(outbox.DeliverDue(server.Function()), 0) << "tried before its time";
        clock.Advance(1);
    }
    EXPECT_EQ(ProgressOf(id).lastReply, "451 4.3.0 try again later");
    // The three scripted refusals are used up, so this fourth call gets the default success.
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Delivered);
    EXPECT_EQ(server.seen.size(), 4u);
}

struct SettledCase {
    const char* name;
    DeliveryVerdict verdict;
    bool resendUnknown;
    OutboxState expected;
    // The first word is given with its trailing space, so that a longer word with the same
    // beginning does not match.
    const char* firstWord;
};

class OutboxSettlingTest : public ::testing::TestWithParam<SettledCase> {};

TEST_P(OutboxSettlingTest, OneAttemptSettlesAsTheOutcomeSays) {
    const SettledCase& row = GetParam();
    ScratchFolder folder;
    ManualClock clock;
    OutboxPolicy policy;
    policy.resendUnknown = row.resendUnknown;
    Outbox outbox(folder.Text(), policy, clock);
    std::string id;
    ASSERT_TRUE(outbox.Queue(MessageNumbered(1), id));
    // The reply is a permanent refusal in every row, whatever the verdict. The expected states
    // differ all the same, which shows that the outbox goes by the verdict and merely stores the
    // text.
    ScriptedDelivery server({Outcome(row.verdict, "550 5.1.1 no such user")});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    const auto entry = outbox.Find(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->progress.state, row.expected);
    EXPECT_EQ(entry->progress.lastReply, "550 5.1.1 no such user");
    EXPECT_THAT(outbox.StateLine(entry->progress), StartsWith(row.firstWord));
    // Only a queued message is tried again, however long one waits.
    clock.Advance(OUTBOX_DAY_MS);
    // A day is longer than the longest back-off of 66 minutes, so a message still queued is due by
    // now. Failed and held ones stay untouched.
    EXPECT_EQ(outbox.DeliverDue(server.Function()), row.expected == OutboxState::Queued ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutboxSettlingTest,
    ::testing::Values(SettledCase{"RefusedFailsAtOnce", DeliveryVerdict::Refused, false,
                                  OutboxState::Failed, "failed "},
                      SettledCase{"UnknownIsHeld", DeliveryVerdict::Unknown, false,
                                  OutboxState::Held, "held "},
                      SettledCase{"UnknownResentByOption", DeliveryVerdict::Unknown, true,
                                  OutboxState::Queued, "queued "},
                      SettledCase{"TemporaryStaysQueued", DeliveryVerdict::Temporary, false,
                                  OutboxState::Queued, "queued "}),
    [](const auto& info) { return std::string(info.param.name); });

// The server function is called, yet the pass counts 0 and no attempt is recorded. No back-off is
// set either: the second pass delivers without the clock having moved.
TEST_F(OutboxTest, CancelledAttemptChangesNothing) {
    const std::string id = QueueOne();
    ScriptedDelivery server({Outcome(DeliveryVerdict::Cancelled, "")});
    EXPECT_EQ(outbox.DeliverDue(server.Function()), 0);
    EXPECT_EQ(ProgressOf(id).attempts, 0);
    EXPECT_EQ(outbox.DeliverDue(server.Function()), 1);
}

// After a partial delivery only the recipients refused for the moment are
// tried again; the one refused for good is given up.
TEST_F(OutboxTest, PartialDeliveryKeepsOnlyTheTemporarilyRefused) {
    OutboxMessage message = MessageNumbered(1);
    message.envelope.recipients = {"ok@example.org", "full@example.org", "gone@example.org"};
    std::string id;
    ASSERT_TRUE(outbox.Queue(message, id));
    ScriptedDelivery server(
        {Outcome(DeliveryVerdict::Partial, "452 4.2.2 mailbox full", {"full@example.org"})});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    const OutboxProgress progress = ProgressOf(id);
    EXPECT_EQ(progress.state, OutboxState::Queued);
    EXPECT_THAT(progress.remainingRecipients, ElementsAre("full@example.org"));
    // The first back-off is at most 66 seconds, so two minutes are enough to make the message due.
    clock.Advance(2 * OUTBOX_MINUTE_MS);
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    ASSERT_EQ(server.seen.size(), 2u);
    EXPECT_THAT(server.seen[1].recipients, ElementsAre("full@example.org"));
    // The message ends as delivered although one recipient was given up on the way.
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Delivered);
}

TEST_F(OutboxTest, StillRefusedAfterTheMaximumAgeFails) {
    const std::string id = QueueOne();
    ScriptedDelivery server({Outcome(DeliveryVerdict::Temporary, "451 later"),
                             Outcome(DeliveryVerdict::Temporary, "451 still later")});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    // At exactly the maximum age the message still gets its attempt. Age is applied to the
    // outcome: another temporary refusal now fails the message instead of setting a new wait,
    // which is why two attempts and the second reply are recorded.
    clock.Advance(policy.maxAgeMs);
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    const OutboxProgress progress = ProgressOf(id);
    EXPECT_EQ(progress.state, OutboxState::Failed);
    EXPECT_EQ(progress.lastReply, "451 still later");
    EXPECT_THAT(outbox.StateLine(progress), StartsWith("failed attempts=2 at="));
}

TEST_F(OutboxTest, SweepRemovesSettledRecordsAfterTheirKeepingTime) {
    const std::string delivered = QueueOne(1);
    const std::string failed = QueueOne(2);
    const std::string held = QueueOne(3);
    // Outcomes are dealt in calling order, so the names given to the ids above hold only if
    // messages go out in the order they were queued.
    ScriptedDelivery server(
        {Outcome(DeliveryVerdict::Sent, "250 ok"), Outcome(DeliveryVerdict::Refused, "554 no"),
         Outcome(DeliveryVerdict::Unknown, "connection lost after the end of data")});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 3);
    // Queued after the pass, this message has never been attempted and so has no state file. Sweep
    // must leave it, and the held one, however long they have been there.
    const std::string waiting = QueueOne(4);
    // One millisecond short of the keeping time all four records stay; at exactly keepMs the
    // delivered and the failed one go.
    clock.Advance(policy.keepMs - 1);
    outbox.Sweep();
    EXPECT_EQ(outbox.List().size(), 4u);
    clock.Advance(1);
    outbox.Sweep();
    std::vector<std::string> left;
    for (const OutboxEntry& entry : outbox.List()) left.push_back(entry.id);
    // Both lists are sorted so that the comparison does not depend on the order in which List
    // returns entries.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{held, waiting};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    // Nothing but the two messages and the held one's state.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 3);
}

// Cuts a file to its first keep bytes. The contents are read in full before the stream is opened,
// because opening with trunc empties the file. A failed read ends only this helper and leaves the
// file as it was.
void Overwrite(const fs::path& path, std::size_t keep) {
    std::string contents;
    ASSERT_TRUE(platform::ReadFileShared(path.string(), contents));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents.substr(0, keep);
}

// A cut message file and a damaged state file go aside, with a log line
// each; the other messages still go.
TEST_F(OutboxTest, DamagedFilesAreMovedAsideAndTheOthersStillGo) {
    testsupport::LogCapture log("outbox");
    const std::string cut = QueueOne(1);
    const std::string good = QueueOne(2);
    const std::string badState = QueueOne(3);
    Overwrite(folder.Path() / (cut + ".msg"), 60);
    // The message has not been attempted yet, so this creates its state file. The text breaks off
    // in the middle of a word, like a write that was interrupted.
    std::ofstream(folder.Path() / (badState + ".state"), std::ios::binary)
        << "quendo-outbox-state 1\nstate deliv";
    ScriptedDelivery server({});
    EXPECT_EQ(outbox.DeliverDue(server.Function()), 1);
    ASSERT_EQ(server.seen.size(), 1u);
    EXPECT_EQ(server.seen[0].messageId, "<m2@example.org>");
    EXPECT_EQ(ProgressOf(good).state, OutboxState::Delivered);
    EXPECT_TRUE(fs::exists(folder.Path() / "aside" / (cut + ".msg")));
    EXPECT_TRUE(fs::exists(folder.Path() / "aside" / (badState + ".state")));
    // The intact message file goes aside together with its damaged state. Left behind alone it
    // would look like a message never attempted and be sent, though it may have been delivered
    // already.
    EXPECT_TRUE(fs::exists(folder.Path() / "aside" / (badState + ".msg")));
    EXPECT_TRUE(log.Holds("outbox: message " + cut + " moved aside"));
    EXPECT_TRUE(log.Holds("outbox: message " + badState + " moved aside"));
    EXPECT_EQ(outbox.List().size(), 1u);
}

// A state file that is there but cannot be read at this moment (here a
// folder in its place; in life no descriptor left) says nothing: the message
// is neither sent again as if queued nor set aside as if damaged.
TEST_F(OutboxTest, AStateFileThatCannotBeReadNowLeavesItsMessageAlone) {
    const std::string id = QueueOne();
    ScriptedDelivery server({});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    const fs::path state = folder.Path() / (id + ".state");
    std::ifstream saved(state, std::ios::binary);
    const std::string recorded((std::istreambuf_iterator<char>(saved)), {});
    // The stream is closed before the removal, since Windows does not normally let an open file be
    // deleted.
    saved.close();
    fs::remove(state);
    // The path now exists but cannot be read as a file. That must be told apart from a missing
    // state file, which would mean the message is still queued.
    fs::create_directory(state);

    EXPECT_EQ(outbox.DeliverDue(server.Function(), true), 0);
    // Flush reports success because it finds no message it knows to be queued, and it does not
    // call the server.
    EXPECT_TRUE(outbox.Flush(server.Function(), 1000));
    // By now a delivered message would be swept. With its state unreadable the message file has to
    // stay, and the last check relies on that: once the state is back, the entry is found as
    // delivered.
    clock.Advance(policy.keepMs + 1);
    outbox.Sweep();
    EXPECT_EQ(server.seen.size(), 1u);
    EXPECT_FALSE(fs::exists(folder.Path() / "aside"));

    fs::remove(state);
    std::ofstream(state, std::ios::binary) << recorded;
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Delivered);
}

TEST_F(OutboxTest, FlushTriesEveryQueuedMessageAtOnceAndSaysWhetherAllWent) {
    QueueOne(1);
    QueueOne(2);
    ScriptedDelivery server({Outcome(DeliveryVerdict::Temporary, "451 later")});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 2);  // one waits for its next try
    // The list is read afresh at every call, so the same lambda serves before and after the flush.
    const auto queued = [this] {
        const std::vector<OutboxEntry> entries = outbox.List();
        return std::count_if(entries.begin(), entries.end(), [](const OutboxEntry& entry) {
            return entry.progress.state == OutboxState::Queued;
        });
    };
    EXPECT_EQ(queued(), 1);
    QueueOne(3);
    // The waiting one goes despite its back-off.
    EXPECT_TRUE(outbox.Flush(server.Function(), 10000));
    // Two calls came from the first pass and two from the flush, which sent the waiting message
    // and the new one.
    EXPECT_EQ(server.seen.size(), 4u);
    EXPECT_EQ(queued(), 0);

    const std::string again = QueueOne(4);
    ScriptedDelivery busy({Outcome(DeliveryVerdict::Temporary, "421 busy")});
    EXPECT_FALSE(outbox.Flush(busy.Function(), 10000));
    // A second call would have met an empty script and succeeded. One call and a false result show
    // that Flush tries a message once and does not keep at it until the time limit.
    EXPECT_EQ(busy.seen.size(), 1u);
    const OutboxProgress progress = ProgressOf(again);
    EXPECT_EQ(progress.state, OutboxState::Queued);
    EXPECT_EQ(progress.lastReply, "421 busy");
    // A refusal during a flush sets the usual back-off, so later passes wait as they would after
    // any other attempt.
    EXPECT_GT(progress.nextTryMs, clock.NowMs());
}

TEST_F(OutboxTest, RetryQueuesAHeldMessageAgainAndDropRemovesIt) {
    const std::string id = QueueOne();
    ScriptedDelivery server({Outcome(DeliveryVerdict::Unknown, "lost")});
    ASSERT_EQ(outbox.DeliverDue(server.Function()), 1);
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Held);
    ASSERT_TRUE(outbox.Retry("<m1@example.org>"));
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Queued);
    // The claim of a delivery in progress keeps Drop off, and shows as delivering.
    platform::FileClaim delivering;
    // Whoever delivers a message holds a claim on its .msg file. Delivering is thus derived from
    // the claim, while the recorded state is still queued.
    ASSERT_TRUE(delivering.TryClaim((folder.Path() / (id + ".msg")).string()));
    EXPECT_EQ(ProgressOf(id).state, OutboxState::Delivering);
    EXPECT_FALSE(outbox.Drop(id));
    delivering.Release();
    EXPECT_TRUE(outbox.Drop(id));
    EXPECT_FALSE(outbox.Find(id).has_value());
    EXPECT_FALSE(outbox.Retry(id));
    // Drop takes the message and its state file together, and no claim file or other remnant may
    // stay behind.
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

// A key is an id or a Message-ID, never a path: a message of a folder beside
// the outbox is out of reach.
TEST_F(OutboxTest, AKeyCannotReachOutsideTheFolder) {
    ScratchFolder beside;
    Outbox other(beside.Text(), policy, clock);
    std::string id;
    ASSERT_TRUE(other.Queue(MessageNumbered(9), id));
    // Both folders lie side by side in the temporary directory, so joined to this outbox's path
    // the key would lead straight to the other one's message.
    const std::string escape = "../" + beside.Path().filename().string() + "/" + id;
    // Queueing here makes sure the outbox folder exists. Without it the ".." in the key could fail
    // to resolve, and the refusals below would prove nothing.
    QueueOne();
    EXPECT_FALSE(outbox.Find(escape).has_value());
    EXPECT_FALSE(outbox.Drop(escape));
    EXPECT_FALSE(outbox.Retry(escape));
    EXPECT_TRUE(other.Find(id).has_value());
}

#if !defined(_WIN32)
// Two processes deliver from one outbox at once; every message reaches the
// server exactly once.
TEST(OutboxSharingTest, TwoProcessesDeliverEachOfFiveHundredMessagesOnce) {
    ScratchFolder folder;
    ScratchFolder journalFolder;
    fs::create_directories(journalFolder.Path());
    const std::string journal = (journalFolder.Path() / "delivered").string();
    {
        // The block ends this Outbox before the fork, so the children do not inherit it and each
        // opens the folder for itself.
        Outbox outbox(folder.Text(), OutboxPolicy());
        for (int number = 0; number < 500; ++number) {
            std::string id;
            ASSERT_TRUE(outbox.Queue(MessageNumbered(number), id));
        }
    }
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // The child leaves through _exit at the end of its branch. A normal return would run the
        // remaining tests twice and destroy its copies of the scratch folders, deleting the files
        // while the other process still works on them.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        // With O_APPEND each write lands at the current end of the file, so the two processes do
        // not overwrite each other's lines. Every delivery is written with a single call for the
        // same reason.
        const int out = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        Outbox outbox(folder.Text(), OutboxPolicy());
        outbox.DeliverDue([&](const OutboxMessage& message, const OutboxEnvelope&) {
            const std::string line = message.messageId + " " + std::to_string(child) + "\n";
            (void)!::write(out, line.data(), line.size());
            return Outcome(DeliveryVerdict::Sent, "250 ok");
        });
        ::_exit(0);
    }
    // Both children must have ended before the journal is read, or lines could still be missing. A
    // child that crashed fails the check on its status.
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> deliveries;
    std::set<int> deliverers;
    std::ifstream lines(journal);
    std::string messageId;
    int child = 0;
    while (lines >> messageId >> child) {
        ++deliveries[messageId];
        deliverers.insert(child);
    }
    // A lost message would make this number smaller; one delivered twice would show as a count of
    // 2 in the loop below.
    EXPECT_EQ(deliveries.size(), 500u);
    for (const auto& [id, count] : deliveries) EXPECT_EQ(count, 1) << id;
    Outbox outbox(folder.Text(), OutboxPolicy());
    for (const OutboxEntry& entry : outbox.List())
        EXPECT_EQ(entry.progress.state, OutboxState::Delivered);
}

// A full disk: the queueing call fails with the system's disk-full number and
// leaves nothing half-written behind.
// A small file system of its own, unmounted whatever the case's outcome.
class SmallMount {
  public:
    explicit SmallMount(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        // Mounting usually needs special rights. A refusal is only remembered here, so that the
        // test can skip itself and the destructor does not unmount something it never mounted.
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallMount() {
        if (mounted_) ::umount(at_.c_str());
    }
    bool Mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(OutboxDiskTest, FullDiskFailsTheQueueingCallAndLeavesNothing) {
    ScratchFolder mountPoint;
    // Declared after the scratch folder, the mount is undone first. The other way round, the
    // folder could not be removed while a file system is still mounted on it.
    const SmallMount disk(mountPoint.Path());
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string folder = (mountPoint.Path() / "outbox").string();
    Outbox outbox(folder, OutboxPolicy());
    std::string id;
    EXPECT_TRUE(outbox.Queue(MessageNumbered(1), id));
    OutboxMessage large = MessageNumbered(2);
    // 200 KiB cannot fit on a file system of 64 KiB, so the write fails part of the way through.
    large.bytes.assign(200 * 1024, 'x');
    EXPECT_FALSE(outbox.Queue(large, id));
    // The error number is read straight after the failed call, before other file operations can
    // replace it.
    EXPECT_EQ(platform::GetLastError(), FILE_ERROR_DISK_FULL);
    std::vector<std::string> names;
    // The folder is listed directly as well as through List, so that a leftover temporary file
    // would be noticed even if the outbox itself ignores it.
    ASSERT_TRUE(platform::ListFolder(folder, names));
    EXPECT_EQ(names.size(), 1u);  // the small one alone, whole
    const std::vector<OutboxEntry> entries = outbox.List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].messageId, "<m1@example.org>");
}
#endif

}  // namespace
