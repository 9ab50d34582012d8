#include "mime/text_transform.h"

#include <algorithm>
#include <array>

std::string ReplaceAll(const std::string& source, const std::string& search,
                       const std::string& replacement) {
    std::string result;
    result.reserve(source.size());
    std::size_t from = 0;
    for (auto found = source.find(search); found != std::string::npos;
         found = source.find(search, from)) {
        result.append(source, from, found - from);
        result.append(replacement);
        from = found + search.size();
    }
    result.append(source, from, std::string::npos);
    return result;
}

namespace {

bool BeginsLine(const std::string& text, std::size_t position) {
    return position == 0 || text[position - 1] == '\n';
}

}  // namespace

void DoubleLeadingDots(std::string& text) {
    std::size_t leadingDots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && BeginsLine(text, i)) ++leadingDots;
    }
    if (leadingDots == 0) return;
    std::string doubled;
    doubled.reserve(text.size() + leadingDots);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' && BeginsLine(text, i)) doubled.push_back('.');
        doubled.push_back(text[i]);
    }
    text.swap(doubled);
}

namespace {

// Stage 1: the escaped text, in which every "=" opens a three-character
// escape and the only white space is SPACE, TAB, CR and LF.
constexpr std::array<bool, 256> BuildPassesUnescaped() {
    std::array<bool, 256> passes{};
    for (int byte = 33; byte <= 126; ++byte) passes[byte] = byte != '=';
    passes['\t'] = passes['\n'] = passes['\r'] = passes[' '] = true;
    return passes;
}
constexpr std::array<bool, 256> passesUnescaped = BuildPassesUnescaped();

std::string EscapeForQuotedPrintable(const std::string& text) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string escaped(text.size() * 3, '\0');
    char* out = escaped.data();
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (passesUnescaped[byte]) {
            *out++ = character;
        } else {
            *out++ = '=';
            *out++ = hexDigits[byte >> 4];
            *out++ = hexDigits[byte & 0x0F];
        }
    }
    escaped.resize(static_cast<std::size_t>(out - escaped.data()));
    return escaped;
}

// A line holding this many escaped characters gets a soft break, unless it
// ends right there.
constexpr std::size_t longestUnbrokenLine = 78;
// Where a line without a blank or whole escape to cut after is cut.
constexpr std::size_t forcedCut = 76;

// The last position of the line from `start` to `last` after which it may be
// cut: a blank, or the last character of an escape.
std::size_t ChooseCut(const std::string& escaped, std::size_t start, std::size_t last) {
    for (std::size_t k = last; k > start; --k) {
        if (escaped[k] == ' ' || escaped[k] == '\t') return k;
        if (k >= 2 && escaped[k - 2] == '=') return k;
    }
    // Never split an escape: one that would open at the cut moves whole.
    return escaped[start + forcedCut] == '=' ? start + forcedCut - 1 : start + forcedCut;
}

bool IsLineEnd(char character) {
    return character == '\r' || character == '\n';
}

}  // namespace

std::string EncodeQuotedPrintable(const std::string& text) {
    const std::string escaped = EscapeForQuotedPrintable(text);
    const std::size_t size = escaped.size();
    std::string result;
    result.reserve(size + size / 25 + 4);
    std::size_t start = 0;
    while (start < size) {
        const std::size_t limit = std::min(size, start + longestUnbrokenLine);
        std::size_t j = start;
        while (j < limit && !IsLineEnd(escaped[j])) ++j;
        if (j < limit) {
            result.append(escaped, start, j - start + 1);
            start = j + 1;
            continue;
        }
        if (limit == size) {
            result.append(escaped, start, std::string::npos);
            break;
        }
        const std::size_t cut = ChooseCut(escaped, start, limit - 1);
        result.append(escaped, start, cut - start + 1);
        result.append("=\r\n");
        start = cut + 1;
        if (escaped[start] == '.') result.push_back('.');
    }
    return result;
}
