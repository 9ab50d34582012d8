#include "mime/mail_address.h"

#include <string_view>

#include "platform/error_codes.h"
#include "platform/platform.h"

CMailAddress::CMailAddress(const std::string& emailAddress) : emailAddress(emailAddress) {}

CMailAddress::CMailAddress(const std::string& friendlyName, const std::string& emailAddress)
    : friendlyName(friendlyName), emailAddress(emailAddress) {}

std::string CMailAddress::FormatDisplay() const {
    if (friendlyName.empty()) return emailAddress;
    return friendlyName + " <" + emailAddress + ">";
}

namespace {

constexpr std::string_view whiteSpace = " \t\n\v\f\r";
constexpr std::string_view separators = ",;";

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

// False for a malformed entry; otherwise `address` holds what the entry says,
// possibly with an empty e-mail address.
bool ParseEntry(std::string_view entry, CMailAddress& address) {
    const auto open = entry.find('<');
    if (open == std::string_view::npos) {
        address = CMailAddress(Trimmed(entry));
        return true;
    }
    const auto close = entry.find('>');
    if (close == std::string_view::npos || close < open) return false;
    address = CMailAddress(Trimmed(entry.substr(0, open)),
                           Trimmed(entry.substr(open + 1, close - open - 1)));
    return true;
}

}  // namespace

CMailAddressArray ParseAddressList(const std::string& text) {
    CMailAddressArray addresses;
    const std::string_view all(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        auto end = all.find_first_of(separators, start);
        if (end == std::string_view::npos) end = all.size();
        CMailAddress address;
        if (!ParseEntry(all.substr(start, end - start), address)) {
            platform::SetLastError(ERROR_INVALID_DATA);
            return {};
        }
        if (!address.emailAddress.empty()) addresses.push_back(std::move(address));
        start = end + 1;
    }
    return addresses;
}
