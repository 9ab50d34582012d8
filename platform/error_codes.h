// Numbers the library leaves in the thread's last-error slot. They keep the
// names and values Windows gives them, on every system, so that a host sees
// the same numbers everywhere.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t ERROR_SUCCESS_CODE = 0;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_BAD_COMMAND = 22;
inline constexpr std::uint32_t ERROR_OUTOFMEMORY = 14;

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
