// The content goes out as the server reads it: a server that stops reading
// for a while gets the whole message byte for byte, the client's send queue
// stays within its bound meanwhile, and the next fill comes from the socket's
// writable notice, never from inside a fill (no event loop runs within one).
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/SendMailSetUp.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// A stored message of 16 MB (more than the socket's buffers take at once):
// lines, every tenth beginning with ".", a last line without its line end,
// and the bytes that must go over the wire for it with the header "X-Fwd: 1".
struct BigMessage {
    QTemporaryDir dir;
    std::string path = dir.path().toStdString() + "/big.eml";
    std::string wire = "From: a@x\r\nSubject: big\r\nX-Fwd: 1\r\n\r\n";

    BigMessage()
    {
        std::string stored = "From: a@x\r\nSubject: big\r\n\r\n";
        for (int i = 0; stored.size() < 16u * 1024 * 1024; ++i) {
            const std::string line = (i % 10 == 0 ? "." : "") + std::to_string(i) + std::string(990, 'q') + "\r\n";
            stored += line;
            wire += (i % 10 == 0 ? "." : "") + line;
        }
        stored += "tail";
        wire += "tail\r\n.\r\n";
        std::ofstream(path, std::ios::binary) << stored;
    }
    void attach(SendMail& mail) const
    {
        mail.TimeoutConnect = 20;
        mail.MailText.clear();
        mail.DirectMessage = path;
        mail.Headers = {"X-Fwd: 1"};
    }
};

// What a connection received between DATA and QUIT.
std::string DataOf(const std::string& received)
{
    const auto start = received.find("DATA\r\n");
    const auto end = received.rfind("QUIT\r\n");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    return received.substr(start + 6, end - start - 6);
}

TEST(SendMailContent, SlowReaderGetsTheWholeMessageWithABoundedQueue)
{
    const BigMessage message;

    ScriptedServer server;
    server.addScript(Script({"S: 220 ready", "C: *", "S: 250 hello", "C: MAIL FROM:<a@x>", "S: 250 ok",
                             "C: RCPT TO:<r@y>", "S: 250 ok", "C: DATA", "S: 354 go", "P: 1500", "U: .",
                             "S: 250 taken", "C: QUIT", "S: 221 bye"}));
    ASSERT_TRUE(server.listen());

    SendMail mail;
    AimAt(mail, server);
    message.attach(mail);

    std::size_t most = 0;     // the longest send queue seen
    int hookDepth = 0;        // socket hooks of the client running now
    int deepest = 0;
    bool timerInHook = false; // an event loop pass ran inside a hook
    int refills = 0;          // writable notices while the content was queued
    int done = 0;
    auto watch = [&](net::TStarSocket::TSocketHook& hook, bool refill) {
        hook = [&, original = hook, refill](net::TStarSocket& socket) {
            deepest = std::max(deepest, ++hookDepth);
            if (refill && mail.State() == SendMail::TSmtpState::Send_Content)
                ++refills;
            original(socket);
            most = std::max(most, mail.PendingData());
            --hookDepth;
        };
    };
    mail.OnMailInfo = [&](SendMail& sender, SendMailInfo info, const std::string&) {
        most = std::max(most, sender.PendingData());
        if (info == SendMailInfo::Connected) {
            watch(mail.OnSocketRead, false);
            watch(mail.OnSocketWrite, true);
        }
    };
    mail.OnDone = [&](SendMail&) { ++done; };
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { timerInHook = timerInHook || hookDepth > 0; });
    probe.start(1);

    mail.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 30000));
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(mail.Message_Accepted);
    EXPECT_EQ(done, 1);

    const std::string data = DataOf(server.received(0));
    EXPECT_EQ(data.size(), message.wire.size());
    EXPECT_TRUE(data == message.wire) << "the content differs from the stored message";

    // The queue is filled to its bound, then refilled as it drains: it never
    // holds more than the bound and a step's worth (one block, its line ends
    // doubled at most, and the gathered write before it).
    EXPECT_GT(refills, 1);
    EXPECT_GE(most, SendMail::kQueueBound / 2) << "the pause never backed the queue up";
    EXPECT_LE(most, SendMail::kQueueBound + 256u * 1024);
    EXPECT_EQ(deepest, 1) << "a socket hook ran inside another";
    EXPECT_FALSE(timerInHook) << "the event loop ran inside a socket hook";
}

// A server that answers the end of data before the content has gone out (its
// refusal in the same write as 354): the reply is read once the content is
// complete, as the reply to the end of data; it is not lost while the
// content is queued.
TEST(SendMailContent, ReplyBeforeTheEndOfDataIsReadAfterTheContent)
{
    const BigMessage message;
    ScriptedServer server;
    server.addScript(Script({"S: 220 ready", "C: *", "S: 250 hello", "C: MAIL FROM:<a@x>", "S: 250 ok",
                             "C: RCPT TO:<r@y>", "S: 250 ok", "C: DATA",
                             "R: 354 go\\r\\n554 5.6.0 refused early\\r\\n", "U: .", "C: QUIT", "S: 221 bye"}));
    ASSERT_TRUE(server.listen());
    SendMail mail;
    AimAt(mail, server);
    message.attach(mail);
    std::vector<std::string> errors;
    int done = 0;
    mail.OnMailError = [&](SendMail&, SendMailError e, const std::string& a) {
        errors.push_back(std::to_string(int(e)) + " " + a);
    };
    mail.OnDone = [&](SendMail&) { ++done; };
    mail.SetAction(TMailAction::Send_Mail);
    ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 30000));
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(mail.Message_Accepted);
    EXPECT_EQ(mail.Last_Error, SendMailError::Recipient_Rejected);
    EXPECT_EQ(mail.Last_Reply, "554 5.6.0 refused early");
    EXPECT_EQ(errors, std::vector<std::string>{std::to_string(int(SendMailError::Unexpected_Response))
                                               + " 554 5.6.0 refused early"});
    EXPECT_TRUE(DataOf(server.received(0)) == message.wire) << "the content differs from the stored message";
}

}  // namespace
}  // namespace fervane::smtp
