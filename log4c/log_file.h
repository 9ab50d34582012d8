// The file named by LOG4C_FILE, kept open between lines: one write per line,
// and a new open only when the name changes or (Linux) the file was removed
// or renamed (rotated) under it.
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

  private:
    bool IsOpenAt(const char* path) const;
    bool Open(const char* path);
    bool Write(const std::string& line);
    void Close();
    void ReportOpenFailure(const char* path, const std::string& reason);

    std::string path_;
    std::string reportedPath_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
#endif
};

}  // namespace logging
