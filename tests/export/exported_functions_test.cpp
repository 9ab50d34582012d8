// The functions as a host sees them: linked against the shared library, and
// loaded at run time by name and (on Windows) by ordinal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/quendo.h"
#include "tests/export/send_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"
#include "tools/library_loader.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Expect;
using testsupport::ScriptedServer;
using testsupport::Send;
using namespace sendtest;

// Stores settings that point at a server on this machine. A loginFlag of 1 needs a script that
// also answers a login; the default 0 goes with the plain scripts.
std::int32_t InitFor(std::uint16_t port, std::int32_t loginFlag = 0) {
    return QUENDO_DLLInit("spare", "127.0.0.1", port, loginFlag, USER, PASSWORD, SENDER, 0);
}

// The transcript without its Date and Message-ID lines, which change from
// send to send.
std::string WithoutDates(const std::string& transcript) {
    std::istringstream in(transcript);
    std::string line;
    std::string kept;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line, so a body that merely
        // mentions "Date: " is kept. getline removes just the line feed, so the carriage return
        // stays in the line and "\n" is put back.
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(ExportedFunctionsTest, InitReturnsZeroWhateverItIsGiven) {
    const std::string huge(1 << 20, 'x');
    // Init does not judge its arguments: null texts, port -1, port 65536 (one past the largest TCP
    // port) and texts of 1,048,576 characters all give 0. A result of 0 therefore says nothing
    // about whether a later send can work.
    EXPECT_EQ(QUENDO_DLLInit(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(QUENDO_DLLInit("", "", -1, -1, "", "", "", -1), 0);
    EXPECT_EQ(QUENDO_DLLInit(huge.c_str(), huge.c_str(), 65536, 2, huge.c_str(), huge.c_str(),
                             huge.c_str(), 0x7fffffff),
              0);
}

TEST(ExportedFunctionsTest, SendBeforeAnyInitFailsWithoutHarm) {
    testsupport::LogCapture log;
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), -1);
    EXPECT_FALSE(log.Messages().empty());
}

TEST(ExportedFunctionsTest, SendDeliversThroughTheStoredSettings) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}, 1));
    ASSERT_EQ(InitFor(server.Port(), 1), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "subject", "body", 0, 0), 0);
    // The text is dropped here; the call is made so that the server has finished its script before
    // its failures are read.
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST(ExportedFunctionsTest, FourthAndFifthArgumentsChangeNothing) {
    // Zeros, the largest positive number and an arbitrary pair of opposite signs. A fresh server
    // for each pair keeps the transcripts apart, and since each has its own port, the settings are
    // stored again every round.
    const std::int32_t ignored[][2] = {{0, 0}, {-1, 0x7fffffff}, {12345, -12345}};
    std::string firstTranscript;
    for (const auto& values : ignored) {
        SCOPED_TRACE(std::to_string(values[0]) + ", " + std::to_string(values[1]));
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        ASSERT_EQ(InitFor(server.Port()), 0);
        EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", values[0], values[1]), 0);
        const std::string transcript = WithoutDates(server.Transcript());
        EXPECT_THAT(server.Failures(), IsEmpty());
        // The first round only supplies the reference and compares it with itself; the second and
        // third rounds do the real comparing.
        if (firstTranscript.empty()) firstTranscript = transcript;
        EXPECT_EQ(transcript, firstTranscript);
    }
}

TEST(ExportedFunctionsTest, UnInitKeepsTheSettingsForLaterSends) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(InitFor(server.Port()), 0);
    // UnInit sits between Init and the send on purpose: the host, port and sender must survive it,
    // unlike the options, which it puts back to their defaults.
    QUENDO_DLLUnInit();
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST(ExportedFunctionsTest, SecondInitReplacesTheServer) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    // The first call differs in both port and login flag. Had the old port stayed, nothing would
    // answer; had the old flag stayed, the client would start a login that this script does not
    // expect.
    ASSERT_EQ(InitFor(ClosedPort(), 1), 0);
    ASSERT_EQ(InitFor(server.Port(), 0), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

// The calling thread's last error: its number and its sentence.
std::pair<std::int32_t, std::string> LastError() {
    char sentence[512];
    // Reading does not clear the error, so a test may ask repeatedly. A sentence of more than 511
    // characters would arrive cut, because the terminator needs the last byte.
    const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
    return {number, sentence};
}

// Every test starts from the default options.
class ExportedOptionsTest : public ::testing::Test {
  protected:
    // Options belong to the whole process, so one left set here would change the sends of later
    // tests. UnInit also ends a connection kept open by keep_alive.
    void TearDown() override { QUENDO_DLLUnInit(); }
};

TEST_F(ExportedOptionsTest, UnknownNameOrBadValueIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        const char* value;
        const char* reason;
    };
    // A null name is reported like an empty one. The reasons are matched as substrings, so a
    // sentence may say more than is listed here, such as which values would be accepted.
    const Case cases[] = {
        {"no_such_option", "1", "unknown option \"no_such_option\""},
        {nullptr, "1", "unknown option \"\""},
        {"timeout_ms", "0", "option timeout_ms: value \"0\" is not a whole number"},
        {"security", "ssl", "option security: value \"ssl\" is not none, starttls or tls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(QUENDO_DLLSetOption(c.name, c.value), -1);
        const auto [number, sentence] = LastError();
        EXPECT_EQ(number, 87);
        EXPECT_THAT(sentence, HasSubstr(c.reason));
    }
    EXPECT_EQ(QUENDO_DLLSetOption("timeout_ms", "5000"), 0);
    // A success replaces the refusal left by the loop: the number goes back to 0 and the sentence
    // becomes empty.
    EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
}

// A refused name or value is quoted in the sentence: its control bytes are
// escaped there, so a host that prints the sentence prints no sequence of a
// terminal.
TEST_F(ExportedOptionsTest, ARefusalQuotesControlBytesEscaped) {
    EXPECT_EQ(QUENDO_DLLSetOption("\x1b]0;owned\x07", "1"), -1);
    EXPECT_EQ(LastError().second, "unknown option \"\\x1b]0;owned\\x07\"");
    EXPECT_EQ(QUENDO_DLLSetOption("security", "\x1b[2J"), -1);
    EXPECT_THAT(LastError().second, HasSubstr("value \"\\x1b[2J\" is not"));
}

TEST_F(ExportedOptionsTest, LastErrorIsCutToTheBufferAndAlwaysTerminated) {
    ASSERT_EQ(QUENDO_DLLSetOption("bogus", "1"), -1);
    const std::string whole = LastError().second;
    ASSERT_EQ(whole, "unknown option \"bogus\"");
    // The sentence has 22 characters, so 23 is the smallest size that holds it whole with its
    // terminator. Size 8 keeps the 7 characters of "unknown", and size 1 leaves room for the
    // terminator alone.
    for (const std::int32_t size : {1, 2, 8, 23, 24, 25, 100}) {
        SCOPED_TRACE(size);
        std::string buffer(128, '#');
        EXPECT_EQ(QUENDO_DLLGetLastError(buffer.data(), size), 87);
        const std::size_t kept = std::min<std::size_t>(whole.size(), size - 1);
        EXPECT_EQ(buffer.substr(0, kept), whole.substr(0, kept));
        EXPECT_EQ(buffer[kept], '\0');
        // Looks for a write past the given size. With size 23 the terminator is at index 22 and
        // index 23 must still be '#'. With size 24 or more that byte lies inside the caller's
        // buffer, so it is compared with itself and its content is left open.
        EXPECT_EQ(buffer[kept + 1],
                  kept + 1 < static_cast<std::size_t>(size) ? buffer[kept + 1] : '#');
    }
    // With no room even for a terminator nothing may be written, yet the number is still returned.
    // The null buffer below follows the same rule, whatever size is claimed for it.
    for (const std::int32_t size : {0, -1}) {
        std::string buffer(8, '#');
        EXPECT_EQ(QUENDO_DLLGetLastError(buffer.data(), size), 87);
        EXPECT_EQ(buffer, "########");
    }
    EXPECT_EQ(QUENDO_DLLGetLastError(nullptr, 100), 87);
}

TEST_F(ExportedOptionsTest, TheLastErrorBelongsToTheCallingThread) {
    ASSERT_EQ(QUENDO_DLLSetOption("bogus", "1"), -1);
    std::pair<std::int32_t, std::string> other;
    // The join comes before `other` is read, so the two threads never touch it at the same time.
    // The new thread has made no failing call and must see 0 with an empty sentence.
    std::thread([&] { other = LastError(); }).join();
    EXPECT_EQ(other, std::make_pair(0, std::string()));
    // Still 87: the other thread's reading neither cleared nor replaced this thread's error.
    EXPECT_EQ(LastError().first, 87);
}

TEST_F(ExportedOptionsTest, OptionsShapeLaterSendsAndUnInitRestoresThem) {
    ASSERT_EQ(QUENDO_DLLSetOption("mailer", ""), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("from_name", "Ann Example"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("reply_to", "Help <help@quendo.test>"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("charset", "utf-8"), 0);
    std::string changed, restored;
    {
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        ASSERT_EQ(InitFor(server.Port()), 0);
        // The subject literal is split before "e" because a hex escape takes in every hex digit
        // that follows; joined, \x9f and e would be read as one escape.
        EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test",
                                      "Gr\xc3\xbc\xc3\x9f"
                                      "e",
                                      "K\xc3\xb6ln", 0, 0),
                  0);
        changed = HeaderOf(DataText(server.Transcript()));
        EXPECT_THAT(server.Failures(), IsEmpty());
    }
    // The options end here. The next Init only supplies the new server's port, so the default
    // headers checked below must come from this call.
    QUENDO_DLLUnInit();
    {
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        ASSERT_EQ(InitFor(server.Port()), 0);
        EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "\xd6\xd0", 0, 0), 0);
        restored = HeaderOf(DataText(server.Transcript()));
        EXPECT_THAT(server.Failures(), IsEmpty());
    }
    EXPECT_THAT(changed, HasSubstr("From: Ann Example <sender@quendo.test>\r\n"));
    EXPECT_THAT(changed, HasSubstr("Reply-To: Help <help@quendo.test>\r\n"));
    // Each byte outside ASCII becomes "=" and two hex digits, so the two bytes c3 bc appear as
    // =C3=BC, while the ASCII letters stay as they are.
    EXPECT_THAT(changed, HasSubstr("Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"));
    EXPECT_THAT(changed, HasSubstr("charset=utf-8\r\n"));
    // An empty mailer removes the header line altogether; it does not leave one with an empty
    // value.
    EXPECT_THAT(changed, Not(HasSubstr("X-Mailer")));
    EXPECT_THAT(restored, HasSubstr("From: Veltrano <sender@quendo.test>\r\n"));
    EXPECT_THAT(restored, HasSubstr("Reply-To: Veltrano <sender@quendo.test>\r\n"));
    EXPECT_THAT(restored, HasSubstr("X-Mailer: Marvolin v2.17\r\n"));
    EXPECT_THAT(restored, HasSubstr("charset=gb2312\r\n"));
}

TEST_F(ExportedOptionsTest, UserAndPasswordOfAnyLengthOverrideTheInitTexts) {
    // The password field filled by Init has 52 bytes and keeps 51 characters, so a token of 300
    // can arrive whole only if the option bypasses that field.
    const std::string token(300, 'k');
    ASSERT_EQ(QUENDO_DLLSetOption("user", "someone-with-a-long-name@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("password", token.c_str()), 0);
    // The script checks the user name itself, but takes any line as the password. The password is
    // compared in the transcript afterwards, where a mismatch is easier to see.
    ScriptedServer server(
        Join({{Send("220 ready\r\n"), Expect("EHLO " + testsupport::MachineHostName() + "\r\n"),
               Send("250-hello\r\n250 AUTH LOGIN\r\n"), Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"),
               Expect("c29tZW9uZS13aXRoLWEtbG9uZy1uYW1lQHF1ZW5kby50ZXN0\r\n"),
               Send("334 UGFzc3dvcmQ6\r\n"), testsupport::ReceiveUntil("\r\n"), Send("235 ok\r\n")},
              EnvelopeSteps(SENDER, {"a@quendo.test"}),
              DataAndQuitSteps()}));
    ASSERT_EQ(InitFor(server.Port(), 1), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
    // 300 bytes make 400 characters of Base64, all of them "a2tr".
    std::string tokenBase64;
    for (int i = 0; i < 100; ++i) tokenBase64 += "a2tr";
    // The line end directly after the 400 characters shows that the token went out as a single
    // line, neither folded nor followed by anything else.
    EXPECT_THAT(transcript, HasSubstr(tokenBase64 + "\r\n"));
}

// keep_alive and pipelining through the exports: both messages over one
// connection, each envelope in one write, and QUENDO_DLLUnInit says QUIT.
TEST_F(ExportedOptionsTest, KeptPipelinedConnectionCarriesTwoSendsUntilUnInit) {
    ASSERT_EQ(QUENDO_DLLSetOption("keep_alive", "1"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("pipelining", "auto"), 0);
    const std::string batch =
        "MAIL FROM:<" + std::string(SENDER) + ">\r\nRCPT TO:<a@quendo.test>\r\nDATA\r\n";
    // The three commands must arrive in one read, and the three replies go back in one write, so
    // the client has to match them in order: 250 for MAIL, 250 for RCPT, 354 for DATA. Only then
    // may the text follow.
    const std::vector<testsupport::ScriptStep> message = {
        testsupport::ExpectInOneRead(batch), Send("250 ok\r\n250 ok\r\n354 go ahead\r\n"),
        testsupport::ReceiveUntil("\r\n.\r\n"), Send("250 queued\r\n")};
    ScriptedServer server(
        Join({{Send("220 ready\r\n"), Expect("EHLO " + testsupport::MachineHostName() + "\r\n"),
               Send("250-hello\r\n250 PIPELINING\r\n")},
              message,
              message,
              {Expect("QUIT\r\n"), Send("221 bye\r\n")}}),
        true);
    ASSERT_EQ(InitFor(server.Port()), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "first", "b", 0, 0), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "second", "b", 0, 0), 0);
    // Must come before the transcript is read: the script's last steps wait for QUIT, and with
    // keep_alive on neither send has said it.
    QUENDO_DLLUnInit();
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty()) << transcript;
    // The server was told to take further connections, so a count of 1 means that the second send
    // reused the first connection, not that a new one was turned away.
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(transcript.substr(transcript.size() - 6), "QUIT\r\n");
}

TEST(ExportedFunctionsTest, LoadedLibraryGivesTheLinkedFunctionsByName) {
    LibraryLoader library;
    ASSERT_TRUE(library.Load(LibraryLoader::DefaultName())) << library.Failure();
    EXPECT_EQ(library.Init(), &QUENDO_DLLInit);
    EXPECT_EQ(library.UnInit(), &QUENDO_DLLUnInit);
    EXPECT_EQ(library.SendEmail(), &QUENDO_DLLSendEmail);
    EXPECT_EQ(library.SetOption(), &QUENDO_DLLSetOption);
    EXPECT_EQ(library.SendEmailEx(), &QUENDO_DLLSendEmailEx);
    EXPECT_EQ(library.GetLastError(), &QUENDO_DLLGetLastError);
    EXPECT_EQ(library.GetLastResult(), &QUENDO_DLLGetLastResult);
}

// The fields belong to the last send: a later call of another function
// (SetOption, UnInit) leaves them, and a success resets them.
TEST_F(ExportedOptionsTest, TheLastSendsFieldsOutliveOtherCallsUntilTheNextSend) {
    const std::uint16_t closed = ClosedPort();
    ASSERT_EQ(InitFor(closed, 0), 0);
    EXPECT_EQ(QUENDO_DLLSendEmailEx("a@quendo.test", "", "", "s", "b", "", ""), -1);
    EXPECT_EQ(QUENDO_DLLSetOption("colour", "blue"), -1);
    QUENDO_DLLUnInit();
    char field[64];
    EXPECT_EQ(QUENDO_DLLGetLastResult("kind", field, sizeof field), 7);
    EXPECT_STREQ(field, "connect");
    EXPECT_EQ(QUENDO_DLLGetLastResult("number", field, sizeof field), 5);
    EXPECT_STREQ(field, "10061");
    EXPECT_EQ(QUENDO_DLLGetLastResult("colour", field, sizeof field), -1);

    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(InitFor(server.Port(), 0), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    server.Transcript();
    EXPECT_EQ(QUENDO_DLLGetLastResult("kind", field, sizeof field), 4);
    EXPECT_STREQ(field, "none");
    EXPECT_EQ(QUENDO_DLLGetLastResult("number", nullptr, 0), 1);
}

// Ordinals are what some hosts bind by: each keeps its function for good,
// and none is handed out beyond the last.
TEST(ExportedFunctionsTest, EveryOrdinalGivesTheFunctionOfItsName) {
    LibraryLoader library;
    ASSERT_TRUE(library.Load(LibraryLoader::DefaultName())) << library.Failure();
    if (!library.FindByOrdinal(1)) GTEST_SKIP() << "this system's libraries have no ordinals";
    const std::pair<unsigned, const char*> exports[] = {
        {1, "QUENDO_DLLInit"},           {2, "QUENDO_DLLUnInit"},
        {3, "QUENDO_DLLSendEmail"},      {4, "QUENDO_DLLSetOption"},
        {5, "QUENDO_DLLSendEmailEx"},    {6, "QUENDO_DLLGetLastError"},
        {7, "QUENDO_DLLGetLastResult"},  {8, "QUENDO_DLLMessageNew"},
        {9, "QUENDO_DLLMessageFree"},    {10, "QUENDO_DLLMessageSet"},
        {11, "QUENDO_DLLMessageAddHeader"}, {12, "QUENDO_DLLMessageAttachFile"},
        {13, "QUENDO_DLLMessageAttachData"}, {14, "QUENDO_DLLMessageSetProgress"},
        {15, "QUENDO_DLLMessageSend"},   {16, "QUENDO_DLLMessageSave"},
        {17, "QUENDO_DLLMessageResult"}, {18, "QUENDO_DLLMessageQueue"},
        {19, "QUENDO_DLLOutboxStatus"},
        {20, "QUENDO_DLLOutboxFlush"},   {21, "QUENDO_DLLOutboxList"}};
    for (const auto& [ordinal, name] : exports) {
        ASSERT_NE(library.FindByName(name), nullptr) << name;
        EXPECT_EQ(library.FindByOrdinal(ordinal), library.FindByName(name))
            << "ordinal " << ordinal;
    }
    // The numbers kept for exports to come, and the one past the last.
    const unsigned last = exports[std::size(exports) - 1].first;
    for (unsigned ordinal = 1; ordinal <= last + 1; ++ordinal) {
        const bool given = std::any_of(std::begin(exports), std::end(exports),
                                       [&](const auto& e) { return e.first == ordinal; });
        if (!given) {
            EXPECT_EQ(library.FindByOrdinal(ordinal), nullptr) << "ordinal " << ordinal;
        }
    }
}

}  // namespace
