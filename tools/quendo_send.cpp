// quendo-send: sends one message through the mail library, loaded at run time
// as a host application loads it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/library_loader.h"

namespace {

constexpr const char* DEFAULT_PASSWORD_VARIABLE = "QUENDO_PASSWORD";

const char* const USAGE = R"(usage: quendo-send --server HOST [--port N] --from ADDRESS --to LIST
                   [--subject TEXT] [--body TEXT | --body-file PATH]
                   [--login --user NAME [--password-env VARIABLE | --password-file PATH]]
                   [--library PATH]

Sends one plain-text message through the quendo mail library, which it loads
at run time as a host application does, and prints whether the server took it.

  --server HOST         SMTP server, a name or a dotted address
  --port N              its TCP port (default 25)
  --from ADDRESS        the sender's address (From and Reply-To)
  --to LIST             recipients, separated by "," or ";": a bare address or
                        "Name <address>" each
  --subject TEXT        the subject
  --body TEXT           the body text
  --body-file PATH      the body text, read from a file byte for byte
  --login               log in with AUTH LOGIN
  --user NAME           the login user name
  --password-env VAR    take the password from the environment variable VAR
                        (default QUENDO_PASSWORD)
  --password-file PATH  take the password from the first line of a file
  --library PATH        the library to load (default: libquendo.so in the lib
                        folder beside this program's folder, or quendo.dll
                        beside the program, else the system's search)
  --help                this text
  --version             the program's version

Texts go to the server byte for byte; the message is labelled gb2312. The
password is never taken from the command line. The library's log lines go to
the file named by LOG4C_FILE, or to standard error.

Exit status: 0 when the server accepted the message, 1 when the send failed,
2 for a wrong command line or an unreadable input.
)";

struct Options {
    std::string server;
    int port = 25;
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    std::optional<std::string> bodyFile;
    bool login = false;
    std::string user;
    std::string passwordVariable = DEFAULT_PASSWORD_VARIABLE;
    std::optional<std::string> passwordFile;
    std::string library = LibraryLoader::DefaultPath(QUENDO_LIBRARY_FOLDER);
};

struct UsageError {
    std::string text;
};

bool ParsePort(const std::string& text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// Fills `options` from the command line; returns false after --help.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") return false;
        if (name == "--login") {
            options.login = true;
            continue;
        }
        if (name == "--password" || name.starts_with("--password=")) {
            throw UsageError{
                "the password is never given on the command line: use "
                "--password-env or --password-file"};
        }
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        const std::string value = argv[++i];
        if (name == "--server") {
            options.server = value;
        } else if (name == "--port") {
            if (!ParsePort(value, options.port)) throw UsageError{"bad port: " + value};
        } else if (name == "--from") {
            options.from = value;
        } else if (name == "--to") {
            options.to = value;
        } else if (name == "--subject") {
            options.subject = value;
        } else if (name == "--body") {
            options.body = value;
        } else if (name == "--body-file") {
            options.bodyFile = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--password-env") {
            options.passwordVariable = value;
        } else if (name == "--password-file") {
            options.passwordFile = value;
        } else if (name == "--library") {
            options.library = value;
        } else {
            throw UsageError{"unknown option: " + name};
        }
    }
    if (options.server.empty()) throw UsageError{"--server is missing"};
    if (options.from.empty()) throw UsageError{"--from is missing"};
    if (options.to.empty()) throw UsageError{"--to is missing"};
    if (options.bodyFile && !options.body.empty()) {
        throw UsageError{"give the body either with --body or with --body-file"};
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    // A folder opens as a stream that reads as empty.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw UsageError{"cannot read " + path};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{"cannot read " + path};
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadPassword(const Options& options) {
    if (!options.login) return "";
    if (options.passwordFile) return FirstLine(ReadFile(*options.passwordFile));
    const char* value = std::getenv(options.passwordVariable.c_str());
    if (!value)
        throw UsageError{"the environment variable " + options.passwordVariable +
                         " holding the password is not set"};
    return value;
}

int Send(const Options& options, const std::string& body, const std::string& password) {
    LibraryLoader library;
    if (!library.Load(options.library)) {
        std::cerr << "quendo-send: " << library.Failure() << "\n";
        return 2;
    }
    library.Init()("", options.server.c_str(), options.port, options.login ? 1 : 0,
                   options.user.c_str(), password.c_str(), options.from.c_str(), 0);
    const int result =
        library.SendEmail()(options.to.c_str(), options.subject.c_str(), body.c_str(), 0, 0);
    library.UnInit()();
    if (result != 0) {
        std::cerr << "quendo-send: the message was not sent (result " << result
                  << "); the library's log tells why\n";
        return 1;
    }
    std::cout << "quendo-send: the server accepted the message\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::cout << "quendo-send " QUENDO_VERSION "\n";
            return 0;
        }
        Options options;
        if (!ParseOptions(argc, argv, options)) {
            std::cout << USAGE;
            return 0;
        }
        const std::string body = options.bodyFile ? ReadFile(*options.bodyFile) : options.body;
        return Send(options, body, ReadPassword(options));
    } catch (const UsageError& error) {
        std::cerr << "quendo-send: " << error.text
                  << "\n(quendo-send --help explains the options)\n";
        return 2;
    }
}
