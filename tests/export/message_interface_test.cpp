// The message interface as a host sees it, through the shared library:
// handles that cannot crash the host, fields and header lines checked as
// they come, Save giving the bytes Send transmits, the results of a send,
// and a progress callback that hears the bytes go and can cancel them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/quendo.h"
#include "tests/export/send_test_support.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_environment.h"
#include "tools/library_loader.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ScriptedServer;
using namespace sendtest;

// The buffer starts zeroed, so a call that writes nothing into it gives an empty string here, not
// stray bytes.
std::string LastError() {
    char buffer[512] = {};
    QUENDO_DLLGetLastError(buffer, sizeof buffer);
    return buffer;
}

// A refused question is recorded as a failure under its name, but the test goes on with whatever
// the zeroed buffer holds. The check is for 0 or more because the call returns a length, not a
// success flag.
std::string Result(QUENDO_MESSAGE* m, const char* what) {
    char buffer[512] = {};
    EXPECT_GE(QUENDO_DLLMessageResult(m, what, buffer, sizeof buffer), 0) << what;
    return buffer;
}

// Binary mode keeps CR LF as it is on Windows, which the byte comparisons need. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the server keeps of the DATA text: one dot removed from every line
// that begins with one.
std::string Unstuffed(const std::string& data) {
    // The first byte counts as a line start. After a dropped dot lineStart turns false, because
    // the byte just seen was not a line feed, so one dot goes and no more: "a\r\n..b" becomes
    // "a\r\n.b", and "...c" becomes "..c".
    std::string kept;
    bool lineStart = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!(lineStart && data[i] == '.')) kept.push_back(data[i]);
        lineStart = data[i] == '\n';
    }
    return kept;
}

// Gives each test a fresh message and frees it before the library is shut down. Tests that need
// further messages make them on their own, and options set through QUENDO_DLLSetOption take no
// handle, so tests that change them put them back themselves.
class MessageInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override { m = QUENDO_DLLMessageNew(); }
    void TearDown() override {
        QUENDO_DLLMessageFree(m);
        QUENDO_DLLUnInit();
    }
    QUENDO_MESSAGE* m = nullptr;
};

// A handle the library never gave, or one already freed, is refused by every
// call: it is looked up, never followed.
TEST_F(MessageInterfaceTest, ANullFreedOrMadeUpHandleIsRefusedByEveryCall) {
    ASSERT_NE(m, nullptr);
    QUENDO_MESSAGE* freed = QUENDO_DLLMessageNew();
    ASSERT_EQ(QUENDO_DLLMessageFree(freed), 0);
    // The address of the fixture's own member: readable memory, not null, yet no message. A
    // library that followed the pointer would find bytes there and might go on with them, so this
    // tests the lookup and not just a null check.
    QUENDO_MESSAGE* madeUp = reinterpret_cast<QUENDO_MESSAGE*>(&m);
    char buffer[16];
    for (QUENDO_MESSAGE* bad : {static_cast<QUENDO_MESSAGE*>(nullptr), freed, madeUp}) {
        EXPECT_EQ(QUENDO_DLLMessageFree(bad), -1);
        EXPECT_EQ(QUENDO_DLLMessageSet(bad, "subject", "x"), -1);
        EXPECT_EQ(QUENDO_DLLMessageAddHeader(bad, "X-A", "1"), -1);
        EXPECT_EQ(QUENDO_DLLMessageAttachFile(bad, "a.txt", nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(QUENDO_DLLMessageAttachData(bad, "ab", 2, "a", nullptr, nullptr), -1);
        EXPECT_EQ(QUENDO_DLLMessageSetProgress(bad, nullptr, nullptr), -1);
        EXPECT_EQ(QUENDO_DLLMessageSend(bad), -1);
        EXPECT_EQ(QUENDO_DLLMessageSave(bad, "never.eml"), -1);
        EXPECT_EQ(QUENDO_DLLMessageResult(bad, "status", buffer, sizeof buffer), -1);
        // The sentence is the one left by the QUENDO_DLLMessageResult call just above, since every
        // call sets the last error.
        EXPECT_THAT(LastError(), HasSubstr("no such message"));
    }
    // Were a number given out again, a host still holding the old handle would reach a newer
    // message through it, and the lookup could not tell the two apart.
    EXPECT_NE(QUENDO_DLLMessageNew(), freed) << "a freed handle's number came back";
}

TEST_F(MessageInterfaceTest, FieldsAreCheckedAsTheyCome) {
    struct Case {
        const char* field;
        const char* value;
        int expected;
    };
    // Line breaks are refused where the value ends up in a header line or an SMTP command, since
    // the rest would become a line of its own; the body text may hold them. The field to takes a
    // list, reply_to a single address. Message ids come bare, without angle brackets, and need an
    // @.
    const Case cases[] = {
        {"subject", "Hello", 0},
        {"subject", "two\r\nlines", -1},
        {"to", "a@quendo.test, B <b@quendo.test>", 0},
        {"to", "a@quendo.test\r\nRCPT TO:<x@y>", -1},
        {"from", "Me <me@quendo.test>", 0},
        {"from", "a b@quendo.test", -1},
        {"reply_to", "help@quendo.test", 0},
        {"reply_to", "Name <a\x0b@x.com>", -1},
        {"reply_to", "a@x.com, b@x.com", -1},
        {"charset", "utf-8", 0},
        {"charset", "utf 8", -1},
        {"priority", "high", 0},
        {"priority", "urgent", -1},
        {"read_receipt_to", "me@quendo.test", 0},
        {"message_id", "abc@quendo.test", 0},
        {"message_id", "<abc@quendo.test>", -1},
        {"message_id", "no-at-sign", -1},
        {"in_reply_to", "x@y", 0},
        {"text", "any\r\ntext", 0},
        {"no_such_field", "x", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUENDO_DLLMessageSet(m, c.field, c.value), c.expected) << c.field << " " << c.value;
        if (c.expected != 0) {
            // A refusal has to name its field, so that a host setting many fields can tell which
            // one was wrong.
            EXPECT_THAT(LastError(), HasSubstr(c.field));
        }
    }
    // A null value is accepted, though several of the strings above are refused.
    EXPECT_EQ(QUENDO_DLLMessageSet(m, "subject", nullptr), 0);
}

TEST_F(MessageInterfaceTest, AddedHeadersAreCheckedAndTheComposersOwnAreRefused) {
    struct Case {
        const char* name;
        const char* value;
        int expected;
    };
    // Kept in a variable of its own because the table stores bare pointers: the string must
    // outlive the loop that reads them. At 200 characters it is far longer than a usual header
    // line, and is still accepted.
    const std::string longValue(200, 'w');
    // The names the composer writes itself are refused whatever their case, as "subject" and
    // "content-transfer-encoding" show; a second such line would contradict the first. Bcc is
    // refused too, as a header line would show the hidden recipients. Values may hold neither line
    // breaks nor control characters such as ESC.
    const Case cases[] = {
        {"X-Campaign", "spring", 0},          {"X-Folded", longValue.c_str(), 0},
        {"Bad Name", "x", -1},                {"X:Colon", "x", -1},
        {"", "x", -1},                        {"X-Line", "a\r\nBcc: x@y", -1},
        {"X-Escape", "a\x1b]0;t\x07", -1},     {"From", "x@y", -1},
        {"subject", "x", -1},                 {"Message-ID", "<a@b>", -1},
        {"MIME-Version", "1.0", -1},          {"Content-Type", "text/html", -1},
        {"content-transfer-encoding", "8bit", -1}, {"Bcc", "x@y", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUENDO_DLLMessageAddHeader(m, c.name, c.value), c.expected) << c.name;
    }
}

// The bytes Save writes are the bytes the server took (before the doubled
// dots), the Message-ID the same in both and in the result.
TEST_F(MessageInterfaceTest, SaveWritesWhatSendTransmitsAndTheResultTellsTheSend) {
    testsupport::ScratchFile saved("saved.eml");
    // The script names both recipients, so the hidden one has to appear in the envelope even
    // though the message text must not mention it.
    ScriptedServer server(AcceptingScript({"a@quendo.test", "hidden@quendo.test"}));
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "to", "a@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "bcc", "hidden@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "subject", "Saved"), 0);
    // The second line begins with a dot so that the transmitted text differs from the saved one by
    // a doubled dot. Without such a line Unstuffed would have nothing to undo.
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "text", "line\n.dot line\n"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "priority", "high"), 0);
    ASSERT_EQ(QUENDO_DLLMessageAddHeader(m, "X-Campaign", "spring"), 0);
    // The data begins with a zero byte, so its length has to come from the argument 3; measured as
    // a C string it would be empty.
    ASSERT_EQ(QUENDO_DLLMessageAttachData(m, "\x00\x01\x02", 3, "data.bin", nullptr, nullptr), 0);
    char buffer[8];
    EXPECT_EQ(QUENDO_DLLMessageResult(m, "status", buffer, sizeof buffer), -1) << "no send yet";

    // Saving comes first and sending second, on the same message. Whatever is made up while
    // composing, such as the Message-ID, must therefore be the same both times, or the comparison
    // of the bytes below fails.
    ASSERT_EQ(QUENDO_DLLMessageSave(m, saved.PathText().c_str()), 0) << LastError();
    ASSERT_EQ(QUENDO_DLLMessageSend(m), 0) << LastError();
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    const std::string file = ReadFile(saved.PathText());
    EXPECT_EQ(Unstuffed(DataText(transcript)), file);
    EXPECT_THAT(file, HasSubstr("\r\nX-Priority: 1 (Highest)\r\nImportance: high\r\n"));
    EXPECT_THAT(file, HasSubstr("\r\nX-Campaign: spring\r\n"));
    EXPECT_THAT(file, HasSubstr("Content-Type: application/octet-stream; name=\"data.bin\""));
    // The bcc address goes into the envelope alone; the file must not give it away.
    EXPECT_THAT(file, ::testing::Not(HasSubstr("hidden@")));

    EXPECT_EQ(Result(m, "status"), "sent");
    EXPECT_THAT(file, HasSubstr("\r\nMessage-ID: <" + Result(m, "message_id") + ">\r\n"));
    EXPECT_THAT(Result(m, "reply"), HasSubstr("250"));
    // The count equals the size of the saved file, so neither the doubled dots nor the closing dot
    // line is part of it.
    EXPECT_EQ(Result(m, "bytes"), std::to_string(file.size()));
    EXPECT_EQ(QUENDO_DLLMessageResult(m, "no_such_answer", buffer, sizeof buffer), -1);
    // Cut to the buffer, the full length returned.
    EXPECT_EQ(QUENDO_DLLMessageResult(m, "status", buffer, 3), 4);
    EXPECT_STREQ(buffer, "se");
}

// The fields that become header lines of their own, as mail clients read
// them.
TEST_F(MessageInterfaceTest, FieldsBecomeTheirHeaderLines) {
    struct Case {
        const char* field;
        const char* value;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // The receipt address loses its display name. An https address for list_unsubscribe brings the
    // one-click Post line with it, a mailto address must not, since one-click unsubscribing is an
    // HTTP POST.
    const Case cases[] = {
        {"priority", "low", {"X-Priority: 5 (Lowest)", "Importance: low"}, {}},
        {"priority", "normal", {"X-Priority: 3 (Normal)", "Importance: normal"}, {}},
        {"read_receipt_to", "Me <me@quendo.test>", {"Disposition-Notification-To: <me@quendo.test>"}, {}},
        {"list_unsubscribe",
         "https://quendo.test/u?id=1",
         {"List-Unsubscribe: <https://quendo.test/u?id=1>",
          "List-Unsubscribe-Post: List-Unsubscribe=One-Click"},
         {}},
        {"list_unsubscribe",
         "mailto:leave@quendo.test",
         {"List-Unsubscribe: <mailto:leave@quendo.test>"},
         {"List-Unsubscribe-Post"}},
        {"in_reply_to", "first@quendo.test", {"In-Reply-To: <first@quendo.test>"}, {}},
        {"references", "<a@quendo.test> <b@quendo.test>",
         {"References: <a@quendo.test> <b@quendo.test>"}, {}},
        {"message_id", "chosen@quendo.test", {"Message-ID: <chosen@quendo.test>"}, {}},
    };
    const testsupport::ScratchFile saved("fields.eml");
    for (const Case& c : cases) {
        // A new message for each row keeps an earlier row's field out of the file. The two
        // list_unsubscribe rows need this: the first asks for the Post line, the second for its
        // absence.
        QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
        ASSERT_EQ(QUENDO_DLLMessageSet(message, c.field, c.value), 0) << c.field;
        ASSERT_EQ(QUENDO_DLLMessageSave(message, saved.PathText().c_str()), 0) << LastError();
        const std::string file = ReadFile(saved.PathText());
        for (const std::string& line : c.lines) {
            // The line breaks on both sides make this a match of the whole line, so extra text
            // before or after the expected value fails.
            EXPECT_THAT(file, HasSubstr("\r\n" + line + "\r\n")) << c.field << " " << c.value;
        }
        for (const std::string& name : c.absent) EXPECT_THAT(file, ::testing::Not(HasSubstr(name)));
        QUENDO_DLLMessageFree(message);
    }
}

// A save that cannot be finished (an attachment gone) leaves the file that
// was there untouched and no temporary file beside it.
TEST_F(MessageInterfaceTest, ASaveThatFailsLeavesTheOldFileWholeAndNoTemporaryFile) {
    const testsupport::ScratchFile folder("save-folder");
    std::filesystem::create_directory(folder.PathText());
    const std::string target = folder.PathText() + "/message.eml";
    std::ofstream(target, std::ios::binary) << "the old message";
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "text", "new"), 0);
    // A save that succeeds replaces the old file, which shows that the later failures are not due
    // to a target that cannot be overwritten.
    ASSERT_EQ(QUENDO_DLLMessageSave(m, target.c_str()), 0) << LastError();
    EXPECT_THAT(ReadFile(target), HasSubstr("\r\n\r\nnew"));

    // The file has to be there when it is attached and is removed afterwards, so that the error
    // arises in Save and not in QUENDO_DLLMessageAttachFile.
    const std::string gone = folder.PathText() + "/gone.bin";
    std::ofstream(gone, std::ios::binary) << "bytes";
    ASSERT_EQ(QUENDO_DLLMessageAttachFile(m, gone.c_str(), nullptr, nullptr, nullptr), 0);
    std::filesystem::remove(gone);
    // Taken after the good save: the failed ones are measured against that message, not against
    // the first "the old message".
    const std::string before = ReadFile(target);
    EXPECT_EQ(QUENDO_DLLMessageSave(m, target.c_str()), -1);
    EXPECT_THAT(LastError(), HasSubstr("gone.bin"));
    EXPECT_EQ(ReadFile(target), before);
    // A file that opens and then ends early (a sysfs file says 4096 bytes)
    // fails in the middle of the writing.
    const std::string shortFile = "/sys/devices/system/cpu/online";
    // The path exists on Linux alone, so elsewhere this half is passed over. It needs a message of
    // its own, because m still carries the missing gone.bin and would fail on that.
    if (std::filesystem::exists(shortFile)) {
        QUENDO_MESSAGE* late = QUENDO_DLLMessageNew();
        ASSERT_EQ(QUENDO_DLLMessageAttachFile(late, shortFile.c_str(), nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(QUENDO_DLLMessageSave(late, target.c_str()), -1);
        EXPECT_THAT(LastError(), HasSubstr(shortFile));
        EXPECT_EQ(ReadFile(target), before);
        QUENDO_DLLMessageFree(late);
    }
    // gone.bin was removed above, so message.eml is the one entry left; a second would be a
    // temporary file from one of the failed saves.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.PathText())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    std::filesystem::remove_all(folder.PathText());
}

// The callback hears 0 first, the total last, and no more than one call per
// 64 KiB between; a non-zero answer at any point cancels the send before
// its end of data, and the connection goes without QUIT.
struct Progress {
    std::vector<unsigned long long> sent;
    unsigned long long total = 0;
    // The value -1 becomes the largest size_t, a count of calls that is not reached, so a Progress
    // left as it is does not cancel.
    std::size_t cancelAt = static_cast<std::size_t>(-1);
};

// The call is recorded before the comparison, so cancelAt is the number of calls let through: with
// 0 the first call already answers 1, with 7 the eighth does. The calls heard so far stay in the
// list for the test to look at.
int QUENDO_CALL Record(void* context, unsigned long long sent, unsigned long long total) {
    auto* progress = static_cast<Progress*>(context);
    progress->sent.push_back(sent);
    progress->total = total;
    return progress->sent.size() > progress->cancelAt ? 1 : 0;
}

TEST_F(MessageInterfaceTest, TheProgressCallbackHearsTheBytesAndCanCancelAtAnyPoint) {
    // Ten times the 64 KiB step even before any encoding, which leaves room for calls between the
    // first and the last.
    const std::string bytes(640 * 1024, 'b');
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "to", "a@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "text", "see the file"), 0);
    ASSERT_EQ(QUENDO_DLLMessageAttachData(m, bytes.data(), bytes.size(), "big.bin", nullptr,
                                          nullptr),
              0);
    // The uncancelled send comes first because the number of its calls sets the points at which
    // the later sends are cancelled.
    Progress whole;
    ASSERT_EQ(QUENDO_DLLMessageSetProgress(m, Record, &whole), 0);
    {
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
        ASSERT_EQ(QUENDO_DLLMessageSend(m), 0) << LastError();
        server.Transcript();
    }
    // A first call, a last one and at least one between them; with fewer, the spacing check below
    // would have nothing to compare.
    ASSERT_GE(whole.sent.size(), 3u);
    EXPECT_EQ(whole.sent.front(), 0u);
    EXPECT_EQ(whole.sent.back(), whole.total);
    EXPECT_EQ(std::to_string(whole.total), Result(m, "bytes"));
    // Between the first and the last call, each one at least 64 KiB after
    // the one before.
    for (std::size_t i = 1; i + 1 < whole.sent.size(); ++i) {
        // The loop stops short of the last call, whose step is just what remains and may be
        // smaller than 64 KiB.
        EXPECT_GE(whole.sent[i], whole.sent[i - 1] + 64 * 1024) << i;
    }
    // The call before the last must still be below the total, so the total is told once and not
    // repeated at the end.
    EXPECT_LT(whole.sent[whole.sent.size() - 2], whole.total);

    // Cancelled at every tenth of the calls.
    for (std::size_t tenth = 0; tenth < 10; ++tenth) {
        Progress cancelling;
        // With 14 calls, for example, tenth 0 gives 0 and cancels at the first call, tenth 5 gives
        // 7 and cancels at the eighth, tenth 9 gives 126 / 10 = 12 and cancels at the thirteenth.
        // The result is always below the number of calls, so every pass does cancel.
        cancelling.cancelAt = tenth * whole.sent.size() / 10;
        // Registered again on every pass: the library is given the address of a Progress that ends
        // with its pass, so the old one must not be used for the next send.
        ASSERT_EQ(QUENDO_DLLMessageSetProgress(m, Record, &cancelling), 0);
        // The script ends with the 354 reply: after it neither an end of data nor a QUIT is due,
        // and the checks on the transcript look for both.
        ScriptedServer server(
            Join({OpeningSteps(0), EnvelopeSteps(SENDER, {"a@quendo.test"}),
                  {testsupport::Expect("DATA\r\n"), testsupport::Send("354 go ahead\r\n")}}));
        ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
        EXPECT_EQ(QUENDO_DLLMessageSend(m), -1) << tenth;
        // A null buffer of size 0 asks for the number without the sentence. It is read before
        // Result, because that call sets the last error in its turn.
        EXPECT_EQ(QUENDO_DLLGetLastError(nullptr, 0), 20020) << LastError();
        EXPECT_EQ(Result(m, "status"), "cancelled");
        const std::string transcript = server.Transcript();
        // The closing dot line is what makes a server take the message. Had it gone out, the
        // message could be delivered although the host was told it was cancelled.
        EXPECT_EQ(transcript.find("\r\n.\r\n"), std::string::npos) << tenth;
        EXPECT_EQ(transcript.find("QUIT"), std::string::npos) << tenth;
    }
}

// (Their ordinals are checked with the others' in exported_functions_test.)
TEST(MessageInterfaceLibrary, TheNewFunctionsAreFoundByName) {
    LibraryLoader library;
    ASSERT_TRUE(library.Load(LibraryLoader::DefaultName())) << library.Failure();
    // Equal addresses mean that the loader got the same copy of the library this program is linked
    // with. A second copy in the process would have its functions elsewhere.
    EXPECT_EQ(library.FindByName("QUENDO_DLLMessageNew"),
              reinterpret_cast<void*>(&QUENDO_DLLMessageNew));
    EXPECT_EQ(library.FindByName("QUENDO_DLLMessageResult"),
              reinterpret_cast<void*>(&QUENDO_DLLMessageResult));
}

}  // namespace

namespace {

// The tests that use this write the server's opening themselves, because each needs its own list
// of extensions in the reply to EHLO.
std::string Ehlo() {
    return "EHLO " + testsupport::MachineHostName() + "\r\n";
}

// With partial delivery a message taken for some recipients returns 1, and
// its result names every recipient's fate and the server's queue id.
TEST_F(MessageInterfaceTest, APartialDeliveryReturnsOneAndItsResultNamesEachRecipient) {
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "to", "a@quendo.test, b@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "text", "to whom it may reach"), 0);
    // These options are set without a handle, so they hold for the library and not for this
    // message; the last lines of the test put them back for the tests that follow.
    ASSERT_EQ(QUENDO_DLLSetOption("partial_delivery", "1"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("pipelining", "auto"), 0);
    // The reply to EHLO lists neither PIPELINING nor AUTH, so with "auto" the commands come one at
    // a time, each after its reply, and MAIL FROM follows at once although Init was given a user
    // and a password. The refusal of b must not keep the client from going on to DATA for a.
    ScriptedServer server(Join(
        {{testsupport::Send("220 ready\r\n"), testsupport::Expect(Ehlo()),
          testsupport::Send("250-hello\r\n250 ENHANCEDSTATUSCODES\r\n")},
         {testsupport::Expect("MAIL FROM:<" + std::string(SENDER) + ">\r\n"),
          testsupport::Send("250 2.1.0 ok\r\n"), testsupport::Expect("RCPT TO:<a@quendo.test>\r\n"),
          testsupport::Send("250 2.1.5 ok\r\n"), testsupport::Expect("RCPT TO:<b@quendo.test>\r\n"),
          testsupport::Send("550 5.1.1 no such user\r\n"), testsupport::Expect("DATA\r\n"),
          testsupport::Send("354 go ahead\r\n"), testsupport::ReceiveUntil("\r\n.\r\n"),
          testsupport::Send("250 2.0.0 Ok: queued as 7QbC2\r\n"), testsupport::Expect("QUIT\r\n"),
          testsupport::Send("221 bye\r\n")}}));
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    // Three outcomes are told apart: 0 when the message was taken for all, 1 when for some, -1
    // when the send failed.
    EXPECT_EQ(QUENDO_DLLMessageSend(m), 1) << LastError();
    // Every call sets the last error: the send's sentence is read first.
    EXPECT_THAT(LastError(), HasSubstr("b@quendo.test (550 5.1.1 no such user)"));
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    EXPECT_EQ(Result(m, "status"), "partial");
    EXPECT_EQ(Result(m, "queue_id"), "7QbC2");
    // The code comes from the reply to the message text, 2.0.0, and not from the earlier 2.1.0 or
    // 2.1.5. The queue id is taken from the same reply.
    EXPECT_EQ(Result(m, "enhanced_code"), "2.0.0");
    EXPECT_EQ(Result(m, "accepted"), "a@quendo.test\n");
    // One recipient to a line, each line ended, with the server's whole reply behind a refused
    // address.
    EXPECT_EQ(Result(m, "refused"), "b@quendo.test 550 5.1.1 no such user\n");
    QUENDO_DLLSetOption("partial_delivery", nullptr);
    QUENDO_DLLSetOption("pipelining", nullptr);
}

// The size SIZE declares is measured without the host's callback: it hears
// the message go once, from 0 to the total.
TEST_F(MessageInterfaceTest, MeasuringTheSizeTellsTheProgressCallbackNothing) {
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "to", "a@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(m, "text", "sized"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("pipelining", "auto"), 0);
    Progress heard;
    ASSERT_EQ(QUENDO_DLLMessageSetProgress(m, Record, &heard), 0);
    // MAIL FROM is read up to its line end instead of being matched, since the size it declares is
    // not known when the script is written. That the size was there is checked in the transcript
    // afterwards.
    ScriptedServer server(Join({{testsupport::Send("220 ready\r\n"), testsupport::Expect(Ehlo()),
                                 testsupport::Send("250-hello\r\n250 SIZE 1000000\r\n"),
                                 testsupport::ReceiveUntil("\r\n"), testsupport::Send("250 ok\r\n")},
                                {testsupport::Expect("RCPT TO:<a@quendo.test>\r\n"),
                                 testsupport::Send("250 ok\r\n")},
                                DataAndQuitSteps()}));
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    EXPECT_EQ(QUENDO_DLLMessageSend(m), 0) << LastError();
    const std::string transcript = server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
    EXPECT_NE(transcript.find(" SIZE="), std::string::npos);
    ASSERT_FALSE(heard.sent.empty());
    // A measuring pass that reached the callback would bring a second 0 and a second total, so
    // each has to occur exactly once.
    EXPECT_EQ(std::count(heard.sent.begin(), heard.sent.end(), 0u), 1);
    EXPECT_EQ(std::count(heard.sent.begin(), heard.sent.end(), heard.total), 1);
    QUENDO_DLLSetOption("pipelining", nullptr);
}

// A ready message goes out byte for byte, its line ends made CR LF and its
// last line ended, the fields to, cc, bcc and from its envelope only; the
// data writer still doubles a leading dot, and a save holds the same bytes.
TEST_F(MessageInterfaceTest, ARawMessageGoesOutAsItIsWithTheFieldsAsItsEnvelope) {
    struct Case {
        const char* name;
        std::string raw;
    };
    const std::string header = "From: Shown <shown@quendo.test>\r\nTo: listed@quendo.test\r\n"
                               "Subject: Ready\r\nMessage-ID: <ready.1@quendo.test>\r\n\r\n";
    // The one form that all four inputs below must end up in. On the wire ".dot line" becomes
    // "..dot line" and "..two dots" becomes "...two dots", and the closing dot line follows.
    const std::string saved = header + "first\r\n.dot line\r\n..two dots\r\nlast\r\n";
    const std::string wire = header + "first\r\n..dot line\r\n...two dots\r\nlast\r\n.\r\n";
    // The third row cuts two characters, the last CR LF. In the fourth, "\r\n\r" is the end of the
    // Message-ID line and then an empty line ended by a lone CR, so the header still ends where it
    // should.
    const Case cases[] = {
        {"CR LF", saved},
        {"LF alone", "From: Shown <shown@quendo.test>\nTo: listed@quendo.test\nSubject: Ready\n"
                     "Message-ID: <ready.1@quendo.test>\n\nfirst\n.dot line\n..two dots\nlast\n"},
        {"the last line unended", saved.substr(0, saved.size() - 2)},
        {"CR alone and mixed", "From: Shown <shown@quendo.test>\rTo: listed@quendo.test\r\n"
                               "Subject: Ready\nMessage-ID: <ready.1@quendo.test>\r\n\r"
                               "first\n.dot line\r..two dots\r\nlast"},
    };
    const testsupport::ScratchFile file("raw.eml");
    for (const Case& c : cases) {
        QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "raw", c.raw.c_str()), 0) << LastError();
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "from", "envelope@quendo.test"), 0);
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "to", "a@quendo.test"), 0);
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "cc", "c@quendo.test"), 0);
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "bcc", "b@quendo.test"), 0);
        ScriptedServer server(AcceptingScript({"a@quendo.test", "c@quendo.test", "b@quendo.test"},
                                              0, "envelope@quendo.test"));
        ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
        ASSERT_EQ(QUENDO_DLLMessageSave(message, file.PathText().c_str()), 0) << LastError();
        ASSERT_EQ(QUENDO_DLLMessageSend(message), 0) << c.name << ": " << LastError();
        const std::string transcript = server.Transcript();
        EXPECT_THAT(server.Failures(), IsEmpty()) << c.name;
        EXPECT_THAT(transcript, HasSubstr("DATA\r\n" + wire)) << c.name;
        EXPECT_EQ(ReadFile(file.PathText()), saved) << c.name;
        // The id is read out of the ready header, without its angle brackets, as no new one is
        // made for such a message.
        EXPECT_EQ(Result(message, "message_id"), "ready.1@quendo.test") << c.name;
        // The size counted is that of the corrected text, not of what the host handed in: the row
        // with LF alone is shorter by one byte for every line.
        EXPECT_EQ(Result(message, "bytes"), std::to_string(saved.size())) << c.name;
        QUENDO_DLLMessageFree(message);
    }
}

// Whatever would be composed beside a ready message is refused by Send and
// Save alike, before anything connects, with the reason.
TEST_F(MessageInterfaceTest, ARawMessageRefusesWhatWouldBeComposedBesideIt) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; each adds
        // one thing to the message it is given.
        int (*add)(QUENDO_MESSAGE*);
        const char* reason;
    };
    const Case cases[] = {
        {"a subject", [](QUENDO_MESSAGE* n) { return QUENDO_DLLMessageSet(n, "subject", "S"); },
         "the message field subject cannot go with raw"},
        {"a text", [](QUENDO_MESSAGE* n) { return QUENDO_DLLMessageSet(n, "text", "T"); },
         "the message field text cannot go with raw"},
        {"an HTML", [](QUENDO_MESSAGE* n) { return QUENDO_DLLMessageSet(n, "html", "<p>"); },
         "the message field html cannot go with raw"},
        {"a header line",
         [](QUENDO_MESSAGE* n) { return QUENDO_DLLMessageAddHeader(n, "X-A", "1"); },
         "takes no added header line and no attachment"},
        {"an attachment",
         [](QUENDO_MESSAGE* n) {
             return QUENDO_DLLMessageAttachData(n, "x", 1, "x.bin", nullptr, nullptr);
         },
         "takes no added header line and no attachment"},
    };
    // Nothing listens there: a send that went on would fail to connect.
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", 9, 0, USER, PASSWORD, SENDER, 0), 0);
    const testsupport::ScratchFile file("refused-raw.eml");
    for (const Case& c : cases) {
        QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "raw", "Subject: R\r\n\r\nbody\r\n"), 0);
        ASSERT_EQ(QUENDO_DLLMessageSet(message, "to", "a@quendo.test"), 0);
        // The addition itself is accepted even with raw already set. The clash shows when the
        // message is sent or saved, so the order in which a host fills in the fields does not
        // matter.
        ASSERT_EQ(c.add(message), 0) << c.name;
        EXPECT_EQ(QUENDO_DLLMessageSend(message), -1) << c.name;
        EXPECT_THAT(LastError(), HasSubstr(c.reason)) << c.name;
        EXPECT_EQ(QUENDO_DLLMessageSave(message, file.PathText().c_str()), -1) << c.name;
        EXPECT_THAT(LastError(), HasSubstr(c.reason)) << c.name;
        // The ScratchFile gives just a path, so a file found there could come from nothing but a
        // Save that wrote before it refused.
        EXPECT_FALSE(std::filesystem::exists(file.Path())) << c.name;
        QUENDO_DLLMessageFree(message);
    }
}

}  // namespace
