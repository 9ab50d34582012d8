#include "codec/base64_codec.h"

#include <cstring>
#include <functional>
#include <new>
#include <typeinfo>
#include <vector>

namespace {

constexpr std::uint32_t blockUnit = 4096;
constexpr unsigned char padMark = 255;

// Makes sure the side has a block larger than `minimum` (a request of 0 on a
// side without a block needs none), keeping the block it has when that one
// is large enough. The contents are left as they are; the length becomes 0.
template <typename Byte>
void GrowSide(std::unique_ptr<Byte[]>& block, std::uint32_t& capacity, std::uint32_t& length,
              std::uint32_t minimum) {
    length = 0;
    if (minimum == 0 || capacity > minimum) return;
    block.reset();
    capacity = 0;
    const std::uint64_t newCapacity = (std::uint64_t{minimum} / blockUnit + 1) * blockUnit;
    // A capacity that a 32-bit size cannot express is memory we cannot have.
    if (newCapacity > UINT32_MAX) throw std::bad_alloc();
    block.reset(new Byte[newCapacity]);
    capacity = static_cast<std::uint32_t>(newCapacity);
}

template <typename Byte>
void ClearFrom(const std::unique_ptr<Byte[]>& block, std::uint32_t capacity, std::uint32_t from) {
    if (block) std::memset(block.get() + from, 0, capacity - from);
}

bool PointsInto(const void* pointer, const void* block, std::uint32_t capacity) {
    if (!block) return false;
    const auto* begin = static_cast<const unsigned char*>(block);
    const std::less<const void*> before;
    return !before(pointer, begin) && before(pointer, begin + capacity);
}

// Two Base64 characters for every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> BuildPairTable() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (unsigned value = 0; value < 4096; ++value) {
        pairs[value] = {base64Alphabet[value >> 6], base64Alphabet[value & 63]};
    }
    return pairs;
}
constexpr auto encodePairs = BuildPairTable();

// The bits a character contributes to a decoded 24-bit word at each position
// of a complete group. Only the low six bits of a looked-up value count, so a
// byte outside the alphabet (254) acts as 62; a pad mark acts as 63 in the
// first two positions and as 0 in the last two.
constexpr std::array<std::uint32_t, 256> BuildWordTable(unsigned position) {
    std::array<std::uint32_t, 256> words{};
    for (unsigned character = 0; character < 256; ++character) {
        std::uint32_t value = CBase64Codec::decodeTable[character];
        if (position >= 2 && value == padMark) value = 0;
        words[character] = (value & 63) << (6 * (3 - position));
    }
    return words;
}
constexpr auto wordTable0 = BuildWordTable(0);
constexpr auto wordTable1 = BuildWordTable(1);
constexpr auto wordTable2 = BuildWordTable(2);
constexpr auto wordTable3 = BuildWordTable(3);

constexpr std::array<bool, 256> BuildWhiteSpaceTable() {
    std::array<bool, 256> white{};
    for (unsigned byte = 7; byte <= 13; ++byte) white[byte] = true;
    white[' '] = true;
    return white;
}
constexpr auto whiteSpace = BuildWhiteSpaceTable();

// True when one of the eight bytes may be white space (is below 33).
bool MayHoldWhiteSpace(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    return ((word - ones * 33) & ~word & highs) != 0;
}

std::uint32_t CopyWithoutWhiteSpace(const char* in, std::uint32_t count, char* out) {
    std::uint32_t kept = 0;
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (!MayHoldWhiteSpace(word)) {
            std::memcpy(out + kept, &word, 8);
            kept += 8;
            continue;
        }
        for (std::uint32_t k = i; k < i + 8; ++k) {
            out[kept] = in[k];
            kept += !whiteSpace[static_cast<unsigned char>(in[k])];
        }
    }
    for (; i < count; ++i) {
        out[kept] = in[i];
        kept += !whiteSpace[static_cast<unsigned char>(in[i])];
    }
    return kept;
}

}  // namespace

CBase64Codec::~CBase64Codec() = default;

void CBase64Codec::EncodeText(const char* text) {
    if (!text) return;
    EncodeBytes(reinterpret_cast<const unsigned char*>(text),
                static_cast<std::uint32_t>(std::strlen(text)));
}

void CBase64Codec::EncodeBytes(const unsigned char* data, std::uint32_t count) {
    // Our own blocks are reset before they are read, so input that lives in
    // them is taken from a copy.
    if (PointsInto(data, decodedBuffer.get(), decodedCapacity) ||
        PointsInto(data, encodedBuffer.get(), encodedCapacity)) {
        const std::vector<unsigned char> copy(data, data + count);
        EncodeBytes(copy.data(), count);
        return;
    }
    // The encoded side is reserved at twice the input, which must stay a
    // 32-bit size.
    if (count > UINT32_MAX / 2) {
        encodedBuffer.reset();
        encodedCapacity = 0;
        encodedLength = 0;
        throw std::bad_alloc();
    }
    if (!StepsReplaced()) {
        EncodeFast(data, count);
        return;
    }
    LoadDecoded(data, count);
    ReserveEncoded(2 * count);
    EncodeGroupByGroup(count);
}

void CBase64Codec::DecodeText(const char* text) {
    if (!text) return;
    DecodeBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void CBase64Codec::DecodeBytes(const char* data, std::uint32_t count) {
    if (PointsInto(data, decodedBuffer.get(), decodedCapacity) ||
        PointsInto(data, encodedBuffer.get(), encodedCapacity)) {
        const std::vector<char> copy(data, data + count);
        DecodeBytes(copy.data(), count);
        return;
    }
    if (!StepsReplaced()) {
        DecodeFast(data, count);
        return;
    }
    LoadEncoded(data, count);
    ReserveDecoded(count);
    DecodeGroupByGroup();
}

const unsigned char* CBase64Codec::DecodedBytes() const {
    static const unsigned char empty[1] = {0};
    return decodedBuffer ? decodedBuffer.get() : empty;
}

const char* CBase64Codec::EncodedText() const {
    return encodedBuffer ? encodedBuffer.get() : "";
}

std::uint32_t CBase64Codec::DecodedLength() const {
    return decodedLength;
}

std::uint32_t CBase64Codec::EncodedLength() const {
    return encodedLength;
}

void CBase64Codec::ReserveEncoded(std::uint32_t minimum) {
    GrowSide(encodedBuffer, encodedCapacity, encodedLength, minimum);
    ClearFrom(encodedBuffer, encodedCapacity, 0);
}

void CBase64Codec::ReserveDecoded(std::uint32_t minimum) {
    GrowSide(decodedBuffer, decodedCapacity, decodedLength, minimum);
    ClearFrom(decodedBuffer, decodedCapacity, 0);
}

void CBase64Codec::LoadEncoded(const char* data, std::uint32_t count) {
    ReserveEncoded(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (IsWhiteSpace(static_cast<unsigned char>(data[i]))) continue;
        encodedBuffer[encodedLength++] = data[i];
    }
}

void CBase64Codec::LoadDecoded(const unsigned char* data, std::uint32_t count) {
    ReserveDecoded(count);
    if (count != 0) std::memcpy(decodedBuffer.get(), data, count);
    decodedLength = count;
}

void CBase64Codec::EncodeGroup(const Base64Group& group, char* out) {
    unsigned char values[4];
    SplitGroup(values, group.values);
    for (int k = 0; k < 4; ++k) out[k] = base64Alphabet[values[k]];
    if (group.filled < 3) out[3] = '=';
    if (group.filled < 2) out[2] = '=';
}

void CBase64Codec::DecodeGroup(const Base64Group& group, unsigned char* out) {
    JoinGroup(out, group.values);
}

void CBase64Codec::SplitGroup(unsigned char* values, const unsigned char* bytes) {
    values[0] = static_cast<unsigned char>(bytes[0] >> 2);
    values[1] = static_cast<unsigned char>(((bytes[0] & 0x03) << 4) | (bytes[1] >> 4));
    values[2] = static_cast<unsigned char>(((bytes[1] & 0x0F) << 2) | (bytes[2] >> 6));
    values[3] = static_cast<unsigned char>(bytes[2] & 0x3F);
}

void CBase64Codec::JoinGroup(unsigned char* out, const unsigned char* values) {
    out[0] = static_cast<unsigned char>((values[0] << 2) | ((values[1] >> 4) & 0x03));
    out[1] = static_cast<unsigned char>((values[1] << 4) | ((values[2] >> 2) & 0x0F));
    out[2] = static_cast<unsigned char>((values[2] << 6) | (values[3] & 0x3F));
}

bool CBase64Codec::IsWhiteSpace(unsigned char byte) {
    return whiteSpace[byte];
}

bool CBase64Codec::StepsReplaced() const {
    return typeid(*this) != typeid(CBase64Codec);
}

void CBase64Codec::EncodeGroupByGroup(std::uint32_t count) {
    const unsigned char* input = decodedBuffer.get();
    std::uint32_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const Base64Group group{{input[i], input[i + 1], input[i + 2], 0}, 3};
        EncodeGroup(group, encodedBuffer.get() + encodedLength);
        encodedLength += 4;
    }
    const std::uint32_t remaining = count - i;
    if (remaining == 0) return;
    Base64Group group{{input[i], 0, 0, 0}, static_cast<unsigned char>(remaining)};
    if (remaining == 2) group.values[1] = input[i + 1];
    EncodeGroup(group, encodedBuffer.get() + encodedLength);
    encodedLength += 4;
}

void CBase64Codec::DecodeGroupByGroup() {
    const auto* text = reinterpret_cast<const unsigned char*>(encodedBuffer.get());
    std::uint32_t d = 0;
    for (; d + 4 <= encodedLength; d += 4) {
        Base64Group group{{}, 4};
        for (int k = 0; k < 4; ++k) {
            const unsigned char value = decodeTable[text[d + k]];
            group.values[k] = (k >= 2 && value == padMark) ? 0 : value;
        }
        DecodeGroup(group, decodedBuffer.get() + decodedLength);
        decodedLength += 3;
    }
    const std::uint32_t remaining = encodedLength - d;
    if (remaining == 0) return;
    Base64Group group{{0, 0, 0, 0}, static_cast<unsigned char>(remaining)};
    for (std::uint32_t k = 0; k < remaining; ++k) {
        const unsigned char value = decodeTable[text[d + k]];
        group.values[k] = value == padMark ? 0 : value;
    }
    DecodeGroup(group, decodedBuffer.get() + decodedLength);
    decodedLength += remaining;
}

// The same results as the group-by-group encoder, with each block cleared
// only beyond what is written into it.
void CBase64Codec::EncodeFast(const unsigned char* data, std::uint32_t count) {
    GrowSide(decodedBuffer, decodedCapacity, decodedLength, count);
    if (count != 0) std::memcpy(decodedBuffer.get(), data, count);
    decodedLength = count;
    ClearFrom(decodedBuffer, decodedCapacity, decodedLength);

    GrowSide(encodedBuffer, encodedCapacity, encodedLength, 2 * count);
    char* out = encodedBuffer.get();
    std::uint32_t i = 0;
    for (; i + 3 <= count; i += 3, out += 4) {
        const std::uint32_t word =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        std::memcpy(out, encodePairs[word >> 12].data(), 2);
        std::memcpy(out + 2, encodePairs[word & 0xFFF].data(), 2);
    }
    encodedLength = static_cast<std::uint32_t>(out - encodedBuffer.get());
    if (i < count) {
        Base64Group group{{data[i], 0, 0, 0}, static_cast<unsigned char>(count - i)};
        if (count - i == 2) group.values[1] = data[i + 1];
        CBase64Codec::EncodeGroup(group, out);
        encodedLength += 4;
    }
    ClearFrom(encodedBuffer, encodedCapacity, encodedLength);
}

// The same results as the group-by-group decoder, with each block cleared
// only beyond what is written into it.
void CBase64Codec::DecodeFast(const char* data, std::uint32_t count) {
    GrowSide(encodedBuffer, encodedCapacity, encodedLength, count);
    if (count != 0) encodedLength = CopyWithoutWhiteSpace(data, count, encodedBuffer.get());
    ClearFrom(encodedBuffer, encodedCapacity, encodedLength);

    GrowSide(decodedBuffer, decodedCapacity, decodedLength, count);
    const auto* text = reinterpret_cast<const unsigned char*>(encodedBuffer.get());
    unsigned char* out = decodedBuffer.get();
    std::uint32_t d = 0;
    for (; d + 4 <= encodedLength; d += 4, out += 3) {
        const std::uint32_t word = wordTable0[text[d]] | wordTable1[text[d + 1]] |
                                   wordTable2[text[d + 2]] | wordTable3[text[d + 3]];
        out[0] = static_cast<unsigned char>(word >> 16);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word);
    }
    decodedLength = static_cast<std::uint32_t>(out - decodedBuffer.get());
    const std::uint32_t remaining = encodedLength - d;
    if (remaining != 0) {
        Base64Group group{{0, 0, 0, 0}, static_cast<unsigned char>(remaining)};
        for (std::uint32_t k = 0; k < remaining; ++k) {
            const unsigned char value = decodeTable[text[d + k]];
            group.values[k] = value == padMark ? 0 : value;
        }
        CBase64Codec::DecodeGroup(group, out);
        decodedLength += remaining;
    }
    ClearFrom(decodedBuffer, decodedCapacity, decodedLength);
}
