// Text transformations for the message text: search and replace, header
// values kept on one line and the quoted-printable content encoding. SMTP's
// own transparency (dot doubling) is the data writer's, in smtp/.
#pragma once

#include <cstddef>
#include <string>

// Every occurrence of `search` (never empty), from the left and without
// overlaps, replaced by `replacement`; inserted text is not searched again.
std::string ReplaceAll(const std::string& source, const std::string& search,
                       const std::string& replacement);

// A header value on one line: each CR LF, lone CR and lone LF becomes one
// space, so that no value can end its line early or add lines of its own.
std::string WithoutLineBreaks(const std::string& value);

// The longest line SMTP carries, CR LF not counted.
inline constexpr std::size_t longestWireLine = 998;

// Whether a line of `text` (ended by CR, LF or the end) is longer than
// `limit` characters.
bool HoldsLineLongerThan(const std::string& text, std::size_t limit);

// Quoted-printable with soft line breaks: every byte other than TAB, CR, LF
// and the printable ASCII characters except "=" becomes "=XX", and so does a
// SPACE or TAB that ends a line (=20, =09); a line that would pass 76
// characters, its soft break "=" included, is broken between two whole
// characters or escapes. CR and LF pass through in place.
std::string EncodeQuotedPrintable(const std::string& text);
