// Text transformations for the wire: search and replace, SMTP dot doubling,
// header values kept on one line and the quoted-printable content encoding.
#pragma once

#include <string>

// Every occurrence of `search` (never empty), from the left and without
// overlaps, replaced by `replacement`; inserted text is not searched again.
std::string ReplaceAll(const std::string& source, const std::string& search,
                       const std::string& replacement);

// Doubles every "." that begins a line (the first character, or one right
// after a LF), so that no line can be read as the end of the DATA section.
void DoubleLeadingDots(std::string& text);

// A header value on one line: each CR LF, lone CR and lone LF becomes one
// space, so that no value can end its line early or add lines of its own.
std::string WithoutLineBreaks(const std::string& value);

// Quoted-printable with soft line breaks: every byte other than TAB, CR, LF
// and the printable ASCII characters except "=" becomes "=XX"; a line that
// grows past 77 escaped characters is cut at its last blank or whole escape
// (after at most 78 characters), and a dot that then begins the next line is
// doubled. CR and LF pass through in place.
std::string EncodeQuotedPrintable(const std::string& text);
