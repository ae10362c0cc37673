// The POP3 session against a scripted fake server on loopback: the dialogue,
// the fault catalogue, unique-id bookkeeping, and exactly one OnDone per
// session, always last.
#include "pop3/GetMail.h"
#include "net/SocketFunctions.h"
#include "support/host/EventLoop.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/pop3/ListeningServer.h"

#include <QAbstractEventDispatcher>
#include <QTcpServer>
#include <gtest/gtest.h>


#include <algorithm>

using namespace fervane::pop3;
using fervane::fixtures::Listen;
using fervane::fixtures::Script;
using fervane::fixtures::ScriptedServer;
using fervane::fixtures::WaitUntil;

namespace {

// Gives an enumerator's own spelling, so expected events can be written as plain text and compared
// with ==. The switch has no default, which lets a compiler warn when an enumerator is added
// without a case. A value without a case becomes "?", which matches no expected event.
const char* InfoName(GetMailInfo i)
{
    switch (i) {
    case GetMailInfo::Connected: return "Connected";
    case GetMailInfo::Disconnected: return "Disconnected";
    case GetMailInfo::Message_Count: return "Message_Count";
    case GetMailInfo::Message_Size: return "Message_Size";
    case GetMailInfo::Bytes_Received: return "Bytes_Received";
    case GetMailInfo::Data_Sent: return "Data_Sent";
    case GetMailInfo::Getting_List: return "Getting_List";
    case GetMailInfo::UIDL_Support: return "UIDL_Support";
    case GetMailInfo::Busy: return "Busy";
    case GetMailInfo::Logged_In: return "Logged_In";
    case GetMailInfo::Logging_In: return "Logging_In";
    case GetMailInfo::Resolving: return "Resolving";
    case GetMailInfo::Connecting: return "Connecting";
    }
    return "?";
}

// A component with every event recorded as one text per event.
struct Session {
    // The handlers set in the constructor capture this Session's address. A copied or moved
    // Session would hold handlers that still write to the old one, so the tests construct it in
    // place and leave it there.
    GetMail gm;
    // One log shared by all handlers, so order can be checked across them, such as "loaded 1"
    // before "Data_Sent DELE 1".
    std::vector<std::string> events;  // Bytes_Received left out
    std::vector<std::string> data;    // OnMessageData lines
    std::vector<std::string> subjects;
    // Msg_UniqueID at each OnMessageLoaded. Repeats are kept, so two messages sharing an id give
    // two entries here while UID_List names that id once.
    std::vector<std::string> uniqueIds;
    // A counter rather than a flag, so that a second OnDone shows as 2. Run() waits for it to
    // become positive, so a Session used for a second run has to set it back to 0 first.
    int done = 0;
    // Counted by the OnMailError handler set below. A test that replaces that handler leaves this
    // at 0.
    int errors = 0;
    // Copied into Opt_Delete for each loaded message. When true, the scripts expect a DELE once
    // that message is in.
    bool deleteAll = false;
    // Copied into Opt_Skip once a header is in. When true, the scripts expect no RETR for that
    // message.
    bool skipAll = false;
    // Copied into Opt_Delete from the header preview. The script then expects DELE with no RETR
    // before it.
    bool deleteInPreview = false;
    // Cancels from inside OnMessageData. The line that triggers the cancel is recorded first, so a
    // working cancel leaves exactly one entry in data.
    bool cancelOnData = false;
    // Set once OnMailInfo or OnMailError fires with done already above 0, and never cleared. It
    // shows a late event even if the log happens to look right.
    bool eventAfterDone = false;

    Session()
    {
        // These two values are repeated in the scripts as "USER joe" and "PASS pw-secret", and the
        // password is also the text the fault catalogue searches the log for. Change them
        // together.
        gm.User_ID = "joe";
        gm.User_Password = "pw-secret";
        gm.TimeoutConnect = 5;
        gm.OnMailInfo = [this](GetMail&, GetMailInfo i, const std::string& a) {
            // Checked before the filter below, so a Bytes_Received notice after OnDone counts as
            // late although it is never logged.
            eventAfterDone |= done > 0;
            if (i == GetMailInfo::Bytes_Received)
                return;
            std::string text = InfoName(i);
            // An empty argument adds no trailing blank. A reply "+OK 5 octets" is therefore logged
            // as "Message_Size 5", and a bare "+OK" as "Message_Size" alone.
            if (!a.empty())
                text += " " + a;
            // Data_Sent carries the command with its line end. "Data_Sent QUIT" plus CR LF is 16
            // characters and is cut to 14, so the expected texts need no escapes.
            if (i == GetMailInfo::Data_Sent && text.size() >= 2)
                text.resize(text.size() - 2);  // the CR LF
            events.push_back(text);
        };
        // The number is the enumerator's value, as in "error 19 Access Denied". Renumbering
        // GetMailError changes these texts and breaks the expected lists.
        gm.OnMailError = [this](GetMail&, GetMailError e, const std::string& a) {
            eventAfterDone |= done > 0;
            ++errors;
            events.push_back("error " + std::to_string(static_cast<int>(e)) + " " + a);
        };
        // The line is stored before the cancel, so the log shows which line the host had in hand
        // when it stopped the session.
        gm.OnMessageData = [this](GetMail& g, const std::string& line) {
            data.push_back(line);
            if (cancelOnData)
                g.SetMail_Action(TGetMailAction::Cancel_GetMail);
        };
        // Opt_Delete is assigned in both directions, not only when true, so the answer for one
        // message can't come from a value left by the one before.
        gm.OnMessageLoaded = [this](GetMail& g) {
            events.push_back("loaded " + std::to_string(g.Msg_Number));
            subjects.push_back(g.Msg_Subject);
            uniqueIds.push_back(g.Msg_UniqueID);
            g.Opt_Delete = deleteAll;
        };
        // The preview handler logs Msg_Size as it stands at this moment and then answers for this
        // message through Opt_Skip and Opt_Delete.
        gm.OnHeadersLoaded = [this](GetMail& g) {
            events.push_back("headers " + std::to_string(g.Msg_Number) + " size " + std::to_string(g.Msg_Size));
            g.Opt_Skip = skipAll;
            g.Opt_Delete = deleteInPreview;
        };
        gm.OnDone = [this](GetMail&) {
            ++done;
            events.push_back("done");
        };
    }

    // Runs one session against `server`; waits for OnDone and a little more,
    // so that a second done notice would show.
    void Run(ScriptedServer& server)
    {
        // The server must be listening already, since its port is read here. Host and port are set
        // before the action, because setting Get_Mail is what starts the session.
        gm.SetMail_Server(server.host());
        gm.Mail_Port = server.port();
        gm.SetMail_Action(TGetMailAction::Get_Mail);
        // The limit keeps a session that never ends from hanging the test program. When it runs
        // out, nothing fails here: the caller finds done still at 0.
        WaitUntil([this] { return done > 0; }, 15000);
        // This condition is never true, so the wait runs its full time.
        WaitUntil([] { return false; }, 100);
    }
};

// Tests for a subsequence: other events may lie between the wanted ones, and each wanted entry
// uses up one event. For "loaded 1", "Data_Sent DELE 1", "loaded 2" and wanted "loaded 1", "loaded
// 2", at goes 1, 1, 2 and the result is true. With the wanted entries swapped it stops at 1. An
// empty list is always found, and an unexpected event is never noticed, so absence needs a check
// of its own.
bool ContainsInOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const auto& e : all)
        if (at < wanted.size() && e == wanted[at])
            ++at;
    return at == wanted.size();
}

// Used in failure messages. GoogleTest evaluates what is streamed into an expectation only when it
// fails, so passing tests don't pay for building this text.
std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += "  " + fervane::fixtures::Printable(e, 200) + "\n";
    return s;
}

// Runs the session to its end: the script played through, one OnDone, the
// error and the events (in this order) as given.
void RunToTheEnd(Session& s, ScriptedServer& server, GetMailError error, const std::vector<std::string>& events)
{
    s.Run(server);
    // The client can report OnDone while the server still has its last steps to play. The wait
    // comes before ok() so that the verdict covers the whole script.
    server.waitFinished(3000);
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(s.done, 1);
    // errors is not checked here, because a caller may have replaced the handler that counts it.
    // Last_Error holds the outcome either way.
    EXPECT_EQ(s.gm.Last_Error, error) << Join(s.events);
    EXPECT_TRUE(ContainsInOrder(s.events, events)) << "got:\n" << Join(s.events);
}

// The dialogue up to and including the client's UIDL. The reply to UIDL is left out on purpose:
// each case continues with its own listing or a refusal.
std::vector<std::string> Login(bool trickle = false)
{
    const char* s = trickle ? "S~ " : "S: ";
    return {std::string(s) + "+OK ready", "C: USER joe", std::string(s) + "+OK", "C: PASS pw-secret",
            std::string(s) + "+OK in", "C: UIDL"};
}

// The first list is taken by value, so shared pieces such as kResetThenQuit stay as they are for
// the next case. Calls are nested to join more than two parts.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How a session ends after an error while the connection is open: before the
// login QUIT alone; after it RSET first, so the QUIT deletes nothing.
const std::vector<std::string> kQuitUnauthorized = {"C: QUIT", "S: +OK", "X"};
const std::vector<std::string> kResetThenQuit = {"C: RSET", "S: +OK", "C: QUIT", "S: +OK bye", "X"};

// Rows fill these members by position. A new member belongs at the end with a default value, or
// the values in the existing rows move to the wrong members.
struct Case {
    const char* name;
    std::vector<std::string> script;
    GetMailError error;
    std::vector<std::string> events;           // must appear in this order
    std::vector<std::string> data = {};        // OnMessageData lines, when given
    // Loaded into UID_List before the run: the ids the host already has.
    std::vector<std::string> uidsBefore = {};
    // The marker stands for "same as uidsBefore". It is needed because an empty list is a real
    // expectation of its own: an empty listing must empty UID_List.
    std::vector<std::string> uidsAfter = {"<unchanged>"};
    bool deleteAll = false;
    // False for the overlong status line, whose script still has a long wait to play when the
    // client has given up, so it would not finish in the time allowed below.
    bool checkServer = true;
    // Goes to TimeoutConnect. The rows that are meant to time out use 1, to keep the test short.
    int timeout = 5;
};

}  // namespace

// Each row gets a new server and a new Session, so rows don't influence each other and can be
// reordered. Rows that end in an error also require UID_List to be what it was before the run, so
// that a broken session can't mark messages as seen.
TEST(GetMailSession, FaultCatalogueAndDialogue)
{
    // Continues where Login() stops. The message is 20 bytes with its line ends, while the reply
    // announces 5, and the expected event is "Message_Size 5": the size is taken from the status
    // line, not counted.
    const std::vector<std::string> oneMessage = {"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "S: +OK 5 octets",
                                                 "S: Subject: one", "S: ", "S: hi", "S: .", "C: QUIT",
                                                 "S: +OK bye", "X"};
    // With "aaa" and "gone" known and a listing of 1 aaa and 2 bbb, one message is new:
    // Message_Count 1, RETR 2, and UID_List becomes aaa, bbb, since gone is no longer listed. In
    // the row with bad numbers, "x bbb", the overflowing number and the lone "3" yield no message,
    // so two are counted, and aaa enters UID_List once. Byte-stuffing removes one leading dot:
    // ".." arrives as "." and "...x" as "..x", while a single "." ends the message.
    const Case cases[] = {
        {"normal: one new message, then QUIT", Cat(Login(), oneMessage), GetMailError::No_Error,
         {"Connected 127.0.0.1", "Data_Sent USER joe", "Logging_In", "Data_Sent PASS ********",
          "Logged_In Access Granted", "Data_Sent UIDL", "Getting_List", "UIDL_Support 1", "Message_Count 1",
          "Data_Sent RETR 1", "Message_Size 5", "loaded 1", "Data_Sent QUIT", "Disconnected", "done"},
         {"Subject: one", "", "hi"}, {}, {"aaa"}},
        {"replies trickled one byte at a time",
         Cat(Login(true), {"S~ +OK", "S~ 1 aaa", "S~ .", "C: RETR 1", "S~ +OK", "S~ a", "S~ .", "C: QUIT",
                           "S~ +OK", "X"}),
         GetMailError::No_Error, {"Message_Count 1", "Message_Size", "loaded 1", "Disconnected", "done"}, {"a"}, {},
         {"aaa"}},
        {"bad greeting: Access_Denied, no USER", {"S: -ERR go away"}, GetMailError::Access_Denied,
         {"Connected 127.0.0.1", "error 19 Access Denied", "done"}},
        {"garbage greeting", {"S: HTTP/1.1 400 Bad"}, GetMailError::Unexpected_Response,
         {"error 13 Unexpected response: HTTP/1.1 400 Bad", "done"}},
        {"-ERR at USER: QUIT", Cat({"S: +OK", "C: USER joe", "S: -ERR who"}, kQuitUnauthorized),
         GetMailError::Access_Denied, {"error 19 Access Denied", "Data_Sent QUIT", "done"}},
        {"-ERR at PASS: QUIT",
         Cat({"S: +OK", "C: USER joe", "S: +OK", "C: PASS pw-secret", "S: -ERR no"}, kQuitUnauthorized),
         GetMailError::Access_Denied, {"Logging_In", "error 19 Access Denied", "Data_Sent QUIT", "done"}},
        {"UIDL refused -> STAT, RETR 1 and 2",
         Cat(Login(), {"S: -ERR no UIDL", "C: STAT", "S: +OK 2 320", "C: RETR 1", "S: +OK", "S: a", "S: .",
                       "C: RETR 2", "S: +OK", "S: b", "S: .", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"UIDL_Support 0", "Message_Count 2", "loaded 1", "loaded 2", "done"}, {"a", "b"},
         {"old"}, {}},
        {"known id skipped; UID_List becomes the listing",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: 2 bbb", "S: .", "C: RETR 2", "S: +OK", "S: b", "S: .", "C: QUIT",
                       "S: +OK", "X"}),
         GetMailError::No_Error, {"Message_Count 1", "loaded 2", "done"}, {"b"}, {"aaa", "gone"}, {"aaa", "bbb"}},
        {"ids compared exactly: AAA known, aaa and AaA are new",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: 2 AAA", "S: 3 AaA", "S: .", "C: RETR 1", "S: +OK", "S: a", "S: .",
                       "C: RETR 3", "S: +OK", "S: c", "S: .", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"Message_Count 2", "loaded 1", "loaded 3", "done"}, {"a", "c"}, {"AAA"},
         {"aaa", "AAA", "AaA"}},
        {"known id listed twice, messages kept on the server: neither fetched",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: 2 aaa", "S: .", "C: QUIT", "S: +OK", "X"}), GetMailError::No_Error,
         {"Message_Count 0", "done"}, {}, {"aaa"}, {"aaa"}},
        {"all known: QUIT at once",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: .", "C: QUIT", "S: +OK", "X"}), GetMailError::No_Error,
         {"Message_Count 0", "Data_Sent QUIT", "done"}, {}, {"aaa", "zzz"}, {"aaa"}},
        {"empty listing empties UID_List", Cat(Login(), {"S: +OK", "S: .", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"Message_Count 0", "done"}, {}, {"x"}, {}},
        {"same id twice: both fetched; bad and overflowing numbers: none invented",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: 2 aaa", "S: x bbb", "S: 99999999999999 ccc", "S: 3", "S: .",
                       "C: RETR 1", "S: +OK", "S: a", "S: .", "C: RETR 2", "S: +OK", "S: b", "S: .", "C: QUIT",
                       "S: +OK", "X"}),
         GetMailError::No_Error, {"Message_Count 2", "loaded 1", "loaded 2", "done"}, {"a", "b"}, {}, {"aaa"}},
        {"byte-stuffing undone, nothing decoded or withheld",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "S: +OK", "S: Subject: =?utf-8?Q?x?=",
                       "S: Content-Transfer-Encoding: quoted-printable", "S: ", "S: ..", "S: ...x", "S: soft=",
                       "R: a\\0b\\r\\n", "S: .", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"loaded 1", "done"},
         {"Subject: =?utf-8?Q?x?=", "Content-Transfer-Encoding: quoted-printable", "", ".", "..x", "soft=",
          std::string("a\0b", 3)},
         {}, {"aaa"}},
        {"final dot split across reads",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "R: +OK\\r\\nline\\r\\n.", "W: 100", "R: \\r",
                       "W: 100", "R: \\n", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"loaded 1", "done"}, {"line"}, {}, {"aaa"}},
        {"overlong message line arrives whole",
         Cat(Login(), {"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "S: +OK", "S: " + std::string(200000, 'x'),
                       "S: .", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"loaded 1", "done"}, {std::string(200000, 'x')}, {}, {"aaa"}},
        {"-ERR at RETR: RSET, QUIT; UID_List unchanged",
         Cat(Login(), Cat({"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "S: -ERR gone"}, kResetThenQuit)),
         GetMailError::Unexpected_Response,
         {"error 13 Unexpected response: -ERR gone", "Data_Sent RSET", "Data_Sent QUIT", "done"}, {}, {"k"}, {"k"}},
        {"-ERR at DELE: RSET, QUIT",
         Cat(Login(), Cat({"S: +OK", "S: 1 aaa", "S: .", "C: RETR 1", "S: +OK", "S: a", "S: .", "C: DELE 1",
                           "S: -ERR locked"},
                          kResetThenQuit)),
         GetMailError::Unexpected_Response,
         {"loaded 1", "Data_Sent DELE 1", "error 13 Unexpected response: -ERR locked", "Data_Sent RSET",
          "Data_Sent QUIT", "done"},
         {"a"}, {}, {"<unchanged>"}, true},
        {"DELE after each message",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: DELE 1", "S: +OK",
                       "C: RETR 2", "S: +OK", "S: .", "C: DELE 2", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         GetMailError::No_Error, {"loaded 1", "Data_Sent DELE 1", "loaded 2", "Data_Sent DELE 2", "done"}, {}, {},
         {"a", "b"}, true},
        {"-ERR at QUIT", Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: QUIT", "S: -ERR"}),
         GetMailError::Unexpected_Response, {"loaded 1", "error 13 Unexpected response: -ERR", "done"}},
        {"close after greeting: Premature_Disconnect", {"S: +OK", "C: USER joe", "X"},
         GetMailError::Premature_Disconnect, {"Disconnected", "error 17 Prematurely Disconnected", "done"}},
        {"close mid-RETR", Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: part", "X"}),
         GetMailError::Premature_Disconnect, {"Disconnected", "error 17 Prematurely Disconnected", "done"},
         {"part"}},
        {"silent server: time-out", {"S: +OK", "C: USER joe", "H"}, GetMailError::Timed_Out,
         {"Data_Sent USER joe", "error 8 Connection timed out", "done"}, {}, {}, {"<unchanged>"}, false, true, 1},
        {"overlong status line ends with an error, no hang",
         {"R: +OK " + std::string(1 << 20, 'y'), "W: 30000"}, GetMailError::Timed_Out, {"done"}, {}, {},
         {"<unchanged>"}, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        // A failed ASSERT leaves the whole test function, so the rows after it don't run. The
        // EXPECT checks further down let the loop go on.
        ASSERT_TRUE(Listen(server, c.script));
        Session s;
        s.gm.TimeoutConnect = c.timeout;
        // UID_List works in both directions: before the start it holds the known ids, and after a
        // session without error it holds what the server listed.
        s.gm.UID_List = c.uidsBefore;
        s.deleteAll = c.deleteAll;
        s.Run(server);
        EXPECT_EQ(s.done, 1) << Join(s.events);
        EXPECT_EQ(s.events.back(), "done");
        EXPECT_FALSE(s.eventAfterDone);
        EXPECT_EQ(s.gm.Last_Error, c.error) << Join(s.events);
        // One failure gives one report. After an error the session may still send RSET and QUIT,
        // and nothing that happens there may raise a second one.
        EXPECT_LE(s.errors, 1);
        EXPECT_TRUE(ContainsInOrder(s.events, c.events)) << "got:\n" << Join(s.events);
        // An empty list means the row says nothing about message lines, not that none may arrive.
        if (!c.data.empty()) {
            EXPECT_EQ(s.data, c.data);
        }
        // The test for empty must come first, as an empty uidsAfter has no element 0 to read. Such
        // a row expects an empty UID_List.
        const bool unchanged = !c.uidsAfter.empty() && c.uidsAfter[0] == "<unchanged>";
        EXPECT_EQ(s.gm.UID_List, unchanged ? c.uidsBefore : c.uidsAfter);
        EXPECT_FALSE(s.gm.Busy());
        // The server is sent the real password, as the script line "C: PASS pw-secret" requires,
        // but the host's events must show it masked as "PASS ********".
        for (const auto& e : s.events)
            EXPECT_EQ(e.find("pw-secret"), std::string::npos) << e;
        if (c.checkServer) {
            server.waitFinished(3000);
            EXPECT_TRUE(server.ok()) << server.report();
        }
    }
}

// With Opt_Preview set, the session asks for headers with TOP before it decides about RETR. The
// rows check where the size comes from, what the two answers of OnHeadersLoaded lead to, and that
// a refused LIST is no error while an unreadable reply to it is.
TEST(GetMailSession, PreviewSizesSkipAndDeleteWithoutRetr)
{
    // Previewing lists the sizes with LIST once; Msg_Size in OnHeadersLoaded
    // is the TOP reply's size when it has one, else the LIST size.
    struct PreviewCase {
        const char* name;
        std::vector<std::string> script;
        bool skip;
        bool deleteInPreview;
        GetMailError error;
        std::vector<std::string> events;  // in this order
        // Skipped messages are expected here too: the list follows what the server listed, not
        // what was retrieved.
        std::vector<std::string> uidsAfter;
    };
    const std::vector<std::string> twoListed = {"S: +OK", "S: 1 a", "S: 2 b", "S: ."};
    // In the first row LIST says 130 for message 1, but its TOP reply says 120 and wins. The TOP
    // reply for message 2 has no number, so the 77 from "2 77 extra" is used and the extra word
    // ignored. In the row with odd lines, the overflowing size for message 1 is dropped and 0
    // stands for unknown. Message 2 is listed with 40 and then 41, and the first value stays.
    const PreviewCase cases[] = {
        {"skip both: TOP's own size kept, bare TOP takes the LIST size",
         Cat(Login(), Cat(twoListed, {"C: LIST", "S: +OK 2 messages", "S: 1 130", "S: 2 77 extra", "S: .",
                                      "C: TOP 1 0", "S: +OK 120 octets", "S: Subject: first", "S: ..dotted",
                                      "S: .", "C: TOP 2 0", "S: +OK", "S: Subject: second", "S: .", "C: QUIT",
                                      "S: +OK", "X"})),
         true, false, GetMailError::No_Error,
         {"Message_Count 2", "Data_Sent LIST", "Data_Sent TOP 1 0", "Message_Size 120", "headers 1 size 120",
          "Data_Sent TOP 2 0", "headers 2 size 77", "Data_Sent QUIT", "done"},
         {"a", "b"}},
        {"LIST refused: no error, sizes unknown, message fetched",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: LIST", "S: -ERR not now", "C: TOP 1 0", "S: +OK",
                       "S: X: y", "S: .", "C: RETR 1", "S: +OK", "S: X: y", "S: ", "S: body", "S: .", "C: QUIT",
                       "S: +OK", "X"}),
         false, false, GetMailError::No_Error, {"Data_Sent LIST", "headers 1 size 0", "loaded 1", "done"}, {"a"}},
        {"odd LIST lines passed over; a size only for the message it names",
         Cat(Login(), Cat(twoListed, {"C: LIST", "S: +OK", "S: x 5", "S: 1", "S: 1 99999999999999999999",
                                      "S: 2 40", "S: 2 41", "S: .", "C: TOP 1 0", "S: +OK", "S: .", "C: TOP 2 0",
                                      "S: +OK", "S: .", "C: QUIT", "S: +OK", "X"})),
         true, false, GetMailError::No_Error, {"headers 1 size 0", "headers 2 size 40", "done"}, {"a", "b"}},
        {"counted by STAT: LIST after STAT",
         Cat(Login(), {"S: -ERR no UIDL", "C: STAT", "S: +OK 1 300", "C: LIST", "S: +OK", "S: 1 300", "S: .",
                       "C: TOP 1 0", "S: +OK", "S: .", "C: QUIT", "S: +OK", "X"}),
         true, false, GetMailError::No_Error, {"Message_Count 1", "Data_Sent LIST", "headers 1 size 300", "done"},
         {}},
        {"nothing new: no LIST, QUIT at once", Cat(Login(), {"S: +OK", "S: .", "C: QUIT", "S: +OK", "X"}), false,
         false, GetMailError::No_Error, {"Message_Count 0", "Data_Sent QUIT", "done"}, {}},
        {"DELE from the preview, no RETR",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: LIST", "S: +OK", "S: 1 9", "S: .", "C: TOP 1 0", "S: +OK",
                       "S: X: y", "S: .", "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         false, true, GetMailError::No_Error, {"headers 1 size 9", "Data_Sent DELE 1", "done"}, {"a"}},
        {"garbage status line to LIST", Cat(Login(), Cat({"S: +OK", "S: 1 a", "S: .", "C: LIST", "S: what"}, kResetThenQuit)),
         false, false, GetMailError::Unexpected_Response,
         {"error 13 Unexpected response: what", "Data_Sent RSET", "Data_Sent QUIT", "done"}, {"k"}},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, c.script));
        Session s;
        s.gm.Opt_Preview = true;
        // No script lists this id, so it affects no message. It shows whether UID_List was
        // replaced by the listing or, after an error, left alone.
        s.gm.UID_List = {"k"};
        s.skipAll = c.skip;
        s.deleteInPreview = c.deleteInPreview;
        RunToTheEnd(s, server, c.error, c.events);
        EXPECT_EQ(s.gm.UID_List, c.uidsAfter);
        // Both flags answer for one message only. The handler may have set one to true for the
        // last header, and it must be false again once the session is over.
        EXPECT_FALSE(s.gm.Opt_Skip || s.gm.Opt_Delete);
        // The server did send header lines in reply to TOP. They belong to the preview and must
        // not reach OnMessageData.
        if (c.skip) {
            EXPECT_TRUE(s.data.empty());
        }
    }
}

// The capabilities decide the message phase: with PIPELINING the commands of
// the next messages go out before the replies of the earlier ones (a script
// that answers only after it has read them all would stall a lock-step
// client), without it (or with CAPA refused) each waits for the reply before.
TEST(GetMailSession, PipeliningWindowAndLockStep)
{
    // A login in which the client asks for CAPA right after the greeting. The parameter is the
    // server's complete reply, so a row can pass a capability list with its closing dot or a
    // one-line refusal.
    auto login = [](const std::vector<std::string>& capa) {
        return Cat(Cat({"S: +OK ready", "C: CAPA"}, capa), {"C: USER joe", "S: +OK", "C: PASS pw-secret", "S: +OK in",
                                                            "C: UIDL"});
    };
    const std::vector<std::string> pipelining = {"S: +OK", "S: TOP", "S: UIDL", "S: PIPELINING", "S: ."};
    // RETR 2 stands after the whole of message 1, so a client that sends both at once departs from
    // this script. Two rows share it: CAPA without PIPELINING and CAPA refused must lead to the
    // same dialogue.
    const std::vector<std::string> lockStep = {"S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: RETR 1", "S: +OK",
                                               "S: one", "S: .", "C: RETR 2", "S: +OK", "S: two", "S: .",
                                               "C: QUIT", "S: +OK", "X"};
    struct PipeCase {
        const char* name;
        std::vector<std::string> script;
        bool preview = false;
        bool deleteAll = false;
        long long sizeLimit = 0;
        GetMailError error = GetMailError::No_Error;
        std::vector<std::string> events = {};  // in this order
        // Events that must not occur. ContainsInOrder passes over extra events, so a forbidden one
        // has to be searched for separately.
        std::vector<std::string> absent = {};
        std::vector<std::string> data = {};
        // 0 means the row doesn't check it.
        int errorNumber = 0;                   // Msg_Number at the error
        // The default is the list the session starts with, so a row that ends in an error has
        // nothing to state here.
        std::vector<std::string> uidsAfter = {"k"};
    };
    // In the size row the limit is 100 and the sizes are 9, 9, 500 and 9. Message 1 is the known
    // "k" and is only deleted. Messages 2 and 4 are retrieved, and 3 is reported as too large
    // between them, in listing order, although no command was sent for it. Its id "big" is missing
    // from the expected UID_List, so a later session given that list would meet it as new again.
    const PipeCase cases[] = {
        {"PIPELINING: every RETR before any reply, each DELE once its message is in",
         Cat(login(pipelining),
             {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: .", "C: RETR 1", "C: RETR 2", "C: RETR 3", "S: +OK",
              "S: one", "S: .", "S: +OK", "S: two", "S: .", "S: +OK", "S: three", "S: .", "C: DELE 1", "C: DELE 2",
              "C: DELE 3", "S: +OK", "S: +OK", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         false, true, 0, GetMailError::No_Error,
         {"Data_Sent RETR 1", "Data_Sent RETR 2", "Data_Sent RETR 3", "loaded 1", "Data_Sent DELE 1", "loaded 2",
          "Data_Sent DELE 2", "loaded 3", "Data_Sent DELE 3", "Data_Sent QUIT", "done"},
         {}, {"one", "two", "three"}, 0, {"a", "b", "c"}},
        {"without UIDL: the messages counted by STAT go through the window",
         Cat(login(pipelining), {"S: -ERR no UIDL", "C: STAT", "S: +OK 2 20", "C: RETR 1", "C: RETR 2", "S: +OK",
                                 "S: one", "S: .", "S: +OK", "S: two", "S: .", "C: QUIT", "S: +OK", "X"}),
         false, false, 0, GetMailError::No_Error, {"Data_Sent RETR 2", "loaded 1", "loaded 2", "done"}, {},
         {"one", "two"}, 0, {}},
        {"CAPA without PIPELINING: lock-step", Cat(login({"S: +OK", "S: TOP", "S: UIDL", "S: ."}), lockStep), false,
         false, 0, GetMailError::No_Error, {"Data_Sent RETR 1", "loaded 1", "Data_Sent RETR 2", "loaded 2", "done"},
         {}, {"one", "two"}, 0, {"a", "b"}},
        {"CAPA refused: lock-step", Cat(login({"S: -ERR unknown command"}), lockStep), false, false, 0,
         GetMailError::No_Error, {"Data_Sent RETR 1", "loaded 1", "Data_Sent RETR 2", "loaded 2", "done"}, {},
         {"one", "two"}, 0, {"a", "b"}},
        {"a server that closes at CAPA: a connection failure, nothing more sent", {"S: +OK ready", "C: CAPA", "X"},
         false, false, 0, GetMailError::Premature_Disconnect,
         {"Data_Sent CAPA", "error 17 Prematurely Disconnected", "done"}, {"Data_Sent USER joe"}},
        {"-ERR in the middle of the window: RSET and QUIT at once, nothing after it taken",
         Cat(login(pipelining), {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: .", "C: RETR 1", "C: RETR 2",
                                 "C: RETR 3", "S: +OK", "S: one", "S: .", "S: -ERR gone", "S: +OK", "S: three",
                                 "S: .", "C: DELE 1", "C: RSET", "C: QUIT"}),
         false, true, 0, GetMailError::Unexpected_Response,
         {"loaded 1", "Data_Sent DELE 1", "error 13 Unexpected response: -ERR gone", "Data_Sent RSET",
          "Data_Sent QUIT", "done"},
         {"loaded 3"}, {"one"}, 2},
        {"close in the middle of the window: no QUIT",
         Cat(login(pipelining), {"S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: RETR 1", "C: RETR 2", "S: +OK",
                                 "S: one", "S: .", "S: +OK", "S: par", "X"}),
         false, true, 0, GetMailError::Premature_Disconnect,
         {"loaded 1", "error 17 Prematurely Disconnected", "done"}, {"Data_Sent QUIT", "loaded 2"}, {"one", "par"},
         2},
        {"leave on server: the previews go out together, each RETR after its header",
         Cat(login(pipelining),
             {"S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: LIST", "S: +OK", "S: 1 10", "S: 2 20", "S: .",
              "C: TOP 1 0", "C: TOP 2 0", "S: +OK", "S: Subject: one", "S: .", "S: +OK", "S: Subject: two", "S: .",
              "C: RETR 1", "C: RETR 2", "S: +OK", "S: Subject: one", "S: .", "S: +OK", "S: Subject: two", "S: .",
              "C: QUIT", "S: +OK", "X"}),
         true, false, 0, GetMailError::No_Error,
         {"Data_Sent TOP 1 0", "Data_Sent TOP 2 0", "headers 1 size 10", "Data_Sent RETR 1", "headers 2 size 20",
          "Data_Sent RETR 2", "loaded 1", "loaded 2", "Data_Sent QUIT", "done"},
         {}, {"Subject: one", "Subject: two"}, 0, {"a", "b"}},
        {"without TOP: one over the size limit reported in its turn, a known one deleted",
         Cat(login({"S: +OK", "S: PIPELINING", "S: ."}),
             {"S: +OK", "S: 1 k", "S: 2 a", "S: 3 big", "S: 4 b", "S: .", "C: LIST", "S: +OK", "S: 1 9",
              "S: 2 9", "S: 3 500", "S: 4 9", "S: .", "C: RETR 2", "C: RETR 4", "C: DELE 1", "S: +OK", "S: two",
              "S: .", "S: +OK", "S: four", "S: .", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         false, false, 100, GetMailError::No_Error, {"loaded 2", "too large 3", "loaded 4", "Data_Sent QUIT", "done"},
         {"Data_Sent TOP 3 0", "Data_Sent RETR 3", "Data_Sent DELE 3"}, {"two", "four"}, 0, {"k", "a", "b"}},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, c.script));
        Session s;
        s.gm.UID_List = {"k"};
        s.gm.Opt_Preview = c.preview;
        // Set for every row, but it matters only in the one whose server lists "k", the single
        // known id.
        s.gm.Opt_DeleteKnown = true;
        s.gm.Size_Limit = c.sizeLimit;
        s.deleteAll = c.deleteAll;
        int errorNumber = 0;
        // Takes the place of the Session's own handler, so s.errors stays 0 in this test. It notes
        // Msg_Number at the moment of the error, since the number may change afterwards.
        s.gm.OnMailError = [&](GetMail& g, GetMailError e, const std::string& a) {
            errorNumber = g.Msg_Number;
            s.events.push_back("error " + std::to_string(static_cast<int>(e)) + " " + a);
        };
        // Written to the same log as the other events, so its place between "loaded 2" and "loaded
        // 4" can be checked.
        s.gm.OnMessageTooLarge = [&](GetMail& g) { s.events.push_back("too large " + std::to_string(g.Msg_Number)); };
        RunToTheEnd(s, server, c.error, c.events);
        for (const std::string& e : c.absent)
            EXPECT_EQ(std::find(s.events.begin(), s.events.end(), e), s.events.end())
                << e << " in:\n" << Join(s.events);
        // Compared in every row, unlike in the fault catalogue: here an empty list means that no
        // line may have arrived.
        EXPECT_EQ(s.data, c.data);
        // With several RETRs sent ahead, the error must name the message whose reply was being
        // read, not the last one asked for. In the -ERR row RETR 3 is already out when the reply
        // for 2 fails, and 2 is expected.
        if (c.errorNumber != 0) {
            EXPECT_EQ(errorNumber, c.errorNumber);
        }
        EXPECT_EQ(s.gm.UID_List, c.uidsAfter);
    }
}

TEST(GetMailSession, CancelFromMessageLoadedSendsNoQuit)
{
    // The host cannot store message 2 and cancels: the connection closes
    // without QUIT (and without DELE 2), so the server commits no deletion of
    // this session and every message stays for the next one.
    ScriptedServer server;
    // The script contains no closing step, so a closed connection can only come from the client.
    // DELE 1 is answered before the cancel, which leaves the session with a deletion that QUIT
    // would carry out.
    server.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 b", "S: .", "C: RETR 1", "S: +OK", "S: one",
                                          "S: .", "C: DELE 1", "S: +OK", "C: RETR 2", "S: +OK", "S: two", "S: .",
                                          "H"})));
    ASSERT_TRUE(server.listen());
    Session s;
    s.gm.UID_List = {"k"};
    s.gm.OnMessageLoaded = [&](GetMail& g) {
        s.events.push_back("loaded " + std::to_string(g.Msg_Number));
        // Set for message 2 as well, before the cancel. That DELE 2 is still not sent shows that
        // the cancel outweighs the wish to delete.
        g.Opt_Delete = true;
        if (g.Msg_Number == 2)
            g.SetMail_Action(TGetMailAction::Cancel_GetMail);
    };
    s.Run(server);
    EXPECT_EQ(s.done, 1);
    // A cancel asked for by the host is not reported through OnMailError. Only Last_Error tells it
    // from a normal end.
    EXPECT_EQ(s.errors, 0) << Join(s.events);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Cancelled);
    EXPECT_EQ(s.events.back(), "done");
    // Waits until the server has seen the connection close, so the lines read below are everything
    // the client sent.
    EXPECT_TRUE(server.waitClientClosed(0, 5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    const auto sent = server.receivedLines(0);
    // The last command being RETR 2 rules out DELE 2, RSET and QUIT together.
    EXPECT_EQ(sent.back(), "RETR 2") << server.report();
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& l) { return l == "QUIT"; }));
    // Even message 1, loaded and marked for deletion, is not recorded as seen. Without QUIT it
    // stays on the server, and the next session has to treat it as new.
    EXPECT_EQ(s.gm.UID_List, (std::vector<std::string>{"k"}));
    EXPECT_FALSE(s.gm.Busy());
}

TEST(GetMailSession, StopMidSessionAndBusy)
{
    ScriptedServer server;
    server.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: first", "S: second",
                                          "S: .", "H"})));
    ASSERT_TRUE(server.listen());
    Session s;
    s.cancelOnData = true;
    s.gm.UID_List = {"k"};
    // Started by hand instead of through Run(), because the second start must come before the
    // event loop is given time to finish the session.
    s.gm.SetMail_Server(server.host());
    s.gm.Mail_Port = server.port();
    s.gm.SetMail_Action(TGetMailAction::Get_Mail);
    // The property is a command, not a state: it reads None again as soon as the start has been
    // accepted. Busy() tells whether a session is running.
    EXPECT_EQ(s.gm.Mail_Action(), TGetMailAction::None);
    // Expected to lead to one Busy event and nothing else: no second session, no error and no
    // second OnDone.
    s.gm.SetMail_Action(TGetMailAction::Get_Mail);  // second start while busy
    WaitUntil([&] { return s.done > 0; }, 10000);
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.errors, 0) << Join(s.events);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Cancelled);
    // The server sends "second" as well, but no line may be handed over once the handler has
    // cancelled.
    EXPECT_EQ(s.data, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(std::find(s.events.begin(), s.events.end(), "Busy") != s.events.end());
    EXPECT_EQ(s.gm.UID_List, (std::vector<std::string>{"k"}));
    // Cancelling a finished session changes only Last_Error.
    s.gm.SetMail_Action(TGetMailAction::Cancel_GetMail);
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(s.done, 1);
}

TEST(GetMailSession, ConnectionRefusedAndNoSocketLibrary)
{
    // Port 0 lets the system choose a free port. The number is read while the probe still listens.
    // The end of the block destroys the probe and closes the port, which leaves a number on which
    // nothing listens.
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Session s;
    s.gm.SetMail_Server("127.0.0.1");
    s.gm.Mail_Port = port;
    s.gm.SetMail_Action(TGetMailAction::Get_Mail);
    WaitUntil([&] { return s.done > 0; }, 10000);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Connection_Refused);
    EXPECT_TRUE(ContainsInOrder(s.events, {"error 12 Connection Refused", "done"})) << Join(s.events);
    // A numeric address needs no lookup, so no Resolving event may appear. A host name does
    // produce one, as the test with "localhost" shows.
    EXPECT_TRUE(std::find(s.events.begin(), s.events.end(), "Resolving 127.0.0.1") == s.events.end());

    // A provider whose library can't be loaded, to reach the error that comes before any
    // connection attempt.
    struct Missing : fervane::net::TSocketProvider {
        bool Load() override { return false; }
        void Unload() override {}
        bool Bind(fervane::net::TSocketFunctions&) override { return false; }
    } missing;
    // Declared only after the first session has run, since that one needs working sockets. It also
    // comes after missing, so it is destroyed first and the provider outlives its use.
    fervane::net::TScopedSocketProvider use(&missing);
    Session w;
    w.gm.SetMail_Server("127.0.0.1");
    w.gm.Mail_Port = port;
    w.gm.SetMail_Action(TGetMailAction::Get_Mail);
    WaitUntil([&] { return w.done > 0; }, 5000);
    EXPECT_EQ(w.gm.Last_Error, GetMailError::Winsock_Not_Initialized);
    // The log is compared as a whole, not as a subsequence: no Resolving, Connecting or
    // Disconnected may come before the error. The error text has to match letter for letter.
    EXPECT_EQ(w.events, (std::vector<std::string>{"error 1 Winsock not initiliazed", "done"}));
}

TEST(GetMailSession, SurfaceDefaultsAndInjectionRefused)
{
    GetMail gm;
    EXPECT_EQ(gm.Mail_Port, 110);
    EXPECT_EQ(gm.Version(), "GetMail 1.3.13");
    // The version can't be changed: the setter accepts the call, and the value reads as before.
    gm.SetVersion("other");
    EXPECT_EQ(gm.Version(), "GetMail 1.3.13");
    EXPECT_FALSE(gm.Opt_Delete || gm.Opt_Preview || gm.Opt_Skip);

    ScriptedServer server;
    // After the greeting the script expects no command, because the session should end before it
    // sends USER.
    server.addScript({"S: +OK", "H"});
    ASSERT_TRUE(server.listen());
    Session s;
    // Sent as it stands, this would reach the server as two commands, "USER joe" and "DELE 1", as
    // a POP3 command ends at CR LF. The session has to stop with Internal_Error instead.
    s.gm.User_ID = "joe\r\nDELE 1";
    s.Run(server);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Internal_Error);
    for (const auto& line : server.receivedLines(0))
        EXPECT_EQ(line.find("DELE"), std::string::npos);
}

// A server that stalls is waited for, not polled: across a three-second stall
// the event loop wakes a handful of times, not in a loop. (What the stall
// costs in CPU time is measured by the micro-benchmarks.)
TEST(GetMailSession, StalledServerIsWaitedForNotPolled)
{
    ScriptedServer server;
    // The stall lies between UIDL and its reply, when the client is logged in and has nothing to
    // do but wait.
    server.addScript(Script(Cat(Login(), {"W: 3000", "S: +OK", "S: .", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());
    int wakes = 0;
    // The dispatcher of the thread running the test. It is null when no Qt application or event
    // loop exists there, hence the check before connecting to it.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    // The lambda holds a reference to the local counter, and the dispatcher lives longer than this
    // test. The connection is kept so that it can be cut before the counter goes out of scope.
    const QMetaObject::Connection counting =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&wakes] { ++wakes; });
    Session s;
    s.Run(server);
    QObject::disconnect(counting);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::No_Error) << Join(s.events);
    // Without this lower bound a counter that was never triggered would pass the upper one with 0.
    EXPECT_GT(wakes, 0) << "the count works";
    // Polling once a millisecond would wake the loop about 3000 times during the stall. The limit
    // lies well below that and leaves room for the login, the quit and the waits in Run(), which
    // are counted too.
    EXPECT_LT(wakes, 1000) << "wakes of the event loop in a three-second stall";
}

TEST(GetMailSession, HundredThousandIdsListed)
{
    // Every id but the last is known: one message fetched out of 100,000.
    std::vector<std::string> script = Login();
    script.push_back("S: +OK");
    std::string listing;
    std::vector<std::string> known;
    // The last id is left out of known, so exactly message 100000 is new. Comparing every listed
    // id with every known one could take about ten billion steps, while the session has to be done
    // before the wait in Run() ends.
    for (int i = 1; i <= 100000; ++i) {
        listing += std::to_string(i) + " ID" + std::to_string(i) + "\r\n";
        if (i < 100000)
            known.push_back("ID" + std::to_string(i));
    }
    Script sc(script);
    // The listing goes out as one block instead of 100,000 script steps. Raw bytes get no line end
    // or closing dot of their own, so both are part of the text.
    sc.sendBytes(listing + ".\r\n");
    sc.expect("RETR 100000").send("+OK").send(".").expect("QUIT").send("+OK").close();
    ScriptedServer server;
    server.addScript(sc);
    ASSERT_TRUE(server.listen());
    Session s;
    s.gm.UID_List = known;
    s.Run(server);
    // The report is cut to 2000 characters to keep a failure message readable.
    EXPECT_TRUE(server.ok()) << server.report().substr(0, 2000);
    // The 99,999 known ids plus the new one: the list is the whole listing, not just what was
    // fetched.
    EXPECT_EQ(s.gm.UID_List.size(), 100000u);
    EXPECT_TRUE(ContainsInOrder(s.events, {"Message_Count 1", "loaded 100000", "done"}));
}

TEST(GetMailSession, NamedServerIpv6AndLongCommand)
{
    // A host name is looked up first: Resolving, then Connecting.
    ScriptedServer named;
    const std::string longId(300, 'u');
    // "USER " takes 5 characters, so 248 of the 300 remain within the limit of 253.
    named.addScript({"S: +OK", "C: USER " + longId.substr(0, 248), "S: -ERR", "C: QUIT", "S: +OK", "X"});
    ASSERT_TRUE(named.listen());
    Session s;
    s.gm.User_ID = longId;  // the command is cut to 253 characters
    // Set by hand, since Run() would use the server's own address and there would be no name to
    // look up.
    s.gm.SetMail_Server("localhost");
    s.gm.Mail_Port = named.port();
    s.gm.SetMail_Action(TGetMailAction::Get_Mail);
    WaitUntil([&] { return s.done > 0; }, 15000);
    EXPECT_TRUE(named.ok()) << named.report();
    EXPECT_TRUE(ContainsInOrder(s.events, {"Resolving localhost", "Connected 127.0.0.1", "error 19 Access Denied", "done"}))
        << Join(s.events);
    // Only the start of the text is checked: rfind with position 0 matches at the very beginning
    // or not at all.
    EXPECT_TRUE(std::any_of(s.events.begin(), s.events.end(),
                            [](const std::string& e) { return e.rfind("Connecting ", 0) == 0; }));

    // The IPv6 part comes last because GTEST_SKIP leaves the test function. On a machine without
    // IPv6 loopback the checks above have been made by then.
    ScriptedServer v6(ScriptedServer::Family::IPv6);
    if (!v6.listen())
        GTEST_SKIP() << "no IPv6 loopback here";
    v6.addScript({"S: -ERR", "H"});
    Session t;
    t.Run(v6);
    EXPECT_TRUE(ContainsInOrder(t.events, {"Connected ::1", "error 19 Access Denied", "done"})) << Join(t.events);
}

TEST(GetMailSession, HostHandlerThatThrows)
{
    // An exception of a host handler never reaches the event loop: it ends
    // the session with an error, after the rest of the message, RSET and QUIT...
    ScriptedServer server;
    // The server sends the whole message before it expects RSET, so the client has to read on to
    // the final dot after the handler has failed at the first line.
    server.addScript(Script(Cat(Login(), Cat({"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: x", "S: y",
                                              "S: ."},
                                             kResetThenQuit))));
    ASSERT_TRUE(server.listen());
    Session s;
    s.gm.OnMessageData = [&s](GetMail&, const std::string& line) {
        s.data.push_back(line);
        throw std::runtime_error("disk full");
    };
    s.Run(server);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Unknown_Error);
    // The handler threw at "x" and is not called again for "y". The rest of the message is read
    // only to reach the point where RSET can be sent.
    EXPECT_EQ(s.data, std::vector<std::string>{"x"});
    // The exception's own text is appended to the error text, so the host learns the reason.
    EXPECT_TRUE(ContainsInOrder(s.events, {"error 15 Unknown Error: disk full", "Data_Sent RSET", "Data_Sent QUIT",
                                           "Disconnected", "done"}))
        << Join(s.events);
    EXPECT_TRUE(server.waitFinished(3000));
    EXPECT_TRUE(server.ok()) << server.report();

    // ... and a handler that cancels and then throws (a message file that
    // cannot be created) ends it as cancelled, with nothing more reported.
    ScriptedServer server2;
    // No RSET or QUIT follows the message here: the cancel ends the session without either.
    server2.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: x", "S: .", "H"})));
    ASSERT_TRUE(server2.listen());
    Session c;
    // The order matters: the cancel is already in force when the exception leaves the handler, so
    // the exception must not turn the result into Unknown_Error.
    c.gm.OnMessageData = [](GetMail& g, const std::string&) {
        g.SetMail_Action(TGetMailAction::Cancel_GetMail);
        throw std::runtime_error("Unable to create Message file!");
    };
    c.Run(server2);
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.errors, 0) << Join(c.events);
    EXPECT_EQ(c.gm.Last_Error, GetMailError::Cancelled);
    // The cancel falls on the only line of the message, so the message must not be announced as
    // loaded.
    EXPECT_TRUE(std::none_of(c.events.begin(), c.events.end(),
                             [](const std::string& e) { return e.rfind("loaded", 0) == 0; }));
}

TEST(GetMailSession, CloseWhileHostHandlerPumpsEvents)
{
    // The host pumps the event loop inside OnMessageData while the server
    // sends the rest and closes: every line still arrives, in order, before
    // the close is reported.
    ScriptedServer server;
    // The server closes straight after the final dot without waiting for QUIT, so the close can
    // arrive while the handler is still busy with the first line.
    server.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: RETR 1", "S: +OK", "S: a", "S: b", "S: .",
                                          "X"})));
    ASSERT_TRUE(server.listen());
    Session s;
    s.gm.OnMessageData = [&](GetMail&, const std::string& line) {
        s.data.push_back(line);
        // Only the first line pumps the event loop. During that time "b", the final dot and the
        // close come in, and the session must hold them back until this call returns instead of
        // entering the handler again or reporting the close early.
        if (line == "a")
            WaitUntil([] { return false; }, 300);
    };
    s.Run(server);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.data, (std::vector<std::string>{"a", "b"}));
    // The message was complete and was announced as loaded, yet the session counts as broken off,
    // because the server closed before QUIT.
    EXPECT_EQ(s.gm.Last_Error, GetMailError::Premature_Disconnect);
    EXPECT_TRUE(ContainsInOrder(s.events, {"loaded 1", "Disconnected", "error 17 Prematurely Disconnected", "done"}))
        << Join(s.events);
}

TEST(GetMailSession, SeenIdsStartEmptyEachSession)
{
    // Two mailboxes on one component: each session's UID_List holds exactly
    // what its own server listed, each id once.
    ScriptedServer first;
    first.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 aaa", "S: 2 aaa", "S: .", "C: RETR 1", "S: +OK", "S: .",
                                         "C: RETR 2", "S: +OK", "S: .", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(first.listen());
    ScriptedServer second;
    second.addScript(Script(Cat(Login(), {"S: +OK", "S: 1 bbb", "S: .", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(second.listen());
    Session s;
    s.Run(first);
    // Both messages were new and both were fetched, but the id they share appears once.
    EXPECT_EQ(s.gm.UID_List, (std::vector<std::string>{"aaa"}));
    EXPECT_EQ(s.uniqueIds, (std::vector<std::string>{"aaa", "aaa"}));
    // With the old count still at 1, the wait in Run() would be over before the second session had
    // got anywhere.
    s.done = 0;
    // The host passes the known ids of the second mailbox. If ids seen in the first session were
    // carried along, "aaa" would turn up in the result below.
    s.gm.UID_List = {"bbb"};
    s.Run(second);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.gm.UID_List, (std::vector<std::string>{"bbb"}));
    EXPECT_TRUE(first.ok()) << first.report();
    EXPECT_TRUE(second.ok()) << second.report();
}

TEST(GetMailSession, KnownMessagesAreDeletedWhenTheMailboxDoesNotKeepThem)
{
    // Messages stored by a session that ended before its QUIT are known but
    // still on the server; a mailbox that deletes lets them go now. A
    // message is deleted only when its own copy is stored: an id that
    // differs in letter case is another message, and a known id listed for
    // two messages names neither for sure, so both are fetched again.
    struct Row {
        const char* name;
        std::vector<std::string> script;
        std::vector<std::string> uids;
    };
    // Known are "a" and "b". In the row with A, B and b, only message 3 matches exactly and is
    // deleted without RETR, and this happens after the new ones are done. In the row with 1 a, 2 b
    // and 3 a, "a" no longer points to one message, so 1 and 3 are each fetched before their DELE,
    // while 2 is deleted unfetched at the end.
    const Row rows[] = {
        {"new message fetched first, then the known ones deleted",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 c", "S: .", "C: RETR 3", "S: +OK", "S: three", "S: .",
                       "C: DELE 3", "S: +OK", "C: DELE 1", "S: +OK", "C: DELE 2", "S: +OK", "C: QUIT", "S: +OK",
                       "X"}),
         {"a", "b", "c"}},
        {"nothing new: only the known one deleted",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: .", "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"}), {"a"}},
        {"ids that differ from a known one in case are fetched before their DELE",
         Cat(Login(), {"S: +OK", "S: 1 A", "S: 2 B", "S: 3 b", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: DELE 1",
                       "S: +OK", "C: RETR 2", "S: +OK", "S: .", "C: DELE 2", "S: +OK", "C: DELE 3", "S: +OK",
                       "C: QUIT", "S: +OK", "X"}),
         {"A", "B", "b"}},
        {"known id listed twice: each fetched again, then deleted",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 a", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: DELE 1",
                       "S: +OK", "C: RETR 3", "S: +OK", "S: .", "C: DELE 3", "S: +OK", "C: DELE 2", "S: +OK",
                       "C: QUIT", "S: +OK", "X"}),
         {"a", "b"}},
        {"new id listed twice: each fetched and deleted after its own RETR",
         Cat(Login(), {"S: +OK", "S: 1 x", "S: 2 x", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: DELE 1", "S: +OK",
                       "C: RETR 2", "S: +OK", "S: .", "C: DELE 2", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         {"x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, row.script));
        Session s;
        // The two switches cover different messages: this one deletes those loaded in this
        // session, Opt_DeleteKnown those that were known before. A mailbox that keeps nothing on
        // the server needs both.
        s.deleteAll = true;
        s.gm.Opt_DeleteKnown = true;
        s.gm.UID_List = {"a", "b"};
        s.Run(server);
        EXPECT_EQ(s.done, 1);
        EXPECT_EQ(s.errors, 0) << Join(s.events);
        EXPECT_TRUE(server.ok()) << server.report();
        // The ids of messages deleted in this session are still expected, since UID_List holds
        // what the server listed.
        EXPECT_EQ(s.gm.UID_List, row.uids);
    }
}

// Mail kept on the server for a while, and the limit of new messages per
// session: the due ids' DELEs go with the others (in the window where the
// server pipelines), and the messages past the limit are neither fetched nor
// counted as seen.
TEST(GetMailSession, DueDeletionsAndTheLimitOfNewMessages)
{
    const std::vector<std::string> pipelining = {"S: +OK ready", "C: CAPA", "S: +OK", "S: UIDL", "S: PIPELINING",
                                                 "S: .", "C: USER joe", "S: +OK", "C: PASS pw-secret",
                                                 "S: +OK in", "C: UIDL"};
    struct Row {
        const char* name;
        std::vector<std::string> script;
        // Goes to Due_List: known ids whose time on the server is over.
        std::vector<std::string> due = {};
        // Goes to Max_Messages. 0 sets no limit.
        int max = 0;
        long long sizeLimit = 0;
        bool deleteAll = false;
        std::vector<std::string> uids = {};
        // Compared with Deleted_List, which names the due ids that were deleted. The row that
        // deletes newly loaded messages expects it to be empty.
        std::vector<std::string> deleted = {};
        // Compared with Msg_LeftOver: the new messages not fetched because the limit was reached.
        int leftOver = 0;
    };
    // Four new messages and a limit of 2: messages 1 and 2 are fetched, Msg_LeftOver is 2, and y
    // and z stay out of UID_List, so they are still new next time. In the size row message 1 has
    // 500 against a limit of 100 and is only previewed. Message 2 takes the single place and 3 is
    // left, which makes Msg_LeftOver 1, and neither "big" nor "q" is recorded.
    const Row rows[] = {
        {"lock-step: the new one fetched, then the due one deleted",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 n", "S: .", "C: RETR 3", "S: +OK", "S: new", "S: .",
                       "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         {"a"}, 0, 0, false, {"a", "b", "n"}, {"a"}},
        {"pipelined: the due DELEs behind the RETR, in one write",
         Cat(pipelining, {"S: +OK", "S: 1 a", "S: 2 b", "S: 3 n", "S: .", "C: RETR 3", "C: DELE 1", "C: DELE 2",
                          "S: +OK", "S: new", "S: .", "S: +OK", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         {"a", "b"}, 0, 0, false, {"a", "b", "n"}, {"a", "b"}},
        {"a due id listed for two messages: neither deleted",
         Cat(Login(), {"S: +OK", "S: 1 a", "S: 2 a", "S: .", "C: QUIT", "S: +OK", "X"}), {"a"}, 0, 0, false, {"a"}},
        {"lock-step limit: the lowest numbers first, the rest left",
         Cat(Login(), {"S: +OK", "S: 1 x", "S: 2 y", "S: 3 z", "S: .", "C: RETR 1", "S: +OK", "S: .", "C: RETR 2",
                       "S: +OK", "S: .", "C: QUIT", "S: +OK", "X"}),
         {}, 2, 0, false, {"x", "y"}, {}, 1},
        {"pipelined limit with deletion: two RETRs in flight, each DELE after its message",
         Cat(pipelining, {"S: +OK", "S: 1 w", "S: 2 x", "S: 3 y", "S: 4 z", "S: .", "C: RETR 1", "C: RETR 2",
                          "S: +OK", "S: .", "S: +OK", "S: .", "C: DELE 1", "C: DELE 2", "S: +OK", "S: +OK",
                          "C: QUIT", "S: +OK", "X"}),
         {}, 2, 0, true, {"w", "x"}, {}, 2},
        {"one over the size limit does not take a place",
         Cat(Login(), {"S: +OK", "S: 1 big", "S: 2 p", "S: 3 q", "S: .", "C: LIST", "S: +OK", "S: 1 500", "S: 2 9",
                       "S: 3 9", "S: .", "C: TOP 1 0", "S: +OK", "S: Subject: big", "S: .", "C: RETR 2", "S: +OK",
                       "S: .", "C: QUIT", "S: +OK", "X"}),
         {}, 1, 100, false, {"p"}, {}, 1},
        {"without UIDL: the first messages by number, the rest left",
         Cat(pipelining, {"S: -ERR no", "C: STAT", "S: +OK 3 30", "C: RETR 1", "C: RETR 2", "S: +OK", "S: one",
                          "S: .", "S: +OK", "S: two", "S: .", "C: QUIT", "S: +OK", "X"}),
         {}, 2, 0, false, {}, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, row.script));
        Session s;
        s.deleteAll = row.deleteAll;
        // Both ids are known, but Opt_DeleteKnown is not set here. A DELE for one of them can
        // therefore only come from Due_List.
        s.gm.UID_List = {"a", "b"};
        s.gm.Due_List = row.due;
        s.gm.Max_Messages = row.max;
        s.gm.Size_Limit = row.sizeLimit;
        s.Run(server);
        server.waitFinished(3000);
        EXPECT_EQ(s.done, 1);
        EXPECT_EQ(s.errors, 0) << Join(s.events);
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(s.gm.UID_List, row.uids);
        EXPECT_EQ(s.gm.Deleted_List, row.deleted);
        EXPECT_EQ(s.gm.Msg_LeftOver, row.leftOver);
    }

    // Without UIDL a message is known by its header key: a due one is
    // deleted once its preview names it, a known one that is not due stays.
    THeaderKey key;
    // The key is built with the same class the test of header keys relies on, from the one header
    // line the script sends for message 1.
    key.Line("Subject: one");
    const std::string due = key.Key();
    ScriptedServer server;
    // DELE 1 follows the preview of message 1 directly and comes before TOP 2. Neither message has
    // a RETR, as both are known.
    ASSERT_TRUE(Listen(server, Cat(Login(), {"S: -ERR no", "C: STAT", "S: +OK 2 20", "C: LIST", "S: +OK", "S: 1 10",
                                             "S: 2 10", "S: .", "C: TOP 1 0", "S: +OK", "S: Subject: one", "S: .",
                                             "C: DELE 1", "S: +OK", "C: TOP 2 0", "S: +OK", "S: Subject: two",
                                             "S: .", "C: QUIT", "S: +OK", "X"})));
    Session s;
    // Starts a new key. Without it the second subject would be added to the first and the result
    // would match neither message.
    key.Begin();
    key.Line("Subject: two");
    s.gm.UID_List = {due, key.Key()};
    s.gm.Due_List = {due};
    s.gm.Opt_HeaderKeys = true;
    s.gm.Opt_Preview = true;
    s.Run(server);
    server.waitFinished(3000);
    EXPECT_EQ(s.errors, 0) << Join(s.events);
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(s.gm.Deleted_List, std::vector<std::string>{due});
}

TEST(GetMailSession, WithoutUidlMessagesAreKnownByTheirHeader)
{
    // A server without UIDL, messages kept on it: each is known by its header
    // key, so only new ones are retrieved. The key is the same from the
    // preview and from a retrieved message (a server without TOP), and the
    // fields such a server rewrites when a message is read do not change it.
    const std::vector<std::string> noUidl = Cat(Login(), {"S: -ERR no UIDL", "C: STAT"});
    // Builds the steps for one previewed message. With retrieve set, the same header is sent again
    // in full, followed by a blank line and a body, so the preview and the retrieved message
    // describe the same mail.
    auto preview = [](int n, const std::vector<std::string>& header, bool retrieve) {
        std::vector<std::string> lines = {"C: TOP " + std::to_string(n) + " 0", "S: +OK"};
        for (const std::string& h : header)
            lines.push_back("S: " + h);
        lines.push_back("S: .");
        if (retrieve) {
            lines.push_back("C: RETR " + std::to_string(n));
            lines.push_back("S: +OK");
            for (const std::string& h : header)
                lines.push_back("S: " + h);
            lines.insert(lines.end(), {"S: ", "S: body", "S: ."});
        }
        return lines;
    };
    auto retrieve = [](int n, const std::vector<std::string>& header) {
        std::vector<std::string> lines = {"C: RETR " + std::to_string(n), "S: +OK"};
        for (const std::string& h : header)
            lines.push_back("S: " + h);
        lines.insert(lines.end(), {"S: ", "S: body", "S: ."});
        return lines;
    };
    // The same message before and after it was read: only Status differs, O against RO. The second
    // session must recognise it although its header is no longer identical.
    const std::vector<std::string> a = {"Subject: a", "Message-ID: <a@x>", "Status: O"};
    const std::vector<std::string> aRead = {"Subject: a", "Message-ID: <a@x>", "Status: RO"};
    const std::vector<std::string> b = {"Subject: b", "Message-ID: <b@x>"};
    const std::vector<std::string> c = {"Subject: c", "Message-ID: <c@x>"};
    const std::vector<std::string> list2 = {"C: LIST", "S: +OK", "S: 1 10", "S: 2 10", "S: ."};
    const std::vector<std::string> list3 = {"C: LIST", "S: +OK", "S: 1 10", "S: 2 10", "S: 3 10", "S: ."};
    const std::vector<std::string> quit = {"C: QUIT", "S: +OK", "X"};
    struct Row {
        const char* name;
        std::vector<std::string> script;
        bool preview;
        std::vector<std::string> loaded;  // "<number> <subject>", "known" when recognised after RETR
        // The number of keys left in UID_List afterwards. A key whose message is gone is dropped,
        // so the third row ends with 2 after the 3 of the row before.
        size_t knownAfter;
    };
    // The rows form one story on one mailbox: a and b are new, then c joins them, then a is gone,
    // and at last the mailbox is empty. Each row depends on the keys left by the one before, so
    // their order can't be changed.
    const Row rows[] = {
        {"first session: both new", Cat(Cat(noUidl, {"S: +OK 2 20"}), Cat(Cat(list2, preview(1, a, true)),
                                                                            Cat(preview(2, b, true), quit))),
         true, {"1 a", "2 b"}, 2},
        {"a read (rewritten Status:) and a new one: only the new one retrieved",
         Cat(Cat(noUidl, {"S: +OK 3 30"}),
             Cat(Cat(list3, preview(1, aRead, false)), Cat(Cat(preview(2, b, false), preview(3, c, true)), quit))),
         true, {"3 c"}, 3},
        {"no preview: retrieved, then recognised by the same key; one gone",
         Cat(Cat(noUidl, {"S: +OK 2 20"}), Cat(Cat(retrieve(1, b), retrieve(2, c)), quit)), false,
         {"known", "known"}, 2},
        {"nothing left: no key stays", Cat(noUidl, {"S: +OK 0 0", "C: QUIT", "S: +OK", "X"}), true, {}, 0},
    };
    // Carries UID_List from one row's session into the next, as a host would store it between
    // sessions.
    std::vector<std::string> known;
    std::vector<std::string> keys;  // every key handed over, in order
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(Listen(server, row.script));
        Session s;
        s.gm.Opt_Preview = row.preview;
        s.gm.Opt_HeaderKeys = true;
        s.gm.UID_List = known;
        std::vector<std::string> loaded;
        // Replaces the Session's handler. Without a preview a known message is recognised only
        // after RETR, so it is loaded all the same and Msg_AlreadyKnown tells the host.
        s.gm.OnMessageLoaded = [&](GetMail& g) {
            loaded.push_back(g.Msg_AlreadyKnown ? "known" : std::to_string(g.Msg_Number) + " " + g.Msg_Subject);
            keys.push_back(g.Msg_UniqueID);
        };
        s.Run(server);
        server.waitFinished(3000);
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(s.gm.Last_Error, GetMailError::No_Error) << Join(s.events);
        EXPECT_EQ(loaded, row.loaded);
        EXPECT_EQ(s.gm.UID_List.size(), row.knownAfter);
        known = s.gm.UID_List;
    }
    // a, b, c in the first two sessions; b and c again from RETR.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].rfind(THeaderKey::Prefix, 0), 0u);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
    // Key 3 comes from b retrieved without a preview, key 1 from b with one. They must be equal,
    // or a server whose TOP comes or goes would make old mail look new.
    EXPECT_EQ(keys[3], keys[1]);
    EXPECT_EQ(keys[4], keys[2]);
}
