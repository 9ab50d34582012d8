// What the SIZE extension (RFC 1870) asks of a transaction whose message
// size is known before MAIL.
#pragma once

#include <cstdint>
#include <string>

#include "smtp/server_capabilities.h"

struct SizeDecision {
    // "SIZE=n" for MAIL FROM when the server offers SIZE, else empty.
    std::string mailParameter;
    // The server named a limit and the message is larger: nothing of it
    // should be sent, since the server would refuse it only after the upload.
    bool exceedsLimit = false;
};

// `offered` is what the EHLO reply offered (nothing after HELO, which makes
// this a no-op); `messageSize` the bytes the message will take on the wire.
SizeDecision DecideMessageSize(const ServerCapabilities& offered, std::uint64_t messageSize);
