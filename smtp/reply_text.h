// Reading the text of a server reply: where it ends, what code a line
// carries, and whether the lines of a reply agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A line that ends a reply: any line but one of three digits followed by
// "-". Short or malformed lines end it too, so that no server can keep the
// reader waiting with them (the reply is then refused as malformed).
bool IsFinalReplyLine(std::string_view line);

// The code of a well-formed reply line: three digits, then the end of the
// line, a space or "-". False for anything else.
bool ReadReplyCode(std::string_view line, std::int32_t* code);

// A whole reply (without the terminator behind its last line) is well formed
// when every line carries a code and all carry the same one, which `*code`
// receives.
bool ReadReplyLines(std::string_view reply, std::string_view terminator, std::int32_t* code);
