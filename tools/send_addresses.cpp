/*
 * Turns the address lists of a command line into checked name and address pairs, and writes such
 * pairs back as one list. ParseAddressLists cuts a list with Entries, hands the pieces to
 * ParseAddress and throws at the first one that fails, so a caller gets the whole set or none of
 * it. ParseAddress splits the name from the address and leaves the checks to DisplayName and
 * IsAddress. LibraryAddressList goes the other way, putting back the quotes and backslashes that
 * DisplayName took off.
 */
#include "tools/send_addresses.h"

#include "tools/send_errors.h"

namespace {

constexpr std::string_view blanks = " \t\r\n";

// The result is a view into `text` and must not outlive the string behind it.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == text.npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// local@domain: one @ with something on each side, no blank, control
// character or the characters that delimit addresses.
bool IsAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == 0 || at == text.npos || at + 1 == text.size()) return false;
    if (text.find('@', at + 1) != text.npos) return false;
    for (const char c : text) {
        // Without the cast, a byte above 127 is negative where char is signed, compares below ' '
        // and would get a UTF-8 address refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 127 || std::string_view("<>(),;:\"\\").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A display name as written: a quoted string loses its quotes and escapes.
std::optional<std::string> DisplayName(std::string_view text) {
    if (!text.starts_with('"')) {
        if (text.find('"') != text.npos) return std::nullopt;
        return std::string(text);
    }
    std::string name;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            name.push_back(text[++i]);
        } else if (text[i] == '"') {
            // The closing quote must be the last character: "Doe" Jr is refused.
            if (i + 1 != text.size()) return std::nullopt;
            return name;
        } else {
            name.push_back(text[i]);
        }
    }
    // The text ended before a closing quote came.
    return std::nullopt;
}

// The entries of one list: split at "," and ";" outside quotes and angle
// brackets; a piece without an @ is the start of a name with a comma, so it
// joins the next one.
std::vector<std::string> Entries(std::string_view list) {
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    bool angled = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        // An escaped pair is copied whole, backslash included, so that \" does not end the quoted
        // part here; DisplayName removes the backslash later.
        if (quoted && c == '\\' && i + 1 < list.size()) {
            piece += c;
            piece += list[++i];
            continue;
        }
        if (c == '"' && !angled) quoted = !quoted;
        if (c == '<' && !quoted) angled = true;
        if (c == '>' && !quoted) angled = false;
        if ((c == ',' || c == ';') && !quoted && !angled) {
            pieces.push_back(piece);
            piece.clear();
            continue;
        }
        piece += c;
    }
    pieces.push_back(piece);
    std::vector<std::string> entries;
    std::string pending;
    for (std::string& next : pieces) {
        if (Trimmed(next).empty() && pending.empty()) continue;
        pending = pending.empty() ? next : pending + "," + next;
        if (pending.find('@') != pending.npos) {
            entries.push_back(pending);
            pending.clear();
        }
    }
    // A rest without an @ is kept as an entry, so that ParseAddress refuses it and the user sees
    // it in the error.
    if (!Trimmed(pending).empty()) entries.push_back(pending);
    return entries;
}

bool NeedsQuotes(const std::string& name) {
    return name.find_first_of(",;<>\"\\") != name.npos;
}

}  // namespace

std::optional<MailAddress> ParseAddress(std::string_view entry) {
    const std::string_view text = Trimmed(entry);
    // The last "<" opens the address; an earlier one falls into the name and is refused below.
    const std::size_t open = text.rfind('<');
    if (open == text.npos) {
        if (!IsAddress(text)) return std::nullopt;
        return MailAddress{"", std::string(text)};
    }
    const std::size_t close = text.find('>', open);
    if (close == text.npos || close + 1 != text.size()) return std::nullopt;
    const std::string_view address = text.substr(open + 1, close - open - 1);
    const auto name = DisplayName(Trimmed(text.substr(0, open)));
    if (!name || !IsAddress(address) || name->find_first_of("<>") != name->npos)
        return std::nullopt;
    return MailAddress{*name, std::string(address)};
}

std::vector<MailAddress> ParseAddressLists(const std::vector<std::string>& lists,
                                           const std::string& flag) {
    std::vector<MailAddress> addresses;
    for (const std::string& list : lists) {
        for (const std::string& entry : Entries(list)) {
            const auto address = ParseAddress(entry);
            if (!address) {
                throw UsageError{flag + " holds \"" + std::string(Trimmed(entry)) +
                                 "\", which is not an address (\"name@example.com\" or "
                                 "\"Name <name@example.com>\", separated by \",\")"};
            }
            addresses.push_back(*address);
        }
    }
    return addresses;
}

std::string LibraryAddressList(const std::vector<MailAddress>& addresses) {
    std::string list;
    for (const MailAddress& entry : addresses) {
        if (!list.empty()) list += ",";
        if (entry.name.empty()) {
            list += entry.address;
            continue;
        }
        if (!NeedsQuotes(entry.name)) {
            list += entry.name + " <" + entry.address + ">";
            continue;
        }
        list += '"';
        for (const char c : entry.name) {
            // A name such as A "B" C is written as "A \"B\" C", which DisplayName reads back as
            // the same name.
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += "\" <" + entry.address + ">";
    }
    return list;
}
