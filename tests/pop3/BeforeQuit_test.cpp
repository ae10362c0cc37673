// The hook before QUIT: it runs once, after the last message and its DELE and
// before QUIT is sent; a throw from it ends the session with RSET before the
// QUIT, so the server deletes none of the marked messages.
#include "pop3/GetMail.h"
#include "tests/fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace fervane::pop3;
using fervane::fixtures::Script;
using fervane::fixtures::ScriptedServer;
using fervane::fixtures::WaitUntil;

namespace {

// One session: in the script, "S: " lines are sent by the server and "C: " lines are the commands
// it expects. The events are compared whole, so their order counts as much as their presence.
struct Case {
    const char* name;
    bool fail;  // the hook throws
    std::vector<std::string> script;
    std::vector<std::string> events;
    GetMailError error;
};

// Ends with the UIDL command, so whatever is appended must begin with the server's reply to it.
const std::vector<std::string> kLogin = {"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK in",
                                         "C: UIDL"};

// The first list is taken by value, so the shared kLogin is copied and stays unchanged.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(GetMailBeforeQuit, RunsOnceBeforeQuitAndAThrowKeepsTheMarkedMessages)
{
    // Starts with the UIDL listing and ends with the reply to the second DELE, the point at which
    // the hook is due.
    const std::vector<std::string> twoMessages = {"S: +OK",   "S: 1 aaa",  "S: 2 bbb", "S: .",    "C: RETR 1",
                                                  "S: +OK",   "S: a",      "S: .",     "C: DELE 1", "S: +OK",
                                                  "C: RETR 2", "S: +OK",   "S: b",     "S: .",    "C: DELE 2",
                                                  "S: +OK"};
    const Case cases[] = {
        {"two messages: the hook after the last DELE, then QUIT", false,
         Cat(Cat(kLogin, twoMessages), {"C: QUIT", "S: +OK bye", "X"}),
         {"loaded 1", "loaded 2", "before quit", "sent QUIT", "done"}, GetMailError::No_Error},
        {"nothing new: the hook before the QUIT all the same", false,
         Cat(kLogin, {"S: +OK", "S: .", "C: QUIT", "S: +OK", "X"}), {"before quit", "sent QUIT", "done"},
         GetMailError::No_Error},
        // The marks are undone before the QUIT.
        {"the hook throws: an error, RSET, then QUIT", true,
         Cat(Cat(kLogin, twoMessages), {"C: RSET", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         {"loaded 1", "loaded 2", "before quit", "error flush failed", "sent RSET", "sent QUIT", "done"},
         GetMailError::Unknown_Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.addScript(Script(c.script));
        ASSERT_TRUE(server.listen());
        GetMail gm;
        std::vector<std::string> events;
        int done = 0;
        gm.SetMail_Server(server.host());
        gm.Mail_Port = server.port();
        gm.User_ID = "joe";
        gm.User_Password = "pw";
        gm.TimeoutConnect = 5;
        gm.OnMessageLoaded = [&](GetMail& g) {
            events.push_back("loaded " + std::to_string(g.Msg_Number));
            // Set while the message is being reported, this is what makes the session send its
            // DELE.
            g.Opt_Delete = true;
        };
        gm.OnBeforeQuit = [&](GetMail&) {
            events.push_back("before quit");
            if (c.fail)
                throw std::runtime_error("flush failed");
        };
        // Only these two commands are recorded, and the text must match with its CR LF. The first
        // four characters then give the bare name: "QUIT\r\n" becomes "QUIT".
        gm.OnMailInfo = [&](GetMail&, GetMailInfo i, const std::string& a) {
            if (i == GetMailInfo::Data_Sent && (a == "QUIT\r\n" || a == "RSET\r\n"))
                events.push_back("sent " + a.substr(0, 4));
        };
        gm.OnMailError = [&](GetMail&, GetMailError, const std::string& a) {
            // Drops everything up to the first ": " and keeps the message of the exception; a text
            // without that separator is kept whole.
            events.push_back("error " + a.substr(a.find(": ") == std::string::npos ? 0 : a.find(": ") + 2));
        };
        gm.OnDone = [&](GetMail&) {
            ++done;
            events.push_back("done");
        };
        // Starts the session, so the server, the login and the handlers must be set before it.
        gm.SetMail_Action(TGetMailAction::Get_Mail);
        ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 15000));
        // The condition is never true, so this just lets 100 ms pass, in which a second "done" or
        // a late command would still be added to the events.
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(gm.Last_Error, c.error);
        server.waitFinished(3000);
        // The server's own check that the commands came as scripted, which covers those the events
        // leave out, such as DELE.
        EXPECT_TRUE(server.ok()) << server.report();
    }
}
