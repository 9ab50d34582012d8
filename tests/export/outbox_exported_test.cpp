// The outbox as a host sees it, through the shared library: a send with
// outbox_mode always, its Message-ID from the last result, a flush, and the
// state line and listing cut to the host's buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "include/quendo.h"
#include "platform/platform.h"
#include "tests/export/send_test_support.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ScriptedServer;
using namespace sendtest;

// Relies on no outbox being set in this process, which is why the other tests here end with
// QUENDO_DLLUnInit.
TEST(OutboxExportedTest, WithoutAnOutboxItsCallsFailAndSayWhy) {
    char text[128];
    EXPECT_EQ(QUENDO_DLLOutboxStatus("<x@quendo.test>", text, sizeof text), -1);
    // The return value is the error number and the buffer receives its text. It is read right
    // after the failing call, before the next failure can replace it.
    EXPECT_EQ(QUENDO_DLLGetLastError(text, sizeof text), 87);
    EXPECT_THAT(std::string(text), HasSubstr("set the option outbox"));
    EXPECT_EQ(QUENDO_DLLOutboxList(text, sizeof text), -1);
    EXPECT_EQ(QUENDO_DLLOutboxFlush(100), -1);
}

// What no attempt could deliver is refused at once, and nothing is queued.
TEST(OutboxExportedTest, AMessageForNobodyIsRefusedBeforeItIsQueued) {
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText());
    // With a closed port no delivery could succeed, so the refusal checked below cannot come from
    // a server.
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", ClosedPort(), 0, USER, PASSWORD, SENDER, 0), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("outbox", folder.string().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("outbox_mode", "always"), 0);
    EXPECT_EQ(QUENDO_DLLSendEmailEx("", "", "", "Report", "Body", "", ""), -1);
    char text[256];
    EXPECT_EQ(QUENDO_DLLGetLastError(text, sizeof text), 87);
    EXPECT_THAT(std::string(text), HasSubstr("nothing was queued"));
    // Zero means an outbox that is there but empty; a missing outbox would give -1.
    EXPECT_EQ(QUENDO_DLLOutboxList(text, sizeof text), 0);
    QUENDO_DLLUnInit();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Follows one message through the calls a host makes: send, ask for the ID, flush, then ask for
// the state. The ID from the last result is the key to all later questions, so it is fetched
// straight after the send.
TEST(OutboxExportedTest, ASendGoesThroughTheOutboxAndIsFlushed) {
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText());
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("outbox", folder.string().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("outbox_mode", "always"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", "2000"), 0);
    ASSERT_EQ(QUENDO_DLLSendEmailEx("a@quendo.test", "", "", "Report", "Body", "", ""), 0);
    char messageId[256];
    ASSERT_GT(QUENDO_DLLGetLastResult("message_id", messageId, sizeof messageId), 0);
    // The send returned once the message was queued, so the state is final only after this flush,
    // which may wait up to ten seconds for the delivery.
    EXPECT_EQ(QUENDO_DLLOutboxFlush(10000), 0);

    char line[512];
    const int32_t length = QUENDO_DLLOutboxStatus(messageId, line, sizeof line);
    ASSERT_GT(length, 0);
    // The length returned leaves out the terminating null, as strlen does.
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(line));
    EXPECT_THAT(std::string(line), StartsWith("delivered attempts=1 at="));
    // Room for nine characters and the null, so the host sees just "delivered". The return value
    // is still the full length, from which a host can tell that the text was cut and how large a
    // buffer it needs.
    char cut[10];
    EXPECT_EQ(QUENDO_DLLOutboxStatus(messageId, cut, sizeof cut), length);
    EXPECT_EQ(std::string(cut), std::string(line).substr(0, 9));
    // Without its brackets too.
    const std::string bare = std::string(messageId).substr(1, std::strlen(messageId) - 2);
    // A null buffer of size 0 asks for the length alone. The bare ID is the same one less its
    // first and last character, and must find the same message.
    EXPECT_EQ(QUENDO_DLLOutboxStatus(bare.c_str(), nullptr, 0), length);

    char listing[1024];
    ASSERT_GT(QUENDO_DLLOutboxList(listing, sizeof listing), 0);
    // One entry is the ID with its brackets, a space, the state line and a newline; equality also
    // shows that nothing else is in the outbox.
    EXPECT_EQ(std::string(listing), std::string(messageId) + " " + line + "\n");
    const std::string data = DataText(server.Transcript());
    EXPECT_THAT(data, HasSubstr("Message-ID: " + std::string(messageId) + "\r\n"));
    EXPECT_TRUE(server.Failures().empty());

    QUENDO_DLLUnInit();
    // Uninitializing drops the outbox option, so even a message known a moment ago can no longer
    // be asked about.
    EXPECT_EQ(QUENDO_DLLOutboxStatus(messageId, line, sizeof line), -1);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The message interface's message, queued instead of sent.
TEST(OutboxExportedTest, AMessageOfTheInterfaceIsQueuedThenFlushed) {
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText());
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    // The option outbox_mode is left alone in this test: QUENDO_DLLMessageQueue puts the message
    // into the outbox without it.
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "to", "a@quendo.test"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "subject", "Queued"), 0);
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "text", "Body"), 0);
    EXPECT_EQ(QUENDO_DLLMessageQueue(message), -1);  // no outbox yet
    ASSERT_EQ(QUENDO_DLLSetOption("outbox", folder.string().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", "2000"), 0);
    // The same handle is used again, so the refused attempt above must have left the message
    // intact.
    ASSERT_EQ(QUENDO_DLLMessageQueue(message), 0);
    char messageId[256];
    // The message interface gives the ID without its angle brackets, unlike
    // QUENDO_DLLGetLastResult after a plain send. The status call takes it in this form, while the
    // header check below has to add the brackets.
    ASSERT_GT(QUENDO_DLLMessageResult(message, "message_id", messageId, sizeof messageId), 0);
    EXPECT_EQ(QUENDO_DLLOutboxFlush(10000), 0);
    char line[512];
    ASSERT_GT(QUENDO_DLLOutboxStatus(messageId, line, sizeof line), 0);
    EXPECT_THAT(std::string(line), StartsWith("delivered attempts=1"));
    EXPECT_THAT(DataText(server.Transcript()),
                HasSubstr("Message-ID: <" + std::string(messageId) + ">\r\n"));
    QUENDO_DLLMessageFree(message);
    QUENDO_DLLUnInit();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A ready message goes into the outbox under its own Message-ID, which it
// must carry, and is delivered as it is.
TEST(OutboxExportedTest, AReadyMessageIsQueuedUnderItsOwnMessageId) {
    const fs::path folder =
        fs::temp_directory_path() / ("quendo-outbox-" + platform::CreateUuidText());
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(QUENDO_DLLInit("", "127.0.0.1", server.Port(), 0, USER, PASSWORD, SENDER, 0), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("outbox", folder.string().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", "2000"), 0);
    QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
    // The raw texts below have no To line, so the recipient of the envelope can come only from
    // this field.
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "to", "a@quendo.test"), 0);
    // Without a Message-ID line there is no ID to queue the message under, and adding one would
    // change a message that must go out as it is.
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "raw", "Subject: no id\n\nbody\n"), 0);
    EXPECT_EQ(QUENDO_DLLMessageQueue(message), -1);
    char text[256];
    QUENDO_DLLGetLastError(text, sizeof text);
    EXPECT_THAT(std::string(text), HasSubstr("only with a Message-ID line"));

    const std::string ready = "Subject: ready\r\nMessage-ID: <ready.9@quendo.test>\r\n\r\nbody\r\n";
    // Setting the field again replaces the refused text, so the handle need not be made anew.
    ASSERT_EQ(QUENDO_DLLMessageSet(message, "raw", ready.c_str()), 0);
    ASSERT_EQ(QUENDO_DLLMessageQueue(message), 0) << text;
    char messageId[256];
    ASSERT_GT(QUENDO_DLLMessageResult(message, "message_id", messageId, sizeof messageId), 0);
    EXPECT_STREQ(messageId, "ready.9@quendo.test");
    EXPECT_EQ(QUENDO_DLLOutboxFlush(10000), 0);
    char line[512];
    ASSERT_GT(QUENDO_DLLOutboxStatus(messageId, line, sizeof line), 0);
    EXPECT_THAT(std::string(line), StartsWith("delivered attempts=1"));
    // The CRLF that ends the last body line is also the start of the closing CRLF, dot, CRLF.
    // DataText stops before it, so it is added back for the comparison.
    EXPECT_EQ(DataText(server.Transcript()) + "\r\n", ready);
    // The message is freed while the library is still initialized, and the folder goes last, once
    // nothing uses the outbox.
    QUENDO_DLLMessageFree(message);
    QUENDO_DLLUnInit();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
