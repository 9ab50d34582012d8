#include "smtp/message_size.h"

SizeDecision DecideMessageSize(const ServerCapabilities& offered, std::uint64_t messageSize) {
    SizeDecision decision;
    if (!offered.offersSize) return decision;
    decision.mailParameter = "SIZE=" + std::to_string(messageSize);
    // A limit of 0 means the server named none (RFC 1870 4).
    decision.exceedsLimit = offered.sizeLimit != 0 && messageSize > offered.sizeLimit;
    return decision;
}
