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

constexpr DWORD VERSION_BITS[] = {SP_PROT_TLS1_0_CLIENT, SP_PROT_TLS1_1_CLIENT,
                                  SP_PROT_TLS1_2_CLIENT, SP_PROT_TLS1_3_CLIENT};

DWORD ProtocolBits(const TlsVersionRange& versions) {
    DWORD bits = 0;
    for (int version = static_cast<int>(versions.lowest);
         version <= static_cast<int>(versions.highest); ++version) {
        bits |= VERSION_BITS[version];
    }
    return bits;
}

// The older structure knows no TLS 1.3.
SECURITY_STATUS AcquireOlderCredentials(CredHandle& handle, const TlsVersionRange& versions) {
    const DWORD enabled = ProtocolBits(versions) & ~static_cast<DWORD>(SP_PROT_TLS1_3_CLIENT);
    if (enabled == 0) return SEC_E_ALGORITHM_MISMATCH;
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = enabled;
    credentials.dwFlags = CREDENTIAL_FLAGS;
    return Acquire(&credentials, handle);
}

}  // namespace

SECURITY_STATUS AcquireTls13Credentials(CredHandle& handle, const TlsVersionRange& versions) {
    // The newer structure names the protocols it leaves out.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = (SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT |
                                         ProtocolBits({TlsVersion::Tls10, TlsVersion::Tls13})) &
                                        ~ProtocolBits(versions);
    SCH_CREDENTIALS credentials{};
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = CREDENTIAL_FLAGS;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    return Acquire(&credentials, handle);
}

SchannelCredentials AcquireClientCredentials(CredHandle& handle, const TlsVersionRange& versions,
                                             CredentialRequest newer) {
    SchannelCredentials acquired;
    acquired.status = newer(handle, versions);
    if (acquired.status == SEC_E_OK) {
        acquired.form = SchannelCredentialForm::Tls12And13;
        return acquired;
    }
    acquired.status = AcquireOlderCredentials(handle, versions);
    if (acquired.status == SEC_E_OK) acquired.form = SchannelCredentialForm::Tls12Only;
    return acquired;
}

}  // namespace platform
