// The failures quendo-send finds before it loads the library; each leads to
// its own exit status.
#pragma once

#include <string>

// A wrong command line or configuration (exit status 2).
struct UsageError {
    std::string text;
};

// A local file or password source that cannot be read (exit status 8).
struct LocalFileError {
    std::string text;
};
