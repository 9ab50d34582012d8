// Fuzzes the header composer with hostile subjects, names and addresses: the
// header always consists of exactly the lines the message calls for, in their
// order, each ended by CR LF and no other line break, and closed by one empty
// line; no value can add a line. The MIME lines stand there when the body
// goes out as parts, or when an 8-bit plain body has a charset to name.
// Encoded words decode back to their value.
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

void CheckEncodedWord(const CMailMessage& message, const std::string& value,
                      const std::string& charset) {
    const std::string word = message.EncodeHeaderWord(value);
    if (!HoldsHighByte(value)) {
        FUZZ_CHECK(word == value);
        return;
    }
    const std::string opening = "=?" + charset + "?q?";
    FUZZ_CHECK(word.size() >= opening.size() + 2);
    FUZZ_CHECK(word.compare(0, opening.size(), opening) == 0);
    FUZZ_CHECK(word.compare(word.size() - 2, 2, "?=") == 0);
    std::string decoded;
    for (std::size_t i = opening.size(); i < word.size() - 2; ++i) {
        const char character = word[i];
        FUZZ_CHECK(character != ' ' && character != '?');
        FUZZ_CHECK(static_cast<unsigned char>(character) < 128);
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
    FUZZ_CHECK(decoded == value);
}

std::string JoinedDisplayForms(const std::vector<std::unique_ptr<CMailAddress>>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) text += ",";
        text += list[i]->FormatDisplay();
    }
    return text;
}

std::vector<std::string> ExpectedLineNames(const CMailMessage& message) {
    std::vector<std::string> names = {"From", "To"};
    if (!JoinedDisplayForms(message.ccRecipients).empty()) names.push_back("Cc");
    names.insert(names.end(), {"Subject", "Date", "X-Mailer"});
    const CMailBodyPart& root = message.rootPart;
    const bool goesOutAsParts = message.mimeEnabled != 0 || !root.children.empty();
    const bool namesCharset = HoldsHighByte(root.text) && !root.charset.empty();
    if (goesOutAsParts || namesCharset) {
        names.insert(names.end(), {"MIME-Version", "Content-Type"});
    }
    names.push_back("Content-Transfer-Encoding");
    if (!message.replyTo.emailAddress.empty()) names.push_back("Reply-To");
    return names;
}

void CheckHeaderLines(const CMailMessage& message) {
    const std::string header = message.ComposeHeader();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < header.size()) {
        const auto end = header.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        lines.push_back(header.substr(start, end - start));
        start = end + 2;
    }
    const std::vector<std::string> names = ExpectedLineNames(message);
    FUZZ_CHECK(lines.size() == names.size() + 1);
    FUZZ_CHECK(lines.back().empty());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(line.compare(0, names[i].size() + 2, names[i] + ": ") == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static const char* const charsets[] = {"gb2312", "", "iso-8859-1"};
    const std::string charset = charsets[input.ConsumeIntegralInRange<int>(0, 2)];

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

    CheckHeaderLines(message);
    CheckEncodedWord(message, message.subject, charset);
    CheckEncodedWord(message, message.from.FormatDisplay(), charset);
    CheckEncodedWord(message, input.ConsumeRemainingBytesAsString(), charset);
    return 0;
}
