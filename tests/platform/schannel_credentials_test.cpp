// Windows only: SChannel's credentials come from the newer structure (TLS 1.2
// and 1.3) where the system takes it, else from the older one (TLS 1.2
// alone). Which one a handshake runs on shows in the ClientHello SChannel
// writes with them: the older never offers TLS 1.3.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/schannel_credentials.h"

namespace {

struct Credentials {
    CredHandle handle;
    Credentials() { SecInvalidateHandle(&handle); }
    ~Credentials() {
        if (SecIsValidHandle(&handle)) FreeCredentialsHandle(&handle);
    }
};

SECURITY_STATUS Refused(CredHandle&, const platform::TlsVersionRange&) {
    return SEC_E_UNKNOWN_CREDENTIALS;
}

// The first token of a handshake on `credentials`: the ClientHello record.
std::vector<unsigned char> ClientHello(CredHandle& credentials) {
    CtxtHandle context;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    DWORD attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        &credentials, nullptr, const_cast<char*>("mail.quendo.test"),
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION, 0, 0, nullptr, 0,
        &context, &outDesc, &attributes, nullptr);
    std::vector<unsigned char> token;
    if (status == SEC_I_CONTINUE_NEEDED && out.pvBuffer) {
        const auto* bytes = static_cast<const unsigned char*>(out.pvBuffer);
        token.assign(bytes, bytes + out.cbBuffer);
    }
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    if (status == SEC_I_CONTINUE_NEEDED) DeleteSecurityContext(&context);
    return token;
}

// Whether a ClientHello record offers TLS 1.3 (0x0304 in supported_versions).
bool OffersTls13(const std::vector<unsigned char>& hello) {
    auto number = [&](std::size_t at, int bytes) {
        std::size_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | hello.at(at + i);
        return value;
    };
    std::size_t at = 5 + 4 + 2 + 32;  // record, handshake, version, random
    at += 1 + number(at, 1);          // session id
    at += 2 + number(at, 2);          // cipher suites
    at += 1 + number(at, 1);          // compression methods
    const std::size_t end = at + 2 + number(at, 2);
    for (at += 2; at + 4 <= end; at += 4 + number(at + 2, 2)) {
        if (number(at, 2) != 0x002b) continue;  // supported_versions
        const std::size_t count = number(at + 4, 1);
        for (std::size_t v = 0; v < count; v += 2) {
            if (number(at + 5 + v, 2) == 0x0304) return true;
        }
    }
    return false;
}

TEST(SchannelCredentialsTest, TheNewerFormWhereTheSystemTakesIt) {
    Credentials probe;
    const bool newerTaken = platform::AcquireTls13Credentials(probe.handle) == SEC_E_OK;
    Credentials client;
    const platform::SchannelCredentials acquired =
        platform::AcquireClientCredentials(client.handle);
    EXPECT_EQ(acquired.status, SEC_E_OK);
    EXPECT_EQ(acquired.form, newerTaken ? platform::SchannelCredentialForm::Tls12And13
                                        : platform::SchannelCredentialForm::Tls12Only);
    EXPECT_FALSE(ClientHello(client.handle).empty());
}

TEST(SchannelCredentialsTest, ARefusedNewerFormFallsBackToTls12) {
    Credentials client;
    const platform::SchannelCredentials acquired =
        platform::AcquireClientCredentials(client.handle, {}, Refused);
    EXPECT_EQ(acquired.status, SEC_E_OK);
    ASSERT_EQ(acquired.form, platform::SchannelCredentialForm::Tls12Only);
    const std::vector<unsigned char> hello = ClientHello(client.handle);
    ASSERT_GE(hello.size(), 47u);
    EXPECT_EQ(hello[0], 0x16);  // a handshake record
    EXPECT_FALSE(OffersTls13(hello));
}

}  // namespace
