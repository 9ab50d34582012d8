// Hostile input at the host's calls: every text argument of QUENDO_DLLInit and
// QUENDO_DLLSendEmail null, empty, at the edges of its field (the log record
// for the send's texts) and 1 MiB long; plain, with CR, with LF, with line
// breaks that try to add commands and header lines, with binary bytes and
// with GB2312 text. Nothing crashes or overflows, a text longer than its
// field is cut to capacity - 1, and the wire carries exactly the dialogue the
// stored values call for: no value adds an SMTP command or a header line, and
// none ends the message early.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "include/quendo.h"
#include "log4c/log4c.h"
#include "mime/mail_address.h"
#include "tests/faults/fault_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"

namespace {

using testsupport::ScriptStep;

enum class Argument {
    SpareText,
    ServerHost,
    UserName,
    Password,
    SenderAddress,
    Recipients,
    Subject,
    Content
};
enum class Length { Null, Empty, CapacityLess1, Capacity, CapacityPlus1, OneMiB };
enum class Flavour { Letters, CarriageReturns, LineFeeds, Injection, Binary, Gb2312 };

constexpr std::size_t oneMiB = 1024 * 1024;

struct HostileCase {
    Argument argument;
    Length length;
    Flavour flavour;
};

const char* ArgumentName(Argument argument) {
    static const char* const names[] = {"SpareText",     "ServerHost", "UserName", "Password",
                                        "SenderAddress", "Recipients", "Subject",  "Content"};
    return names[static_cast<int>(argument)];
}

const char* LengthName(Length length) {
    static const char* const names[] = {"Null",     "Empty",         "CapacityLess1",
                                        "Capacity", "CapacityPlus1", "OneMiB"};
    return names[static_cast<int>(length)];
}

const char* FlavourName(Flavour flavour) {
    static const char* const names[] = {"Letters",   "CarriageReturns", "LineFeeds",
                                        "Injection", "Binary",          "Gb2312"};
    return names[static_cast<int>(flavour)];
}

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << ArgumentName(hostile.argument) << " " << LengthName(hostile.length) << " "
         << FlavourName(hostile.flavour);
}

// The capacity of the argument's field, terminating zero included; the
// send's texts have no field, and are measured against the log record that
// carries them.
std::size_t Capacity(Argument argument) {
    switch (argument) {
        case Argument::SpareText:
            return 264;
        case Argument::ServerHost:
        case Argument::UserName:
        case Argument::Password:
            return 52;
        case Argument::SenderAddress:
            return 100;
        default:
            return LOG4C_TEXT_CAPACITY;
    }
}

std::string Pattern(Flavour flavour) {
    switch (flavour) {
        case Flavour::Letters:
            return "abcdefghijklmnopqrstuvwxyz";
        case Flavour::CarriageReturns:
            return "cr\rin\rside";
        case Flavour::LineFeeds:
            return "lf\nin\nside";
        case Flavour::Injection:
            return "x\r\n.\r\nRCPT TO:<evil@quendo.test>\r\nBcc: evil@quendo.test\r\n.\r\nQUIT\r\n";
        case Flavour::Binary: {
            std::string bytes;
            for (int byte = 1; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
            return bytes;
        }
        case Flavour::Gb2312:
            // 中文测试
            return "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4";
    }
    return "";
}

std::size_t LengthOf(Length length, std::size_t capacity) {
    switch (length) {
        case Length::Null:
        case Length::Empty:
            return 0;
        case Length::CapacityLess1:
            return capacity - 1;
        case Length::Capacity:
            return capacity;
        case Length::CapacityPlus1:
            return capacity + 1;
        case Length::OneMiB:
            return oneMiB;
    }
    return 0;
}

// A server name must never reach the network's resolver, so each one begins
// with a name the resolver refuses by itself.
std::optional<std::string> HostileValue(const HostileCase& hostile) {
    if (hostile.length == Length::Null) return std::nullopt;
    const std::size_t length = LengthOf(hostile.length, Capacity(hostile.argument));
    std::string value =
        hostile.argument == Argument::ServerHost && length > 0 ? "no such host " : "";
    const std::string pattern = Pattern(hostile.flavour);
    while (value.size() < length) value += pattern;
    value.resize(length);
    return value;
}

std::vector<HostileCase> AllCases() {
    std::vector<HostileCase> cases;
    for (int a = 0; a <= static_cast<int>(Argument::Content); ++a) {
        const auto argument = static_cast<Argument>(a);
        cases.push_back({argument, Length::Null, Flavour::Letters});
        cases.push_back({argument, Length::Empty, Flavour::Letters});
        for (const Length length :
             {Length::CapacityLess1, Length::Capacity, Length::CapacityPlus1, Length::OneMiB}) {
            for (int f = 0; f <= static_cast<int>(Flavour::Gb2312); ++f) {
                cases.push_back({argument, length, static_cast<Flavour>(f)});
            }
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<HostileCase>& info) {
    const HostileCase& hostile = info.param;
    std::string name =
        std::string(ArgumentName(hostile.argument)) + "_" + LengthName(hostile.length);
    if (hostile.length != Length::Null && hostile.length != Length::Empty) {
        name += std::string("_") + FlavourName(hostile.flavour);
    }
    return name;
}

// An address that could leave its command's path (a bracket, a space or a
// control character, line breaks included), or one longer than a path holds.
bool LeavesItsPath(const std::string& address) {
    if (address.size() > 254) return true;
    for (const char character : address) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte <= ' ' || byte == 127 || character == '<' || character == '>') return true;
    }
    return false;
}

// A server without SMTPUTF8 takes no address with bytes beyond ASCII but a
// domain it can have as A-labels, which GB2312 bytes never are.
bool NeedsMoreThanAscii(const std::string& address) {
    for (const char character : address) {
        if (static_cast<unsigned char>(character) >= 0x80) return true;
    }
    return false;
}

// The eight texts of one send; the hostile one replaces its argument's
// ordinary value.
struct SendTexts {
    std::optional<std::string> spareText = "spare";
    std::optional<std::string> serverHost = "127.0.0.1";
    std::optional<std::string> userName = "user";
    std::optional<std::string> password = "secret";
    std::optional<std::string> senderAddress = "sender@quendo.test";
    std::optional<std::string> recipients = "first@quendo.test, Second <second@quendo.test>";
    std::optional<std::string> subject = "hostile input";
    std::optional<std::string> content = "body line\r\n";

    std::optional<std::string>& Of(Argument argument) {
        std::optional<std::string>* const texts[] = {&spareText, &serverHost,    &userName,
                                                     &password,  &senderAddress, &recipients,
                                                     &subject,   &content};
        return *texts[static_cast<int>(argument)];
    }
};

const char* TextOrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// What a settings field holds after QUENDO_DLLInit: the text cut to
// capacity - 1 bytes, empty for a null text.
std::string Stored(const std::optional<std::string>& text, std::size_t capacity) {
    return text ? text->substr(0, capacity - 1) : "";
}

// The dialogue the stored values call for, and the send's expected result.
struct ExpectedDialogue {
    std::vector<ScriptStep> script;
    int result = -1;
};

ExpectedDialogue DialogueFor(const SendTexts& texts) {
    const std::string user = Stored(texts.userName, 52);
    const std::string password = Stored(texts.password, 52);
    const std::string sender = Stored(texts.senderAddress, 100);
    ExpectedDialogue expected;
    std::vector<ScriptStep>& script = expected.script;
    script = {testsupport::Send("220 quendo.test ready\r\n"),
              testsupport::Expect("EHLO " + testsupport::MachineHostName() + "\r\n"),
              testsupport::Send("250-quendo.test\r\n250 AUTH LOGIN\r\n"),
              testsupport::Expect("AUTH LOGIN\r\n"),
              testsupport::Send("334 VXNlcm5hbWU6\r\n"),
              testsupport::Expect(faults::Base64Of(user) + "\r\n"),
              testsupport::Send("334 UGFzc3dvcmQ6\r\n"),
              testsupport::Expect(faults::Base64Of(password) + "\r\n"),
              testsupport::Send("235 2.7.0 accepted\r\n")};
    const auto quit = [&script] {
        script.push_back(testsupport::Expect("QUIT\r\n"));
        script.push_back(testsupport::Send("221 bye\r\n"));
    };
    // An envelope address that could leave its command's path, or that this
    // server cannot take, stops the transaction before its first command.
    const CMailAddressArray recipients = ParseAddressList(texts.recipients.value_or(""));
    bool refused = LeavesItsPath(sender) || NeedsMoreThanAscii(sender);
    for (const CMailAddress& address : recipients) {
        refused = refused || LeavesItsPath(address.emailAddress) ||
                  NeedsMoreThanAscii(address.emailAddress);
    }
    if (refused) {
        quit();
        return expected;
    }
    script.push_back(testsupport::Expect("MAIL FROM:<" + sender + ">\r\n"));
    script.push_back(testsupport::Send("250 2.1.0 ok\r\n"));
    for (const CMailAddress& address : recipients) {
        script.push_back(testsupport::Expect("RCPT TO:<" + address.emailAddress + ">\r\n"));
        script.push_back(testsupport::Send("250 2.1.5 ok\r\n"));
    }
    script.push_back(testsupport::Expect("DATA\r\n"));
    script.push_back(testsupport::Send("354 go ahead\r\n"));
    script.push_back(testsupport::ReceiveUntil("\r\n.\r\n"));
    script.push_back(testsupport::Send("250 2.0.0 queued\r\n"));
    quit();
    expected.result = 0;
    return expected;
}

class HostileInputTest : public testing::TestWithParam<HostileCase> {
  protected:
    int Send(const SendTexts& texts, std::uint16_t port) {
        QUENDO_DLLInit(TextOrNull(texts.spareText), TextOrNull(texts.serverHost), port, 1,
                       TextOrNull(texts.userName), TextOrNull(texts.password),
                       TextOrNull(texts.senderAddress), 0);
        return QUENDO_DLLSendEmail(TextOrNull(texts.recipients), TextOrNull(texts.subject),
                                   TextOrNull(texts.content), 0, 0);
    }

    const testsupport::LogCapture log_;
};

TEST_P(HostileInputTest, SendsExactlyTheDialogueTheStoredValuesCallFor) {
    SendTexts texts;
    texts.Of(GetParam().argument) = HostileValue(GetParam());

    if (GetParam().argument == Argument::ServerHost) {
        // No such server: the send fails before any connection (port 0
        // refuses even a name that happens to resolve to this machine).
        EXPECT_EQ(Send(texts, 0), -1);
        return;
    }
    const ExpectedDialogue expected = DialogueFor(texts);
    testsupport::ScriptedServer server(expected.script);
    EXPECT_EQ(Send(texts, server.Port()), expected.result);

    const std::string transcript = server.Transcript();
    const std::vector<std::string> failures = server.Failures();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(faults::OnlyWholeLineEnds(transcript));
    const faults::WireParts parts = faults::SplitTranscript(transcript);
    if (expected.result != 0) {
        EXPECT_FALSE(parts.sentData);
        EXPECT_TRUE(transcript.ends_with("QUIT\r\n"));
        return;
    }
    ASSERT_TRUE(parts.endedData);
    EXPECT_EQ(parts.afterData, "QUIT\r\n");
    EXPECT_EQ(faults::HeaderLineNames(parts.message),
              faults::PlainSendHeaderNames(!Stored(texts.senderAddress, 100).empty()));
    EXPECT_TRUE(faults::LinesWithin(parts.message, 998));
}

INSTANTIATE_TEST_SUITE_P(EveryTextArgument, HostileInputTest, testing::ValuesIn(AllCases()),
                         CaseName);

}  // namespace
