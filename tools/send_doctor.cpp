#include "tools/send_doctor.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/tls_channel.h"
#include "tools/send_config.h"
#include "tools/send_errors.h"
#include "tools/send_hints.h"

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 10000;
constexpr int PORTS_TRIED[] = {25, 465, 587};
// Port 465 speaks TLS from the first byte.
constexpr int IMPLICIT_TLS_PORT = 465;

class Deadline {
  public:
    explicit Deadline(int milliseconds)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)) {}
    std::uint32_t Left() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    }

  private:
    std::chrono::steady_clock::time_point end_;
};

// One TCP connection, plain or inside TLS, with a reader of SMTP replies.
class Connection final : public platform::TlsTransport {
  public:
    Connection(platform::SocketHandle handle, int timeoutMs)
        : handle_(handle), timeoutMs_(timeoutMs) {}
    ~Connection() {
        if (tls_) tls_->Close();
        platform::closesocket(handle_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Write(const char* data, std::size_t length) override {
        const Deadline deadline(timeoutMs_);
        while (length > 0) {
            if (platform::select(handle_, platform::WaitFor::Writable, deadline.Left()) != 1)
                return false;
            const int sent = platform::send(handle_, data, static_cast<int>(length));
            if (sent <= 0) return false;
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    int Read(char* into, std::size_t room) override {
        if (platform::select(handle_, platform::WaitFor::Readable, timeoutMs_) != 1) return -1;
        return platform::recv(handle_, into, static_cast<int>(room));
    }

    // The TLS handshake and certificate check; empty on success, else why.
    std::string StartTls(const std::string& server, const std::optional<std::string>& caFile) {
        platform::TlsClientOptions options;
        options.serverName = server;
        options.caFile = caFile.value_or("");
        platform::TlsFailure failure;
        tls_ = platform::TlsChannel::Open(*this, options, failure);
        return tls_ ? "" : (failure.reason.empty() ? "the handshake failed" : failure.reason);
    }

    bool Send(const std::string& line) {
        const std::string wire = line + "\r\n";
        return tls_ ? tls_->Write(wire.data(), wire.size()) : Write(wire.data(), wire.size());
    }

    // The lines of one reply (a multi-line reply whole); empty when none came.
    std::vector<std::string> Reply() {
        std::vector<std::string> lines;
        for (;;) {
            const std::optional<std::string> line = Line();
            if (!line) return {};
            lines.push_back(*line);
            if (line->size() < 4 || (*line)[3] != '-') return lines;
        }
    }

  private:
    std::optional<std::string> Line() {
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const int got = tls_ ? tls_->Read(chunk, sizeof chunk) : Read(chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    platform::SocketHandle handle_;
    int timeoutMs_;
    std::unique_ptr<platform::TlsChannel> tls_;
    std::string buffer_;
};

// Null when no address of the server takes the connection; `why` then says
// why, and `silent` whether it was no answer at all (a port that a network
// drops) rather than a refusal.
std::unique_ptr<Connection> Connect(const std::string& server, int port, int timeoutMs,
                                    std::string& why, bool& silent) {
    std::vector<platform::SocketAddress> addresses;
    if (!platform::ResolveAddresses(server.c_str(), platform::htons(static_cast<std::uint16_t>(port)),
                                    addresses)) {
        why = "the name does not resolve";
        return nullptr;
    }
    platform::WinsockData granted;
    platform::WSAStartup(0x0202, &granted);
    why = "no address answers";
    for (const platform::SocketAddress& address : addresses) {
        const platform::SocketHandle handle =
            platform::socket(address.family, platform::SOCKET_TYPE_STREAM, 0);
        if (handle == platform::INVALID_SOCKET_HANDLE) continue;
        if (platform::connect(handle, address, static_cast<std::uint32_t>(timeoutMs)) == 0)
            return std::make_unique<Connection>(handle, timeoutMs);
        silent = platform::GetLastError() == WSAETIMEDOUT;
        why = silent ? "no answer within " + std::to_string(timeoutMs) + " ms"
                     : "the connection was refused";
        platform::closesocket(handle);
    }
    return nullptr;
}

void PrintReply(const std::vector<std::string>& reply) {
    for (const std::string& line : reply) std::cout << "    S: " << line << "\n";
    if (!reply.empty()) PrintHint(reply.back(), std::cout);
}

bool Accepted(const std::vector<std::string>& reply, char first) {
    return !reply.empty() && !reply.front().empty() && reply.front()[0] == first;
}

// The EHLO reply's extension lines, without the code.
std::vector<std::string> Extensions(const std::vector<std::string>& reply) {
    std::vector<std::string> extensions;
    for (std::size_t i = 1; i < reply.size(); ++i) extensions.push_back(reply[i].substr(4));
    return extensions;
}

std::optional<std::string> Extension(const std::vector<std::string>& extensions,
                                     std::string_view name) {
    for (const std::string& extension : extensions) {
        std::string upper = extension;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (upper == name || upper.starts_with(std::string(name) + " ")) return extension;
    }
    return std::nullopt;
}

struct Probe {
    std::string server;
    std::string helo;
    std::optional<std::string> caFile;
    int timeoutMs;
    // TLS from the first byte on every port (--security tls), not only 465.
    bool implicitTls;
};

std::vector<std::string> Greet(Connection& connection, const Probe& probe) {
    connection.Send("EHLO " + probe.helo);
    std::vector<std::string> reply = connection.Reply();
    std::cout << "  EHLO " << probe.helo << ":\n";
    PrintReply(reply);
    return Accepted(reply, '2') ? Extensions(reply) : std::vector<std::string>{};
}

// One port, step by step; true when a server answered with its greeting.
bool ProbePort(const Probe& probe, int port) {
    std::cout << "port " << port << ":\n";
    std::string why;
    bool silent = false;
    std::unique_ptr<Connection> connection =
        Connect(probe.server, port, probe.timeoutMs, why, silent);
    if (!connection) {
        std::cout << "  TCP: " << why << "\n";
        if (port == 25 && silent) PrintHint(BLOCKED_PORT_25, std::cout);
        return false;
    }
    std::cout << "  TCP: connected\n";
    const bool implicitTls = port == IMPLICIT_TLS_PORT || probe.implicitTls;
    if (implicitTls) {
        const std::string failed = connection->StartTls(probe.server, probe.caFile);
        std::cout << "  TLS: " << (failed.empty() ? "handshake and certificate check passed"
                                                  : "failed: " + failed)
                  << "\n";
        if (!failed.empty()) return false;
    }
    const std::vector<std::string> greeting = connection->Reply();
    std::cout << "  greeting:\n";
    PrintReply(greeting);
    if (!Accepted(greeting, '2')) return false;
    std::vector<std::string> extensions = Greet(*connection, probe);
    if (!implicitTls && Extension(extensions, "STARTTLS")) {
        connection->Send("STARTTLS");
        const std::vector<std::string> ready = connection->Reply();
        std::cout << "  STARTTLS:\n";
        PrintReply(ready);
        if (Accepted(ready, '2')) {
            const std::string failed = connection->StartTls(probe.server, probe.caFile);
            std::cout << "  TLS: " << (failed.empty() ? "handshake and certificate check passed"
                                                      : "failed: " + failed)
                      << "\n";
            if (!failed.empty()) return true;
            extensions = Greet(*connection, probe);
        }
    } else if (!implicitTls) {
        std::cout << "  TLS: STARTTLS is not offered; a login here would go in clear text\n";
    }
    const auto auth = Extension(extensions, "AUTH");
    std::cout << "  login methods: " << (auth ? auth->substr(5) : "none offered") << "\n";
    connection->Send("QUIT");
    connection->Reply();
    return true;
}

}  // namespace

int RunDoctor(const std::vector<std::string>& arguments) {
    Options options;
    if (ParseCommandLine(arguments, options) != Request::Send)
        throw UsageError{"doctor takes --server, --port, --security tls, --timeout, --ca-file, "
                         "--helo and --account"};
    ApplyConfiguration(options);
    if (!options.account.server) throw UsageError{"doctor needs --server (or --account)"};
    Probe probe;
    probe.server = *options.account.server;
    probe.helo = options.helo.value_or("doctor.invalid");
    probe.caFile = options.account.caFile;
    probe.implicitTls = options.account.security == "tls";
    probe.timeoutMs = options.timeoutMs ? std::stoi(*options.timeoutMs) : DEFAULT_TIMEOUT_MS;
    std::vector<int> ports(std::begin(PORTS_TRIED), std::end(PORTS_TRIED));
    if (options.account.port) ports = {std::stoi(*options.account.port)};
    bool answered = false;
    for (const int port : ports) answered = ProbePort(probe, port) || answered;
    return answered ? 0 : 3;
}
