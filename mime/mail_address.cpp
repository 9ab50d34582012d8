#include "mime/mail_address.h"

#include <algorithm>
#include <string_view>

#include "platform/domain_labels.h"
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
constexpr std::size_t notFound = std::string_view::npos;

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == notFound) return {};
    const auto last = text.find_last_not_of(whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The position of the '"' that closes the quoted string opened at `open`,
// or npos when none does (the '"' is then an ordinary character).
std::size_t ClosingQuote(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return notFound;
}

// Where the quoted string that opens at `at` ends, or npos when no quoted
// string opens there. A quoted string begins a word (O"Brien holds an
// ordinary quote) and needs its closing '"'.
std::size_t QuotedStringEnd(std::string_view text, std::size_t at) {
    if (text[at] != '"') return notFound;
    if (at > 0 && std::string_view(" \t\r\n\v\f,;").find(text[at - 1]) == notFound) {
        return notFound;
    }
    return ClosingQuote(text, at);
}

// The first of `wanted` at or after `from` outside quoted strings.
std::size_t FindOutsideQuotes(std::string_view text, std::string_view wanted,
                              std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const std::size_t close = QuotedStringEnd(text, i);
        if (close != notFound) {
            i = close;
        } else if (wanted.find(text[i]) != notFound) {
            return i;
        }
    }
    return notFound;
}

// The end of the entry that starts at `start`: the first separator outside
// quoted strings and angle brackets, or the end of the text.
std::size_t EntryEnd(std::string_view text, std::size_t start) {
    for (std::size_t at = start;;) {
        const std::size_t found = FindOutsideQuotes(text, ",;<", at);
        if (found == notFound) return text.size();
        if (text[found] != '<') return found;
        const std::size_t close = text.find('>', found);
        if (close == notFound) return text.size();
        at = close + 1;
    }
}

// A name with its quoted strings unquoted and their escapes resolved.
std::string Unquoted(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::size_t close = QuotedStringEnd(name, i);
        if (close == notFound) {
            plain.push_back(name[i]);
            continue;
        }
        for (std::size_t j = i + 1; j < close; ++j) {
            if (name[j] == '\\') ++j;
            plain.push_back(name[j]);
        }
        i = close;
    }
    return plain;
}

// False for a malformed entry; otherwise `address` holds what the entry says,
// possibly with an empty e-mail address.
bool ParseEntry(std::string_view entry, CMailAddress& address) {
    const auto open = FindOutsideQuotes(entry, "<");
    if (open == notFound) {
        address = CMailAddress(Trimmed(entry));
        return true;
    }
    if (FindOutsideQuotes(entry.substr(0, open), ">") != notFound) return false;
    const auto close = entry.find('>', open);
    if (close == notFound) return false;
    address = CMailAddress(Unquoted(Trimmed(entry.substr(0, open))),
                           Trimmed(entry.substr(open + 1, close - open - 1)));
    return true;
}

}  // namespace

CMailAddressArray ParseAddressList(const std::string& text) {
    CMailAddressArray addresses;
    const std::string_view all(text);
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = EntryEnd(all, start);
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

std::string WithAsciiDomain(const std::string& address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos) return address;
    const std::string_view domain = std::string_view(address).substr(at + 1);
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string labels;
    if (ascii || !platform::DomainToAscii(domain, labels)) return address;
    return address.substr(0, at + 1) + labels;
}
