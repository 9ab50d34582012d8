#include "smtp/data_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/text_transform.h"

namespace {

// What the writer sends, one string per send; a send refused from the
// `refuseFrom`-th one on.
struct Wire {
    std::vector<std::string> sends;
    std::size_t refuseFrom = static_cast<std::size_t>(-1);

    DataWriter Writer(std::size_t gatherBytes = 0) {
        return DataWriter(
            [this](const char* data, std::size_t length) {
                if (sends.size() >= refuseFrom) return false;
                sends.emplace_back(data, length);
                return true;
            },
            gatherBytes);
    }
    std::string Joined() const {
        std::string all;
        for (const auto& send : sends) all += send;
        return all;
    }
};

std::string Written(const std::vector<std::string>& pieces) {
    Wire wire;
    DataWriter writer = wire.Writer();
    for (const auto& piece : pieces) EXPECT_TRUE(writer.Write(piece.data(), piece.size()));
    return wire.Joined() + std::string(writer.EndOfDataLine());
}

struct StuffingCase {
    const char* label;
    std::string text, wire;
};

std::ostream& operator<<(std::ostream& out, const StuffingCase& c) {
    return out << c.label;
}

class DataWriterStuffing : public testing::TestWithParam<StuffingCase> {};

// Cut anywhere, the text gives the same wire: a line that began in one piece
// is still known to have begun when its dot comes in the next.
TEST_P(DataWriterStuffing, DoublesLeadingDotsWhereverThePiecesAreCut) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(Written({text}), GetParam().wire);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(Written({text.substr(0, cut), text.substr(cut)}), GetParam().wire) << cut;
    }
    std::vector<std::string> bytes;
    for (const char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(Written(bytes), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataWriterStuffing,
    testing::Values(StuffingCase{"Empty", "", ".\r\n"},
                    StuffingCase{"NoDots", "ab\r\ncd", "ab\r\ncd\r\n.\r\n"},
                    StuffingCase{"FirstCharacter", ".a", "..a\r\n.\r\n"},
                    StuffingCase{"AfterLineFeed", "a\r\n.b\r\n", "a\r\n..b\r\n.\r\n"},
                    StuffingCase{"LoneDotLine", "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
                    StuffingCase{"TwoDotsBecomeThree", "..\r\n..", "...\r\n...\r\n.\r\n"},
                    StuffingCase{"DotInsideLineUnchanged", "a.b\r\nc.", "a.b\r\nc.\r\n.\r\n"},
                    StuffingCase{"AfterCarriageReturnAloneUnchanged", "a\r.b", "a\r.b\r\n.\r\n"},
                    StuffingCase{"EveryLine", ".\n.\n.", "..\n..\n..\r\n.\r\n"},
                    StuffingCase{"LoneLineFeedAtTheEndIsNoLineEnd", "a\n", "a\n\r\n.\r\n"}),
    [](const testing::TestParamInfo<StuffingCase>& info) { return std::string(info.param.label); });

TEST(DataWriter, APieceWithoutADotToDoubleLeavesInOneSendAsItCame) {
    Wire wire;
    DataWriter writer = wire.Writer();
    const std::string piece = "From: a\r\n\r\nbody";
    ASSERT_TRUE(writer.Write(piece.data(), piece.size()));
    ASSERT_TRUE(writer.Write("\r\n.x", 4));
    EXPECT_EQ(wire.sends, (std::vector<std::string>{piece, "\r\n..x"}));
    EXPECT_EQ(writer.BytesTaken(), piece.size() + 4);
}

TEST(DataWriter, ARefusedSendFailsThatWriteAndEveryLaterOne) {
    Wire wire;
    wire.refuseFrom = 1;
    DataWriter writer = wire.Writer();
    EXPECT_TRUE(writer.Write("a", 1));
    EXPECT_FALSE(writer.Failed());
    EXPECT_FALSE(writer.Write("b", 1));
    EXPECT_TRUE(writer.Failed());
    wire.refuseFrom = 100;
    EXPECT_FALSE(writer.Write("c", 1));
    EXPECT_EQ(wire.Joined(), "a");
}

// Small pieces wait and leave with the end-of-data line; a piece as large
// as the gathering goes at once, behind what waited.
TEST(DataWriter, GathersSmallPiecesAndSendsLargeOnesAtOnce) {
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        std::vector<std::string> sends;
    };
    const std::string large(8, 'L');
    const std::vector<Case> cases = {
        {"AllSmall", {"a", "\r\n.c"}, {"a\r\n..c\r\n.\r\n"}},
        {"LargeInTheMiddle", {"ab", large, "cd"}, {"ab", large, "cd\r\n.\r\n"}},
        {"LargeAtTheEnd", {"ab", large}, {"ab", large, "\r\n.\r\n"}},
        {"FillingUp", {"abc", "def", "ghi"}, {"abcdef", "ghi\r\n.\r\n"}},
        {"Nothing", {}, {".\r\n"}},
    };
    for (const Case& c : cases) {
        Wire wire;
        DataWriter writer = wire.Writer(8);
        for (const auto& piece : c.pieces) ASSERT_TRUE(writer.Write(piece.data(), piece.size()));
        ASSERT_TRUE(writer.Finish()) << c.label;
        EXPECT_EQ(wire.sends, c.sends) << c.label;
        std::size_t text = 0;
        for (const auto& send : c.sends) text += send.size();
        EXPECT_EQ(writer.TextBytesOnWire(), text - writer.EndOfDataLine().size()) << c.label;
    }
}

// A refused last send holds text when text waited for it; the session logs
// the two apart.
TEST(DataWriter, ARefusedEndSaysWhetherTextWentWithIt) {
    for (const bool textWaits : {true, false}) {
        Wire wire;
        DataWriter writer = wire.Writer(8);
        const std::string piece = textWaits ? "ab" : "LLLLLLLL";
        ASSERT_TRUE(writer.Write(piece.data(), piece.size()));
        wire.refuseFrom = wire.sends.size();
        EXPECT_FALSE(writer.Finish());
        EXPECT_TRUE(writer.Failed());
        EXPECT_EQ(writer.FailedInText(), textWaits);
    }
}

// A line "." would end the message text and make the rest commands: whatever
// the quoted-printable encoder's soft breaks leave at the start of a line,
// the wire holds no end-of-data line before the writer's own.
TEST(DataWriter, NoQuotedPrintableTextPutsAnEndOfDataLineOnTheWire) {
    for (std::size_t size = 60; size < 240; ++size) {
        for (const char* tail : {".\r\nQUIT\r\n", ".", ". ", " .\r\n", ".\xE9"}) {
            const std::string encoded = EncodeQuotedPrintable(std::string(size, 'a') + tail);
            const std::string wire = Written({encoded});
            ASSERT_EQ(wire.find("\r\n.\r\n"), wire.size() - 5) << size << " " << tail;
        }
    }
}

}  // namespace
