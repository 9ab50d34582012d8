// SCHANNEL_USE_BLACKLISTS makes <schannel.h> declare SCH_CREDENTIALS, whose
// TLS_PARAMETERS name their algorithms with UNICODE_STRING (<subauth.h>).
#define SCHANNEL_USE_BLACKLISTS
#include "platform/schannel_credentials.h"

#include <subauth.h>
// After subauth.h, whose UNICODE_STRING it uses.
#include <schannel.h>

namespace platform {

namespace {

constexpr DWORD CREDENTIAL_FLAGS = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

SECURITY_STATUS Acquire(void* credentials, CredHandle& handle) {
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                     nullptr, credentials, nullptr, nullptr, &handle, &expiry);
}

SECURITY_STATUS AcquireTls12Credentials(CredHandle& handle) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    credentials.dwFlags = CREDENTIAL_FLAGS;
    return Acquire(&credentials, handle);
}

}  // namespace

SECURITY_STATUS AcquireTls13Credentials(CredHandle& handle) {
    // The newer structure names the protocols it leaves out.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS credentials{};
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = CREDENTIAL_FLAGS;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    return Acquire(&credentials, handle);
}

SchannelCredentials AcquireClientCredentials(CredHandle& handle, CredentialRequest newer) {
    SchannelCredentials acquired;
    acquired.status = newer(handle);
    if (acquired.status == SEC_E_OK) {
        acquired.form = SchannelCredentialForm::Tls12And13;
        return acquired;
    }
    acquired.status = AcquireTls12Credentials(handle);
    if (acquired.status == SEC_E_OK) acquired.form = SchannelCredentialForm::Tls12Only;
    return acquired;
}

}  // namespace platform
