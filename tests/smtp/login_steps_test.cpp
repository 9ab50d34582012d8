// Each login mechanism as the steps it takes, with no socket: the command
// it starts with, then its answer to each prompt, or its end.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/base64_codec.h"
#include "smtp/login_steps.h"
#include "smtp/reply_codes.h"

namespace {

// One prompt (the text behind "334 ") and what the mechanism does with it:
// the line it sends (empty: none), the code it awaits next, or the end
// (`ends`), and whether the line is shown masked.
struct Turn {
    std::string prompt;
    bool ends;
    // Empty means that no command is sent at all. An answer that is an empty line is written
    // "\r\n", as in the XOAUTH2 row.
    std::string line;
    // Not read when `ends` is true, so those rows put 0 here.
    int awaited;
    // True for nearly every answer, so rows name it just for the cancel "*".
    bool secret = true;
};

struct MechanismCase {
    const char* name;
    SmtpAuthMethod method;
    const char* user;
    const char* password;
    std::string start;
    // REPLY_SEND_ANSWER where the server has to prompt first, REPLY_LOGGED_IN where the AUTH line
    // already carries the whole response, as with PLAIN and XOAUTH2.
    int startAwaits;
    std::vector<Turn> turns;
};

// Named, not dumped byte by byte (its padding is never written).
void PrintTo(const MechanismCase& c, std::ostream* out) {
    *out << c.name;
}

// The turns of a row are one conversation with one object, so their order matters: in LOGIN the
// same prompt text gets the password, then a cancel, then the end. The two clear-text rows with a
// strange prompt differ in the same way: a strange first prompt is passed over in silence, a
// strange second one ends the exchange.
const std::vector<MechanismCase> mechanismCases = {
    // The example exchange of RFC 2195.
    {"CRAM-MD5",
     Auth_CramMd5,
     "tim",
     "tanstaaftanstaaf",
     "AUTH CRAM-MD5\r\n",
     REPLY_SEND_ANSWER,
     {{"PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", false,
       "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n", REPLY_LOGGED_IN},
      {"bW9yZQ==", true, "", 0}}},
    {"LOGIN",
     Auth_Login,
     "user",
     "secret",
     "AUTH LOGIN\r\n",
     REPLY_SEND_ANSWER,
     {{"VXNlcm5hbWU6", false, "dXNlcg==\r\n", REPLY_SEND_ANSWER},
      {"UGFzc3dvcmQ6", false, "c2VjcmV0\r\n", REPLY_LOGGED_IN},
      // A third question is cancelled, and nothing the server says then is a
      // login.
      {"UGFzc3dvcmQ6", false, "*\r\n", NO_REPLY_ACCEPTED, false},
      {"UGFzc3dvcmQ6", true, "", 0}}},
    {"LOGIN, prompts in lower case", Auth_Login, "user", "secret", "AUTH LOGIN\r\n",
     REPLY_SEND_ANSWER,
     // "username:", "password:"
     {{"dXNlcm5hbWU6", false, "dXNlcg==\r\n", REPLY_SEND_ANSWER},
      {"cGFzc3dvcmQ6", false, "c2VjcmV0\r\n", REPLY_LOGGED_IN}}},
    // The wording of the prompts does not matter: first the user name, then
    // the password.
    {"LOGIN, other words", Auth_Login, "user", "secret", "AUTH LOGIN\r\n",
     REPLY_SEND_ANSWER,
     // "User Name\0", "Name:"
     {{"VXNlciBOYW1lAA==", false, "dXNlcg==\r\n", REPLY_SEND_ANSWER},
      {"TmFtZTo=", false, "c2VjcmV0\r\n", REPLY_LOGGED_IN}}},
    {"LOGIN, empty prompts", Auth_Login, "user", "secret", "AUTH LOGIN\r\n", REPLY_SEND_ANSWER,
     {{"", false, "dXNlcg==\r\n", REPLY_SEND_ANSWER},
      {"", false, "c2VjcmV0\r\n", REPLY_LOGGED_IN}}},
    {"clear-text LOGIN",
     Auth_LoginPlain,
     "user",
     "secret",
     "AUTH LOGIN PLAIN\r\n",
     REPLY_SEND_ANSWER,
     {{"Username:", false, "user\r\n", REPLY_SEND_ANSWER},
      {"Password:", false, "secret\r\n", REPLY_LOGGED_IN}}},
    {"clear-text LOGIN, another first prompt",
     Auth_LoginPlain,
     "user",
     "secret",
     "AUTH LOGIN PLAIN\r\n",
     REPLY_SEND_ANSWER,
     {{"Who are you?", false, "", REPLY_SEND_ANSWER},
      {"Password:", false, "secret\r\n", REPLY_LOGGED_IN}}},
    {"clear-text LOGIN, another second prompt",
     Auth_LoginPlain,
     "user",
     "secret",
     "AUTH LOGIN PLAIN\r\n",
     REPLY_SEND_ANSWER,
     {{"Username:", false, "user\r\n", REPLY_SEND_ANSWER}, {"Secret:", true, "", 0}}},
    {"PLAIN", Auth_Plain, "tim", "secret", "AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n", REPLY_LOGGED_IN,
     {{"", true, "", 0}}},
    {"XOAUTH2 with its error challenge",
     Auth_XOAuth2,
     "someone@example.com",
     "ya29.token",
     "AUTH XOAUTH2 dXNlcj1zb21lb25lQGV4YW1wbGUuY29tAWF1dGg9QmVhcmVyIHlhMjkudG9rZW4BAQ==\r\n",
     REPLY_LOGGED_IN,
     {{"eyJzdGF0dXMiOiI0MDEifQ==", false, "\r\n", REPLY_LOGGED_IN},
      {"eyJzdGF0dXMiOiI0MDEifQ==", true, "", 0}}},
    // RFC 7628's example, with its error exchange ended by ^A.
    {"OAUTHBEARER with its error challenge",
     Auth_OAuthBearer,
     "user@example.com",
     "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==",
     "AUTH OAUTHBEARER "
     "bixhPXVzZXJAZXhhbXBsZS5jb20sAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB\r\n",
     REPLY_LOGGED_IN,
     {{"eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=", false, "AQ==\r\n", REPLY_LOGGED_IN},
      {"eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=", true, "", 0}}},
    {"OAUTHBEARER escapes the user name", Auth_OAuthBearer, "a,b=c", "t",
     // "n,a=a=2Cb=3Dc,^Aauth=Bearer t^A^A"
     "AUTH OAUTHBEARER bixhPWE9MkNiPTNEYywBYXV0aD1CZWFyZXIgdAEB\r\n", REPLY_LOGGED_IN, {}},
};

class LoginStepsTest : public testing::TestWithParam<MechanismCase> {};

// Start is called once and before any Next, and the turns then go to the same object, which has to
// remember how far it has come. A row without turns, such as the one on escaping, checks the AUTH
// line alone.
TEST_P(LoginStepsTest, StartsAndAnswersEachPromptAsTheMechanismSays) {
    const MechanismCase& c = GetParam();
    const auto steps = MakeLoginSteps(c.method, c.user, c.password);
    // An assertion that stops the test, since the next line uses the pointer.
    ASSERT_TRUE(steps);
    const LoginStep start = steps->Start();
    ASSERT_TRUE(start.command);
    EXPECT_EQ(start.command->Line(), c.start);
    EXPECT_EQ(start.awaited, c.startAwaits);
    for (std::size_t i = 0; i < c.turns.size(); ++i) {
        const Turn& turn = c.turns[i];
        const std::optional<LoginStep> next = steps->Next(turn.prompt);
        // Compares "no next step" with the expected end. It has to stop the test on a mismatch:
        // going on would read a step that is not there, or miss one that should not be.
        ASSERT_EQ(!next, turn.ends) << "turn " << i;
        if (!next) break;
        EXPECT_EQ(next->awaited, turn.awaited) << "turn " << i;
        // The step without a command still has a code to await, which was checked above; there is
        // just no line to compare.
        if (turn.line.empty()) {
            EXPECT_FALSE(next->command) << "turn " << i;
            continue;
        }
        ASSERT_TRUE(next->command) << "turn " << i;
        EXPECT_EQ(next->command->Line(), turn.line) << "turn " << i;
        // Every answer to a prompt carries a credential, or stands for one;
        // a cancel does not.
        EXPECT_EQ(next->command->Secret(), turn.secret) << "turn " << i;
        // A secret line is shown as a fixed mask, so its length does not show either.
        if (turn.secret) {
            EXPECT_EQ(next->command->Shown(), "****") << "turn " << i;
        }
    }
}

// gtest takes letters, digits and underscores in a test name, so the rest of the row's name is
// dropped: "LOGIN, empty prompts" becomes LOGINemptyprompts. Two rows whose names differ in
// punctuation alone would collide.
INSTANTIATE_TEST_SUITE_P(Mechanisms, LoginStepsTest, testing::ValuesIn(mechanismCases),
                         [](const testing::TestParamInfo<MechanismCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // char.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

// Auth_Auto is a request to choose, not a mechanism, so the choice has to be made before steps are
// asked for. The casts reach values on both sides of the known methods; they must give null, not
// some default mechanism.
TEST(LoginStepsTest, MethodsThatAreNoMechanismHaveNoSteps) {
    for (const SmtpAuthMethod method :
         {Auth_None, Auth_Auto, static_cast<SmtpAuthMethod>(8), static_cast<SmtpAuthMethod>(-1)}) {
        EXPECT_FALSE(MakeLoginSteps(method, "user", "secret")) << method;
    }
}

// XOAUTH2's AUTH line with a token of `tokenLength` bytes: 351 make 511
// octets, CR LF included; 352 make 515, past a command line's 512.
struct LongResponseCase {
    SmtpAuthMethod method;
    const char* mechanism;
    std::size_t tokenLength;
    bool fitsTheLine;
    // The response, the token standing as "<token>".
    std::string response;
};

void PrintTo(const LongResponseCase& c, std::ostream* out) {
    *out << c.mechanism << " " << c.tokenLength;
}

// The 7 is the length of "<token>". A response without that mark would make find return npos and
// replace throw, so each row must contain it.
std::string ResponseWith(std::string response, const std::string& token) {
    return response.replace(response.find("<token>"), 7, token);
}

class LongResponseTest : public testing::TestWithParam<LongResponseCase> {};

// A response that does not fit is held back: AUTH goes out with the mechanism's name alone, and
// the response follows as the answer to the server's 334. The expected Base64 is built here from
// the row, so the test also fixes the layout of the response.
TEST_P(LongResponseTest, AResponseTooLongForTheAuthLineGoesAfterThe334) {
    const LongResponseCase& c = GetParam();
    const std::string token(c.tokenLength, 't');
    std::string encoded;
    EncodeBase64Into(ResponseWith(c.response, token), encoded);
    const auto steps = MakeLoginSteps(c.method, "u", token);
    const LoginStep start = steps->Start();
    ASSERT_TRUE(start.command);
    const std::string auth = std::string("AUTH ") + c.mechanism;
    // Worked out for a token of 351: the response has 19 + 351 + 2 = 372 bytes, which make 496 in
    // Base64; "AUTH XOAUTH2 " adds 13 and CR LF 2, giving 511. One more byte of token starts a new
    // Base64 group and gives 515.
    if (c.fitsTheLine) {
        EXPECT_EQ(start.command->Line(), auth + " " + encoded + "\r\n");
        EXPECT_EQ(start.command->Line().size(), 511u);
        EXPECT_EQ(start.awaited, REPLY_LOGGED_IN);
        return;
    }
    EXPECT_EQ(start.command->Line(), auth + "\r\n");
    // The bare AUTH line carries no credential, so it need not be masked; the response sent next
    // must be.
    EXPECT_FALSE(start.command->Secret());
    EXPECT_EQ(start.awaited, REPLY_SEND_ANSWER);
    // The prompt that asks for the response has no text of its own.
    const std::optional<LoginStep> response = steps->Next("");
    ASSERT_TRUE(response && response->command);
    EXPECT_EQ(response->command->Line(), encoded + "\r\n");
    EXPECT_TRUE(response->command->Secret());
    EXPECT_EQ(response->awaited, REPLY_LOGGED_IN);
    // The server's error challenge after it is still answered (PLAIN has
    // none: a 334 there ends the exchange).
    const std::optional<LoginStep> end = steps->Next("eyJzdGF0dXMiOiI0MDEifQ==");
    if (c.method == Auth_Plain) {
        EXPECT_FALSE(end);
        return;
    }
    // XOAUTH2 closes its error exchange with an empty line, OAUTHBEARER with the single ^A in
    // Base64.
    ASSERT_TRUE(end && end->command);
    EXPECT_EQ(end->command->Line(), c.method == Auth_XOAuth2 ? "\r\n" : "AQ==\r\n");
}

// The literals are split after \x01 because a hex escape runs on as long as hex digits follow, and
// the "a" of "auth" is one. PLAIN's response needs the explicit length 10, as a C string would end
// at its first zero byte: three bytes, then the seven of "<token>".
INSTANTIATE_TEST_SUITE_P(Lengths, LongResponseTest,
                         testing::Values(
                             LongResponseCase{Auth_XOAuth2, "XOAUTH2", 351, true,
                                              "user=u\x01" "auth=Bearer <token>\x01\x01"},
                             LongResponseCase{Auth_XOAuth2, "XOAUTH2", 352, false,
                                              "user=u\x01" "auth=Bearer <token>\x01\x01"},
                             LongResponseCase{Auth_OAuthBearer, "OAUTHBEARER", 2500, false,
                                              "n,a=u,\x01" "auth=Bearer <token>\x01\x01"},
                             LongResponseCase{Auth_Plain, "PLAIN", 600, false,
                                              std::string("\0u\0<token>", 10)}),
                         [](const testing::TestParamInfo<LongResponseCase>& info) {
                             return std::string(info.param.mechanism) + "_" +
                                    std::to_string(info.param.tokenLength);
                         });

// The clear-text variant puts the user name on the wire as it is, so a CR LF in it would start a
// second SMTP command. The step still returns a command, but one marked as refused, which leaves
// it to the sender to stop.
TEST(LoginStepsTest, AnOutsideTextWithALineBreakGivesARefusedCommand) {
    const auto steps = MakeLoginSteps(Auth_LoginPlain, "user\r\nMAIL FROM:<x@y>", "secret");
    ASSERT_TRUE(steps);
    steps->Start();
    const std::optional<LoginStep> next = steps->Next("Username:");
    ASSERT_TRUE(next && next->command);
    EXPECT_TRUE(next->command->Refused());
}

}  // namespace
