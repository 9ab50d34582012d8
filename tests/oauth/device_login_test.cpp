// quendo-send oauth2 login against the local endpoint: the device code asked
// for, the instructions shown, the polls until the sign-in, the refresh token
// printed for the configuration; and the ways it fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/tls_test_servers.h"
#include "tools/quendo_send_oauth.h"

namespace {

namespace tls = testsupport::tls;
using ::testing::HasSubstr;

std::string Endpoint(const std::string& server, const std::string& path) {
    return "https://localhost:" + std::to_string(tls::ServerPort(server)) + path;
}

// Keeps the two output streams apart: the refresh token goes to `out`, instructions and errors go
// to `messages`. The status starts at -1, which none of the cases expects, so it cannot be taken
// for a result.
struct LoginRun {
    int status = -1;
    std::string out;
    std::string messages;
};

// Both URLs are given outright, so no provider preset is involved. The behaviour goes into both
// paths and thus governs the request for the code as well as the polls.
LoginRun Login(const std::string& client, const std::string& behaviour = "plain",
          const std::string& server = "token") {
    std::ostringstream out;
    std::ostringstream messages;
    LoginRun run;
    run.status = RunOAuth2Command(
        {"login", "--client-id", client, "--device-code-url",
         Endpoint(server, "/" + behaviour + "/devicecode"), "--token-url",
         Endpoint(server, "/" + behaviour + "/token"), "--scope", "mail offline_access",
         "--ca-file", tls::TrustedCaFile(), "--timeout", "5"},
        out, messages);
    run.out = out.str();
    run.messages = messages.str();
    return run;
}

// Device code requests and polls share one journal and are kept in the order in which they
// arrived. A line counts if the id stands between blanks or at its very end.
std::vector<std::string> RequestsOf(const std::string& client) {
    std::istringstream journal(tls::JournalOf("token"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);) {
        if (line.find(" " + client + " ") != std::string::npos ||
            line.find(" " + client) + client.size() + 1 == line.size()) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(DeviceLogin, PrintsTheCodeWaitsForTheSignInAndPrintsTheRefreshToken) {
    const LoginRun run = Login("device-client");
    EXPECT_EQ(run.status, 0) << run.messages;
    // The whole text is compared, so waiting and polling may not print anything beyond this one
    // instruction.
    EXPECT_EQ(run.messages,
              "To sign in, open https://example.test/device and enter the code QUEN-DO42\n");
    // A complete configuration line, with nothing before or after it on this stream.
    EXPECT_EQ(run.out, "oauth2_refresh_token = rt-device-1\n");
    EXPECT_THAT(RequestsOf("device-client"),
                ::testing::ElementsAre(
                    "devicecode device-client mail offline_access",
                    // answered "authorization_pending" once
                    "plain device-client urn:ietf:params:oauth:grant-type:device_code",
                    "plain device-client urn:ietf:params:oauth:grant-type:device_code"));
}

// The client id is a column of its own because the endpoint goes by it: "refused-device" is turned
// away under the same "plain" behaviour that serves "device-client". The status tells a refusal by
// the endpoint (5) from a failed handshake (4).
struct FailureCase {
    const char* label;
    const char* client;
    const char* behaviour;
    const char* server;
    int status;
    const char* words;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class DeviceLoginFailures : public ::testing::TestWithParam<FailureCase> {};

// Standard output has to stay empty on failure, so that a caller who stores it does not take an
// error text for a token.
TEST_P(DeviceLoginFailures, PrintNoTokenAndSayWhy) {
    const FailureCase& c = GetParam();
    const LoginRun run = Login(c.client, c.behaviour, c.server);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.messages, HasSubstr(c.words));
}

// The words of the last row contain the path of the device code URL, which shows that the login
// stopped at its first request.
INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceLoginFailures,
    ::testing::Values(
        FailureCase{"code_refused", "refused-device", "plain", "token", 5,
                    "refused: unauthorized_client (the client may not use device codes)"},
        FailureCase{"sign_in_refused", "refusing-client", "refuse", "token", 5,
                    "refused: invalid_grant (AADSTS70008: the refresh token has expired)"},
        FailureCase{"untrusted_endpoint", "untrusted-device", "plain", "token-untrusted", 4,
                    "/plain/devicecode: "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceLogin, TheUntrustedEndpointHearsNothing) {
    // The outcome is covered by the table above; here only the journal matters, so the result is
    // dropped.
    Login("unheard-device", "plain", "token-untrusted");
    EXPECT_TRUE(RequestsOf("unheard-device").empty());
}

// Status 2 is kept for wrong arguments. The rows cover a missing client id, an option without its
// value, no endpoint at all, an unknown provider, a timeout of zero, an unknown command and an
// unknown option.
TEST(DeviceLogin, UsageErrorsAskForNothing) {
    const std::vector<std::vector<std::string>> wrong = {
        {"login"},
        {"login", "--client-id"},
        {"login", "--client-id", "x"},
        {"login", "--client-id", "x", "--provider", "yahoo"},
        {"login", "--client-id", "x", "--provider", "google", "--timeout", "0"},
        {"logout", "--client-id", "x", "--provider", "google"},
        {"login", "--client-id", "x", "--provider", "google", "--password", "p"},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run shows all the rows that fail.
    for (const auto& arguments : wrong) {
        std::ostringstream out;
        std::ostringstream messages;
        EXPECT_EQ(RunOAuth2Command(arguments, out, messages), 2) << messages.str();
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
