#include "mime/text_transform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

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
    char characters[4];
    unsigned char length;
};

constexpr char hexDigits[] = "0123456789ABCDEF";

constexpr EscapedForm Escape(int byte) {
    return {{'=', hexDigits[byte >> 4], hexDigits[byte & 0x0F], 0}, 3};
}

constexpr bool PassesUnescaped(int byte) {
    return (byte >= 33 && byte <= 126 && byte != '=') || byte == '\t' || byte == ' ';
}

constexpr std::array<EscapedForm, 256> BuildEscapedForms() {
    std::array<EscapedForm, 256> forms{};
    for (int byte = 0; byte < 256; ++byte) {
        forms[byte] = PassesUnescaped(byte) ? EscapedForm{{static_cast<char>(byte), 0, 0, 0}, 1}
                                            : Escape(byte);
    }
    return forms;
}
constexpr std::array<EscapedForm, 256> escapedForms = BuildEscapedForms();

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The first CR or LF from `from` on, or `to`.
const char* FindLineEnd(const char* from, const char* to) {
    const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
    const char* end = lf ? static_cast<const char*>(lf) : to;
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(end - from));
    return cr ? static_cast<const char*>(cr) : end;
}

// A line carries at most 76 characters, the "=" of a soft break included.
constexpr std::size_t longestLine = 76;

// The encoded text is written through a pointer into a block of this many
// characters (and room for the longest slice behind it), appended to the
// result whenever it fills.
constexpr std::size_t blockSize = 16384;
constexpr std::size_t bytesPerSlice = 1024;
// A byte gives at most three characters, and a soft break three more.
constexpr std::size_t sliceRoom = bytesPerSlice * 6 + 16;

class QuotedPrintableWriter {
  public:
    explicit QuotedPrintableWriter(std::string& result) : result_(result) {}
    ~QuotedPrintableWriter() { Flush(); }
    QuotedPrintableWriter(const QuotedPrintableWriter&) = delete;
    QuotedPrintableWriter& operator=(const QuotedPrintableWriter&) = delete;

    // A line without its line end: every character but the last may end at
    // column 75, the last (a blank there escaped) at 76.
    void Line(const char* from, const char* to) {
        if (from == to) return;
        const char* const last = to - 1;
        while (from < last) {
            const char* const sliceEnd = std::min(last, from + bytesPerSlice);
            for (; from < sliceEnd; ++from) {
                Put(escapedForms[static_cast<unsigned char>(*from)], longestLine - 1);
            }
            MakeRoom();
        }
        // A reader drops a blank at the end of a line.
        const auto byte = static_cast<unsigned char>(*last);
        Put(byte == ' ' || byte == '\t' ? Escape(byte) : escapedForms[byte], longestLine);
    }

    void LineEnd(char c) {
        *out_++ = c;
        column_ = 0;
    }

    void MakeRoom() {
        if (static_cast<std::size_t>(out_ - block_.get()) >= blockSize) Flush();
    }

  private:
    void Put(const EscapedForm& form, std::size_t limit) {
        if (column_ + form.length > limit) {
            std::memcpy(out_, "=\r\n", 3);
            out_ += 3;
            column_ = 0;
        }
        std::memcpy(out_, form.characters, sizeof form.characters);
        out_ += form.length;
        column_ += form.length;
    }

    void Flush() {
        result_.append(block_.get(), static_cast<std::size_t>(out_ - block_.get()));
        out_ = block_.get();
    }

    std::string& result_;
    // Written before it is read, so not zero-filled: every text part of
    // every message makes one.
    std::unique_ptr<char[]> block_ = std::make_unique_for_overwrite<char[]>(blockSize + sliceRoom);
    char* out_ = block_.get();
    std::size_t column_ = 0;
};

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
    result.reserve(text.size() + text.size() / 8 + 16);
    {
        QuotedPrintableWriter writer(result);
        const char* from = text.data();
        const char* const end = from + text.size();
        while (from < end) {
            const char* const lineEnd = FindLineEnd(from, end);
            writer.Line(from, lineEnd);
            if (lineEnd == end) break;
            writer.LineEnd(*lineEnd);
            writer.MakeRoom();
            from = lineEnd + 1;
        }
    }
    return result;
}
