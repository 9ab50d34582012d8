#include "platform/certificate_names.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "platform/server_names.h"

namespace platform {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The bytes of an address literal, none for a name.
std::vector<unsigned char> AddressBytes(const std::string& name) {
    in_addr v4;
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4);
        return {bytes, bytes + sizeof v4};
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v6);
        return {bytes, bytes + sizeof v6};
    }
    return {};
}

}  // namespace

bool DnsPatternMatches(const std::string& pattern, const std::string& host) {
    if (pattern.empty() || host.empty()) return false;
    if (pattern.compare(0, 2, "*.") != 0) return SameIgnoringCase(pattern, host);
    const std::string rest = pattern.substr(2);
    // "*.test" would stand for every name of a whole top-level domain.
    if (rest.find('.') == std::string::npos || rest.find('*') != std::string::npos) return false;
    const std::size_t firstDot = host.find('.');
    if (firstDot == 0 || firstDot == std::string::npos) return false;
    return SameIgnoringCase(host.substr(firstDot + 1), rest);
}

bool CertificateNamesServer(const CertificateNames& names, const std::string& serverName) {
    const std::string host = BareServerName(serverName);
    const std::vector<unsigned char> address = AddressBytes(host);
    if (!address.empty()) {
        return std::find(names.addresses.begin(), names.addresses.end(), address) !=
               names.addresses.end();
    }
    const std::vector<std::string>& patterns =
        names.dnsNames.empty() ? names.commonNames : names.dnsNames;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return DnsPatternMatches(pattern, host); });
}

}  // namespace platform
