// A part's body handed over in pieces: the same bytes as its rendered block,
// in pieces no larger than a chunk of lines, and a refused piece ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mime/mail_body_part.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/support/test_environment.h"

namespace {

// The pieces a part's body came in.
struct Streamed {
    // The value StreamPartBody returned: 1 for success, 0 for failure.
    int succeeded = 0;
    std::vector<std::string> pieces;
    std::string Joined() const {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        return all;
    }
};

// Accepts every piece and copies it by its length, so NUL bytes survive and the pieces stay
// separate for the tests to count.
Streamed Stream(const CMailBodyPart& part) {
    Streamed result;
    result.succeeded = part.StreamPartBody([&](const char* piece, std::size_t length) {
        result.pieces.emplace_back(piece, length);
        return true;
    });
    return result;
}

// RenderPartBody hands over an array that the caller must free, which the unique_ptr does with
// delete[]. A null buffer stands for an empty body and must come with length 0.
std::string RenderedBody(const CMailBodyPart& part) {
    char* buffer = nullptr;
    int length = 0;
    EXPECT_EQ(part.RenderPartBody(&buffer, &length), 1);
    const std::unique_ptr<char[]> owned(buffer);
    return std::string(buffer ? buffer : "", static_cast<std::size_t>(length));
}

std::string NoiseBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // A xorshift generator with a fixed seed, so each run sees the same bytes. The seed must not
    // be zero, because the shifts and XORs would then yield zero for ever.
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// 57 KiB of file make one chunk of 78 KiB of lines.
constexpr std::size_t chunkBytes = 57 * 1024;
// Each 57 bytes become 76 base64 characters plus CR LF, 78 in all; 1024 such lines make 79872
// bytes.
constexpr std::size_t chunkLinesLength = chunkBytes / 57 * 78;

struct SizeCase {
    const char* label;
    std::size_t size;
    std::size_t pieces;
};

// Lets GoogleTest print the label instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SizeCase& c) {
    return out << c.label;
}

class StreamedAttachments : public testing::TestWithParam<SizeCase> {};

TEST_P(StreamedAttachments, SameBytesAsTheRenderedBlockAChunkOfLinesAtATime) {
    testsupport::ScratchFile file("streamed");
    file.Write(NoiseBytes(GetParam().size));
    CMailBodyPart part;
    part.fileName = file.PathText();
    const Streamed streamed = Stream(part);
    EXPECT_EQ(streamed.succeeded, 1);
    EXPECT_EQ(streamed.Joined(), RenderedBody(part));
    EXPECT_EQ(streamed.pieces.size(), GetParam().pieces);
    for (const auto& piece : streamed.pieces) {
        EXPECT_LE(piece.size(), chunkLinesLength);
        // A piece shorter than two bytes makes the subtraction wrap round and substr throw, so an
        // empty piece fails the test too.
        EXPECT_EQ(piece.substr(piece.size() - 2), "\r\n") << "pieces hold whole lines";
    }
}

// The sizes sit on the chunk edges: exactly one chunk must not be followed by an empty piece, and
// one byte more needs a second. Three chunks and 2 bytes give a fourth piece of one padded group
// and CR LF, 6 characters. The labels become part of the test names, so they must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamedAttachments,
    testing::Values(SizeCase{"Empty", 0, 0}, SizeCase{"OneByte", 1, 1},
                    SizeCase{"OneChunk", chunkBytes, 1}, SizeCase{"ChunkAndAByte", chunkBytes + 1, 2},
                    SizeCase{"SeveralChunksPadded", 3 * chunkBytes + 2, 4}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST(StreamedBody, ATextComesInOnePieceQuotedPrintableOrAsItIs) {
    CMailBodyPart part;
    // The "=" and the 80 x's make the two forms differ: quoted-printable has to escape the one and
    // break the other, while the plain form keeps both.
    part.AssignText("price=3\n" + std::string(80, 'x'));
    for (const int quoted : {1, 0}) {
        part.quotedPrintable = quoted;
        const Streamed streamed = Stream(part);
        EXPECT_EQ(streamed.succeeded, 1);
        // ASSERT rather than EXPECT, as the next line indexes the first piece.
        ASSERT_EQ(streamed.pieces.size(), 1u);
        EXPECT_EQ(streamed.pieces[0], RenderedBody(part));
    }
}

// A line too long for SMTP makes the part quoted-printable whatever the flag
// says: the header declares it, and the body sent and the body rendered
// both carry it so (once the streamed body went out raw).
TEST(StreamedBody, RegressionALineTooLongForSmtpIsQuotedPrintableInEveryForm) {
    CMailBodyPart part;
    // 1200 characters exceed the 998 that SMTP allows in a line before its CR LF.
    part.AssignText(std::string(1200, 'x') + "\n");
    part.quotedPrintable = 0;
    CMailBodyPart holder;
    holder.AddChild(part);
    // The checks run on the part as the holder keeps it, so the holder must outlive this
    // reference.
    const CMailBodyPart& child = *holder.children[0];
    ASSERT_TRUE(child.SendsQuotedPrintable());
    EXPECT_NE(child.ComposePartHeader("b").find("Content-Transfer-Encoding: quoted-printable"),
              std::string::npos);
    const std::string rendered = RenderedBody(child);
    // The 1200 x's fill 16 lines of 75, joined by 15 soft breaks of 3 bytes ("=", CR, LF); with
    // the final CR LF that is 1200 + 45 + 2 = 1247.
    EXPECT_EQ(rendered.size(), 1247u);
    EXPECT_EQ(Stream(child).Joined(), rendered);
    std::string written, unreadFile;
    ASSERT_TRUE(child.WriteTo(
        [&written](const char* piece, std::size_t length) {
            written.append(piece, length);
            return true;
        },
        "b", unreadFile));
    EXPECT_EQ(written, child.ComposePartHeader("b") + rendered);
}

// Success with no piece at all, not with one empty piece.
TEST(StreamedBody, AnEmptyTextHandsOverNothing) {
    const CMailBodyPart part;
    const Streamed streamed = Stream(part);
    EXPECT_EQ(streamed.succeeded, 1);
    EXPECT_TRUE(streamed.pieces.empty());
}

TEST(StreamedBody, ARefusedPieceEndsTheBodyWithTheSinksCause) {
    testsupport::ScratchFile file("refused");
    // Three chunks would bring three pieces, so a count of 1 shows that the refusal stopped the
    // rest.
    file.Write(NoiseBytes(3 * chunkBytes));
    CMailBodyPart part;
    part.fileName = file.PathText();
    int offered = 0;
    const int result = part.StreamPartBody([&](const char*, std::size_t) {
        ++offered;
        platform::SetLastError(WSAECONNRESET);
        return false;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(offered, 1);
    // The cause set inside the sink must still be there on return, so closing the file must not
    // overwrite it.
    EXPECT_EQ(platform::GetLastError(), static_cast<std::uint32_t>(WSAECONNRESET));
}

TEST(StreamedBody, AMissingFileFailsBeforeAnyPiece) {
    testsupport::ScratchFile file("missing");
    CMailBodyPart part;
    // Nothing is written to the scratch file, and the test relies on its path not existing.
    part.fileName = file.PathText();
    // Cleared first, so that the non-zero code checked below can only come from this call.
    platform::SetLastError(0);
    const Streamed streamed = Stream(part);
    EXPECT_EQ(streamed.succeeded, 0);
    EXPECT_TRUE(streamed.pieces.empty());
    EXPECT_NE(platform::GetLastError(), 0u);
}

}  // namespace
