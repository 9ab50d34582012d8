#include <fcntl.h>
#include <signal.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/console.h"

namespace platform {

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// $VARIABLE when it is an absolute path, else the home folder's `fallback`.
std::string BaseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + "/" + fallback;
}

// Makes every missing folder of `path` (mode 0700, the user's alone).
bool MakeFolders(const std::string& path, std::string& why) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

struct IconvCloser {
    void operator()(iconv_t* descriptor) const {
        iconv_close(*descriptor);
        delete descriptor;
    }
};
using Converter = std::unique_ptr<iconv_t, IconvCloser>;

Converter OpenConverter(const std::string& from, const std::string& to) {
    const iconv_t descriptor = iconv_open(to.c_str(), from.c_str());
    if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return Converter(new iconv_t(descriptor));
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void MakeStandardOutputBinary() {}

namespace {

volatile sig_atomic_t interruptNoted = 0;

void NoteInterrupt(int) { interruptNoted = 1; }

}  // namespace

void NoteInterrupts() {
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler goes with the first interrupt: a second one ends the
    // program however stuck it is. Calls interrupted are resumed.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptNoted() { return interruptNoted != 0; }

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
    const int terminal = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) return std::nullopt;
    termios saved{};
    const bool echoOff = ::tcgetattr(terminal, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    (void)!::write(terminal, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    bool ended = false;
    while (::read(terminal, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line.push_back(c);
    }
    if (echoOff) ::tcsetattr(terminal, TCSAFLUSH, &saved);
    ::close(terminal);
    if (!ended && line.empty()) return std::nullopt;
    return line;
}

std::optional<CommandOutput> RunShellCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    CommandOutput result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    if (status < 0) return std::nullopt;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string OthersMayRead(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return "";
    if ((facts.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(facts.st_mode & 07777));
    return mode;
}

std::string OthersMayChange(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return "";
    if (facts.st_uid != ::getuid() && facts.st_uid != 0) return "owned by another user";
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(facts.st_mode & 07777));
    return mode;
}

std::string UserStateFolder(const std::string& program, std::string& why) {
    const std::string base = BaseFolder("XDG_STATE_HOME", ".local/state");
    if (base.empty()) {
        why = "neither XDG_STATE_HOME nor HOME is set";
        return "";
    }
    const std::string folder = base + "/" + program;
    return MakeFolders(folder, why) ? folder : "";
}

std::string UserConfigFolder(const std::string& program) {
    const std::string base = BaseFolder("XDG_CONFIG_HOME", ".config");
    return base.empty() ? "" : base + "/" + program;
}

std::string ExpandHome(const std::string& path) {
    if (!path.starts_with("~/")) return path;
    const std::string home = HomeFolder();
    return home.empty() ? path : home + path.substr(1);
}

std::string TerminalCharset() {
    std::setlocale(LC_CTYPE, "");
    const std::string charset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    // The C locale's ASCII says only that no locale was chosen.
    return charset == "ANSI_X3.4-1968" ? "" : charset;
}

bool CharsetIsKnown(const std::string& charset) {
    return OpenConverter("UTF-8", charset) != nullptr;
}

std::optional<std::string> ConvertCharset(const std::string& text, const std::string& from,
                                          const std::string& to) {
    const Converter converter = OpenConverter(from, to);
    if (!converter) return std::nullopt;
    std::string converted;
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(*converter, &in, &inLeft, &out, &outLeft);
        converted.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(*converter, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    converted.append(buffer, static_cast<std::size_t>(out - buffer));
    return converted;
}

}  // namespace platform
