/*
 * Translates the system's error numbers into Winsock codes, one function for errno values and one
 * for getaddrinfo results. Both give 0 only for "no error" as far as the mapping decides, and
 * several system errors may share one code, so the way back is not unique. The lookup function
 * falls back on the errno function when the resolver reports a system error.
 */
#include "net/WinsockCodes.h"

#include <cerrno>
#include <netdb.h>

namespace fervane::net {

std::uint16_t WinsockErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // Winsock knows socket handles rather than file descriptors, so a bad descriptor becomes "not
    // a socket", as ENOTSOCK does below.
    case EBADF: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    // The limit of the process and that of the whole system share one code here.
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    // A non-blocking connect under way gives EINPROGRESS here, where Winsock reports
    // WSAEWOULDBLOCK; callers can thus test for that one code.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;  // the peer is gone: what Winsock reports for a send then
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTUNREACH;  // the code the error tables word
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSA_UNMAPPED_ERROR;
    }
}

// `eai` is what getaddrinfo returned; `err` is the errno of that call and is looked at for
// EAI_SYSTEM alone.
std::uint16_t WinsockErrorFromLookup(int eai, int err)
{
    switch (eai) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // Guarded because the C library's headers may leave this name undefined, depending on the
    // feature macros.
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: {
        const std::uint16_t code = WinsockErrorFromErrno(err);
        // EAI_SYSTEM with an errno of 0 would otherwise turn a failed lookup into 0, which means
        // success. With EMFILE, for example, the result is WSAEMFILE.
        return code != 0 ? code : WSANO_RECOVERY;
    }
    default:
        // Bad flags, family, service or socket type: the request itself was
        // wrong; still a failed lookup for the user.
        return WSANO_RECOVERY;
    }
}

}  // namespace fervane::net
