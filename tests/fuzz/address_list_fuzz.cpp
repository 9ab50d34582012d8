// Fuzzes the recipient-list parser against a plain restatement of its rules:
// entries end at every "," and ";", an entry is "address" or
// "name <address>", both trimmed, entries without an address are dropped, and
// an entry whose first ">" does not follow its first "<" spoils the whole
// list. The last-error is touched only by a spoiled list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mime/mail_address.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::uint32_t untouchedError = 0x5EED;
constexpr const char* blanks = " \t\n\v\f\r";

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> Entries(const std::string& text) {
    std::vector<std::string> entries(1);
    for (const char character : text) {
        if (character == ',' || character == ';') {
            entries.emplace_back();
        } else {
            entries.back().push_back(character);
        }
    }
    return entries;
}

// The addresses as name and address pairs, or nothing for a spoiled list.
std::optional<std::vector<CMailAddress>> ReferenceParse(const std::string& text) {
    std::vector<CMailAddress> addresses;
    for (const std::string& entry : Entries(text)) {
        std::string name;
        std::string address = entry;
        const auto open = entry.find('<');
        if (open != std::string::npos) {
            const auto close = entry.find('>');
            if (close == std::string::npos || close < open) return std::nullopt;
            name = entry.substr(0, open);
            address = entry.substr(open + 1, close - open - 1);
        }
        if (!Trimmed(address).empty()) addresses.emplace_back(Trimmed(name), Trimmed(address));
    }
    return addresses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::SetLastError(untouchedError);
    const CMailAddressArray parsed = ParseAddressList(text);
    const std::uint32_t error = platform::GetLastError();
    const auto expected = ReferenceParse(text);

    if (!expected) {
        FUZZ_CHECK(parsed.empty());
        FUZZ_CHECK(error == ERROR_INVALID_DATA);
        return 0;
    }
    FUZZ_CHECK(error == untouchedError);
    FUZZ_CHECK(parsed.size() == expected->size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        FUZZ_CHECK(parsed[i].friendlyName == (*expected)[i].friendlyName);
        FUZZ_CHECK(parsed[i].emailAddress == (*expected)[i].emailAddress);
        const std::string display = parsed[i].FormatDisplay();
        FUZZ_CHECK(display == (parsed[i].friendlyName.empty()
                                   ? parsed[i].emailAddress
                                   : parsed[i].friendlyName + " <" + parsed[i].emailAddress + ">"));
    }
    return 0;
}
