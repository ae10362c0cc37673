#include "net/WinsockCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace fervane::net {
namespace {

// The error tables of the mail components are written in Winsock numbers;
// every errno a socket call can give must land on the right one.
TEST(WinsockCodes, ErrnoMapsToTheWinsockNumber)
{
    const struct {
        int err;
        std::uint16_t code;
    } rows[] = {
        {0, 0},
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {ECONNABORTED, 10053}, {ENETDOWN, 10050}, {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {EADDRNOTAVAIL, 10049}, {EMFILE, 10024}, {ENFILE, 10024}, {EACCES, 10013},
        {EINVAL, 10022}, {EAGAIN, 10035}, {EINPROGRESS, 10035}, {EINTR, 10004}, {EFAULT, 10014},
        {EBADF, 10038}, {ENOTSOCK, 10038}, {EMSGSIZE, 10040}, {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048}, {ENETRESET, 10052}, {ENOBUFS, 10055},
        {EISCONN, 10056}, {ENOTCONN, 10057}, {ESHUTDOWN, 10058}, {EHOSTDOWN, 10065},
        // No counterpart: a code outside every table ("Unknown Error"), never 0.
        {EIO, WSA_UNMAPPED_ERROR}, {ENOSPC, WSA_UNMAPPED_ERROR},
    };
    for (const auto& row : rows)
        EXPECT_EQ(WinsockErrorFromErrno(row.err), row.code) << "errno " << row.err;
}

TEST(WinsockCodes, LookupResultsMapToResolutionErrors)
{
    EXPECT_EQ(WinsockErrorFromLookup(0, 0), 0);
    EXPECT_EQ(WinsockErrorFromLookup(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WinsockErrorFromLookup(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WinsockErrorFromLookup(EAI_FAIL, 0), 11003);
#ifdef EAI_NODATA
    EXPECT_EQ(WinsockErrorFromLookup(EAI_NODATA, 0), 11004);
#endif
    EXPECT_EQ(WinsockErrorFromLookup(EAI_SYSTEM, ENETUNREACH), 10051);
    // EAI_SYSTEM without an errno is still a failure, never success.
    EXPECT_EQ(WinsockErrorFromLookup(EAI_SYSTEM, 0), 11003);
    EXPECT_EQ(WinsockErrorFromLookup(EAI_MEMORY, 0), 10055);
    EXPECT_EQ(WinsockErrorFromLookup(EAI_SERVICE, 0), 11003);
}

TEST(WinsockCodes, SelectReplyCarriesEventAndError)
{
    const LPARAM l = MakeSelectReply(FD_CLOSE, 10054);
    EXPECT_EQ(SelectEvent(l), FD_CLOSE);
    EXPECT_EQ(SelectError(l), 10054);
    EXPECT_EQ(SelectError(MakeSelectReply(FD_READ, 0)), 0);
}

}  // namespace
}  // namespace fervane::net
