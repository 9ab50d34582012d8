// The token side against a real HTTPS token endpoint on 127.0.0.1
// (oauth_test_servers.py, which runs this program): what is fetched, what is
// cached, what is refused and how the refusal is named. Every case has a
// client id of its own, so that neither the endpoint's state nor the
// process's cache carries from one case to the next.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "export/access_tokens.h"
#include "platform/error_codes.h"
#include "platform/https_client.h"
#include "tests/support/tls_test_servers.h"

namespace {

namespace tls = testsupport::tls;
using ::testing::HasSubstr;
using ::testing::Not;

// Applies to the cases that do not set a limit of their own; the slow endpoint's case lowers it to
// 1000.
constexpr std::uint32_t TIMEOUT_MS = 5000;

// The first part of the path selects how the endpoint answers, and `server` selects the listener
// whose port is used. The refusal cases look for this same URL in the error sentence, so both have
// to be built here.
std::string EndpointUrl(const std::string& behaviour, const char* server = "token") {
    return "https://localhost:" + std::to_string(tls::ServerPort(server)) + "/" + behaviour +
           "/token";
}

// The grant is left at the default of TokenRequest, which the journal lines expected below show to
// be the refresh token grant. Cases for client credentials have to set it themselves.
TokenRequest RefreshRequest(const std::string& behaviour, const std::string& client) {
    TokenRequest request;
    request.tokenUrl = EndpointUrl(behaviour);
    request.clientId = client;
    request.refreshToken = "rt-initial";
    request.scope = "https://mail.example.test/";
    return request;
}

platform::HttpsOptions TrustingTestCa() {
    platform::HttpsOptions options;
    options.caFile = tls::TrustedCaFile();
    options.timeoutMs = TIMEOUT_MS;
    return options;
}

// The endpoint's journal lines of one client: "behaviour client grant [token]".
std::vector<std::string> RequestsOf(const std::string& client) {
    // The journal is read anew on each call. The blanks around the id keep a client from matching
    // another whose id merely contains its own; the grant that follows the id supplies the second
    // blank.
    std::istringstream journal(tls::JournalOf("token"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);) {
        if (line.find(" " + client + " ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// Gathers what one call to ObtainAccessToken hands back through its return value and its two
// output parameters. `rotated` is empty when the endpoint gave out no new refresh token.
struct Obtained {
    bool ok = false;
    std::string token;
    std::string rotated;
    TokenFailure failure;
};

// `refused` points to an access token that the mail server turned down, or is null for an ordinary
// send. The default options are built anew for each call, so a case can change its own copy
// without touching the others.
Obtained Obtain(const TokenRequest& request, const std::string* refused = nullptr,
                const platform::HttpsOptions& https = TrustingTestCa()) {
    AccessToken token;
    Obtained result;
    result.ok = ObtainAccessToken(request, https, refused, token, result.failure);
    result.token = token.text;
    result.rotated = token.rotatedRefreshToken;
    return result;
}

// A port of 0 means that the servers were not started. The assertion ends just this test, but its
// message explains why the others fail as well.
TEST(AccessTokens, ServersAreThere) {
    ASSERT_NE(tls::ServerPort("token"), 0) << "run by oauth_test_servers.py";
}

// How many times the endpoint is asked for two sends in a row.
struct CacheCase {
    // One fetch means that the second send was served from the cache, two that the first token was
    // already too old to use. The behaviour also goes into the client id and the test name.
    const char* behaviour;
    std::size_t fetches;
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.behaviour; }

class CachedTokens : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CachedTokens, SecondSendFetchesOnlyWhenTheFirstTokenIsStale) {
    const std::string client = std::string("cache-") + GetParam().behaviour;
    const Obtained first = Obtain(RefreshRequest(GetParam().behaviour, client));
    const Obtained second = Obtain(RefreshRequest(GetParam().behaviour, client));
    ASSERT_TRUE(first.ok) << first.failure.sentence;
    ASSERT_TRUE(second.ok) << second.failure.sentence;
    EXPECT_EQ(RequestsOf(client).size(), GetParam().fetches);
    // Ties the two observations together: the tokens have to be equal when the endpoint was asked
    // once and different when it was asked twice.
    EXPECT_EQ(first.token == second.token, GetParam().fetches == 1);
    EXPECT_THAT(first.token, HasSubstr("at-1-"));
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, CachedTokens,
                         ::testing::Values(CacheCase{"plain", 1},
                                           // 60 s, all of it within the minute's margin
                                           CacheCase{"short", 2},
                                           // past what the clock can add
                                           CacheCase{"forever", 1}),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(AccessTokens, TheRequestCarriesTheRefreshTokenAndTheClient) {
    ASSERT_TRUE(Obtain(RefreshRequest("plain", "form-client")).ok);
    // ElementsAre compares the whole list, so a repeated request would fail this as surely as a
    // wrong field.
    EXPECT_THAT(RequestsOf("form-client"),
                ::testing::ElementsAre("plain form-client refresh_token rt-initial"));
}

TEST(AccessTokens, SendsAtOnceShareOneFetch) {
    const TokenRequest request = RefreshRequest("rotate", "concurrent-client");
    // The vector has its full size before the first thread starts and does not grow afterwards, so
    // the references handed to the threads stay valid. Each thread writes to an element of its
    // own.
    std::vector<Obtained> results(8);
    std::vector<std::thread> threads;
    for (Obtained& result : results) {
        threads.emplace_back([&request, &result] { result = Obtain(request); });
    }
    // The results may be read only after the joins, which make the writes of all eight threads
    // visible here.
    for (std::thread& thread : threads) thread.join();
    for (const Obtained& result : results) {
        EXPECT_TRUE(result.ok) << result.failure.sentence;
        EXPECT_EQ(result.token, results.front().token);
    }
    // A second fetch at the same time would have spent the rotated-away
    // refresh token, and been refused.
    EXPECT_EQ(RequestsOf("concurrent-client").size(), 1u);
}

TEST(AccessTokens, OtherSettingsGetTokensOfTheirOwn) {
    TokenRequest first = RefreshRequest("plain", "own-client");
    TokenRequest second = RefreshRequest("plain", "own-client");
    // URL, client and refresh token stay the same, so the scope alone has to keep the two cache
    // entries apart.
    second.scope = "https://other.example.test/";
    const Obtained a = Obtain(first);
    const Obtained b = Obtain(second);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(RequestsOf("own-client").size(), 2u);
}

TEST(AccessTokens, ATokenTheMailServerRefusedIsFetchedAgain) {
    const TokenRequest request = RefreshRequest("plain", "refused-client");
    const Obtained first = Obtain(request);
    ASSERT_TRUE(first.ok);
    // Passing the cached token as refused makes the call go back to the endpoint although the
    // token's lifetime has not run out. Three calls in this case thus lead to two requests.
    const Obtained again = Obtain(request, &first.token);
    ASSERT_TRUE(again.ok) << again.failure.sentence;
    EXPECT_NE(again.token, first.token);
    // The new one is cached in the place of the refused one.
    EXPECT_EQ(Obtain(request).token, again.token);
    EXPECT_EQ(RequestsOf("refused-client").size(), 2u);
}

TEST(AccessTokens, ARotatedRefreshTokenIsReportedAndSpentNext) {
    // The request is const and holds rt-initial throughout. The second fetch can send rt-rotated-1
    // only because ObtainAccessToken remembers the rotated token itself.
    const TokenRequest request = RefreshRequest("rotate", "rotating-client");
    const Obtained first = Obtain(request);
    ASSERT_TRUE(first.ok) << first.failure.sentence;
    EXPECT_EQ(first.rotated, "rt-rotated-1");
    // The endpoint takes only the newest refresh token: a second fetch with
    // the host's first one would be refused.
    const Obtained second = Obtain(request, &first.token);
    ASSERT_TRUE(second.ok) << second.failure.sentence;
    EXPECT_EQ(second.rotated, "rt-rotated-2");
    EXPECT_THAT(RequestsOf("rotating-client"),
                ::testing::ElementsAre("rotate rotating-client refresh_token rt-initial",
                                       "rotate rotating-client refresh_token rt-rotated-1"));
}

// An empty string tells the host that it has nothing new to store.
TEST(AccessTokens, AnUnrotatedRefreshTokenIsNotReported) {
    const Obtained obtained = Obtain(RefreshRequest("plain", "unrotated-client"));
    ASSERT_TRUE(obtained.ok);
    EXPECT_EQ(obtained.rotated, "");
}

TEST(AccessTokens, ClientCredentialsNeedNoRefreshToken) {
    TokenRequest request = RefreshRequest("plain", "application");
    // With this grant the journal line ends after the grant name, since no refresh token is sent.
    // The client secret takes its place as the proof of identity.
    request.grant = OAuth2Grant::ClientCredentials;
    request.refreshToken.clear();
    request.clientSecret = "s3cret";
    const Obtained obtained = Obtain(request);
    EXPECT_TRUE(obtained.ok) << obtained.failure.sentence;
    EXPECT_THAT(RequestsOf("application"),
                ::testing::ElementsAre("plain application client_credentials"));
}

// Refusals: the number, the endpoint's words, and no secret in the sentence.
struct RefusalCase {
    const char* label;
    const char* behaviour;
    // Empty in the rows that use a refresh token.
    const char* clientSecret;
    OAuth2Grant grant;
    std::uint32_t number;
    const char* words;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class RefusedTokens : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedTokens, FailWithTheirNumberAndTheEndpointsWords) {
    const RefusalCase& c = GetParam();
    TokenRequest request = RefreshRequest(c.behaviour, std::string("refusal-") + c.label);
    // Serves two purposes: its ending is easy to look for in the error sentence, and since it
    // differs from the rt-initial of the other cases it makes the "plain" endpoint of the "stale"
    // row refuse it as not current.
    request.refreshToken = "rt-initial-secret-part";
    request.clientSecret = c.clientSecret;
    request.grant = c.grant;
    const Obtained obtained = Obtain(request);
    EXPECT_FALSE(obtained.ok);
    EXPECT_EQ(obtained.token, "");
    EXPECT_EQ(obtained.failure.number, c.number);
    EXPECT_THAT(obtained.failure.sentence, HasSubstr(c.words));
    EXPECT_THAT(obtained.failure.sentence, HasSubstr(EndpointUrl(c.behaviour)));
    EXPECT_THAT(obtained.failure.sentence, Not(HasSubstr("secret-part")));
    EXPECT_THAT(obtained.failure.sentence, Not(HasSubstr("wrong-secret")));
}

// The numbers come from two sources: the library's own codes where the endpoint refused or its
// answer was no use, and a Winsock code where the answer was too large. An answer with HTTP 200
// still fails if its body is not a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedTokens,
    ::testing::Values(
        RefusalCase{"expired", "refuse", "", OAuth2Grant::RefreshToken, QUENDO_ERROR_TOKEN_REFUSED,
                    "refused the token request: invalid_grant (AADSTS70008: the refresh token "
                    "has expired)"},
        RefusalCase{"stale", "plain", "", OAuth2Grant::RefreshToken, QUENDO_ERROR_TOKEN_REFUSED,
                    "invalid_grant (the refresh token is not the current one)"},
        RefusalCase{"secret", "plain", "wrong-secret", OAuth2Grant::ClientCredentials,
                    QUENDO_ERROR_TOKEN_REFUSED, "invalid_client (the client secret is wrong)"},
        RefusalCase{"garbage", "garbage", "", OAuth2Grant::RefreshToken,
                    QUENDO_ERROR_TOKEN_UNUSABLE, "answered HTTP 200 with no JSON object"},
        RefusalCase{"huge", "huge", "", OAuth2Grant::RefreshToken, WSAEMSGSIZE,
                    "answered more than 1 MiB"}),
    [](const auto& info) { return std::string(info.param.label); });

// Both calls have to reach the endpoint. If a failure were kept, a login repaired on the server's
// side would go on failing here.
TEST(AccessTokens, ARefusalIsNotCached) {
    const TokenRequest request = RefreshRequest("refuse", "refused-twice");
    EXPECT_FALSE(Obtain(request).ok);
    EXPECT_FALSE(Obtain(request).ok);
    EXPECT_EQ(RequestsOf("refused-twice").size(), 2u);
}

// The certificate is checked during the handshake, which comes before the HTTP request. A failure
// there therefore means that the refresh token and the client id have not been sent.
TEST(AccessTokens, AnUntrustedEndpointIsRefusedBeforeTheFormLeaves) {
    TokenRequest request = RefreshRequest("plain", "untrusted-client");
    request.tokenUrl = EndpointUrl("plain", "token-untrusted");
    const Obtained obtained = Obtain(request);
    EXPECT_FALSE(obtained.ok);
    EXPECT_EQ(obtained.failure.number, QUENDO_ERROR_TLS_HANDSHAKE);
    EXPECT_THAT(obtained.failure.sentence, HasSubstr("TLS handshake failed with token endpoint"));
    EXPECT_TRUE(RequestsOf("untrusted-client").empty());
}

TEST(AccessTokens, VerifyNoneAcceptsTheUntrustedEndpoint) {
    TokenRequest request = RefreshRequest("plain", "unverified-client");
    request.tokenUrl = EndpointUrl("plain", "token-untrusted");
    platform::HttpsOptions https = TrustingTestCa();
    // The CA file is still set, so the peer check is the one thing that differs from the case
    // before. That the token now arrives shows that the certificate was the sole obstacle.
    https.verifyPeer = false;
    const Obtained obtained = Obtain(request, nullptr, https);
    EXPECT_TRUE(obtained.ok) << obtained.failure.sentence;
}

TEST(AccessTokens, TheSystemStoreDoesNotTrustTheTestCa) {
    platform::HttpsOptions https = TrustingTestCa();
    // Without a file of its own the request has to rely on the system's certificates, so the
    // ordinary endpoint, which the other cases accept, fails the handshake.
    https.caFile.clear();
    const Obtained obtained = Obtain(RefreshRequest("plain", "system-store-client"), nullptr, https);
    EXPECT_EQ(obtained.failure.number, QUENDO_ERROR_TLS_HANDSHAKE);
    EXPECT_TRUE(RequestsOf("system-store-client").empty());
}

TEST(AccessTokens, ASlowEndpointIsBoundedByTheTimeout) {
    platform::HttpsOptions https = TrustingTestCa();
    https.timeoutMs = 1000;
    // A steady clock is used because an adjustment of the system time would distort the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    const Obtained obtained = Obtain(RefreshRequest("slow", "slow-client"), nullptr, https);
    // The limit of 10 s below lies well above the timeout of 1 s, which allows for a busy machine,
    // and well below the 20 s at which the endpoint would answer.
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(obtained.ok);
    EXPECT_EQ(obtained.failure.number, WSAETIMEDOUT);
    EXPECT_THAT(obtained.failure.sentence, HasSubstr("gave no answer within 1000 ms"));
    // The endpoint answers after 20 s.
    EXPECT_LT(spent, std::chrono::seconds(10));
}

TEST(AccessTokens, OnlyHttpsIsSpoken) {
    TokenRequest request = RefreshRequest("plain", "clear-text-client");
    // Host, port and path are those of the working endpoint, so the scheme alone is the cause of
    // the refusal.
    request.tokenUrl = "http://localhost:" + std::to_string(tls::ServerPort("token")) + "/plain/token";
    const Obtained obtained = Obtain(request);
    EXPECT_EQ(obtained.failure.number, ERROR_INVALID_DATA);
    EXPECT_TRUE(RequestsOf("clear-text-client").empty());
}

TEST(AccessTokens, AClosedPortIsAConnectionRefused) {
    TokenRequest request = RefreshRequest("plain", "nobody");
    // The port of a listener that was closed is most likely free.
    request.tokenUrl = "https://127.0.0.1:1/plain/token";
    const Obtained obtained = Obtain(request);
    // A refused connection keeps its own Winsock number and is not reported as a timeout.
    EXPECT_EQ(obtained.failure.number, WSAECONNREFUSED);
    EXPECT_THAT(obtained.failure.sentence, HasSubstr("cannot reach token endpoint"));
}

}  // namespace
