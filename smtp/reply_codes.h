// The reply codes the session awaits.
#pragma once

inline constexpr int REPLY_READY = 220;
inline constexpr int REPLY_CLOSING = 221;
inline constexpr int REPLY_LOGGED_IN = 235;
inline constexpr int REPLY_DONE = 250;
inline constexpr int REPLY_SEND_ANSWER = 334;
inline constexpr int REPLY_START_MAIL_INPUT = 354;
