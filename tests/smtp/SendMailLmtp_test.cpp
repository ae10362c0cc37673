// SendMail in LMTP mode against a scripted server: LHLO, and after the end of
// data one reply per recipient that RCPT took, each deciding for its
// recipient; every dialogue played pipelined and command by command.
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/PipelinedClient.h"
#include "tests/smtp/SendMailSetUp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;

// One row describes both sides of a dialogue: what the scripted server answers, and what the
// client must report at the end. LmtpScript turns the first part into steps, the test compares the
// rest with the client's fields.
struct LmtpCase {
    const char* name;
    // Needs one non-empty entry per address in kAddresses, in that order: the lock-step script
    // indexes it by address, and Taken reads each entry's last line.
    std::vector<std::vector<std::string>> rcpt;    // reply lines to RCPT TO r@y, b@y
    // May hold fewer replies than recipients taken; the step in "after" then strikes while the
    // client still waits for the rest.
    std::vector<std::vector<std::string>> ends;    // reply lines after the end of data, one per taken recipient
    // Plays no part when nobody was taken: LmtpScript returns before it gets there, with its own
    // ending.
    std::vector<std::string> after;                // script steps after those replies
    bool accepted;
    SendMailError lastError;
    std::vector<std::string> forNow;               // "address reply"
    std::vector<std::string> forGood;
    int timeout = 5;
};

// The order in which the client must name its recipients: the main address first, then the one
// MakeLmtp puts into ListTo.
const std::vector<std::string> kAddresses = {"r@y", "b@y"};

bool Taken(const std::vector<std::string>& reply) { return reply.back()[0] == '2'; }

// Writes the server's side of one case. The two modes differ only up to DATA: pipelined, the whole
// envelope is expected before any reply; otherwise each command is followed by its own. From "354
// go" on they share the same steps.
std::vector<std::string> LmtpScript(const LmtpCase& c, bool pipelining)
{
    std::vector<std::string> s = {"S~ 220 lmtp ready", "C: LHLO client.test", "S~ 250-lmtp",
                                  pipelining ? "S~ 250 PIPELINING" : "S~ 250 ENHANCEDSTATUSCODES"};
    // Worked out before any step is written, because the answer to DATA depends on all recipients
    // together: one taken out of two is enough for 354.
    bool anyTaken = false;
    for (const auto& r : c.rcpt)
        anyTaken = anyTaken || Taken(r);
    auto reply = [&s](const std::vector<std::string>& lines) {
        for (const auto& l : lines)
            s.push_back("S~ " + l);
    };
    // The single "250 ok" at the end answers MAIL FROM; the loop then adds the RCPT replies in
    // envelope order, since position is all that ties a reply to its command.
    if (pipelining) {
        s.insert(s.end(), {"C: MAIL FROM:<a@x>", "C: RCPT TO:<r@y>", "C: RCPT TO:<b@y>", "C: DATA", "S~ 250 ok"});
        for (const auto& r : c.rcpt)
            reply(r);
    } else {
        s.insert(s.end(), {"C: MAIL FROM:<a@x>", "S~ 250 ok"});
        for (std::size_t i = 0; i < kAddresses.size(); ++i) {
            s.push_back("C: RCPT TO:<" + kAddresses[i] + ">");
            reply(c.rcpt[i]);
        }
        // Command by command, the client knows before DATA that nobody was taken, so it must reset
        // the transaction and leave without sending DATA.
        if (!anyTaken) {
            s.insert(s.end(), {"C: RSET", "S~ 250 reset", "C: QUIT", "S~ 221 bye"});
            return s;
        }
        s.push_back("C: DATA");
    }
    // Only the pipelined dialogue gets here with nobody taken. Its DATA went out with the
    // envelope, so the server still owes it a reply, and the refusal spares both sides the
    // content.
    if (!anyTaken) {
        s.insert(s.end(), {"S~ 503 no valid recipients", "C: QUIT", "S~ 221 bye"});
        return s;
    }
    s.insert(s.end(), {"S~ 354 go", "U: ."});
    for (const auto& e : c.ends)
        reply(e);
    s.insert(s.end(), c.after.begin(), c.after.end());
    return s;
}

// Flattens the list into the "address reply" form of the table. Order is kept, so the comparison
// also checks that refusals are listed in the expected order.
std::vector<std::string> Listed(const std::vector<SendMail::TRefusedRecipient>& refused)
{
    std::vector<std::string> out;
    for (const auto& r : refused)
        out.push_back(r.Address + " " + r.Reply);
    return out;
}

// An LMTP client as the delivery sets it up: no login, a greeting name.
void MakeLmtp(Client& client)
{
    client.mail.Lmtp = true;
    client.mail.SMTP_User.clear();
    client.mail.SMTP_Password.clear();
    client.mail.HELO_Name = "client.test";
    client.mail.ListTo = {"b@y"};
}

TEST(SendMailLmtp, EachTakenRecipientsReplyDecidesForIt)
{
    const std::vector<std::string> quit = {"C: QUIT", "S~ 221 bye"};
    // The client's own wording, in place of a server reply, for a recipient left without one. The
    // cases expect it among the refusals for now, not those for good.
    const std::string unanswered = "no reply to the end of data came for it";
    // Message_Accepted is expected as soon as one recipient was taken, even if the connection then
    // fails. With none taken, the refusals decide the error: 550 and 554 give Recipient_Rejected,
    // while 452 and 550 give Unexpected_Response, because one recipient may still succeed later.
    const std::vector<LmtpCase> cases = {
        {"all 250", {{"250 ok"}, {"250 ok"}}, {{"250 2.0.0 r saved"}, {"250 2.0.0 b saved"}}, quit, true,
         SendMailError::No_Error, {}, {}},
        {"one 452", {{"250 ok"}, {"250 ok"}}, {{"250 saved"}, {"452 4.2.2 over quota"}}, quit, true,
         SendMailError::No_Error, {"b@y 452 4.2.2 over quota"}, {}},
        {"one 550", {{"250 ok"}, {"250 ok"}}, {{"550 5.2.0 mailbox gone"}, {"250 saved"}}, quit, true,
         SendMailError::No_Error, {}, {"r@y 550 5.2.0 mailbox gone"}},
        {"all 550", {{"250 ok"}, {"250 ok"}}, {{"550 gone"}, {"554 refused"}}, quit, false,
         SendMailError::Recipient_Rejected, {}, {"r@y 550 gone", "b@y 554 refused"}},
        {"one 452, one 550: waits", {{"250 ok"}, {"250 ok"}}, {{"452 later"}, {"550 gone"}}, quit, false,
         SendMailError::Unexpected_Response, {"r@y 452 later"}, {"b@y 550 gone"}},
        {"multi-line replies", {{"250 ok"}, {"250 ok"}},
         {{"250-2.0.0 r", "250 2.0.0 saved"}, {"452-4.2.2 over", "452 4.2.2 quota"}}, quit, true,
         SendMailError::No_Error, {"b@y 452-4.2.2 over / 452 4.2.2 quota"}, {}},
        // One reply per recipient RCPT took: a client waiting for two here
        // would run into the time-out.
        {"RCPT refused before DATA", {{"550 5.1.1 unknown user"}, {"250 ok"}}, {{"250 saved"}}, quit, true,
         SendMailError::No_Error, {}, {"r@y 550 5.1.1 unknown user"}},
        {"both refused at RCPT", {{"550 unknown"}, {"450 busy"}}, {}, {}, false,
         SendMailError::Unexpected_Response, {"b@y 450 busy"}, {"r@y 550 unknown"}},
        {"closed after the first of two replies", {{"250 ok"}, {"250 ok"}}, {{"250 saved"}}, {"X"}, true,
         SendMailError::Premature_Disconnect, {"b@y " + unanswered}, {}},
        {"silent after the first of two replies", {{"250 ok"}, {"250 ok"}}, {{"250 saved"}}, {"H"}, true,
         SendMailError::Timed_Out, {"b@y " + unanswered}, {}, 1},
        {"closed before any reply", {{"250 ok"}, {"250 ok"}}, {}, {"X"}, false, SendMailError::Premature_Disconnect,
         {"r@y " + unanswered, "b@y " + unanswered}, {}},
        // A reply that is none of a recipient's: nothing after it is trusted.
        {"a reply out of step", {{"250 ok"}, {"250 ok"}}, {{"250 saved"}, {"354 what"}}, {"H"}, true,
         SendMailError::Unexpected_Response, {"b@y " + unanswered}, {}},
    };
    for (const auto& c : cases) {
        for (const bool pipelining : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (pipelining ? ", pipelined" : ", lock-step"));
            ScriptedServer server;
            server.addScript(Script(LmtpScript(c, pipelining)));
            ASSERT_TRUE(server.listen());
            Client client(server);
            MakeLmtp(client);
            // Both waits take the case's limit, so the silent server brings its time-out after 1
            // instead of 5, while the trickled replies of the other cases have more room.
            client.mail.TimeoutConnect = c.timeout;
            client.mail.DataEndWaitSeconds = c.timeout;
            // A true result does not mean delivery: cases that end in refusal or disconnect must
            // pass this as well. The verdict is read from the mail object's fields below.
            ASSERT_TRUE(client.send()) << server.report();
            EXPECT_TRUE(server.waitFinished(5000)) << server.report();
            EXPECT_TRUE(server.ok()) << server.report();
            EXPECT_EQ(client.done, 1);
            EXPECT_EQ(client.mail.Message_Accepted, c.accepted);
            EXPECT_EQ(int(client.mail.Last_Error), int(c.lastError));
            EXPECT_EQ(Listed(client.mail.Refused_For_Now), c.forNow);
            EXPECT_EQ(Listed(client.mail.Refused_For_Good), c.forGood);
            // False even where both recipients were refused at RCPT: MAIL FROM had been answered
            // by then, so the transaction had begun.
            EXPECT_FALSE(client.mail.Failed_Before_Mail);
        }
    }
}

// LHLO refused: no HELO of the old kind follows; the send fails before its
// transaction, which ends the delivery's phase.
TEST(SendMailLmtp, RefusedLhloEndsTheSessionWithoutHelo)
{
    for (const char* refusal : {"500 5.5.1 unknown command", "421 4.3.2 shutting down"}) {
        SCOPED_TRACE(refusal);
        ScriptedServer server;
        // QUIT is the very next command the script accepts, so a fallback to HELO, which the
        // client does make after a refused EHLO in SMTP, would break the script here.
        server.addScript({"S: 220 lmtp ready", "C: LHLO client.test", std::string("S: ") + refusal, "C: QUIT",
                          "S: 221 bye", "X"});
        ASSERT_TRUE(server.listen());
        Client client(server);
        MakeLmtp(client);
        ASSERT_TRUE(client.send()) << server.report();
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_FALSE(client.mail.Message_Accepted);
        EXPECT_EQ(int(client.mail.Last_Error), int(SendMailError::Unexpected_Response));
        // No MAIL FROM went out, unlike in the table of cases above, where this flag must stay
        // false.
        EXPECT_TRUE(client.mail.Failed_Before_Mail);
    }
}

// One connection for several messages: no envelope goes ahead behind an end
// of data (the server's replies to it would be read as the recipients'), and
// a message nobody took leaves the connection in step for the next one.
TEST(SendMailLmtp, KeptConnectionSendsEachEnvelopeAfterTheRepliesBefore)
{
    std::vector<std::string> s = {"S~ 220 lmtp ready", "C: LHLO client.test", "S~ 250-lmtp", "S~ 250 PIPELINING"};
    // Played twice on the same connection. The three 250 replies answer MAIL FROM and the two RCPT
    // TO, and 354 answers DATA.
    const std::vector<std::string> envelope = {"C: MAIL FROM:<a@x>", "C: RCPT TO:<r@y>", "C: RCPT TO:<b@y>",
                                               "C: DATA", "S~ 250 ok", "S~ 250 ok", "S~ 250 ok", "S~ 354 go",
                                               "U: ."};
    s.insert(s.end(), envelope.begin(), envelope.end());
    // Two refusals, one per recipient, end the first message. The second envelope follows with no
    // RSET and no new LHLO between them; a client that read only one would take the other for the
    // reply to its next MAIL FROM.
    s.insert(s.end(), {"S~ 550 gone", "S~ 550 gone"});
    s.insert(s.end(), envelope.begin(), envelope.end());
    s.insert(s.end(), {"S~ 250 saved", "S~ 250 saved", "C: QUIT", "S~ 221 bye", "X"});
    RecordedWrites writes;
    ScriptedServer server;
    server.addScript(Script(s));
    ASSERT_TRUE(server.listen());
    Client client(server);
    MakeLmtp(client);
    client.mail.KeepConnectionOpen = true;
    // Offers the client the next message while the first is still under way, which tempts it to
    // send that envelope early. Without this hook the check on the writes below would prove
    // little.
    client.mail.OnPrepareNext = [](SendMail&, SendMail::TNextMessage& next) {
        next.Fields.TO_Address = "r@y";
        next.Fields.ListTo = {"b@y"};
        next.Fields.FROM_Address = "a@x";
        next.Fields.MailText = {"L1"};
        return true;
    };
    ASSERT_TRUE(client.send()) << server.report();
    EXPECT_FALSE(client.mail.Message_Accepted);
    EXPECT_EQ(int(client.mail.Last_Error), int(SendMailError::Recipient_Rejected));
    client.mail.TO_Address = "r@y";
    client.mail.ListTo = {"b@y"};
    ASSERT_TRUE(client.send()) << server.report();
    EXPECT_TRUE(client.mail.Message_Accepted);
    // With the connection kept open the client does not say QUIT by itself after the second
    // message, yet the script waits for it.
    client.mail.QuitSession();
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 1u);
    // The script alone cannot show an early envelope, as those bytes would simply wait in the
    // server's input until it reads them. The client's writes do show it: the final "." and MAIL
    // would stand in one write.
    for (const std::string& write : RecordedWrites::Writes())
        EXPECT_EQ(write.find(".\r\nMAIL"), std::string::npos) << fixtures::Printable(write);
}

// The server named by the full path of a Unix socket: connected there
// without a lookup or a port.
TEST(SendMailLmtp, UnixSocketPathConnectsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/lmtp";
    ScriptedServer server;
    // This server offers no PIPELINING, so the commands come one by one, and it expects a single
    // recipient.
    server.addScript({"S: 220 lmtp ready", "C: LHLO client.test", "S: 250 lmtp", "C: MAIL FROM:<a@x>", "S: 250 ok",
                      "C: RCPT TO:<r@y>", "S: 250 ok", "C: DATA", "S: 354 go", "U: .", "S: 250 saved", "C: QUIT",
                      "S: 221 bye", "X"});
    ASSERT_TRUE(server.listen());
    // Makes the socket path lead to the scripted server, which therefore has to be listening
    // already.
    ASSERT_TRUE(server.relayFrom(path));
    Client client(server);
    MakeLmtp(client);
    // Takes out the second recipient that MakeLmtp added; the script has only one RCPT TO.
    client.mail.ListTo.clear();
    client.mail.SetSMTP_Server(path);
    client.mail.SetSMTP_Port(1);  // not used
    ASSERT_TRUE(client.send()) << server.report();
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(client.mail.Message_Accepted);

    // No socket there: not found, before any transaction.
    Client missing(server);
    MakeLmtp(missing);
    // The directory exists and only the socket is absent, so the failure comes from the path
    // itself. It is reported like a host name that cannot be resolved.
    missing.mail.SetSMTP_Server(dir.path().toStdString() + "/none");
    ASSERT_TRUE(missing.send());
    EXPECT_FALSE(missing.mail.Message_Accepted);
    EXPECT_EQ(int(missing.mail.Last_Error), int(SendMailError::Resolution_Error));
    EXPECT_TRUE(missing.mail.Failed_Before_Mail);
}

}  // namespace
}  // namespace fervane::smtp
