// The check of a server's certificate that the SChannel channel makes, for
// the other Windows clients of the platform layer (WinHTTP) to make the same.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "platform/tls_channel.h"

namespace platform {

// Chains `leaf` to a trusted root (the system's, or options.caFile's alone),
// for server authentication, and checks that it names options.serverName.
// A failure of kind None is a pass.
TlsFailure CheckServerCertificate(const CERT_CONTEXT* leaf, const TlsClientOptions& options);

}  // namespace platform
