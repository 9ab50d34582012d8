// Fuzzes the Base64 codec: decoding any bytes at all, the encode/decode round
// trip, and the group-by-group steps against the fast path that the plain
// codec takes. One codec serves several operations of one input, so block
// reuse and growth are exercised too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/base64_codec.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Replacing a step, even by itself, sends the codec down its group-by-group path.
class StepwiseCodec : public CBase64Codec {
  protected:
    bool IsWhiteSpace(unsigned char byte) override { return CBase64Codec::IsWhiteSpace(byte); }
};

bool IsCodecWhiteSpace(unsigned char byte) {
    return (byte >= 7 && byte <= 13) || byte == ' ';
}

std::string ReferenceEncode(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t filled = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto byte = k < filled ? static_cast<unsigned char>(bytes[i + k]) : 0u;
            word = (word << 8) | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            text.push_back(k <= filled ? base64Alphabet[(word >> (18 - 6 * k)) & 63] : '=');
        }
    }
    return text;
}

std::string DecodedOf(const CBase64Codec& codec) {
    return std::string(reinterpret_cast<const char*>(codec.DecodedBytes()), codec.DecodedLength());
}

std::string EncodedOf(const CBase64Codec& codec) {
    return std::string(codec.EncodedText(), codec.EncodedLength());
}

// Both sides end in a zero byte, so either can be read as text.
void CheckZeroTerminated(const CBase64Codec& codec) {
    FUZZ_CHECK(codec.EncodedText()[codec.EncodedLength()] == '\0');
    FUZZ_CHECK(codec.DecodedBytes()[codec.DecodedLength()] == 0);
}

void CheckSameResults(const CBase64Codec& fast, const CBase64Codec& stepwise) {
    FUZZ_CHECK(EncodedOf(fast) == EncodedOf(stepwise));
    FUZZ_CHECK(DecodedOf(fast) == DecodedOf(stepwise));
}

void CheckDecode(CBase64Codec& fast, CBase64Codec& stepwise, const std::string& text) {
    fast.DecodeBytes(text.data(), static_cast<std::uint32_t>(text.size()));
    stepwise.DecodeBytes(text.data(), static_cast<std::uint32_t>(text.size()));
    CheckZeroTerminated(fast);
    CheckZeroTerminated(stepwise);
    CheckSameResults(fast, stepwise);

    std::string kept;
    for (const char character : text) {
        if (!IsCodecWhiteSpace(static_cast<unsigned char>(character))) kept.push_back(character);
    }
    FUZZ_CHECK(EncodedOf(fast) == kept);
    FUZZ_CHECK(fast.DecodedLength() == kept.size() / 4 * 3 + kept.size() % 4);
}

void CheckRoundTrip(CBase64Codec& fast, CBase64Codec& stepwise, const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    fast.EncodeBytes(data, static_cast<std::uint32_t>(bytes.size()));
    stepwise.EncodeBytes(data, static_cast<std::uint32_t>(bytes.size()));
    CheckZeroTerminated(fast);
    CheckZeroTerminated(stepwise);
    CheckSameResults(fast, stepwise);
    FUZZ_CHECK(DecodedOf(fast) == bytes);
    const std::string encoded = EncodedOf(fast);
    FUZZ_CHECK(encoded == ReferenceEncode(bytes));

    fast.DecodeText(encoded.c_str());
    CheckZeroTerminated(fast);
    // A padded final group still counts three bytes; the extra ones are zero.
    FUZZ_CHECK(fast.DecodedLength() == encoded.size() / 4 * 3);
    const std::string decoded = DecodedOf(fast);
    FUZZ_CHECK(decoded.compare(0, bytes.size(), bytes) == 0);
    FUZZ_CHECK(decoded.find_first_not_of('\0', bytes.size()) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CBase64Codec fast;
    StepwiseCodec stepwise;
    while (input.remaining_bytes() > 0) {
        const bool decode = input.ConsumeBool();
        const std::string piece = input.ConsumeRandomLengthString(size);
        if (decode) {
            CheckDecode(fast, stepwise, piece);
        } else {
            CheckRoundTrip(fast, stepwise, piece);
        }
    }
    return 0;
}
