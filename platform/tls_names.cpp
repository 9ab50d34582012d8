/*
 * Strips the brackets from an IPv6 server name and tells address literals from host names by
 * parsing; strip first, since a bracketed address does not parse as a literal.
 */
#include "platform/tls_names.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace platform {

std::string BareServerName(const std::string& serverName) {
    if (serverName.size() >= 2 && serverName.front() == '[' && serverName.back() == ']') {
        return serverName.substr(1, serverName.size() - 2);
    }
    return serverName;
}

bool IsAddressLiteral(const std::string& name) {
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

}  // namespace platform
