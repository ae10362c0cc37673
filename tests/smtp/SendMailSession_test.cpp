// The SMTP dialogue against a scripted server on loopback: a catalogue of
// faults (each a script and the outcome it must give), the exact commands and
// DATA bytes the client sends, and the done notice coming once and last.
#include "net/SocketFunctions.h"
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/SendMailSetUp.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

// The events hold the numeric value of an enumerator, so expected texts in this file read "E13
// ..." or "I8 ...".
std::string Code(SendMailError e) { return std::to_string(int(e)); }
std::string Code(SendMailInfo i) { return std::to_string(int(i)); }

// A SendMail with every event recorded in order.
struct Client {
    SendMail mail;
    std::vector<std::string> events;  // "I<code> addinfo", "E<code> addinfo", "done"
    int done = 0;

    // The handlers capture this, so a Client must not be copied or moved. Data_Sent notices are
    // left out of the event list, so tests that count or compare events do not see them. The done
    // notice goes into the same list as the errors, which lets a test check that nothing came
    // after it.
    Client()
    {
        mail.OnMailInfo = [this](SendMail&, SendMailInfo i, const std::string& a) {
            if (i != SendMailInfo::Data_Sent)
                events.push_back("I" + Code(i) + " " + a);
        };
        mail.OnMailError = [this](SendMail&, SendMailError e, const std::string& a) {
            events.push_back("E" + Code(e) + " " + a);
        };
        mail.OnDone = [this](SendMail&) {
            ++done;
            events.push_back("done");
        };
    }
    // Reads the server's address, so the server has to be listening already. Tests change single
    // fields afterwards, because those set here would otherwise replace them.
    void prepare(const ScriptedServer& server) { AimAt(mail, server); }
    // Starts a send and waits (bounded) for its done notice, then a little
    // longer to catch a second one.
    bool send(int ms = 10000)
    {
        // Read before the action starts, so a done notice fired inside SetAction counts as well.
        const int before = done;
        mail.SetAction(TMailAction::Send_Mail);
        const bool ended = WaitUntil([&] { return done > before; }, ms);
        // The condition is never true, so this runs the event loop for the full 50 ms. A second
        // done notice would arrive here and break the callers' check that done is 1.
        WaitUntil([] { return false; }, 50);
        return ended;
    }
    // The error events in their order of arrival, with the "E" and the code still in front.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.starts_with("E"))
                out.push_back(e);
        return out;
    }
    // Compares prefixes, so a short code also matches longer ones: "I1" would count "I13 ..." too.
    // A blank after the code, as in "I14 ", makes the match exact.
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

// The lines after DATA for the message that prepare() sets up, when a test changes nothing. The
// two "*" entries accept whatever the client writes there. The last entry is the period that ends
// the data, and the empty line before it is part of what the client sends.
const std::vector<std::string> kComposedL1 = {
    "From: <a@x>", "To: r@y", "*", "*", "MIME-Version: 1.0", "Content-Type: text/plain; charset=\"us-ascii\"", "",
    "L1", "", ".",
};

// Joins script pieces into one list, in the order given, so that a case spells out just the step
// it is about.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Turns plain lines into script steps that the client must send exactly, "L1" becoming "C: L1".
std::vector<std::string> Expect(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back("C: " + l);
    return out;
}

// The EHLO reply is a single line without extensions, so a script that starts with this must see
// MAIL FROM without SIZE= or BODY=.
const std::vector<std::string> kHello = {"S: 220 ready", "C: *", "S: 250 hello"};
// Sender and recipient are those of prepare(). A test that changes either one writes its own
// envelope steps.
const std::vector<std::string> kEnvelope = {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 250 ok"};
const std::vector<std::string> kData = {"C: DATA", "S: 354 go"};
const std::string kQuit = "C: QUIT";
const std::string kBye = "S: 221 bye";

struct FaultCase {
    const char* name;
    // The steps run in order. "C:" is a line the client must send and "C: *" takes any line, "S:"
    // answers with a line, "S~" sends it trickled, "R:" sends text with its escapes but no added
    // line break, "U: ." reads on to the closing period, "W:" waits that many milliseconds, "H"
    // keeps the connection open and "X" closes it.
    std::vector<std::string> script;
    bool accepted;
    // Stays No_Error for an accepted message even when a recipient was refused on the way; that
    // refusal shows up in errors alone.
    SendMailError lastError;
    std::vector<std::string> errors;  // error events, in order
    // Runs after prepare(), so it can override what was set there. The null default lets a row
    // leave it out.
    std::function<void(SendMail&)> setup = nullptr;
};

TEST(SendMailSession, FaultCatalogue)
{
    // The code class decides. A 5yz to EHLO leads to HELO, a 4yz does not. At the end of data 452
    // gives Unexpected_Response but 552 gives Recipient_Rejected, as does 552 to a MAIL FROM with
    // SIZE=, while 553 there does not. Reply lines are joined with " / " after control characters
    // and trailing blanks are dropped. An overlong line is quoted up to 512 bytes, "220 " and 508
    // letters. The text "a\n.\nb" goes out as three lines: a, .., b.
    const std::vector<FaultCase> cases = {
        {"plain send, exact DATA, QUIT",
         Lines({kHello, kEnvelope, kData, Expect(kComposedL1), {"S: 250 queued", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {}},
        {"multi-line replies, trickled",
         Lines({{"S~ 220-first", "S: 220-second", "S~ 220 third", "C: *", "S: 250-sink", "S~ 250 hello",
                 "C: MAIL FROM:<a@x>", "S: 250-a", "S: 250 ok"},
                {"C: RCPT TO:<r@y>", "S: 250 ok"}, kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {}},
        {"reply split across reads",
         Lines({{"R: 22", "W: 50", "R: 0 ready\\r", "W: 50", "R: \\n", "C: *", "R: 250 hel", "W: 30", "R: lo\\r\\n"},
                kEnvelope, kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {}},
        {"greeting refused", {"S: 421 busy", "C: QUIT", "S: 221 bye"}, false, SendMailError::Unexpected_Response,
         {"E13 421 busy"}},
        {"EHLO refused for good, then HELO refused",
         {"S: 220 ready", "C: *", "S: 502 unknown", "C: *", "S: 501 no", "C: QUIT", "X"}, false,
         SendMailError::Unexpected_Response, {"E13 501 no"}},
        {"EHLO refused for now: no HELO", {"S: 220 ready", "C: *", "S: 421 closing", "C: QUIT", "X"}, false,
         SendMailError::Unexpected_Response, {"E13 421 closing"}},
        {"MAIL FROM with SIZE= refused as too large: for good, nothing uploaded",
         {"S: 220 ready", "C: *", "S: 250-sink", "S: 250 SIZE 10", "C: *", "S: 552 5.3.4 too big", kQuit, kBye},
         false, SendMailError::Recipient_Rejected, {"E13 552 5.3.4 too big"}},
        {"MAIL FROM refused, temporary", Lines({kHello, {"C: MAIL FROM:<a@x>", "S: 451 later", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 451 later"}},
        {"MAIL FROM refused for good", Lines({kHello, {"C: MAIL FROM:<a@x>", "S: 553 5.7.1 sender", kQuit, kBye}}),
         false, SendMailError::Unexpected_Response, {"E13 553 5.7.1 sender"}},
        {"DATA refused", Lines({kHello, kEnvelope, {"C: DATA", "S: 554 no", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 554 no"}},
        {"end of data refused for now", Lines({kHello, kEnvelope, kData, {"U: .", "S: 452 full", kQuit, kBye}}),
         false, SendMailError::Unexpected_Response, {"E13 452 full"}},
        {"end of data refused for good, reply lines cleaned and joined",
         Lines({kHello, kEnvelope, kData,
                {"U: .", "R: 552-5.3.4 Message size \\x1b[1m \\r\\n552 5.3.4 exceeds fixed limit\\r\\n", kQuit,
                 kBye}}),
         false, SendMailError::Recipient_Rejected, {"E13 552-5.3.4 Message size [1m / 552 5.3.4 exceeds fixed limit"}},
        // Only a well-formed 2yz reply ends a step as success; 354 only DATA.
        {"end of data answered 600", Lines({kHello, kEnvelope, kData, {"U: .", "S: 600 what", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 600 what"}},
        {"end of data answered 354", Lines({kHello, kEnvelope, kData, {"U: .", "S: 354 again", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 354 again"}},
        {"end of data answered 199", Lines({kHello, kEnvelope, kData, {"U: .", "S: 199 info", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 199 info"}},
        {"end of data answered without a code, trickled",
         Lines({kHello, kEnvelope, kData, {"U: .", "S~ ok fine", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 ok fine"}},
        {"end of data answered 2500", Lines({kHello, kEnvelope, kData, {"U: .", "S: 2500 ok", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 2500 ok"}},
        {"malformed line inside a reply", Lines({kHello, kEnvelope, kData, {"U: .", "S: 250-ok", "S: junk", kQuit, kBye}}),
         false, SendMailError::Unexpected_Response, {"E13 250-ok / junk"}},
        {"greeting 354", {"S: 354 ready", "C: QUIT", "S: 221 bye"}, false, SendMailError::Unexpected_Response,
         {"E13 354 ready"}},
        {"DATA answered 250", Lines({kHello, kEnvelope, {"C: DATA", "S: 250 ok", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 250 ok"}},
        {"DATA answered 334", Lines({kHello, kEnvelope, {"C: DATA", "S: 334 VXNlcm5hbWU6", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 334 VXNlcm5hbWU6"}},
        {"MAIL FROM answered 354", Lines({kHello, {"C: MAIL FROM:<a@x>", "S: 354 go", kQuit, kBye}}), false,
         SendMailError::Unexpected_Response, {"E13 354 go"}},
        {"QUIT after a refusal unanswered: the outcome stands",
         Lines({kHello, {"C: MAIL FROM:<a@x>", "S: 451 later", kQuit, "H"}}), false,
         SendMailError::Unexpected_Response, {"E13 451 later"}, [](SendMail& m) { m.TimeoutConnect = 1; }},
        {"QUIT after a refusal answered by a close", Lines({kHello, {"C: MAIL FROM:<a@x>", "S: 451 later", kQuit, "X"}}),
         false, SendMailError::Unexpected_Response, {"E13 451 later"}},
        {"endless reply line", {"R: 220 " + std::string(5000, 'z'), "H"}, false, SendMailError::Timed_Out,
         {"E8 the reply line did not end within 4096 bytes: 220 " + std::string(508, 'z')}},
        {"close after the greeting", {"S: 220 ready", "X"}, false, SendMailError::Premature_Disconnect,
         {"E17 Prematurely Disconnected"}},
        {"close during DATA", Lines({kHello, kEnvelope, kData, {"X"}}), false, SendMailError::Premature_Disconnect,
         {"E17 Prematurely Disconnected"}},
        {"silent server times out", {"S: 220 ready", "C: *", "H"}, false, SendMailError::Timed_Out,
         {"E8 Connection timed out"},
         [](SendMail& m) { m.TimeoutConnect = 1; }},
        {"second of three recipients refused",
         Lines({kHello,
                {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 250 ok", "C: RCPT TO:<b@y>",
                 "S: 550-no such", "S: 550 user", "C: RCPT TO:<c@y>", "S: 250 ok"},
                kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {"E20 b@y"},
         [](SendMail& m) { m.ListTo = {"b@y|Bee"}; m.Listcc = {"c@y"}; }},
        {"every recipient refused for good",
         Lines({kHello,
                {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 550 no", "C: RCPT TO:<b@y>",
                 "S: 553 no", "C: RSET", "S: 250 reset", kQuit, kBye}}),
         false, SendMailError::Recipient_Rejected, {"E20 r@y", "E20 b@y"},
         [](SendMail& m) { m.ListBcc = {"b@y"}; }},
        {"every recipient refused, one only for now",
         Lines({kHello,
                {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 450 later", "C: RCPT TO:<b@y>",
                 "S: 550 no", "C: RSET", "S: 250 reset", kQuit, kBye}}),
         false, SendMailError::Unexpected_Response, {"E20 r@y", "E20 b@y"},
         [](SendMail& m) { m.ListTo = {"b@y"}; }},
        {"paths of 256 octets sent whole",
         Lines({kHello, {"C: MAIL FROM:<" + std::string(254, 'm') + ">", "S: 250 ok",
                         "C: RCPT TO:<" + std::string(254, 'r') + ">", "S: 250 ok"},
                kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {},
         [](SendMail& m) { m.FROM_Address = std::string(254, 'm'); m.TO_Address = std::string(254, 'r'); }},
        {"composed text dot-stuffed, bare LF sent as CR LF",
         Lines({kHello, kEnvelope, kData,
                Expect({"From: <a@x>", "To: r@y", "*", "*", "MIME-Version: 1.0",
                        "Content-Type: text/plain; charset=\"us-ascii\"", "", "..", "...two", "a", "..", "b", "", "."}),
                {"S: 250 ok", "C: QUIT", "S: 221 bye"}}),
         true, SendMailError::No_Error, {},
         [](SendMail& m) { m.MailText = {".", "..two", "a\n.\nb"}; }},
    };

    // Each case gets its own server and Client, so no connection, event or setting reaches the
    // next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.addScript(Script(c.script));
        // Listening comes before prepare(), which needs the server's port.
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        if (c.setup)
            c.setup(client.mail);
        ASSERT_TRUE(client.send()) << server.report();
        // The client can be done before the server has played its last steps, so the script is
        // awaited first. ok() then tells whether what the client sent matched it.
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(client.done, 1);
        // back() needs a non-empty list; the successful send() above guarantees that at least
        // "done" is in it.
        EXPECT_EQ(client.events.back(), "done");
        EXPECT_EQ(client.mail.Message_Accepted, c.accepted);
        EXPECT_EQ(int(client.mail.Last_Error), int(c.lastError));
        EXPECT_EQ(client.errors(), c.errors);
        EXPECT_FALSE(client.mail.Busy());
        // A send that fails on a reply ends the session with QUIT (the script
        // expects it); one that fails otherwise drops the connection.
        const bool quits = std::find(c.script.begin(), c.script.end(), kQuit) != c.script.end();
        // receivedLines(0) needs a first connection, hence the count in the condition.
        if (!c.accepted && !quits && server.connectionCount() == 1) {
            for (const auto& line : server.receivedLines(0))
                EXPECT_NE(line, "QUIT");
        }
        // After an "X" the server itself closes, so waiting for the client's close would prove
        // nothing. In the other failed cases the client has to let go of the connection.
        const bool serverCloses = std::find(c.script.begin(), c.script.end(), "X") != c.script.end();
        if (!c.accepted && !serverCloses && server.connectionCount() == 1) {
            EXPECT_TRUE(server.waitClientClosed(0, 5000));
        }
        // The error text after the four characters of "E13 " is the reply itself, so "E13 451
        // later" must leave "451 later" in Last_Reply.
        if (!c.accepted && !c.errors.empty() && c.errors.back().starts_with("E13 ")) {
            EXPECT_EQ(client.mail.Last_Reply, c.errors.back().substr(4));
        }
    }
}

// The primary recipient r@y goes first and is accepted, b@y from ListTo is refused. One accepted
// recipient is enough for DATA to follow and for the last error to stay No_Error.
TEST(SendMailSession, RefusedRecipientIsReportedAndTheSendGoesOn)
{
    ScriptedServer server;
    server.addScript(Script(Lines({kHello,
                                   {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 250 ok",
                                    "C: RCPT TO:<b@y>", "S: 550 no"},
                                   kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.ListTo = {"b@y"};
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.ok()) << server.report();
    // The refusal is announced twice, first as an info event and then as an error, both with the
    // address alone.
    const std::vector<std::string> expected = {"I8 b@y", "E20 b@y"};
    std::vector<std::string> refusal;
    // The other info events are skipped, so this check depends just on the order of the two
    // refusal events.
    for (const auto& e : client.events)
        if (e.starts_with("I8") || e.starts_with("E"))
            refusal.push_back(e);
    EXPECT_EQ(refusal, expected);
    EXPECT_EQ(client.count("I4"), 1);  // Message_Sent
    EXPECT_EQ(client.mail.Last_Error, SendMailError::No_Error);
}

TEST(SendMailSession, KeptConnectionServesTwoSends)
{
    // One script for both sends: after "250 first" the next line must be MAIL FROM, so a QUIT, a
    // RSET or a second EHLO in between would fail it.
    ScriptedServer server;
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 first"},
                                   {"C: MAIL FROM:<a@x>", "S: 250 ok", "C: RCPT TO:<s@y>", "S: 250 ok"}, kData,
                                   {"U: .", "S: 250 second", "H"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.KeepConnectionOpen = true;
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(client.mail.Message_Accepted);
    EXPECT_TRUE(client.mail.IsConnected);

    // The checks on the first event and on "I0" below are about the second send alone.
    client.events.clear();
    // A send puts the primary recipient into ListTo. Left there, r@y would still be a recipient of
    // the second message, whose script expects s@y alone.
    client.mail.ListTo.clear();  // as the hosts do before each message
    client.mail.TO_Address = "s@y";
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(client.done, 2);
    EXPECT_TRUE(client.mail.Message_Accepted);
    ASSERT_FALSE(client.events.empty());
    // Two blanks: one separates code and text, the other is the text itself.
    EXPECT_EQ(client.events.front(), "I1  ");  // the stand-in for the HELO reply
    EXPECT_EQ(client.count("I0"), 0);          // no new connection

    // An abort ends the connection without QUIT and without another OnDone.
    client.mail.AbortSession();
    client.mail.CloseSocket();
    EXPECT_TRUE(server.waitClientClosed(0, 5000));
    // Gives a late done notice 50 ms to show up before the count is checked again.
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(client.done, 2);
    for (const auto& line : server.receivedLines(0))
        EXPECT_NE(line, "QUIT");
}

// The server closes 50 ms after accepting the first message, while no send is running. The second
// script starts with a greeting again, so the next send has to connect and say EHLO anew.
TEST(SendMailSession, KeptConnectionClosedBetweenSendsIsOpenedAgain)
{
    ScriptedServer server;
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 first", "W: 50", "X"}})));
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 second", "H"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.KeepConnectionOpen = true;
    ASSERT_TRUE(client.send());
    // The wait also runs the event loop, without which the client could not notice the close.
    ASSERT_TRUE(WaitUntil([&] { return !client.mail.IsConnected; }, 5000));
    EXPECT_EQ(client.done, 1);  // the close between sends ends no send
    EXPECT_EQ(client.count("I3"), 1);
    EXPECT_TRUE(client.errors().empty());

    // The first send left r@y in the list; emptied, the second one starts from TO_Address alone.
    client.mail.ListTo.clear();
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_TRUE(client.mail.Message_Accepted);
    EXPECT_EQ(client.done, 2);
}

TEST(SendMailSession, CancelWhileTheServerDoesNotReadData)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/big.bin";
    {
        // The inner block closes the stream, so all 16 MiB are on disk before the client opens the
        // file.
        std::ofstream f(path, std::ios::binary);
        f << std::string(16 * 1024 * 1024, 'b');
    }
    ScriptedServer server;
    // The server accepts DATA and then stops reading for two seconds. Network buffers fill up, and
    // the cancel meets a client that cannot write any further.
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"P: 2000", "H"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.Attachments = {path};
    // Far longer than the 500 ms before the cancel, so no time-out can end the send first.
    client.mail.TimeoutConnect = 30;
    // Fires while send() runs the event loop. The lambda refers to the local client, which is
    // still alive then because send() waits for the end.
    QTimer::singleShot(500, [&] { client.mail.SetAction(TMailAction::Cancel_SendMail); });
    ASSERT_TRUE(client.send());
    EXPECT_EQ(client.done, 1);
    // A cancel is recorded in Last_Error but raises no error event, and it leaves ListTo empty.
    EXPECT_EQ(client.mail.Last_Error, SendMailError::Cancelled);
    EXPECT_TRUE(client.errors().empty());
    EXPECT_FALSE(client.mail.Message_Accepted);
    EXPECT_TRUE(client.mail.ListTo.empty());
    // Waiting for the close first means that the bytes counted below are final.
    EXPECT_TRUE(server.waitClientClosed(0, 8000));
    const std::string got = server.received(0);
    EXPECT_EQ(got.find("\r\n.\r\n"), std::string::npos) << "the end of data went out after a cancel";
    // The attachment alone is 16 MiB and grows by a third in base64, so fewer bytes than that show
    // that the upload stopped partway.
    EXPECT_LT(got.size(), 16u * 1024 * 1024);
}

// The time-out must also run while the client is waiting to write, not just while it waits for a
// reply. The server pauses for 6 s, and the client has to give up after about 1 s without
// progress.
TEST(SendMailSession, ServerThatStopsReadingTimesOut)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/big.eml";
    std::ofstream(path, std::ios::binary) << std::string(16 * 1024 * 1024, 'b');
    ScriptedServer server;
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"P: 6000", "H"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    // What is sent here is the stored file, so the text from prepare() is removed.
    client.mail.MailText.clear();
    client.mail.DirectMessage = path;
    client.mail.TimeoutConnect = 1;
    // The bound of 8 s leaves room for a slow machine; a send that hung would fail here instead of
    // blocking the test run.
    ASSERT_TRUE(client.send(8000));
    EXPECT_EQ(client.mail.Last_Error, SendMailError::Timed_Out);
    EXPECT_EQ(client.errors(), std::vector<std::string>{"E8 Connection timed out"});
    EXPECT_EQ(client.done, 1);
}

TEST(SendMailSession, StoredMessageGoesOutWithDotStuffing)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/20261222001.eml";
    {
        std::ofstream f(path, std::ios::binary);
        // The file has a line with a leading period and no line break at its end. The client must
        // double the period and finish the last line before the closing one.
        f << "From: x@y\r\nSubject: s\r\n\r\n.leading\r\n" << std::string(300, 'w') << "\r\nlast";
    }
    ScriptedServer server;
    // The extra header goes behind the file's own headers and before the empty line that ends
    // them. Placed any later it would become part of the text.
    server.addScript(Script(Lines({kHello, kEnvelope, kData,
                                   Expect({"From: x@y", "Subject: s", "X-Fwd: 1", "", "..leading",
                                           std::string(300, 'w'), "last", "."}),
                                   {"S: 250 ok", "C: QUIT", "S: 221 bye"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.MailText.clear();
    client.mail.DirectMessage = path;
    client.mail.Headers = {"X-Fwd: 1"};
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(client.mail.Message_Accepted);
    // The event carries the file name without its directory.
    EXPECT_EQ(client.count("I11 20261222001.eml"), 1);
}

// MAIL FROM carries what the EHLO reply offers: SIZE= with the octets to
// come, BODY=8BITMIME for content with 8-bit bytes; a HELO session nothing.
// The envelope sender, when set, replaces the From address in MAIL FROM only.
TEST(SendMailSession, MailFromParametersFollowTheOffer)
{
    QTemporaryDir dir;
    const std::string eightBit = dir.path().toStdString() + "/8bit.eml";
    const std::string sevenBit = dir.path().toStdString() + "/7bit.eml";
    // Counted as 12 for the subject line, 2 for the empty line and 7 for the text, in which the
    // accented letter takes two bytes. The file below has one byte less there.
    std::ofstream(eightBit, std::ios::binary) << "Subject: s\r\n\r\ncaf\xc3\xa9\r\n";  // 21 octets
    std::ofstream(sevenBit, std::ios::binary) << "Subject: s\r\n\r\ncafe\r\n";        // 20 octets
    // Keywords come one to a line in a multi-line reply; the hyphen after 250 says that more lines
    // follow.
    const std::vector<std::string> offersBoth = {"S: 250-sink", "S: 250-SIZE 1000000", "S: 250 8BITMIME"};
    struct Row {
        const char* name;
        // Starts with the reply to EHLO. The row with the refused EHLO therefore also contains the
        // HELO line and its answer.
        std::vector<std::string> hello;  // after the greeting
        std::string file;
        std::vector<std::string> headers;
        std::string envelopeSender;
        std::string mailFrom;
    };
    // SIZE= counts the added header too: 20 octets of the file plus 8 for "X-F: 1" with its line
    // break give 28. BODY=8BITMIME needs both the offer and a byte above 127, so the 7-bit file
    // goes without it. The keyword is recognised in lower case as well.
    const std::vector<Row> rows = {
        {"both offered, 8-bit file", offersBoth, eightBit, {}, "", "MAIL FROM:<a@x> SIZE=21 BODY=8BITMIME"},
        {"both offered, 7-bit file and a header", offersBoth, sevenBit, {"X-F: 1"}, "", "MAIL FROM:<a@x> SIZE=28"},
        {"8BITMIME only", {"S: 250-sink", "S: 250 8bitmime"}, eightBit, {}, "", "MAIL FROM:<a@x> BODY=8BITMIME"},
        {"nothing offered", {"S: 250 sink"}, eightBit, {}, "", "MAIL FROM:<a@x>"},
        {"EHLO refused, HELO session", {"S: 500 what", "C: *", "S: 250 hi"}, eightBit, {}, "", "MAIL FROM:<a@x>"},
        {"envelope sender", {"S: 250 sink"}, sevenBit, {}, "bounce@me.example", "MAIL FROM:<bounce@me.example>"},
        // No file: a composed message with 8-bit text.
        {"composed 8-bit text", {"S: 250-sink", "S: 250 8BITMIME"}, "", {}, "", "MAIL FROM:<a@x> BODY=8BITMIME"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.addScript(Script(Lines({{"S: 220 ready", "C: *"}, row.hello,
                                       {"C: " + row.mailFrom, "S: 250 ok", "C: RCPT TO:<r@y>", "S: 250 ok"}, kData,
                                       {"U: .", "S: 250 ok", kQuit, kBye}})));
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        // MailText still holds the text from prepare(), but SIZE=21 counts the file alone, so a
        // stored message takes precedence. An empty path selects the composed message.
        client.mail.DirectMessage = row.file;
        if (row.file.empty())
            client.mail.MailText = {"Gr\xc3\xbc\xc3\x9f""e"};
        client.mail.Headers = row.headers;
        client.mail.Envelope_Sender = row.envelopeSender;
        ASSERT_TRUE(client.send());
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_TRUE(client.mail.Message_Accepted);
        // rfind from position 0 is 0 just when the line starts with "EHLO ". This holds for the
        // HELO row too, since EHLO is tried first.
        EXPECT_EQ(server.receivedLines(0).front().rfind("EHLO ", 0), 0u);
    }
}

// The envelope sender leaves the composed From: header as it is.
TEST(SendMailSession, EnvelopeSenderLeavesTheFromHeader)
{
    ScriptedServer server;
    // The first line after DATA must still carry a@x, although MAIL FROM named the bounce address.
    server.addScript(Script(Lines({kHello,
                                   {"C: MAIL FROM:<bounce@me.example>", "S: 250 ok", "C: RCPT TO:<r@y>", "S: 250 ok"},
                                   kData, {"C: From: <a@x>", "U: .", "S: 250 ok", kQuit, kBye}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.Envelope_Sender = "bounce@me.example";
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
}

// EHLO names the configured name, else the host's qualified name, else the
// local end of the connection as an address literal; a name with a blank is
// not sent.
TEST(SendMailSession, GreetingNamesTheHost)
{
    // The test asks the system for the canonical name itself, because the expected greeting
    // depends on the machine it runs on.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // The array is zeroed and the call gets one byte less than its size, so the name ends in a NUL
    // even if it was cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string qualified;
    // The list is valid only when the call returns 0, so reading and freeing it both happen inside
    // this branch.
    if (::getaddrinfo(host, nullptr, &hints, &list) == 0) {
        if (list->ai_canonname)
            qualified = list->ai_canonname;
        ::freeaddrinfo(list);
    }
    // A name without a period is not a qualified one. Cleared, it makes the rows below expect the
    // address literal.
    if (qualified.find('.') == std::string::npos)
        qualified.clear();
    struct Row {
        const char* bind;
        std::string heloName;
        std::string expected;
    };
    // An empty name and one with a blank give the same greeting. Without a qualified host name the
    // IPv6 row expects "[IPv6:::1]", which is the tag "IPv6:" followed by the address "::1".
    const std::vector<Row> rows = {
        {"127.0.0.1", "mx.example.org", "EHLO mx.example.org"},
        {"127.0.0.1", "", "EHLO " + (qualified.empty() ? "[127.0.0.1]" : qualified)},
        {"127.0.0.1", "bad name", "EHLO " + (qualified.empty() ? "[127.0.0.1]" : qualified)},
        {"::1", "", "EHLO " + (qualified.empty() ? "[IPv6:::1]" : qualified)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heloName + " " + row.bind);
        ScriptedServer server(std::string(row.bind) == "::1" ? ScriptedServer::Family::IPv6
                                                             : ScriptedServer::Family::IPv4);
        // The greeting is compared exactly here, unlike in kHello, which takes any line.
        server.addScript(Script(Lines({{"S: 220 ready", "C: " + row.expected, "S: 250 hi"}, kEnvelope, kData,
                                       {"U: .", "S: 250 ok", kQuit, kBye}})));
        // IPv4 loopback has to work, so failing there is an error. A machine without IPv6 skips
        // instead; that row comes last, so leaving the test loses no other row.
        if (!server.listen()) {
            ASSERT_STRNE(row.bind, "127.0.0.1");
            GTEST_SKIP() << "no IPv6 loopback";
        }
        Client client;
        client.prepare(server);
        client.mail.HELO_Name = row.heloName;
        ASSERT_TRUE(client.send());
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
    }
}

// The first connection closes right after the greeting, so the stored file was set but not sent.
// The second script lists the composed message line by line, and any content left over from the
// file would break it.
TEST(SendMailSession, StoredMessageOfAFailedSendIsNotReused)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/stale.eml";
    std::ofstream(path, std::ios::binary) << "Subject: stale\r\n\r\nold\r\n";
    ScriptedServer server;
    server.addScript({"S: 220 ready", "X"});
    server.addScript(Script(Lines({kHello, kEnvelope, kData, Expect(kComposedL1), {"S: 250 ok", "C: QUIT", "S: 221 bye"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    client.mail.DirectMessage = path;
    ASSERT_TRUE(client.send());
    EXPECT_EQ(client.mail.Last_Error, SendMailError::Premature_Disconnect);
    client.mail.ListTo.clear();
    client.mail.TO_Address = "r@y";
    // Clearing the path is what selects the composed message again; the client must not hold on to
    // the file from the failed send.
    client.mail.DirectMessage.clear();
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(client.mail.Message_Accepted);
}

// Sends that end before any connection: each gives its error (or none), one
// OnDone, and no connection at all.
TEST(SendMailSession, RefusedBeforeConnecting)
{
    struct Row {
        const char* name;
        std::function<void(SendMail&)> setup;
        std::vector<std::string> errors;
        SendMailError lastError;
    };
    // A missing recipient raises an error event yet leaves Last_Error at No_Error. A line break in
    // an address would start a new SMTP command, so it is refused. The string with the NUL needs
    // its length of 5, or it would end at the NUL. 254 octets plus two brackets make the 256
    // allowed, so 255 is one too many; the message quotes the first 64.
    const Row rows[] = {
        {"no recipient", [](SendMail& m) { m.TO_Address.clear(); }, {"E18 Mail Destination Error"},
         SendMailError::No_Error},
        {"stored file missing", [](SendMail& m) { m.DirectMessage = "/nonexistent/m.eml"; },
         {"E4 Cannot open message file \"/nonexistent/m.eml\""}, SendMailError::Internal_Error},
        {"line break in the sender", [](SendMail& m) { m.FROM_Address = "a@x>\r\nRCPT TO:<evil@z"; },
         {"E4 Address holds a line break or NUL; nothing was sent"}, SendMailError::Internal_Error},
        {"NUL in a recipient", [](SendMail& m) { m.ListBcc = {std::string("b@y\0c", 5)}; },
         {"E4 Address holds a line break or NUL; nothing was sent"}, SendMailError::Internal_Error},
        // A path is at most 256 octets with its brackets: never sent cut.
        {"recipient of 255 octets", [](SendMail& m) { m.Listcc = {std::string(255, 'c')}; },
         {"E4 Address " + std::string(64, 'c') + "... is longer than 254 octets; nothing was sent"},
         SendMailError::Internal_Error},
        {"envelope sender of 255 octets", [](SendMail& m) { m.Envelope_Sender = std::string(255, 'e'); },
         {"E4 Address " + std::string(64, 'e') + "... is longer than 254 octets; nothing was sent"},
         SendMailError::Internal_Error},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // The server listens without a script, so that a connection attempt would succeed and be
        // counted.
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        // Comes after prepare() so that the row's one bad field replaces a good one.
        row.setup(client.mail);
        ASSERT_TRUE(client.send());
        EXPECT_EQ(client.done, 1);
        EXPECT_EQ(client.errors(), row.errors);
        EXPECT_EQ(int(client.mail.Last_Error), int(row.lastError));
        EXPECT_EQ(server.connectionCount(), 0u);
        // The client must not even have announced a connection.
        EXPECT_EQ(client.count("I0"), 0);
    }
}

TEST(SendMailSession, LookupOnceThenTheAddressFound)
{
    ScriptedServer server;
    for (int i = 0; i < 2; ++i)
        server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    // Replaces the numeric address from prepare() with a name that has to be looked up.
    client.mail.SetSMTP_Server("localhost");
    ASSERT_TRUE(client.send());
    EXPECT_EQ(client.count("I15 localhost"), 1);  // Resolving
    EXPECT_EQ(client.count("I14 "), 1);           // Connecting
    // Emptied so that the counts below cover the second send, which must use the address found
    // before and announce no new lookup.
    client.events.clear();
    client.mail.ListTo.clear();
    client.mail.TO_Address = "r@y";
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(client.count("I15"), 0);
    EXPECT_EQ(client.count("I14"), 0);
    EXPECT_TRUE(client.mail.Message_Accepted);
}

TEST(SendMailSession, ConnectRefusedAndSocketsUnavailable)
{
    std::uint16_t port = 0;
    {
        // The system picks a free port and the block's end closes the listener, so connecting to
        // that port is normally refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Client refused;
    refused.mail.SetSMTP_Server("127.0.0.1");
    refused.mail.SetSMTP_Port(port);
    refused.mail.TO_Address = "r@y";
    ASSERT_TRUE(refused.send());
    EXPECT_EQ(refused.mail.Last_Error, SendMailError::Connection_Refused);
    EXPECT_EQ(refused.errors(), std::vector<std::string>{"E12 Connection Refused"});
    EXPECT_EQ(refused.done, 1);
    // A numeric address needs no lookup, so none may be announced.
    EXPECT_EQ(refused.count("I15"), 0);

    // A provider that fails to load, which stands for a machine where sockets cannot be started.
    struct Missing : net::TSocketProvider {
        bool Load() override { return false; }
        void Unload() override {}
        bool Bind(net::TSocketFunctions&) override { return false; }
    } missing;
    // Stays in force to the end of the test. The provider is declared before it and so outlives
    // it, and the client created after it is destroyed first.
    net::TScopedSocketProvider use(&missing);
    Client unstarted;
    unstarted.mail.SetSMTP_Server("127.0.0.1");
    unstarted.mail.SetSMTP_Port(port);
    unstarted.mail.TO_Address = "r@y";
    ASSERT_TRUE(unstarted.send());
    EXPECT_EQ(unstarted.mail.Last_Error, SendMailError::Winsock_Not_Initialized);
    // The whole event list is compared: the error, then the done notice, and no info event before
    // them.
    EXPECT_EQ(unstarted.events, (std::vector<std::string>{"E1 Winsock not initiliazed", "done"}));
}

TEST(SendMailSession, SurfaceRules)
{
    ScriptedServer server;
    server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.prepare(server);
    EXPECT_EQ(client.mail.SMTP_Port(), server.port());
    EXPECT_EQ(SendMail().SMTP_Port(), 25);
    // The call is accepted but has no effect on the version reported.
    client.mail.SetVersion("other");
    EXPECT_EQ(client.mail.Version(), "SendMail 1.3.9");

    // SetAction returns while the send is still running, since the dialogue needs the event loop.
    // The action reads None again at once.
    client.mail.SetAction(TMailAction::Send_Mail);
    EXPECT_EQ(client.mail.Action(), TMailAction::None);
    // The name is empty, so the entry ends in the separator.
    EXPECT_EQ(client.mail.ListTo, std::vector<std::string>{"r@y|"});  // the primary recipient on top
    client.mail.SetAction(TMailAction::Send_Mail);                  // busy: ignored
    // A second send would have raised this event again; the single script would not have served it
    // either.
    EXPECT_EQ(client.count("I13"), 1);
    ASSERT_TRUE(WaitUntil([&] { return client.done == 1; }));
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(client.mail.Message_Accepted);
    EXPECT_EQ(client.mail.TO_Address, "r@y");

    // A cancel with nothing running changes Last_Error and fires no OnDone.
    client.mail.SetAction(TMailAction::Cancel_SendMail);
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(client.mail.Last_Error, SendMailError::Cancelled);
    EXPECT_EQ(client.done, 1);

    // A plain list operation, independent of any send.
    client.mail.Attachments = {"a", "b"};
    client.mail.ClearAttachments();
    EXPECT_TRUE(client.mail.Attachments.empty());
}

TEST(SendMailSession, PrimaryRecipientTakenFromTheLists)
{
    // The lists are the input; address and name are what TO_Address and TO_Name must hold
    // afterwards, and rcpt is the expected order of RCPT TO.
    struct Row { std::vector<std::string> to, cc, bcc; std::string address, name; std::vector<std::string> rcpt; };
    // The first entry of To is taken, else that of Cc, else that of Bcc. "b@y|Bob" is split at the
    // bar into address and name, and the chosen entry still gets just one RCPT TO.
    const Row rows[] = {
        {{"b@y|Bob", "c@y"}, {}, {}, "b@y", "Bob", {"b@y", "c@y"}},
        {{}, {"c@y|"}, {"d@y"}, "c@y", "", {"c@y", "d@y"}},
        {{}, {}, {"d@y"}, "d@y", "", {"d@y"}},
    };
    for (const auto& row : rows) {
        // Built per row because the number of RCPT TO steps differs.
        std::vector<std::string> script = {"S: 220 ready", "C: *", "S: 250 hello", "C: MAIL FROM:<a@x>", "S: 250 ok"};
        for (const auto& r : row.rcpt) {
            script.push_back("C: RCPT TO:<" + r + ">");
            script.push_back("S: 250 ok");
        }
        script.insert(script.end(), {"C: DATA", "S: 354 go", "U: .", "S: 250 ok", "C: QUIT", "S: 221 bye"});
        ScriptedServer server;
        server.addScript(Script(script));
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        // Removes the recipient from prepare(); as long as one is set there is nothing to take
        // from the lists.
        client.mail.TO_Address.clear();
        client.mail.ListTo = row.to;
        client.mail.Listcc = row.cc;
        client.mail.ListBcc = row.bcc;
        ASSERT_TRUE(client.send());
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(client.mail.TO_Address, row.address);
        EXPECT_EQ(client.mail.TO_Name, row.name);
    }
}

}  // namespace
}  // namespace fervane::smtp

namespace fervane::smtp {
namespace {

// The reply to the end of data is awaited longer than the idle time-out; the
// longer wait still ends at once when the server closes.
TEST(SendMailSession, EndOfDataReplyAwaitedLongerThanTheIdleTimeOut)
{
    struct Row {
        const char* name;
        std::vector<std::string> tail;  // after the end of data
        int idle, dataEndWait;
        bool accepted;
        SendMailError lastError;
        int withinMs;  // the send must end before this
    };
    // The longer of the two settings counts, both in seconds. A reply after 2 s is in time with 1
    // and 4, and also with 3 and 1. Without a reply, 1 and 2 time out after 2 s. The last row has
    // a wait of 60 s but must end within 5 s, because the server closes.
    const Row rows[] = {
        {"reply after 2 s, idle 1 s, wait 4 s", {"U: .", "W: 2000", "S: 250 ok", "C: QUIT", "S: 221 bye"}, 1, 4, true,
         SendMailError::No_Error, 8000},
        {"reply after 2 s, idle 3 s longer than the wait", {"U: .", "W: 2000", "S: 250 ok", "C: QUIT", "S: 221 bye"}, 3,
         1, true, SendMailError::No_Error, 8000},
        {"no reply: the longer wait strikes", {"U: .", "H"}, 1, 2, false, SendMailError::Timed_Out, 8000},
        {"closed while waiting", {"U: .", "X"}, 1, 60, false, SendMailError::Premature_Disconnect, 5000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.addScript(Script(Lines({kHello, kEnvelope, kData, row.tail})));
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        client.mail.TimeoutConnect = row.idle;
        client.mail.DataEndWaitSeconds = row.dataEndWait;
        // The row's own limit is the check that the wait did not last too long.
        ASSERT_TRUE(client.send(row.withinMs)) << server.report();
        EXPECT_TRUE(server.waitFinished(3000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(client.mail.Message_Accepted, row.accepted);
        EXPECT_EQ(int(client.mail.Last_Error), int(row.lastError));
        EXPECT_EQ(client.mail.TimeoutIdle, -1);  // the idle setting is given back
    }
}

// A reply that never ends (more lines, more bytes, or trickled past the
// time-out) fails the send as a time-out does, whatever step awaits it.
TEST(SendMailSession, EndlessRepliesFailAsATimeOut)
{
    // Together with the greeting line these make 1002 lines, past the limit of 1000. The escapes
    // are doubled because the script turns them into line breaks, not the compiler.
    std::string lines;
    for (int i = 0; i < 1001; ++i)
        lines += "250-line " + std::to_string(i) + "\\r\\n";
    // Each line has 4006 bytes with its line break, under the 4096 allowed for one line, and 70
    // lines are far from 1000. Their sum of 280420 passes the 262144 allowed for a whole reply, so
    // that limit is the one to strike.
    std::string fat;
    for (int i = 0; i < 70; ++i)
        fat += "220-" + std::string(4000, 'f') + "\\r\\n";
    // A line every 100 ms keeps the connection from ever being idle for long. The 40 lines take
    // about 4 s, so a limit of 2 s on the reply as a whole has to end it.
    std::vector<std::string> trickle = {"S: 220 ready", "C: *"};
    for (int i = 0; i < 40; ++i) {
        trickle.push_back("S: 250-still here");
        trickle.push_back("W: 100");
    }
    trickle.push_back("H");
    struct Row {
        const char* name;
        std::vector<std::string> script;
        std::string error;
    };
    const Row rows[] = {
        {"greeting of endless lines", {"R: 220-x\\r\\n" + lines, "H"},
         "E8 the reply did not end within 1000 lines: 220-x / 250-line 0 / 250-line 1"},
        {"EHLO-sized lines past the byte bound", {"R: " + fat, "H"}, "E8 the reply did not end within 262144 bytes: "},
        {"HELO reply trickled past the time-out", trickle, "E8 the reply did not end within 2 seconds"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.addScript(Script(row.script));
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        client.mail.TimeoutConnect = 2;
        ASSERT_TRUE(client.send(8000)) << server.report();
        EXPECT_EQ(client.mail.Last_Error, SendMailError::Timed_Out);
        // Checked with an assertion because the next line reads the first entry.
        ASSERT_EQ(client.errors().size(), 1u);
        // The message goes on with quoted reply text, so it is compared up to the length of the
        // expected beginning.
        EXPECT_EQ(client.errors()[0].substr(0, row.error.size()), row.error);
        EXPECT_FALSE(client.mail.Message_Accepted);
        EXPECT_TRUE(server.waitClientClosed(0, 3000));
    }
}

// The end of a phase: the kept connection says QUIT and waits for the reply;
// no OnDone, no error, also when the server does not answer or has gone.
TEST(SendMailSession, QuitSessionEndsAKeptConnection)
{
    struct Row {
        const char* name;
        std::vector<std::string> tail;
        bool quitSent;
    };
    const Row rows[] = {
        {"answered", {"C: QUIT", "S: 221 bye", "H"}, true},
        {"answered with a refusal", {"C: QUIT", "S: 500 what", "H"}, true},
        {"not answered", {"C: QUIT", "H"}, true},
        {"closed before", {"X"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.addScript(Script(Lines({kHello, kEnvelope, kData, {"U: .", "S: 250 ok"}, row.tail})));
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        // Also bounds the wait for an answer to QUIT, so the unanswered row ends well within the 4
        // s allowed below.
        client.mail.TimeoutConnect = 1;
        client.mail.KeepConnectionOpen = true;
        ASSERT_TRUE(client.send());
        ASSERT_TRUE(client.mail.Message_Accepted);
        // The client has to notice the close first; this row is about calling QuitSession with no
        // connection left.
        if (!row.quitSent) {
            EXPECT_TRUE(WaitUntil([&] { return !client.mail.IsConnected; }, 2000));
        }
        client.mail.QuitSession();
        EXPECT_TRUE(WaitUntil([&] { return !client.mail.Busy(); }, 4000));
        EXPECT_TRUE(server.waitFinished(3000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        // The one notice comes from the send before. Ending the session adds none and leaves the
        // outcome of that send as it was, even when QUIT is answered with 500.
        EXPECT_EQ(client.done, 1);
        EXPECT_TRUE(client.errors().empty());
        EXPECT_FALSE(client.mail.IsConnected);
        EXPECT_TRUE(client.mail.Message_Accepted);
        EXPECT_EQ(client.mail.Last_Error, SendMailError::No_Error);
    }
}

// The token command runs beside the event loop: the send waits for it in a
// state of its own, a failed run ends the send before any connect, and a
// cancel meanwhile ends it at once, without the command's result.
TEST(SendMailSession, TokenCommandRunsWithoutHoldingTheSession)
{
    struct Row {
        const char* name;
        const char* command;
        int cancelAfterMs;  // -1: no cancel
        SendMailError lastError;
        std::vector<std::string> errors;
    };
    // The first command exits at once with a failure. The second would run for 5 s, but the send
    // is cancelled after 200 ms and must end within 3 s, which it could not if it waited for the
    // command.
    const Row rows[] = {
        {"failed run", "/bin/false", -1, SendMailError::Token_Failed, {"E" + Code(SendMailError::Token_Failed) + " *"}},
        {"cancel while it runs", "/bin/sleep 5", 200, SendMailError::Cancelled, {}},
    };
    for (const auto& r : rows) {
        ScriptedServer server;
        ASSERT_TRUE(server.listen());
        Client client;
        client.prepare(server);
        client.mail.Security = settings::TTlsMode::StartTls;
        client.mail.Token_Command = r.command;
        // Fires inside the wait further down, while the local client is still alive.
        if (r.cancelAfterMs >= 0)
            QTimer::singleShot(r.cancelAfterMs, [&] { client.mail.SetAction(TMailAction::Cancel_SendMail); });
        const auto started = std::chrono::steady_clock::now();
        // Started directly and not through send(), which would return too late to see the state
        // while the command runs.
        client.mail.SetAction(TMailAction::Send_Mail);
        EXPECT_EQ(client.mail.State(), SendMail::TSmtpState::Await_Token) << r.name;
        EXPECT_TRUE(client.mail.Busy()) << r.name;
        EXPECT_EQ(client.done, 0) << r.name;
        ASSERT_TRUE(WaitUntil([&] { return client.done > 0; }, 8000)) << r.name;
        // Leaves time for a second done notice, which the check for exactly one below would catch.
        WaitUntil([] { return false; }, 50);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << r.name;
        EXPECT_EQ(client.done, 1) << r.name;
        EXPECT_EQ(client.mail.Last_Error, r.lastError) << r.name;
        // Keeps the code and replaces the text by "*", as in the expected rows, so the wording of
        // the failure does not matter.
        std::vector<std::string> errors = client.errors();
        for (auto& e : errors)
            e = e.substr(0, e.find(' ')) + " *";
        EXPECT_EQ(errors, r.errors) << r.name;
        // The token is fetched before connecting, so neither a failed nor a cancelled run may
        // reach the server.
        EXPECT_EQ(server.connectionCount(), 0u) << r.name;
        EXPECT_FALSE(client.mail.Busy()) << r.name;
    }
}

}  // namespace
}  // namespace fervane::smtp
