// What a command-line program asks of the system beyond the library's own
// calls: the terminal, a shell command's output, a file's permissions, the
// user's folders, and converting texts between charsets.
#pragma once

#include <optional>
#include <string>

namespace platform {

// True when standard input is a terminal (a person may be asked).
bool StandardInputIsTerminal();
// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();
// Standard output takes bytes as they are (Windows would make LF CR LF).
void MakeStandardOutputBinary();

// From this call on the first Ctrl-C (SIGINT; on Windows the console's
// Ctrl-C or Ctrl-Break) no longer ends the program but is only noted, for a
// long operation to stop at its next step; a second one ends it as usual.
void NoteInterrupts();
bool InterruptNoted();
// Shows `prompt` on the terminal and reads one line from it with echo off;
// nothing when the terminal cannot be read.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

// The standard output of `command` run by the system's shell (sh -c, or
// cmd /c on Windows), with its exit status; nothing when it could not run.
struct CommandOutput {
    std::string output;
    int status = 0;
};
std::optional<CommandOutput> RunShellCommand(const std::string& command);

// Empty when only its owner may read the file; otherwise why not ("mode
// 0644"). Windows has no such modes and always answers empty.
std::string OthersMayRead(const std::string& path);
// Empty when only its owner (the user, or root) may change the file;
// otherwise why not ("mode 0666", "owned by another user"). Windows always
// answers empty.
std::string OthersMayChange(const std::string& path);

// The folder a program keeps its per-user state in, created with the
// user's access only: $XDG_STATE_HOME/<program> (default
// ~/.local/state/<program>), or %TEMP% on Windows. Empty, with `why` set,
// when it cannot be made.
std::string UserStateFolder(const std::string& program, std::string& why);
// The folder of the per-user configuration: $XDG_CONFIG_HOME/<program>
// (default ~/.config/<program>), %APPDATA%\<program> on Windows; empty
// when no home is known.
std::string UserConfigFolder(const std::string& program);
// A path with a leading "~/" as the user's home folder.
std::string ExpandHome(const std::string& path);

// The charset the terminal's texts are in (the locale's, or the Windows
// code page); empty when the locale says nothing (C or POSIX), and then
// texts are taken as they are.
std::string TerminalCharset();
// True when texts can be converted from UTF-8 to `charset`.
bool CharsetIsKnown(const std::string& charset);
// `text` in charset `from` converted to `to`; nothing when a byte is not
// valid in `from` or a character has no form in `to`.
std::optional<std::string> ConvertCharset(const std::string& text, const std::string& from,
                                          const std::string& to);

}  // namespace platform
