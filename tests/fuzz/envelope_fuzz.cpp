// Fuzzes the envelope of a mail transaction: a fuzzed sender, recipient
// lists read by the quote-aware list parser, and recipients appended as they
// are, sent by a session to a server that accepts everything. Against a
// restatement of the rule (an envelope address is at most 254 octets, with
// no byte up to the space, no DEL and no angle bracket): a message with any
// invalid address fails with ERROR_INVALID_DATA before a byte is written;
// one with a byte of 128 or more is refused before a byte is written or
// goes out in ASCII (its domain as A-labels); any other goes out as exactly
// one MAIL FROM line, one RCPT TO line per address in order (To, Cc, Bcc)
// and DATA, so that no address can end its path early, add a parameter or
// smuggle a command.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/server_stream.h"

namespace {

constexpr std::size_t longestText = 300;
constexpr int mostAppended = 4;

bool IsValid(const std::string& address) {
    if (address.size() > 254) return false;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

bool IsAscii(const std::string& address) {
    for (const char c : address) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// With a byte of 128 or more in an address: refused before a byte is
// written (no SMTPUTF8, a domain that is no internationalised name), or
// sent as ASCII (the domain as A-labels): one MAIL FROM line, one RCPT TO
// line an address, DATA.
void CheckInternationalised(bool sent, const std::string& written, std::size_t recipients) {
    if (!sent) {
        FUZZ_CHECK(written.empty());
        return;
    }
    const std::size_t data = written.find("DATA\r\n");
    FUZZ_CHECK(data != written.npos);
    const std::string commands = written.substr(0, data);
    FUZZ_CHECK(IsAscii(commands));
    std::size_t lines = 0;
    for (std::size_t at = 0; at < commands.size(); ++lines) {
        const std::size_t end = commands.find("\r\n", at);
        FUZZ_CHECK(end != commands.npos);
        const std::string_view line = std::string_view(commands).substr(at, end - at);
        FUZZ_CHECK(line.starts_with(lines == 0 ? "MAIL FROM:<" : "RCPT TO:<"));
        at = end + 2;
    }
    FUZZ_CHECK(lines == recipients + 1);
}

std::vector<std::string> EnvelopeOrder(const CMailMessage& message) {
    std::vector<std::string> addresses;
    for (const auto* list :
         {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) addresses.push_back(address->emailAddress);
    }
    return addresses;
}

// Accepts MAIL, every RCPT, DATA and the message.
std::string AcceptingServer(std::size_t recipients) {
    std::string replies = "250 2.1.0 ok\r\n";
    for (std::size_t i = 0; i < recipients; ++i) replies += "250 2.1.5 ok\r\n";
    return replies + "354 go ahead\r\n250 2.0.0 queued\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are logged on every run; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CMailMessage message;
    message.from = CMailAddress("Sender", input.ConsumeRandomLengthString(longestText));
    message.AddRecipientList(input.ConsumeRandomLengthString(longestText), Recipient_To);
    message.AddRecipientList(input.ConsumeRandomLengthString(longestText), Recipient_Cc);
    message.AddRecipientList(input.ConsumeRandomLengthString(longestText), Recipient_Bcc);
    const int appended = input.ConsumeIntegralInRange<int>(0, mostAppended);
    for (int i = 0; i < appended; ++i) {
        message.AppendRecipient(CMailAddress(input.ConsumeRandomLengthString(longestText)),
                                input.ConsumeIntegralInRange<int>(0, 2));
    }
    message.subject = "envelope";
    message.SetPlainBody("body\r\n");

    const std::vector<std::string> recipients = EnvelopeOrder(message);
    bool valid = IsValid(message.from.emailAddress);
    bool ascii = IsAscii(message.from.emailAddress);
    for (const std::string& address : recipients) {
        valid = valid && IsValid(address);
        ascii = ascii && IsAscii(address);
    }

    fuzzing::StreamSession session(AcceptingServer(recipients.size()), {4096});
    platform::SetLastError(0);
    const bool sent = session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message));
    if (!valid) {
        FUZZ_CHECK(!sent);
        FUZZ_CHECK(platform::GetLastError() == ERROR_INVALID_DATA);
        FUZZ_CHECK(session.Written().empty());
        return 0;
    }
    if (!ascii) {
        CheckInternationalised(sent, session.Written(), recipients.size());
        return 0;
    }
    std::string commands = "MAIL FROM:<" + message.from.emailAddress + ">\r\n";
    for (const std::string& address : recipients) commands += "RCPT TO:<" + address + ">\r\n";
    commands += "DATA\r\n";
    const std::string& written = session.Written();
    FUZZ_CHECK(sent);
    FUZZ_CHECK(written.compare(0, commands.size(), commands) == 0);
    FUZZ_CHECK(written.size() > commands.size());
    return 0;
}
