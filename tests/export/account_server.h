// A loopback SMTP server for the threaded tests: it serves every client in a
// thread of its own, offers PIPELINING, accepts each login and message (any
// number per connection), and records what each transaction carried (the login's user name and password as sent, the
// envelope, the From line), so a test can check every session against the
// account the server belongs to.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sendtest {

struct SessionRecord {
    // The Base64 texts of the LOGIN exchange, as they came.
    std::string userBase64;
    std::string passwordBase64;
    std::string mailFrom;
    std::vector<std::string> recipients;
    std::string fromLine;
};

class AccountServer {
  public:
    AccountServer();
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // The sessions whose message was taken, each recorded before the
    // client was told so.
    std::vector<SessionRecord> Sessions();
    // The connections clients made so far.
    int Connections() const { return connectionCount_; }

  private:
    void Accept();
    void Serve(std::uintptr_t connection);
    void Record(SessionRecord record, const std::string& message);

    std::uintptr_t listener_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connectionCount_{0};
    std::mutex lock_;
    std::vector<SessionRecord> sessions_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace sendtest
