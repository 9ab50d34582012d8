// How a server name the host gave is read: by the resolver, and by the TLS
// channels that check it against the certificate.
#pragma once

#include <string>

namespace platform {

// The name without the brackets of an IPv6 literal ("[::1]" -> "::1").
std::string BareServerName(const std::string& serverName);
// True for an IPv4 or IPv6 address literal, which the certificate must name
// as an address and which is never sent as SNI.
bool IsAddressLiteral(const std::string& name);
// This machine's fully qualified name, as the resolver gives it for the host
// name; empty when it has none with a dot. Looked up once per process.
std::string MachineDomainName();

}  // namespace platform
