// Fuzzes the header composer with hostile subjects, names and addresses: the
// header always consists of exactly the fields the message calls for, in
// their order, each line ended by CR LF and no other line break, no line
// longer than 998 octets, every folded line beginning with white space and
// holding more, and closed by one empty line; no value can add a field. The
// subject comes back whole, its encoded words (at most 75 characters each)
// decoding to its value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestValue = 300;

CMailAddress ConsumeAddress(FuzzedDataProvider& input) {
    std::string name = input.ConsumeRandomLengthString(longestValue);
    std::string address = input.ConsumeRandomLengthString(longestValue);
    return CMailAddress(name, address);
}

bool HoldsHighByte(const std::string& value) {
    for (const char character : value) {
        if (static_cast<unsigned char>(character) >= 128) return true;
    }
    return false;
}

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

std::string Flat(const std::string& value) {
    std::string flat;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        flat.push_back(value[i] == '\r' || value[i] == '\n' ? ' ' : value[i]);
    }
    return flat;
}

// One encoded word, checked and decoded.
std::string DecodedWord(const std::string& word, const std::string& charset) {
    const std::string opening = "=?" + charset + "?q?";
    FUZZ_CHECK(word.size() <= 75 || word.size() <= opening.size() + 2 + 12);
    FUZZ_CHECK(word.compare(0, opening.size(), opening) == 0);
    FUZZ_CHECK(word.compare(word.size() - 2, 2, "?=") == 0);
    std::string decoded;
    for (std::size_t i = opening.size(); i < word.size() - 2; ++i) {
        const char character = word[i];
        const auto byte = static_cast<unsigned char>(character);
        FUZZ_CHECK(byte > 32 && byte < 127 && character != '?');
        if (character == '_') {
            decoded.push_back(' ');
        } else if (character == '=') {
            FUZZ_CHECK(i + 2 < word.size() - 2);
            const int high = HexValue(word[i + 1]);
            const int low = HexValue(word[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(character);
        }
    }
    return decoded;
}

// The fields of a header, each unfolded (its CR LF before white space
// removed), in order; every line checked on the way.
std::vector<std::string> Fields(const std::string& header) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto end = header.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        const std::string line = header.substr(start, end - start);
        start = end + 2;
        if (line.empty()) break;
        FUZZ_CHECK(line.size() <= 998);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        if (line[0] == ' ' || line[0] == '\t') {
            FUZZ_CHECK(!fields.empty());
            FUZZ_CHECK(line.find_first_not_of(" \t") != std::string::npos);
            fields.back() += line;
        } else {
            fields.push_back(line);
        }
    }
    FUZZ_CHECK(start == header.size());
    return fields;
}

bool HasText(const std::vector<std::unique_ptr<CMailAddress>>& list) {
    for (const auto& address : list) {
        if (!address->emailAddress.empty() || !address->friendlyName.empty()) return true;
    }
    return false;
}

std::vector<std::string> ExpectedFieldNames(const CMailMessage& message) {
    std::vector<std::string> names = {"From", "To"};
    if (HasText(message.ccRecipients)) names.push_back("Cc");
    names.insert(names.end(), {"Subject", "Date", "Message-ID", "X-Mailer", "MIME-Version",
                               "Content-Type"});
    // A multipart body declares no encoding; its parts do.
    if (message.rootPart.children.empty()) names.push_back("Content-Transfer-Encoding");
    if (!message.replyTo.emailAddress.empty()) names.push_back("Reply-To");
    return names;
}

// The subject comes back whole: as the field itself when it is ASCII, else
// from its encoded words.
void CheckSubject(const std::string& field, const std::string& subject,
                  const std::string& charset) {
    const std::string flat = Flat(subject);
    if (!HoldsHighByte(flat) && field == "Subject: " + flat) return;
    std::string decoded;
    std::size_t at = std::string("Subject:").size();
    while (at < field.size()) {
        FUZZ_CHECK(field[at] == ' ' || field[at] == '\t');
        const auto next = field.find_first_of(" \t", at + 1);
        const auto end = next == std::string::npos ? field.size() : next;
        if (end > at + 1) decoded += DecodedWord(field.substr(at + 1, end - at - 1), charset);
        at = end;
    }
    FUZZ_CHECK(decoded == flat);
}

void CheckHeader(const CMailMessage& message, const std::string& charset) {
    const std::vector<std::string> fields = Fields(message.ComposeHeader());
    const std::vector<std::string> names = ExpectedFieldNames(message);
    FUZZ_CHECK(fields.size() == names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(fields[i].compare(0, names[i].size() + 1, names[i] + ":") == 0);
        if (names[i] == "Subject") CheckSubject(fields[i], message.subject, Flat(charset));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static const char* const charsets[] = {"gb2312", "", "iso-8859-1", "utf-8"};
    const std::string charset = charsets[input.ConsumeIntegralInRange<int>(0, 3)];

    CMailMessage message;
    message.EnableMime(input.ConsumeBool() ? 1 : 0);
    message.SetCharset(charset);
    message.from = ConsumeAddress(input);
    message.replyTo = ConsumeAddress(input);
    message.subject = input.ConsumeRandomLengthString(longestValue);
    message.AddRecipientList(input.ConsumeRandomLengthString(longestValue), Recipient_To);
    const int extraRecipients = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < extraRecipients; ++i) {
        message.AppendRecipient(ConsumeAddress(input), input.ConsumeIntegralInRange<int>(0, 2));
    }
    if (input.ConsumeBool()) message.SetPlainBody(input.ConsumeRandomLengthString(longestValue));
    if (input.ConsumeBool()) message.SetHtmlBody(input.ConsumeRandomLengthString(longestValue), "");

    CheckHeader(message, charset);
    return 0;
}
