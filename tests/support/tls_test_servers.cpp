/*
 * Answers questions about the running TLS test servers from environment variables and the files
 * they name. Every call reads the environment again, and an unset variable counts as an empty one,
 * which leads to the 0 or "" results.
 */
#include "tests/support/tls_test_servers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport::tls {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

}  // namespace

std::uint16_t ServerPort(const std::string& name) {
    std::istringstream entries(Environment("QUENDO_TLS_TEST_PORTS"));
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const std::size_t equals = entry.find('=');
        // Comparing the length too makes the whole name match: in "good=4101,expired=4102", "goo"
        // finds nothing and "good" gives 4101.
        if (equals != std::string::npos && entry.compare(0, equals, name) == 0 &&
            equals == name.size()) {
            return static_cast<std::uint16_t>(std::stoul(entry.substr(equals + 1)));
        }
    }
    return 0;
}

std::string TrustedCaFile() {
    return Environment("QUENDO_TLS_TEST_CA");
}

// Beside the trusted one, as tls_test_certs.py writes them.
std::string UntrustedCaFile() {
    std::string path = TrustedCaFile();
    const std::string name = "ca.pem";
    // The size test keeps the subtraction from wrapping below zero.
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) {
        return "";
    }
    // For example, "certs/ca.pem" becomes "certs/other-ca.pem".
    return path.insert(path.size() - name.size(), "other-");
}

std::string JournalOf(const std::string& name) {
    const std::string folder = Environment("QUENDO_TLS_SMTP_JOURNALS");
    if (folder.empty()) return "";
#if defined(_WIN32)
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    std::ifstream in(folder + separator + name + ".journal");
    std::ostringstream text;
    // A file that did not open adds no characters, so the result is "".
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport::tls
