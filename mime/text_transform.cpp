#include "mime/text_transform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

std::string WithoutLineBreaks(const std::string& value) {
    std::string flat;
    flat.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        flat.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    return flat;
}

namespace {

// The escaped text, in which every "=" opens a three-character escape and
// the only white space is SPACE, TAB, CR and LF. Each byte's form is looked
// up whole (up to three characters and their count), so escaping has no
// branch on the byte.
struct EscapedForm {
    char characters[4];
    unsigned char length;
};

constexpr bool PassesUnescaped(int byte) {
    return (byte >= 33 && byte <= 126 && byte != '=') || byte == '\t' || byte == '\n' ||
           byte == '\r' || byte == ' ';
}

constexpr std::array<EscapedForm, 256> BuildEscapedForms() {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    std::array<EscapedForm, 256> forms{};
    for (int byte = 0; byte < 256; ++byte) {
        if (PassesUnescaped(byte)) {
            forms[byte] = {{static_cast<char>(byte), 0, 0, 0}, 1};
        } else {
            forms[byte] = {{'=', hexDigits[byte >> 4], hexDigits[byte & 0x0F], 0}, 3};
        }
    }
    return forms;
}
constexpr std::array<EscapedForm, 256> escapedForms = BuildEscapedForms();

const EscapedForm& FormOf(char character) {
    return escapedForms[static_cast<unsigned char>(character)];
}

// A line holding this many escaped characters gets a soft break, unless it
// ends right there.
constexpr std::size_t longestUnbrokenLine = 78;
// Where a line without a blank or whole escape to cut after is cut.
constexpr std::size_t forcedCut = 76;

// Room for a text without escapes: a soft break adds at most four characters
// ("=", CR, LF and a doubled dot), and any two breaks in a row take at least
// 77 characters (a cut may come early in its line, but then the next line has
// no place to cut before the end of the first one's window). Escapes grow the
// result beyond that as they come.
std::size_t ExpectedEncodedLength(std::size_t length) {
    return length + (length / 77 + 1) * 8;
}

// The last position of the line from `start` to `last` after which it may be
// cut: a blank, or the last character of an escape.
std::size_t ChooseCut(const char* escaped, std::size_t start, std::size_t last) {
    for (std::size_t k = last; k > start; --k) {
        if (escaped[k] == ' ' || escaped[k] == '\t') return k;
        if (k >= 2 && escaped[k - 2] == '=') return k;
    }
    // Never split an escape: one that would open at the cut moves whole.
    return escaped[start + forcedCut] == '=' ? start + forcedCut - 1 : start + forcedCut;
}

// The first CR or LF from `from` up to `to`, or `to`.
std::size_t FindLineEnd(const char* text, std::size_t from, std::size_t to) {
    const void* lf = std::memchr(text + from, '\n', to - from);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : to;
    const void* cr = std::memchr(text + from, '\r', end - from);
    return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text) : end;
}

// The text is escaped a round of bytes at a time into a window that holds,
// in front, what the round before left of its unfinished line; so the escaped
// text is never held whole.
constexpr std::size_t bytesPerRound = 4096;

class EscapedWindow {
  public:
    explicit EscapedWindow(const std::string& text)
        : text_(text), characters_(longestUnbrokenLine + 3 * bytesPerRound + 1) {}

    const char* Characters() const { return characters_.data(); }
    std::size_t Filled() const { return filled_; }
    bool Exhausted() const { return consumed_ == text_.size(); }

    // Keeps the characters from `start` on, moved to the front, and escapes
    // the next round of bytes after them.
    void Refill(std::size_t start) {
        std::memmove(characters_.data(), characters_.data() + start, filled_ - start);
        const std::size_t count = std::min(text_.size() - consumed_, bytesPerRound);
        const char* in = text_.data() + consumed_;
        const char* const end = in + count;
        char* out = characters_.data() + (filled_ - start);
        while (in != end) {
            const EscapedForm& form = FormOf(*in++);
            // Every form is copied as four characters; the window has room.
            std::memcpy(out, form.characters, sizeof form.characters);
            out += form.length;
        }
        consumed_ += count;
        filled_ = static_cast<std::size_t>(out - characters_.data());
    }

  private:
    const std::string& text_;
    std::vector<char> characters_;
    std::size_t filled_ = 0;
    std::size_t consumed_ = 0;
};

}  // namespace

std::string EncodeQuotedPrintable(const std::string& text) {
    std::string result;
    result.reserve(ExpectedEncodedLength(text.size()));
    EscapedWindow window(text);
    std::size_t start = 0;  // where the current output line begins in the window
    for (;;) {
        const char* in = window.Characters();
        const std::size_t available = window.Filled() - start;
        const std::size_t limit = start + std::min(available, longestUnbrokenLine);
        const std::size_t lineEnd = FindLineEnd(in, start, limit);
        if (lineEnd < limit) {
            result.append(in + start, lineEnd + 1 - start);
            start = lineEnd + 1;
        } else if (available <= longestUnbrokenLine && !window.Exhausted()) {
            // A cut looks one character past the line, for a dot to double:
            // that character must be in the window.
            window.Refill(start);
            start = 0;
        } else if (available <= longestUnbrokenLine && window.Exhausted()) {
            result.append(in + start, available);
            return result;
        } else {
            const std::size_t cut = ChooseCut(in, start, limit - 1);
            result.append(in + start, cut + 1 - start);
            result.append("=\r\n");
            start = cut + 1;
            if (in[start] == '.') result.push_back('.');
        }
    }
}
