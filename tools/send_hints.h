// What to do about replies that people meet with the common providers, in
// English and Chinese.
#pragma once

#include <ostream>
#include <string>

// The text a blocked port 25 is explained by.
inline constexpr const char* BLOCKED_PORT_25 = "port 25 does not answer";

// Prints the hint for a reply (or a sentence holding one), if one is known.
bool PrintHint(const std::string& text, std::ostream& out);
