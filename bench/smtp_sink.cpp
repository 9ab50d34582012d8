/*
 * Runs Postfix's smtp-sink as a child process, so that benchmarks have a local mail server to send
 * to, and hands out its port. The first SinkPort call builds one static SinkProcess, which picks a
 * loopback port, forks, executes the program and polls until a connection succeeds. Later calls
 * only read the stored port. Static destruction at a normal exit terminates the child and reaps
 * it.
 */
#include "bench/smtp_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace benchsupport {

namespace {

constexpr const char* sinkProgram = "/usr/sbin/smtp-sink";

// A port nobody listens on now.
std::uint16_t FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, so bind lets the kernel choose one and getsockname reads it back.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    ::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &size);
    ::close(probe);
    return ntohs(local.sin_port);
}

bool Accepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    const bool connected =
        ::connect(probe, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    ::close(probe);
    return connected;
}

// smtp-sink answers every command at once, offers PIPELINING after EHLO and
// throws the messages away; it runs until this program ends.
class SinkProcess {
  public:
    SinkProcess() : port_(FreePort()) {
        const std::string address = "127.0.0.1:" + std::to_string(port_);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            // The child leaves through _Exit, so exit handlers and unflushed stdio buffers copied
            // by fork do not run twice.
            if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) std::_Exit(127);
            // Started by root, the sink is told to run as nobody instead.
            if (::geteuid() == 0) {
                ::execl(sinkProgram, sinkProgram, "-u", "nobody", "-c", address.c_str(), "1000",
                        static_cast<char*>(nullptr));
            } else {
                ::execl(sinkProgram, sinkProgram, "-c", address.c_str(), "1000",
                        static_cast<char*>(nullptr));
            }
            std::_Exit(127);
        }
        // Up to 100 tries, 20 ms apart, give the sink about two seconds to start listening.
        for (int attempt = 0; attempt < 100 && !Accepts(port_); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!Accepts(port_)) {
            std::fprintf(stderr, "%s did not start (install postfix: scripts/install-deps)\n",
                         sinkProgram);
            std::exit(1);
        }
    }
    ~SinkProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t Port() const { return port_; }

  private:
    std::uint16_t port_;
    pid_t pid_;
};

}  // namespace

std::uint16_t SinkPort() {
    static SinkProcess sink;
    return sink.Port();
}

}  // namespace benchsupport
