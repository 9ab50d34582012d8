#include "smtp/envelope_address.h"

#include <algorithm>
#include <cstdint>

#include "platform/domain_labels.h"

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool IsUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t follow = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            follow = 1;
            point = lead & 0x1fu;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            follow = 2;
            point = lead & 0x0fu;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            follow = 3;
            point = lead & 0x07u;
        } else {
            return false;
        }
        if (at + follow >= text.size()) return false;
        for (std::size_t i = 1; i <= follow; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0u) != 0x80u) return false;
            point = (point << 6) | (next & 0x3fu);
        }
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[follow] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        at += follow + 1;
    }
    return true;
}

}  // namespace

EnvelopeAddress EncodeEnvelopeAddress(std::string_view address, bool smtpUtf8Offered) {
    if (IsAscii(address)) return {AddressForm::Ascii, std::string(address)};
    if (!IsUtf8(address)) return {AddressForm::Malformed, {}};
    if (smtpUtf8Offered) return {AddressForm::Utf8, std::string(address)};
    const std::size_t at = address.rfind('@');
    const std::string_view localPart = address.substr(0, at == address.npos ? address.size() : at);
    if (!IsAscii(localPart)) return {AddressForm::NeedsSmtpUtf8, {}};
    std::string domain;
    if (!platform::DomainToAscii(address.substr(at + 1), domain))
        return {AddressForm::Malformed, {}};
    return {AddressForm::ALabel, std::string(localPart) + "@" + domain};
}
