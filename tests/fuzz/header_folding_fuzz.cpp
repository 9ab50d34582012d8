// Fuzzes header folding and the splitting of encoded words: free-text
// fields (Subject, X-Mailer), caller-given header lines and bare encoded
// words, in single-byte, double-byte and UTF-8 charsets. Every field ends
// with CR LF and holds no other line break; no line passes 998 octets; a
// line passes 78 only where no fold was possible (it holds one word); a
// continuation line begins with white space and holds more; a value with an
// 8-bit byte never goes out raw; every encoded word has at most 75
// characters, carries only what its context lets stand unescaped, and
// decodes to whole characters of its charset; and the field decodes back to
// the value it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mime/header_field.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestValue = 1200;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The value as a caller hands it over: without line breaks.
std::string WithoutLineBreaks(std::string value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return value;
}

// Where the characters of `value` begin, as the charset cuts them.
std::vector<bool> CharacterStarts(const std::string& value, const std::string& charset) {
    std::vector<bool> starts(value.size() + 1, false);
    for (std::size_t at = 0; at < value.size();) {
        starts[at] = true;
        const std::size_t length = CharacterLength(charset, value, at);
        FUZZ_CHECK(length >= 1 && at + length <= value.size());
        at += length;
    }
    starts[value.size()] = true;
    return starts;
}

bool StandsUnescaped(unsigned char byte, WordContext context) {
    if (context == WordContext::Phrase) {
        return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= 'a' && byte <= 'z') || std::string_view("!*+-/").find(byte) !=
                                                    std::string_view::npos;
    }
    return byte > 32 && byte < 127 && byte != '=' && byte != '?' && byte != '_';
}

// One encoded word, checked and decoded.
std::string DecodedWord(std::string_view word, const std::string& charset, WordContext context) {
    const std::string opening = "=?" + charset + "?q?";
    FUZZ_CHECK(word.size() <= longestEncodedWord);
    FUZZ_CHECK(word.size() > opening.size() + 2);
    FUZZ_CHECK(word.substr(0, opening.size()) == opening);
    FUZZ_CHECK(word.substr(word.size() - 2) == "?=");
    std::string decoded;
    for (std::size_t i = opening.size(); i < word.size() - 2; ++i) {
        const char c = word[i];
        if (c == '_') {
            decoded.push_back(' ');
        } else if (c == '=') {
            FUZZ_CHECK(i + 2 < word.size() - 2);
            const int high = HexValue(word[i + 1]);
            const int low = HexValue(word[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            FUZZ_CHECK(StandsUnescaped(static_cast<unsigned char>(c), context));
            decoded.push_back(c);
        }
    }
    return decoded;
}

// Decodes `words` in order; each must begin at a character of `value`.
std::string DecodedWords(const std::vector<std::string_view>& words, const std::string& value,
                         const std::string& charset, WordContext context) {
    const std::vector<bool> starts = CharacterStarts(value, charset);
    std::string decoded;
    for (const std::string_view word : words) {
        FUZZ_CHECK(decoded.size() <= value.size() && starts[decoded.size()]);
        decoded += DecodedWord(word, charset, context);
    }
    return decoded;
}

// The blank-separated words of `text`.
std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        tokens.push_back(text.substr(start, end - start));
        at = end;
    }
    return tokens;
}

// A line passes 78 octets only where no fold was possible: it holds one
// word (white space behind the last word cannot go to a line of its own).
std::string_view WithoutTrailingBlanks(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// The lines of a field (without their CR LF), each checked on its own.
std::vector<std::string_view> Lines(std::string_view field, std::size_t prefix) {
    FUZZ_CHECK(field.size() >= 2 && field.substr(field.size() - 2) == "\r\n");
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < field.size();) {
        const std::size_t end = field.find("\r\n", start);
        const std::string_view line = field.substr(start, end - start);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        FUZZ_CHECK(line.size() <= longestHeaderLine);
        const std::string_view body = lines.empty() ? line.substr(prefix) : line;
        if (!lines.empty()) {
            FUZZ_CHECK(!body.empty() && IsBlank(body[0]));
            FUZZ_CHECK(body.find_first_not_of(" \t") != std::string_view::npos);
        }
        if (WithoutTrailingBlanks(line).size() > foldedLineLength) {
            FUZZ_CHECK(Tokens(body).size() <= 1);
        }
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// The field without its folds and its last CR LF.
std::string Unfolded(const std::vector<std::string_view>& lines) {
    std::string whole;
    for (const std::string_view line : lines) whole += line;
    return whole;
}

bool HoldsEightBitByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 128) return true;
    }
    return false;
}

void CheckUnstructured(const std::string& name, const std::string& value,
                       const std::string& charset) {
    const std::string field = FoldUnstructured(name, value, charset);
    const std::string start = name + ":";
    const std::string unfolded = Unfolded(Lines(field, start.size()));
    FUZZ_CHECK(unfolded.compare(0, start.size(), start) == 0);
    FUZZ_CHECK(!HoldsEightBitByte(field));
    if (!HoldsEightBitByte(value) && unfolded == start + " " + value) return;
    const std::vector<std::string_view> words =
        Tokens(std::string_view(unfolded).substr(start.size()));
    FUZZ_CHECK(DecodedWords(words, value, charset, WordContext::Text) == value);
}

void CheckCallerLine(const std::string& line) {
    const std::string field = FoldAtWhiteSpace(line);
    FUZZ_CHECK(field.size() >= 2 && field.substr(field.size() - 2) == "\r\n");
    // A caller's line may hold a word too long for any line; only its folds
    // are checked, not the 998 octets.
    std::string unfolded;
    std::size_t start = 0;
    for (bool first = true; start < field.size(); first = false) {
        const std::size_t end = field.find("\r\n", start);
        const std::string_view piece = std::string_view(field).substr(start, end - start);
        if (!first) FUZZ_CHECK(!piece.empty() && IsBlank(piece[0]));
        if (WithoutTrailingBlanks(piece).size() > foldedLineLength) {
            FUZZ_CHECK(Tokens(piece).size() <= 1);
        }
        unfolded += piece;
        start = end + 2;
    }
    FUZZ_CHECK(unfolded == line);
}

void CheckWords(const std::string& value, const std::string& charset, WordContext context,
                std::size_t firstLength) {
    const std::vector<std::string> words = EncodeWords(value, charset, context, firstLength);
    FUZZ_CHECK(words.empty() == value.empty());
    // The first word keeps to its length unless not even one character fits.
    const std::size_t opening = 2 + charset.size() + 3;
    if (!words.empty() && words.front().size() > firstLength) {
        FUZZ_CHECK(firstLength < opening + 2 + 3 * CharacterLength(charset, value, 0));
    }
    std::vector<std::string_view> views(words.begin(), words.end());
    FUZZ_CHECK(DecodedWords(views, value, charset, context) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const charsets[] = {"gb2312", "utf-8",  "iso-8859-1",
                                           "GB18030", "big5", "UTF-8"};
    static const char* const names[] = {"Subject", "X-Mailer", "Comments"};
    FuzzedDataProvider input(data, size);
    const std::string charset = charsets[input.ConsumeIntegralInRange<int>(0, 5)];
    const std::string name = names[input.ConsumeIntegralInRange<int>(0, 2)];
    const int use = input.ConsumeIntegralInRange<int>(0, 3);
    // The callers' room on a line is never more than a word's 75 characters.
    const std::size_t firstLength =
        input.ConsumeIntegralInRange<std::size_t>(0, longestEncodedWord);
    const std::string value = WithoutLineBreaks(input.ConsumeRandomLengthString(longestValue));
    switch (use) {
        case 0:
            CheckCallerLine(value);
            break;
        case 1:
            CheckWords(value, charset, WordContext::Phrase, firstLength);
            break;
        case 2:
            CheckWords(value, charset, WordContext::Text, firstLength);
            break;
        default:
            CheckUnstructured(name, value, charset);
    }
    return 0;
}
