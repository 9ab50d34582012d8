// Where quendo-send's password (or token) comes from, never the command
// line: --password-file, --password-env VAR, the account's
// password_command, QUENDO_PASSWORD, else a prompt on the terminal.
#pragma once

#include <string>

#include "tools/send_options.h"

// The password for a login; empty without one. Throws UsageError when no
// source gives one, LocalFileError when a source fails.
std::string ReadPassword(const Options& options);

// The first line of what the shell command `command` prints; throws
// LocalFileError, naming the configuration key `key`, when it cannot be run
// or fails.
std::string FirstLineOfCommand(const std::string& command, const std::string& key);

// The first line of a text, without its line break.
std::string FirstLine(const std::string& text);
