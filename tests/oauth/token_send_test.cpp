// Sends that log in with an access token of their own fetching, through the
// exported functions, against the local token endpoint and an SMTP server
// that accepts only the tokens the endpoint issued (oauth_test_servers.py
// runs this program). Every case has a client id of its own, so that the
// endpoint's state and the library's token cache start afresh for it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "include/quendo.h"
#include "platform/error_codes.h"
#include "tests/support/log_capture.h"
#include "tests/support/tls_test_servers.h"

namespace {

namespace tls = testsupport::tls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The SMTP server writes the login name at the end of its AUTH lines, so the expected lines below
// are built with it.
constexpr const char* USER = "tim@example.test";

// Reads the whole journal at each call and keeps the order of its lines. The text may match
// anywhere in a line, so callers add blanks or a keyword to narrow it.
std::vector<std::string> JournalLines(const char* journal, const std::string& containing) {
    std::istringstream lines(tls::JournalOf(journal));
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(containing) != std::string::npos) kept.push_back(line);
    }
    return kept;
}

std::vector<std::string> TokenRequestsOf(const std::string& client) {
    return JournalLines("token", " " + client + " ");
}

// The SMTP server's AUTH lines since the case began.
class LoginJournal {
  public:
    // Counts the lines already there, so the object has to be created before the send it is meant
    // to observe. This relies on the journal only growing during a case.
    LoginJournal() : before_(JournalLines("smtp", "AUTH ").size()) {}
    std::vector<std::string> Since() const {
        const std::vector<std::string> all = JournalLines("smtp", "AUTH ");
        return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
    }

  private:
    std::size_t before_;
};

// The buffer starts out zeroed, so it reads as an empty string if the call writes nothing into it.
std::string LastResult(const char* what) {
    char text[4096] = {};
    QUENDO_DLLGetLastResult(what, text, sizeof text);
    return text;
}

struct LastError {
    std::int32_t number;
    std::string sentence;
};

// The number is signed here while the error constants are unsigned, so the cases cast it before
// they compare.
LastError HostLastError() {
    char sentence[1024] = {};
    const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
    return {number, sentence};
}

// ASSERT in a helper returns from the helper only. The failure is recorded, but the case that
// called it goes on.
void SetOption(const char* name, const std::string& value) {
    ASSERT_EQ(QUENDO_DLLSetOption(name, value.c_str()), 0) << name << " = " << value;
}

// The library set for one client of the endpoint's `behaviour`.
void SetUpTokenSend(const std::string& behaviour, const std::string& client,
                    const char* auth = "xoauth2", const char* server = "token") {
    // The exported functions take no handle, so the settings belong to the whole process. Each
    // case first tears down what the one before it left, then initialises, then sets the options.
    QUENDO_DLLUnInit();
    // The password is deliberately not a token the endpoint issued. The server accepts issued
    // tokens alone, so a send that used the password in place of a fetched token would be refused.
    QUENDO_DLLInit("", "127.0.0.1", tls::ServerPort("smtp"), 1, USER, "not-the-token",
                   "sender@example.test", 0);
    SetOption("auth", auth);
    SetOption("oauth2_token_url", "https://localhost:" + std::to_string(tls::ServerPort(server)) +
                                      "/" + behaviour + "/token");
    SetOption("oauth2_client_id", client);
    SetOption("oauth2_refresh_token", "rt-initial");
    SetOption("ca_file", tls::TrustedCaFile());
    SetOption("timeout_ms", "5000");
}

// Returns 0 on success and -1 on failure; the reason is then read through HostLastError and
// LastResult.
int Send() {
    return QUENDO_DLLSendEmail("rcpt@example.test", "token send", "body", 0, 0);
}

TEST(TokenSend, ServersAreThere) {
    ASSERT_NE(tls::ServerPort("smtp"), 0) << "run by oauth_test_servers.py";
}

// `auth` is the value of the option, `mechanism` the name as it appears in the server's journal.
struct CacheCase {
    const char* auth;
    const char* behaviour;
    std::size_t fetches;
    const char* mechanism;
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.auth << " " << c.behaviour; }

class TokenSends : public ::testing::TestWithParam<CacheCase> {};

TEST_P(TokenSends, TheFirstSendFetchesAndTheSecondUsesTheCacheWhileTheTokenLasts) {
    const CacheCase& c = GetParam();
    const std::string client = std::string("send-") + c.auth + "-" + c.behaviour;
    SetUpTokenSend(c.behaviour, client, c.auth);
    // Both sends log in, whether or not the second fetches a token, so two accepted lines are
    // expected even where the endpoint was asked just once.
    const LoginJournal logins;
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    EXPECT_EQ(TokenRequestsOf(client).size(), c.fetches);
    const std::string accepted = std::string("AUTH ") + c.mechanism + " inline accepted " + USER;
    EXPECT_THAT(logins.Since(), ElementsAre(accepted, accepted));
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, TokenSends,
                         ::testing::Values(CacheCase{"xoauth2", "plain", 1, "XOAUTH2"},
                                           CacheCase{"oauthbearer", "plain", 1, "OAUTHBEARER"},
                                           // 60 s: stale at once with a minute's margin
                                           CacheCase{"xoauth2", "short", 2, "XOAUTH2"}),
                         [](const auto& info) {
                             // Neither part is unique by itself, as "xoauth2" and "plain" each
                             // occur in two rows; only the two together give distinct test names.
                             return std::string(info.param.auth) + "_" + info.param.behaviour;
                         });

TEST(TokenSend, ARotatedRefreshTokenIsReadBackAndSpentNext) {
    SetUpTokenSend("rotate", "send-rotating");
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    EXPECT_EQ(LastResult("oauth2_refresh_token"), "rt-rotated-1");
    // A token the next send cannot use from the cache: the endpoint takes
    // only the newest refresh token.
    SetOption("oauth2_scope", "another-scope");
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    // The option still holds rt-initial, since the case does not set it again. The second line
    // therefore shows that the library spent the rotated token it had kept.
    EXPECT_THAT(TokenRequestsOf("send-rotating"),
                ElementsAre("rotate send-rotating refresh_token rt-initial",
                            "rotate send-rotating refresh_token rt-rotated-1"));
    EXPECT_EQ(LastResult("oauth2_refresh_token"), "rt-rotated-2");
}

// The empty answer lets a host tell that the refresh token in its configuration is still the one
// to use.
TEST(TokenSend, AnUnrotatedRefreshTokenReadsBackEmpty) {
    SetUpTokenSend("plain", "send-unrotated");
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    EXPECT_EQ(LastResult("oauth2_refresh_token"), "");
}

class RefusedTokens : public ::testing::TestWithParam<const char*> {};

// A single Send() covers the refused login, the second fetch and the accepted login, so the host
// sees only success. The two journal lines have to come in that order.
TEST_P(RefusedTokens, ATokenTheServerRefusesIsRenewedOnceAndTheSendSucceeds) {
    const std::string client = std::string("send-stale-") + GetParam();
    SetUpTokenSend("stale", client, GetParam());
    const LoginJournal logins;
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    // The conversion to std::string makes this a comparison of text and not of addresses.
    const std::string mechanism = std::string(GetParam()) == "xoauth2" ? "XOAUTH2" : "OAUTHBEARER";
    EXPECT_THAT(logins.Since(),
                ElementsAre("AUTH " + mechanism + " inline refused " + USER,
                            "AUTH " + mechanism + " inline accepted " + USER));
    EXPECT_EQ(TokenRequestsOf(client).size(), 2u);
    // The error challenge was answered as the mechanism wants.
    EXPECT_TRUE(JournalLines("smtp", "answered wrongly").empty());
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, RefusedTokens, ::testing::Values("xoauth2", "oauthbearer"));

// Bounds the retry: with an endpoint whose tokens the server refuses each time, the send stops
// after two fetches and two logins and fails with the login error, where an unbounded retry would
// go on asking.
TEST(TokenSend, ARenewedTokenIsTriedOnceOnly) {
    SetUpTokenSend("unaccepted", "send-unaccepted");
    const LoginJournal logins;
    EXPECT_EQ(Send(), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(HostLastError().number), QUENDO_ERROR_LOGIN_REFUSED);
    EXPECT_EQ(LastResult("kind"), "login");
    const std::string refused = std::string("AUTH XOAUTH2 inline refused ") + USER;
    EXPECT_THAT(logins.Since(), ElementsAre(refused, refused));
    EXPECT_EQ(TokenRequestsOf("send-unaccepted").size(), 2u);
}

// The journal tells a token sent along with the AUTH command ("inline") from one sent after the
// server's 334 reply. A long token has to take the second way, since the length of an SMTP command
// line is limited.
TEST(TokenSend, ALongTokenGoesAfterThe334) {
    for (const char* auth : {"xoauth2", "oauthbearer"}) {
        // Each mechanism gets a client id and a setup of its own, so the second round cannot use
        // the first one's cached token.
        SetUpTokenSend("long", std::string("send-long-") + auth, auth);
        const LoginJournal logins;
        ASSERT_EQ(Send(), 0) << auth << ": " << HostLastError().sentence;
        const std::string mechanism = std::string(auth) == "xoauth2" ? "XOAUTH2" : "OAUTHBEARER";
        EXPECT_THAT(logins.Since(), ElementsAre("AUTH " + mechanism + " after-334 accepted " + USER));
    }
}

// `kind` is the coarse class that LastResult reports beside the number, and `server` selects the
// listener, which is how the untrusted certificate comes in.
struct FailureCase {
    const char* label;
    const char* behaviour;
    const char* server;
    std::uint32_t number;
    const char* kind;
    const char* words;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class FailedTokens : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedTokens, FailTheSendBeforeTheMailServerHearsOfIt) {
    const FailureCase& c = GetParam();
    SetUpTokenSend(c.behaviour, std::string("send-failed-") + c.label, "xoauth2", c.server);
    // Set so that the case can look for it in the error sentence below, together with the refresh
    // token from the setup.
    SetOption("oauth2_client_secret", "s3cret-part");
    const LoginJournal logins;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(), -1);
    const auto spent = std::chrono::steady_clock::now() - start;
    const LastError error = HostLastError();
    EXPECT_EQ(static_cast<std::uint32_t>(error.number), c.number);
    EXPECT_THAT(error.sentence, HasSubstr(c.words));
    EXPECT_THAT(error.sentence, Not(HasSubstr("rt-initial")));
    EXPECT_THAT(error.sentence, Not(HasSubstr("s3cret-part")));
    // The same failure is read a second time through the other function, and both have to agree on
    // the number.
    EXPECT_EQ(LastResult("kind"), c.kind);
    EXPECT_EQ(LastResult("number"), std::to_string(c.number));
    // No AUTH line at all: the token is fetched before the login, so a failed fetch does not lead
    // to an attempt with an empty token or with the password.
    EXPECT_TRUE(logins.Since().empty());
    // The slow endpoint answers after 20 s; timeout_ms is 5000.
    EXPECT_LT(spent, std::chrono::seconds(12));
}

// A refusal and an unusable answer both count as login failures, although the mail server was not
// asked. A failed handshake and a timeout at the token endpoint are classed as "tls" and
// "connect".
INSTANTIATE_TEST_SUITE_P(
    Endpoints, FailedTokens,
    ::testing::Values(
        FailureCase{"refused", "refuse", "token", QUENDO_ERROR_TOKEN_REFUSED, "login",
                    "refused the token request: invalid_grant (AADSTS70008: the refresh token "
                    "has expired)"},
        FailureCase{"unusable", "garbage", "token", QUENDO_ERROR_TOKEN_UNUSABLE, "login",
                    "with no JSON object"},
        FailureCase{"untrusted", "plain", "token-untrusted", QUENDO_ERROR_TLS_HANDSHAKE, "tls",
                    "TLS handshake failed with token endpoint"},
        FailureCase{"slow", "slow", "token", WSAETIMEDOUT, "connect",
                    "gave no answer within 5000 ms"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TokenSend, NoSecretReachesTheLog) {
    // Created before the setup, so that lines logged while the options are being set are captured
    // too.
    testsupport::LogCapture log;
    // The "stale" endpoint makes the send use two access tokens, which is why both "at-1-" and
    // "at-2-" are looked for below.
    SetUpTokenSend("stale", "send-logged");
    SetOption("log_dialogue", "1");
    SetOption("oauth2_client_secret", "s3cret-in-log");
    ASSERT_EQ(Send(), 0) << HostLastError().sentence;
    // Checked first because it proves that the dialogue was logged; with an empty log the checks
    // below would hold without meaning anything. "Bearer" is part of the XOAUTH2 response, so its
    // absence shows that the decoded response is not written out either.
    EXPECT_TRUE(log.Holds("AUTH XOAUTH2 ****"));
    for (const char* secret : {"rt-initial", "s3cret-in-log", "at-1-", "at-2-", "Bearer"}) {
        EXPECT_FALSE(log.Holds(secret)) << secret;
    }
}

// Initialises the library directly, because SetUpTokenSend would set the token URL and the client.
// The password then goes out as the access token, and as the endpoint did not issue it the server
// refuses it.
TEST(TokenSend, WithoutTheTokenOptionsThePasswordIsTheToken) {
    QUENDO_DLLUnInit();
    QUENDO_DLLInit("", "127.0.0.1", tls::ServerPort("smtp"), 1, USER, "not-issued", "s@example.test",
                   0);
    SetOption("auth", "xoauth2");
    SetOption("timeout_ms", "5000");
    const LoginJournal logins;
    EXPECT_EQ(Send(), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(HostLastError().number), QUENDO_ERROR_LOGIN_REFUSED);
    // Refused once: nothing to renew it with.
    EXPECT_THAT(logins.Since(), ElementsAre(std::string("AUTH XOAUTH2 inline refused ") + USER));
}

}  // namespace
