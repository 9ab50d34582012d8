// How an envelope address goes on the wire when it is not plain ASCII
// (RFC 6531 SMTPUTF8, RFC 5891 A-labels).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class AddressForm {
    Ascii,          // plain ASCII, sent as it is
    Utf8,           // sent in UTF-8: MAIL FROM needs the SMTPUTF8 parameter
    ALabel,         // its domain rewritten to A-labels, the local part as it was
    NeedsSmtpUtf8,  // a non-ASCII local part and a server without SMTPUTF8
    Malformed,      // not valid UTF-8, or a domain IDNA refuses
};

struct EnvelopeAddress {
    AddressForm form = AddressForm::Ascii;
    // What goes between the brackets of MAIL FROM or RCPT TO (the address
    // as given unless `form` is ALabel); empty for the two refusals.
    std::string text;
};

// `address` as the host gave it (UTF-8 when not ASCII); `smtpUtf8Offered`
// whether the server's EHLO reply listed SMTPUTF8.
EnvelopeAddress EncodeEnvelopeAddress(std::string_view address, bool smtpUtf8Offered);

// The envelope as its commands carry it: the paths of MAIL FROM and of every
// RCPT TO, and the parameters behind MAIL FROM's path ("SIZE=n SMTPUTF8").
struct WireEnvelope {
    std::string from;
    std::vector<std::string> recipients;
    std::string mailParameters;
};
