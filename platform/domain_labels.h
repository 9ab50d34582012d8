// Internationalised domain names (IDNA 2008 with the UTS #46 mapping).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The ASCII form of a domain given in UTF-8, every non-ASCII label as its
// A-label ("例子.中国" -> "xn--fsqu00a.xn--fiqs8s"). False, with `ascii`
// empty, for text that is not valid UTF-8 or not a valid domain name.
bool DomainToAscii(std::string_view utf8Domain, std::string& ascii);

}  // namespace platform
