// The one path every byte of a session takes, in and out. The TCP connection
// is one implementation, a TLS channel over another stream a second; the
// session only ever sees this interface, so STARTTLS can put the TLS stream
// in the place of the plain one without the reader noticing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// A moment on the platform's millisecond clock, right across a wrap of the
// counter. Every wait of a session is bounded by one.
class Deadline {
  public:
    static Deadline After(std::uint32_t milliseconds) {
        return Deadline(platform::GetTickCount(), milliseconds);
    }
    Deadline(std::uint32_t startTick, std::uint32_t budgetMs)
        : startTick_(startTick), budgetMs_(budgetMs) {}

    // Milliseconds left at `nowTick`; 0 once the moment has passed.
    std::uint32_t RemainingAt(std::uint32_t nowTick) const {
        const std::uint32_t spent = platform::TicksBetween(startTick_, nowTick);
        return spent >= budgetMs_ ? 0 : budgetMs_ - spent;
    }
    std::uint32_t Remaining() const { return RemainingAt(platform::GetTickCount()); }

  private:
    std::uint32_t startTick_;
    std::uint32_t budgetMs_;
};

class ByteStream {
  public:
    virtual ~ByteStream() = default;

    // Hands over all `length` bytes before `deadline`. False with the cause in
    // the thread's last-error slot: WSAETIMEDOUT when the deadline passed
    // first, the system's number when the connection failed.
    virtual bool WriteAll(const char* data, std::size_t length, const Deadline& deadline) = 0;
    // Waits until `deadline` for bytes and takes what is there, at most
    // `room`: the count, 0 when the peer closed, -1 on failure with the cause
    // in the last-error slot (WSAETIMEDOUT when nothing came in time). After
    // a failure the stream is not used again.
    virtual int ReadSome(char* into, std::size_t room, const Deadline& deadline) = 0;
    // While set, the writes that follow belong together (the pieces of one
    // message text): the system may fill whole segments with them.
    virtual void SetMoreFollows(bool more) = 0;
    // From now on a write leaves at once, also a small one behind bytes the
    // peer has not yet acknowledged (TCP_NODELAY): for writes in a row that
    // the peer answers only as a whole. A command answered before the next
    // needs none, and a connection that never asks is spared the call.
    virtual void SendWritesAtOnce() {}
    // Ends the stream; later calls fail. Safe to call more than once.
    virtual void Close() = 0;
    // Whether bytes, or the peer's end, wait to be read: looked at without
    // waiting and without taking any, so that the stream stays as it was. A
    // stream that cannot tell says true.
    virtual bool InputWaiting() { return true; }
};
