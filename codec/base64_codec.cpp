#include "codec/base64_codec.h"

#include <algorithm>
#include <bit>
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
// True when a new block was allocated.
template <typename Byte>
bool GrowSide(std::unique_ptr<Byte[]>& block, std::uint32_t& capacity, std::uint32_t& length,
              std::uint32_t minimum) {
    length = 0;
    if (minimum == 0 || capacity > minimum) return false;
    block.reset();
    capacity = 0;
    const std::uint64_t newCapacity = (std::uint64_t{minimum} / blockUnit + 1) * blockUnit;
    // A capacity that a 32-bit size cannot express is memory we cannot have.
    if (newCapacity > UINT32_MAX) throw std::bad_alloc();
    block.reset(new Byte[newCapacity]);
    capacity = static_cast<std::uint32_t>(newCapacity);
    return true;
}

template <typename Byte>
void ClearFrom(const std::unique_ptr<Byte[]>& block, std::uint32_t capacity, std::uint32_t from) {
    if (block) std::memset(block.get() + from, 0, capacity - from);
}

// The fast path relies on the bytes beyond a side's length being zero between
// operations: reusing a block, it only has to clear what the last operation
// left beyond the new length. Gives the end of the bytes that may be non-zero.
template <typename Byte>
std::uint32_t PrepareSide(std::unique_ptr<Byte[]>& block, std::uint32_t& capacity,
                          std::uint32_t& length, std::uint32_t minimum) {
    const std::uint32_t used = length;
    return GrowSide(block, capacity, length, minimum) ? capacity : used;
}

template <typename Byte>
void ClearBetween(const std::unique_ptr<Byte[]>& block, std::uint32_t from, std::uint32_t to) {
    if (block && to > from) std::memset(block.get() + from, 0, to - from);
}

// Prepares the second side of an operation whose first side is prepared
// already. When the second cannot get its block, the first (now of length 0)
// is cleared as far as it may hold bytes, so that both read as empty.
template <typename Byte, typename FirstByte>
std::uint32_t PrepareSecondSide(std::unique_ptr<Byte[]>& block, std::uint32_t& capacity,
                                std::uint32_t& length, std::uint32_t minimum,
                                const std::unique_ptr<FirstByte[]>& firstBlock,
                                std::uint32_t firstUsed) {
    try {
        return PrepareSide(block, capacity, length, minimum);
    } catch (const std::bad_alloc&) {
        ClearBetween(firstBlock, 0, firstUsed);
        throw;
    }
}

// Input is taken in chunks that stay in the cache between copying them to one
// side and converting them to the other.
constexpr std::uint32_t chunkBytes = 3 * 8192;

bool PointsInto(const void* pointer, const void* block, std::uint32_t capacity) {
    if (!block) return false;
    const auto* begin = static_cast<const unsigned char*>(block);
    const std::less<const void*> before;
    return !before(pointer, begin) && before(pointer, begin + capacity);
}

// The tables below hold memory images of characters and bytes, laid out for
// the machines the library runs on.
static_assert(std::endian::native == std::endian::little, "the fast path is for little-endian");

// Two Base64 characters for every 12-bit value, as the 16-bit number whose
// memory image is the two characters in order.
constexpr std::array<std::uint16_t, 4096> BuildPairTable() {
    std::array<std::uint16_t, 4096> pairs{};
    for (unsigned value = 0; value < 4096; ++value) {
        const unsigned first = static_cast<unsigned char>(base64Alphabet[value >> 6]);
        const unsigned second = static_cast<unsigned char>(base64Alphabet[value & 63]);
        pairs[value] = static_cast<std::uint16_t>(second << 8 | first);
    }
    return pairs;
}
constexpr auto encodePairs = BuildPairTable();

// What a character contributes at each position of a complete group, as the
// 32-bit number whose memory image is the group's three bytes and a zero.
// Only the low six bits of a looked-up value count, so a byte outside the
// alphabet (254) acts as 62; a pad mark acts as 63 in the first two positions
// and as 0 in the last two.
constexpr std::array<std::uint32_t, 256> BuildWordTable(unsigned position) {
    std::array<std::uint32_t, 256> images{};
    for (unsigned character = 0; character < 256; ++character) {
        std::uint32_t value = CBase64Codec::decodeTable[character];
        if (position >= 2 && value == padMark) value = 0;
        const std::uint32_t word = (value & 63) << (6 * (3 - position));
        const std::uint32_t b0 = word >> 16, b1 = (word >> 8) & 0xFF, b2 = word & 0xFF;
        images[character] = b0 | b1 << 8 | b2 << 16;
    }
    return images;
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

// True when one of the sixteen bytes may be white space (is below 33).
bool MayHoldWhiteSpace(std::uint64_t first, std::uint64_t second) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    return (((first - ones * 33) & ~first) | ((second - ones * 33) & ~second)) & highs;
}

std::uint32_t CopyWithoutWhiteSpace(const char* in, std::uint32_t count, char* out) {
    std::uint32_t kept = 0;
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        std::uint64_t words[2];
        std::memcpy(words, in + i, 16);
        if (!MayHoldWhiteSpace(words[0], words[1])) {
            std::memcpy(out + kept, words, 16);
            kept += 16;
            continue;
        }
        for (std::uint32_t k = i; k < i + 16; ++k) {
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

// Written so that compilers make it a single byte-swap instruction.
constexpr std::uint64_t ByteSwap64(std::uint64_t x) {
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    return (x << 32) | (x >> 32);
}

std::uint64_t LoadBigEndian64(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return ByteSwap64(word);
}

// The eight characters of two 24-bit words, stored at once.
void EncodeTwoWords(std::uint32_t first, std::uint32_t second, char* out) {
    const std::uint64_t pairs[4] = {encodePairs[first >> 12], encodePairs[first & 0xFFF],
                                    encodePairs[second >> 12], encodePairs[second & 0xFFF]};
    const std::uint64_t image = pairs[0] | pairs[1] << 16 | pairs[2] << 32 | pairs[3] << 48;
    std::memcpy(out, &image, 8);
}

void EncodeWord(std::uint32_t word, char* out) {
    const std::uint16_t pairs[2] = {encodePairs[word >> 12], encodePairs[word & 0xFFF]};
    std::memcpy(out, pairs, 4);
}

// Encodes `count` bytes, a multiple of three; gives the end of the output.
char* EncodeWholeGroups(const unsigned char* in, std::uint32_t count, char* out) {
    std::uint32_t i = 0;
    // Eight bytes are read for every six encoded.
    for (; i + 14 <= count; i += 12, out += 16) {
        const std::uint64_t low = LoadBigEndian64(in + i);
        const std::uint64_t high = LoadBigEndian64(in + i + 6);
        EncodeTwoWords(static_cast<std::uint32_t>(low >> 40),
                       static_cast<std::uint32_t>(low >> 16) & 0xFFFFFF, out);
        EncodeTwoWords(static_cast<std::uint32_t>(high >> 40),
                       static_cast<std::uint32_t>(high >> 16) & 0xFFFFFF, out + 8);
    }
    for (; i < count; i += 3, out += 4) {
        EncodeWord((std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2], out);
    }
    return out;
}

// The memory image of one group's three bytes and a zero.
std::uint32_t DecodeImage(const unsigned char* text) {
    return wordTable0[text[0]] | wordTable1[text[1]] | wordTable2[text[2]] | wordTable3[text[3]];
}

// Four groups make twelve bytes, stored as eight and four without overlap.
void StoreFourImages(const std::uint64_t images[4], unsigned char* out) {
    const std::uint64_t head = images[0] | images[1] << 24 | images[2] << 48;
    const auto tail = static_cast<std::uint32_t>(images[2] >> 16 | images[3] << 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + 8, &tail, 4);
}

// Decodes whole groups of four characters; gives the end of the output.
unsigned char* DecodeWholeGroups(const unsigned char* text, std::uint32_t groups,
                                 unsigned char* out) {
    std::uint32_t g = 0;
    for (; g + 4 <= groups; g += 4, text += 16, out += 12) {
        // Characters are taken from two wide loads rather than one by one.
        std::uint64_t words[2];
        std::memcpy(words, text, 16);
        std::uint64_t images[4];
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t word = words[k / 2] >> (32 * (k % 2));
            images[k] = wordTable0[word & 0xFF] | wordTable1[(word >> 8) & 0xFF] |
                        wordTable2[(word >> 16) & 0xFF] | wordTable3[(word >> 24) & 0xFF];
        }
        StoreFourImages(images, out);
    }
    for (; g < groups; ++g, text += 4, out += 3) {
        const std::uint32_t image = DecodeImage(text);
        std::memcpy(out, &image, 3);
    }
    return out;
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

// The same results as the group-by-group encoder.
void CBase64Codec::EncodeFast(const unsigned char* data, std::uint32_t count) {
    const std::uint32_t decodedUsed =
        PrepareSide(decodedBuffer, decodedCapacity, decodedLength, count);
    const std::uint32_t encodedUsed = PrepareSecondSide(encodedBuffer, encodedCapacity,
                                                        encodedLength, 2 * count, decodedBuffer,
                                                        decodedUsed);
    unsigned char* copy = decodedBuffer.get();
    char* out = encodedBuffer.get();
    std::uint32_t i = 0;
    while (count - i >= 3) {
        const std::uint32_t chunk = std::min(chunkBytes, (count - i) / 3 * 3);
        std::memcpy(copy + i, data + i, chunk);
        out = EncodeWholeGroups(data + i, chunk, out);
        i += chunk;
    }
    if (count != i) {
        std::memcpy(copy + i, data + i, count - i);
        Base64Group group{{data[i], 0, 0, 0}, static_cast<unsigned char>(count - i)};
        if (count - i == 2) group.values[1] = data[i + 1];
        CBase64Codec::EncodeGroup(group, out);
        out += 4;
    }
    decodedLength = count;
    encodedLength = static_cast<std::uint32_t>(out - encodedBuffer.get());
    ClearBetween(decodedBuffer, decodedLength, decodedUsed);
    ClearBetween(encodedBuffer, encodedLength, encodedUsed);
}

// The same results as the group-by-group decoder.
void CBase64Codec::DecodeFast(const char* data, std::uint32_t count) {
    const std::uint32_t encodedUsed =
        PrepareSide(encodedBuffer, encodedCapacity, encodedLength, count);
    const std::uint32_t decodedUsed = PrepareSecondSide(decodedBuffer, decodedCapacity,
                                                        decodedLength, count, encodedBuffer,
                                                        encodedUsed);
    char* kept = encodedBuffer.get();
    const auto* text = reinterpret_cast<const unsigned char*>(kept);
    unsigned char* out = decodedBuffer.get();
    std::uint32_t keptCount = 0;
    std::uint32_t d = 0;
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t chunk = std::min(chunkBytes, count - i);
        keptCount += CopyWithoutWhiteSpace(data + i, chunk, kept + keptCount);
        i += chunk;
        const std::uint32_t groups = (keptCount - d) / 4;
        out = DecodeWholeGroups(text + d, groups, out);
        d += 4 * groups;
    }
    encodedLength = keptCount;
    decodedLength = static_cast<std::uint32_t>(out - decodedBuffer.get());
    const std::uint32_t remaining = keptCount - d;
    if (remaining != 0) {
        Base64Group group{{0, 0, 0, 0}, static_cast<unsigned char>(remaining)};
        for (std::uint32_t k = 0; k < remaining; ++k) {
            const unsigned char value = decodeTable[text[d + k]];
            group.values[k] = value == padMark ? 0 : value;
        }
        CBase64Codec::DecodeGroup(group, out);
        decodedLength += remaining;
    }
    // Skipping white space stores it at the next position first, so the byte
    // after the kept text may hold some.
    ClearBetween(encodedBuffer, encodedLength, std::max(encodedUsed, encodedLength + 1));
    ClearBetween(decodedBuffer, decodedLength, decodedUsed);
}

void EncodeBase64Into(std::string_view bytes, std::string& text) {
    text.clear();
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned group = (unsigned{in[i]} << 16) | (left > 1 ? unsigned{in[i + 1]} << 8 : 0u) |
                               (left > 2 ? unsigned{in[i + 2]} : 0u);
        text += base64Alphabet[(group >> 18) & 0x3F];
        text += base64Alphabet[(group >> 12) & 0x3F];
        text += left > 1 ? base64Alphabet[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? base64Alphabet[group & 0x3F] : '=';
    }
}
