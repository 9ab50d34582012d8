// What tls_test_servers.py tells the program it runs: the ports of its TLS
// servers and the CA file that trusts them.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport::tls {

// The port of the server `name` ("good", "expired", "handshake-stall", ...);
// 0 when the program was not started by tls_test_servers.py or has no such
// server.
std::uint16_t ServerPort(const std::string& name);
// The CA file that trusts the servers' certificates ("" when not started by
// tls_test_servers.py).
std::string TrustedCaFile();
// A CA file that trusts none of them (the CA of the "untrusted" server).
std::string UntrustedCaFile();
// The commands the SMTP server `name` of tls_smtp_servers.py has received so
// far, a line each ("" when there is no such journal).
std::string JournalOf(const std::string& name);

}  // namespace testsupport::tls
