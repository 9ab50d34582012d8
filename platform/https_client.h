// One HTTPS request at a time, through the system's own client: libcurl on
// Linux, WinHTTP on Windows. Only what talking to a token endpoint takes: a
// form POSTed to an https URL, its answer read whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tls_channel.h"

namespace platform {

struct HttpsOptions {
    // The server's certificate is checked as a TLS channel's is: chained to a
    // trusted root (the system's, or caFile's alone) and naming the server.
    bool verifyPeer = true;
    std::string caFile;
    // Bounds the whole exchange, connection and answer included.
    std::uint32_t timeoutMs = 60000;
};

struct HttpsAnswer {
    // 0 when no answer came; the failure then says why.
    int status = 0;
    std::string body;
    // The last-error number of a failure (WSAETIMEDOUT, WSAECONNREFUSED,
    // QUENDO_ERROR_TLS_HANDSHAKE for a refused certificate, ...); 0 when an
    // answer came, whatever its status.
    std::uint32_t failureNumber = 0;
    // An English phrase for the failure ("certificate has expired", ...).
    std::string failureReason;
};

// The longest answer taken in; a longer one is a failure (WSAEMSGSIZE).
inline constexpr std::size_t LONGEST_HTTPS_ANSWER = 1024 * 1024;

// POSTs `form` (application/x-www-form-urlencoded, already encoded) to `url`,
// which must be https. Nothing of the form leaves before the server's
// certificate has passed. Redirections are not followed.
HttpsAnswer PostForm(const std::string& url, const std::string& form, const HttpsOptions& options);

}  // namespace platform
