#include "tests/support/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include <filesystem>

namespace testsupport {

namespace {

#if defined(_WIN32)
std::string OwnFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path().string();
}
#else
std::string OwnFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}
#endif

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
}

#if defined(_WIN32)
bool ChildProcess::Start(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string program = OwnFolder() + "\\" + name + ".exe";
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
    return true;
}

void ChildProcess::Kill() {
    if (handle_ == -1) return;
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    ::TerminateProcess(process, 9);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
    handle_ = -1;
}

int ChildProcess::Wait(std::uint32_t waitMs) {
    if (handle_ == -1) return -1;
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    if (::WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    ::GetExitCodeProcess(process, &status);
    ::CloseHandle(process);
    handle_ = -1;
    return static_cast<int>(status);
}
#else
bool ChildProcess::Start(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string program = OwnFolder() + "/" + name;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    handle_ = pid;
    return true;
}

void ChildProcess::Kill() {
    if (handle_ == -1) return;
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    ::waitpid(static_cast<pid_t>(handle_), nullptr, 0);
    handle_ = -1;
}

int ChildProcess::Wait(std::uint32_t waitMs) {
    if (handle_ == -1) return -1;
    for (std::uint32_t waited = 0; waited <= waitMs; waited += 10) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG) == handle_) {
            handle_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}
#endif

}  // namespace testsupport
