// Fuzzes quendo-send's configuration file reader with arbitrary files, the
// account chosen or not, and settings the command line gave already. Either
// the file is refused as a usage error, or every setting it filled holds the
// value of one of the file's own lines for that very key (blanks around it
// and one pair of quotes taken off, a leading "~/" made the home folder for
// ca_file), so that no value runs across lines or is taken from another
// key's line; password_command, which runs as a program, is only ever the
// value of a password_command line; and a setting the command line gave is
// never replaced.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tests/fuzz/fuzz_check.h"
#include "tools/send_config.h"
#include "tools/send_errors.h"
#include "tools/send_options.h"

namespace {

constexpr std::string_view home = "/fuzz-home";
constexpr std::string_view fromCommandLine = "from-the-command-line";
std::string configPath;

using Setting = std::optional<std::string> AccountSettings::*;
struct Key {
    std::string_view name;
    Setting field;
};
constexpr Key keys[] = {
    {"server", &AccountSettings::server},     {"port", &AccountSettings::port},
    {"security", &AccountSettings::security}, {"ca_file", &AccountSettings::caFile},
    {"auth", &AccountSettings::auth},         {"user", &AccountSettings::user},
    {"from", &AccountSettings::from},         {"charset", &AccountSettings::charset},
    {"password_command", &AccountSettings::passwordCommand},
};

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == text.npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// Every (key, value) the file's lines could give.
std::set<std::pair<std::string, std::string>> LineValues(std::string_view file) {
    std::set<std::pair<std::string, std::string>> values;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = std::min(file.find('\n', start), file.size());
        const std::string line = Trimmed(file.substr(start, end - start));
        const std::size_t blank = line.find_first_of(" \t");
        if (blank != line.npos) {
            std::string value = Trimmed(line.substr(blank));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            const std::string key = line.substr(0, blank);
            if (key == "ca_file" && value.starts_with("~/")) {
                value = std::string(home) + value.substr(1);
            }
            values.emplace(key, value);
        }
        start = end + 1;
    }
    return values;
}

void WriteFile(std::string_view bytes) {
    std::ofstream out(configPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HOME", home.data(), 1);
    // A folder of its own, which only this user may change: a file holding a
    // password_command is refused in any other.
    char folder[] = "/tmp/quendo-config-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    configPath = std::string(folder) + "/config";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Options options;
    if (input.ConsumeBool()) options.account.server = std::string(fromCommandLine);
    if (input.ConsumeBool()) options.account.passwordCommand = std::string(fromCommandLine);
    if (input.ConsumeBool()) options.accountName = input.ConsumeRandomLengthString(16);
    const std::string file = input.ConsumeRemainingBytesAsString();
    WriteFile(file);
    ::chmod(configPath.c_str(), 0600);
    options.configFile = configPath;
    const Options given = options;
    try {
        ApplyConfiguration(options);
    } catch (const UsageError&) {
        return 0;
    }
    const auto values = LineValues(file);
    for (const Key& key : keys) {
        const std::optional<std::string>& value = options.account.*key.field;
        if (!value || value == given.account.*key.field) continue;
        FUZZ_CHECK(!(given.account.*key.field));
        FUZZ_CHECK(value->find('\n') == value->npos);
        FUZZ_CHECK(values.count({std::string(key.name), *value}) == 1);
    }
    return 0;
}
