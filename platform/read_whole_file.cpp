/*
 * Reads a whole file into a vector sized from the length reported by the open file; a false return
 * leaves the vector empty, so no partial content is seen.
 */
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace platform {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& contents) {
    contents.clear();
    InputFile file;
    if (!file.Open(path)) return false;
    if (file.Size() > contents.max_size()) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    contents.resize(static_cast<std::size_t>(file.Size()));
    if (file.ReadExactly(contents.data(), contents.size())) return true;
    contents.clear();
    return false;
}

}  // namespace platform
