// The memory a send needs does not grow with its attachment: the program's
// allocations are counted while a session sends a message with a 20 MiB
// and a 200 MiB attachment to a local peer that throws the text away.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "export/mail_message_source.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"
#include "tests/support/counting_allocation.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_environment.h"

namespace {

namespace loopback = testsupport::loopback;

// Answers one session's commands and drops the message text as it comes,
// in a fixed buffer: it allocates nothing once it runs, so the count is the
// client's alone.
class DiscardingPeer {
  public:
    DiscardingPeer() : listener_(loopback::Listen(1, &port_)), thread_([this] { Serve(); }) {}
    ~DiscardingPeer() {
        thread_.join();
        loopback::Close(listener_);
    }
    DiscardingPeer(const DiscardingPeer&) = delete;
    DiscardingPeer& operator=(const DiscardingPeer&) = delete;

    std::uint16_t Port() const { return port_; }

  private:
    static constexpr std::uint32_t patienceMs = 20000;
    static constexpr std::string_view endOfData = "\r\n.\r\n";

    void Serve() {
        if (!loopback::WaitReadable(listener_, patienceMs)) return;
        const loopback::Handle client = loopback::Accept(listener_);
        if (client == loopback::NO_SOCKET) return;
        Converse(client);
        loopback::Close(client);
    }

    static bool Reply(loopback::Handle client, std::string_view text) {
        return loopback::SendSome(client, text.data(), text.size()) ==
               static_cast<long>(text.size());
    }

    void Converse(loopback::Handle client) {
        if (!Reply(client, "220 ready\r\n")) return;
        for (;;) {
            if (!loopback::WaitReadable(client, patienceMs)) return;
            const long got = loopback::ReceiveSome(client, buffer_ + held_, sizeof buffer_ - held_);
            if (got <= 0) return;
            held_ += static_cast<std::size_t>(got);
            if (!TakeWhatIsWhole(client)) return;
        }
    }

    // Answers every whole command; inside the message text keeps only the
    // bytes that could begin the end-of-data line.
    bool TakeWhatIsWhole(loopback::Handle client) {
        for (;;) {
            const std::string_view pending(buffer_, held_);
            const std::size_t end = pending.find(inData_ ? endOfData : "\r\n");
            if (end == std::string_view::npos) {
                if (inData_) Keep(held_ - std::min(held_, endOfData.size() - 1));
                return held_ < sizeof buffer_;
            }
            const std::string_view line = pending.substr(0, end);
            Keep(end + (inData_ ? endOfData.size() : 2));
            if (!Answer(client, line)) return false;
        }
    }

    bool Answer(loopback::Handle client, std::string_view line) {
        if (inData_) {
            inData_ = false;
            return Reply(client, "250 queued\r\n");
        }
        if (line.substr(0, 4) == "DATA") {
            inData_ = true;
            return Reply(client, "354 go ahead\r\n");
        }
        if (line.substr(0, 4) == "QUIT") {
            Reply(client, "221 bye\r\n");
            return false;
        }
        return Reply(client, "250 ok\r\n");
    }

    // Drops the first `consumed` bytes.
    void Keep(std::size_t consumed) {
        std::memmove(buffer_, buffer_ + consumed, held_ - consumed);
        held_ -= consumed;
    }

    std::uint16_t port_ = 0;
    loopback::Handle listener_;
    char buffer_[64 * 1024];
    std::size_t held_ = 0;
    bool inData_ = false;
    std::thread thread_;
};

// The most the program's allocations rose above where they stood while a
// message with an attachment of `size` bytes (all zero, a sparse file) went
// out through one session.
std::size_t PeakRiseOfSend(std::uintmax_t size) {
    testsupport::ScratchFile file("memory-attachment");
    file.Write("");
    std::filesystem::resize_file(file.Path(), size);
    CMailMessage message;
    message.EnableMime(1);
    message.from = CMailAddress("sender@test");
    message.AppendRecipient(CMailAddress("a@test"), Recipient_To);
    message.SetPlainBody("The file is attached.");
    CMailBodyPart attachment;
    attachment.fileName = file.PathText();
    attachment.attachmentTitle = "zeros.bin";
    message.rootPart.AddChild(attachment);

    DiscardingPeer peer;
    CSmtpSession session(20000);
    EXPECT_TRUE(session.OpenSession("127.0.0.1", Auth_None, "", "", peer.Port(), ""));
    testsupport::ResetAllocationPeak();
    const std::size_t before = testsupport::AllocatedBytes();
    EXPECT_TRUE(session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message))) << session.GetLastReply();
    const std::size_t rise = testsupport::PeakAllocatedBytes() - before;
    session.CloseSession();
    return rise;
}

constexpr std::uintmax_t MiB = 1024 * 1024;

TEST(AttachmentMemory, ThePeakOfASendDoesNotGrowWithTheAttachment) {
    const std::size_t small = PeakRiseOfSend(20 * MiB);
    const std::size_t large = PeakRiseOfSend(200 * MiB);
    // The encoder's chunk buffers, a fraction of a MiB for any file.
    EXPECT_LT(large, 1 * MiB);
    EXPECT_LT(large, small + 64 * 1024) << "20 MiB: " << small << " bytes, 200 MiB: " << large;
}

}  // namespace
