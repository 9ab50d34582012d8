/*
 * Backs tests with process-wide state: environment variables, temporary files and the host name. A
 * ScratchFile picks its path when constructed, but no file exists until Write makes one.
 * UniqueSuffix keeps paths apart even for equal tags.
 */
#include "tests/support/test_environment.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace testsupport {

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    // The 1 makes setenv replace a value that is already set.
    setenv(name, value, 1);
#endif
}

void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

namespace {
std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return std::to_string(salt) + "-" + std::to_string(counter++);
}
}  // namespace

ScratchFile::ScratchFile(const std::string& tag)
    : path_(std::filesystem::temp_directory_path() / ("quendo-" + tag + "-" + UniqueSuffix())) {}

ScratchFile::~ScratchFile() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a file never written is no
    // error.
    std::filesystem::remove(path_, ignored);
}

void ScratchFile::Write(const std::string& contents) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string MachineHostName() {
    platform::WinsockData data;
    platform::WSAStartup(0x0101, &data);
    char name[256] = {};
    platform::gethostname(name, sizeof name);
    platform::WSACleanup();
    return name;
}

std::string ScratchFile::Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace testsupport
