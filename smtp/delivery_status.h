// What became of a message, told so that a host knows whether to send it
// again: only `temporary` may be retried as it is, and `unknown` must not be
// resent blindly, since the server may hold the message already.
#pragma once

#include <cstddef>
#include <string_view>

enum class DeliveryStatus {
    Sent,       // every recipient accepted, the message taken
    Partial,    // taken for the accepted recipients; others refused
    Refused,    // a permanent refusal (5xx), or one of the library's own before MAIL
    Temporary,  // a 4xx, or the connection failed before the end of data was written
    Unknown,    // the end of data was written and no answer came
    Cancelled,  // the host stopped the send
};

// The host's cancel is no fact of the transaction: the send that saw it
// says so itself.
struct DeliveryFacts {
    bool failed = false;
    // The library refused before asking the server (an address it cannot
    // send, a message over the server's SIZE, TLS or a login it cannot have).
    bool refusedLocally = false;
    // The server's reply that ended the send; 0 when none did.
    int replyCode = 0;
    // The whole end-of-data line was handed to the connection.
    bool endOfDataWritten = false;
    std::size_t refusedRecipients = 0;
};

DeliveryStatus ClassifyDelivery(const DeliveryFacts& facts);

// "sent", "partial", "refused", "temporary", "unknown", "cancelled".
std::string_view DeliveryStatusName(DeliveryStatus status);
