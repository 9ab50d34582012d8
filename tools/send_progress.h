// What quendo-send shows while a message goes out, and how Ctrl-C stops it:
// the library asks after each piece whether to go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "include/quendo.h"

// A message smaller than this goes out too fast for a progress line.
inline constexpr std::uint64_t progressShownFrom = 1024 * 1024;

struct ProgressWatch {
    // Standard error is a terminal, where the line is rewritten in place.
    bool onTerminal = false;
    std::ostream* out = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool lineShown = false;
};

// The line for `sent` of `total` bytes after `seconds`: the bytes, the
// percentage, the rate and the time left.
std::string ProgressLine(std::uint64_t sent, std::uint64_t total, double seconds);

// The library's progress callback over a ProgressWatch: it draws the line
// and answers non-zero, cancelling the send, once Ctrl-C was pressed.
int QUENDO_CALL WatchProgress(void* context, quendo_uint64 sent, quendo_uint64 total);
