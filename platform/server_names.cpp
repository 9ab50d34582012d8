#include "platform/server_names.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace platform {

namespace {

void AddAddresses(const addrinfo* found, std::uint16_t port,
                  std::vector<SocketAddress>& addresses) {
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        SocketAddress address;
        if (entry->ai_addrlen > sizeof address.bytes) continue;
        address.family = entry->ai_family == AF_INET6 ? ADDRESS_FAMILY_INET6 : ADDRESS_FAMILY_INET;
        address.length = static_cast<int>(entry->ai_addrlen);
        std::memcpy(address.bytes, entry->ai_addr, entry->ai_addrlen);
        if (entry->ai_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(address.bytes)->sin6_port = port;
        } else {
            reinterpret_cast<sockaddr_in*>(address.bytes)->sin_port = port;
        }
        addresses.push_back(address);
    }
}

// A literal needs no lookup; a name asks the resolver.
bool Lookup(const std::string& name, int flags, std::uint16_t port,
            std::vector<SocketAddress>& addresses) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
    // Released on every way out, an allocation that fails while the list is
    // copied included.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
    AddAddresses(found, port, addresses);
    // Entries of other families are skipped, so a lookup can succeed and still yield nothing; that
    // counts as failure.
    return !addresses.empty();
}

std::string LookUpMachineDomainName() {
    char host[256] = {};
    if (gethostname(host, static_cast<int>(sizeof host - 1)) != 0) return {};
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string name = host;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
        if (found->ai_canonname) name = found->ai_canonname;
    }
    return name.find('.') == std::string::npos ? std::string() : name;
}

}  // namespace

std::string MachineDomainName() {
    static const std::string name = LookUpMachineDomainName();
    return name;
}

bool ResolveAddresses(const char* name, std::uint16_t port, std::vector<SocketAddress>& addresses) {
    addresses.clear();
    if (!name || !*name) return false;
    const std::string host = BareServerName(name);
    return Lookup(host, AI_NUMERICHOST, port, addresses) || Lookup(host, 0, port, addresses);
}

std::string BareServerName(const std::string& serverName) {
    // The length test comes first because front and back need a non-empty string, and a lone "["
    // must not match.
    if (serverName.size() >= 2 && serverName.front() == '[' && serverName.back() == ']') {
        return serverName.substr(1, serverName.size() - 2);
    }
    return serverName;
}

// Expects the name without brackets: "::1" is a literal, "[::1]" is not.
bool IsAddressLiteral(const std::string& name) {
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

}  // namespace platform
