// The commands' wire texts and how a log shows them, and a reply's lines,
// with no socket.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "smtp/smtp_command.h"
#include "smtp/smtp_reply.h"

namespace {

// One row of the wire table. The loop calls make when it reaches the row and compares the built
// command's Line, Shown and Address with the last three texts; name only labels a failure.
struct WireCase {
    const char* name;
    std::function<SmtpCommand()> make;
    std::string line;
    // The line without its CRLF, and with a credential replaced by ****. AUTH PLAIN keeps its
    // mechanism in view, while a login answer shows nothing but the mask, even when it is empty.
    std::string shown;
    // The text between the angle brackets of MAIL and RCPT, without parameters. It is empty for
    // the other commands and also for the null sender, so an empty address does not tell these
    // apart.
    std::string address;
};

TEST(SmtpCommandTest, EachCommandsTextIsItsWireLine) {
    const std::vector<WireCase> cases = {
        {"MAIL", [] { return command::Mail("a@b.test"); }, "MAIL FROM:<a@b.test>\r\n",
         "MAIL FROM:<a@b.test>", "a@b.test"},
        {"MAIL with parameters", [] { return command::Mail("a@b.test", "BODY=8BITMIME SIZE=12"); },
         "MAIL FROM:<a@b.test> BODY=8BITMIME SIZE=12\r\n",
         "MAIL FROM:<a@b.test> BODY=8BITMIME SIZE=12", "a@b.test"},
        {"null sender", [] { return command::Mail(""); }, "MAIL FROM:<>\r\n", "MAIL FROM:<>", ""},
        {"RCPT", [] { return command::Rcpt("c@d.test"); }, "RCPT TO:<c@d.test>\r\n",
         "RCPT TO:<c@d.test>", "c@d.test"},
        {"RCPT with parameters", [] { return command::Rcpt("c@d.test", "NOTIFY=NEVER"); },
         "RCPT TO:<c@d.test> NOTIFY=NEVER\r\n", "RCPT TO:<c@d.test> NOTIFY=NEVER", "c@d.test"},
        {"DATA", [] { return command::Data(); }, "DATA\r\n", "DATA", ""},
        {"QUIT", [] { return command::Quit(); }, "QUIT\r\n", "QUIT", ""},
        {"RSET", [] { return command::Rset(); }, "RSET\r\n", "RSET", ""},
        {"EHLO", [] { return command::Ehlo("client.test"); }, "EHLO client.test\r\n",
         "EHLO client.test", ""},
        {"HELO", [] { return command::Helo("client.test"); }, "HELO client.test\r\n",
         "HELO client.test", ""},
        {"STARTTLS", [] { return command::StartTls(); }, "STARTTLS\r\n", "STARTTLS", ""},
        {"AUTH without a response", [] { return command::Auth("CRAM-MD5"); },
         "AUTH CRAM-MD5\r\n", "AUTH CRAM-MD5", ""},
        {"AUTH with a response", [] { return command::Auth("PLAIN", "AHRpbQBzZWNyZXQ="); },
         "AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n", "AUTH PLAIN ****", ""},
        {"login answer", [] { return command::LoginAnswer("c2VjcmV0"); }, "c2VjcmV0\r\n", "****",
         ""},
        {"empty login answer", [] { return command::LoginAnswer(""); }, "\r\n", "****", ""},
    };
    for (const WireCase& c : cases) {
        const SmtpCommand made = c.make();
        EXPECT_FALSE(made.Refused()) << c.name;
        EXPECT_EQ(made.Line(), c.line) << c.name;
        EXPECT_EQ(made.Shown(), c.shown) << c.name;
        EXPECT_EQ(made.Address(), c.address) << c.name;
    }
}

TEST(SmtpCommandTest, ALineBreakInAnOutsideTextMakesNoCommand) {
    const std::vector<std::function<SmtpCommand()>> refused = {
        [] { return command::Mail("a@b.test>\r\nRCPT TO:<x@y.test"); },
        [] { return command::Mail("a@b.test", "SIZE=1\nDATA"); },
        [] { return command::Rcpt("c@d.test\r"); },
        [] { return command::Rcpt("c@d.test", "\r\nQUIT"); },
        [] { return command::Ehlo("client\r\nMAIL FROM:<x@y>"); },
        [] { return command::Helo("\nclient"); },
        [] { return command::Auth("PLAIN\r\n", "x"); },
        [] { return command::Auth("PLAIN", "eA==\r\nQUIT"); },
        [] { return command::LoginAnswer("dXNlcg==\nQUIT"); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const SmtpCommand made = refused[i]();
        EXPECT_TRUE(made.Refused()) << i;
        // Not even the part before the break is kept. An empty login answer differs: it is not
        // refused, and its line is "\r\n".
        EXPECT_EQ(made.Line(), "") << i;
    }
}

// For AUTH the response decides, not the verb: with only a mechanism it carries no credential, and
// the login answers that follow it are the secret ones.
TEST(SmtpCommandTest, OnlyCredentialsAreSecret) {
    EXPECT_TRUE(command::Auth("PLAIN", "AHRpbQBzZWNyZXQ=").Secret());
    EXPECT_TRUE(command::LoginAnswer("dGlt").Secret());
    EXPECT_FALSE(command::Auth("LOGIN").Secret());
    EXPECT_FALSE(command::Quit().Secret());
    EXPECT_FALSE(command::Mail("a@b.test").Secret());
}

}  // namespace

namespace {

TEST(SmtpReplyTest, LinesAreTheTextsLinesWithoutTheirEnds) {
    SmtpReply reply;
    // The last line has no CRLF, so two breaks give three lines. Each keeps its code and the "-"
    // or space after it.
    reply.text = "250-mail.test\r\n250-PIPELINING\r\n250 SIZE 1000";
    EXPECT_EQ(reply.Lines(),
              (std::vector<std::string_view>{"250-mail.test", "250-PIPELINING", "250 SIZE 1000"}));
    reply.text = "221 bye";
    EXPECT_EQ(reply.Lines(), std::vector<std::string_view>{"221 bye"});
    // An empty text still counts as one line, an empty one, so the result is not an empty vector.
    reply.text = "";
    EXPECT_EQ(reply.Lines(), std::vector<std::string_view>{""});
}

}  // namespace
