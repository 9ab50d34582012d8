/*
 * Encodes a message and its delivery progress as file text, decodes them again and compares the
 * fields. Damage must be refused, so both kinds of file are cut at every length and the message
 * file also has its bytes altered one at a time. The checksum function is checked separately
 * against fixed results.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/outbox/outbox_record.h"

namespace {

OutboxMessage SampleMessage() {
    OutboxMessage message;
    message.messageId = "<a1@example.org>";
    message.account = "mail.example.org:25:reports";
    // The percent sign, space and CR LF must survive inside one value; written raw, the line break
    // would split the setting in two.
    message.settings = {{"security", "starttls"}, {"helo_name", "desk 7%\r\nnext"}};
    message.envelope = {"reports@example.org", {"one@example.org", "two@example.org"}};
    // The message itself ends in lines that look like a size and checksum trailer, so searching
    // for such text would find the wrong end.
    message.bytes = "Subject: x\r\n\r\nbody\r\n.\r\nbytes 5\ncrc32 00000000\n";
    message.queuedAtMs = 1700000000123;
    return message;
}

TEST(OutboxRecordTest, MessageFileReadsBackAsWritten) {
    const OutboxMessage written = SampleMessage();
    OutboxMessage read;
    ASSERT_TRUE(DecodeOutboxMessage(EncodeOutboxMessage(written), read));
    EXPECT_EQ(read.messageId, written.messageId);
    EXPECT_EQ(read.account, written.account);
    EXPECT_EQ(read.settings, written.settings);
    EXPECT_EQ(read.envelope.sender, written.envelope.sender);
    EXPECT_EQ(read.envelope.recipients, written.envelope.recipients);
    EXPECT_EQ(read.bytes, written.bytes);
    EXPECT_EQ(read.queuedAtMs, written.queuedAtMs);
}

TEST(OutboxRecordTest, HeadAloneGivesTheMessageIdWithoutTheBytes) {
    const std::string file = EncodeOutboxMessage(SampleMessage());
    OutboxMessage read;
    // The cut falls where the message bytes begin. Only the third argument makes this head
    // acceptable; the next test refuses the same cut without it.
    ASSERT_TRUE(DecodeOutboxMessage(file.substr(0, file.find("Subject:")), read, true));
    EXPECT_EQ(read.messageId, "<a1@example.org>");
    EXPECT_TRUE(read.bytes.empty());
}

// Every cut and every changed byte is caught: a message is never sent half.
TEST(OutboxRecordTest, EveryTruncationAndEveryFlippedByteIsRefused) {
    const std::string file = EncodeOutboxMessage(SampleMessage());
    OutboxMessage read;
    for (std::size_t size = 0; size < file.size(); ++size) {
        EXPECT_FALSE(DecodeOutboxMessage(file.substr(0, size), read)) << size;
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        std::string damaged = file;
        // Flipping 0x20 turns 'a' (0x61) into 'A' (0x41), so even a change of letter case has to
        // be refused.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_FALSE(DecodeOutboxMessage(damaged, read)) << at;
    }
}

TEST(OutboxRecordTest, StateFileReadsBackAndRefusesDamage) {
    OutboxProgress written;
    written.state = OutboxState::Held;
    written.attempts = 3;
    written.nextTryMs = 42;
    written.lastReply = "451 4.3.2 later\r\n451 again";
    written.queueId = "Q1";
    written.settledMs = 99;
    written.sinceMs = 7;
    written.why = "lost after the end of data";
    written.remainingRecipients = {"two@example.org"};
    const std::string file = EncodeOutboxProgress(written);
    OutboxProgress read;
    ASSERT_TRUE(DecodeOutboxProgress(file, read));
    EXPECT_EQ(read.state, written.state);
    EXPECT_EQ(read.attempts, 3);
    EXPECT_EQ(read.nextTryMs, 42);
    EXPECT_EQ(read.lastReply, written.lastReply);
    EXPECT_EQ(read.queueId, "Q1");
    EXPECT_EQ(read.settledMs, 99);
    EXPECT_EQ(read.sinceMs, 7);
    EXPECT_EQ(read.why, written.why);
    EXPECT_EQ(read.remainingRecipients, written.remainingRecipients);
    for (std::size_t size = 0; size < file.size(); ++size) {
        EXPECT_FALSE(DecodeOutboxProgress(file.substr(0, size), read)) << size;
    }
}

TEST(OutboxRecordTest, Crc32OfTheCheckText) {
    // This is the standard check value of the common CRC-32; another polynomial or bit order would
    // give a different number.
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
}

}  // namespace
