/*
 * Checks the text handling beneath an SMTP session without a connection. Received bytes go into an
 * InboundBuffer, which tells the length of the whole reply at its front. ReadReplyCode takes the
 * code from a single line, and ReadReplyLines demands the same code on every line of a reply. In
 * the other direction, FillCommand puts texts into a command format and refuses those with line
 * breaks. Each group is a table of cases run through one parameterized test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "smtp/inbound_buffer.h"
#include "smtp/reply_text.h"
#include "smtp/smtp_command.h"

namespace {

using namespace std::string_literals;

// Receipts that reach the inbound buffer one after the other, and the
// lengths of the whole replies it finds at its front, in order.
struct FramingCase {
    const char* name;
    std::vector<std::string> receipts;
    // Lengths include the line ends: "220 ready\r\n" counts 11.
    std::vector<std::size_t> replies;
    // Bytes still in the buffer after the last receipt, when no whole reply is left at its front.
    std::size_t leftOver;
};

// Found by the test framework through the argument's type; failures then show the case name rather
// than raw bytes.
void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

class InboundFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(InboundFramingTest, AReplyEndsAtItsFirstFinalLineAndWhatFollowsStays) {
    InboundBuffer inbound;
    std::vector<std::size_t> found;
    for (const std::string& receipt : GetParam().receipts) {
        // Room gives the space to write to and Commit then counts the bytes as received, so the
        // copy has to stand between the two.
        std::memcpy(inbound.Room(receipt.size()), receipt.data(), receipt.size());
        inbound.Commit(receipt.size());
        // Zero means that no whole reply is there yet. It cannot be mistaken for an empty line,
        // which has length 2 with its line end. Consume must follow each find, or the same reply
        // would be found again without end.
        while (const std::size_t length = inbound.WholeReplyLength("\r\n")) {
            found.push_back(length);
            inbound.Consume(length);
        }
    }
    EXPECT_EQ(found, GetParam().replies);
    EXPECT_EQ(inbound.Size(), GetParam().leftOver);
}

// A hyphen after the code keeps the reply open and other lines close it. In
// AReplyAndThePieceOfTheNext the first receipt gives 8 bytes and leaves "250-o"; the second
// completes "250-ok\r\n" and "250 x\r\n", 8 + 7 = 15. In LetterInTheCodeEnds the line "x50-more"
// closes the first reply at 11 + 10 = 21 in spite of its hyphen. NulBytesInside needs the s
// suffix, as a plain literal would end at the first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Receipts, InboundFramingTest,
    testing::Values(
        FramingCase{"OneLine", {"220 ready\r\n"}, {11}, 0},
        FramingCase{"Unfinished", {"250 O"}, {}, 5},
        FramingCase{"TerminatorSplit", {"250 OK\r", "\n"}, {8}, 0},
        FramingCase{"CodeOnly", {"250\r\n"}, {5}, 0}, FramingCase{"EmptyLine", {"\r\n"}, {2}, 0},
        FramingCase{"InnerLineAlone", {"250-first\r\n"}, {}, 11},
        FramingCase{
            "MultiLineInPieces", {"250-first\r\n", "250-second\r\n", "250 last\r\n"}, {33}, 0},
        FramingCase{"MultiLineWithoutItsEnd", {"250-first\r\n250 last"}, {}, 19},
        FramingCase{"TwoRepliesInOneReceipt", {"220 hi\r\n250 ok\r\n"}, {8, 8}, 0},
        FramingCase{
            "AReplyAndThePieceOfTheNext", {"220 hi\r\n250-o", "k\r\n250 x\r\n"}, {8, 15}, 0},
        FramingCase{"BytesAfterTheReplyStay", {"220 go\r\n250 injected"}, {8}, 12},
        // Short or malformed lines end the reply: nothing can hold the reader.
        FramingCase{"ShortLineEnds", {"250-first\r\n25\r\n"}, {15}, 0},
        FramingCase{"LetterInTheCodeEnds", {"250-first\r\nx50-more\r\n250 x\r\n"}, {21, 7}, 0},
        FramingCase{"NulBytesInside", {"250-a\0b\r\n250 c\0\r\n"s}, {17}, 0},
        FramingCase{"LoneCarriageReturn", {"250-a\r\r\n"}, {}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// 20000 lines of 7 bytes and a last one of 9 make 140009 bytes. Pieces of 1000 do not fit the
// lines: the first holds 142 lines and "250-x\r", so its cut falls inside a line end. The length
// must stay 0 until the last piece, since the loop stops at the first find.
TEST(InboundFramingTest, AReplyOfManyShortLinesIsFoundWhateverTheReceipts) {
    std::string reply;
    for (int i = 0; i < 20000; ++i) reply += "250-x\r\n";
    reply += "250 end\r\n";
    InboundBuffer inbound;
    std::size_t found = 0;
    for (std::size_t at = 0; at < reply.size() && found == 0; at += 1000) {
        const std::string piece = reply.substr(at, 1000);
        std::memcpy(inbound.Room(piece.size()), piece.data(), piece.size());
        inbound.Commit(piece.size());
        found = inbound.WholeReplyLength("\r\n");
    }
    EXPECT_EQ(found, reply.size());
}

struct CodeCase {
    std::string line;
    bool found;
    // Compared only when found is true; the 0 in the other cases is a filler.
    std::int32_t code;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.line);
}

class ReplyCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ReplyCodeTest, ALineCarriesThreeDigitsThenItsEndASpaceOrAHyphen) {
    // No three digits can give this value, so finding it unchanged shows that a failed read leaves
    // the caller's variable alone.
    std::int32_t code = -12345;
    EXPECT_EQ(ReadReplyCode(GetParam().line, &code), GetParam().found) << GetParam().line;
    EXPECT_EQ(code, GetParam().found ? GetParam().code : -12345) << GetParam().line;
}

// "099 x" gives 99, so the digits are read as decimal despite the leading zero. A tab is no
// separator, and a fourth digit or a leading space spoils the line.
INSTANTIATE_TEST_SUITE_P(Lines, ReplyCodeTest,
                         testing::Values(CodeCase{"250 ok", true, 250},
                                         CodeCase{"250-ok", true, 250}, CodeCase{"250", true, 250},
                                         CodeCase{"099 x", true, 99}, CodeCase{"2500", false, 0},
                                         CodeCase{"25", false, 0}, CodeCase{"", false, 0},
                                         CodeCase{"hello", false, 0}, CodeCase{" 250 x", false, 0},
                                         CodeCase{"-12 x", false, 0}, CodeCase{"2x5 x", false, 0},
                                         CodeCase{"250\tx", false, 0}));

struct LinesCase {
    const char* name;
    // Given without the line end of its last line; "\r\n" only stands between lines.
    std::string reply;
    bool wellFormed;
    std::int32_t code;
};

void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplyLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(ReplyLinesTest, EveryLineCarriesTheSameCode) {
    // Stays -1 when the reply is malformed, even if its first line had a valid code.
    std::int32_t code = -1;
    EXPECT_EQ(ReadReplyLines(GetParam().reply, "\r\n", &code), GetParam().wellFormed);
    EXPECT_EQ(code, GetParam().wellFormed ? GetParam().code : -1);
}

// In MixedCodesInside the first and last lines agree on 450 and only the middle one differs, so
// comparing just the two ends would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyLinesTest,
    testing::Values(LinesCase{"OneLine", "250 ok", true, 250},
                    LinesCase{"ManyLines", "250-a\r\n250-b\r\n250 c", true, 250},
                    LinesCase{"MixedCodes", "250-a\r\n550 c", false, 0},
                    LinesCase{"MixedCodesInside", "450-a\r\n250-b\r\n450 c", false, 0},
                    LinesCase{"NoCode", "Sender refused", false, 0},
                    LinesCase{"ALineWithoutCode", "250-a\r\nhello", false, 0},
                    LinesCase{"Empty", "", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FillCase {
    std::string format;
    std::vector<std::string> texts;
    bool filled;
    std::string command;
};

void PrintTo(const FillCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.format);
}

class FillCommandTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillCommandTest, TextsFillTheFormatUnlessOneHoldsALineBreak) {
    // The views point into the strings of the parameter, which outlive the test body.
    std::vector<std::string_view> views(GetParam().texts.begin(), GetParam().texts.end());
    // Starts out filled, so that the refused cases, which expect "", show that a refusal clears
    // the old command.
    std::string command = "left over";
    bool filled = false;
    // A braced list has its length fixed when compiled, so each number of texts needs its own
    // call. The default branch reads two views: a case with more texts would have the rest
    // ignored.
    switch (views.size()) {
        case 0:
            filled = FillCommand(GetParam().format, {}, command);
            break;
        case 1:
            filled = FillCommand(GetParam().format, {views[0]}, command);
            break;
        default:
            filled = FillCommand(GetParam().format, {views[0], views[1]}, command);
            break;
    }
    EXPECT_EQ(filled, GetParam().filled);
    EXPECT_EQ(command, GetParam().command);
}

// A text put in is not searched for placeholders again, so the "%s" given as second text stays as
// it is. A single "\r" or "\n" is enough for a refusal, wherever it stands and whichever text
// holds it; the line end of the format itself does not count.
INSTANTIATE_TEST_SUITE_P(
    Commands, FillCommandTest,
    testing::Values(FillCase{"QUIT\r\n", {}, true, "QUIT\r\n"},
                    FillCase{"HELO %s\r\n", {"host"}, true, "HELO host\r\n"},
                    FillCase{"RCPT TO:<%s>\r\n", {"a@b.cn"}, true, "RCPT TO:<a@b.cn>\r\n"},
                    FillCase{"%s\r\n", {""}, true, "\r\n"},
                    FillCase{"%s and %s\r\n", {"one", "%s"}, true, "one and %s\r\n"},
                    FillCase{"HELO %s\r\n", {"bad\r\nMAIL FROM:<x>"}, false, ""},
                    FillCase{"RCPT TO:<%s>\r\n", {"a@b.cn\n"}, false, ""},
                    FillCase{"%s\r\n", {"\rpassword"}, false, ""},
                    FillCase{"%s %s\r\n", {"fine", "not\nfine"}, false, ""}));

TEST(CommandTextTest, ANullTextReadsAsEmpty) {
    EXPECT_EQ(CommandText(nullptr), "");
    EXPECT_EQ(CommandText("user"), "user");
}

}  // namespace
