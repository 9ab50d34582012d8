// Fuzzes the recipient-list parser against a plain restatement of its rules:
// entries end at every "," and ";" outside quoted strings and angle
// brackets, an entry is "address" or "name <address>", both trimmed and the
// name's quoted strings unquoted, entries without an address are dropped,
// and an entry whose first ">" outside quotes does not follow its first "<"
// spoils the whole list. The last-error is touched only by a spoiled list.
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

bool BeginsWord(const std::string& text, std::size_t at) {
    return at == 0 || std::string(" \t\r\n\v\f,;").find(text[at - 1]) != std::string::npos;
}

// For each character whether it lies inside a quoted string (its quotes
// included): a '"' that begins a word and that a later unescaped '"' closes.
std::vector<bool> QuotedCharacters(const std::string& text) {
    std::vector<bool> quoted(text.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' || !BeginsWord(text, i)) continue;
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        if (j >= text.size()) continue;
        for (std::size_t k = i; k <= j; ++k) quoted[k] = true;
        i = j;
    }
    return quoted;
}

// Entries end at a "," or ";" outside quoted strings and outside "<" ... ">";
// inside the brackets a '"' is an ordinary character.
std::vector<std::string> Entries(const std::string& text) {
    enum class State { Plain, Quoted, Bracketed } state = State::Plain;
    std::vector<std::string> entries(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char character = text[i];
        if (state == State::Plain && (character == ',' || character == ';')) {
            entries.emplace_back();
            continue;
        }
        entries.back().push_back(character);
        if (state == State::Quoted && character == '\\' && i + 1 < text.size()) {
            entries.back().push_back(text[++i]);
        } else if (state == State::Quoted && character == '"') {
            state = State::Plain;
        } else if (state == State::Bracketed && character == '>') {
            state = State::Plain;
        } else if (state == State::Plain && character == '<') {
            state = State::Bracketed;
        } else if (state == State::Plain && character == '"' && BeginsWord(text, i) &&
                   QuotedCharacters(text.substr(i))[0]) {
            state = State::Quoted;
        }
    }
    return entries;
}

std::string Unquoted(const std::string& name) {
    const std::vector<bool> quoted = QuotedCharacters(name);
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!quoted[i]) {
            plain.push_back(name[i]);
        } else if (name[i] == '\\') {
            plain.push_back(name[++i]);
        } else if (name[i] != '"') {
            plain.push_back(name[i]);
        }
    }
    return plain;
}

// The addresses as name and address pairs, or nothing for a spoiled list.
std::optional<std::vector<CMailAddress>> ReferenceParse(const std::string& text) {
    std::vector<CMailAddress> addresses;
    for (const std::string& entry : Entries(text)) {
        const std::vector<bool> quoted = QuotedCharacters(entry);
        std::size_t open = std::string::npos, firstClose = std::string::npos;
        for (std::size_t i = 0; i < entry.size(); ++i) {
            if (quoted[i]) continue;
            if (entry[i] == '<' && open == std::string::npos) open = i;
            if (entry[i] == '>' && open == std::string::npos && firstClose == std::string::npos) {
                firstClose = i;
            }
        }
        std::string name;
        std::string address = entry;
        if (open != std::string::npos) {
            const auto close = entry.find('>', open);
            if (close == std::string::npos || firstClose != std::string::npos) return std::nullopt;
            name = Unquoted(Trimmed(entry.substr(0, open)));
            address = entry.substr(open + 1, close - open - 1);
        }
        if (!Trimmed(address).empty()) addresses.emplace_back(name, Trimmed(address));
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
