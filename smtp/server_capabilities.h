// What a server's EHLO reply offers, read once into a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/smtp_auth_method.h"

struct ServerCapabilities {
    // The keyword of every line after the first, in upper case, in order.
    std::vector<std::string> extensions;
    // From "AUTH mech ..." and the old "AUTH=mech ..." form, in upper case.
    std::vector<std::string> authMechanisms;
    // Either form of AUTH was listed (with or without mechanisms).
    bool offersAuth = false;
    bool offersSize = false;
    // SIZE's limit in bytes; 0 when the server named none.
    std::uint64_t sizeLimit = 0;
    bool pipelining = false;
    bool startTls = false;
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    // Reply texts begin with an RFC 3463 code ("5.1.1") worth reading.
    bool enhancedStatusCodes = false;

    bool Offers(std::string_view keyword) const;
    bool OffersMechanism(std::string_view mechanism) const;
};

// `reply` is the whole EHLO reply, its lines separated by CR LF, without the
// line end behind the last. The first line names the server and offers
// nothing.
ServerCapabilities ParseCapabilities(std::string_view reply);

// The login Auth_Auto makes with a server that offers `offered`: over TLS
// PLAIN, then LOGIN, then CRAM-MD5; in clear text CRAM-MD5 alone, so that no
// password crosses the network readable unless the host named a clear-text
// mechanism itself. Auth_None when nothing fits.
SmtpAuthMethod ChooseLogin(const ServerCapabilities& offered, bool overTls);
