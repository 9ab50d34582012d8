// One address of a message (sender, Reply-To or recipient), the parser that
// splits a recipient text into a list of them, and the check an address
// passes before it may stand in an SMTP command.
#pragma once

#include <cstddef>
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
    // Any text is accepted here; IsValidEnvelopeAddress decides whether it
    // may go into MAIL FROM or RCPT TO.
    std::string emailAddress;
};

// The addresses in the order they were found; the receiver owns it.
using CMailAddressArray = std::vector<CMailAddress>;

// Splits `text` at every "," and ";" outside a quoted string and outside
// angle brackets. An entry is "address" or "name <address>"; names and
// addresses are trimmed of white space, a name's quoted strings lose their
// quotes and backslash escapes ("Doe, John" gives Doe, John), and entries
// without an address are dropped. A '"' that no later '"' closes is an
// ordinary character. An entry whose first ">" outside quotes does not
// follow its first "<" (or that has a "<" but no ">") makes the whole list
// malformed: the result is then empty and the thread's last-error is
// ERROR_INVALID_DATA. Otherwise the last-error is left alone.
CMailAddressArray ParseAddressList(const std::string& text);

// The address as a header shows it: a domain of non-ASCII labels as its
// A-labels, which every reader takes, with or without SMTPUTF8; anything
// else (a domain IDNA refuses included) as it is.
std::string WithAsciiDomain(const std::string& address);
