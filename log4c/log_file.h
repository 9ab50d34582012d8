// The file named by LOG4C_FILE, kept open between lines: one write per line,
// and a new open only when the name changes or (Linux) the file was removed
// or renamed (rotated) under it. Within a batch of lines (one send) that is
// looked at once, at the batch's first line, rather than at every line.
// On Linux an existing file is written only when it is a regular file (no
// symbolic link is followed) of the effective user that no one else may read
// or write: log lines carry what hosts and servers send.
#pragma once

#include <string>

namespace logging {

class LogFile {
  public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends `line` with one write; false when the file cannot be opened or
    // the write fails. The first failure to open a name is reported on
    // standard error, once.
    bool Append(const char* path, const std::string& line);
    // Batches nest; lines outside any batch check the file at each line.
    void BeginBatch();
    void EndBatch();

  private:
    bool IsOpenAt(const char* path);
    // Whether this line must check that the name still leads to the open
    // file: every line outside a batch, the first one inside.
    bool IdentityCheckDue();
    bool Open(const char* path);
    bool Write(const std::string& line);
    void Close();
    void ReportOpenFailure(const char* path, const std::string& reason);

    std::string path_;
    std::string reportedPath_;
    unsigned batchDepth_ = 0;
    bool identityCheckDue_ = true;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
#endif
};

}  // namespace logging
