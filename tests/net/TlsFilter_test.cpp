#include "net/TlsFilter.h"

#include "net/WinsockCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace fervane::net {
namespace {

// The socket under the filter: what "arrived" is read from Incoming (then
// EAGAIN, or RecvErrno), what the filter sends collects in Sent unless
// SendError refuses it.
struct FakeLink final : TCipherLink {
    std::string Incoming;
    int RecvErrno = EAGAIN;
    std::uint16_t SendError = 0;
    std::string Sent;

    ssize_t ReceiveCipher(char* buffer, std::size_t capacity) override
    {
        if (Incoming.empty()) {
            errno = RecvErrno;
            return -1;
        }
        const std::size_t n = std::min(capacity, Incoming.size());
        Incoming.copy(buffer, n);
        Incoming.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    std::uint16_t SendCipher(std::string_view bytes) override
    {
        if (SendError != 0)
            return SendError;
        Sent.append(bytes);
        return 0;
    }
};

const TTlsOptions kOptions{"mail.example", ""};

TEST(TlsFilter, PlainTextDuringTheHandshakeIsHeldNotSent)
{
    TTlsFilter filter;
    FakeLink link;
    filter.Start(kOptions);
    filter.Hold("EHLO client\r\n");
    std::string reason;
    EXPECT_EQ(filter.ContinueHandshake(link, reason), TTlsFilter::TProgress::Again);
    ASSERT_FALSE(link.Sent.empty());
    EXPECT_EQ(link.Sent[0], '\x16');  // a handshake record: the client hello
    EXPECT_EQ(link.Sent.find("EHLO"), std::string::npos);
    EXPECT_TRUE(filter.Handshaking());
    EXPECT_FALSE(filter.Established());
    // Nothing reads as plain text before the handshake is done.
    char buffer[64];
    std::uint16_t error = 1;
    EXPECT_EQ(filter.Read(link, buffer, sizeof buffer, error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(filter.TakeHeld(), "EHLO client\r\n");
}

TEST(TlsFilter, HandshakeFailuresSayWhy)
{
    const struct {
        const char* name;
        std::string incoming;
        int recvErrno;
        std::uint16_t sendError;
        const char* reasonPart;  // empty: any non-empty reason
    } rows[] = {
        // A server that slips plain text in before the handshake.
        {"text before handshake", "+OK ready\r\n", EAGAIN, 0, ""},
        {"reset while reading", "", ECONNRESET, 0, "(error 10054)"},
        {"refused first flight", "", EAGAIN, WSAECONNRESET, "(error 10054)"},
    };
    for (const auto& row : rows) {
        TTlsFilter filter;
        FakeLink link;
        link.Incoming = row.incoming;
        link.RecvErrno = row.recvErrno;
        link.SendError = row.sendError;
        filter.Start(kOptions);
        std::string reason;
        // The first step only sends the hello; the server's bytes are read
        // with it or on the next one.
        TTlsFilter::TProgress progress = filter.ContinueHandshake(link, reason);
        if (progress == TTlsFilter::TProgress::Again)
            progress = filter.ContinueHandshake(link, reason);
        EXPECT_EQ(progress, TTlsFilter::TProgress::Failed) << row.name;
        EXPECT_FALSE(reason.empty()) << row.name;
        EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << row.name << ": " << reason;
    }
}

TEST(TlsFilter, NothingPassesAfterAFailureAndTheReasonOutlivesTheSession)
{
    TTlsFilter filter;
    FakeLink link;
    filter.Start(kOptions);
    filter.Fail("");
    EXPECT_EQ(filter.Error(), "TLS handshake failed");
    EXPECT_FALSE(filter.Handshaking());
    EXPECT_FALSE(filter.Established());
    char buffer[64];
    std::uint16_t error = 0;
    EXPECT_EQ(filter.Read(link, buffer, sizeof buffer, error), 0);
    EXPECT_EQ(error, WSAECONNABORTED);
    std::string cipher;
    EXPECT_FALSE(filter.Encrypt("QUIT\r\n", cipher));
    std::string alert;
    EXPECT_FALSE(filter.CloseAlert(alert));
    filter.Reset();  // the socket closed
    EXPECT_FALSE(filter.Active());
    EXPECT_EQ(filter.Error(), "TLS handshake failed");
    filter.ClearError();  // the next StartTls
    EXPECT_TRUE(filter.Error().empty());
}

}  // namespace
}  // namespace fervane::net
