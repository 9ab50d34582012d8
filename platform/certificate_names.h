// Whether a server certificate's names name the server, by one set of rules
// on every system: an address literal is named only by an address entry of
// the subject alternative names (never by the common name or a DNS entry);
// a host name by a DNS entry or, when there is none, by the common name,
// where a wildcard stands for the whole first label only and never for a
// label beside a single other one ("*.test").
#pragma once

#include <string>
#include <vector>

namespace platform {

struct CertificateNames {
    std::vector<std::string> dnsNames;
    std::vector<std::vector<unsigned char>> addresses;  // 4 or 16 bytes each
    std::vector<std::string> commonNames;
};

bool CertificateNamesServer(const CertificateNames& names, const std::string& serverName);

// One DNS pattern of a certificate against a host name (no address literal).
bool DnsPatternMatches(const std::string& pattern, const std::string& host);

}  // namespace platform
