// Reading the text of a server reply: where it ends and what code a line
// carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A line that ends a reply: any line but one of three digits followed by
// "-". Short or malformed lines end it too, so that no server can keep the
// reader waiting with them.
bool IsFinalReplyLine(std::string_view line);

// What came so far holds a whole reply: it ends with `terminator`, and its
// last line is a final line. A multi-line reply split at a line end is
// therefore not taken as whole before its last line is there.
bool ReplyIsComplete(std::string_view received, std::string_view terminator);

// The length of the first whole reply at the start of `received`, its
// final line's terminator included; 0 while none is whole.
std::size_t FirstReplyLength(std::string_view received, std::string_view terminator);

// The decimal number at the start of the line's first three characters
// (fewer when the line is shorter), after leading blanks and a sign; false
// when they hold no digit there.
bool ReadReplyCode(std::string_view line, std::int32_t* code);
