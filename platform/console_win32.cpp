#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "platform/console.h"

namespace platform {

namespace {

// The IANA names of the code pages a message is commonly written in.
struct NamedCodePage {
    std::string_view name;
    UINT codePage;
};
constexpr NamedCodePage codePages[] = {
    {"utf-8", CP_UTF8},         {"utf8", CP_UTF8},           {"gb2312", 936},
    {"gbk", 936},               {"gb18030", 54936},          {"big5", 950},
    {"shift_jis", 932},         {"euc-jp", 20932},           {"iso-2022-jp", 50220},
    {"euc-kr", 51949},          {"ks_c_5601-1987", 949},     {"koi8-r", 20866},
    {"koi8-u", 21866},          {"iso-8859-1", 28591},       {"iso-8859-2", 28592},
    {"iso-8859-5", 28595},      {"iso-8859-7", 28597},       {"iso-8859-15", 28605},
    {"windows-1250", 1250},     {"windows-1251", 1251},      {"windows-1252", 1252},
    {"us-ascii", 20127},
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The code page of a charset name, "cpNNN" included; 0 when unknown.
UINT CodePageOf(const std::string& charset) {
    for (const NamedCodePage& page : codePages) {
        if (SameName(page.name, charset)) return page.codePage;
    }
    if (charset.size() > 2 && SameName(charset.substr(0, 2), "cp")) {
        return static_cast<UINT>(std::strtoul(charset.c_str() + 2, nullptr, 10));
    }
    return 0;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void MakeStandardOutputBinary() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

std::atomic<bool> interruptNoted{false};

// Runs on a thread of its own. The first Ctrl-C is taken; a second one is
// left to the default handler, which ends the program.
BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return interruptNoted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void NoteInterrupts() { SetConsoleCtrlHandler(NoteInterrupt, TRUE); }

bool InterruptNoted() { return interruptNoted.load(); }

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved)) return std::nullopt;
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::cerr << prompt << std::flush;
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    SetConsoleMode(input, saved);
    std::cerr << "\n";
    if (!read) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<CommandOutput> RunShellCommand(const std::string& command) {
    FILE* pipe = _popen(command.c_str(), "rb");
    if (!pipe) return std::nullopt;
    CommandOutput result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.output.append(buffer, got);
    }
    result.status = _pclose(pipe);
    if (result.status < 0) return std::nullopt;
    return result;
}

std::string OthersMayRead(const std::string&) { return ""; }

std::string OthersMayChange(const std::string&) { return ""; }

std::string UserStateFolder(const std::string&, std::string& why) {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) {
        why = "the temporary folder is not known";
        return "";
    }
    std::string path(folder, length);
    if (path.back() == '\\') path.pop_back();
    return path;
}

std::string UserConfigFolder(const std::string& program) {
    const std::string base = EnvironmentValue("APPDATA");
    return base.empty() ? "" : base + "\\" + program;
}

std::string ExpandHome(const std::string& path) {
    if (!path.starts_with("~/")) return path;
    const std::string home = EnvironmentValue("USERPROFILE");
    return home.empty() ? path : home + path.substr(1);
}

std::string TerminalCharset() { return "cp" + std::to_string(GetACP()); }

bool CharsetIsKnown(const std::string& charset) {
    const UINT page = CodePageOf(charset);
    return page != 0 && IsValidCodePage(page);
}

std::optional<std::string> ConvertCharset(const std::string& text, const std::string& from,
                                          const std::string& to) {
    const UINT fromPage = CodePageOf(from);
    const UINT toPage = CodePageOf(to);
    if (fromPage == 0 || toPage == 0) return std::nullopt;
    if (text.empty()) return std::string();
    const int inLength = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(fromPage, MB_ERR_INVALID_CHARS, text.data(), inLength,
                                         nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring characters(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(fromPage, MB_ERR_INVALID_CHARS, text.data(), inLength, characters.data(),
                        wide);
    // Only UTF-8 and UTF-7 refuse the "was a default character used" question.
    BOOL lossy = FALSE;
    BOOL* askLossy = toPage == CP_UTF8 ? nullptr : &lossy;
    const DWORD flags = toPage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    const int bytes = WideCharToMultiByte(toPage, flags, characters.data(), wide, nullptr, 0,
                                          nullptr, askLossy);
    if (bytes <= 0 || lossy) return std::nullopt;
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(toPage, flags, characters.data(), wide, converted.data(), bytes, nullptr,
                        nullptr);
    return converted;
}

}  // namespace platform
