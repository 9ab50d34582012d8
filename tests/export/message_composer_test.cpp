// What a send's message is made of: the parts a request asks for, the labels
// of its attachments, its charset and its Message-ID's domain.
#include "export/message_composer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_environment.h"

namespace {

std::string Header(const CMailMessage& message) {
    return message.ComposeHeader();
}

// No test here sends, so the address and port just fill the settings; the sender is a parameter
// because the Message-ID test needs one without a domain.
SendSnapshot Snapshot(const char* sender = "sender@quendo.test") {
    SendSnapshot snapshot;
    StoreMailSettings(snapshot.settings, "", "127.0.0.1", 25, 0, "", "", sender, 0);
    return snapshot;
}

TEST(MessageComposer, RegressionAnHtmlOnlyMessageHasNoEmptyTextPart) {
    SendRequest request;
    request.to = "a@quendo.test";
    request.html = "<p>hi</p>";
    request.rich = true;
    auto message = ComposeMessage(Snapshot(), request);
    // With one body and no attachment the root part carries the HTML itself, so an empty text part
    // would show up as a child.
    EXPECT_TRUE(message->rootPart.children.empty());
    EXPECT_EQ(message->rootPart.contentType, "text/html");
    EXPECT_NE(Header(*message).find("Content-Type: text/html; charset="), std::string::npos);

    testsupport::ScratchFile file("html-only.pdf");
    file.Write("pdf");
    request.attachments = {file.PathText()};
    message = ComposeMessage(Snapshot(), request);
    // An attachment turns the root into a container: the HTML is child 0 and the file child 1. A
    // third child would be the empty text part again.
    ASSERT_EQ(message->rootPart.children.size(), 2u);
    EXPECT_EQ(message->rootPart.children[0]->contentType, "text/html");
}

// A file of its own name, in a folder of its own (the scratch files' names
// end in a unique suffix).
struct NamedFile {
    explicit NamedFile(const std::string& name) {
        std::filesystem::create_directory(folder.PathText());
        path = (std::filesystem::path(folder.PathText()) / name).string();
        std::ofstream(path, std::ios::binary) << "bytes";
    }
    // The body runs before the member folder is destroyed, so the directory is already empty by
    // then. The error_code overload keeps a failed removal from throwing out of a destructor.
    ~NamedFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    testsupport::ScratchFile folder{"named"};
    std::string path;
};

TEST(MessageComposer, RegressionAnAttachmentIsTypedByItsNameAndLabelledWithTheMessagesCharset) {
    const NamedFile file("report.pdf");
    SendSnapshot snapshot = Snapshot();
    snapshot.options.charset = "utf-8";
    SendRequest request;
    request.to = "a@quendo.test";
    request.text = "see";
    request.attachments = {file.path};
    request.rich = true;
    const auto message = ComposeMessage(snapshot, request);
    ASSERT_EQ(message->rootPart.children.size(), 2u);
    const CMailBodyPart& attachment = *message->rootPart.children[1];
    EXPECT_EQ(attachment.contentType, "application/pdf");
    EXPECT_EQ(attachment.charset, "utf-8");
    // The part keeps the message's charset in its field, but the header line of a PDF must not
    // show it.
    const std::string header = attachment.ComposePartHeader("b");
    EXPECT_EQ(header.find("charset="), std::string::npos) << header;
}

TEST(MessageComposer, RegressionGbkOnlyTextIsLabelledGbk) {
    SendSnapshot snapshot = Snapshot();
    snapshot.options.charset = "gb2312";
    SendRequest request;
    request.to = "a@quendo.test";
    // In GB2312 text both bytes of a pair are 0xA1 or above. The second byte here, 0x46, is lower,
    // which GBK allows. The body stays within GB2312, so the subject alone has to change the
    // label.
    const std::string outsideGb2312 = "\xE9\x46";  // 镕
    request.subject = outsideGb2312;
    request.text = std::string("\xB1\xA8\xB8\xE6");
    EXPECT_EQ(ComposeMessage(snapshot, request)->rootPart.charset, "gbk");
    // With the subject back inside GB2312 the configured label must stay, so gbk is chosen by
    // content and not for Chinese text in general.
    request.subject = std::string("\xB1\xA8");
    EXPECT_EQ(ComposeMessage(snapshot, request)->rootPart.charset, "gb2312");
}

// The right-hand side of a Message-ID is the sender's domain, else the
// greeting name, never "localhost" while a better one is known.
TEST(MessageComposer, RegressionTheMessageIdTakesTheHeloNameWhenTheSenderHasNoDomain) {
    // This sender has no @ and so no domain to offer, which leaves the greeting name.
    SendSnapshot snapshot = Snapshot("postmaster");
    snapshot.options.heloName = "client.quendo.test";
    SendRequest request;
    request.to = "a@quendo.test";
    EXPECT_NE(Header(*ComposeMessage(snapshot, request)).find("@client.quendo.test>\r\n"),
              std::string::npos);
    snapshot = Snapshot("sender@mail.quendo.test");
    snapshot.options.heloName = "client.quendo.test";
    EXPECT_NE(Header(*ComposeMessage(snapshot, request)).find("@mail.quendo.test>\r\n"),
              std::string::npos);
}

}  // namespace
