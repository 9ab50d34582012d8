/*
 * Runs logins through a real session against a scripted local server and checks what went over the
 * wire, what the caller is told and what reaches the log. Most tests hand a method, a user, a
 * password and the middle of a script to one helper, which adds the greeting before it and the
 * QUIT after it and returns a copy of what it saw. The script fails on an unexpected line, so an
 * empty failure list shows that the exchange went as written. Tests about credentials held back
 * compare the whole transcript instead, so that a single extra byte is noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "tests/smtp/session_fixture.h"

namespace {

using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;

// PLAIN and XOAUTH2 go only to a server that lists them.
constexpr const char* usualAuthLine = "250-AUTH LOGIN CRAM-MD5 PLAIN XOAUTH2\r\n";

// The greeting and an EHLO answer that comes in two receipts split at a line
// end, as servers often send it.
std::vector<ScriptStep> ExtendedGreeting(const std::string& authLine = usualAuthLine) {
    // `authLine` is put between two lines of one reply, so it must be a full continuation line:
    // "250-" at its start and CR LF at its end. The last line, with "250 ", closes the reply.
    return {Send("220 ready\r\n"), Expect("EHLO " + testsupport::MachineHostName() + "\r\n"),
            Send("250-mail.test\r\n" + authLine), Send("250 8BITMIME\r\n", 50)};
}

// What the client sent in total: the EHLO line is the same in each run, so callers give just the
// rest, QUIT included where the session sends it.
std::string Transcript(const std::string& afterEhlo) {
    return "EHLO " + testsupport::MachineHostName() + "\r\n" + afterEhlo;
}

// Everything here is a copy, so a test can look at it after the session, the log capture and the
// server are gone.
struct LoginRun {
    bool opened;
    std::uint32_t lastError;
    SessionFailure failure;
    std::vector<std::string> log;
    std::string transcript;
    std::vector<std::string> failures;
};

// An empty `exchange` says that the session must go from EHLO straight to QUIT. A test that
// expects a credential to be withheld passes {} for this reason.
LoginRun OpenWithLogin(SmtpAuthMethod method, const char* user, const char* password,
                       const std::vector<ScriptStep>& exchange,
                       const std::string& authLine = usualAuthLine) {
    ScriptedServer server(Join({ExtendedGreeting(authLine), exchange, QuitSteps()}));
    LoginRun run;
    {
        // The inner block ends the session before the server's transcript is read. After a
        // successful login the QUIT that the script waits for comes no earlier than that, so
        // reading the transcript inside the block would be too soon.
        TestSession session;
        testsupport::LogCapture log;
        // Clears the number an earlier test may have left on this thread, so that lastError can be
        // put down to this OpenSession.
        platform::SetLastError(0);
        run.opened = session.OpenSession("127.0.0.1", method, user, password, server.Port(), "");
        // Read at once, before another call can overwrite it.
        run.lastError = platform::GetLastError();
        run.failure = session.LastFailure();
        // Copied while the capture still exists; it is destroyed at the end of this block, before
        // the session is.
        run.log = log.Messages();
    }
    run.transcript = server.Transcript();
    run.failures = server.Failures();
    return run;
}

// Drives the session step by step instead of through OpenSession, to reach GreetExtended with
// numbers that stand for no login. The reply code 250 shows that the server had answered EHLO by
// then, and the transcript shows that no AUTH followed. The script has no QUIT, since none is sent
// on this path.
TEST(LoginTest, AMethodOutsideTheLoginsFailsAfterEhlo) {
    for (const std::int32_t method : {0, 8, -1, 1000}) {
        ScriptedServer server(ExtendedGreeting());
        {
            TestSession session;
            // An assertion that stops the test: without a connection and the 220 the later checks
            // would say nothing about the method.
            ASSERT_TRUE(session.ConnectOnly(server.Port()));
            ASSERT_TRUE(session.AwaitReply(220));
            EXPECT_FALSE(session.GreetExtended(testsupport::MachineHostName().c_str(), "tim",
                                               "secret", static_cast<SmtpAuthMethod>(method)))
                << method;
            EXPECT_EQ(session.lastReplyCode, 250);
        }
        EXPECT_EQ(server.Transcript(), Transcript("")) << method;
        EXPECT_TRUE(server.Failures().empty()) << method;
    }
}

TEST(LoginTest, CramMd5AnswersTheChallengeWithNameAndKeyedDigest) {
    // The example exchange of RFC 2195.
    const LoginRun run = OpenWithLogin(
        Auth_CramMd5, "tim", "tanstaaftanstaaf",
        {Expect("AUTH CRAM-MD5\r\n"),
         Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
         Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("235 welcome\r\n")});
    EXPECT_TRUE(run.opened);
    // Calling front() on what should be an empty list is fine here: gtest evaluates the streamed
    // message just when the check fails, and then the list has an entry. The same pattern is used
    // throughout.
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// The digest for this password is of no interest, so the script takes any line that ends in CR LF
// and then refuses it. What counts is that a 535 after the answer leaves the session closed.
TEST(LoginTest, CramMd5FailsOnARefusedAnswer) {
    const LoginRun run =
        OpenWithLogin(Auth_CramMd5, "tim", "wrong",
                      {Expect("AUTH CRAM-MD5\r\n"),
                       Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
                       testsupport::ReceiveUntil("\r\n"), Send("535 no\r\n")});
    EXPECT_FALSE(run.opened);
    EXPECT_TRUE(run.failures.empty());
}

struct PromptCase {
    const char* name;
    const char* userPrompt;
    const char* passwordPrompt;
};

class LoginPromptTest : public testing::TestWithParam<PromptCase> {};

// Both prompts of a row must lead to the same two answers, the name first and the password second,
// each in Base64 on a line of its own.
TEST_P(LoginPromptTest, LoginSendsNameAndPasswordInBase64) {
    const LoginRun run = OpenWithLogin(
        Auth_Login, "tim", "secret",
        {Expect("AUTH LOGIN\r\n"), Send(std::string("334 ") + GetParam().userPrompt + "\r\n"),
         Expect("dGlt\r\n"), Send(std::string("334 ") + GetParam().passwordPrompt + "\r\n"),
         Expect("c2VjcmV0\r\n"), Send("235 welcome\r\n")});
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

INSTANTIATE_TEST_SUITE_P(Prompts, LoginPromptTest,
                         testing::Values(PromptCase{"AsUsual", "VXNlcm5hbWU6", "UGFzc3dvcmQ6"},
                                         PromptCase{"OtherCase", "dXNlcm5hbWU6", "UEFTU1dPUkQ6"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The password has 20 + 42 + 20 = 82 bytes, which make 112 characters of Base64. An encoder that
// wraps its output as mail bodies are wrapped, at 76 characters or 57 bytes, would break this into
// two lines, and the server would take the first as the whole password.
TEST(LoginTest, ALongPasswordGoesOutAsOneBase64Line) {
    const std::string password =
        std::string(20, 'p') + "-a-password-longer-than-fifty-seven-bytes-" + std::string(20, 'q');
    const LoginRun run = OpenWithLogin(
        Auth_Login, "tim", password.c_str(),
        {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
         Send("334 UGFzc3dvcmQ6\r\n"),
         Expect("cHBwcHBwcHBwcHBwcHBwcHBwcHAtYS1wYXNzd29yZC1sb25nZXItdGhhbi1maWZ0eS1zZXZlbi1ie"
                "XRlcy1xcXFxcXFxcXFxcXFxcXFxcXFxcQ==\r\n"),
         Send("235 welcome\r\n")});
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// Whatever the prompts say, the first gets the user name and the second the
// password; a third question is cancelled and the login fails.
TEST(LoginTest, LoginAnswersThePromptsInOrderWhateverTheySay) {
    struct Case {
        const char* name;
        std::vector<ScriptStep> exchange;
        bool opened;
    };
    // "334" is sent once bare and once with a space after it, as a prompt may come with no text in
    // either way. In "a login taken after the cancel" the server even answers 235, and the login
    // must still fail, because the session had already withdrawn from the exchange.
    const std::vector<Case> cases = {
        {"other first prompt",
         {Expect("AUTH LOGIN\r\n"), Send("334 TmFtZTo=\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("235 ok\r\n")},
         true},
        {"prompts without text",
         {Expect("AUTH LOGIN\r\n"), Send("334\r\n"), Expect("dGlt\r\n"), Send("334 \r\n"),
          Expect("c2VjcmV0\r\n"), Send("235 ok\r\n")},
         true},
        {"a third question",
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("334 TW9yZT8=\r\n"),
          Expect("*\r\n"), Send("501 5.7.0 cancelled\r\n")},
         false},
        {"a login taken after the cancel",
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("334 TW9yZT8=\r\n"),
          Expect("*\r\n"), Send("235 ok\r\n")},
         false},
        {"refused password",
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("535 no\r\n")},
         false},
        {"refused AUTH", {Expect("AUTH LOGIN\r\n"), Send("504 unknown\r\n")}, false},
    };
    for (const Case& c : cases) {
        const LoginRun run = OpenWithLogin(Auth_Login, "tim", "secret", c.exchange);
        EXPECT_EQ(run.opened, c.opened) << c.name;
        if (!c.opened) {
            // One number for all the failures here, whether the server refused the AUTH command,
            // the password or the exchange after a cancel.
            EXPECT_EQ(run.lastError, QUENDO_ERROR_LOGIN_REFUSED) << c.name;
        }
        // The script's QUIT comes right after the last step: nothing else was sent.
        EXPECT_TRUE(run.failures.empty()) << c.name << ": " << run.failures.front();
    }
}

// Runs the same exchange twice, so that the result is seen to follow the server's last reply
// alone. The lower-case "username:" shows that the case of the prompt does not matter.
TEST(LoginClearTextTest, ClearTextPromptsGetClearTextAnswers) {
    for (const bool accepted : {true, false}) {
        const LoginRun run =
            OpenWithLogin(Auth_LoginPlain, "tim", "secret",
                          {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 username:\r\n"),
                           Expect("tim\r\n"), Send("334 Password:\r\n"), Expect("secret\r\n"),
                           Send(accepted ? "235 welcome\r\n" : "535 no\r\n")});
        EXPECT_EQ(run.opened, accepted);
        EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    }
}

// The exchange succeeds only on the server's 235, never on a password
// prompt it did not understand.
TEST(LoginClearTextTest, Base64PromptsMakeTheLoginFailWithoutSendingTheSecrets) {
    const LoginRun run =
        OpenWithLogin(Auth_LoginPlain, "tim", "secret",
                      {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"),
                       testsupport::StaySilent(100), Send("334 UGFzc3dvcmQ6\r\n")});
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.transcript, Transcript("AUTH LOGIN PLAIN\r\nQUIT\r\n"));
}

// The comparison covers the whole transcript, because sending the name up to its line break would
// be wrong as well. The session gives up after the prompt and says QUIT.
TEST(LoginClearTextTest, AUserNameWithALineBreakIsNotSent) {
    const LoginRun run = OpenWithLogin(Auth_LoginPlain, "tim\r\nMAIL FROM:<x@y>", "secret",
                                       {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 Username:\r\n")});
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.transcript, Transcript("AUTH LOGIN PLAIN\r\nQUIT\r\n"));
}

// A bare LF counts as a line break too, not just CR LF. The user name has gone out by this point,
// so the transcript holds "tim" but nothing of the password.
TEST(LoginClearTextTest, APasswordWithALineBreakIsNotSent) {
    const LoginRun run = OpenWithLogin(Auth_LoginPlain, "tim", "secret\nRSET",
                                       {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 Username:\r\n"),
                                        Expect("tim\r\n"), Send("334 Password:\r\n")});
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.transcript, Transcript("AUTH LOGIN PLAIN\r\ntim\r\nQUIT\r\n"));
}

// PLAIN takes one round: the credential is part of the AUTH line and the server answers with 235
// at once, with no 334 between them.
TEST(PlainLoginTest, NameAndPasswordGoOutInTheInitialResponse) {
    const LoginRun run =
        OpenWithLogin(Auth_Plain, "tim", "secret",
                      {Expect("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"), Send("235 2.7.0 accepted\r\n")});
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.transcript, Transcript("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\nQUIT\r\n"));
}

constexpr const char* xoauth2Command =
    "AUTH XOAUTH2 dXNlcj10aW1AZXhhbXBsZS5jb20BYXV0aD1CZWFyZXIgeWEyOS50b2tlbgEB\r\n";

TEST(XOAuth2LoginTest, TheUserAndTheBearerTokenGoOutInOneCommand) {
    const LoginRun run = OpenWithLogin(Auth_XOAuth2, "tim@example.com", "ya29.token",
                                       {Expect(xoauth2Command), Send("235 welcome\r\n")});
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// The server's error challenge gets an empty line, and its refusal is the
// outcome.
TEST(XOAuth2LoginTest, AnErrorChallengeIsAnsweredEmptyAndEndsInTheRefusal) {
    const LoginRun run =
        OpenWithLogin(Auth_XOAuth2, "tim@example.com", "ya29.token",
                      {Expect(xoauth2Command), Send("334 eyJzdGF0dXMiOiI0MDEifQ==\r\n"),
                       Expect("\r\n"), Send("535 5.7.8 Username and Password not accepted\r\n")});
    EXPECT_FALSE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.lastError, QUENDO_ERROR_LOGIN_REFUSED);
    // The reply kept is the final 535, not the 334 that came before it, so the caller sees the
    // server's own reason.
    EXPECT_EQ(run.failure.reply, "535 5.7.8 Username and Password not accepted");
}

// The usual AUTH line does not list OAUTHBEARER, so tests that want the token sent must pass this
// one.
constexpr const char* bearerAuthLine = "250-AUTH LOGIN OAUTHBEARER\r\n";
// "n,a=tim@example.com,^Aauth=Bearer ya29.token^A^A"
constexpr const char* oauthBearerCommand =
    "AUTH OAUTHBEARER bixhPXRpbUBleGFtcGxlLmNvbSwBYXV0aD1CZWFyZXIgeWEyOS50b2tlbgEB\r\n";

// RFC 7628 3.2.3: the error challenge gets a single ^A, and the refusal
// follows.
TEST(OAuthBearerLoginTest, AnErrorChallengeIsAnsweredWithASingleSeparator) {
    const LoginRun run = OpenWithLogin(
        Auth_OAuthBearer, "tim@example.com", "ya29.token",
        {Expect(oauthBearerCommand), Send("334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n"),
         Expect("AQ==\r\n"), Send("535 5.7.8 Authentication credentials invalid\r\n")},
        bearerAuthLine);
    EXPECT_FALSE(run.opened);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    EXPECT_EQ(run.lastError, QUENDO_ERROR_LOGIN_REFUSED);
}

// Uses the usual AUTH line, which has LOGIN and others but not OAUTHBEARER. The server does offer
// logins, so the number is NO_USABLE_LOGIN and not NO_AUTH_OFFERED, and the session does not fall
// back to another mechanism.
TEST(OAuthBearerLoginTest, TheTokenGoesOnlyToAServerThatListsTheMechanism) {
    const LoginRun run = OpenWithLogin(Auth_OAuthBearer, "tim@example.com", "ya29.token", {});
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.transcript, Transcript("QUIT\r\n"));
    EXPECT_EQ(run.lastError, QUENDO_ERROR_NO_USABLE_LOGIN);
}

struct AutoCase {
    const char* name;
    std::string authLine;
    std::vector<ScriptStep> exchange;
    bool opened;
    // Compared just when the login is expected to fail; rows that succeed put 0.
    std::uint32_t lastError;
};

// In clear text the automatic login uses CRAM-MD5 alone.
TEST(AutoLoginTest, InClearTextOnlyCramMd5IsChosen) {
    const std::vector<ScriptStep> cramMd5 = {
        Expect("AUTH CRAM-MD5\r\n"),
        Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
        Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("235 welcome\r\n")};
    // CRAM-MD5 is chosen even where it is listed last, and "AUTH=" in the old form is read like
    // "AUTH ". With nothing but PLAIN and LOGIN on offer, the automatic login sends no password at
    // all over this unencrypted connection.
    const std::vector<AutoCase> cases = {
        {"all offered", "250-AUTH PLAIN LOGIN CRAM-MD5\r\n", cramMd5, true, 0},
        {"old form", "250-AUTH=CRAM-MD5\r\n", cramMd5, true, 0},
        {"clear text only", "250-AUTH PLAIN LOGIN\r\n", {}, false, QUENDO_ERROR_NO_USABLE_LOGIN},
    };
    for (const AutoCase& c : cases) {
        const LoginRun run =
            OpenWithLogin(Auth_Auto, "tim", "tanstaaftanstaaf", c.exchange, c.authLine);
        EXPECT_EQ(run.opened, c.opened) << c.name;
        EXPECT_TRUE(run.failures.empty()) << c.name << ": " << run.failures.front();
        if (!c.opened) {
            // Failing is not enough: the transcript must also show that no AUTH was tried before
            // QUIT.
            EXPECT_EQ(run.lastError, c.lastError) << c.name;
            EXPECT_EQ(run.transcript, Transcript("QUIT\r\n")) << c.name;
        }
    }
}

// Seen in the field: a server that answered EHLO with a bare "250 hello"
// still received the user name and the password.
TEST(LoginTest, NoCredentialGoesToAServerThatOffersNoAuth) {
    // The EHLO reply names SIZE in place of AUTH, so each method, chosen by the caller or
    // automatic, must stop before its first command. The reason has to be the same everywhere a
    // host may look: the last error, the failure's code and detail, and the log.
    for (const SmtpAuthMethod method :
         {Auth_CramMd5, Auth_Login, Auth_LoginPlain, Auth_Plain, Auth_XOAuth2, Auth_Auto}) {
        const LoginRun run = OpenWithLogin(method, "tim", "secret", {}, "250-SIZE 1000\r\n");
        EXPECT_FALSE(run.opened) << method;
        EXPECT_EQ(run.transcript, Transcript("QUIT\r\n")) << method;
        EXPECT_EQ(run.lastError, QUENDO_ERROR_NO_AUTH_OFFERED) << method;
        EXPECT_EQ(run.failure.step, SessionStep::Login) << method;
        EXPECT_EQ(run.failure.code, QUENDO_ERROR_NO_AUTH_OFFERED) << method;
        EXPECT_EQ(run.failure.detail, "no AUTH offered") << method;
        // Compares the full list, so a second or repeated log line fails as well.
        EXPECT_EQ(run.log,
                  std::vector<std::string>{
                      "-----The server offers no AUTH; the credentials are not sent"})
            << method;
    }
}

// A refusal keeps the server's words and a number of its own; a broken
// exchange (a prompt the session does not know) is no refusal.
TEST(LoginTest, ARefusedLoginIsItsOwnOutcome) {
    struct Case {
        const char* name;
        SmtpAuthMethod method;
        std::vector<ScriptStep> exchange;
        // 0 marks the row that is no refusal; the loop then checks something else and does not
        // look at `reply`.
        std::uint32_t lastError;
        std::string reply;
    };
    // In "PLAIN refused" the reply has two lines and the expected text is the last of them, so
    // this is what a host gets to see from a multi-line refusal. In "LOGIN third question" it is
    // the server's answer to the cancel.
    const std::vector<Case> cases = {
        {"LOGIN password refused",
         Auth_Login,
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"),
          Send("535 5.7.8 Authentication credentials invalid\r\n")},
         QUENDO_ERROR_LOGIN_REFUSED,
         "535 5.7.8 Authentication credentials invalid"},
        {"CRAM-MD5 not known",
         Auth_CramMd5,
         {Expect("AUTH CRAM-MD5\r\n"), Send("504 5.5.4 Unrecognized authentication type\r\n")},
         QUENDO_ERROR_LOGIN_REFUSED,
         "504 5.5.4 Unrecognized authentication type"},
        {"PLAIN refused",
         Auth_Plain,
         {Expect("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"), Send("535-5.7.8 Username and\r\n"),
          Send("535 5.7.8 Password not accepted\r\n")},
         QUENDO_ERROR_LOGIN_REFUSED,
         "535 5.7.8 Password not accepted"},
        {"LOGIN third question",
         Auth_Login,
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("334 TW9yZT8=\r\n"),
          Expect("*\r\n"), Send("501 5.7.0 cancelled\r\n")},
         QUENDO_ERROR_LOGIN_REFUSED,
         "501 5.7.0 cancelled"},
        {"clear-text LOGIN unknown password prompt",
         Auth_LoginPlain,
         {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 Username:\r\n"), Expect("tim\r\n"),
          Send("334 Secret:\r\n")},
         0,
         ""},
    };
    for (const Case& c : cases) {
        const LoginRun run = OpenWithLogin(c.method, "tim", "secret", c.exchange);
        EXPECT_FALSE(run.opened) << c.name;
        EXPECT_TRUE(run.failures.empty()) << c.name << ": " << run.failures.front();
        EXPECT_EQ(run.failure.step, SessionStep::Login) << c.name;
        // The server did not say no here: the session stopped at a prompt it does not know. The
        // error must therefore differ from LOGIN_REFUSED, and no refusal may be logged, though the
        // failure still names the login step.
        if (c.lastError == 0) {
            EXPECT_NE(run.lastError, QUENDO_ERROR_LOGIN_REFUSED) << c.name;
            EXPECT_TRUE(run.log.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(run.lastError, c.lastError) << c.name;
        EXPECT_EQ(run.failure.code, c.lastError) << c.name;
        EXPECT_EQ(run.failure.reply, c.reply) << c.name;
        // The log line is the fixed text with the same reply that the failure carries, and it is
        // the sole line of the run.
        EXPECT_EQ(run.log,
                  std::vector<std::string>{"-----The server refused the login: " + c.reply})
            << c.name;
    }
}

}  // namespace

// Whatever a login exchange meets, neither the password nor a Base64 form
// that carries it reaches the log.
TEST(LoginLogTest, ThePasswordNeverReachesTheLog) {
    struct Case {
        const char* name;
        SmtpAuthMethod method;
        std::vector<ScriptStep> exchange;
        // The password's own encoded form in this exchange.
        const char* encoded;
    };
    // `encoded` is whatever string holds the password on the wire: for PLAIN and XOAUTH2 the whole
    // response, for the clear-text login the password itself, so that there both searches look for
    // the same text.
    const std::vector<Case> cases = {
        {"LOGIN accepted", Auth_Login,
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("cGE1NS13MHJk\r\n"), Send("235 ok\r\n")},
         "cGE1NS13MHJk"},
        {"LOGIN refused", Auth_Login,
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("cGE1NS13MHJk\r\n"), Send("535 no\r\n")},
         "cGE1NS13MHJk"},
        {"LOGIN PLAIN refused", Auth_LoginPlain,
         {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 Username:\r\n"), Expect("tim\r\n"),
          Send("334 Password:\r\n"), Expect("pa55-w0rd\r\n"), Send("535 no\r\n")},
         "pa55-w0rd"},
        {"PLAIN refused", Auth_Plain,
         {Expect("AUTH PLAIN AHRpbQBwYTU1LXcwcmQ=\r\n"), Send("535 no\r\n")},
         "AHRpbQBwYTU1LXcwcmQ="},
        {"XOAUTH2 refused", Auth_XOAuth2,
         {Expect("AUTH XOAUTH2 dXNlcj10aW0BYXV0aD1CZWFyZXIgcGE1NS13MHJkAQE=\r\n"),
          Send("334 eyJzdGF0dXMiOiI0MDEifQ==\r\n"), Expect("\r\n"), Send("535 no\r\n")},
         "dXNlcj10aW0BYXV0aD1CZWFyZXIgcGE1NS13MHJkAQE="},
    };
    for (const Case& c : cases) {
        const LoginRun run = OpenWithLogin(c.method, "tim", "pa55-w0rd", c.exchange);
        // Needed for the search below to mean anything: if the exchange had stopped early, the
        // password would be missing from the log for the wrong reason.
        EXPECT_TRUE(run.failures.empty()) << c.name << ": " << run.failures.front();
        for (const std::string& line : run.log) {
            EXPECT_EQ(line.find("pa55-w0rd"), std::string::npos) << c.name << ": " << line;
            EXPECT_EQ(line.find(c.encoded), std::string::npos) << c.name << ": " << line;
        }
    }
}

namespace {

// The credential an explicit PLAIN or XOAUTH2 carries goes with the AUTH
// command itself: a server that lists AUTH without that mechanism gets none.
TEST(LoginTest, AnExplicitPlainOrXOAuth2GoesOnlyToAServerThatListsIt) {
    for (const SmtpAuthMethod method : {Auth_Plain, Auth_XOAuth2}) {
        const LoginRun run =
            OpenWithLogin(method, "tim", "secret", {}, "250-AUTH LOGIN CRAM-MD5\r\n");
        EXPECT_FALSE(run.opened) << method;
        EXPECT_EQ(run.transcript, Transcript("QUIT\r\n")) << method;
        EXPECT_EQ(run.lastError, QUENDO_ERROR_NO_USABLE_LOGIN) << method;
        EXPECT_EQ(run.failure.code, QUENDO_ERROR_NO_USABLE_LOGIN) << method;
        EXPECT_EQ(run.failure.step, SessionStep::Login) << method;
    }
}

// A number an earlier call left (20001 from a STARTTLS failure) is no cause
// of a LOGIN exchange that stopped at a prompt it does not know.
TEST(LoginTest, AnExchangeStoppedByAnUnknownPromptLeavesItsOwnNumber) {
    for (const std::uint32_t stale : {QUENDO_ERROR_TLS_UNAVAILABLE, QUENDO_ERROR_NO_USABLE_LOGIN}) {
        // LOGIN answers any two prompts; the clear-text variant knows its
        // prompts' words and stops at others.
        ScriptedServer server(Join({ExtendedGreeting(),
                                    {Expect("AUTH LOGIN PLAIN\r\n"), Send("334 Username:\r\n"),
                                     Expect("tim\r\n"), Send("334 Secret:\r\n")},
                                    QuitSteps()}));
        TestSession session;
        // The reason this test does not use OpenWithLogin, which sets the last error to 0 before
        // it opens the session.
        platform::SetLastError(stale);
        EXPECT_FALSE(session.OpenSession("127.0.0.1", Auth_LoginPlain, "tim", "secret",
                                         server.Port(), ""));
        EXPECT_EQ(session.LastFailure().step, SessionStep::Login) << stale;
        EXPECT_EQ(session.LastFailure().code, WSAEPROTONOSUPPORT) << stale;
        // The text is not needed, but Transcript is called before Failures here as in
        // OpenWithLogin.
        server.Transcript();
        EXPECT_TRUE(server.Failures().empty()) << stale;
    }
}

// A server that quotes the credential back in its refusal: the quote is
// masked before the log, the failure or GetLastReply see it.
TEST(LoginLogTest, AReplyThatEchoesTheCredentialIsMasked) {
    struct Case {
        const char* name;
        SmtpAuthMethod method;
        std::vector<ScriptStep> exchange;
        const char* encoded;
    };
    // PLAIN's refusal quotes the credential twice, so masking just the first occurrence would
    // fail. LOGIN's refusal quotes the Base64 form of the password, which was the last line sent.
    const std::vector<Case> cases = {
        {"PLAIN", Auth_Plain,
         {Expect("AUTH PLAIN AHRpbQBwYTU1LXcwcmQ=\r\n"),
          Send("535 5.7.8 bad AUTH PLAIN AHRpbQBwYTU1LXcwcmQ= (twice: AHRpbQBwYTU1LXcwcmQ=)\r\n")},
         "AHRpbQBwYTU1LXcwcmQ="},
        {"LOGIN", Auth_Login,
         {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect("cGE1NS13MHJk\r\n"),
          Send("535 not cGE1NS13MHJk\r\n")},
         "cGE1NS13MHJk"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(Join({ExtendedGreeting(), c.exchange, QuitSteps()}));
        TestSession session;
        testsupport::LogCapture log;
        EXPECT_FALSE(session.OpenSession("127.0.0.1", c.method, "tim", "pa55-w0rd", server.Port(),
                                         ""));
        EXPECT_EQ(session.LastFailure().code, QUENDO_ERROR_LOGIN_REFUSED) << c.name;
        EXPECT_EQ(session.LastFailure().reply.find(c.encoded), std::string::npos) << c.name;
        EXPECT_NE(session.LastFailure().reply.find("****"), std::string::npos) << c.name;
        for (const std::string& line : log.Messages()) {
            EXPECT_EQ(line.find(c.encoded), std::string::npos) << c.name << ": " << line;
        }
        server.Transcript();
        EXPECT_TRUE(server.Failures().empty()) << c.name;
    }
}

}  // namespace
