// The APPEND dialogue against a scripted server on loopback: a table of
// faults and the outcome each must give, the exact bytes of the literal, a
// kept connection for the next message, and LOGOUT.
#include "imap/AppendMail.h"
#include "imap/ImapReply.h"
#include "tests/fixtures/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fervane::imap {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;

const std::string kMessage = "Subject: t\r\n\r\nbody\r\n";  // 20 octets
const std::string kDate = "25-Dec-2026 10:00:00 +0100";
const std::string kAppendPlus = "C: A0002 APPEND INBOX () \"" + kDate + "\" {20+}";
const std::string kAppendSync = "C: A0002 APPEND INBOX () \"" + kDate + "\" {20}";
const std::vector<std::string> kGreet = {"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready"};
const std::vector<std::string> kLogin = {"C: A0001 LOGIN joe secret",
                                         "S: A0001 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] in"};
const std::vector<std::string> kContent = {"C: Subject: t", "C: ", "C: body", "C: "};

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Client {
    QTemporaryDir dir;
    std::string file = dir.filePath("m.eml").toStdString();
    AppendMail mail;
    std::vector<std::string> info;
    int done = 0;

    Client()
    {
        std::ofstream(file, std::ios::binary) << kMessage;
        mail.User = "joe";
        mail.Password = "secret";
        mail.Security = settings::TTlsMode::None;
        mail.TimeoutSeconds = 5;
        mail.OnInfo = [this](AppendMail&, const std::string& text) { info.push_back(text); };
        mail.OnDone = [this](AppendMail&) { ++done; };
    }
    void aim(const ScriptedServer& server)
    {
        mail.Server = server.host();
        mail.Port = server.port();
    }
    // Runs one Append (or Check) to its done notice, and a little beyond to
    // catch a second one.
    bool run(bool check = false, int ms = 10000)
    {
        const int before = done;
        if (check)
            mail.Check();
        else
            mail.Append(file, kDate);
        const bool ended = WaitUntil([&] { return done > before; }, ms);
        WaitUntil([] { return false; }, 50);
        return ended && done == before + 1;
    }
    // A message of `megabytes` MB of 1000-octet lines, then `tail`.
    void large(int megabytes, const std::string& tail)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string line(998, 'x');
        for (int i = 0; i < megabytes * 1024; ++i)
            out << line << "\r\n";
        out << tail;
    }
    bool said(const std::string& part) const
    {
        for (const auto& i : info)
            if (i.find(part) != std::string::npos)
                return true;
        return false;
    }
};

struct Case {
    const char* name;
    std::vector<std::string> script;
    AppendError error;
    std::string text;  // part of Last_Text
    std::function<void(Client&)> setup = nullptr;
    std::string uid = {};
};

TEST(AppendMailSession, FaultTable)
{
    const std::vector<Case> cases = {
        {"LITERAL+: the bytes right behind the command, APPENDUID",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 OK [APPENDUID 7 42] done"}}),
         AppendError::No_Error, "Appended to folder INBOX (UID 7 42)", nullptr, "7 42"},
        {"no LITERAL+: the bytes after the continuation",
         Lines({{"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A0001 LOGIN joe secret",
                 "S: A0001 OK [CAPABILITY IMAP4rev1] in", kAppendSync, "S: + go"},
                kContent, {"S: A0002 OK done"}}),
         AppendError::No_Error, "Appended"},
        {"LITERAL- covers a small message",
         Lines({{"S: * OK [CAPABILITY IMAP4rev1 LITERAL-] ready", "C: A0001 LOGIN joe secret",
                 "S: A0001 OK [CAPABILITY IMAP4rev1 LITERAL-] in", kAppendPlus},
                kContent, {"S: A0002 OK done"}}),
         AppendError::No_Error, "Appended"},
        {"LITERAL- does not cover a large one: the continuation",
         {"S: * OK [CAPABILITY IMAP4rev1 LITERAL-] ready", "C: A0001 LOGIN joe secret",
          "S: A0001 OK [CAPABILITY IMAP4rev1 LITERAL-] in", "C: A0002 APPEND INBOX () \"" + kDate + "\" {5000}",
          "S: + go", "U: " + std::string(4997, 'x') + "END", "S: A0002 OK done"},
         AppendError::No_Error, "Appended",
         [](Client& c) { std::ofstream(c.file, std::ios::binary | std::ios::trunc) << std::string(4997, 'x') << "END"; }},
        {"no capabilities given: asked before and after the login",
         Lines({{"S: * OK ready", "C: A0001 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A0001 OK",
                 "C: A0002 LOGIN joe secret", "S: A0002 OK in", "C: A0003 CAPABILITY",
                 "S: * CAPABILITY IMAP4rev1 LITERAL+", "S: A0003 OK",
                 "C: A0004 APPEND INBOX () \"" + kDate + "\" {20+}"},
                kContent, {"S: A0004 OK done"}}),
         AppendError::No_Error, "Appended"},
        {"PREAUTH: no login",
         Lines({{"S: * PREAUTH [CAPABILITY IMAP4rev1 LITERAL+] hi",
                 "C: A0001 APPEND INBOX () \"" + kDate + "\" {20+}"},
                kContent, {"S: A0001 OK done"}}),
         AppendError::No_Error, "Appended"},
        {"untagged noise and an alert between",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent,
                {"S: * 3 EXISTS", "S: * 1 RECENT", "S: * OK [ALERT] Mailbox almost full",
                 "R: * 1 FETCH (BODY[] {17}\\r\\nA0002 OK fooled\\r\\n)\\r\\n", "S: A0002 OK done"}}),
         AppendError::No_Error, "Appended"},
        {"a password with a quote and a backslash goes quoted",
         Lines({{kGreet[0], "C: A0001 LOGIN joe \"se\\\"cr\\\\et\"", "S: A0001 NO [AUTHENTICATIONFAILED] nope", "X"}}),
         AppendError::Login_Rejected, "refused the login: NO [AUTHENTICATIONFAILED] nope",
         [](Client& c) { c.mail.Password = "se\"cr\\et"; }},
        {"an 8-bit password without LITERAL+ or PLAIN: a synchronising literal",
         Lines({{"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A0001 LOGIN joe {6}", "S: + ok",
                 "C: p\xc3\xa4ssw", "S: A0001 NO no", "X"}}),
         AppendError::Login_Rejected, "NO no", [](Client& c) { c.mail.Password = "p\xc3\xa4ssw"; }},
        {"greeting BYE", {"S: * BYE too many connections", "X"}, AppendError::Connection_Lost,
         "refused the connection: * BYE too many connections"},
        {"greeting neither OK nor PREAUTH", {"S: * NO go away", "X"}, AppendError::Bad_Command, "no OK"},
        {"not IMAP at all", {"S: 220 smtp.example ESMTP", "X"}, AppendError::Bad_Command, "no IMAP response"},
        {"STARTTLS not offered", {kGreet[0], "X"}, AppendError::Tls_Failed, "does not offer STARTTLS",
         [](Client& c) { c.mail.Security = settings::TTlsMode::StartTls; }},
        {"STARTTLS refused",
         {"S: * OK [CAPABILITY IMAP4rev1 STARTTLS] hi", "C: A0001 STARTTLS", "S: A0001 NO not now", "X"},
         AppendError::Tls_Failed, "refused STARTTLS: NO not now",
         [](Client& c) { c.mail.Security = settings::TTlsMode::StartTls; }},
        {"data behind the STARTTLS reply",
         {"S: * OK [CAPABILITY IMAP4rev1 STARTTLS] hi", "C: A0001 STARTTLS",
          "R: A0001 OK begin\\r\\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] fake\\r\\n", "X"},
         AppendError::Tls_Failed, "data after its reply to STARTTLS",
         [](Client& c) { c.mail.Security = settings::TTlsMode::StartTls; }},
        {"PREAUTH where STARTTLS is asked for", {"S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi", "X"},
         AppendError::Tls_Failed, "PREAUTH", [](Client& c) { c.mail.Security = settings::TTlsMode::StartTls; }},
        {"LOGINDISABLED with PLAIN: AUTHENTICATE PLAIN",
         {"S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR] hi",
          "C: A0001 AUTHENTICATE PLAIN AGpvZQBzZWNyZXQ=", "S: A0001 NO [AUTHENTICATIONFAILED] wrong", "X"},
         AppendError::Login_Rejected, "wrong"},
        {"AUTHENTICATE PLAIN without SASL-IR: after the continuation",
         {"S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] hi", "C: A0001 AUTHENTICATE PLAIN", "S: +",
          "C: AGpvZQBzZWNyZXQ=", "S: A0001 NO wrong", "X"},
         AppendError::Login_Rejected, "wrong"},
        {"LOGINDISABLED, no PLAIN", {"S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi", "X"},
         AppendError::Login_Rejected, "LOGINDISABLED"},
        {"TRYCREATE before the continuation: CREATE, then APPEND again",
         Lines({{"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A0001 LOGIN joe secret",
                 "S: A0001 OK [CAPABILITY IMAP4rev1] in",
                 "C: A0002 APPEND \"Old mail/Entw&APw-rfe\" () \"" + kDate + "\" {20}",
                 "S: A0002 NO [TRYCREATE] no such folder", "C: A0003 CREATE \"Old mail/Entw&APw-rfe\"",
                 "S: A0003 OK created", "C: A0004 APPEND \"Old mail/Entw&APw-rfe\" () \"" + kDate + "\" {20}",
                 "S: + go"},
                kContent, {"S: A0004 OK [APPENDUID 1 1] done"}}),
         AppendError::No_Error, "Appended", [](Client& c) { c.mail.Folder = "Old mail/Entw\xc3\xbcrfe"; }, "1 1"},
        {"TRYCREATE after the literal, CREATE refused",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent,
                {"S: A0002 NO [TRYCREATE] no such folder", "C: A0003 CREATE INBOX", "S: A0003 NO [CANNOT] no"}}),
         AppendError::Folder_Failed, "could not create the folder INBOX: NO [CANNOT] no"},
        {"TRYCREATE again after CREATE",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent,
                {"S: A0002 NO [TRYCREATE] no", "C: A0003 CREATE INBOX", "S: A0003 OK", "C: A0004" + kAppendPlus.substr(8)},
                kContent, {"S: A0004 NO [TRYCREATE] still no"}}),
         AppendError::Folder_Failed, "even after it was created"},
        {"OVERQUOTA", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 NO [OVERQUOTA] Quota exceeded"}}),
         AppendError::Over_Quota, "The IMAP server refused the message: NO [OVERQUOTA] Quota exceeded"},
        {"LIMIT", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 NO [LIMIT] too big"}}),
         AppendError::Over_Quota, "NO [LIMIT] too big"},
        {"other NO", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 NO Server error"}}),
         AppendError::Refused, "refused the message: NO Server error"},
        {"BAD", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 BAD Invalid arguments"}}),
         AppendError::Bad_Command, "BAD Invalid arguments"},
        {"BYE and close after the literal",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: * BYE shutting down", "X"}}),
         AppendError::Connection_Lost, "closed the connection: * BYE shutting down"},
        {"the server stops answering", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"H"}}),
         AppendError::Timed_Out, "did not answer", [](Client& c) { c.mail.TimeoutSeconds = 1; }},
        {"a response line without end",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"R: * OK " + std::string(70000, 'x'), "H"}}),
         AppendError::Bad_Command, "longer than"},
        {"a line break in the user: nothing sent", {"X"}, AppendError::Login_Rejected, "line break",
         [](Client& c) { c.mail.User = "joe\r\nA1 DELETE INBOX"; }},
        {"a line break in the folder: nothing sent", {"X"}, AppendError::Bad_Command, "folder name",
         [](Client& c) { c.mail.Folder = "INBOX\r\nA1 DELETE INBOX"; }},
        {"no file", {"X"}, AppendError::File_Error, "Cannot open", [](Client& c) { c.file += ".gone"; }},
        {"a token without TLS: nothing sent", {"X"}, AppendError::Token_Failed, "over TLS only",
         [](Client& c) { c.mail.Token_Command = "echo token"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.addScript(Script(c.script));
        ASSERT_TRUE(server.listen());
        Client client;
        client.aim(server);
        if (c.setup)
            c.setup(client);
        ASSERT_TRUE(client.run()) << server.report();
        EXPECT_EQ(client.mail.Last_Error, c.error) << client.mail.Last_Text;
        EXPECT_EQ(client.mail.Appended, c.error == AppendError::No_Error);
        EXPECT_NE(client.mail.Last_Text.find(c.text), std::string::npos) << client.mail.Last_Text;
        EXPECT_EQ(client.mail.Append_Uid, c.uid);
        const bool sentNothing = c.script.size() == 1;
        if (!sentNothing) {
            WaitUntil([&] { return server.finished(); }, 2000);
            EXPECT_TRUE(server.mismatches().empty()) << server.report();
        } else {
            EXPECT_TRUE(server.connectionCount() == 0 || server.received(0).empty()) << server.report();
        }
        for (const auto& i : client.info) {
            EXPECT_EQ(i.find("secret"), std::string::npos) << i;
        }
        if (std::string(c.name).starts_with("untagged noise")) {
            EXPECT_TRUE(client.said("alert: Mailbox almost full"));
        }
    }
}

TEST(AppendMailSession, LiteralBytesExactly)
{
    // Bytes a line-minded writer would change: a bare LF, a bare CR, a
    // leading dot, NUL, 8-bit, and no line end at the end.
    const std::string content = std::string("From: a\n.dot\r\nbare\rcr \0nul \xff\r\n", 30) + "end";
    ScriptedServer server;
    server.addScript(Script({kGreet[0], kLogin[0], kLogin[1], "C: *", "W: 300",
                             "S: A0002 OK [APPENDUID 3 9] done"}));
    ASSERT_TRUE(server.listen());
    Client client;
    std::ofstream(client.file, std::ios::binary | std::ios::trunc) << content;
    client.aim(server);
    client.mail.Folder = "INBOX";
    ASSERT_TRUE(client.run());
    EXPECT_TRUE(client.mail.Appended) << client.mail.Last_Text;
    const std::string expected = "A0002 APPEND INBOX () \"" + kDate + "\" {" + std::to_string(content.size())
        + "+}\r\n" + content + "\r\n";
    const std::string received = server.received(0);
    ASSERT_NE(received.find("A0002"), std::string::npos);
    EXPECT_EQ(received.substr(received.find("A0002")), expected) << fixtures::Printable(received);
}

TEST(AppendMailSession, KeptConnectionAfterSuccessAndRefusalThenLogout)
{
    ScriptedServer server;
    server.addScript(Script(Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 NO [OVERQUOTA] full"},
                                   {"C: A0003 APPEND INBOX () {20+}"}, kContent, {"S: A0003 OK done"},
                                   {"C: A0004 LOGOUT", "S: * BYE bye", "S: A0004 OK done"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.aim(server);
    ASSERT_TRUE(client.run());
    EXPECT_EQ(client.mail.Last_Error, AppendError::Over_Quota);
    // The next message goes on the same connection; without a date none is sent.
    const int before = client.done;
    client.mail.Append(client.file, "");
    ASSERT_TRUE(WaitUntil([&] { return client.done > before; }));
    EXPECT_TRUE(client.mail.Appended) << client.mail.Last_Text;
    client.mail.Logout();
    EXPECT_TRUE(client.mail.Busy());
    ASSERT_TRUE(server.waitClientClosed(0, 5000)) << server.report();
    EXPECT_TRUE(WaitUntil([&] { return !client.mail.Busy(); }, 2000));
    EXPECT_EQ(client.done, before + 1);  // no done notice for the LOGOUT
    EXPECT_TRUE(client.mail.Appended);   // nor a changed outcome
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(AppendMailSession, AfterALostConnectionTheNextAppendConnectsAnew)
{
    struct Case {
        const char* name;
        std::vector<std::string> first;
        AppendError error;
    };
    const std::vector<Case> cases = {
        {"closed before the tagged reply", Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"X"}}),
         AppendError::Connection_Lost},
        {"BYE while the connection waits",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 OK done", "W: 100", "S: * BYE Autologout", "X"}}),
         AppendError::No_Error},
        {"garbage while the connection waits",
         Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 OK done", "W: 100", "S: 220 what", "H"}}),
         AppendError::No_Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.addScript(Script(c.first));
        server.addScript(Script(Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"S: A0002 OK done"}})));
        ASSERT_TRUE(server.listen());
        Client client;
        client.aim(server);
        ASSERT_TRUE(client.run());
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(client.mail.Last_Error, c.error) << client.mail.Last_Text;  // what came later changes nothing
        ASSERT_TRUE(client.run());
        EXPECT_TRUE(client.mail.Appended) << client.mail.Last_Text;
        EXPECT_EQ(server.connectionCount(), 2u);
        EXPECT_TRUE(server.mismatches().empty()) << server.report();
    }
}

TEST(AppendMailSession, ServerClosesMidLiteral)
{
    // Far more than the socket buffers hold: the close comes while the
    // literal is still being queued.
    ScriptedServer server;
    server.addScript(Script(Lines({kGreet, kLogin, {"C: *", "C: *", "X"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.large(32, "");
    client.aim(server);
    ASSERT_TRUE(client.run(false, 20000));
    EXPECT_EQ(client.mail.Last_Error, AppendError::Connection_Lost) << client.mail.Last_Text;
    EXPECT_FALSE(client.mail.Appended);
    EXPECT_FALSE(client.mail.Busy());
}

TEST(AppendMailSession, RefusalBeforeTheLiteralsEndStillSendsItWhole)
{
    // A server may refuse at once and skip the announced octets: the client
    // must send them all before its next command (here CREATE after
    // TRYCREATE), or its content would be read as commands.
    ScriptedServer server;
    server.addScript(Script(Lines({kGreet, kLogin,
                                   {"C: *", "S: A0002 NO [TRYCREATE] no such folder", "U: END",
                                    "C: A0003 CREATE INBOX", "S: A0003 OK", "C: *", "U: END",
                                    "S: A0004 OK [APPENDUID 1 5] done"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.large(16, "END");
    client.aim(server);
    ASSERT_TRUE(client.run(false, 30000));
    EXPECT_TRUE(client.mail.Appended) << client.mail.Last_Text;
    EXPECT_EQ(client.mail.Append_Uid, "1 5");
    EXPECT_TRUE(server.ok()) << server.report();
    // The refusal did come while the literal went out.
    const auto refusal = std::find_if(client.info.begin(), client.info.end(),
                                      [](const std::string& i) { return i.find("TRYCREATE") != std::string::npos; });
    const auto literalEnd = std::find_if(client.info.begin(), client.info.end(),
                                         [](const std::string& i) { return i.find("octets of the message") != std::string::npos; });
    EXPECT_LT(refusal, literalEnd);
}

TEST(AppendMailSession, FileThatChangesSizeWhileSentDropsTheConnection)
{
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        ScriptedServer server;
        server.addScript(Script({"S: * OK [CAPABILITY IMAP4rev1] ready", kLogin[0],
                                 "S: A0001 OK [CAPABILITY IMAP4rev1] in", "C: *", "W: 200", "S: + go", "H"}));
        ASSERT_TRUE(server.listen());
        Client client;
        client.aim(server);
        // Changed once the APPEND line with its size has gone out.
        client.mail.OnInfo = [&client, grow](AppendMail&, const std::string& text) {
            if (text.find("APPEND") == std::string::npos)
                return;
            if (grow)
                std::ofstream(client.file, std::ios::binary | std::ios::app) << "more";
            else
                EXPECT_EQ(::truncate(client.file.c_str(), 5), 0);
        };
        ASSERT_TRUE(client.run());
        EXPECT_EQ(client.mail.Last_Error, AppendError::File_Error) << client.mail.Last_Text;
        EXPECT_TRUE(server.waitClientClosed(0, 2000)) << "a literal cut short must end the connection";
    }
}

TEST(AppendMailSession, CheckLogsInAndOut)
{
    ScriptedServer server;
    server.addScript(Script(Lines({kGreet, kLogin, {"C: A0002 LOGOUT", "S: * BYE", "S: A0002 OK", "X"}})));
    ASSERT_TRUE(server.listen());
    Client client;
    client.aim(server);
    ASSERT_TRUE(client.run(true));
    EXPECT_EQ(client.mail.Last_Error, AppendError::No_Error) << client.mail.Last_Text;
    EXPECT_FALSE(client.mail.Appended);
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(Offers(client.mail.Capabilities(), "UIDPLUS"));
}

}  // namespace
}  // namespace fervane::imap

namespace fervane::imap {
namespace {

TEST(AppendMailSession, RefusedConnectAndAbort)
{
    {
        SCOPED_TRACE("nobody listens");
        std::uint16_t port = 0;
        {
            ScriptedServer gone;
            ASSERT_TRUE(gone.listen());
            port = gone.port();
        }
        Client client;
        client.mail.Server = "127.0.0.1";
        client.mail.Port = port;
        ASSERT_TRUE(client.run());
        EXPECT_EQ(client.mail.Last_Error, AppendError::Connect_Failed) << client.mail.Last_Text;
        EXPECT_TRUE(EndsThePhase(client.mail.Last_Error));
    }
    {
        SCOPED_TRACE("abort while the tagged reply is awaited");
        ScriptedServer server;
        server.addScript(Script(Lines({kGreet, kLogin, {kAppendPlus}, kContent, {"H"}})));
        ASSERT_TRUE(server.listen());
        Client client;
        client.aim(server);
        client.mail.Append(client.file, kDate);
        ASSERT_TRUE(WaitUntil([&] { return server.finished(); }));
        client.mail.Abort();
        ASSERT_TRUE(WaitUntil([&] { return client.done > 0; }));
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(client.done, 1);
        EXPECT_EQ(client.mail.Last_Error, AppendError::Cancelled);
        EXPECT_FALSE(client.mail.Appended);
        EXPECT_FALSE(client.mail.Busy());
        EXPECT_TRUE(server.waitClientClosed(0, 2000));
    }
}

}  // namespace
}  // namespace fervane::imap
