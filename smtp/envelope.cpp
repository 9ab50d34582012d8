#include <algorithm>

#include "smtp/message_source.h"

bool IsValidEnvelopeAddress(const std::string& address) {
    if (address.size() > longestEnvelopeAddress) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 127 || c == '<' || c == '>';
    });
}
