// The reply codes the session awaits.
#pragma once

inline constexpr int REPLY_READY = 220;
inline constexpr int REPLY_CLOSING = 221;
inline constexpr int REPLY_LOGGED_IN = 235;
inline constexpr int REPLY_DONE = 250;
// The other success of RCPT (RFC 5321 3.4): "user not local; will forward".
inline constexpr int REPLY_WILL_FORWARD = 251;
inline constexpr int REPLY_SEND_ANSWER = 334;
inline constexpr int REPLY_START_MAIL_INPUT = 354;

// Whether a reply with `code` is the answer `expected` awaits: the code
// itself, or 251 where 250 is awaited.
constexpr bool AnswersAwaited(int expected, int code) {
    return code == expected || (expected == REPLY_DONE && code == REPLY_WILL_FORWARD);
}
