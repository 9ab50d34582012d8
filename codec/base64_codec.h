// Base64 (standard alphabet, "=" padding, no line breaks) between bytes and
// text, with two growable, zero-filled buffers that hold the results until
// the next operation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One group on its way through EncodeGroup or DecodeGroup. Encoding: up to
// three input bytes (unused entries 0) and how many of them are input, 1 to 3.
// Decoding: the four looked-up character values and how many characters the
// group has, 1 to 4.
struct Base64Group {
    unsigned char values[4];
    unsigned char filled;
};

inline constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Input byte -> alphabet position 0..63, 254 for a byte outside the alphabet,
// 255 for the pad character "=". A byte with the high bit set maps like the
// same byte without it.
constexpr std::array<unsigned char, 256> BuildBase64DecodeTable() {
    std::array<unsigned char, 256> table{};
    table.fill(254);
    for (unsigned position = 0; position < 64; ++position) {
        const auto character = static_cast<unsigned char>(base64Alphabet[position]);
        table[character] = static_cast<unsigned char>(position);
        table[character + 128] = static_cast<unsigned char>(position);
    }
    table['='] = 255;
    table['=' + 128] = 255;
    return table;
}

// The encoder and decoder run group by group through the protected steps,
// each of which a derived codec may replace. The plain class takes an
// equivalent fast path while none of them is replaced.
//
// Results stay valid until the next encode or decode. The encoded text is
// always followed by zero bytes, and so are the decoded bytes. A block that
// cannot be allocated raises std::bad_alloc; that side is then left empty.
class CBase64Codec {
  public:
    CBase64Codec() = default;
    CBase64Codec(const CBase64Codec&) = delete;
    CBase64Codec& operator=(const CBase64Codec&) = delete;
    virtual ~CBase64Codec();

    // A null text leaves the codec unchanged.
    virtual void EncodeText(const char* text);
    virtual void EncodeBytes(const unsigned char* data, std::uint32_t count);
    // A null text leaves the codec unchanged.
    virtual void DecodeText(const char* text);
    virtual void DecodeBytes(const char* data, std::uint32_t count);

    virtual const unsigned char* DecodedBytes() const;
    virtual const char* EncodedText() const;
    virtual std::uint32_t DecodedLength() const;
    virtual std::uint32_t EncodedLength() const;

    // Shared by every codec and fixed at compile time, so any number of
    // threads may decode from the start.
    static constexpr std::array<unsigned char, 256> decodeTable = BuildBase64DecodeTable();

  protected:
    // Empties the side and zero-fills its whole block, replacing the block
    // with one of the next multiple of 4096 above `minimum` when it is not
    // larger already.
    virtual void ReserveEncoded(std::uint32_t minimum);
    virtual void ReserveDecoded(std::uint32_t minimum);
    // Copies the input, less its white space, to the encoded side.
    virtual void LoadEncoded(const char* data, std::uint32_t count);
    virtual void LoadDecoded(const unsigned char* data, std::uint32_t count);
    virtual void EncodeGroup(const Base64Group& group, char* out);
    virtual void DecodeGroup(const Base64Group& group, unsigned char* out);
    virtual void SplitGroup(unsigned char* values, const unsigned char* bytes);
    virtual void JoinGroup(unsigned char* out, const unsigned char* values);
    virtual bool IsWhiteSpace(unsigned char byte);

    std::unique_ptr<unsigned char[]> decodedBuffer;
    std::unique_ptr<char[]> encodedBuffer;
    std::uint32_t decodedCapacity = 0;
    std::uint32_t encodedCapacity = 0;
    std::uint32_t decodedLength = 0;
    std::uint32_t encodedLength = 0;

  private:
    bool StepsReplaced() const;
    void EncodeGroupByGroup(std::uint32_t count);
    void DecodeGroupByGroup();
    void EncodeFast(const unsigned char* data, std::uint32_t count);
    void DecodeFast(const char* data, std::uint32_t count);
};

// The encoding of `bytes` in `text`, whose block is reserved whole first,
// so that a credential's encoding leaves no released copy behind.
void EncodeBase64Into(std::string_view bytes, std::string& text);
