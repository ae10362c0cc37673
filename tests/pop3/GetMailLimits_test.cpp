// The POP3 session's limits against a scripted server: servers without TOP,
// the message size limit (by LIST and by the bytes that arrive), message
// lines longer than any buffer, listings that never end, and how a session
// ends after an error (RSET before QUIT, so nothing marked is deleted).
#include "pop3/GetMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/pop3/ListeningServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace fervane::pop3;
using fervane::fixtures::Printable;
using fervane::fixtures::Listen;
using fervane::fixtures::Script;
using fervane::fixtures::ScriptedServer;
using fervane::fixtures::WaitUntil;

namespace {

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kLogin = {"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK in",
                                         "C: UIDL"};
const std::vector<std::string> kThreeListed = {"S: +OK", "S: 1 u1", "S: 2 u2", "S: 3 u3", "S: ."};
const std::vector<std::string> kQuit = {"C: QUIT", "S: +OK", "X"};
const std::vector<std::string> kResetThenQuit = {"C: RSET", "S: +OK", "C: QUIT", "S: +OK", "X"};

std::vector<std::string> Retr(int n, const std::string& subject, bool dele)
{
    const std::string k = std::to_string(n);
    std::vector<std::string> out = {"C: RETR " + k, "S: +OK", "S: Subject: " + subject, "S: ", "S: body " + k, "S: ."};
    if (dele)
        out.insert(out.end(), {"C: DELE " + k, "S: +OK"});
    return out;
}

// A component whose events are recorded as short texts; the stored bytes are
// rebuilt from OnMessageData as a host writes them (CR LF after each line,
// none after a piece of a longer line), one string per message.
struct Recorder {
    GetMail gm;
    std::vector<std::string> events;
    std::vector<std::string> stored;
    std::string current;
    std::vector<std::string> errors;
    int done = 0;
    bool deleteAll = true;

    // `configure` (if any) sets the component up further.
    explicit Recorder(const std::function<void(GetMail&)>& configure = nullptr)
    {
        gm.User_ID = "joe";
        gm.User_Password = "pw";
        gm.TimeoutConnect = 5;
        gm.OnMessageData = [this](GetMail& g, const std::string& line) {
            current += line;
            if (!g.Msg_LinePiece)
                current += "\r\n";
        };
        gm.OnMessageLoaded = [this](GetMail& g) {
            events.push_back("loaded " + std::to_string(g.Msg_Number));
            stored.push_back(current);
            current.clear();
            g.Opt_Delete = deleteAll;
        };
        gm.OnHeadersLoaded = [this](GetMail& g) { events.push_back("headers " + std::to_string(g.Msg_Number)); };
        gm.OnMessageTooLarge = [this](GetMail& g) {
            events.push_back("too large " + std::to_string(g.Msg_Number) + " " + g.Msg_UniqueID + " size "
                             + std::to_string(g.Msg_Size) + " received " + std::to_string(g.Received_Bytes)
                             + (g.Msg_Subject.empty() ? "" : " " + g.Msg_Subject));
            current.clear();  // what arrived of it is discarded
        };
        gm.OnMailError = [this](GetMail&, GetMailError, const std::string& text) {
            errors.push_back(text);
            events.push_back("error");
        };
        gm.OnDone = [this](GetMail&) {
            ++done;
            events.push_back("done");
        };
        if (configure)
            configure(gm);
    }

    bool Run(ScriptedServer& server, int ms = 15000)
    {
        gm.SetMail_Server(server.host());
        gm.Mail_Port = server.port();
        gm.SetMail_Action(TGetMailAction::Get_Mail);
        const bool ended = WaitUntil([this] { return done > 0; }, ms);
        WaitUntil([] { return false; }, 50);
        return ended && done == 1;
    }
};

std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += "  " + Printable(e, 200) + "\n";
    return s;
}

struct Row {
    const char* name;
    std::vector<std::string> script;
    std::function<void(GetMail&)> configure;
    std::vector<std::string> events;  // exactly these, in this order
    std::vector<std::string> stored;  // the bytes of each message handed on
    GetMailError error = GetMailError::No_Error;
};

void RunRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, row.script));
        Recorder r(row.configure);
        r.deleteAll = !r.gm.Opt_Preview;  // a previewing mailbox leaves its mail
        ASSERT_TRUE(r.Run(server)) << Join(r.events);
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(r.events, row.events) << Join(r.events);
        EXPECT_EQ(r.stored, row.stored);
        EXPECT_EQ(r.gm.Last_Error, row.error);
    }
}

}  // namespace

// A server without TOP is read with RETR alone; the preview's size check
// then rests on the LIST sizes.
TEST(GetMailLimits, ServerWithoutTopIsReadWithRetr)
{
    auto preview = [](GetMail& g) { g.Opt_Preview = true; };
    const std::vector<std::string> listSizes = {"C: LIST", "S: +OK", "S: 1 40", "S: 2 5000", "S: 3 40", "S: ."};
    RunRows({
        {"TOP refused: RETR for this message and the rest, no preview",
         Cat(Cat(kLogin, kThreeListed),
             Cat(Cat({"C: LIST", "S: +OK", "S: 1 40", "S: 2 40", "S: 3 40", "S: .", "C: TOP 1 0", "S: -ERR unknown command"},
                     Cat(Retr(1, "a", false), Retr(2, "b", false))),
                 Cat(Retr(3, "c", false), kQuit))),
         preview,
         {"loaded 1", "loaded 2", "loaded 3", "done"},
         {"Subject: a\r\n\r\nbody 1\r\n", "Subject: b\r\n\r\nbody 2\r\n", "Subject: c\r\n\r\nbody 3\r\n"}},
        {"TOP refused, a message over the limit by LIST: reported, not fetched",
         Cat(Cat(kLogin, kThreeListed),
             Cat(Cat(listSizes, {"C: TOP 1 0", "S: -ERR no"}), Cat(Retr(1, "a", false), Cat(Retr(3, "c", false), kQuit)))),
         [](GetMail& g) {
             g.Opt_Preview = true;
             g.Size_Limit = 1000;
         },
         {"loaded 1", "too large 2 u2 size 5000 received 0", "loaded 3", "done"},
         {"Subject: a\r\n\r\nbody 1\r\n", "Subject: c\r\n\r\nbody 3\r\n"}},
        {"TOP refused when asked for the header of one over the limit",
         Cat(Cat(kLogin, kThreeListed),
             Cat(Cat(listSizes, Retr(1, "a", true)), Cat({"C: TOP 2 0", "S: -ERR no"}, Cat(Retr(3, "c", true), kQuit)))),
         [](GetMail& g) { g.Size_Limit = 1000; },
         {"loaded 1", "too large 2 u2 size 5000 received 0", "loaded 3", "done"},
         {"Subject: a\r\n\r\nbody 1\r\n", "Subject: c\r\n\r\nbody 3\r\n"}},
    });
}

// The size limit holds for a mailbox that deletes its mail as well: one over
// it by LIST is named from its header and neither fetched nor deleted; one
// exactly at it is fetched; one whose bytes pass it while it arrives (a LIST
// that lies) is read past, not handed on further and not deleted; the
// session goes on either way.
TEST(GetMailLimits, SizeLimitForEveryMailbox)
{
    std::vector<std::string> lying = {"C: RETR 2", "S: +OK", "S: Subject: liar", "S: "};
    for (int i = 0; i < 40; ++i)
        lying.push_back("S: " + std::string(98, 'z'));
    lying.push_back("S: .");
    RunRows({
        {"over the limit by LIST: its header for the report, no RETR, no DELE",
         Cat(Cat(kLogin, kThreeListed),
             Cat(Cat({"C: LIST", "S: +OK", "S: 1 1000", "S: 2 1001", "S: 3 10", "S: ."}, Retr(1, "a", true)),
                 Cat({"C: TOP 2 0", "S: +OK", "S: Subject: big", "S: From: x@example.org", "S: ."},
                     Cat(Retr(3, "c", true), kQuit)))),
         [](GetMail& g) { g.Size_Limit = 1000; },
         {"loaded 1", "too large 2 u2 size 1001 received 0 big", "loaded 3", "done"},
         {"Subject: a\r\n\r\nbody 1\r\n", "Subject: c\r\n\r\nbody 3\r\n"}},
        {"previewing: the same, the header asked once",
         Cat(Cat(kLogin, {"S: +OK", "S: 1 u1", "S: 2 u2", "S: ."}),
             Cat({"C: LIST", "S: +OK", "S: 1 2000", "S: 2 10", "S: .", "C: TOP 1 0", "S: +OK", "S: Subject: big", "S: .",
                  "C: TOP 2 0", "S: +OK", "S: Subject: b", "S: ."},
                 Cat(Retr(2, "b", false), kQuit))),
         [](GetMail& g) {
             g.Opt_Preview = true;
             g.Size_Limit = 1000;
         },
         {"too large 1 u1 size 2000 received 0 big", "headers 2", "loaded 2", "done"},
         {"Subject: b\r\n\r\nbody 2\r\n"}},
        {"LIST lies: the bytes pass the limit, the rest is read past",
         Cat(Cat(kLogin, kThreeListed),
             Cat(Cat({"C: LIST", "S: +OK", "S: 1 10", "S: 2 10", "S: 3 10", "S: ."}, Retr(1, "a", true)),
                 Cat(lying, Cat(Retr(3, "c", true), kQuit)))),
         [](GetMail& g) { g.Size_Limit = 1000; },
         {"loaded 1", "too large 2 u2 size 10 received 1017 liar", "loaded 3", "done"},
         {"Subject: a\r\n\r\nbody 1\r\n", "Subject: c\r\n\r\nbody 3\r\n"}},
        {"no limit: no LIST, every message fetched",
         Cat(Cat(kLogin, {"S: +OK", "S: 1 u1", "S: ."}), Cat(Retr(1, "a", true), kQuit)), nullptr,
         {"loaded 1", "done"}, {"Subject: a\r\n\r\nbody 1\r\n"}},
    });
}

// A message line of any length is handed on in pieces that join to exactly
// what the server sent, byte-stuffing undone only at the line's start; the
// end of a long line is data even when it looks like the final dot.
TEST(GetMailLimits, LongMessageLinesArriveInPieces)
{
    const std::string huge(3 * GetMail::MessagePieceLength + 17, 'q');
    Script sc(Cat(kLogin, {"S: +OK", "S: 1 u1", "S: 2 u2", "S: .", "C: RETR 1"}));
    sc.sendBytes("+OK\r\nSubject: long\r\n\r\n.." + huge + "\r\n" + huge + ".\r\n..\r\n" + huge + "\r\n.\r\n");
    for (const auto& line : Cat({"C: DELE 1", "S: +OK"}, Cat(Retr(2, "after", true), kQuit)))
        sc.line(line);
    ScriptedServer server;
    server.addScript(sc);
    ASSERT_TRUE(server.listen());
    Recorder r;
    ASSERT_TRUE(r.Run(server)) << Join(r.events);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report().substr(0, 2000);
    EXPECT_TRUE(server.ok()) << server.report().substr(0, 2000);
    EXPECT_EQ(r.gm.Last_Error, GetMailError::No_Error);
    ASSERT_EQ(r.stored.size(), 2u);
    EXPECT_TRUE(r.stored[0] == "Subject: long\r\n\r\n." + huge + "\r\n" + huge + ".\r\n.\r\n" + huge + "\r\n")
        << "size " << r.stored[0].size();
    EXPECT_EQ(r.stored[1], "Subject: after\r\n\r\nbody 2\r\n");
}

// After an error while the connection is open the session ends with QUIT,
// but once logged in only after RSET has undone every DELE of it; a server
// that refuses RSET gets no QUIT. A listing past its bounds (lines, bytes,
// time) fails like a time-out, with RSET and QUIT sent at once.
TEST(GetMailLimits, ErrorsEndWithResetThenQuit)
{
    std::string endless = "+OK\r\n";
    for (int i = 1; i <= 3000; ++i)
        endless += std::to_string(i) + " id-" + std::to_string(i) + "\r\n";
    std::vector<std::string> slow = Cat(kLogin, {"S: +OK"});
    for (int i = 1; i <= 30; ++i)
        slow.insert(slow.end(), {"S: " + std::to_string(i) + " s" + std::to_string(i), "W: 100"});
    slow.push_back("H");
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::function<void(GetMail&)> configure;
        std::vector<std::string> tail;  // the last commands the server got
        GetMailError error;
        const char* text;  // the start of the error text
    };
    const Case cases[] = {
        {"-ERR to RETR after a DELE: RSET, QUIT",
         Cat(Cat(kLogin, kThreeListed), Cat(Retr(1, "a", true), Cat({"C: RETR 2", "S: -ERR gone"}, kResetThenQuit))),
         nullptr, {"DELE 1", "RETR 2", "RSET", "QUIT"}, GetMailError::Unexpected_Response, "Unexpected response"},
        {"RSET refused: no QUIT",
         Cat(Cat(kLogin, kThreeListed), Cat(Retr(1, "a", true), {"C: RETR 2", "S: -ERR gone", "C: RSET", "S: -ERR no", "H"})),
         nullptr, {"DELE 1", "RETR 2", "RSET"}, GetMailError::Unexpected_Response, "Unexpected response"},
        {"login refused: QUIT alone", {"S: +OK", "C: USER joe", "S: +OK", "C: PASS pw", "S: -ERR no", "C: QUIT", "S: +OK", "X"},
         nullptr, {"PASS pw", "QUIT"}, GetMailError::Access_Denied, "Access Denied"},
        {"listing past its lines", Cat(kLogin, {"R: " + endless, "H"}), [](GetMail& g) { g.MaxReplyLines = 1000; },
         {"UIDL", "RSET", "QUIT"}, GetMailError::Timed_Out, kEndlessReplyText},
        {"listing past its bytes", Cat(kLogin, {"R: " + endless, "H"}), [](GetMail& g) { g.MaxReplyBytes = 4096; },
         {"UIDL", "RSET", "QUIT"}, GetMailError::Timed_Out, kEndlessReplyText},
        {"listing past its time, while lines keep coming", slow, [](GetMail& g) { g.MaxReplySeconds = 1; },
         {"UIDL", "RSET", "QUIT"}, GetMailError::Timed_Out, kEndlessReplyText},
        {"LIST past its lines",
         Cat(Cat(kLogin, {"S: +OK", "S: 1 a", "S: ."}), {"C: LIST", "R: " + endless, "H"}),
         [](GetMail& g) {
             g.Opt_Preview = true;
             g.MaxReplyLines = 1000;
         },
         {"LIST", "RSET", "QUIT"}, GetMailError::Timed_Out, kEndlessReplyText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, c.script));
        Recorder r(c.configure);
        ASSERT_TRUE(r.Run(server, 10000)) << Join(r.events);
        EXPECT_EQ(r.gm.Last_Error, c.error);
        ASSERT_EQ(r.errors.size(), 1u) << Join(r.events);
        EXPECT_EQ(r.errors[0].rfind(c.text, 0), 0u) << r.errors[0];
        EXPECT_TRUE(server.mismatches().empty()) << server.report().substr(0, 3000);
        // The session is over (OnDone came): what it sent is all there.
        ASSERT_TRUE(WaitUntil([&] { return server.clientClosed(0) || server.finished(); }, 5000));
        WaitUntil([] { return false; }, 50);
        const auto sent = server.receivedLines(0);
        ASSERT_GE(sent.size(), c.tail.size()) << Join(sent);
        EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(c.tail.size()), sent.end()), c.tail)
            << Join(sent);
    }
}
