// The file calls a durable store needs: a write that survives a crash or a
// power cut whole or not at all, a claim on a file that dies with the
// process holding it, and a look at a folder. Paths are UTF-8 (on Windows a
// text that is no UTF-8 is read in the system's code page). Every failure
// leaves the system's cause, in Windows' numbers (platform/error_codes.h
// names those a caller tells apart), in the last-error slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Replaces (or creates) `path` with `contents`: a temporary file in the same
// folder is written, flushed and synced, renamed over `path`, and then the
// folder is synced unless `syncFolder` is false (the caller then calls
// SyncFolder before it relies on the name). Afterwards the file holds either
// its old contents or the new ones, never a part; a failure removes the
// temporary file.
bool WriteFileDurably(const std::string& path, std::string_view contents, bool syncFolder = true);
// Makes the names created, renamed or removed in `folder` durable.
bool SyncFolder(const std::string& folder);
// How many file and folder syncs this process has made.
std::uint64_t DurableSyncCount();

// The file's first `limit` bytes (the whole file by default), read while
// others may write, rename or remove it.
bool ReadFileShared(const std::string& path, std::string& contents,
                    std::size_t limit = static_cast<std::size_t>(-1));
// Creates the folder; one that exists already is fine.
bool MakeFolder(const std::string& folder);
// The names of the regular files directly in `folder`.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);
bool RemoveFile(const std::string& path);
// Renames `from` to `to`, replacing `to`, and syncs the change.
bool MoveFileDurably(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);
// The last modification of the file, in milliseconds since 1970 (UTC).
bool FileModifiedMs(const std::string& path, std::int64_t& modifiedMs);

// An exclusive claim on an existing file, taken without waiting. The system
// drops it when the holder releases it, closes it, or dies in any way, so a
// crashed holder never blocks another. Two claims on one file exclude each
// other across processes and within one process alike. The file itself
// stays readable and removable by others while claimed.
class FileClaim {
  public:
    FileClaim() = default;
    ~FileClaim();
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // False, with the last-error slot 0, when another claim holds the file;
    // false with the system's cause when the file cannot be opened.
    bool TryClaim(const std::string& path);
    void Release();
    bool Held() const { return handle_ != -1; }

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace platform
