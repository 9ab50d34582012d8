// A program of the test's own build run as a child process, to be killed
// outright (SIGKILL, TerminateProcess) as a crash would end it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program `name` from the folder of the running test program
    // (NAME.exe on Windows) with `arguments`; false when it cannot start.
    bool Start(const std::string& name, const std::vector<std::string>& arguments);
    // Ends it at once, whatever it is doing, and waits until it is gone.
    void Kill();
    // Waits up to `waitMs` for it to end by itself; its exit status, or -1.
    int Wait(std::uint32_t waitMs);

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace testsupport
