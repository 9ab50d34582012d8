/*
 * Exercises the Base64 codec directly and through subclasses that replace single steps. The
 * parameterized tests run twice, on the plain codec and on one whose white space step is
 * overridden with the same rule, and expect equal results from both. The codec keeps two sides,
 * bytes and text, and an operation fills both, so the tests look at the side that took the input
 * as well as at the result. The reservation tests work on the blocks behind those sides, and a
 * seeded random run compares both variants byte for byte, including the unused remainder of their
 * blocks.
 */
#include "codec/base64_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

// Replaces a step by the same step, so the codec runs group by group, and
// shows its blocks.
class StepByStepCodec : public CBase64Codec {
  public:
    bool IsWhiteSpace(unsigned char byte) override { return CBase64Codec::IsWhiteSpace(byte); }

    using CBase64Codec::ReserveDecoded;
    using CBase64Codec::ReserveEncoded;
    // Null while the side has no block, unlike DecodedBytes, which then still gives one readable
    // zero byte.
    const unsigned char* DecodedBlock() const { return decodedBuffer.get(); }
    const char* EncodedBlock() const { return encodedBuffer.get(); }
    unsigned char* WritableDecodedBlock() { return decodedBuffer.get(); }
    std::uint32_t DecodedCapacity() const { return decodedCapacity; }
    std::uint32_t EncodedCapacity() const { return encodedCapacity; }
};

// Built from the length and not up to the first zero, so the zero bytes that padding adds to a
// result stay visible in comparisons.
std::string Decoded(const CBase64Codec& codec) {
    return {reinterpret_cast<const char*>(codec.DecodedBytes()), codec.DecodedLength()};
}

// Whole blocks of both sides, zero tails included.
bool SidesZeroBeyondLengths(const StepByStepCodec& codec) {
    // Starting at the length itself brings the terminating zero into the check.
    for (std::uint32_t i = codec.DecodedLength(); i < codec.DecodedCapacity(); ++i) {
        if (codec.DecodedBlock()[i] != 0) return false;
    }
    for (std::uint32_t i = codec.EncodedLength(); i < codec.EncodedCapacity(); ++i) {
        if (codec.EncodedBlock()[i] != 0) return false;
    }
    return true;
}

// The codec is held by its base type, so one test body serves both variants and reaches only the
// public interface. The parameter true selects the step-by-step one.
class Base64BothPaths : public testing::TestWithParam<bool> {
  protected:
    Base64BothPaths()
        : codec(GetParam() ? std::make_unique<StepByStepCodec>()
                           : std::make_unique<CBase64Codec>()) {}
    std::unique_ptr<CBase64Codec> codec;
};

INSTANTIATE_TEST_SUITE_P(Paths, Base64BothPaths, testing::Bool(),
                         [](const auto& info) { return info.param ? "StepByStep" : "Fast"; });

struct EncodeCase {
    std::string bytes;
    std::string text;
};

TEST_P(Base64BothPaths, EncodesTheStandardVectorsAndKeepsTheInput) {
    // For "f", 0x66 is 01100110: the first six bits give 25, 'Z', and the remaining 10 is filled
    // up to 100000, which is 32, 'g'; two pads follow. The last case covers a zero byte and a high
    // byte: 00 FF 10 splits into 0, 15, 60 and 16, hence "AP8Q".
    const EncodeCase cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"},
                                {std::string("\0\xFF\x10", 3), "AP8Q"}};
    for (const auto& c : cases) {
        codec->EncodeBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                           static_cast<std::uint32_t>(c.bytes.size()));
        EXPECT_STREQ(codec->EncodedText(), c.text.c_str()) << c.bytes;
        EXPECT_EQ(codec->EncodedLength(), c.text.size()) << c.bytes;
        EXPECT_EQ(Decoded(*codec), c.bytes);
    }
}

// With the zero included, seven bytes would give twelve characters instead of eight.
TEST_P(Base64BothPaths, EncodeTextLeavesOutTheTerminatingZero) {
    codec->EncodeText("foobar");
    EXPECT_STREQ(codec->EncodedText(), "Zm9vYmFy");
    EXPECT_EQ(codec->DecodedLength(), 6u);
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;  // the decoded side up to its length and a little beyond
    std::uint32_t length;
};

TEST_P(Base64BothPaths, DecodesByTheLenientRules) {
    using std::string;
    // A partial group of n characters counts n bytes: a lone 'Z' is 25, and 25 * 4 = 100 is 'd',
    // with length 1. A pad in third or fourth place gives zero bits but still counts, so "Zg=="
    // has length 3. In first or second place it is 63, so "=m9v" begins with 63 * 4 + 2 = 0xFE. A
    // character outside the alphabet acts as 62, so "Zm9*" ends in 64 + 62 = 0x7E.
    const DecodeCase cases[] = {
        {"complete group", "Zm9v", "foo", 3},
        {"double pad counts three bytes", "Zg==", string("f\0\0\0", 4), 3},
        {"single pad", "Zm8=", string("fo\0\0", 4), 3},
        {"unpadded two", "Zg", string("f\0\0", 3), 2},
        {"unpadded three", "Zm8", string("fo\0\0", 4), 3},
        {"single character", "Z", string("d\0\0", 3), 1},
        {"partial group after a whole one", "Zm9vY", string("foo`\0", 5), 4},
        {"pad inside a partial group", "Zg=", string("f\0\0\0", 4), 3},
        {"pad as fourth of a whole group", "Zm9=", "fo@", 3},
        {"CR LF between groups", "Zm9v\r\nYmFy", "foobar", 6},
        {"white space inside groups", "Z m\t9\tv\aY\bm\vF\fy", "foobar", 6},
        {"outside the alphabet acts as plus", "Zm9*", "fo\x7E", 3},
        {"plus itself", "Zm9+", "fo\x7E", 3},
        {"pad first acts as slash", "=m9v", "\xFEoo", 3},
        {"slash itself", "/m9v", "\xFEoo", 3},
        {"pad second acts as slash", "Z=9v", "g\xFFo", 3},
        {"high bit byte decodes like its low half", "\xDAm9v", "foo", 3},
        {"high bit pad", "Zm9\xBD", "fo@", 3},
        {"empty", "", string("\0", 1), 0},
        {"white space only", " \r\n", string("\0\0\0", 3), 0},
    };
    for (const auto& c : cases) {
        codec->DecodeBytes(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
        EXPECT_EQ(codec->DecodedLength(), c.length) << c.name;
        // Takes the size of the expected bytes, not the decoded length, so that the zeros after
        // the length are compared as well.
        const std::string seen(reinterpret_cast<const char*>(codec->DecodedBytes()),
                               c.bytes.size());
        EXPECT_EQ(seen, c.bytes) << c.name;
        EXPECT_EQ(codec->DecodedBytes()[codec->DecodedLength()], 0) << c.name;
    }
}

TEST_P(Base64BothPaths, DecodingKeepsTheTextWithoutWhiteSpace) {
    codec->DecodeText("Zm9v\r\nYm Fy");
    EXPECT_STREQ(codec->EncodedText(), "Zm9vYmFy");
    EXPECT_EQ(codec->EncodedLength(), 8u);
}

TEST_P(Base64BothPaths, DecodedTextIsZeroTerminated) {
    // Fills the decoded side with a longer text, so a decode that left old bytes in place would
    // show them after the ninth character.
    codec->EncodeText("a much longer text that fills the block first");
    codec->DecodeText("VXNlcm5hbWU6");
    EXPECT_STREQ(reinterpret_cast<const char*>(codec->DecodedBytes()), "Username:");
}

// A null text is ignored, not treated as an empty one, which would bring both lengths to 0.
TEST_P(Base64BothPaths, NullTextLeavesTheResults) {
    codec->EncodeText("foo");
    codec->EncodeText(nullptr);
    codec->DecodeText(nullptr);
    EXPECT_STREQ(codec->EncodedText(), "Zm9v");
    EXPECT_EQ(Decoded(*codec), "foo");
}

// The getters must give a readable empty string even before anything was reserved, and a null
// pointer is accepted together with length 0.
TEST_P(Base64BothPaths, EmptyResultsBeforeAnyBlock) {
    EXPECT_STREQ(codec->EncodedText(), "");
    EXPECT_EQ(codec->DecodedBytes()[0], 0);
    codec->EncodeBytes(nullptr, 0);
    EXPECT_STREQ(codec->EncodedText(), "");
    EXPECT_EQ(codec->EncodedLength(), 0u);
    EXPECT_EQ(codec->DecodedLength(), 0u);
}

TEST_P(Base64BothPaths, EncodingItsOwnResultReadsItBeforeTheReset) {
    codec->DecodeText("Zm9vYmFy");
    // The input lies in the very block that this call resets. If the block were cleared first, the
    // codec would encode six zero bytes instead of "foobar".
    codec->EncodeBytes(codec->DecodedBytes(), codec->DecodedLength());
    EXPECT_STREQ(codec->EncodedText(), "Zm9vYmFy");
    codec->DecodeBytes(codec->EncodedText(), codec->EncodedLength());
    EXPECT_EQ(Decoded(*codec), "foobar");
}

TEST_P(Base64BothPaths, EncodeTooLargeForA32BitReservationFailsAsOutOfMemory) {
    codec->EncodeText("foo");
    const unsigned char byte = 0;
    // Twice this count does not fit 32 bits; nothing is read before the refusal.
    EXPECT_THROW(codec->EncodeBytes(&byte, 0x80000000u), std::bad_alloc);
    // The refused call has already dropped the earlier "Zm9v", yet the codec stays usable for the
    // next text.
    EXPECT_EQ(codec->EncodedLength(), 0u);
    EXPECT_STREQ(codec->EncodedText(), "");
    codec->EncodeText("foobar");
    EXPECT_STREQ(codec->EncodedText(), "Zm9vYmFy");
}

struct ReserveCase {
    std::uint32_t request;
    std::uint32_t capacity;
};

TEST(Base64Reservation, GivesTheNextMultipleOf4096AboveTheRequest) {
    // A non-zero request gets a block strictly larger than itself, which leaves room for a
    // terminating zero: 4095 fits into 4096, but 4096 needs 8192. A request of zero takes no
    // block.
    const ReserveCase cases[] = {{0, 0}, {1, 4096}, {4095, 4096}, {4096, 8192}, {4097, 8192}};
    for (const auto& c : cases) {
        StepByStepCodec codec;
        codec.ReserveDecoded(c.request);
        codec.ReserveEncoded(c.request);
        EXPECT_EQ(codec.DecodedCapacity(), c.capacity) << c.request;
        EXPECT_EQ(codec.EncodedCapacity(), c.capacity) << c.request;
        EXPECT_EQ(codec.DecodedBlock() != nullptr, c.capacity != 0) << c.request;
    }
}

TEST(Base64Reservation, ReusesALargeEnoughBlockAndClearsAllOfIt) {
    StepByStepCodec codec;
    codec.ReserveDecoded(4096);
    const unsigned char* block = codec.DecodedBlock();
    std::memset(codec.WritableDecodedBlock(), 0x5A, codec.DecodedCapacity());
    // The smaller request keeps both the address and the capacity. The length is 0 afterwards, so
    // the zero check below covers all 8192 bytes that were filled with 0x5A.
    codec.ReserveDecoded(100);
    EXPECT_EQ(codec.DecodedBlock(), block);
    EXPECT_EQ(codec.DecodedCapacity(), 8192u);
    EXPECT_EQ(codec.DecodedLength(), 0u);
    EXPECT_TRUE(SidesZeroBeyondLengths(codec));
    // Asking for nothing does not release the block.
    codec.ReserveDecoded(0);
    EXPECT_EQ(codec.DecodedCapacity(), 8192u);
}

TEST(Base64Reservation, RequestEqualToTheCapacityGrowsTheBlock) {
    StepByStepCodec codec;
    codec.EncodeText("x");
    ASSERT_EQ(codec.DecodedCapacity(), 4096u);
    const std::vector<unsigned char> bytes(4096, 'x');
    // 4096 bytes would fill the present block exactly and put the terminating zero one byte past
    // its end, so the block has to grow.
    codec.EncodeBytes(bytes.data(), 4096);
    EXPECT_EQ(codec.DecodedCapacity(), 8192u);
    EXPECT_EQ(codec.DecodedBytes()[4096], 0);
}

TEST(Base64Reservation, ARequestBeyondA32BitCapacityFailsAndLeavesTheSideEmpty) {
    StepByStepCodec codec;
    codec.ReserveDecoded(100);
    // The next multiple of 4096 above this request is 0x100000000, which needs 33 bits. The block
    // from the first reservation is given up as well, and the decode below shows that a new one
    // can be had.
    EXPECT_THROW(codec.ReserveDecoded(0xFFFFF000u), std::bad_alloc);
    EXPECT_EQ(codec.DecodedBlock(), nullptr);
    EXPECT_EQ(codec.DecodedCapacity(), 0u);
    EXPECT_EQ(codec.DecodedLength(), 0u);
    codec.DecodeText("Zm9v");
    EXPECT_EQ(Decoded(codec), "foo");
}

TEST(Base64Reservation, OperationsLeaveZerosBeyondTheResults) {
    StepByStepCodec codec;
    const std::vector<unsigned char> large(5000, 0xA5);
    codec.EncodeBytes(large.data(), static_cast<std::uint32_t>(large.size()));
    codec.EncodeText("foo");
    // The text side reserves twice the byte count: 5000 bytes ask for 10000, and the next multiple
    // of 4096 is 12288. The short text afterwards keeps that block, so its old characters must
    // have been cleared.
    EXPECT_EQ(codec.EncodedCapacity(), 12288u);
    EXPECT_TRUE(SidesZeroBeyondLengths(codec));
    codec.DecodeText("Zm9vYmFy");
    EXPECT_TRUE(SidesZeroBeyondLengths(codec));
}

// A codec that takes ',' for white space as well.
class CommaSkippingCodec : public CBase64Codec {
  protected:
    // Without this rule a comma would count as a character outside the alphabet and decode like
    // '+'.
    bool IsWhiteSpace(unsigned char byte) override {
        return byte == ',' || CBase64Codec::IsWhiteSpace(byte);
    }
};

// A codec that writes lower-case Base64 and counts its groups.
class CountingCodec : public CBase64Codec {
  public:
    int encodedGroups = 0;
    int joinedGroups = 0;

  protected:
    // Lets the base step write the four characters first and then changes them in place; digits
    // and pads pass through unchanged.
    void EncodeGroup(const Base64Group& group, char* out) override {
        ++encodedGroups;
        CBase64Codec::EncodeGroup(group, out);
        for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(std::tolower(out[k]));
    }
    void JoinGroup(unsigned char* out, const unsigned char* values) override {
        ++joinedGroups;
        CBase64Codec::JoinGroup(out, values);
    }
};

TEST(Base64DerivedCodec, ReplacedWhiteSpaceRuleIsUsed) {
    CommaSkippingCodec codec;
    codec.DecodeText("Zm,9v,Ym\r\nFy");
    EXPECT_EQ(Decoded(codec), "foobar");
    EXPECT_STREQ(codec.EncodedText(), "Zm9vYmFy");
}

TEST(Base64DerivedCodec, ReplacedGroupStepsAreCalledForEveryGroup) {
    CountingCodec codec;
    codec.EncodeText("foobarx");
    EXPECT_STREQ(codec.EncodedText(), "zm9vymfyea==");
    EXPECT_EQ(codec.encodedGroups, 3);
    // Ten characters make groups of four, four and two, so the partial group goes through the
    // joining step too. The length is 3 + 3 + 2 = 8, one zero byte more than the text.
    codec.DecodeText("Zm9vYmFyeA");
    EXPECT_EQ(codec.joinedGroups, 3);
    EXPECT_EQ(Decoded(codec), std::string("foobarx\0", 8));
}

// Characters that exercise every decoding rule.
std::string RandomBase64ish(std::mt19937& random, std::size_t length) {
    // The four pads make '=' likelier than a single alphabet character. The pool is built from
    // zero-terminated strings, so it holds no zero byte.
    static const std::string pool =
        std::string(base64Alphabet) + "==== \t\r\n\a\b\v\f*-_.\x01\x7F\x80\xDA\xBD\xFF";
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::string text(length, '\0');
    for (auto& c : text) c = pool[pick(random)];
    return text;
}

// Both codecs must have gone through the same calls, since the comparison reads the reference's
// whole capacity from the fast codec's blocks too. The minimum of one byte covers a side without a
// block.
void ExpectSameState(const CBase64Codec& fast, const StepByStepCodec& reference) {
    ASSERT_EQ(fast.DecodedLength(), reference.DecodedLength());
    ASSERT_EQ(fast.EncodedLength(), reference.EncodedLength());
    // Whole blocks, so the zero tails are compared too.
    ASSERT_EQ(std::memcmp(fast.DecodedBytes(), reference.DecodedBytes(),
                          std::max<std::uint32_t>(reference.DecodedCapacity(), 1)),
              0);
    ASSERT_EQ(std::memcmp(fast.EncodedText(), reference.EncodedText(),
                          std::max<std::uint32_t>(reference.EncodedCapacity(), 1)),
              0);
}

TEST(Base64FastPath, MatchesTheStepByStepCodecOnRandomInput) {
    std::mt19937 random(20240229);
    std::uniform_int_distribution<std::size_t> shortLength(0, 80);
    std::uniform_int_distribution<int> byte(0, 255);
    // Both codecs live through all rounds, so bytes left over from an earlier, longer input would
    // show up in a later comparison.
    CBase64Codec fast;
    StepByStepCodec reference;
    for (int round = 0; round < 3000; ++round) {
        // Every hundredth round is long, from 3099 characters in round 99 to 5999 in the last, so
        // the blocks have to grow. Those rounds are odd and therefore decode.
        const std::size_t length = round % 100 == 99 ? 3000 + round : shortLength(random);
        if (round % 2 == 0) {
            std::vector<unsigned char> bytes(length);
            for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
            fast.EncodeBytes(bytes.data(), static_cast<std::uint32_t>(length));
            reference.EncodeBytes(bytes.data(), static_cast<std::uint32_t>(length));
        } else {
            const std::string text = RandomBase64ish(random, length);
            fast.DecodeBytes(text.data(), static_cast<std::uint32_t>(length));
            reference.DecodeBytes(text.data(), static_cast<std::uint32_t>(length));
        }
        // A failed ASSERT inside the helper leaves only the helper; this wrapper ends the test at
        // the first differing round.
        ASSERT_NO_FATAL_FAILURE(ExpectSameState(fast, reference)) << "round " << round;
    }
}

TEST(Base64DecodeTable, MapsTheAlphabetPadAndEverythingElse) {
    for (int c = 0; c < 256; ++c) {
        // The high bit is ignored, so 'Z' (0x5A) and 0xDA both expect 25. For code 0 strchr finds
        // the terminating zero of the alphabet, which is why the condition below rules it out.
        const char* position = std::strchr(base64Alphabet, c & 0x7F);
        unsigned char expected = 254;
        if ((c & 0x7F) == '=') expected = 255;
        if ((c & 0x7F) != 0 && position) {
            expected = static_cast<unsigned char>(position - base64Alphabet);
        }
        EXPECT_EQ(CBase64Codec::decodeTable[c], expected) << c;
    }
}

}  // namespace
