// The table of kills: a process delivering from the outbox is killed outright
// (SIGKILL, TerminateProcess) at each step of a delivery; a restart then delivers what is left.
// Each message reaches a server exactly once, except when the kill came after the server had the
// whole message, where a second copy with the same Message-ID may follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "export/host_state.h"
#include "export/outbox_delivery.h"
#include "export/outbox_rendering.h"
#include "platform/durable_files.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_socket.h"

namespace {

namespace fs = std::filesystem;
namespace loopback = testsupport::loopback;

enum class KillPoint {
    None,
    BeforeConnect,
    AfterMail,
    AfterRcpt,
    MidData,
    AfterEndOfData,
    AfterReply
};

// An SMTP server for one client at a time that stops answering at its kill
// point (flagging it) and counts each whole message it received by its
// Message-ID.
class KillPointServer {
  public:
    KillPointServer(KillPoint point, std::map<std::string, int>& received, std::mutex& lock)
        : point_(point), received_(received), lock_(lock) {
        listener_ = loopback::Listen(4, &port_);
    }
    // A server that closes a connection at a point drawn for it (None for
    // most) instead of hanging there.
    KillPointServer(KillPoint (*draw)(), std::map<std::string, int>& received, std::mutex& lock)
        : KillPointServer(KillPoint::None, received, lock) {
        draw_ = draw;
    }
    ~KillPointServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        loopback::Close(listener_);
    }
    void Start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!loopback::WaitReadable(listener_, 50)) continue;
                const loopback::Handle client = loopback::Accept(listener_);
                if (draw_) point_ = draw_();
                if (client != loopback::NO_SOCKET) Serve(client);
                loopback::Close(client);
            }
        });
    }
    std::uint16_t Port() const { return port_; }
    // The server comes back as a plain one: the hung connection closes.
    void Disarm() { point_ = KillPoint::None; }
    bool WaitUntilReached() {
        for (int wait = 0; wait < 400 && !reached_; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return reached_;
    }

  private:
    bool Say(loopback::Handle client, const std::string& reply) {
        return loopback::SendAll(client, reply.data(), reply.size());
    }
    // Flags the kill point and says nothing more on this connection (a
    // dropping server closes it at once).
    void Hang() {
        reached_ = true;
        while (!draw_ && !stop_ && point_ != KillPoint::None) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool ReadMore(loopback::Handle client) {
        char buffer[4096];
        while (!stop_) {
            if (!loopback::WaitReadable(client, 50)) continue;
            const long got = loopback::ReceiveSome(client, buffer, sizeof buffer);
            if (got <= 0) return false;
            input_.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }
    bool NextLine(loopback::Handle client, std::string& line) {
        std::size_t end;
        while ((end = input_.find("\r\n")) == std::string::npos) {
            if (!ReadMore(client)) return false;
        }
        line = input_.substr(0, end);
        input_.erase(0, end + 2);
        return true;
    }
    bool ReceiveData(loopback::Handle client) {
        std::size_t end;
        while ((end = input_.find("\r\n.\r\n")) == std::string::npos) {
            if (!ReadMore(client)) return false;
            if (point_ == KillPoint::MidData && !input_.empty()) {
                Hang();
                return false;
            }
        }
        const std::string data = input_.substr(0, end);
        input_.erase(0, end + 5);
        const std::size_t at = data.find("Message-ID: ");
        const std::string id = data.substr(at + 12, data.find("\r\n", at) - at - 12);
        const std::lock_guard<std::mutex> hold(lock_);
        ++received_[id];
        return true;
    }
    void Serve(loopback::Handle client) {
        input_.clear();
        if (draw_ && point_ == KillPoint::BeforeConnect) return;
        Say(client, "220 ready\r\n");
        std::string line;
        bool firstMessage = true;
        while (NextLine(client, line)) {
            const std::string verb = line.substr(0, 4);
            // A dropping server draws again for each message of a connection.
            if (verb == "MAIL" && draw_ && !firstMessage) point_ = draw_();
            if (verb == "MAIL") firstMessage = false;
            if (verb == "MAIL" && point_ == KillPoint::AfterMail) return Hang();
            if (verb == "RCPT" && point_ == KillPoint::AfterRcpt) return Hang();
            if (verb == "QUIT") {
                Say(client, "221 bye\r\n");
                return;
            }
            if (verb != "DATA") {
                Say(client, "250 ok\r\n");
                continue;
            }
            Say(client, "354 go ahead\r\n");
            if (!ReceiveData(client)) return;
            if (point_ == KillPoint::AfterEndOfData) return Hang();
            Say(client, "250 2.0.0 Ok: queued as K1\r\n");
            if (point_ == KillPoint::AfterReply) return Hang();
        }
    }

    std::atomic<KillPoint> point_;
    KillPoint (*draw_)() = nullptr;
    std::map<std::string, int>& received_;
    std::mutex& lock_;
    loopback::Handle listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reached_{false};
    std::string input_;
};

SendSnapshot SnapshotFor(std::uint16_t port) {
    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, 0, "", "", "s@quendo.test", 0);
    snapshot.options.timeoutMs = 20000;
    return snapshot;
}

// Long enough by default to be cut mid-data.
std::string QueueOne(Outbox& outbox, const SendSnapshot& snapshot, std::size_t size = 200000) {
    SendRequest request;
    request.to = "r@quendo.test";
    request.subject = "Kill";
    request.text = std::string(size, 'k');
    OutboxMessage message;
    std::string failure;
    EXPECT_TRUE(RenderSendRequest(snapshot, request, message, failure));
    message.account = OutboxAccountOf(snapshot);
    message.settings = OutboxSettingsOf(snapshot);
    std::string id;
    EXPECT_TRUE(outbox.Queue(message, id));
    return message.messageId;
}

void DeliverAll(Outbox& outbox, const SendSnapshot& snapshot) {
    OutboxDeliverer deliverer;
    outbox.DeliverDue([&](const OutboxMessage& message, const OutboxEnvelope& envelope) {
        return deliverer.Deliver(snapshot, message, envelope);
    });
}

struct KillRow {
    const char* name;
    KillPoint point;
    int mostCopies;  // 2 where the server may have had the message already
};

class OutboxKillTest : public ::testing::TestWithParam<KillRow> {};

TEST_P(OutboxKillTest, AKilledDeliveryEndsDeliveredOnceAfterARestart) {
    const KillRow& row = GetParam();
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-kill-" + platform::CreateUuidText());
    std::map<std::string, int> received;
    std::mutex lock;
    KillPointServer server(row.point, received, lock);
    Outbox outbox(folder.string(), OutboxPolicy());
    const std::string messageId = QueueOne(outbox, SnapshotFor(server.Port()));
    server.Start();
    {
        testsupport::ChildProcess child;
        // Killed before it even starts to deliver, or at the server's point.
        const std::string gate = (folder / "go").string();
        ASSERT_TRUE(child.Start("outbox_child", {folder.string(), gate}));
        if (row.point != KillPoint::BeforeConnect) {
            ASSERT_TRUE(platform::WriteFileDurably(gate, "go"));
            EXPECT_TRUE(server.WaitUntilReached());
        }
        child.Kill();
    }
    server.Disarm();
    Outbox restarted(folder.string(), OutboxPolicy());
    // The system may take a moment to drop a killed process's claims.
    const auto delivered = [&] {
        const auto entry = restarted.Find(messageId);
        return entry && entry->progress.state == OutboxState::Delivered;
    };
    for (int pass = 0; pass < 50 && !delivered(); ++pass) {
        DeliverAll(restarted, SnapshotFor(server.Port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto entry = restarted.Find(messageId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->progress.state, OutboxState::Delivered);
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_GE(received[messageId], 1);
    EXPECT_LE(received[messageId], row.mostCopies);
    EXPECT_EQ(received.size(), 1u);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Two processes deliver from one outbox at once, to one server: each message
// reaches it exactly once.
TEST(OutboxSharingProcessesTest, TwoProcessesDeliverEachMessageOnce) {
    constexpr int messages = 200;
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-share-" + platform::CreateUuidText());
    std::map<std::string, int> received;
    std::mutex lock;
    KillPointServer server(KillPoint::None, received, lock);
    Outbox outbox(folder.string(), OutboxPolicy());
    std::vector<std::string> ids;
    for (int i = 0; i < messages; ++i)
        ids.push_back(QueueOne(outbox, SnapshotFor(server.Port()), 100));
    server.Start();
    testsupport::ChildProcess first, second;
    ASSERT_TRUE(first.Start("outbox_child", {folder.string()}));
    ASSERT_TRUE(second.Start("outbox_child", {folder.string()}));
    EXPECT_EQ(first.Wait(120000), 0);
    EXPECT_EQ(second.Wait(120000), 0);
    DeliverAll(outbox, SnapshotFor(server.Port()));  // any a claim probe made them skip
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(received.size(), ids.size());
    for (const std::string& id : ids) {
        EXPECT_EQ(received[id], 1) << id;
        EXPECT_EQ(outbox.Find(id)->progress.state, OutboxState::Delivered) << id;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutboxKillTest,
    ::testing::Values(KillRow{"BeforeConnect", KillPoint::BeforeConnect, 1},
                      KillRow{"AfterMail", KillPoint::AfterMail, 1},
                      KillRow{"AfterRcpt", KillPoint::AfterRcpt, 1},
                      KillRow{"MidData", KillPoint::MidData, 1},
                      KillRow{"AfterEndOfDataBeforeTheReply", KillPoint::AfterEndOfData, 2},
                      KillRow{"AfterTheReplyBeforeTheStateWrite", KillPoint::AfterReply, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// One message in twenty has its connection dropped, at a point drawn at
// random.
KillPoint DrawDrop() {
    static std::uint32_t state = 20270102;
    state = state * 1664525u + 1013904223u;
    if ((state >> 8) % 20 != 0) return KillPoint::None;
    const KillPoint points[] = {KillPoint::BeforeConnect,  KillPoint::AfterMail,
                                KillPoint::AfterRcpt,      KillPoint::MidData,
                                KillPoint::AfterEndOfData, KillPoint::AfterReply};
    return points[(state >> 16) % 6];
}

class ManualClock final : public platform::WallClock {
  public:
    std::int64_t NowMs() const override { return now_; }
    void Advance(std::int64_t ms) { now_ += ms; }

  private:
    std::int64_t now_ = platform::SystemWallClock().NowMs();
};

// A server that drops connections at random: no message is lost, none goes
// twice; what the server may have taken unanswered is held (or, by option,
// sent again: then at most twice).
struct SoakCase {
    const char* name;
    bool resendUnknown;
    int mostCopies;
};

class OutboxSoakTest : public ::testing::TestWithParam<SoakCase> {};

TEST_P(OutboxSoakTest, DroppedConnectionsLoseNothing) {
    constexpr int messages = 400;
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-soak-" + platform::CreateUuidText());
    std::map<std::string, int> received;
    std::mutex lock;
    KillPointServer server(DrawDrop, received, lock);
    server.Start();
    ManualClock clock;
    OutboxPolicy policy;
    policy.resendUnknown = GetParam().resendUnknown;
    Outbox outbox(folder.string(), policy, clock);
    const SendSnapshot snapshot = SnapshotFor(server.Port());

    std::vector<std::string> ids;
    for (int i = 0; i < messages; ++i) ids.push_back(QueueOne(outbox, snapshot, 100));
    for (int pass = 0; pass < 10; ++pass) {
        DeliverAll(outbox, snapshot);
        clock.Advance(2 * OUTBOX_LONGEST_RETRY_MS);
    }
    int delivered = 0, held = 0;
    const std::lock_guard<std::mutex> hold(lock);
    for (const std::string& id : ids) {
        const auto entry = outbox.Find(id);
        ASSERT_TRUE(entry) << id;
        const OutboxState state = entry->progress.state;
        ASSERT_TRUE(state == OutboxState::Delivered || state == OutboxState::Held) << id;
        (state == OutboxState::Delivered ? delivered : held)++;
        EXPECT_GE(received[id], state == OutboxState::Delivered ? 1 : 0) << id;
        EXPECT_LE(received[id], state == OutboxState::Delivered && !GetParam().resendUnknown
                                    ? 1
                                    : GetParam().mostCopies)
            << id;
    }
    EXPECT_EQ(delivered + held, messages);
    if (GetParam().resendUnknown) {
        EXPECT_EQ(held, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Drops, OutboxSoakTest,
                         ::testing::Values(SoakCase{"UnknownHeld", false, 1},
                                           SoakCase{"UnknownResent", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
