/*
 * Hands literal EHLO replies to ParseCapabilities and compares the parsed fields with expected
 * values, then sends AUTH offers through the same parser into ChooseLogin and checks which login
 * comes out. Both halves are table driven: a row of a case struct becomes one named test, and the
 * row's name also stands for it in failure output. No socket or session takes part, so a failure
 * here points at parsing or choosing alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/server_capabilities.h"

namespace {

// One reply and what must be read from it. The name becomes the end of the test's name, so it has
// to be unique among the rows and made of letters and digits.
struct CapabilityCase {
    const char* name;
    // Lines are joined with CRLF, and the last one carries no line end.
    std::string reply;
    // Keywords in the server's order, in upper case and without parameters: "SIZE 10240000" gives
    // "SIZE", while "AUTH=LOGIN" stays whole.
    std::vector<std::string> extensions;
    // The mechanisms of both AUTH forms merged into one list without repeats.
    std::vector<std::string> mechanisms;
    bool offersAuth;
    bool offersSize;
    // Zero stands for a missing limit as well as for an unreadable one ("12kb" gives 0, not 12),
    // so offersSize is what tells whether SIZE was offered.
    std::uint64_t sizeLimit;
    // PIPELINING, STARTTLS, 8BITMIME, SMTPUTF8
    std::vector<bool> flags;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; without it
// a failure would dump the row's raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* out) {
    *out << c.name;
}

class CapabilitiesTest : public testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilitiesTest, TheEhloReplyIsReadOnceIntoWhatTheServerOffers) {
    const CapabilityCase& c = GetParam();
    const ServerCapabilities offered = ParseCapabilities(c.reply);
    EXPECT_EQ(offered.extensions, c.extensions);
    EXPECT_EQ(offered.authMechanisms, c.mechanisms);
    EXPECT_EQ(offered.offersAuth, c.offersAuth);
    EXPECT_EQ(offered.offersSize, c.offersSize);
    EXPECT_EQ(offered.sizeLimit, c.sizeLimit);
    // The order must match the flags of the rows. The outer parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ((std::vector<bool>{offered.pipelining, offered.startTls, offered.eightBitMime,
                                 offered.smtpUtf8}),
              c.flags);
}

const std::vector<bool> none = {false, false, false, false};

// The rows go from a bare greeting to malformed lines. In BothAuthFormsAddNoTwice two lines give
// two extensions but a single LOGIN, and in EmptyLine the bare "250-" adds no empty entry.
INSTANTIATE_TEST_SUITE_P(
    Replies, CapabilitiesTest,
    testing::Values(
        CapabilityCase{"GreetingOnly", "250 mail.test hello", {}, {}, false, false, 0, none},
        // The first line names the server, even when it looks like a keyword.
        CapabilityCase{"FirstLineOffersNothing",
                       "250-AUTH PLAIN\r\n250 SIZE",
                       {"SIZE"},
                       {},
                       false,
                       true,
                       0,
                       none},
        CapabilityCase{"Typical",
                       "250-mail.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n"
                       "250-AUTH PLAIN LOGIN CRAM-MD5\r\n250-8BITMIME\r\n250 SMTPUTF8",
                       {"PIPELINING", "SIZE", "STARTTLS", "AUTH", "8BITMIME", "SMTPUTF8"},
                       {"PLAIN", "LOGIN", "CRAM-MD5"},
                       true,
                       true,
                       10240000,
                       {true, true, true, true}},
        CapabilityCase{"LowerCaseAndSpaces",
                       "250-x\r\n250-auth  login   plain\r\n250 pipelining",
                       {"AUTH", "PIPELINING"},
                       {"LOGIN", "PLAIN"},
                       true,
                       false,
                       0,
                       {true, false, false, false}},
        CapabilityCase{"OldAuthForm",
                       "250-x\r\n250 AUTH=LOGIN PLAIN",
                       {"AUTH=LOGIN"},
                       {"LOGIN", "PLAIN"},
                       true,
                       false,
                       0,
                       none},
        CapabilityCase{"BothAuthFormsAddNoTwice",
                       "250-x\r\n250-AUTH LOGIN\r\n250 AUTH=LOGIN",
                       {"AUTH", "AUTH=LOGIN"},
                       {"LOGIN"},
                       true,
                       false,
                       0,
                       none},
        CapabilityCase{
            "AuthWithoutMechanisms", "250-x\r\n250 AUTH", {"AUTH"}, {}, true, false, 0, none},
        // Neither form: a keyword that merely begins with AUTH offers none.
        CapabilityCase{
            "AuthLookalike", "250-x\r\n250 AUTHX LOGIN", {"AUTHX"}, {}, false, false, 0, none},
        CapabilityCase{
            "SizeWithoutALimit", "250-x\r\n250 SIZE", {"SIZE"}, {}, false, true, 0, none},
        CapabilityCase{
            "SizeWithABadLimit", "250-x\r\n250 SIZE 12kb", {"SIZE"}, {}, false, true, 0, none},
        CapabilityCase{"EmptyLine",
                       "250-x\r\n250-\r\n250 8BITMIME",
                       {"8BITMIME"},
                       {},
                       false,
                       false,
                       0,
                       {false, false, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
    const char* name;
    // The text after "AUTH ", in the order the server would list it.
    std::string mechanisms;
    bool overTls;
    SmtpAuthMethod chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LoginChoiceTest, TheAutomaticLoginPicksTheBestMechanismTheConnectionAllows) {
    // The AUTH line has to come second, because the first line of a reply is not read as an offer.
    const ServerCapabilities offered =
        ParseCapabilities("250-x\r\n250 AUTH " + GetParam().mechanisms);
    EXPECT_EQ(ChooseLogin(offered, GetParam().overTls), GetParam().chosen);
}

// Over TLS the order of preference is PLAIN, LOGIN, CRAM-MD5, whatever order the server lists:
// "CRAM-MD5 LOGIN" still gives LOGIN. Unknown names are passed over, and Auth_None means that
// nothing offered was suitable.
INSTANTIATE_TEST_SUITE_P(
    Offers, LoginChoiceTest,
    testing::Values(ChoiceCase{"TlsAllThree", "CRAM-MD5 LOGIN PLAIN", true, Auth_Plain},
                    ChoiceCase{"TlsLoginBeforeCramMd5", "CRAM-MD5 LOGIN", true, Auth_Login},
                    ChoiceCase{"TlsCramMd5Alone", "CRAM-MD5", true, Auth_CramMd5},
                    ChoiceCase{"TlsNothingKnown", "GSSAPI NTLM", true, Auth_None},
                    ChoiceCase{"ClearCramMd5First", "PLAIN LOGIN CRAM-MD5", false, Auth_CramMd5},
                    // Without TLS no password goes out readable unless the host named
                    // the mechanism.
                    ChoiceCase{"ClearNoCramMd5", "PLAIN LOGIN", false, Auth_None},
                    ChoiceCase{"ClearXOAuth2NotChosen", "XOAUTH2", false, Auth_None},
                    ChoiceCase{"TlsXOAuth2NotChosen", "XOAUTH2", true, Auth_None}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
