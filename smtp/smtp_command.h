// Building command lines from their formats.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Fills each "%s" of `format` with the next of `texts`, in order, into
// `command`. Refuses, leaving `command` empty, when a text holds a CR or LF
// byte, so that no filled-in text can add a line of its own to the command
// stream.
bool FillCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                 std::string& command);

// A zero-terminated text as a view; null reads as empty.
std::string_view CommandText(const char* text);
