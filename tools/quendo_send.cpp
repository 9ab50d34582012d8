// quendo-send: sends one message through the mail library, loaded at run time
// as a host application loads it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/library_loader.h"
#include "tools/quendo_send_oauth.h"
#include "tools/outbox_command.h"

#if defined(_WIN32)
#include "platform/windows_text.h"
#endif

namespace {

constexpr const char* DEFAULT_PASSWORD_VARIABLE = "QUENDO_PASSWORD";
constexpr const char* LOG_FILE_NAME = "quendo-send.log";

// The exit status of each kind of outcome.
enum ExitStatus : int {
    EXIT_SENT = 0,
    EXIT_OTHER_FAILURE = 1,
    EXIT_USAGE = 2,
    EXIT_CANNOT_CONNECT = 3,
    EXIT_TLS = 4,
    EXIT_LOGIN_REFUSED = 5,
    EXIT_RECIPIENT_REFUSED = 6,
    EXIT_MESSAGE_REFUSED = 7,
    EXIT_LOCAL_FILE = 8,
    EXIT_MAYBE_DELIVERED = 9,
};

const char* const USAGE = R"(Usage: quendo-send --server HOST --from ADDRESS --to LIST [OPTION]...
Send one message through the quendo mail library, which is loaded at run time
as a host application loads it.

Server and login:
  --server HOST          SMTP server, a name or a dotted address
  --port N               its TCP port, 1 to 65535 (default 25)
  --security MODE        none (default), starttls, or tls (TLS from the start)
  --ca-file PATH         trust the certificates of this PEM file instead of
                         the system's store
  --no-verify            do not verify the server's certificate (a warning
                         is logged on every send)
  --login                log in (AUTH LOGIN unless --auth says otherwise)
  --auth METHOD          login, cram-md5, plain, xoauth2 or auto; implies
                         --login
  --user NAME            the login user name
  --password-env VAR     take the password (or token) from the environment
                         variable VAR (default QUENDO_PASSWORD)
  --password-file PATH   take it from the first line of a file
  --timeout SECONDS      longest wait for any one reply, 1 to 600 (default 60)
  --partial-delivery     send to the recipients the server accepts even when
                         it refuses others (they are listed on standard error)

Message:
  --from "NAME <ADDRESS>"  the sender: the address, and the name shown with
                         it (a bare address shows no name)
  --to LIST              recipients, separated by "," or ";": a bare address
                         or "Name <address>" each; repeatable
  --cc LIST              copy recipients; repeatable
  --bcc LIST             blind copy recipients, never shown in the message;
                         repeatable
  --subject TEXT         the subject
  --body TEXT            the body text
  --body-file PATH       the body text from a file, or "-" for standard input
  --html-file PATH       an HTML version of the body (the message then
                         carries both)
  --attach PATH          attach a file; repeatable
  --charset NAME         the charset the texts are in and labelled with
                         (default utf-8; on Windows the active code page's,
                         gbk for 936; gb2312 and other IANA names too). On
                         Windows the arguments are converted to it; one that
                         it cannot hold is refused

Outbox:
  --outbox FOLDER        the outbox folder
  --queue                write the message durably into the outbox and leave
                         its delivery to the library's worker (see
                         "quendo-send outbox --help" to list, flush, retry
                         and drop the messages there)

Program:
  -v, --verbose          print the library's log, with the SMTP dialogue
                         (credentials masked), on standard error
  --library PATH         the library to load; by default libquendo.so.1 from
                         the library folder beside this program's folder
                         (../lib, or ../lib/<multiarch> when installed below
                         /usr), else from the system's search; on Windows
                         quendo.dll, found by Windows' search, which starts
                         in the program's folder
  -h, --help             display this help and exit
  --version              output version information and exit

quendo-send oauth2 login --provider microsoft|google --client-id ID ... signs
in once (the device-code flow) and prints the refresh token for the
configuration; quendo-send oauth2 --help tells more.

The password is never taken from the command line. Without -v the program
prints nothing when the message was sent, and the library's log goes to the
file named by LOG4C_FILE, or else to quendo-send.log in the temporary folder
($TMPDIR, or /tmp); on Linux a log4crc, when log4c finds one, decides instead.
A failure prints the library's sentence for it.

Exit status:
  0  the server accepted the message
  1  another failure (the library cannot be loaded, memory ran out ...)
  2  wrong command line (an unknown option, a missing or refused value, no
     password in the environment variable)
  3  cannot connect: no connection, the name does not resolve, or no
     greeting or EHLO/HELO accepted
  4  TLS failed: STARTTLS not offered or refused, handshake or certificate
     check failed
  5  login refused, or impossible (no AUTH offered, no usable method)
  6  a recipient refused
  7  the message refused (its sender, DATA, or the message itself)
  8  a local file cannot be read (body, HTML, attachment, password, CA file)
  9  the message may have been delivered: the connection ended, or the server
     went silent, after the whole message was sent; do not send it again
     blindly
)";

struct UsageError {
    std::string text;
};

struct LocalFileError {
    std::string text;
};

std::string DefaultCharset() {
#if defined(_WIN32)
    return platform::CharsetOfActiveCodePage();
#else
    return "utf-8";
#endif
}

struct Options {
    std::string server;
    int port = 25;
    std::string fromName;
    std::string fromAddress;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;
    std::optional<std::string> body;
    std::optional<std::string> bodyFile;
    std::optional<std::string> htmlFile;
    std::vector<std::string> attachments;
    std::string charset = DefaultCharset();
    std::optional<std::string> security;
    std::optional<std::string> caFile;
    bool verify = true;
    bool login = false;
    std::optional<std::string> auth;
    std::string user;
    std::string passwordVariable = DEFAULT_PASSWORD_VARIABLE;
    std::optional<std::string> passwordFile;
    std::optional<std::string> timeoutMs;
    bool verbose = false;
    bool partialDelivery = false;
    std::optional<std::string> outbox;
    bool queue = false;
    std::string library = LibraryLoader::DefaultPath(QUENDO_LIBRARY_FOLDER);
};

bool ParseNumber(const std::string& text, long low, long high, long& number) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) return false;
    number = value;
    return true;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\"");
    if (first == text.npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\"");
    return std::string(text.substr(first, last - first + 1));
}

// "Name <address>" or a bare address.
void ParseSender(const std::string& text, Options& options) {
    const std::size_t open = text.find('<');
    const std::size_t close = text.rfind('>');
    if (open == text.npos) {
        options.fromAddress = Trimmed(text);
        return;
    }
    if (close == text.npos || close < open) throw UsageError{"bad --from: " + text};
    options.fromName = Trimmed(std::string_view(text).substr(0, open));
    options.fromAddress = Trimmed(std::string_view(text).substr(open + 1, close - open - 1));
}

void Append(std::string& list, const std::string& more) {
    if (!list.empty()) list += ",";
    list += more;
}

// The flags that take no value; true when `name` was one of them.
bool TakeSwitch(const std::string& name, Options& options) {
    if (name == "--login") {
        options.login = true;
    } else if (name == "--no-verify") {
        options.verify = false;
    } else if (name == "-v" || name == "--verbose") {
        options.verbose = true;
    } else if (name == "--partial-delivery") {
        options.partialDelivery = true;
    } else if (name == "--queue") {
        options.queue = true;
    } else {
        return false;
    }
    return true;
}

using Setter = void (*)(Options&, const std::string&);

long NumberIn(const std::string& value, long low, long high, const char* flag) {
    long number = 0;
    if (!ParseNumber(value, low, high, number))
        throw UsageError{std::string("bad ") + flag + ": " + value};
    return number;
}

// Every flag that takes a value, and where the value goes.
const std::pair<std::string_view, Setter> valueFlags[] = {
    {"--server", [](Options& o, const std::string& v) { o.server = v; }},
    {"--port",
     [](Options& o, const std::string& v) {
         o.port = static_cast<int>(NumberIn(v, 1, 65535, "--port"));
     }},
    {"--from", [](Options& o, const std::string& v) { ParseSender(v, o); }},
    {"--to", [](Options& o, const std::string& v) { Append(o.to, v); }},
    {"--cc", [](Options& o, const std::string& v) { Append(o.cc, v); }},
    {"--bcc", [](Options& o, const std::string& v) { Append(o.bcc, v); }},
    {"--subject", [](Options& o, const std::string& v) { o.subject = v; }},
    {"--body", [](Options& o, const std::string& v) { o.body = v; }},
    {"--body-file", [](Options& o, const std::string& v) { o.bodyFile = v; }},
    {"--html-file", [](Options& o, const std::string& v) { o.htmlFile = v; }},
    {"--attach",
     [](Options& o, const std::string& v) {
         // The library's list separates the paths with "|".
         if (v.find('|') != v.npos) throw UsageError{"a path with \"|\": " + v};
         o.attachments.push_back(v);
     }},
    {"--charset", [](Options& o, const std::string& v) { o.charset = v; }},
    {"--security", [](Options& o, const std::string& v) { o.security = v; }},
    {"--ca-file", [](Options& o, const std::string& v) { o.caFile = v; }},
    {"--auth",
     [](Options& o, const std::string& v) {
         o.auth = v;
         o.login = true;
     }},
    {"--user", [](Options& o, const std::string& v) { o.user = v; }},
    {"--password-env", [](Options& o, const std::string& v) { o.passwordVariable = v; }},
    {"--password-file", [](Options& o, const std::string& v) { o.passwordFile = v; }},
    {"--timeout",
     [](Options& o, const std::string& v) {
         o.timeoutMs = std::to_string(NumberIn(v, 1, 600, "--timeout") * 1000);
     }},
    {"--library", [](Options& o, const std::string& v) { o.library = v; }},
    {"--outbox", [](Options& o, const std::string& v) { o.outbox = v; }},
};

Setter FindValueFlag(const std::string& name) {
    for (const auto& [flag, setter] : valueFlags) {
        if (flag == name) return setter;
    }
    return nullptr;
}

enum class Request { Send, Help, Version };

Request ParseOptions(const std::vector<std::string>& arguments, Options& options) {
    const std::size_t count = arguments.size();
    for (std::size_t i = 1; i < count; ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") return Request::Help;
        if (name == "--version") return Request::Version;
        if (TakeSwitch(name, options)) continue;
        if (name == "--password" || name.starts_with("--password=")) {
            throw UsageError{
                "the password is never given on the command line: use "
                "--password-env or --password-file"};
        }
        const Setter setter = FindValueFlag(name);
        if (!setter) throw UsageError{"unknown option: " + name};
        if (i + 1 >= count) throw UsageError{name + " needs a value"};
        setter(options, arguments[++i]);
    }
    if (options.server.empty()) throw UsageError{"--server is missing"};
    if (options.fromAddress.empty()) throw UsageError{"--from is missing"};
    if (options.to.empty()) throw UsageError{"--to is missing"};
    if (options.queue && !options.outbox) throw UsageError{"--queue needs --outbox"};
    if (options.bodyFile && options.body) {
        throw UsageError{"give the body either with --body or with --body-file"};
    }
    return Request::Send;
}

std::string ReadStream(std::istream& in) {
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A path given in `charset`: on Windows its UTF-16 form, the name of the file.
std::filesystem::path PathOf(const std::string& path, const std::string& charset) {
#if defined(_WIN32)
    const auto wide = platform::WideText(path, platform::CodePageOfCharset(charset));
    if (!wide) throw LocalFileError{"cannot read " + path + ": not a " + charset + " text"};
    return *wide;
#else
    (void)charset;
    return path;
#endif
}

std::string ReadFile(const std::string& path, const std::string& charset) {
    if (path == "-") return ReadStream(std::cin);
    const std::filesystem::path file = PathOf(path, charset);
    // A folder opens as a stream that reads as empty.
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) throw LocalFileError{"cannot read " + path};
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LocalFileError{"cannot read " + path};
    return ReadStream(in);
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadPassword(const Options& options) {
    if (!options.login) return "";
    if (options.passwordFile) return FirstLine(ReadFile(*options.passwordFile, options.charset));
    const char* value = std::getenv(options.passwordVariable.c_str());
    if (!value)
        throw UsageError{"the environment variable " + options.passwordVariable +
                         " holding the password is not set"};
    return value;
}

void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
#endif
}

// With -v the log goes to the terminal (the logging library's choice when
// LOG4C_FILE is unset), otherwise to a file.
void DirectTheLog(bool verbose) {
    if (verbose) {
        SetVariable("LOG4C_FILE", "");
        return;
    }
    if (std::getenv("LOG4C_FILE")) return;
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    SetVariable("LOG4C_FILE", failed ? LOG_FILE_NAME : (folder / LOG_FILE_NAME).string());
}

// The exit status of a failed send, from the kind of failure the library
// gives for the thread's last send.
int StatusOfLastSend(const LibraryLoader& library) {
    static const std::pair<const char*, int> kinds[] = {
        {"connect", EXIT_CANNOT_CONNECT},    {"tls", EXIT_TLS},
        {"login", EXIT_LOGIN_REFUSED},       {"recipient", EXIT_RECIPIENT_REFUSED},
        {"sender", EXIT_MESSAGE_REFUSED},    {"data", EXIT_MESSAGE_REFUSED},
        {"message", EXIT_MESSAGE_REFUSED},   {"local_file", EXIT_LOCAL_FILE},
        {"usage", EXIT_USAGE},
    };
    char kind[32] = "";
    char status[32] = "";
    const QuendoGetLastResultFunction lastResult = library.GetLastResult();
    if (!lastResult || lastResult("kind", kind, sizeof kind) < 0) return EXIT_OTHER_FAILURE;
    if (lastResult("status", status, sizeof status) >= 0 && std::string_view(status) == "unknown" &&
        std::string_view(kind) == "message") {
        return EXIT_MAYBE_DELIVERED;
    }
    for (const auto& [name, status] : kinds) {
        if (std::string_view(kind) == name) return status;
    }
    return EXIT_OTHER_FAILURE;
}

// A field of the last send's result, whole.
std::string LastResultField(const LibraryLoader& library, const char* what) {
    const QuendoGetLastResultFunction lastResult = library.GetLastResult();
    const std::int32_t length = lastResult ? lastResult(what, nullptr, 0) : -1;
    if (length <= 0) return "";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    lastResult(what, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Every recipient the server refused, one a line with its reply.
void PrintRefused(const LibraryLoader& library) {
    std::istringstream refused(LastResultField(library, "refused"));
    for (std::string line; std::getline(refused, line);) {
        std::cerr << "quendo-send: refused: " << line << "\n";
    }
}

std::string LastErrorSentence(const LibraryLoader& library) {
    char sentence[2048];
    library.GetLastError()(sentence, sizeof sentence);
    return sentence;
}

// The options the command line chose; the option and the status of its
// refusal.
struct ChosenOption {
    const char* name;
    std::optional<std::string> value;
    int refusedStatus;
};

std::vector<ChosenOption> ChosenOptions(const Options& options, const std::string& password) {
    std::vector<ChosenOption> chosen{
        {"charset", options.charset, EXIT_USAGE},   {"from_name", options.fromName, EXIT_USAGE},
        {"security", options.security, EXIT_USAGE}, {"ca_file", options.caFile, EXIT_LOCAL_FILE},
        {"auth", options.auth, EXIT_USAGE},         {"timeout_ms", options.timeoutMs, EXIT_USAGE},
    };
    if (!options.verify) chosen.push_back({"verify", "none", EXIT_USAGE});
    chosen.push_back({"outbox", options.outbox, EXIT_USAGE});
    if (options.queue) chosen.push_back({"outbox_mode", "always", EXIT_USAGE});
    if (options.verbose) chosen.push_back({"log_dialogue", "1", EXIT_USAGE});
    if (options.partialDelivery) chosen.push_back({"partial_delivery", "1", EXIT_USAGE});
    // Through the options, the login texts have no length limit.
    if (options.login) {
        chosen.push_back({"user", options.user, EXIT_USAGE});
        chosen.push_back({"password", password, EXIT_USAGE});
    }
    return chosen;
}

int Send(const Options& options, const std::string& body, const std::string& html,
         const std::string& password) {
    LibraryLoader library;
    if (!library.Load(options.library)) {
        std::cerr << "quendo-send: " << library.Failure() << "\n";
        return EXIT_OTHER_FAILURE;
    }
    for (const ChosenOption& option : ChosenOptions(options, password)) {
        if (!option.value) continue;
        if (library.SetOption()(option.name, option.value->c_str()) != 0) {
            std::cerr << "quendo-send: " << LastErrorSentence(library) << "\n";
            library.UnInit()();
            return option.refusedStatus;
        }
    }
    library.Init()("", options.server.c_str(), options.port, options.login ? 1 : 0, "", "",
                   options.fromAddress.c_str(), 0);
    std::string attachments;
    for (const std::string& path : options.attachments) {
        if (!attachments.empty()) attachments += "|";
        attachments += path;
    }
    const int result = library.SendEmailEx()(options.to.c_str(), options.cc.c_str(),
                                             options.bcc.c_str(), options.subject.c_str(),
                                             body.c_str(), html.c_str(), attachments.c_str());
    const std::string sentence = result == 0 ? "" : LastErrorSentence(library);
    // The library's copy of the password goes with the options.
    library.UnInit()();
    PrintRefused(library);
    if (result != 0) {
        std::cerr << "quendo-send: " << sentence << "\n";
        return StatusOfLastSend(library);
    }
    if (options.verbose) {
        if (options.queue) {
            std::cerr << "quendo-send: the message is in the outbox\n";
        } else {
            const std::string queueId = LastResultField(library, "queue_id");
            std::cerr << "quendo-send: the server accepted the message"
                      << (queueId.empty() ? "" : " (queue id " + queueId + ")") << "\n";
        }
    }
    return EXIT_SENT;
}

int Run(const std::vector<std::string>& arguments) {
    Options options;
    switch (ParseOptions(arguments, options)) {
        case Request::Help:
            std::cout << USAGE;
            return EXIT_SENT;
        case Request::Version:
            std::cout << "quendo-send " QUENDO_VERSION "\n";
            return EXIT_SENT;
        case Request::Send:
            break;
    }
    const std::string password = ReadPassword(options);
    const std::string body = options.bodyFile ? ReadFile(*options.bodyFile, options.charset)
                                              : options.body.value_or("");
    const std::string html = options.htmlFile ? ReadFile(*options.htmlFile, options.charset) : "";
    DirectTheLog(options.verbose);
    return Send(options, body, html, password);
}

#if defined(_WIN32)
// Windows hands a program its arguments in UTF-16 (GetCommandLineW); they
// become texts of the charset the message is labelled with: the last
// --charset's, else the active code page's.
std::vector<std::string> ProgramArguments(int, char**) {
    const std::vector<std::wstring> wide = platform::WideArguments();
    std::string charset = DefaultCharset();
    for (std::size_t i = 1; i + 1 < wide.size(); ++i) {
        if (wide[i] != L"--charset") continue;
        charset.clear();
        for (const wchar_t c : wide[i + 1]) {
            if (c >= 128) throw UsageError{"bad --charset: not an ASCII name"};
            charset += static_cast<char>(c);
        }
    }
    const unsigned codePage = platform::CodePageOfCharset(charset);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto text = platform::CodePageText(wide[i], codePage);
        if (!text) {
            throw UsageError{"argument " + std::to_string(i) + " holds a character that " +
                             charset + " cannot hold"};
        }
        arguments.push_back(*text);
    }
    return arguments;
}
#else
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "outbox") return RunOutboxCommand(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "oauth2") {
        return RunOAuth2Command(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                std::cerr);
    }
    try {
        return Run(ProgramArguments(argc, argv));
    } catch (const UsageError& error) {
        std::cerr << "quendo-send: " << error.text
                  << "\n(quendo-send --help explains the options)\n";
        return EXIT_USAGE;
    } catch (const LocalFileError& error) {
        std::cerr << "quendo-send: " << error.text << "\n";
        return EXIT_LOCAL_FILE;
    }
}
