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

// Each byte's quoted-printable form is looked up whole (up to three
// characters and their count), so escaping has no branch on the byte.
struct EscapedForm {
    char characters[3];
    unsigned char length;
};

constexpr char hexDigits[] = "0123456789ABCDEF";

constexpr EscapedForm Escape(int byte) {
    return {{'=', hexDigits[byte >> 4], hexDigits[byte & 0x0F]}, 3};
}

constexpr bool PassesUnescaped(int byte) {
    return (byte >= 33 && byte <= 126 && byte != '=') || byte == '\t' || byte == ' ';
}

constexpr std::array<EscapedForm, 256> BuildEscapedForms() {
    std::array<EscapedForm, 256> forms{};
    for (int byte = 0; byte < 256; ++byte) {
        forms[byte] = PassesUnescaped(byte) ? EscapedForm{{static_cast<char>(byte), 0, 0}, 1}
                                            : Escape(byte);
    }
    return forms;
}
constexpr std::array<EscapedForm, 256> escapedForms = BuildEscapedForms();

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// A line carries at most 76 characters, the "=" of a soft break included.
constexpr std::size_t longestLine = 76;

}  // namespace

bool HoldsLineLongerThan(const std::string& text, std::size_t limit) {
    std::size_t column = 0;
    for (const char c : text) {
        column = IsLineEnd(c) ? 0 : column + 1;
        if (column > limit) return true;
    }
    return false;
}

std::string EncodeQuotedPrintable(const std::string& text) {
    std::string result;
    result.reserve(text.size() + text.size() / 16 + 16);
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsLineEnd(c)) {
            result.push_back(c);
            column = 0;
            continue;
        }
        const bool endsLine = i + 1 == text.size() || IsLineEnd(text[i + 1]);
        // A blank that ends a line would be dropped by the reader.
        const EscapedForm form = endsLine && (c == ' ' || c == '\t')
                                     ? Escape(static_cast<unsigned char>(c))
                                     : escapedForms[static_cast<unsigned char>(c)];
        // Before the last character of a line a soft break must still fit.
        if (column + form.length > (endsLine ? longestLine : longestLine - 1)) {
            result.append("=\r\n");
            column = 0;
            // A soft break can make a dot begin a line: doubled, as the
            // SMTP transparency rule wants, and removed again by the server.
            if (form.characters[0] == '.') result.push_back('.');
        }
        result.append(form.characters, form.length);
        column += form.length;
    }
    return result;
}
