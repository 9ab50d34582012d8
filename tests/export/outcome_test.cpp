// What a send tells of its outcome: every recipient's fate, the message's
// real state (sent, partial, refused, temporary, unknown), the server's queue
// id and final reply, the enhanced status code, and logins whose prompts are
// worded any way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/host_error.h"
#include "export/kept_sessions.h"
#include "export/send_operation.h"
#include "export/send_result.h"
#include "platform/error_codes.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;
using testsupport::StaySilent;
using namespace sendtest;

// The limit Run gives each send before it applies a case's own options, so a case that passes
// timeout_ms replaces it. It only has to be longer than a local server needs to answer; lowering
// it much would make the cases that expect success depend on the machine's speed.
constexpr std::uint32_t REPLY_TIMEOUT_MS = 2000;
// Short, for the cases that wait for a time-out.
constexpr std::uint32_t SHORT_TIMEOUT_MS = 300;
// Searched for as a part of both the host's sentence and a log line, so the two may add text
// around it, but the words themselves must stay the same in both places.
constexpr const char* UNKNOWN_OUTCOME_SENTENCE =
    "the server may have accepted the message; do not resend blindly";

// The greeting holds the name of the machine the tests run on, so the expected line is built at
// run time rather than written out.
std::string Ehlo() {
    return "EHLO " + testsupport::MachineHostName() + "\r\n";
}

// Greeting and EHLO (the option pipelining=auto greets with EHLO) with the
// extensions given, one a line.
std::vector<ScriptStep> ExtendedOpening(const std::vector<std::string>& extensions) {
    // In an SMTP reply a hyphen after the code says that more lines follow and a blank marks the
    // last one. With no extension the hello line is itself the last.
    std::string reply = "250";
    reply += extensions.empty() ? " hello\r\n" : "-hello\r\n";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        // The last extension gets the blank, the earlier ones the hyphen. For {"PIPELINING", "SIZE
        // 10240000"} the reply is "250-hello", "250-PIPELINING", "250 SIZE 10240000"; a hyphen on
        // the last line would leave the client waiting for more.
        reply += (i + 1 == extensions.size() ? "250 " : "250-") + extensions[i] + "\r\n";
    }
    return {Send("220 ready\r\n"), Expect(Ehlo()), Send(reply)};
}

// Ends a script in which the client takes its leave in the ordinary way. Cases where the
// connection must end without a QUIT leave this out and say so with their own steps.
std::vector<ScriptStep> QuitAndClose() {
    return Join({Quit(), {CloseConnection()}});
}

// The parameters are put straight after the closing bracket, so a caller has to include the
// leading blank: Mail(" SMTPUTF8") expects "MAIL FROM:<sender> SMTPUTF8". Called without any, it
// expects a MAIL line that ends right after the bracket, so a parameter the server did not offer
// does not match.
std::vector<ScriptStep> Mail(const std::string& parameters = "") {
    return {Expect("MAIL FROM:<" + std::string(SENDER) + ">" + parameters + "\r\n"),
            Send("250 ok\r\n")};
}

// The reply is given without its line end, which is added here. The address is compared as raw
// bytes, so a UTF-8 address must arrive unconverted to match.
std::vector<ScriptStep> Rcpt(const std::string& address, const std::string& reply = "250 ok") {
    return {Expect("RCPT TO:<" + address + ">\r\n"), Send(reply + "\r\n")};
}

// The message text is read up to its end-of-data line but not compared. The final reply may hold
// several lines with "\r\n" between them; only the last line end is added here.
std::vector<ScriptStep> Data(const std::string& finalReply = "250 queued") {
    return {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
            Send(finalReply + "\r\n")};
}

// The field `what` of the thread's last send, as QUENDO_DLLGetLastResult
// gives it.
std::string Field(const char* what) {
    // Asks twice: with no buffer the call gives the length, without the terminating zero, and the
    // second call fills a buffer one byte larger. For "sent" that is 4, then a buffer of 5, cut
    // back to 4 so that comparisons do not see the zero. Since the result belongs to the thread's
    // last send, read it on the thread that called Run and before the next Run.
    const std::int32_t length = CopyLastResultField(what, nullptr, 0);
    // A negative length means there is no such field. The text returned then matches no expected
    // value and shows the wrong name in the failure, where an empty string could pass for an empty
    // field.
    if (length < 0) return "<no field " + std::string(what) + ">";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    CopyLastResultField(what, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Shared by all the tests of this file, the parameterised ones through derived classes. Run does
// one whole send on the test's own thread, and the checks afterwards read what that send left
// behind: the host error, the fields and the log.
class OutcomeTest : public ::testing::Test {
  protected:
    // A send with keep_alive leaves its connection open after it returns. Closing it here keeps it
    // from outliving its test and its scripted server.
    void TearDown() override { CloseKeptSessions(); }

    // A send to `to` with the options given (name, value).
    int Run(std::uint16_t port, const std::string& to,
            const std::vector<std::pair<const char*, const char*>>& options = {},
            std::int32_t loginFlag = 0) {
        // A new snapshot for each call, so no option carries over from one send to the next; two
        // sends in one test share just what the library itself keeps, such as a kept session.
        SendSnapshot snapshot;
        StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, loginFlag, USER, PASSWORD,
                          SENDER, 0);
        // Set before the loop below, so that a timeout_ms among the options wins. In the other
        // order the cases that wait for a time-out would wait 2000 ms instead of their 300.
        snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
        // The options go in by name and as text, so the names and the parsing of the values are
        // tested along with the send.
        for (const auto& [name, value] : options) {
            std::string refusal;
            // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
            // do not compile in a function that returns int. A refused option therefore fails the
            // test, but the send still runs.
            EXPECT_TRUE(SetSendOption(snapshot.options, name, value, refusal)) << refusal;
        }
        SendRequest request;
        request.to = to;
        request.subject = "Subject";
        request.text = "Body";
        return RunSendOperation(snapshot, request);
    }

    // Looks for the part inside single messages; a text spread over two log messages is not found.
    bool LogHas(const std::string& part) const {
        for (const std::string& line : log.Messages()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // gtest builds a new fixture object for each test and each parameter, so the capture begins
    // anew with it.
    testsupport::LogCapture log;
};

// ---- LOGIN whatever its prompts say ------------------------------------------

struct PromptCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // letters, digits or underscores only, as gtest demands.
    const char* name;
    // The whole challenge line with its 334 code but without the line end, so that a case can also
    // leave out the blank after the code.
    const char* firstPrompt;
    const char* secondPrompt;
};

// gtest finds this overload by the argument's type, so it has to stay in the same namespace as the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const PromptCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds a parameter to the common fixture, so Run and Field work unchanged inside TEST_P.
class LoginPromptTest : public OutcomeTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(LoginPromptTest, TheFirstChallengeGetsTheUserNameAndTheSecondThePassword) {
    const PromptCase& c = GetParam();
    // The two expected answers are the same for all cases while the challenges differ: what the
    // client sends is thus shown to depend on the order of the challenges and not on their text. A
    // client that searched the prompts for known words would fail on the empty ones.
    ScriptedServer server(
        Join({ExtendedOpening({"AUTH LOGIN"}),
              {Expect("AUTH LOGIN\r\n"), Send(std::string(c.firstPrompt) + "\r\n"),
               Expect("dXNlcg==\r\n"), Send(std::string(c.secondPrompt) + "\r\n"),
               Expect("c2VjcmV0\r\n"), Send("235 2.7.0 ok\r\n")},
              Mail(),
              Rcpt("a@quendo.test"),
              Data(),
              QuitAndClose()}));
    // The last argument turns the login on. The sentence is printed if the check fails, which
    // tells the step that went wrong without a debugger.
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {}, 1), 0) << ThreadHostError().sentence;
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

// The cases go from the usual prompts through other spellings to none at all. The last two differ
// by one blank: "334 " has an empty prompt, "334" has not even the separator, and a parser that
// expects a character after the code would stumble there.
INSTANTIATE_TEST_SUITE_P(
    Prompts, LoginPromptTest,
    testing::Values(PromptCase{"UsernamePassword", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6"},
                    // "User Name\0" and "Password\0", as aiosmtpd asks.
                    PromptCase{"UserNameWithZeroByte", "334 VXNlciBOYW1lAA==", "334 UGFzc3dvcmQA"},
                    PromptCase{"LowerCase", "334 dXNlcm5hbWU=", "334 cGFzc3dvcmQ="},
                    PromptCase{"EmptyPrompts", "334 ", "334 "},
                    PromptCase{"CodeAlone", "334", "334"}),
    [](const auto& info) { return std::string(info.param.name); });

// LOGIN has two answers to give, so a further 334 cannot be met. The client must send "*", which
// in SMTP cancels the authentication, and read the 501 before it says QUIT; sending QUIT at once
// would be taken as an answer to the challenge.
TEST_F(OutcomeTest, AThirdLoginQuestionIsCancelledAndTheLoginReportedRefused) {
    ScriptedServer server(
        Join({ExtendedOpening({"AUTH LOGIN"}),
              {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dXNlcg==\r\n"),
               Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("334 T25lIG1vcmU/\r\n"),
               Expect("*\r\n"), Send("501 5.7.0 cancelled\r\n")},
              QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {}, 1), -1);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // The server never sent a refusal of the credentials as such, yet the host gets the login
    // number and the status "refused", so that it need not know of this special case.
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_LOGIN_REFUSED);
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr("login refused by 127.0.0.1"));
    // The log has its own wording, apart from the host's sentence, so each is checked by its own
    // text.
    EXPECT_TRUE(LogHas("refused the login"));
    EXPECT_EQ(Field("status"), "refused");
}

// ---- Recipients --------------------------------------------------------------

TEST_F(OutcomeTest, A251ForwardingReplyAcceptsTheRecipient) {
    // 251 is a success code like 250, though its text speaks of a user who is not local. The
    // second recipient and the DATA step show that the send goes on after it.
    ScriptedServer server(Join({OpeningSteps(0), Mail(),
                                Rcpt("a@quendo.test", "251 2.1.5 user not local; will forward"),
                                Rcpt("b@quendo.test"), Data(), QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), "a@quendo.test, b@quendo.test"), 0) << ThreadHostError().sentence;
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // The list has one address a line in the order given, and the last line is ended too; a host
    // that splits at the line breaks gets an empty piece at the end.
    EXPECT_EQ(Field("accepted"), "a@quendo.test\nb@quendo.test\n");
    EXPECT_EQ(Field("status"), "sent");
}

// One row drives both sides: PartialScript builds the server from it and the test compares the
// outcome with it. The fields must therefore agree with each other, since a wrong row makes a
// script the client cannot follow.
struct PartialCase {
    const char* name;
    // Decides whether the server offers PIPELINING. The client runs with the same options either
    // way, so the offer alone makes it send the commands in one batch or one by one.
    bool pipelined;
    // The replies to the three RCPTs.
    std::vector<std::string> replies;
    // DATA's reply when no recipient is accepted (pipelined: DATA is sent).
    std::string dataReply;
    // 0 as soon as one recipient got the message, even when others were refused; -1 when nobody
    // did.
    int result;
    std::string status;
    // Also tells PartialScript whether the message text will be sent, so it must be empty exactly
    // when no reply accepts.
    std::string accepted;
    // One line for each refused recipient: the address, a blank and the server's reply, code
    // included.
    std::string refused;
};

void PrintTo(const PartialCase& c, std::ostream* out) {
    *out << c.name;
}

// The order must match the recipient list the test passes to Run, as the scripts expect the RCPT
// lines in this order.
const std::vector<std::string> THREE = {"a@quendo.test", "b@quendo.test", "c@quendo.test"};

// Builds one of four dialogues: sequential or pipelined, each with or without an accepted
// recipient. The pipelined one without any splits once more on the server's answer to DATA.
std::vector<ScriptStep> PartialScript(const PartialCase& c) {
    const bool anyAccepted = c.accepted != "";
    // The sequential server offers 8BITMIME, so it too answers EHLO with an extension and differs
    // by the missing PIPELINING.
    std::vector<ScriptStep> script =
        c.pipelined ? ExtendedOpening({"PIPELINING"}) : ExtendedOpening({"8BITMIME"});
    if (c.pipelined) {
        // With pipelining the client sends MAIL, the three RCPTs and DATA before it reads a reply,
        // so the server expects them as one block and then gives five replies together. With
        // ONE_REFUSED these are 250, 250, 550, 250 and 354, and the client has to match the 550 to
        // the second address by position.
        std::string batch = "MAIL FROM:<" + std::string(SENDER) + ">\r\n";
        for (const std::string& to : THREE) batch += "RCPT TO:<" + to + ">\r\n";
        batch += "DATA\r\n";
        std::string replies = "250 ok\r\n";
        for (const std::string& reply : c.replies) replies += reply + "\r\n";
        // DATA is on its way before the client knows whether anybody was accepted, so even a case
        // that refuses all three needs a reply to it.
        replies += (anyAccepted ? "354 go ahead" : c.dataReply) + "\r\n";
        script.push_back(Expect(batch));
        script.push_back(Send(replies));
        if (anyAccepted) {
            // QUIT follows the end-of-data line without waiting for the final reply, so the server
            // answers both at once: first the reply to the message, then the 221.
            script.push_back(ReceiveUntil("\r\n.\r\nQUIT\r\n"));
            script.push_back(Send("250 2.0.0 Ok: queued as 4QxYz1\r\n221 bye\r\n"));
            script.push_back(CloseConnection());
            return script;
        }
        // A server that takes DATA for nobody is inside the message text:
        // only the connection's end leaves it without a delivery.
        if (c.dataReply.starts_with("354")) return script;
        // Here DATA was refused, so the server is still reading commands and an ordinary QUIT is
        // right.
        return Join({script, QuitAndClose()});
    }
    script = Join({script, Mail()});
    for (std::size_t i = 0; i < THREE.size(); ++i) {
        script = Join({script, Rcpt(THREE[i], c.replies[i])});
    }
    // Going step by step, the client knows all three refusals before DATA and must not send it;
    // dataReply plays no part here.
    if (!anyAccepted) return Join({script, QuitAndClose()});
    return Join({script, Data("250 2.0.0 Ok: queued as 4QxYz1"), QuitAndClose()});
}

class PartialDeliveryTest : public OutcomeTest,
                            public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialDeliveryTest, TheMessageGoesToTheAcceptedAndTheRefusedAreNamed) {
    const PartialCase& c = GetParam();
    ScriptedServer server(PartialScript(c));
    // Both options are the same for all rows. Without partial_delivery the first refusal would end
    // the send, and ONE_REFUSED would return -1.
    EXPECT_EQ(Run(server.Port(), "a@quendo.test, b@quendo.test, c@quendo.test",
                  {{"partial_delivery", "1"}, {"pipelining", "auto"}}),
              c.result)
        << ThreadHostError().sentence;
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // After a 354 the server takes whatever comes as message text, so a QUIT would become part of
    // a message for nobody. The transcript must not hold one.
    if (c.dataReply.starts_with("354")) {
        EXPECT_EQ(transcript.find("QUIT"), std::string::npos);
    }
    EXPECT_EQ(Field("status"), c.status);
    EXPECT_EQ(Field("accepted"), c.accepted);
    EXPECT_EQ(Field("refused"), c.refused);
    // The host's sentence names every refused recipient.
    for (const std::string& to : THREE) {
        // The condition looks in the expected text, so this also runs for a send that returned 0:
        // a host that shows the sentence learns who was left out.
        if (c.refused.find(to) != std::string::npos) {
            EXPECT_THAT(ThreadHostError().sentence, HasSubstr(to));
        }
    }
    // A partial send has error number 0 but a sentence that is not empty. Callers have to judge
    // success by the result or the number, not by whether there is a sentence.
    if (c.result == 0) {
        EXPECT_EQ(ThreadHostError().number, 0u);
        EXPECT_THAT(ThreadHostError().sentence, HasSubstr("queue id 4QxYz1"));
        EXPECT_EQ(Field("queue_id"), "4QxYz1");
    }
}

// The refused one stands in the middle, so the send has to carry on past it and an off-by-one
// between replies and addresses would show in both lists.
const std::vector<std::string> ONE_REFUSED = {"250 ok", "550 5.1.1 no such user", "250 ok"};
// A permanent (5xx) and a temporary (4xx) refusal mixed, with the permanent one both first and
// last: a status taken from just the first or the last reply would be "refused", not the
// "temporary" the rows expect.
const std::vector<std::string> ALL_REFUSED = {"550 5.1.1 no such user", "450 4.2.1 busy",
                                              "550 5.1.1 no such user"};
const std::vector<std::string> ALL_ACCEPTED = {"250 ok", "250 ok", "250 ok"};

// Each set of replies runs both sequentially and pipelined with the same expected fields, as the
// host should not notice how the commands travelled. The set that refuses everybody has a third
// row for a server that answers DATA with 354 all the same.
INSTANTIATE_TEST_SUITE_P(
    Recipients, PartialDeliveryTest,
    testing::Values(
        PartialCase{"OneOfThreeRefusedSequential", false, ONE_REFUSED, "", 0, "partial",
                    "a@quendo.test\nc@quendo.test\n", "b@quendo.test 550 5.1.1 no such user\n"},
        PartialCase{"OneOfThreeRefusedPipelined", true, ONE_REFUSED, "", 0, "partial",
                    "a@quendo.test\nc@quendo.test\n", "b@quendo.test 550 5.1.1 no such user\n"},
        PartialCase{"NoneRefusedSequential", false, ALL_ACCEPTED, "", 0, "sent",
                    "a@quendo.test\nb@quendo.test\nc@quendo.test\n", ""},
        PartialCase{"NoneRefusedPipelined", true, ALL_ACCEPTED, "", 0, "sent",
                    "a@quendo.test\nb@quendo.test\nc@quendo.test\n", ""},
        // One refusal is temporary: trying later may reach that one.
        PartialCase{"AllRefusedSequential", false, ALL_REFUSED, "", -1, "temporary", "",
                    "a@quendo.test 550 5.1.1 no such user\nb@quendo.test 450 4.2.1 busy\n"
                    "c@quendo.test 550 5.1.1 no such user\n"},
        PartialCase{"AllRefusedPipelined", true, ALL_REFUSED, "554 5.5.1 no valid recipients", -1,
                    "temporary", "",
                    "a@quendo.test 550 5.1.1 no such user\nb@quendo.test 450 4.2.1 busy\n"
                    "c@quendo.test 550 5.1.1 no such user\n"},
        PartialCase{"AllRefusedPipelinedDataTaken", true, ALL_REFUSED, "354 go ahead", -1,
                    "temporary", "",
                    "a@quendo.test 550 5.1.1 no such user\nb@quendo.test 450 4.2.1 busy\n"
                    "c@quendo.test 550 5.1.1 no such user\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// partial_delivery is not among the options, so one refusal is enough to give up the whole
// message, although the first recipient was already accepted. The script has no DATA step: the
// client goes from the refused RCPT straight to QUIT.
TEST_F(OutcomeTest, WithoutPartialDeliveryTheFirstRefusalEndsTheSendAsBefore) {
    ScriptedServer server(Join({OpeningSteps(0), Mail(), Rcpt("a@quendo.test"),
                                Rcpt("b@quendo.test", "550 5.1.1 no such user"), QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), "a@quendo.test, b@quendo.test, c@quendo.test"), -1);
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // The third address was never offered to the server, so it can appear neither as accepted nor
    // as refused.
    EXPECT_EQ(transcript.find("c@quendo.test"), std::string::npos);
    EXPECT_EQ(ThreadHostError().number, ERROR_BAD_COMMAND);
    EXPECT_EQ(Field("status"), "refused");
    EXPECT_EQ(Field("refused"), "b@quendo.test 550 5.1.1 no such user\n");
}

// ---- After the end of data ----------------------------------------------------

struct LostCase {
    const char* name;
    // What the server does in place of the final reply, once it has received the whole text.
    std::vector<ScriptStep> afterText;
};

void PrintTo(const LostCase& c, std::ostream* out) {
    *out << c.name;
}

class UnknownOutcomeTest : public OutcomeTest, public ::testing::WithParamInterface<LostCase> {};

// From the end-of-data line on, the server may have taken the message without the client hearing
// of it. Silence and a closed connection must lead to the same number and status, since the host's
// choice is the same in both: a blind repeat could deliver the message twice.
TEST_P(UnknownOutcomeTest, ALostFinalReplyIsReportedAsMaybeDelivered) {
    ScriptedServer server(
        Join({OpeningSteps(0),
              Mail(),
              Rcpt("a@quendo.test"),
              {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n")},
              GetParam().afterText}));
    // 300 ms here against 1500 ms of silence in the TimeOut row, so the client gives up well
    // before the server moves on.
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"timeout_ms", "300"}}), -1);
    server.Transcript();
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_OUTCOME_UNKNOWN);
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr(UNKNOWN_OUTCOME_SENTENCE));
    // The warning has to reach the log as well, for hosts that look at nothing but the result.
    EXPECT_TRUE(LogHas(UNKNOWN_OUTCOME_SENTENCE));
    EXPECT_EQ(Field("status"), "unknown");
}

INSTANTIATE_TEST_SUITE_P(Losses, UnknownOutcomeTest,
                         testing::Values(LostCase{"TimeOut", {StaySilent(1500)}},
                                         LostCase{"Reset", {CloseConnection()}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dead kept connection invites a silent reconnect and a second try, which is harmless before the
// message text but not after it. The script has one opening and two messages, so the second send
// must reuse the connection, and it loses it right after the end of data.
TEST_F(OutcomeTest, AKeptConnectionLostAfterTheEndOfDataIsNeverSentAgain) {
    ScriptedServer server(Join({OpeningSteps(0),
                                Mail(),
                                Rcpt("a@quendo.test"),
                                Data(),
                                Mail(),
                                Rcpt("a@quendo.test"),
                                {Expect("DATA\r\n"), Send("354 go ahead\r\n"),
                                 ReceiveUntil("\r\n.\r\n"), CloseConnection()}}),
                          true);
    // Succeeds without a QUIT in the script: that leaves the connection open for the next call.
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"keep_alive", "1"}}), 0);
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"keep_alive", "1"}}), -1);
    server.Transcript(1);
    // Still one connection after the second send, which proves that the client did not connect
    // anew to send the message again.
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_OUTCOME_UNKNOWN);
    EXPECT_EQ(Field("status"), "unknown");
}

TEST_F(OutcomeTest, TheFinalReplyMayTakeLongerThanTheOtherReplies) {
    // The final reply comes 800 ms after the text. Both halves of the test use this same script,
    // so only the client's limits differ.
    const auto script = Join({OpeningSteps(0),
                              Mail(),
                              Rcpt("a@quendo.test"),
                              {Expect("DATA\r\n"), Send("354 go ahead\r\n"),
                               ReceiveUntil("\r\n.\r\n"), Send("250 queued\r\n", 800)},
                              QuitAndClose()});
    {
        // 300 < 800 < 3000: the reply is too late for the general limit but in time for the one of
        // the final reply, so the send succeeds only if the second limit is used for this step.
        ScriptedServer server(script);
        EXPECT_EQ(Run(server.Port(), "a@quendo.test",
                      {{"timeout_ms", "300"}, {"final_reply_timeout_ms", "3000"}}),
                  0)
            << ThreadHostError().sentence;
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
    }
    ScriptedServer server(script);
    // Without its own option the final reply is held to the 300 ms too and comes too late. As the
    // text was sent in full, the number is that of an unknown outcome and not of a plain time-out.
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"timeout_ms", "300"}}), -1);
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_OUTCOME_UNKNOWN);
}

// ---- The final reply ----------------------------------------------------------

struct FinalReplyCase {
    const char* name;
    // As the server sends it, without the last line end. The reply field is compared with this
    // same text, so the codes and the inner line breaks must survive.
    std::string reply;
    // Empty when the reply names no id; the test then expects an empty sentence too.
    std::string queueId;
};

void PrintTo(const FinalReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class FinalReplyTest : public OutcomeTest, public ::testing::WithParamInterface<FinalReplyCase> {};

// The id has to be found in free text that each server words in its own way, while the reply
// itself is kept whole for hosts that want to look for themselves.
TEST_P(FinalReplyTest, TheQueueIdAndTheWholeFinalReplyAreKept) {
    const FinalReplyCase& c = GetParam();
    ScriptedServer server(
        Join({OpeningSteps(0), Mail(), Rcpt("a@quendo.test"), Data(c.reply), QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), "a@quendo.test"), 0) << ThreadHostError().sentence;
    server.Transcript();
    EXPECT_EQ(Field("status"), "sent");
    EXPECT_EQ(Field("queue_id"), c.queueId);
    EXPECT_EQ(Field("reply"), c.reply);
    EXPECT_EQ(ThreadHostError().number, 0u);
    // The id is the one thing the sentence has to tell after a full success, so without an id it
    // stays empty.
    if (c.queueId.empty()) {
        EXPECT_EQ(ThreadHostError().sentence, "");
    } else {
        EXPECT_THAT(ThreadHostError().sentence, HasSubstr("queue id " + c.queueId));
    }
}

// The forms to tell apart: a word after "queued as", a value after "id=", an address-like id that
// keeps its angle brackets, an id that stands first after the enhanced code, no id at all, and an
// id on the last of two lines.
INSTANTIATE_TEST_SUITE_P(
    Servers, FinalReplyTest,
    testing::Values(
        FinalReplyCase{"Postfix", "250 2.0.0 Ok: queued as 4Xy7Gq1Zz3z9qd", "4Xy7Gq1Zz3z9qd"},
        FinalReplyCase{"Exim", "250 OK id=1rXyZa-000Abc-Qp", "1rXyZa-000Abc-Qp"},
        FinalReplyCase{"Exchange",
                       "250 2.6.0 <a1b2@mx.example.com> [InternalId=12] Queued mail for delivery",
                       "<a1b2@mx.example.com>"},
        FinalReplyCase{"Sendmail", "250 2.0.0 x0ABCDEF012345 Message accepted for delivery",
                       "x0ABCDEF012345"},
        FinalReplyCase{"Aiosmtpd", "250 OK", ""},
        FinalReplyCase{"MultiLine", "250-Thanks\r\n250 Ok: queued as Q77", "Q77"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Enhanced status codes -----------------------------------------------------

TEST_F(OutcomeTest, TheEnhancedCodeIsKeptWhenTheServerOffersThem) {
    // The server sends the same "452 4.2.2 mailbox full" in both rounds and only its EHLO reply
    // differs. Digits that look like an enhanced code count as one only if the server said it uses
    // them.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        ScriptedServer server(
            Join({ExtendedOpening(offered ? std::vector<std::string>{"ENHANCEDSTATUSCODES"}
                                          : std::vector<std::string>{"8BITMIME"}),
                  Mail(), Rcpt("a@quendo.test", "452 4.2.2 mailbox full"), QuitAndClose()}));
        EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"pipelining", "auto"}}), -1);
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
        // Without the offer the code field stays empty, but the same digits remain readable in the
        // reply field below.
        EXPECT_EQ(Field("enhanced_code"), offered ? "4.2.2" : "");
        // Follows from the 4xx reply code, so it is the same in both rounds.
        EXPECT_EQ(Field("status"), "temporary");
        EXPECT_EQ(Field("reply"), "452 4.2.2 mailbox full");
    }
}

// ---- SIZE ------------------------------------------------------------------------

TEST_F(OutcomeTest, AMessageOverTheServersSizeIsRefusedBeforeMail) {
    // The body is just 4 bytes, so it is the header lines that take the message past 100. The size
    // check must count the whole message and not the text alone.
    ScriptedServer server(Join({ExtendedOpening({"SIZE 100"}), QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), "a@quendo.test", {{"pipelining", "auto"}}), -1);
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // The size is known before the envelope starts, so the client leaves with QUIT without having
    // sent a MAIL the server would refuse.
    EXPECT_EQ(transcript.find("MAIL"), std::string::npos);
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_MESSAGE_TOO_LARGE);
    // The limit the server named has to be in the sentence, so that the user knows how far to
    // shrink the message.
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr("100"));
    EXPECT_EQ(Field("status"), "refused");
}

struct SizeCase {
    const char* name;
    bool pipelined;
    std::string text;
    // Also switches the request to the rich form, so the size is checked for a message with an
    // encoded file as well.
    bool attachment;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class DeclaredSizeTest : public OutcomeTest, public ::testing::WithParamInterface<SizeCase> {};

// The size MAIL declares is the text the server then receives, its last line
// end included, the end-of-data line not.
TEST_P(DeclaredSizeTest, MailDeclaresTheMessagesExactSize) {
    const SizeCase& c = GetParam();
    testsupport::ScratchFile file("declared-size.bin");
    // Written for all cases, but attached only where the case asks for it.
    file.Write(std::string(5000, '\x7f'));
    // The limit of 10240000 is far above these messages, so the client declares a size without
    // refusing the send itself.
    std::vector<ScriptStep> script =
        ExtendedOpening(c.pipelined ? std::vector<std::string>{"PIPELINING", "SIZE 10240000"}
                                    : std::vector<std::string>{"SIZE 10240000"});
    if (c.pipelined) {
        // The size is not known when the script is written, so the batch is read up to "DATA" and
        // not compared. The three replies answer MAIL, RCPT and DATA in that order.
        script = Join({script,
                       {ReceiveUntil("DATA\r\n"), Send("250 ok\r\n250 ok\r\n354 go\r\n"),
                        ReceiveUntil("\r\n.\r\nQUIT\r\n"), Send("250 queued\r\n221 bye\r\n"),
                        CloseConnection()}});
    } else {
        // Takes the MAIL line whatever size it declares; the check of that size comes from the
        // transcript afterwards.
        script = Join({script,
                       {ReceiveUntil("\r\n"), Send("250 ok\r\n")},
                       Rcpt("a@quendo.test"),
                       Data(),
                       QuitAndClose()});
    }
    ScriptedServer server(script);
    // Set up by hand, since Run builds a plain request and has no way to pass an attachment.
    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER,
                      0);
    snapshot.options.timeoutMs = REPLY_TIMEOUT_MS;
    snapshot.options.pipelining = true;
    SendRequest request;
    request.to = "a@quendo.test";
    request.subject = "Size";
    request.text = c.text;
    if (c.attachment) request.attachments = {file.PathText()};
    request.rich = c.attachment;
    EXPECT_EQ(RunSendOperation(snapshot, request), 0) << ThreadHostError().sentence;
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    // Cuts out the MAIL line from its first word up to, but without, its line end, so that the
    // comparison below also catches any further parameter.
    const std::size_t mailStart = transcript.find("MAIL FROM:");
    const std::string mail =
        transcript.substr(mailStart, transcript.find("\r\n", mailStart) - mailStart);
    // The 2 stands for the last line end, which DataText leaves off but the declared size counts.
    // A DataText of 300 bytes must thus have been declared as SIZE=302.
    const std::string size = std::to_string(DataText(transcript).size() + 2);
    EXPECT_EQ(mail, "MAIL FROM:<" + std::string(SENDER) + "> SIZE=" + size);
}

// "Body\r\n" already ends with a line break, which a size computed from the request's text instead
// of the text sent could count wrongly.
INSTANTIATE_TEST_SUITE_P(Messages, DeclaredSizeTest,
                         testing::Values(SizeCase{"Plain", false, "Body", false},
                                         SizeCase{"PlainPipelined", true, "Body", false},
                                         SizeCase{"EndsWithALineBreak", false, "Body\r\n", false},
                                         SizeCase{"WithAnAttachment", false, "see the file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Internationalised addresses ----------------------------------------------------

// 用户@example.com and zhang@例子.中国 in UTF-8.
const std::string UTF8_LOCAL = "\xe7\x94\xa8\xe6\x88\xb7@example.com";
// Only the part after the @ is not ASCII, and a domain has an ASCII spelling to fall back on. The
// address above has such characters before the @, where no such spelling exists.
const std::string UTF8_DOMAIN = "zhang@\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd";

TEST_F(OutcomeTest, WithSmtpUtf8TheAddressesGoInUtf8AndMailSaysSo) {
    // Both addresses are expected in raw UTF-8, the domain too: with the extension offered nothing
    // is converted. MAIL has to carry the SMTPUTF8 parameter for the server to accept such
    // addresses.
    ScriptedServer server(Join({ExtendedOpening({"SMTPUTF8"}), Mail(" SMTPUTF8"), Rcpt(UTF8_LOCAL),
                                Rcpt(UTF8_DOMAIN), Data(), QuitAndClose()}));
    EXPECT_EQ(Run(server.Port(), UTF8_LOCAL + ", " + UTF8_DOMAIN,
                  {{"pipelining", "auto"}, {"charset", "utf-8"}}),
              0)
        << ThreadHostError().sentence;
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST_F(OutcomeTest, WithoutSmtpUtf8ADomainGoesAsALabelsAndALocalPartIsRefused) {
    {
        // Without the offer each label of the domain is converted by itself and the dot stays,
        // while the ASCII part before the @ is left alone. MAIL must not carry the parameter here.
        ScriptedServer server(Join({ExtendedOpening({"8BITMIME"}), Mail(),
                                    Rcpt("zhang@xn--fsqu00a.xn--fiqs8s"), Data(), QuitAndClose()}));
        EXPECT_EQ(Run(server.Port(), UTF8_DOMAIN, {{"pipelining", "auto"}, {"charset", "utf-8"}}),
                  0)
            << ThreadHostError().sentence;
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
    }
    ScriptedServer server(Join({ExtendedOpening({"8BITMIME"}), QuitAndClose()}));
    // The first address could be sent in its converted form, the second cannot. That no MAIL goes
    // out shows that all addresses are checked before the envelope begins, not one by one along
    // the way.
    EXPECT_EQ(Run(server.Port(), UTF8_DOMAIN + ", " + UTF8_LOCAL,
                  {{"pipelining", "auto"}, {"charset", "utf-8"}}),
              -1);
    const std::string transcript = server.Transcript();
    EXPECT_EQ(transcript.find("MAIL"), std::string::npos);
    EXPECT_EQ(ThreadHostError().number, QUENDO_ERROR_NEEDS_SMTPUTF8);
    // With several recipients the host has to learn which one is the obstacle.
    EXPECT_THAT(ThreadHostError().sentence, HasSubstr(UTF8_LOCAL));
    EXPECT_EQ(Field("status"), "refused");
}

}  // namespace
