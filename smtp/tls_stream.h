// The TLS stream: a TLS channel whose records travel over another byte
// stream, itself a byte stream for the session.
#pragma once

#include <memory>

#include "platform/tls_channel.h"
#include "smtp/byte_stream.h"

// Runs the handshake over `plain` within `deadline` and gives the protected
// stream, which owns `plain` from then on. Null on failure, with `failure`
// filled (and `plain` closed).
std::unique_ptr<ByteStream> StartTlsStream(std::unique_ptr<ByteStream> plain,
                                           const platform::TlsClientOptions& options,
                                           const Deadline& deadline, platform::TlsFailure& failure);
