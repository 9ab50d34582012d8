/*
 * Builds a file's stamp from two file system queries, size then write time; if either fails, the
 * default stamp with both fields zero is returned.
 */
#include "platform/file_stamp.h"

#include <filesystem>
#include <system_error>

namespace platform {

FileStamp StampOf(const std::string& path) {
    std::error_code failed;
    const std::filesystem::path file(path);
    const auto size = std::filesystem::file_size(file, failed);
    if (failed) return {};
    const auto modified = std::filesystem::last_write_time(file, failed);
    if (failed) return {};
    return {size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

}  // namespace platform
