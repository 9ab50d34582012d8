// What is POSTed to a token endpoint, and where the provider presets put it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "export/access_tokens.h"
#include "export/oauth2_options.h"

namespace {

// The escaping works on bytes, not characters: the two UTF-8 bytes C3 A9 give two escapes. A blank
// becomes %20 and not "+", and a "+" in the value is escaped too, so the two cannot be confused.
TEST(TokenForm, EveryByteButTheUnreservedIsEscaped) {
    EXPECT_EQ(FormEncoded("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(FormEncoded("a b&c=d+e/f%"), "a%20b%26c%3Dd%2Be%2Ff%25");
    EXPECT_EQ(FormEncoded("\xc3\xa9\r\n"), "%C3%A9%0D%0A");
}

// The "&" and "=" inside the token have to be escaped, or "0.A&b=c" would reach the endpoint as a
// shorter token and an extra field b. As no client secret is set, its field is left out altogether
// rather than sent empty.
TEST(TokenForm, ARefreshCarriesTheRefreshTokenAndTheFieldsGiven) {
    TokenRequest request;
    request.clientId = "app id";
    request.refreshToken = "0.A&b=c";
    request.scope = "https://outlook.office.com/SMTP.Send offline_access";
    EXPECT_EQ(TokenRequestForm(request),
              "grant_type=refresh_token&client_id=app%20id&refresh_token=0.A%26b%3Dc"
              "&scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send%20offline_access");
}

TEST(TokenForm, ClientCredentialsLeaveTheRefreshTokenOut) {
    TokenRequest request;
    request.grant = OAuth2Grant::ClientCredentials;
    request.clientId = "app";
    request.clientSecret = "s=1";
    // Set although the grant has no use for it, to show that the grant decides what is sent and
    // not which fields happen to be filled. The empty scope is dropped as well.
    request.refreshToken = "not sent";
    EXPECT_EQ(TokenRequestForm(request),
              "grant_type=client_credentials&client_id=app&client_secret=s%3D1");
}

// The first six fields after the label's line of input are what the host configures, the last two
// what has to come out. An empty string stands for a setting the host did not make.
struct PresetCase {
    const char* label;
    OAuth2Provider provider;
    const char* tenant;
    OAuth2Grant grant;
    const char* tokenUrl;  // as the host set it
    const char* scope;     // as the host set it
    const char* expectedUrl;
    const char* expectedScope;
};

void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.label; }

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, FillWhatTheHostLeftEmpty) {
    const PresetCase& c = GetParam();
    OAuth2Options options;
    options.provider = c.provider;
    options.tenant = c.tenant;
    options.grant = c.grant;
    options.tokenUrl = c.tokenUrl;
    options.scope = c.scope;
    const TokenRequest request = ResolveTokenRequest(options);
    EXPECT_EQ(request.tokenUrl, c.expectedUrl);
    EXPECT_EQ(request.scope, c.expectedScope);
    // The options count as configured exactly when a token URL results, whether from a preset or
    // from the host. The conversion to std::string is needed to compare text; two const char*
    // would be compared as addresses.
    EXPECT_EQ(options.Configured(), std::string(c.expectedUrl) != "");
}

// For Microsoft the default scope depends on the grant, and an empty tenant becomes "common" in
// the URL. A URL or scope set by the host wins over the preset. Without a provider nothing is
// filled in, so an empty scope stays empty and an empty URL leaves the options unconfigured.
INSTANTIATE_TEST_SUITE_P(
    Providers, Presets,
    ::testing::Values(
        PresetCase{"microsoft_user", OAuth2Provider::Microsoft, "contoso.example",
                   OAuth2Grant::RefreshToken, "", "",
                   "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token",
                   "https://outlook.office.com/SMTP.Send offline_access"},
        PresetCase{"microsoft_application", OAuth2Provider::Microsoft, "1234-abcd",
                   OAuth2Grant::ClientCredentials, "", "",
                   "https://login.microsoftonline.com/1234-abcd/oauth2/v2.0/token",
                   "https://outlook.office365.com/.default"},
        PresetCase{"microsoft_without_tenant", OAuth2Provider::Microsoft, "",
                   OAuth2Grant::RefreshToken, "", "",
                   "https://login.microsoftonline.com/common/oauth2/v2.0/token",
                   "https://outlook.office.com/SMTP.Send offline_access"},
        PresetCase{"google", OAuth2Provider::Google, "", OAuth2Grant::RefreshToken, "", "",
                   "https://oauth2.googleapis.com/token", "https://mail.google.com/"},
        PresetCase{"host_overrides", OAuth2Provider::Google, "", OAuth2Grant::RefreshToken,
                   "https://tokens.example.test/t", "mail", "https://tokens.example.test/t",
                   "mail"},
        PresetCase{"no_provider", OAuth2Provider::None, "", OAuth2Grant::RefreshToken,
                   "https://tokens.example.test/t", "", "https://tokens.example.test/t", ""},
        PresetCase{"nothing", OAuth2Provider::None, "", OAuth2Grant::RefreshToken, "", "", "",
                   ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
