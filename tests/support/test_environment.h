// Environment variables and scratch files for tests, on every system.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

void SetEnvironment(const char* name, const char* value);
void UnsetEnvironment(const char* name);

// The machine's host name, as a session greets its server with it.
std::string MachineHostName();

// A file path in the temporary folder, unique to this process and `tag`;
// the file is removed when the object goes.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& tag);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string PathText() const { return path_.string(); }
    void Write(const std::string& contents) const;
    std::string Read() const;

  private:
    std::filesystem::path path_;
};

}  // namespace testsupport
