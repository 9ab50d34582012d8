#include "smtp/delivery_status.h"

namespace {

constexpr int PERMANENT_CLASS = 5;
constexpr int TRANSIENT_CLASS = 4;

}  // namespace

DeliveryStatus ClassifyDelivery(const DeliveryFacts& facts) {
    if (!facts.failed) {
        return facts.refusedRecipients > 0 ? DeliveryStatus::Partial : DeliveryStatus::Sent;
    }
    const int replyClass = facts.replyCode / 100;
    if (replyClass == PERMANENT_CLASS) return DeliveryStatus::Refused;
    if (replyClass == TRANSIENT_CLASS) return DeliveryStatus::Temporary;
    // Silence, a reset or a reply that makes no sense after the end of data:
    // the server may have taken the message before it went quiet.
    if (facts.endOfDataWritten) return DeliveryStatus::Unknown;
    if (facts.refusedLocally) return DeliveryStatus::Refused;
    return DeliveryStatus::Temporary;
}

std::string_view DeliveryStatusName(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::Sent:
            return "sent";
        case DeliveryStatus::Partial:
            return "partial";
        case DeliveryStatus::Refused:
            return "refused";
        case DeliveryStatus::Temporary:
            return "temporary";
        case DeliveryStatus::Unknown:
            return "unknown";
        case DeliveryStatus::Cancelled:
            return "cancelled";
    }
    return "unknown";
}
