// A loopback port that answers no connection attempt: its listener never
// accepts, and its queue is kept full, so a further client's handshake gets
// no reply at all (as from a host that drops packets) and its connect hangs
// until the client gives up.
#pragma once

#include <cstdint>

namespace testsupport {

class UnansweringListener {
  public:
    UnansweringListener();
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;

    std::uint16_t Port() const { return port_; }

  private:
    std::uintptr_t listener_;
    std::uintptr_t queued_;  // the connection that fills the queue
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
