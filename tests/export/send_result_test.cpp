// What QUENDO_DLLGetLastResult answers after a send, and the dialogue log
// the session tells: both from what the session knew, nothing guessed from
// the bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/host_error.h"
#include "export/send_operation.h"
#include "export/send_result.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;
using namespace sendtest;

// Takes the place of the 60000 ms default, so a send left waiting for a server line gives up much
// sooner.
constexpr std::uint32_t SHORT_TIMEOUT_MS = 1000;

// A negative length means that the field name is unknown, and is reported with that name. The 512
// bytes are far more than the replies scripted here need.
std::string Field(const char* what) {
    char buffer[512];
    const std::int32_t length = CopyLastResultField(what, buffer, sizeof buffer);
    EXPECT_GE(length, 0) << what;
    return buffer;
}

// Fills the snapshot directly, without a HostState, so a send depends on nothing but these
// arguments and the defaults. The return value says whether it worked; the details stay behind as
// the last result, which Field reads.
int RunSend(std::uint16_t port, std::int32_t loginFlag, const std::string& to,
            bool logDialogue = false, const char* auth = nullptr) {
    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "127.0.0.1", port, loginFlag, USER, PASSWORD, SENDER,
                      0);
    snapshot.options.timeoutMs = SHORT_TIMEOUT_MS;
    snapshot.options.logDialogue = logDialogue;
    std::string refusal;
    // Null leaves the default method in place, and the flag decides whether a login takes place at
    // all.
    if (auth) {
        EXPECT_TRUE(SetSendOption(snapshot.options, "auth", auth, refusal));
    }
    SendRequest request;
    request.to = to;
    request.subject = "s";
    request.text = "b";
    request.rich = true;
    return RunSendOperation(snapshot, request);
}

// The script is what the server plays, loginFlag and to shape the send, and the strings from kind
// onwards are the fields expected after it.
struct ResultCase {
    const char* name;
    std::vector<ScriptStep> script;
    std::int32_t loginFlag;
    std::string to;
    std::string kind;
    std::string number;
    std::string step;
    std::string reply;
    std::string address;
};

// After the success, each row breaks the dialogue one step later than the row before, from the
// greeting to the end of the data. Where the server closes without a word after HELO, the expected
// reply is empty; where it offers no AUTH, the reply is the EHLO answer that lacked it.
TEST(SendResultTest, TheFieldsOfTheLastSendNameItsFailure) {
    // The client greets with the name of the machine it runs on, so these lines have to be built
    // at run time.
    const std::string helo = "HELO " + testsupport::MachineHostName() + "\r\n";
    const std::string ehlo = "EHLO " + testsupport::MachineHostName() + "\r\n";
    const std::vector<ResultCase> cases = {
        // A success keeps the whole final reply.
        {"sent", AcceptingScript({"a@quendo.test"}), 0, "a@quendo.test", "none", "0", "",
         "250 queued", ""},
        {"refused greeting", Join({{Send("554 5.3.2 not now\r\n")}, Quit()}), 0, "a@quendo.test",
         "connect", "10043", "greeting", "554 5.3.2 not now", ""},
        {"closed after HELO", {Send("220 ready\r\n"), Expect(helo), CloseConnection()}, 0,
         "a@quendo.test", "connect", "10054", "hello", "", ""},
        {"no AUTH offered",
         Join({{Send("220 ready\r\n"), Expect(ehlo), Send("250 hello\r\n")}, Quit()}), 1,
         "a@quendo.test", "login", "20004", "login", "250 hello", ""},
        {"refused sender",
         Join({OpeningSteps(0),
               {Expect("MAIL FROM:<sender@quendo.test>\r\n"), Send("553 5.7.1 not you\r\n")},
               Quit()}),
         0, "a@quendo.test", "sender", "22", "mail", "553 5.7.1 not you", SENDER},
        {"second recipient refused",
         Join({OpeningSteps(0),
               EnvelopeSteps(SENDER, {"a@quendo.test"}),
               {Expect("RCPT TO:<b@quendo.test>\r\n"), Send("550 5.1.1 no such user\r\n")},
               Quit()}),
         0, "a@quendo.test,b@quendo.test", "recipient", "22", "recipient",
         "550 5.1.1 no such user", "b@quendo.test"},
        {"refused DATA",
         Join({OpeningSteps(0),
               EnvelopeSteps(SENDER, {"a@quendo.test"}),
               {Expect("DATA\r\n"), Send("554 5.5.1 no\r\n")},
               Quit()}),
         0, "a@quendo.test", "data", "22", "data", "554 5.5.1 no", "a@quendo.test"},
        {"refused message",
         Join({OpeningSteps(0),
               EnvelopeSteps(SENDER, {"a@quendo.test"}),
               {Expect("DATA\r\n"), Send("354 go ahead\r\n"), ReceiveUntil("\r\n.\r\n"),
                Send("552 5.3.4 too big\r\n")},
               Quit()}),
         0, "a@quendo.test", "message", "22", "end_of_data", "552 5.3.4 too big", ""},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        RunSend(server.Port(), c.loginFlag, c.to);
        // The text is not used here. The call stands before Failures is read, as in the login test
        // below; keep that order.
        server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty());
        EXPECT_EQ(Field("kind"), c.kind);
        EXPECT_EQ(Field("number"), c.number);
        // The thread's host error and the last result describe the same send and must agree on the
        // number.
        EXPECT_EQ(std::to_string(ThreadHostError().number), c.number);
        EXPECT_EQ(Field("step"), c.step);
        EXPECT_EQ(Field("reply"), c.reply);
        // The address is compared just for the two kinds that blame a single mailbox.
        if (c.kind == "sender" || c.kind == "recipient") {
            EXPECT_EQ(Field("address"), c.address);
        }
    }
}

// The reply "554 5.3.2 not now" has 17 characters, and that length comes back however little of it
// fits.
TEST(SendResultTest, AFieldIsCutToTheBufferAndItsWholeLengthReturned) {
    ScriptedServer server(Join({{Send("554 5.3.2 not now\r\n")}, Quit()}));
    RunSend(server.Port(), 0, "a@quendo.test");
    server.Transcript();
    // Filled with x, so that bytes the call wrote can be told from bytes it left alone.
    char buffer[8] = "xxxxxxx";
    // Four bytes hold three characters and the terminating null, hence "554".
    EXPECT_EQ(CopyLastResultField("reply", buffer, 4), 17);
    EXPECT_STREQ(buffer, "554");
    // A null buffer of size 0 asks for the length alone, which lets a caller size its buffer
    // first.
    EXPECT_EQ(CopyLastResultField("reply", nullptr, 0), 17);
    // Size 0 leaves no room even for a null, so the "554" from before must still be there.
    EXPECT_EQ(CopyLastResultField("reply", buffer, 0), 17);
    EXPECT_STREQ(buffer, "554");
    // One byte has room for the null only; 7 is the length of "connect".
    EXPECT_EQ(CopyLastResultField("kind", buffer, 1), 7);
    EXPECT_STREQ(buffer, "");
    // Names match exactly, and null counts as unknown. The cast is needed because a bare nullptr
    // has another type than the texts, and the list must have one.
    for (const char* unknown : {"", "Kind", "kind ", "Status", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(CopyLastResultField(unknown, buffer, sizeof buffer), -1);
    }
}

// After a 334 the answers carry the credentials and are masked; a QUIT after
// a stopped exchange is no answer and shows as itself.
TEST(SendResultTest, TheDialogueLogMasksTheAnswersOfALoginButNotTheQuitAfterIt) {
    const std::string ehlo = "EHLO " + testsupport::MachineHostName() + "\r\n";
    // The server prompts a third time after the name and the password. With no answer left, the
    // client sends "*" to cancel, takes the 501 and quits, so masking that outlasted the exchange
    // would hide the QUIT.
    ScriptedServer server(Join({{Send("220 ready\r\n"), Expect(ehlo),
                                 Send("250-hello\r\n250 AUTH LOGIN\r\n"), Expect("AUTH LOGIN\r\n"),
                                 Send("334 VXNlcm5hbWU6\r\n"), Expect("dXNlcg==\r\n"),
                                 Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"),
                                 Send("334 TW9yZT8=\r\n"), Expect("*\r\n"),
                                 Send("501 5.7.0 cancelled\r\n")},
                                Quit()}));
    // Has to exist before the send, whose dialogue lines it collects.
    testsupport::LogCapture log;
    EXPECT_EQ(RunSend(server.Port(), 1, "a@quendo.test", true), -1);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    const std::vector<std::string> messages = log.Messages();
    EXPECT_THAT(messages, Contains("C: AUTH LOGIN"));
    EXPECT_THAT(messages, Contains("C: ****"));
    EXPECT_THAT(messages, Contains("C: QUIT"));
    // Contains compares whole messages, so this rules out the line an unmasked user name would
    // give.
    EXPECT_THAT(messages, Not(Contains("C: dXNlcg==")));
    EXPECT_EQ(Field("kind"), "login");
}

}  // namespace
