// Windows keeps a name change durable with MOVEFILE_WRITE_THROUGH; a folder
// cannot be opened for a sync there, so SyncFolder has nothing left to do.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/durable_files.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Counts flush and rename attempts, not successes: Flush and Move raise it before their system
// call. Atomic, so threads may write files at once.
std::atomic<std::uint64_t> syncCount{0};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// UTF-8 when the text is UTF-8, else the system's code page.
std::wstring WidePath(const std::string& path) {
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // Strict decoding makes a bad byte fail the UTF-8 pass, which is what sends the loop on to
        // the code page. A lone 0xE9 fails here; without the flag it would turn into a replacement
        // character.
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int length = ::MultiByteToWideChar(codePage, flags, path.data(),
                                                 static_cast<int>(path.size()), nullptr, 0);
        // An empty path also gives length 0 but is no failure: it returns an empty wide string on
        // the first pass.
        if (length <= 0 && !path.empty()) continue;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(codePage, flags, path.data(), static_cast<int>(path.size()),
                              wide.data(), length);
        return wide;
    }
    return std::wstring();
}

// Leaves the last-error number as the failed call set it, for the caller to read.
bool Fail() {
    return false;
}

bool WriteAll(HANDLE file, std::string_view contents) {
    while (!contents.empty()) {
        // WriteFile counts in a DWORD, so large contents go out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
        DWORD wrote = 0;
        // A call that succeeds but writes nothing counts as a failure, or the loop would not end.
        if (!::WriteFile(file, contents.data(), piece, &wrote, nullptr) || wrote == 0) return false;
        contents.remove_prefix(wrote);
    }
    return true;
}

bool Flush(HANDLE file) {
    ++syncCount;
    return ::FlushFileBuffers(file) != 0;
}

// The random suffix goes behind the full target path, so the temporary file lies in the target's
// folder and the later rename stays on one volume. "a.txt" becomes "a.txt.tmp-" and 16 hex digits.
std::wstring TemporaryNameFor(const std::wstring& path) {
    unsigned char random[8] = {};
    RandomBytes(random, sizeof random);
    wchar_t suffix[2 * sizeof random + 1] = {};
    for (std::size_t i = 0; i < sizeof random; ++i) {
        // Room for two digits and a null; the next round overwrites that null, and the last one
        // ends the suffix at index 16.
        std::swprintf(suffix + 2 * i, 3, L"%02x", random[i]);
    }
    return path + L".tmp-" + suffix;
}

bool WriteFlushedFile(const std::wstring& path, std::string_view contents) {
    // CREATE_NEW refuses a name that is already taken, and share mode 0 keeps others from opening
    // the file until it is closed.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail();
    const bool written = WriteAll(file, contents) && Flush(file);
    // Kept across CloseHandle, which may change the last error, so that the caller sees why the
    // write or flush failed.
    const DWORD cause = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(cause);
    return written;
}

// Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of turning into a
// copy.
bool Move(const std::wstring& from, const std::wstring& to) {
    ++syncCount;
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return ::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

// The contents are written and flushed under the temporary name before the rename, so the target
// name does not come to stand for half-written data. Reversing the two steps would lose that. The
// last parameter has no effect here.
bool WriteFileDurably(const std::string& path, std::string_view contents, bool) {
    const std::wstring target = WidePath(path);
    const std::wstring temporary = TemporaryNameFor(target);
    if (WriteFlushedFile(temporary, contents) && Move(temporary, target)) return true;
    const DWORD cause = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    ::SetLastError(cause);
    return false;
}

bool SyncFolder(const std::string&) {
    return true;
}

std::uint64_t DurableSyncCount() {
    return syncCount;
}

// Reads at most `limit` bytes and returns true for a longer file too, with its beginning in
// `contents`. After a read error `contents` keeps what came before it.
bool ReadFileShared(const std::string& path, std::string& contents, std::size_t limit) {
    contents.clear();
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail();
    char buffer[65536];
    DWORD got = 0;
    bool read = true;
    // The limit is tested first, so a limit of 0 reads nothing. With 100000 the first call asks
    // for 65536 bytes and, if it gets them, the second for 34464. A successful read of 0 bytes is
    // the end of the file.
    while (contents.size() < limit &&
           (read = ::ReadFile(file, buffer,
                              static_cast<DWORD>(std::min(sizeof buffer, limit - contents.size())),
                              &got, nullptr) != 0) &&
           got > 0) {
        contents.append(buffer, got);
    }
    const DWORD cause = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(cause);
    return read;
}

bool MakeFolder(const std::string& folder) {
    if (::CreateDirectoryW(WidePath(folder).c_str(), nullptr)) return true;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A folder that already exists counts as made; a file of that name does not. The last error is
    // read before Attributes makes a system call that may replace it.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && Attributes(folder, data) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return true;
    }
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW entry;
    HANDLE listing = ::FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &entry);
    // No match at all is an empty listing and a success; other errors are failures.
    if (listing == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        // Leaves out subfolders, and with them the "." and ".." entries.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Length -1 makes the count include the closing null: "a.txt" gives 6, cut back to 5
        // below. A count of 1 would be an empty name.
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, nullptr, 0, nullptr, nullptr);
        if (length <= 1) continue;
        std::string name(static_cast<std::size_t>(length), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name.data(), length, nullptr,
                              nullptr);
        name.resize(static_cast<std::size_t>(length - 1));
        names.push_back(name);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return true;
}

bool RemoveFile(const std::string& path) {
    return ::DeleteFileW(WidePath(path).c_str()) != 0;
}

bool MoveFileDurably(const std::string& from, const std::string& to) {
    return Move(WidePath(from), WidePath(to));
}

// True for a folder as well; a path whose attributes cannot be read counts as absent.
bool FileExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, data);
}

bool FileModifiedMs(const std::string& path, std::int64_t& modifiedMs) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, data)) return false;
    // 100-nanosecond steps since 1601 to milliseconds since 1970.
    const std::uint64_t steps =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    // A millisecond has 10000 steps, and 11644473600 seconds lie between the two epochs:
    // 116444736000000000 steps give 0. Earlier times come out negative.
    modifiedMs = static_cast<std::int64_t>(steps / 10000) - 11644473600000LL;
    return true;
}

FileClaim::~FileClaim() {
    Release();
}

// Gives up any earlier claim first, even if the new one then fails. The file must already exist;
// the claim lasts until Release or the destructor.
bool FileClaim::TryClaim(const std::string& path) {
    Release();
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // One byte far past the end: a lock on the data would bar others from
    // reading the file.
    OVERLAPPED beyondEnd = {};
    beyondEnd.Offset = 0xFFFFFFFEu;
    beyondEnd.OffsetHigh = 0x7FFFFFFFu;
    constexpr DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (!::LockFileEx(file, flags, 0, 1, 0, &beyondEnd)) {
        // Last error 0 tells the caller that someone else holds the claim; another number is a
        // real failure.
        const DWORD cause = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(cause == ERROR_LOCK_VIOLATION || cause == ERROR_IO_PENDING ? 0 : cause);
        return false;
    }
    // The object now owns the open handle, and with it the lock.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void FileClaim::Release() {
    // -1 marks "no claim", which makes a repeated Release harmless.
    if (handle_ == -1) return;
    // Closing the handle drops its lock.
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace platform
