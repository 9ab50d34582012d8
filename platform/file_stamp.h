// What tells one version of a file from the next without reading it: its
// size and its modification time. A cache of what was made from a file keeps
// the stamp it was made from.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // in the file system's own ticks
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; an empty stamp for a file that is not there.
FileStamp StampOf(const std::string& path);

}  // namespace platform
