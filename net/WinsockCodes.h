#pragma once

#include <cstdint>

// The numbers the mail components' error tables are written in: Winsock error
// codes, socket event bits and notification message numbers. Our sockets are
// POSIX; errno and getaddrinfo results are translated into these once, here.
namespace fervane::net {

// Message numbers of a socket component's notification object.
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr UINT WM_QUERYENDSESSION = 0x11;
inline constexpr UINT WM_TIMER = 0x113;
inline constexpr UINT WM_USER = 0x400;        // host lookup finished
inline constexpr UINT WM_SOCKET = WM_USER + 1; // socket event
inline constexpr UINT WM_DONE = WM_USER + 2;   // done notice of the mail components

// Socket events (low word of lParam of WM_USER + 1).
inline constexpr std::uint16_t FD_READ = 1;
inline constexpr std::uint16_t FD_WRITE = 2;
inline constexpr std::uint16_t FD_CONNECT = 16;
inline constexpr std::uint16_t FD_CLOSE = 32;

// lParam of a socket or lookup notice: the event in the low word, the error code
// in the high word.
constexpr LPARAM MakeSelectReply(std::uint16_t event, std::uint16_t error)
{
    return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) | event);
}
constexpr std::uint16_t SelectEvent(LPARAM lParam) { return static_cast<std::uint16_t>(lParam & 0xFFFF); }
constexpr std::uint16_t SelectError(LPARAM lParam) { return static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF); }

// Winsock error numbers.
inline constexpr std::uint16_t WSAEINTR = 10004;
inline constexpr std::uint16_t WSAEBADF = 10009;
inline constexpr std::uint16_t WSAEACCES = 10013;
inline constexpr std::uint16_t WSAEFAULT = 10014;
inline constexpr std::uint16_t WSAEINVAL = 10022;
inline constexpr std::uint16_t WSAEMFILE = 10024;
inline constexpr std::uint16_t WSAEWOULDBLOCK = 10035;
inline constexpr std::uint16_t WSAEINPROGRESS = 10036;
inline constexpr std::uint16_t WSAEALREADY = 10037;
inline constexpr std::uint16_t WSAENOTSOCK = 10038;
inline constexpr std::uint16_t WSAEDESTADDRREQ = 10039;
inline constexpr std::uint16_t WSAEMSGSIZE = 10040;
inline constexpr std::uint16_t WSAEPROTOTYPE = 10041;
inline constexpr std::uint16_t WSAENOPROTOOPT = 10042;
inline constexpr std::uint16_t WSAEPROTONOSUPPORT = 10043;
inline constexpr std::uint16_t WSAESOCKTNOSUPPORT = 10044;
inline constexpr std::uint16_t WSAEOPNOTSUPP = 10045;
inline constexpr std::uint16_t WSAEPFNOSUPPORT = 10046;
inline constexpr std::uint16_t WSAEAFNOSUPPORT = 10047;
inline constexpr std::uint16_t WSAEADDRINUSE = 10048;
inline constexpr std::uint16_t WSAEADDRNOTAVAIL = 10049;
inline constexpr std::uint16_t WSAENETDOWN = 10050;
inline constexpr std::uint16_t WSAENETUNREACH = 10051;
inline constexpr std::uint16_t WSAENETRESET = 10052;
inline constexpr std::uint16_t WSAECONNABORTED = 10053;
inline constexpr std::uint16_t WSAECONNRESET = 10054;
inline constexpr std::uint16_t WSAENOBUFS = 10055;
inline constexpr std::uint16_t WSAEISCONN = 10056;
inline constexpr std::uint16_t WSAENOTCONN = 10057;
inline constexpr std::uint16_t WSAESHUTDOWN = 10058;
inline constexpr std::uint16_t WSAETIMEDOUT = 10060;
inline constexpr std::uint16_t WSAECONNREFUSED = 10061;
inline constexpr std::uint16_t WSAENAMETOOLONG = 10063;
inline constexpr std::uint16_t WSAEHOSTDOWN = 10064;
inline constexpr std::uint16_t WSAEHOSTUNREACH = 10065;
inline constexpr std::uint16_t WSASYSNOTREADY = 10091;
inline constexpr std::uint16_t WSAVERNOTSUPPORTED = 10092;
inline constexpr std::uint16_t WSANOTINITIALISED = 10093;
inline constexpr std::uint16_t WSAHOST_NOT_FOUND = 11001;
inline constexpr std::uint16_t WSATRY_AGAIN = 11002;
inline constexpr std::uint16_t WSANO_RECOVERY = 11003;
inline constexpr std::uint16_t WSANO_DATA = 11004;

// The Winsock number for an errno value; 0 for 0. EAGAIN/EWOULDBLOCK and
// EINPROGRESS give WSAEWOULDBLOCK. An errno without a counterpart gives
// WSAEINVAL only when it is EINVAL; otherwise a code no table knows, so the
// components report "Unknown Error" instead of a wrong cause.
std::uint16_t WinsockErrorFromErrno(int err);

// The Winsock number for a getaddrinfo result (EAI_*); `err` is the errno
// that came with EAI_SYSTEM. 0 for 0.
std::uint16_t WinsockErrorFromLookup(int eai, int err);

// The code used for an errno that has no Winsock counterpart (never 0, not in
// any error table).
inline constexpr std::uint16_t WSA_UNMAPPED_ERROR = 10000;

}  // namespace fervane::net
