// Header fields that every receiver takes: lines folded at 78 octets where a
// fold is possible (never past 998), Q-encoded words of at most 75
// characters that hold whole characters of their charset, display names
// quoted or encoded as a phrase must be, and parameters that a value cannot
// break out of.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Folding aims at this many octets per line, CR LF not counted.
inline constexpr std::size_t foldedLineLength = 78;
// No line may ever pass this many octets, CR LF not counted.
inline constexpr std::size_t longestHeaderLine = 998;
// The longest header text (a subject) a message takes: encoding one costs
// several times its size, and servers refuse headers far smaller.
inline constexpr std::size_t longestHeaderText = 2 * 1024 * 1024;
// An encoded word, "=?" to "?=", has at most this many characters.
inline constexpr std::size_t longestEncodedWord = 75;

// One header field built piece by piece. Between two pieces stands their
// separator: white space of the value itself, or nothing where the field
// allows white space to be added (after the comma between two addresses).
// A fold goes before a piece (not white space alone) that would carry its
// line past 78 octets, as CR LF followed by the separator (or one space when
// it is empty).
class FoldedField {
  public:
    // The field's first characters: its name and colon.
    explicit FoldedField(std::string_view start);

    void Append(std::string_view separator, std::string_view piece);
    // Makes the next piece begin a new line when the current one already
    // holds a piece and cannot take `length` more characters.
    void FoldUnlessRoomFor(std::size_t length);
    // Characters left on the current line after one more separator octet.
    std::size_t Room() const;
    // The whole field, ending with CR LF.
    std::string Finish() const;

  private:
    std::string text_;
    std::size_t lineStart_ = 0;
    bool lineHoldsPiece_ = false;
    bool foldBeforeNext_ = false;
};

// Whether `value` holds a byte of 128 or more or a control character (TAB
// aside), which no header may carry as it is.
bool NeedsEncoding(std::string_view value);

// Which characters an encoded word may carry unescaped: in free text every
// printable ASCII character but "=", "?" and "_"; in a display name only
// letters, digits and "!*+-/".
enum class WordContext { Text, Phrase };

// The bytes of the character of `charset` that starts at `text[at]`: GB2312
// and its relatives take two bytes (four for a GB18030 four-byte sequence),
// UTF-8 a whole sequence, other charsets one byte. A broken sequence ends at
// its first byte that does not belong to it.
std::size_t CharacterLength(std::string_view charset, std::string_view text, std::size_t at);

// `value` as Q-encoded words in `charset`, each at most 75 characters and the
// first at most `firstLength` when that leaves room for a character; a space
// becomes "_". Empty for an empty value.
std::vector<std::string> EncodeWords(std::string_view value, std::string_view charset,
                                     WordContext context,
                                     std::size_t firstLength = longestEncodedWord);

// Free text (Subject, X-Mailer): folded at its own white space; a value with
// a byte of 128 or more or a control character (which a terminal showing the
// header would obey), or one whose unbroken run of characters would pass 998
// octets on a line, goes out as encoded words in `charset` instead.
std::string FoldUnstructured(std::string_view name, std::string_view value,
                             std::string_view charset);

// A whole header line given by a caller, folded at its own white space only
// (never before its first word), with its CR LF.
std::string FoldAtWhiteSpace(std::string_view line);

// Appends a display name as the pieces of a phrase: as it is when it is made
// of atoms, as a quoted string ("\" and '"' escaped) when it holds a special
// character, as encoded words when it holds a byte of 128 or more or a
// control character.
void AppendDisplayName(FoldedField& field, std::string_view separator, std::string_view name,
                       std::string_view charset);

// One MIME parameter as the pieces of a header field (the caller puts the
// ";" between them): name="value" with "\" and '"' escaped, or
// for a value that holds a byte of 128 or more or a control character the
// percent-encoded form name*=charset''value; a long value in numbered
// sections (name*0, name*1 ...) split between whole characters.
std::vector<std::string> ParameterPieces(std::string_view name, std::string_view value,
                                         std::string_view charset);

// The same parameter for the readers that know only RFC 2047 (QQ Mail and
// Outlook show a name given only in RFC 2231 form as "ATT00001" or
// "tcmime.NNNN.bin"): name="=?charset?q?...?= =?charset?q?...?=", one
// encoded word a piece, so that the field may fold between them (inside the
// quoted string, where folding white space is allowed).
std::vector<std::string> EncodedWordParameter(std::string_view name, std::string_view value,
                                              std::string_view charset);
