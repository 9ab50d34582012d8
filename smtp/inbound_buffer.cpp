#include "smtp/inbound_buffer.h"

#include <algorithm>
#include <cstring>

#include "smtp/reply_text.h"

char* InboundBuffer::Room(std::size_t count) {
    if (start_ > 0 && end_ + count > capacity_) {
        // What was read goes first, so the buffer holds no more than the
        // unread bytes and the room.
        std::memmove(bytes_.get(), bytes_.get() + start_, Size());
        nextLine_ -= start_;
        searchedTo_ -= start_;
        end_ -= start_;
        start_ = 0;
    }
    if (end_ + count > capacity_) {
        const std::size_t grown = std::max(end_ + count, 2 * capacity_);
        auto larger = std::make_unique_for_overwrite<char[]>(grown);
        if (end_ > 0) std::memcpy(larger.get(), bytes_.get(), end_);
        bytes_ = std::move(larger);
        capacity_ = grown;
    }
    return bytes_.get() + end_;
}

std::size_t InboundBuffer::WholeReplyLength(std::string_view terminator) {
    if (terminator != terminator_) {
        terminator_.assign(terminator);
        nextLine_ = searchedTo_ = start_;
    }
    const std::string_view received(bytes_.get(), end_);
    for (;;) {
        const std::size_t lineEnd = received.find(terminator, std::max(nextLine_, searchedTo_));
        if (lineEnd == received.npos) {
            // A terminator split between receipts is found from its first byte.
            const std::size_t tail = std::min(end_ - nextLine_, terminator.size() - 1);
            searchedTo_ = end_ - tail;
            return 0;
        }
        const std::string_view line = received.substr(nextLine_, lineEnd - nextLine_);
        nextLine_ = searchedTo_ = lineEnd + terminator.size();
        if (IsFinalReplyLine(line)) return nextLine_ - start_;
    }
}

void InboundBuffer::Consume(std::size_t length) {
    start_ += length;
    if (start_ == end_) start_ = end_ = 0;
    nextLine_ = searchedTo_ = start_;
}
