// Numbers the library leaves in the thread's last-error slot. They keep the
// names and values Windows gives them, on every system, so that a host sees
// the same numbers everywhere.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t ERROR_SUCCESS_CODE = 0;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_BAD_COMMAND = 22;
inline constexpr std::uint32_t ERROR_OUTOFMEMORY = 14;

// The numbers Windows gives a file that cannot be opened or read; the POSIX
// platform layer leaves the same ones.
inline constexpr std::uint32_t FILE_ERROR_NOT_FOUND = 2;
inline constexpr std::uint32_t FILE_ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t FILE_ERROR_TOO_MANY_OPEN = 4;
inline constexpr std::uint32_t FILE_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t FILE_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t FILE_ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t FILE_ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t FILE_ERROR_HANDLE_EOF = 38;
inline constexpr std::uint32_t FILE_ERROR_NAME_TOO_LONG = 206;
inline constexpr std::uint32_t FILE_ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t FILE_ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t FILE_ERROR_ALREADY_EXISTS = 183;

inline constexpr std::uint32_t WSAEINTR = 10004;
inline constexpr std::uint32_t WSAEBADF = 10009;
inline constexpr std::uint32_t WSAEACCES = 10013;
inline constexpr std::uint32_t WSAEFAULT = 10014;
inline constexpr std::uint32_t WSAEINVAL = 10022;
inline constexpr std::uint32_t WSAEMFILE = 10024;
inline constexpr std::uint32_t WSAEWOULDBLOCK = 10035;
inline constexpr std::uint32_t WSAEINPROGRESS = 10036;
inline constexpr std::uint32_t WSAEALREADY = 10037;
inline constexpr std::uint32_t WSAENOTSOCK = 10038;
inline constexpr std::uint32_t WSAEMSGSIZE = 10040;
inline constexpr std::uint32_t WSAEPROTONOSUPPORT = 10043;
inline constexpr std::uint32_t WSAEAFNOSUPPORT = 10047;
inline constexpr std::uint32_t WSAEADDRINUSE = 10048;
inline constexpr std::uint32_t WSAEADDRNOTAVAIL = 10049;
inline constexpr std::uint32_t WSAENETDOWN = 10050;
inline constexpr std::uint32_t WSAENETUNREACH = 10051;
inline constexpr std::uint32_t WSAECONNABORTED = 10053;
inline constexpr std::uint32_t WSAECONNRESET = 10054;
inline constexpr std::uint32_t WSAENOBUFS = 10055;
inline constexpr std::uint32_t WSAEISCONN = 10056;
inline constexpr std::uint32_t WSAENOTCONN = 10057;
inline constexpr std::uint32_t WSAESHUTDOWN = 10058;
inline constexpr std::uint32_t WSAETIMEDOUT = 10060;
inline constexpr std::uint32_t WSAECONNREFUSED = 10061;
inline constexpr std::uint32_t WSAEHOSTUNREACH = 10065;
inline constexpr std::uint32_t WSASYSCALLFAILURE = 10107;

// The library's own outcomes, which no Windows or WinSock call leaves: the
// system's numbers stay below 16000 and WinSock's between 10000 and 11999,
// so the range from 20001 on is free for these on every system.
// TLS was asked for and cannot be had: the server does not offer STARTTLS,
// answers it with anything but 220, or sends text behind its 220 before the
// handshake.
inline constexpr std::uint32_t QUENDO_ERROR_TLS_UNAVAILABLE = 20001;
// The TLS handshake failed, or the server's certificate was refused.
inline constexpr std::uint32_t QUENDO_ERROR_TLS_HANDSHAKE = 20002;
// The server answered the login with a refusal (for example 535).
inline constexpr std::uint32_t QUENDO_ERROR_LOGIN_REFUSED = 20003;
// The server's EHLO reply offers no AUTH at all: no credentials are sent.
inline constexpr std::uint32_t QUENDO_ERROR_NO_AUTH_OFFERED = 20004;
// The automatic login found no mechanism it may use with this server (over
// clear text only CRAM-MD5 qualifies).
inline constexpr std::uint32_t QUENDO_ERROR_NO_USABLE_LOGIN = 20005;
// The OAuth 2.0 token endpoint refused to issue an access token (an expired
// or revoked refresh token, a wrong client secret ...); its error and
// error_description are in the host's sentence.
inline constexpr std::uint32_t QUENDO_ERROR_TOKEN_REFUSED = 20006;
// The token endpoint answered, but with no access token in a form it may
// have (not JSON, no access_token, an HTTP status without an OAuth error).
inline constexpr std::uint32_t QUENDO_ERROR_TOKEN_UNUSABLE = 20007;
// 20011 to 20019: what a message's transaction tells.
// The message is larger than the SIZE the server's EHLO reply named: refused
// before MAIL, nothing of it sent.
inline constexpr std::uint32_t QUENDO_ERROR_MESSAGE_TOO_LARGE = 20011;
// An envelope address has a non-ASCII local part and the server does not
// offer SMTPUTF8: refused before MAIL.
inline constexpr std::uint32_t QUENDO_ERROR_NEEDS_SMTPUTF8 = 20012;
// The end of data was written and no answer came (a time-out or a lost
// connection): the server may have accepted the message, so it must not be
// sent again blindly.
inline constexpr std::uint32_t QUENDO_ERROR_OUTCOME_UNKNOWN = 20013;
// A header text (the subject) is longer than longestHeaderText: refused
// before connecting.
inline constexpr std::uint32_t QUENDO_ERROR_TEXT_TOO_LONG = 20010;
// The host's progress callback cancelled the send before its end of data.
inline constexpr std::uint32_t QUENDO_ERROR_CANCELLED = 20020;
