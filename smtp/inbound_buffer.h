// The bytes a session has received and not yet read as replies. It lives as
// long as the session's connection, so what follows a whole reply stays for
// the next one; looking for a reply's end scans only the bytes that came
// since the last look, so a long reply costs time in proportion to its size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class InboundBuffer {
  public:
    // Room for `count` more bytes at the end; Commit says how many came.
    char* Room(std::size_t count);
    void Commit(std::size_t count) { end_ += count; }

    // The length of the whole reply at the front, through the terminator of
    // its first final line, or 0 while that line is not all there.
    std::size_t WholeReplyLength(std::string_view terminator);
    std::string_view Front(std::size_t length) const { return {bytes_.get() + start_, length}; }
    // Everything there, a reply or not.
    std::string_view Pending() const { return Front(Size()); }
    // Drops the first `length` bytes (a reply that was read).
    void Consume(std::size_t length);
    void Clear() { Consume(Size()); }

    std::size_t Size() const { return end_ - start_; }
    bool Empty() const { return Size() == 0; }

  private:
    // Not zero-filled when it grows: every session makes one, and only the
    // received bytes are ever read.
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // of the first byte not yet read
    std::size_t end_ = 0;    // of the bytes received
    // Where the next line of the front reply begins, and how far the search
    // for its terminator has come without finding one.
    std::size_t nextLine_ = 0;
    std::size_t searchedTo_ = 0;
    std::string terminator_;
};
