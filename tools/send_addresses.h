// The addresses of quendo-send's command line, checked before anything
// connects: each entry is a bare address or "Name <address>" with an @ in
// the address, and a name may hold a comma ("Doe, John <doe@example.com>").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MailAddress {
    std::string name;
    std::string address;
};

// One entry; nothing when it is not a well-formed address.
std::optional<MailAddress> ParseAddress(std::string_view entry);

// Every entry of the lists (each separated by "," or ";"), or UsageError
// naming `flag` and the entry that is wrong.
std::vector<MailAddress> ParseAddressLists(const std::vector<std::string>& lists,
                                           const std::string& flag);

// The addresses as one list the library reads back the same way.
std::string LibraryAddressList(const std::vector<MailAddress>& addresses);
