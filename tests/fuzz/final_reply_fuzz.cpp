// Fuzzes what is read out of a server's reply text and what an envelope
// address becomes: a queue id is a run of printable ASCII taken from the
// reply, never longer than maxQueueIdLength; an enhanced status code is
// "class.subject.detail" whose class is the reply code's first digit; an
// address goes out unchanged, as ASCII with A-labels, or not at all, and
// only as UTF-8 when the server offers SMTPUTF8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "smtp/envelope_address.h"
#include "smtp/reply_details.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool IsPrintableToken(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7f) return false;
    }
    return true;
}

bool IsEnhancedCode(std::string_view code, char replyClass) {
    std::size_t at = 1;
    const auto number = [&] {
        const std::size_t start = at;
        while (at < code.size() && code[at] >= '0' && code[at] <= '9') ++at;
        return at > start && at - start <= 3;
    };
    if (code.size() < 5 || code[0] != replyClass) return false;
    if (code[at++] != '.' || !number()) return false;
    if (at >= code.size() || code[at++] != '.' || !number()) return false;
    return at == code.size();
}

void CheckQueueId(std::string_view reply) {
    const std::string id = QueueIdOf(reply);
    FUZZ_CHECK(id.size() <= maxQueueIdLength);
    FUZZ_CHECK(IsPrintableToken(id));
    FUZZ_CHECK(reply.find(id) != reply.npos);
}

void CheckEnhancedCode(std::string_view line) {
    const std::string code = EnhancedStatusCode(line);
    FUZZ_CHECK(code.empty() || IsEnhancedCode(code, line[0]));
}

void CheckAddress(const std::string& address, bool smtpUtf8) {
    const EnvelopeAddress encoded = EncodeEnvelopeAddress(address, smtpUtf8);
    switch (encoded.form) {
        case AddressForm::Ascii:
            FUZZ_CHECK(IsAscii(address) && encoded.text == address);
            break;
        case AddressForm::Utf8:
            FUZZ_CHECK(smtpUtf8 && !IsAscii(address) && encoded.text == address);
            break;
        case AddressForm::ALabel:
            FUZZ_CHECK(!smtpUtf8 && IsAscii(encoded.text));
            FUZZ_CHECK(address.substr(0, address.rfind('@') + 1) ==
                       encoded.text.substr(0, encoded.text.rfind('@') + 1));
            break;
        case AddressForm::NeedsSmtpUtf8:
            FUZZ_CHECK(!smtpUtf8 && encoded.text.empty());
            break;
        case AddressForm::Malformed:
            FUZZ_CHECK(!IsAscii(address) && encoded.text.empty());
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool smtpUtf8 = input.ConsumeBool();
    const std::string address = input.ConsumeRandomLengthString(300);
    const std::string reply = input.ConsumeRemainingBytesAsString();
    CheckQueueId(reply);
    CheckEnhancedCode(reply.substr(0, reply.find("\r\n")));
    CheckAddress(address, smtpUtf8);
    return 0;
}
