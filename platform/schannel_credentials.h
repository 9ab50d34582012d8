// The client credentials every SChannel channel starts from.
#pragma once

#if defined(_WIN32)

#define SECURITY_WIN32
#include <windows.h>
// After windows.h, whose types they use.
#include <security.h>
#include <sspi.h>

#include "platform/tls_channel.h"

namespace platform {

enum class SchannelCredentialForm {
    None,        // both refused
    Tls12And13,  // SCH_CREDENTIALS: Windows 10 1809 and later
    Tls12Only,   // SCHANNEL_CRED: older systems and Wine 8, which refuse the other
};

struct SchannelCredentials {
    SchannelCredentialForm form = SchannelCredentialForm::None;
    // SEC_E_OK, or why the last form tried was refused.
    SECURITY_STATUS status = SEC_E_OK;
};

// The versions a channel offers; the default is every mail session's.
struct TlsVersionRange {
    TlsVersion lowest = TlsVersion::Tls12;
    TlsVersion highest = TlsVersion::Tls13;
};

// One way to ask SChannel for the credentials.
using CredentialRequest = SECURITY_STATUS (*)(CredHandle& handle, const TlsVersionRange& versions);

// The newer structure (SCH_CREDENTIALS), which alone can offer TLS 1.3.
SECURITY_STATUS AcquireTls13Credentials(CredHandle& handle, const TlsVersionRange& versions = {});

// Outbound credentials for `versions` where the system takes the newer
// structure (`newer`, the tests' stand-in for a system that refuses it),
// else for those of them up to TLS 1.2; the server's certificate is left to
// the caller (manual validation) and no client certificate is offered.
SchannelCredentials AcquireClientCredentials(CredHandle& handle,
                                             const TlsVersionRange& versions = {},
                                             CredentialRequest newer = AcquireTls13Credentials);

}  // namespace platform

#endif
