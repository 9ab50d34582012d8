// The table of kills: a process delivering from the outbox is killed outright
// at each step of a delivery; a restart then delivers what is left. Each
// message reaches a server exactly once, except when the kill came after the
// server had the whole message, where a second copy with the same Message-ID
// may follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/host_state.h"
#include "export/outbox_delivery.h"
#include "export/outbox_rendering.h"
#include "platform/platform.h"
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
    // Flags the kill point and says nothing more on this connection.
    void Hang() {
        reached_ = true;
        while (!stop_ && point_ != KillPoint::None) {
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
        Say(client, "220 ready\r\n");
        std::string line;
        while (NextLine(client, line)) {
            const std::string verb = line.substr(0, 4);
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

std::string QueueOne(Outbox& outbox, const SendSnapshot& snapshot) {
    SendRequest request;
    request.to = "r@quendo.test";
    request.subject = "Kill";
    request.text = std::string(200000, 'k');  // long enough to be cut mid-data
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
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    // The child is forked before any thread of the server runs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        if (::read(gate[0], &go, 1) != 1) ::_exit(1);
        Outbox own(folder.string(), OutboxPolicy());
        DeliverAll(own, SnapshotFor(server.Port()));
        ::_exit(0);
    }
    server.Start();
    if (row.point != KillPoint::BeforeConnect) {
        ASSERT_EQ(::write(gate[1], "g", 1), 1);
        EXPECT_TRUE(server.WaitUntilReached());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(gate[0]);
    ::close(gate[1]);

    server.Disarm();
    Outbox restarted(folder.string(), OutboxPolicy());
    DeliverAll(restarted, SnapshotFor(server.Port()));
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

INSTANTIATE_TEST_SUITE_P(
    Steps, OutboxKillTest,
    ::testing::Values(KillRow{"BeforeConnect", KillPoint::BeforeConnect, 1},
                      KillRow{"AfterMail", KillPoint::AfterMail, 1},
                      KillRow{"AfterRcpt", KillPoint::AfterRcpt, 1},
                      KillRow{"MidData", KillPoint::MidData, 1},
                      KillRow{"AfterEndOfDataBeforeTheReply", KillPoint::AfterEndOfData, 2},
                      KillRow{"AfterTheReplyBeforeTheStateWrite", KillPoint::AfterReply, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
#endif
