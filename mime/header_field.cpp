#include "mime/header_field.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::string_view whiteSpace = " \t";
constexpr char hexDigits[] = "0123456789ABCDEF";

enum class CharsetKind { SingleByte, DoubleByte, Utf8 };

// Compares without regard to case. A charset not listed here counts as single-byte, so its text
// may be cut after any byte.
CharsetKind KindOf(std::string_view charset) {
    std::string lower(charset);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "utf-8" || lower == "utf8") return CharsetKind::Utf8;
    static constexpr std::array<std::string_view, 10> doubleByte = {
        "gb2312", "gbk", "gb18030", "cp936", "euc-cn", "x-gbk", "big5", "euc-kr", "cp949",
        "ks_c_5601-1987"};
    if (std::find(doubleByte.begin(), doubleByte.end(), lower) != doubleByte.end()) {
        return CharsetKind::DoubleByte;
    }
    return CharsetKind::SingleByte;
}

unsigned char ByteAt(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
}

// Judges by the lead byte alone. Continuation bytes, C0, C1 and F5 upwards begin no valid sequence
// and count as one byte each.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Callers advance by the result, so it is at least 1 and never reaches past the end of the text.
// `at` must lie inside the text.
std::size_t LengthOf(CharsetKind kind, std::string_view text, std::size_t at) {
    const unsigned char lead = ByteAt(text, at);
    const std::size_t left = text.size() - at;
    if (lead < 0x80 || left == 1) return 1;
    if (kind == CharsetKind::DoubleByte) {
        // These two values begin no two-byte character, so each stands alone.
        if (lead == 0x80 || lead == 0xFF) return 1;
        const unsigned char second = ByteAt(text, at + 1);
        // A digit as second byte marks a four-byte GB18030 character: 81 30 81 30 is taken whole.
        // With fewer than four bytes left, two are taken.
        const bool fourBytes = second >= 0x30 && second <= 0x39;
        return fourBytes && left >= 4 ? 4 : 2;
    }
    if (kind == CharsetKind::Utf8) {
        // The length is first capped by what is left, then by the continuation bytes really there:
        // E4 asks for three bytes, but E4 B8 41 gives 2, and 41 starts the next character.
        const std::size_t wanted = std::min(Utf8SequenceLength(lead), left);
        std::size_t length = 1;
        while (length < wanted && (ByteAt(text, at + length) & 0xC0) == 0x80) ++length;
        return length;
    }
    return 1;
}

// An underscore is escaped in both contexts, because a bare one stands for a space in Q encoding.
bool StandsUnescaped(unsigned char byte, WordContext context) {
    if (context == WordContext::Phrase) {
        return std::isalnum(byte) || std::string_view("!*+-/").find(static_cast<char>(byte)) !=
                                         std::string_view::npos;
    }
    return byte > 32 && byte < 127 && byte != '=' && byte != '?' && byte != '_';
}

void AppendEscaped(std::string& out, unsigned char byte, char escape) {
    out.push_back(escape);
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0x0F]);
}

// Takes one whole character, so that EncodeWords can measure its encoded form before choosing the
// word it goes into. Two high bytes become six characters, such as "=D6=D0".
std::string QEncoded(std::string_view character, WordContext context) {
    std::string form;
    for (const char c : character) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            form.push_back('_');
        } else if (StandsUnescaped(byte, context)) {
            form.push_back(c);
        } else {
            AppendEscaped(form, byte, '=');
        }
    }
    return form;
}

// A tab does not count, being white space at which a line may fold. CR and LF do, so a display
// name or parameter that holds one is encoded and not copied raw.
bool IsControl(unsigned char byte) {
    return (byte < 32 && byte != '\t') || byte == 127;
}


// The dot is not among these characters, so a name such as "J. Smith" goes out quoted.
bool IsAtomCharacter(unsigned char byte) {
    return std::isalnum(byte) ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(byte)) !=
               std::string_view::npos;
}

// The pieces of `value` split before each run of white space; the first
// piece follows `firstSeparator` and the value's own leading white space.
void AppendAtWhiteSpace(FoldedField& field, std::string_view firstSeparator,
                        std::string_view value) {
    std::size_t at = 0;
    bool first = true;
    // Runs once even for an empty value, so that the field still gets its first separator.
    do {
        // A search that finds nothing is cut back to the end of the value. White space at the end
        // thus becomes the separator of an empty word, before which Append never folds.
        const std::size_t wordStart = std::min(value.find_first_not_of(whiteSpace, at), value.size());
        const std::size_t wordEnd = std::min(value.find_first_of(whiteSpace, wordStart), value.size());
        const std::string_view separator = value.substr(at, wordStart - at);
        const std::string_view word = value.substr(wordStart, wordEnd - wordStart);
        if (first) {
            field.Append(std::string(firstSeparator) + std::string(separator), word);
        } else {
            field.Append(separator, word);
        }
        first = false;
        at = wordEnd;
    } while (at < value.size());
}

void AppendWords(FoldedField& field, std::string_view firstSeparator, std::string_view value,
                 std::string_view charset, WordContext context) {
    // Room is read before anything is appended, so the first word is sized for the line as it
    // stands now.
    const std::vector<std::string> words = EncodeWords(value, charset, context, field.Room());
    if (words.empty()) field.Append(firstSeparator, "");
    // Readers drop the space between two neighbouring encoded words, so it adds nothing to the
    // value; the value's own spaces travel inside the words as "_".
    for (std::size_t i = 0; i < words.size(); ++i) {
        field.Append(i == 0 ? firstSeparator : " ", words[i]);
    }
}

std::size_t LongestLine(const std::string& text) {
    std::size_t longest = 0;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return std::max(longest, text.size() - start);
}

std::string Quoted(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// A parameter section holds at most this many characters, so that it fits
// on a folded line with its separator and ";".
constexpr std::size_t longestParameterPiece = 72;

bool IsAttributeCharacter(unsigned char byte) {
    return byte > 32 && byte < 127 &&
           std::string_view("()<>@,;:\\\"/[]?=*'%").find(static_cast<char>(byte)) ==
               std::string_view::npos;
}

// The value cut into whole characters, each already in the form its
// section carries.
std::vector<std::string> ParameterCharacters(std::string_view value, std::string_view charset,
                                             bool percentEncoded) {
    const CharsetKind kind = KindOf(charset);
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = LengthOf(kind, value, at);
        std::string form;
        for (const char c : value.substr(at, length)) {
            const auto byte = static_cast<unsigned char>(c);
            if (!percentEncoded) {
                // The backslash stays in one element with the character it escapes, so a cut
                // between sections cannot part them.
                if (c == '\\' || c == '"') form.push_back('\\');
                form.push_back(c);
            } else if (IsAttributeCharacter(byte)) {
                form.push_back(c);
            } else {
                AppendEscaped(form, byte, '%');
            }
        }
        characters.push_back(std::move(form));
        at += length;
    }
    return characters;
}

// Fills one section at a time and closes it before the character that would carry it past the
// limit.
std::vector<std::string> ParameterSections(std::string_view name, std::string_view value,
                                           std::string_view charset, bool percentEncoded) {
    const std::string quote = percentEncoded ? "" : "\"";
    std::vector<std::string> sections;
    // The first section names the charset of a percent-encoded value.
    std::string body = percentEncoded ? std::string(charset) + "''" : std::string();
    bool holdsCharacter = false;
    const auto close = [&] {
        // The number is the count of sections already closed, so numbering begins at 0 and has no
        // gaps. The star before "=" marks a percent-encoded section.
        sections.push_back(std::string(name) + "*" + std::to_string(sections.size()) +
                           (percentEncoded ? "*=" : "=") + quote + body + quote);
        body.clear();
        holdsCharacter = false;
    };
    for (const std::string& character : ParameterCharacters(value, charset, percentEncoded)) {
        // "name*N*=" or "name*N=" and the quotes around the section's value.
        const std::size_t around = name.size() + std::to_string(sections.size()).size() + 5;
        // For the name "filename" and section 0, `around` is 8 + 1 + 5 = 14, which leaves 58
        // characters for the body. A section takes at least one character even when the name or
        // charset uses up the limit, so no empty section is closed here.
        if (holdsCharacter && around + body.size() + character.size() > longestParameterPiece) {
            close();
        }
        body += character;
        holdsCharacter = true;
    }
    // The last section is still open after the loop; an empty value also gets its one section
    // here.
    close();
    return sections;
}

}  // namespace

bool NeedsEncoding(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 128 || IsControl(byte);
    });
}

FoldedField::FoldedField(std::string_view start) : text_(start) {}

void FoldedField::Append(std::string_view separator, std::string_view piece) {
    // On a line of 70 octets, a one-octet separator and a piece of 7 make 78 and stay; a piece of
    // 8 goes to the next line.
    const std::size_t lineLength = text_.size() - lineStart_;
    const bool tooLong = lineLength + separator.size() + piece.size() > foldedLineLength;
    // A fold before a piece of white space alone would leave a line of white
    // space only, which a message may not hold (some receivers take it for
    // the end of the header).
    const bool holdsText = piece.find_first_not_of(whiteSpace) != std::string_view::npos;
    // The first piece is never folded away from the field's name, however long it is.
    if (lineHoldsPiece_ && holdsText && (tooLong || foldBeforeNext_)) {
        text_ += "\r\n";
        // Set before the separator is added, so that the separator counts towards the new line.
        // That line must begin with white space to be read as a continuation, hence the space for
        // an empty separator.
        lineStart_ = text_.size();
        text_ += separator.empty() ? std::string_view(" ") : separator;
    } else {
        text_ += separator;
    }
    text_ += piece;
    // Stays true after a fold, since the new line gets its piece at once. An empty piece does not
    // count, so the next one is still treated as the first.
    if (!piece.empty()) lineHoldsPiece_ = true;
    // A requested fold concerns one piece only, whether or not it took place.
    foldBeforeNext_ = false;
}

// Only notes the decision, which a later call replaces. Append acts on it, and Room already
// reckons with it.
void FoldedField::FoldUnlessRoomFor(std::size_t length) {
    foldBeforeNext_ = text_.size() - lineStart_ + length > foldedLineLength;
}

std::size_t FoldedField::Room() const {
    // A fold already decided on leaves the next line: one space, then room.
    const std::size_t used =
        lineHoldsPiece_ && foldBeforeNext_ ? 2 : text_.size() - lineStart_ + 1;
    // The sizes are unsigned, so a line already past the limit must give 0 and not wrap around.
    // After "Subject:" the room is 78 - 9 = 69.
    return used < foldedLineLength ? foldedLineLength - used : 0;
}

std::string FoldedField::Finish() const {
    return text_ + "\r\n";
}

std::size_t CharacterLength(std::string_view charset, std::string_view text, std::size_t at) {
    return LengthOf(KindOf(charset), text, at);
}

// Adds whole characters to an open word and closes it when the next one no longer fits.
std::vector<std::string> EncodeWords(std::string_view value, std::string_view charset,
                                     WordContext context, std::size_t firstLength) {
    const CharsetKind kind = KindOf(charset);
    const std::string opening = "=?" + std::string(charset) + "?q?";
    std::vector<std::string> words;
    std::string word = opening;
    std::size_t limit = firstLength;
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = LengthOf(kind, value, at);
        const std::string form = QEncoded(value.substr(at, length), context);
        // The 2 is for the closing "?=". With gb2312 the opening takes 11 characters, so a word of
        // 75 has 62 left, enough for ten characters of six each.
        const bool full = word.size() + form.size() + 2 > limit;
        // A word that holds only its opening is kept open, so a limit too small for one character
        // gives no empty word.
        if (full && word.size() > opening.size()) {
            words.push_back(word + "?=");
            word = opening;
        }
        // A first word without room for one character waits for the next
        // line, where any word has its full length.
        if (full || !words.empty()) limit = longestEncodedWord;
        word += form;
        at += length;
    }
    if (word.size() > opening.size()) words.push_back(word + "?=");
    return words;
}

std::string FoldUnstructured(std::string_view name, std::string_view value,
                             std::string_view charset) {
    const std::string start = std::string(name) + ":";
    if (!NeedsEncoding(value)) {
        FoldedField field(start);
        AppendAtWhiteSpace(field, " ", value);
        std::string folded = field.Finish();
        if (LongestLine(folded) <= longestHeaderLine) return folded;
    }
    FoldedField field(start);
    AppendWords(field, " ", value, charset, WordContext::Text);
    return field.Finish();
}

std::string FoldAtWhiteSpace(std::string_view line) {
    FoldedField field("");
    AppendAtWhiteSpace(field, "", line);
    return field.Finish();
}

void AppendDisplayName(FoldedField& field, std::string_view separator, std::string_view name,
                       std::string_view charset) {
    if (NeedsEncoding(name)) {
        AppendWords(field, separator, name, charset, WordContext::Phrase);
        return;
    }
    // An empty name passes this test too and adds only its separator.
    const bool isPhrase = std::all_of(name.begin(), name.end(), [](char c) {
        return IsAtomCharacter(static_cast<unsigned char>(c)) || c == ' ' || c == '\t';
    });
    // A quoted name is also cut at its white space, so a long one may fold inside its quotes. The
    // temporary string lives until the call returns, and the field keeps its own copy.
    AppendAtWhiteSpace(field, separator, isPhrase ? std::string(name) : Quoted(name));
}

std::vector<std::string> EncodedWordParameter(std::string_view name, std::string_view value,
                                              std::string_view charset) {
    const std::string opening = std::string(name) + "=\"";
    // The opening and the closing quote share the first word's line.
    const std::size_t firstLength =
        opening.size() + 1 < longestEncodedWord ? longestEncodedWord - opening.size() - 1 : 0;
    std::vector<std::string> words =
        EncodeWords(value, charset, WordContext::Phrase, firstLength);
    if (words.empty()) return {opening + "\""};
    words.front() = opening + words.front();
    words.back() += "\"";
    return words;
}

std::vector<std::string> ParameterPieces(std::string_view name, std::string_view value,
                                         std::string_view charset) {
    const bool percentEncoded = NeedsEncoding(value);
    std::string whole;
    if (percentEncoded) {
        whole = std::string(name) + "*=" + std::string(charset) + "''";
        for (const std::string& c : ParameterCharacters(value, charset, true)) whole += c;
    } else {
        whole = std::string(name) + "=" + Quoted(value);
    }
    // The name, "=" and quotes count too: "filename" leaves 72 - 11 = 61 characters for a plain
    // value, with each escape taking one more, before numbered sections are used.
    if (whole.size() <= longestParameterPiece) return {whole};
    return ParameterSections(name, value, charset, percentEncoded);
}
