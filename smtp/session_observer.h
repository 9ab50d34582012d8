// What a session tells about its dialogue as it goes, for a log or a host
// that follows it. The session calls it with what it knows, so nothing has
// to be guessed back from the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "smtp/session_options.h"

class SmtpCommand;
struct SmtpReply;

class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // `command` is on its way for `step` (SessionStep::None for QUIT and
    // RSET); a secret one must be shown masked (SmtpCommand::Shown).
    virtual void CommandSent(const SmtpCommand& command, SessionStep step) = 0;
    // Every reply awaited, read whole or not (then what came of it).
    virtual void ReplyRead(const SmtpReply& reply) = 0;
    // `count` bytes of the message text are on their way.
    virtual void MessageBytes(std::size_t count) = 0;
    // The end-of-data line is on its way.
    virtual void EndOfData() = 0;
    // The first failure of an opening or a transaction, as noted.
    virtual void Failed(const SessionFailure& failure) = 0;
};
