// Postfix's smtp-sink on 127.0.0.1, started once per benchmark program in a
// process of its own: it answers every command at once, offers PIPELINING
// after EHLO and throws the messages away, until the program ends.
#pragma once

#include <cstdint>

namespace benchsupport {

// The sink's port; the first call starts it (the program ends when it
// cannot: install postfix with scripts/install-deps).
std::uint16_t SinkPort();

}  // namespace benchsupport
