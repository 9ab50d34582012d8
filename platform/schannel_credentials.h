// The client credentials every SChannel channel starts from.
#pragma once

#if defined(_WIN32)

#define SECURITY_WIN32
#include <windows.h>
// After windows.h, whose types they use.
#include <security.h>
#include <sspi.h>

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

// One way to ask SChannel for the credentials.
using CredentialRequest = SECURITY_STATUS (*)(CredHandle& handle);

// The newer structure (SCH_CREDENTIALS), TLS 1.2 and 1.3.
SECURITY_STATUS AcquireTls13Credentials(CredHandle& handle);

// Outbound credentials for TLS 1.2 and 1.3 where the system takes the newer
// structure (`newer`, the tests' stand-in for a system that refuses it),
// else for TLS 1.2; the server's certificate is left to the caller (manual
// validation) and no client certificate is offered.
SchannelCredentials AcquireClientCredentials(CredHandle& handle,
                                             CredentialRequest newer = AcquireTls13Credentials);

}  // namespace platform

#endif
