#include "tests/support/unanswering_listener.h"

#include "tests/support/loopback_socket.h"

namespace testsupport {

UnansweringListener::UnansweringListener() {
    // A backlog of 0 holds a single finished handshake.
    listener_ = loopback::Listen(0, &port_);
    queued_ = loopback::Connect(port_);
}

UnansweringListener::~UnansweringListener() {
    loopback::Close(queued_);
    loopback::Close(listener_);
}

}  // namespace testsupport
