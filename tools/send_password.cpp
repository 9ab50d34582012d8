#include "tools/send_password.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "tools/send_errors.h"

namespace {

constexpr const char* DEFAULT_PASSWORD_VARIABLE = "QUENDO_PASSWORD";

// As ssh refuses a key file others may read, so a password file.
std::string FromFile(const std::string& path, const std::string& charset) {
    const std::string exposed = platform::OthersMayRead(path);
    if (!exposed.empty()) {
        throw LocalFileError{"the password file " + path + " may be read by others (" + exposed +
                             "): chmod 600 " + path};
    }
    std::ifstream in(PathOfArgument(path, charset), std::ios::binary);
    if (!in) throw LocalFileError{"cannot read the password file " + path};
    std::ostringstream all;
    all << in.rdbuf();
    return FirstLine(all.str());
}

std::string FromVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) {
        throw UsageError{"the environment variable " + name +
                         " holding the password is not set"};
    }
    return value;
}

std::string FromPrompt(const Options& options) {
    const std::string prompt = "Password for " + options.account.user.value_or("") + " at " +
                               options.account.server.value_or("") + ": ";
    const auto line = platform::ReadSecretLine(prompt);
    if (!line) throw UsageError{"no password was typed"};
    return *line;
}

}  // namespace

std::string FirstLineOfCommand(const std::string& command, const std::string& key) {
    const auto run = platform::RunShellCommand(command);
    if (!run) throw LocalFileError{"the " + key + " could not be run"};
    if (run->status != 0) {
        throw LocalFileError{"the " + key + " failed with exit status " +
                             std::to_string(run->status)};
    }
    return FirstLine(run->output);
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadPassword(const Options& options) {
    if (!options.login) return "";
    if (options.passwordFile) return FromFile(*options.passwordFile, options.argumentsCharset);
    if (options.passwordVariable) return FromVariable(*options.passwordVariable);
    if (options.account.passwordCommand) {
        return FirstLineOfCommand(*options.account.passwordCommand, "password_command");
    }
    if (std::getenv(DEFAULT_PASSWORD_VARIABLE)) return FromVariable(DEFAULT_PASSWORD_VARIABLE);
    if (platform::StandardInputIsTerminal()) return FromPrompt(options);
    throw UsageError{std::string("no password: set ") + DEFAULT_PASSWORD_VARIABLE +
                     ", or give --password-file, --password-env or the account's "
                     "password_command"};
}
