// Fuzzes the quoted-printable encoder: its output holds only printable ASCII,
// TAB, CR and LF, every "=" opens a whole escape or a soft break, no line is
// longer than 76 characters (a soft break's "=" included), no line ends in a
// blank, no soft break ends the text, and decoding the output gives back the
// input byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mime/text_transform.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Escaped characters a line may carry before its soft break (which adds
// its "="), before its CR or LF, and at the very end of the text.
constexpr std::size_t longestBrokenLine = 75;
constexpr std::size_t longestEndedLine = 76;
constexpr std::size_t longestLastLine = 76;

bool IsBlank(char character) {
    return character == ' ' || character == '\t';
}

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

bool MayStandUnescaped(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return byte == '\t' || byte == '\r' || byte == '\n' || (byte >= 32 && byte <= 126);
}

// Decodes `encoded` while checking its form; the line lengths are measured
// in the characters that came from the escaped text (a soft break's "=" does
// not count).
std::string DecodeChecked(const std::string& encoded) {
    std::string decoded;
    std::size_t lineLength = 0;
    std::size_t i = 0;
    while (i < encoded.size()) {
        const char character = encoded[i];
        FUZZ_CHECK(MayStandUnescaped(character));
        if (character == '\r' || character == '\n') {
            FUZZ_CHECK(lineLength <= longestEndedLine);
            // A reader drops a blank at the end of a line.
            FUZZ_CHECK(i == 0 || !IsBlank(encoded[i - 1]));
            lineLength = 0;
            decoded.push_back(character);
            ++i;
            continue;
        }
        if (character != '=') {
            decoded.push_back(character);
            ++lineLength;
            ++i;
            continue;
        }
        FUZZ_CHECK(i + 2 < encoded.size());
        if (encoded[i + 1] == '\r') {
            FUZZ_CHECK(encoded[i + 2] == '\n');
            FUZZ_CHECK(lineLength <= longestBrokenLine);
            lineLength = 0;
            i += 3;
            // A soft break is never the last thing in the text.
            FUZZ_CHECK(i < encoded.size());
            continue;
        }
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        decoded.push_back(static_cast<char>(high * 16 + low));
        lineLength += 3;
        i += 3;
    }
    FUZZ_CHECK(lineLength <= longestLastLine);
    FUZZ_CHECK(encoded.empty() || !IsBlank(encoded.back()));
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = EncodeQuotedPrintable(text);
    FUZZ_CHECK(text.empty() == encoded.empty());
    FUZZ_CHECK(DecodeChecked(encoded) == text);
    return 0;
}
