// SendMail with PIPELINING: the envelope and DATA in one write, the replies
// matched in order, against a scripted server whose every reply is trickled;
// each dialogue also played without PIPELINING, where the client must keep to
// the command-by-command transcript.
#include "net/SocketFunctions.h"
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/PipelinedClient.h"
#include "tests/smtp/SendMailSetUp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// Greeting, EHLO (offering PIPELINING or not) and the login.
std::vector<std::string> Hello(bool pipelining)
{
    // The second "C: *" stands for the login, so this opening suits only a client that has a user
    // name. PIPELINING is spelled in mixed case because EHLO keywords are matched without regard
    // to case. When it is not offered, another extension takes its line and the reply keeps its
    // length.
    return {"S~ 220 ready",     "C: *", "S~ 250-sink", "S~ 250-AUTH PLAIN",
            pipelining ? "S~ 250-Pipelining" : "S~ 250-ENHANCEDSTATUSCODES", "S~ 250 8BITMIME", "C: *", "S~ 235 ok"};
}

// What the client must report after a dialogue. The errors are compared in order, each as "E", the
// error's number and its text, such as "E20 b@y" for a refused recipient.
struct Outcome {
    bool accepted;
    SendMailError lastError;
    std::vector<std::string> errors;
};

// The replies are stored per command and not as a script, so that PipelinedScript and
// LockStepScript can arrange the same server answers in two different orders.
struct Dialogue {
    const char* name;
    std::vector<std::string> extraTo;             // recipients after r@y
    // Must not be empty: the first digit of its last line decides whether the lock-step script
    // goes on to the recipients.
    std::vector<std::string> mail;                // reply lines to MAIL FROM
    // One entry per address, in the order Addresses gives; entry 0 belongs to r@y.
    std::vector<std::vector<std::string>> rcpt;   // reply lines to each RCPT TO
    std::vector<std::string> data;                // reply lines to DATA ({}: none comes)
    std::vector<std::string> after;               // script steps after DATA's reply
    Outcome outcome;
    // Replaces the steps after DATA's reply and nothing earlier; a lock-step dialogue that ends
    // before DATA uses neither list.
    std::vector<std::string> afterLockStep;       // when it differs ({}: same)
    Outcome lockStep;                             // outcome without PIPELINING
    int timeout = 5;
};

// Gives the recipients in the order of the RCPT TO commands. Scripts, expected refusals and the
// expected envelope all use it, so an index into rcpt means the same address everywhere.
std::vector<std::string> Addresses(const Dialogue& d)
{
    std::vector<std::string> out{"r@y"};
    out.insert(out.end(), d.extraTo.begin(), d.extraTo.end());
    return out;
}

// Each line becomes a step of its own, so a multi-line reply reaches the client in pieces. An
// empty list adds nothing, which is how a missing reply to DATA is written.
void AddReply(std::vector<std::string>& script, const std::vector<std::string>& lines)
{
    for (const auto& l : lines)
        script.push_back("S~ " + l);
}

// With PIPELINING the server reads all three commands before it says a word:
// a client that waited for a reply would stall the script.
std::vector<std::string> PipelinedScript(const Dialogue& d)
{
    std::vector<std::string> s = Hello(true);
    s.push_back("C: MAIL FROM:<a@x>");
    for (const auto& a : Addresses(d))
        s.push_back("C: RCPT TO:<" + a + ">");
    s.push_back("C: DATA");
    // The replies keep the order of the commands: MAIL FROM, each RCPT TO, DATA. For two
    // recipients that makes four replies, and the client has to count them, since a bare "250 ok"
    // does not say what it answers.
    AddReply(s, d.mail);
    for (const auto& r : d.rcpt)
        AddReply(s, r);
    AddReply(s, d.data);
    s.insert(s.end(), d.after.begin(), d.after.end());
    // Keeps the connection open and silent, so the client has to run into its own time-out and not
    // into a disconnect.
    if (d.data.empty())
        s.push_back("H");
    return s;
}

// Puts each reply right behind its command and stops where the client has no reason to go on:
// after a refused MAIL FROM, or when no recipient was taken. Replies the dialogue holds for later
// commands are then left out.
std::vector<std::string> LockStepScript(const Dialogue& d)
{
    std::vector<std::string> s = Hello(false);
    s.push_back("C: MAIL FROM:<a@x>");
    AddReply(s, d.mail);
    // The client leaves at once, so the 503 replies listed for RCPT TO and DATA occur only in the
    // pipelined run, where those commands were already sent.
    if (d.mail.back()[0] != '2') {
        s.insert(s.end(), {"C: QUIT", "S~ 221 bye"});
        return s;
    }
    const auto addresses = Addresses(d);
    bool anyTaken = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        s.push_back("C: RCPT TO:<" + addresses[i] + ">");
        AddReply(s, d.rcpt[i]);
        anyTaken = anyTaken || d.rcpt[i].back()[0] == '2';
    }
    // The dialogue's answer to DATA, be it 354 or 554, matters only with PIPELINING. That is why
    // both "all refused for good" rows come to the same lock-step script.
    if (!anyTaken) {
        // Nobody to deliver to: no DATA, the transaction is reset.
        s.insert(s.end(), {"C: RSET", "S~ 250 reset", "C: QUIT", "S~ 221 bye"});
        return s;
    }
    s.push_back("C: DATA");
    AddReply(s, d.data);
    const auto& after = d.afterLockStep.empty() ? d.after : d.afterLockStep;
    s.insert(s.end(), after.begin(), after.end());
    if (d.data.empty())
        s.push_back("H");
    return s;
}

// The content is read up to the line with the lone ".", then the server takes the message and the
// client says goodbye.
const std::vector<std::string> kDelivered = {"U: .", "S~ 250 queued", "C: QUIT", "S~ 221 bye"};
const std::vector<std::string> kQuitted = {"C: QUIT", "S~ 221 bye"};  // a refusal ends the session

TEST(SendMailPipelining, RepliesMatchedInOrderAndTheSameDialogueInLockStep)
{
    const Outcome sent{true, SendMailError::No_Error, {}};
    // One recipient taken makes the send a success, though each refusal is still reported as E20.
    // With none taken, 550 and 553 give Recipient_Rejected, but 450 beside 550 gives
    // Unexpected_Response, since a later try may work. After a refused MAIL FROM only that refusal
    // is reported, not the 503 replies that follow from it.
    const std::vector<Dialogue> dialogues = {
        {"all accepted", {"b@y"}, {"250 ok"}, {{"250 ok"}, {"250 ok"}}, {"354 go"}, kDelivered, sent, {}, sent},
        {"one of two recipients refused", {"b@y"}, {"250 ok"}, {{"250 ok"}, {"550-no such", "550 user"}},
         {"354 go"}, kDelivered, {true, SendMailError::No_Error, {"E20 b@y"}}, {},
         {true, SendMailError::No_Error, {"E20 b@y"}}},
        {"all refused for good, DATA refused", {"b@y"}, {"250 ok"}, {{"550 no"}, {"553 no"}},
         {"554 no valid recipients"}, kQuitted, {false, SendMailError::Recipient_Rejected, {"E20 r@y", "E20 b@y"}},
         {}, {false, SendMailError::Recipient_Rejected, {"E20 r@y", "E20 b@y"}}},
        // The lone "." comes right after DATA: no content for nobody.
        {"all refused for good, DATA taken", {"b@y"}, {"250 ok"}, {{"550 no"}, {"550 no"}}, {"354 go"},
         {"C: .", "S~ 554 no valid recipients", "C: QUIT", "S~ 221 bye"},
         {false, SendMailError::Recipient_Rejected, {"E20 r@y", "E20 b@y"}},
         {}, {false, SendMailError::Recipient_Rejected, {"E20 r@y", "E20 b@y"}}},
        {"all refused, one for now", {"b@y"}, {"250 ok"}, {{"450-busy", "450 later"}, {"550 no"}},
         {"503 no recipients"}, kQuitted, {false, SendMailError::Unexpected_Response, {"E20 r@y", "E20 b@y"}}, {},
         {false, SendMailError::Unexpected_Response, {"E20 r@y", "E20 b@y"}}},
        {"4xx to one recipient, the other taken", {"b@y"}, {"250 ok"}, {{"451 later"}, {"250 ok"}}, {"354 go"},
         kDelivered, {true, SendMailError::No_Error, {"E20 r@y"}}, {},
         {true, SendMailError::No_Error, {"E20 r@y"}}},
        {"MAIL refused", {"b@y"}, {"550 sender refused"}, {{"503 need MAIL"}, {"503 need MAIL"}},
         {"503 need MAIL"}, {"C: QUIT", "S~ 221 bye"},
         {false, SendMailError::Unexpected_Response, {"E13 550 sender refused"}}, {},
         {false, SendMailError::Unexpected_Response, {"E13 550 sender refused"}}},
        {"no reply to DATA", {}, {"250 ok"}, {{"250 ok"}}, {}, {},
         {false, SendMailError::Timed_Out, {"E8 Connection timed out"}}, {},
         {false, SendMailError::Timed_Out, {"E8 Connection timed out"}}, 1},
    };

    for (const auto& d : dialogues) {
        for (const bool pipelining : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (pipelining ? ", pipelined" : ", lock-step"));
            const Outcome& expected = pipelining ? d.outcome : d.lockStep;
            // Set up for each run and before the client exists, so that the count of envelopes
            // below concerns this dialogue alone.
            RecordedWrites writes;
            ScriptedServer server;
            server.addScript(Script(pipelining ? PipelinedScript(d) : LockStepScript(d)));
            ASSERT_TRUE(server.listen());
            Client client(server);
            client.mail.ListTo = d.extraTo;
            client.mail.TimeoutConnect = d.timeout;
            // True means the send came to its end, not that it succeeded: refused and timed-out
            // dialogues must pass here too.
            ASSERT_TRUE(client.send()) << server.report();
            EXPECT_TRUE(server.waitFinished(5000)) << server.report();
            EXPECT_TRUE(server.ok()) << server.report();
            EXPECT_EQ(client.done, 1);
            EXPECT_TRUE(client.doneLast);
            EXPECT_FALSE(client.mail.Busy());
            EXPECT_EQ(client.mail.Message_Accepted, expected.accepted);
            EXPECT_EQ(int(client.mail.Last_Error), int(expected.lastError));
            EXPECT_EQ(client.errors, expected.errors);
            // Each refused recipient with the server's whole reply, for now
            // or for good by its code.
            std::vector<std::string> forNow, forGood;
            // If MAIL FROM was refused, the 503 replies to RCPT TO say nothing about the
            // recipients, so both lists must stay empty.
            if (d.mail.back()[0] == '2') {
                for (std::size_t i = 0; i < d.rcpt.size(); ++i) {
                    std::string reply;
                    // Joins a multi-line reply the way the client stores it: {"450-busy", "450
                    // later"} becomes "450-busy / 450 later".
                    for (const auto& line : d.rcpt[i])
                        reply += (reply.empty() ? "" : " / ") + line;
                    // The first digit sorts the refusal: 2 is no refusal, 4 is for now, anything
                    // else for good. In "all refused, one for now", r@y lands in the first list
                    // and b@y in the second.
                    if (reply[0] != '2')
                        (reply[0] == '4' ? forNow : forGood).push_back(Addresses(d)[i] + " " + reply);
                }
            }
            auto listed = [](const std::vector<SendMail::TRefusedRecipient>& refused) {
                std::vector<std::string> out;
                for (const auto& r : refused)
                    out.push_back(r.Address + " " + r.Reply);
                return out;
            };
            EXPECT_EQ(listed(client.mail.Refused_For_Now), forNow);
            EXPECT_EQ(listed(client.mail.Refused_For_Good), forGood);

            std::string envelope = "MAIL FROM:<a@x>\r\n";
            for (const auto& a : Addresses(d))
                envelope += "RCPT TO:<" + a + ">\r\n";
            envelope += "DATA\r\n";
            const auto& w = RecordedWrites::Writes();
            // Compares whole writes, so an envelope split in two, or one with other bytes
            // attached, does not count. In lock-step no write may hold all the commands.
            EXPECT_EQ(std::count(w.begin(), w.end(), envelope), pipelining ? 1 : 0);
            if (!expected.accepted) {
                // QUIT after a refusal, none after a time-out or when the
                // recipients' refusals end a pipelined send.
                EXPECT_TRUE(server.waitClientClosed(0, 5000));
                // The script already says whether this dialogue ends with QUIT, so the expectation
                // is taken from there. The received lines are read only after the client has
                // closed, when no late QUIT can be missed.
                const auto script = pipelining ? PipelinedScript(d) : LockStepScript(d);
                const bool quits = std::find(script.begin(), script.end(), "C: QUIT") != script.end();
                const auto lines = server.receivedLines(0);
                EXPECT_EQ(std::find(lines.begin(), lines.end(), "QUIT") != lines.end(), quits);
            }
        }
    }
}

TEST(SendMailPipelining, KeptConnectionPipelinesEachSend)
{
    // Greeting and login stand once at the top: all three messages have to go over this one
    // session.
    std::vector<std::string> s = Hello(true);
    for (const char* to : {"r@y", "s@y"}) {
        s.insert(s.end(), {"C: MAIL FROM:<a@x>", std::string("C: RCPT TO:<") + to + ">", "C: DATA", "S~ 250 ok",
                           "S~ 250 ok", "S~ 354 go", "U: .", "S~ 250 stored"});
    }
    // The last message is written out apart from the loop because QUIT and the close follow it.
    s.insert(s.end(), {"C: MAIL FROM:<a@x>", "C: RCPT TO:<t@y>", "C: DATA", "S~ 250 ok", "S~ 250 ok", "S~ 354 go",
                       "U: .", "S~ 250 stored", "C: QUIT", "S~ 221 bye", "X"});
    RecordedWrites writes;
    ScriptedServer server;
    server.addScript(Script(s));
    ASSERT_TRUE(server.listen());
    Client client(server);
    client.mail.KeepConnectionOpen = true;
    for (const char* to : {"r@y", "s@y", "t@y"}) {
        SCOPED_TRACE(to);
        client.mail.ListTo.clear();
        client.mail.TO_Address = to;
        // Set before each send, as it decides what the client does after that message: stay for
        // r@y and s@y, say QUIT after t@y.
        client.mail.KeepConnectionOpen = std::string(to) != "t@y";  // the last one says QUIT
        ASSERT_TRUE(client.send()) << server.report();
        EXPECT_TRUE(client.mail.Message_Accepted);
        EXPECT_TRUE(client.errors.empty());
    }
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(client.done, 3);
    // Each envelope must be a write of its own, exactly once, so PIPELINING learned from the one
    // EHLO still holds for the second and third message.
    const auto& w = RecordedWrites::Writes();
    for (const char* to : {"r@y", "s@y", "t@y"})
        EXPECT_EQ(std::count(w.begin(), w.end(), std::string("MAIL FROM:<a@x>\r\nRCPT TO:<") + to + ">\r\nDATA\r\n"), 1)
            << to;
}

// What a server offered belongs to its connection: a later connection greeted
// with HELO (its EHLO refused), or whose EHLO does not offer it, goes command
// by command.
TEST(SendMailPipelining, OfferHoldsForItsConnectionOnly)
{
    // The only connection that offers PIPELINING. It closes after its message, which forces the
    // client to greet the next server afresh.
    std::vector<std::string> first = Hello(true);
    first.insert(first.end(), {"C: MAIL FROM:<a@x>", "C: RCPT TO:<r@y>", "C: DATA", "S~ 250 ok", "S~ 250 ok",
                               "S~ 354 go", "U: .", "S~ 250 stored", "X"});
    const std::vector<std::string> lockStep = {"C: MAIL FROM:<a@x>", "S~ 250 ok", "C: RCPT TO:<r@y>", "S~ 250 ok",
                                               "C: DATA", "S~ 354 go", "U: .", "S~ 250 stored"};
    // The first "C: *" is the refused EHLO, the second the HELO. No login step follows, because a
    // reply to HELO offers no extensions and so no AUTH.
    std::vector<std::string> second = {"S~ 220 ready", "C: *", "S~ 502 unknown", "C: *", "S~ 250 hello"};  // HELO
    second.insert(second.end(), lockStep.begin(), lockStep.end());
    second.push_back("X");
    std::vector<std::string> third = Hello(false);
    third.insert(third.end(), lockStep.begin(), lockStep.end());
    third.push_back("X");
    RecordedWrites writes;
    ScriptedServer server;
    for (const auto* script : {&first, &second, &third})
        server.addScript(Script(*script));
    ASSERT_TRUE(server.listen());
    Client client(server);
    client.mail.KeepConnectionOpen = true;  // each server closes after its message
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The second script has no step for a login, so the user name is blank for that send and
        // set again for the third.
        client.mail.SMTP_User = i == 1 ? "" : "joe";
        client.mail.ListTo.clear();
        client.mail.TO_Address = "r@y";
        ASSERT_TRUE(client.send()) << server.report();
        EXPECT_TRUE(client.mail.Message_Accepted);
        // The client must have noticed the close before the next send; otherwise it could still
        // try the old connection, and the scripts would no longer match the sends.
        ASSERT_TRUE(WaitUntil([&] { return !client.mail.IsConnected; }, 5000));
    }
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 3u);
    EXPECT_TRUE(client.errors.empty());
    // Index 1 is the second connection. A search from the end that may only match at position 0
    // tests for a prefix, so this confirms that the HELO path was really taken.
    EXPECT_EQ(server.receivedLines(1).at(0).rfind("EHLO ", 0), 0u);
    EXPECT_EQ(server.receivedLines(1).at(1).rfind("HELO ", 0), 0u);
    // A script of single replies is also met by a pipelining client: the
    // writes tell them apart.
    const auto& w = RecordedWrites::Writes();
    // The whole envelope in one write belongs to the first connection; MAIL FROM alone in a write
    // must appear twice, once for each of the other two.
    EXPECT_EQ(std::count(w.begin(), w.end(), "MAIL FROM:<a@x>\r\nRCPT TO:<r@y>\r\nDATA\r\n"), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), "MAIL FROM:<a@x>\r\n"), 2);
}

}  // namespace
}  // namespace fervane::smtp
