#include "export/send_operation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "export/host_error.h"
#include "export/mail_settings.h"
#include "export/send_log_texts.h"
#include "export/send_options.h"
#include "mime/header_field.h"
#include "platform/error_codes.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"

namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::Send;
using namespace sendtest;

// Every reply of the scripted server comes at once; a second is ample.
constexpr std::uint32_t REPLY_TIMEOUT_MS = 2000;

// Logged ahead of the line with the error number when no connection comes about; a refused
// greeting or message is not tested for it. The text is given as escaped bytes, so the comparison
// does not depend on the encoding of this source file.
constexpr const char* SMTP_CONNECT_FAILED =
    "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2:\xb2\xbb\xc4\xdc\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7";

// Supplies settings for a local port and a short way to send, so that a test states little more
// than the script and the expected outcome.
class SendOperationTest : public ::testing::Test {
  protected:
    // Goes through StoreMailSettings(), as a host's init would, and so also sets the gb2312
    // charset that a default MailSettings does not have. The tests of the load-time state must
    // therefore not use it.
    MailSettings SettingsFor(std::uint16_t port, std::int32_t loginFlag = 0,
                             const char* sender = SENDER) {
        MailSettings settings;
        StoreMailSettings(settings, "", "127.0.0.1", port, loginFlag, USER, PASSWORD, sender, 0);
        return settings;
    }

    // Takes plain C strings because the tests also pass null for the recipients, the subject and
    // the content.
    int Run(const MailSettings& settings, const char* recipients, const char* subject,
            const char* content) {
        return RunSendOperation(settings, recipients, subject, content, REPLY_TIMEOUT_MS);
    }

    testsupport::LogCapture log;
};

TEST_F(SendOperationTest, AcceptedMessageGoesOutWholeAndIsLoggedFromStartToEnd) {
    ScriptedServer server(AcceptingScript({"a@quendo.test", "b@quendo.test"}));
    const std::string body = "first line\nsecond line, price=3\n.dot line";
    EXPECT_EQ(Run(SettingsFor(server.Port()), "A <a@quendo.test>; b@quendo.test", "Greetings",
                  body.c_str()),
              0);

    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
    const std::string header = HeaderOf(DataText(transcript));
    EXPECT_THAT(header, StartsWith("From: Veltrano <sender@quendo.test>\r\n"
                                   "To: A <a@quendo.test>,b@quendo.test\r\n"
                                   "Subject: Greetings\r\n"));
    EXPECT_THAT(header, HasSubstr("Reply-To: Veltrano <sender@quendo.test>\r\n"));
    EXPECT_THAT(BodyOf(DataText(transcript)),
                HasSubstr("first line\r\nsecond line, price=3D3\r\n..dot line"));
    EXPECT_THAT(log.Messages(),
                ElementsAre(SEND_START_TEXT,
                            // The host's line breaks are escaped in the log.
                            ParametersLine("A <a@quendo.test>; b@quendo.test", "Greetings",
                                           "first line\\nsecond line, price=3\\n.dot line"),
                            SEND_SUCCEEDED_TEXT, SEND_END_TEXT));
    EXPECT_THAT(log.Sources(), Each(StartsWith("EmailProcess:")));
}

// The values 2 and -1 are here because a plain test for non-zero would log in for them as well.
// The script is built from the same flag, so a wrong greeting shows up among the server's
// failures.
TEST_F(SendOperationTest, LoginFlagOneLogsInWithLoginAndEveryOtherValueGreetsWithHelo) {
    for (const std::int32_t loginFlag : {1, 0, 2, -1}) {
        SCOPED_TRACE("loginFlag " + std::to_string(loginFlag));
        ScriptedServer server(AcceptingScript({"a@quendo.test"}, loginFlag));
        EXPECT_EQ(Run(SettingsFor(server.Port(), loginFlag), "a@quendo.test", "s", "b"), 0);
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
    }
}

TEST_F(SendOperationTest, EmptySenderGivesEmptyFromAndNoReplyTo) {
    // The script gets the empty sender too, as it has to expect the matching MAIL command.
    ScriptedServer server(AcceptingScript({"a@quendo.test"}, 0, ""));
    EXPECT_EQ(Run(SettingsFor(server.Port(), 0, ""), "a@quendo.test", "s", "b"), 0);
    const std::string header = HeaderOf(DataText(server.Transcript()));
    EXPECT_THAT(server.Failures(), IsEmpty());
    // The From line stays, with nothing after its colon, whereas Reply-To is left out altogether.
    EXPECT_THAT(header, StartsWith("From: \r\nTo: a@quendo.test\r\n"));
    EXPECT_THAT(header, Not(HasSubstr("Reply-To:")));
}

// Null and the empty string must have the same effect, so both go through the same checks.
TEST_F(SendOperationTest, EmptyAndNullSubjectAndBodyLeaveTheMessageAsCreated) {
    for (const bool useNull : {false, true}) {
        SCOPED_TRACE(useNull ? "null texts" : "empty texts");
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        const char* nothing = useNull ? nullptr : "";
        EXPECT_EQ(Run(SettingsFor(server.Port()), "a@quendo.test", nothing, nothing), 0);
        const std::string data = DataText(server.Transcript());
        EXPECT_THAT(server.Failures(), IsEmpty());
        // The Subject line is present but empty, and Date follows it directly.
        EXPECT_THAT(HeaderOf(data), HasSubstr("\r\nSubject: \r\nDate: "));
        EXPECT_THAT(BodyOf(data), Not(HasSubstr("\r\n\r\n")));
        // A null text is logged just as an empty one.
        EXPECT_THAT(log.Messages(), Contains(ParametersLine("a@quendo.test", "", "")));
    }
}

TEST_F(SendOperationTest, RecipientListThatCannotBeParsedStillRunsTheMailTransaction) {
    // The cast gives both entries the type const char*; with a bare nullptr the element type of
    // the list could not be deduced. In the first entry the brackets are the wrong way round, so
    // no address can be taken from it.
    for (const char* recipients :
         {"a@quendo.test>, <b@quendo.test", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(recipients ? recipients : "null");
        // An envelope without recipients: MAIL is followed by DATA with no RCPT between them. The
        // send returns 0 because this server accepts the message all the same.
        ScriptedServer server(
            Join({OpeningSteps(0), EnvelopeSteps(SENDER, {}), DataAndQuitSteps()}));
        EXPECT_EQ(Run(SettingsFor(server.Port()), recipients, "s", "b"), 0);
        const std::string transcript = server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
        EXPECT_THAT(transcript, Not(HasSubstr("RCPT")));
        EXPECT_THAT(HeaderOf(DataText(transcript)), HasSubstr("\r\nTo: \r\n"));
    }
}

// Encoding a header text costs several times its size (a 100 MB subject once
// cost 2 GB): one past the documented limit is refused before connecting,
// with its own number; one at the limit still goes.
TEST_F(SendOperationTest, RegressionASubjectPastTheLongestHeaderTextIsRefusedBeforeConnecting) {
    const std::string atLimit(longestHeaderText, 's');
    ScriptedServer accepting(AcceptingScript({"a@quendo.test"}));
    EXPECT_EQ(Run(SettingsFor(accepting.Port()), "a@quendo.test", atLimit.c_str(), "b"), 0);
    EXPECT_THAT(accepting.Failures(), IsEmpty());

    const std::string pastLimit(longestHeaderText + 1, 's');
    ScriptedServer unused(AcceptingScript({"a@quendo.test"}));
    EXPECT_EQ(Run(SettingsFor(unused.Port()), "a@quendo.test", pastLimit.c_str(), "b"), -1);
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_TEXT_TOO_LONG);
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr(std::to_string(longestHeaderText)));
    unused.Transcript();
    EXPECT_EQ(unused.ConnectionCount(), 0);
}

// The log stops at the error number: a failed send writes neither the success line nor the end
// line.
TEST_F(SendOperationTest, RefusedConnectionLogsTheSocketError) {
    EXPECT_EQ(Run(SettingsFor(ClosedPort()), "a@quendo.test", "s", "b"), -1);
    EXPECT_THAT(log.Messages(),
                ElementsAre(SEND_START_TEXT, ParametersLine("a@quendo.test", "s", "b"),
                            SMTP_CONNECT_FAILED, OpenFailedLine(10061)));
}

TEST_F(SendOperationTest, EachLogLineNamesTheLineOfItsOwnCall) {
    ScriptedServer accepting(AcceptingScript({"a@quendo.test"}));
    EXPECT_EQ(Run(SettingsFor(accepting.Port()), "a@quendo.test", "s", "b"), 0);
    const std::vector<std::string> delivered = log.Sources();
    // A delivered send logs four lines, and a set of four sources means that no two of them share
    // one.
    EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()).size(), 4u);

    // Declared outside the blocks because each capture ends with its block, while the two sources
    // are compared afterwards.
    std::string openFailed, transmitFailed;
    {
        // A capture of its own, so that back() is the last line of this send and not of the
        // delivered one before it.
        testsupport::LogCapture refusedLog;
        EXPECT_EQ(Run(SettingsFor(ClosedPort()), "a@quendo.test", "s", "b"), -1);
        openFailed = refusedLog.Sources().back();
    }
    {
        testsupport::LogCapture rejectedLog;
        // This server accepts the greeting and refuses MAIL, so the send fails while transmitting
        // and not while opening.
        ScriptedServer rejecting(
            Join({OpeningSteps(0),
                  {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("550 no\r\n"),
                   Expect("QUIT\r\n"), Send("221 bye\r\n")}}));
        EXPECT_EQ(Run(SettingsFor(rejecting.Port()), "a@quendo.test", "s", "b"), -1);
        transmitFailed = rejectedLog.Sources().back();
    }
    EXPECT_THAT(openFailed, StartsWith("EmailProcess:"));
    EXPECT_THAT(transmitFailed, StartsWith("EmailProcess:"));
    // The two kinds of failure are logged by different calls, so the source alone tells them
    // apart.
    EXPECT_NE(openFailed, transmitFailed);
}

// The closing's QUIT exchange does not replace the refused greeting's number.
TEST_F(SendOperationTest, RefusedGreetingLogsItsOwnNumberWhateverTheClosingDid) {
    struct Case {
        const char* name;
        std::vector<testsupport::ScriptStep> script;
        // The numbers that are acceptable in the last log line; one match is enough.
        std::vector<int> lastErrors;
    };
    const Case cases[] = {
        {"QUIT answered",
         {Send("554 go away\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")},
         {10043}},
        {"QUIT unanswered",
         {Send("554 go away\r\n"), Expect("QUIT\r\n"), CloseConnection()},
         {10043}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture caseLog;
        ScriptedServer server(c.script);
        EXPECT_EQ(Run(SettingsFor(server.Port()), "a@quendo.test", "s", "b"), -1);
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
        const std::vector<std::string> messages = caseLog.Messages();
        // Stops here on an empty log, since back() on an empty vector is undefined.
        ASSERT_FALSE(messages.empty());
        std::vector<std::string> expected;
        for (const int lastError : c.lastErrors) expected.push_back(OpenFailedLine(lastError));
        // The roles are turned round: the container is the list of acceptable lines, and the
        // element sought in it is the one that was logged last.
        EXPECT_THAT(expected, Contains(messages.back()));
        EXPECT_THAT(messages, Not(Contains(SEND_END_TEXT)));
    }
}

TEST_F(SendOperationTest, RefusedMessageLogsTheServersReplyAndStillSaysQuit) {
    // MAIL is accepted and RCPT refused, so the script goes on to QUIT without DATA.
    ScriptedServer server(
        Join({OpeningSteps(0),
              {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250 ok\r\n"),
               Expect("RCPT TO:<nobody@quendo.test>\r\n"), Send("550 no such user\r\n"),
               Expect("QUIT\r\n"), Send("221 bye\r\n")}}));
    EXPECT_EQ(Run(SettingsFor(server.Port()), "nobody@quendo.test", "s", "b"), -1);
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
    // The server's reply is logged without its line ending, and no line about the connection
    // appears, because the session had been opened.
    EXPECT_THAT(log.Messages(),
                ElementsAre(SEND_START_TEXT, ParametersLine("nobody@quendo.test", "s", "b"),
                            TransmitFailedLine("550 no such user")));
}

// The address is refused before the transaction's first command.
TEST_F(SendOperationTest, LineBreakInARecipientAddressAddsNoCommand) {
    ScriptedServer server(Join({OpeningSteps(0), {Expect("QUIT\r\n"), Send("221 bye\r\n")}}));
    // Sent as it stands, the break would end the RCPT line and make RSET a command of its own.
    EXPECT_EQ(Run(SettingsFor(server.Port()), "x <a@quendo.test\r\nRSET>", "s", "b"), -1);
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
    EXPECT_THAT(transcript, Not(HasSubstr("RSET")));
    EXPECT_THAT(transcript, Not(HasSubstr("RCPT")));
    EXPECT_THAT(transcript, Not(HasSubstr("MAIL")));
}

TEST_F(SendOperationTest, LineBreakInARecipientNameAddsNoHeaderLine) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    // Here the breaks are in the display name and the subject, not in an address, and the message
    // is still delivered; compare the test above, where the send fails.
    EXPECT_EQ(Run(SettingsFor(server.Port()), "Evil\r\nBcc: victim <a@quendo.test>",
                  "s\r\nBcc: other@quendo.test", "b"),
              0);
    const std::string header = HeaderOf(DataText(server.Transcript()));
    EXPECT_THAT(server.Failures(), IsEmpty());
    // Looks for the word at the start of a line, where it would be a header of its own. Within the
    // To or Subject line it may remain.
    EXPECT_THAT(header, Not(HasSubstr("\nBcc")));
}

TEST_F(SendOperationTest, SendBeforeAnyInitHasNoServerAndFailsToConnect) {
    // A default MailSettings is the state before StoreMailSettings() has run: no server name and
    // port 0.
    const MailSettings loadTime;
    EXPECT_EQ(Run(loadTime, "a@quendo.test", "s", "b"), -1);
    // An empty name does not resolve (10022), except on Windows, where it
    // names the machine itself, whose port 0 refuses (10061).
    EXPECT_THAT(
        log.Messages(),
        ElementsAre(SEND_START_TEXT, ParametersLine("a@quendo.test", "s", "b"), SMTP_CONNECT_FAILED,
                    AnyOf(OpenFailedLine(10022), OpenFailedLine(10061))));
}

TEST_F(SendOperationTest, LoadTimeCharsetIsEmptySoAnEightBitBodyNamesNoCharset) {
    // The load-time settings have no sender either, so the script expects an empty one.
    ScriptedServer server(AcceptingScript({"a@quendo.test"}, 0, ""));
    MailSettings loadTime;
    // Host and port are filled in by hand because StoreMailSettings() would set the charset as
    // well, and its absence is what is tested.
    std::snprintf(loadTime.serverHost, sizeof loadTime.serverHost, "127.0.0.1");
    loadTime.serverPort = server.Port();
    EXPECT_EQ(Run(loadTime, "a@quendo.test", "s", "\xd6\xd0\xce\xc4"), 0);
    const std::string header = HeaderOf(DataText(server.Transcript()));
    EXPECT_THAT(server.Failures(), IsEmpty());
    EXPECT_THAT(header, Not(HasSubstr("charset")));
}

TEST_F(SendOperationTest, InitCharsetLabelsAnEightBitBodyAndSubject) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    EXPECT_EQ(
        Run(SettingsFor(server.Port()), "a@quendo.test", "\xd6\xd0\xce\xc4", "\xd6\xd0\xce\xc4"),
        0);
    const std::string header = HeaderOf(DataText(server.Transcript()));
    // Every byte above 127 becomes "=" and two hex digits, so the four bytes D6 D0 CE C4 give
    // =D6=D0=CE=C4, with the charset named in front.
    EXPECT_THAT(header, HasSubstr("Subject: =?gb2312?q?=D6=D0=CE=C4?=\r\n"));
    EXPECT_THAT(header, HasSubstr("Content-Type: text/plain; charset=gb2312\r\n"));
}

// Each case turns on one switch and leaves the other at 0. The content is the same, so with the
// MIME switch alone even text that looks like HTML is labelled text/plain.
TEST_F(SendOperationTest, HtmlAndMimeSwitchesShapeTheBodyAsParts) {
    struct Case {
        const char* name;
        std::int32_t htmlSwitch;
        std::int32_t mimeSwitch;
        // Compared with its line folding: the related type puts the boundary on a continuation
        // line, the mixed type keeps it on the same line.
        const char* rootType;
        const char* partType;
    };
    const Case cases[] = {
        {"html", 1, 0, "Content-Type: multipart/related;\r\n boundary=", "text/html"},
        {"mime", 0, 1, "Content-Type: multipart/mixed; boundary=", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        MailSettings settings = SettingsFor(server.Port());
        settings.htmlSwitch = c.htmlSwitch;
        settings.mimeSwitch = c.mimeSwitch;
        EXPECT_EQ(Run(settings, "a@quendo.test", "s", "<p>hello</p>"), 0);
        const std::string data = DataText(server.Transcript());
        EXPECT_THAT(server.Failures(), IsEmpty());
        EXPECT_THAT(HeaderOf(data), HasSubstr(c.rootType));
        EXPECT_THAT(BodyOf(data), HasSubstr(std::string("Content-Type: ") + c.partType));
        // The content has no character that needs escaping, so it must appear in the part
        // unchanged.
        EXPECT_THAT(BodyOf(data), HasSubstr("<p>hello</p>"));
    }
}

// One option set for a send, and what the send shows of it.
struct OptionEffect {
    // Name and value are passed to SetSendOption() as text, the way a host would give them.
    const char* name;
    const char* value;
    // The HELO line the server must see; empty: the machine's own.
    std::string helo;
    // Called after the send has succeeded, with the message header and the log lines of that send
    // alone.
    std::function<void(const std::string& header, const std::vector<std::string>& log)> check;
};

TEST_F(SendOperationTest, OptionsReachTheMessageTheSessionAndTheLog) {
    const std::vector<OptionEffect> effects = {
        {"log_content", "0", "",
         [](const std::string&, const std::vector<std::string>& messages) {
             EXPECT_THAT(messages, Contains(HasSubstr("(not logged)")));
             // The subject and the body in the request both contain "secret", so a leak of either
             // would show in some line.
             EXPECT_THAT(messages, Each(Not(HasSubstr("secret subject"))));
             EXPECT_THAT(messages, Each(Not(HasSubstr("secret body"))));
         }},
        {"verify", "none", "",
         [](const std::string&, const std::vector<std::string>& messages) {
             EXPECT_THAT(messages, Contains(HasSubstr("certificate is not verified")));
         }},
        {"helo_name", "client.quendo.test", "client.quendo.test",
         [](const std::string&, const std::vector<std::string>&) {}},
        {"log_dialogue", "1", "",
         [](const std::string&, const std::vector<std::string>& messages) {
             EXPECT_THAT(messages, Contains("C: MAIL FROM:<sender@quendo.test>"));
             EXPECT_THAT(messages, Contains("S: 354 go ahead"));
             EXPECT_THAT(messages, Contains("C: QUIT"));
             // The message text stays out of the dialogue lines.
             EXPECT_THAT(messages, Contains(StartsWith("C: (message text, ")));
             // Looks at the client's dialogue lines alone: with log_content left as it is, the
             // line with the parameters does contain the subject and the body.
             for (const std::string& line : messages) {
                 if (line.starts_with("C: ")) {
                     EXPECT_THAT(line, Not(HasSubstr("secret")));
                 }
             }
         }},
        {"charset", "ISO-8859-15", "",
         [](const std::string& header, const std::vector<std::string>&) {
             // The charset name is written in lower case, each space becomes an underscore, and
             // the byte E9 becomes =E9.
             EXPECT_THAT(header, HasSubstr("Subject: =?iso-8859-15?q?secret_subject_=E9?=\r\n"));
         }},
    };
    for (const OptionEffect& effect : effects) {
        SCOPED_TRACE(std::string(effect.name) + " " + effect.value);
        testsupport::LogCapture caseLog;
        const std::string helo = effect.helo.empty() ? testsupport::MachineHostName() : effect.helo;
        // The opening is written out here because the name after HELO changes with the option.
        ScriptedServer server(
            Join({{Send("220 ready\r\n"), Expect("HELO " + helo + "\r\n"), Send("250 hello\r\n")},
                  EnvelopeSteps(SENDER, {"a@quendo.test"}),
                  DataAndQuitSteps()}));
        SendSnapshot snapshot;
        snapshot.settings = SettingsFor(server.Port());
        snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
        std::string refusal;
        // A refused option ends the test, as the send would otherwise run without the setting it
        // is meant to show.
        ASSERT_TRUE(SetSendOption(snapshot.options, effect.name, effect.value, refusal));
        SendRequest request;
        request.to = "a@quendo.test";
        // The byte above 127 forces the subject to be encoded; a plain ASCII subject would give
        // the charset option nothing to label.
        request.subject = "secret subject \xe9";
        request.text = "secret body";
        EXPECT_EQ(RunSendOperation(snapshot, request), 0);
        const std::string header = HeaderOf(DataText(server.Transcript()));
        EXPECT_THAT(server.Failures(), IsEmpty());
        effect.check(header, caseLog.Messages());
    }
}

TEST_F(SendOperationTest, TheTimeOutOptionBoundsEachWait) {
    // The silence of 1500 ms outlasts the 200 ms set below, so the wait for the greeting has to
    // end by time-out.
    ScriptedServer server({testsupport::StaySilent(1500)});
    SendSnapshot snapshot;
    snapshot.settings = SettingsFor(server.Port());
    std::string refusal;
    // The time-out is set through the option alone, so the 200 in the sentence shows that the text
    // value was converted and reached the session.
    ASSERT_TRUE(SetSendOption(snapshot.options, "timeout_ms", "200", refusal));
    SendRequest request;
    // Subject and text can stay unset, because the send does not get past the greeting.
    request.to = "a@quendo.test";
    EXPECT_EQ(RunSendOperation(snapshot, request), -1);
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr("no answer within 200 ms"));
}

}  // namespace

namespace {

// A reply or a host text holding line breaks or terminal controls cannot add
// a line of its own to the log, nor reach a terminal showing it.
TEST_F(SendOperationTest, OutsideTextsCannotForgeLogLinesNorDriveATerminal) {
    const std::string forged =
        std::string("2026-12-24 12:00:00.000 500 root EmailProcess:96 ") + SEND_SUCCEEDED_TEXT;
    ScriptedServer server(
        Join({OpeningSteps(0),
              {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("250 ok\r\n"),
               Expect("RCPT TO:<nobody@quendo.test>\r\n"),
               Send("550 no such user\n" + forged + "\x1b[32m\r\n"), Expect("QUIT\r\n"),
               Send("221 bye\r\n")}}));
    EXPECT_EQ(Run(SettingsFor(server.Port()), "nobody@quendo.test",
                  "subject\r\n2026-12-24 12:00:00.000 500 root EmailProcess:1 x", "\x1b]0;title\x07"),
              -1);
    EXPECT_THAT(server.Failures(), IsEmpty()) << server.Transcript();
    const std::vector<std::string> messages = log.Messages();
    EXPECT_THAT(messages, Not(Contains(SEND_SUCCEEDED_TEXT)));
    EXPECT_EQ(log.Whole().find('\x1b'), std::string::npos);
    EXPECT_EQ(log.Whole().find('\r'), std::string::npos);
    EXPECT_THAT(messages,
                ElementsAre(SEND_START_TEXT,
                            ParametersLine("nobody@quendo.test",
                                           "subject\\r\\n2026-12-24 12:00:00.000 500 root "
                                           "EmailProcess:1 x",
                                           "\\x1b]0;title\\x07"),
                            TransmitFailedLine("550 no such user\\n" + forged + "\\x1b[32m")));
}

}  // namespace
