// One address of a message (sender, Reply-To or recipient) and the parser
// that splits a recipient text into a list of them.
#pragma once

#include <string>
#include <vector>

class CMailAddress {
  public:
    CMailAddress() = default;
    explicit CMailAddress(const std::string& emailAddress);
    CMailAddress(const std::string& friendlyName, const std::string& emailAddress);

    // "name <address>", or the bare address when there is no name. The name is
    // neither quoted nor encoded.
    std::string FormatDisplay() const;

    std::string friendlyName;
    // Any text is accepted; its syntax is not verified.
    std::string emailAddress;
};

// The addresses in the order they were found; the receiver owns it.
using CMailAddressArray = std::vector<CMailAddress>;

// Splits `text` at every "," and ";" (also inside quotes or angle brackets).
// An entry is "address" or "name <address>"; names and addresses are trimmed
// of white space and entries without an address are dropped. An entry whose
// first ">" does not follow its first "<" (or that has a "<" but no ">")
// makes the whole list malformed: the result is then empty and the thread's
// last-error is ERROR_INVALID_DATA. Otherwise the last-error is left alone.
CMailAddressArray ParseAddressList(const std::string& text);
