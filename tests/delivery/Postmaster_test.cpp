// The postmaster's mailing of queued warnings with the real SMTP component.
#include "tests/delivery/ForwardFixture.h"
#include "tests/delivery/ParseMime.h"

#include "settings/SettingsKeys.h"
#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QTcpServer>

namespace fervane::delivery {
namespace {

using testing::SmtpSink;

// Checks what ForwardWarnings does with queued warnings when a server accepts, refuses or fails.
// The tests write warnings as files, queue them in setup->Postmaster and mail them through the
// fixture's component; then they compare the queue in FMessages, the files on disk and what the
// server received. SmtpSink stores the mails it takes, so that Python can read them back, while
// ScriptedServer holds the client to a fixed dialogue. ExpectHandlersBack checks that the window's
// handlers are on the component again after a mailing. Tests that loop over rows share one
// component and one setup, and reset them between rows.
class PostmasterForwardTest : public ForwardFixture {
protected:
    std::string QueueWarningFile(const std::string& text)
    {
        // QueueWarning takes a path, so the file is written before it is queued. The check of the
        // name is not a fatal assertion because those can be used only in functions that return
        // void.
        const std::string path = store::NewTempFileName();
        EXPECT_FALSE(path.empty());
        WriteFileBytes(path, text);
        setup->Postmaster->QueueWarning(path);
        return path;
    }
    // Calls the two handlers with made-up events and looks for them in the window's counters. This
    // adds one info and one error, so a test that expects none has to look before it calls this.
    void ExpectHandlersBack()
    {
        EXPECT_FALSE(mail.OnDone) << "the session's handler is off the component";
        ASSERT_TRUE(mail.OnMailError && mail.OnMailInfo);
        const int infos = windowInfos;
        const std::size_t errors = windowErrors.size();
        mail.OnMailInfo(mail, smtp::SendMailInfo::Connected, "");
        mail.OnMailError(mail, smtp::SendMailError::Timed_Out, "");
        EXPECT_EQ(windowInfos, infos + 1);
        EXPECT_EQ(windowErrors.size(), errors + 1);
    }
};

TEST_F(PostmasterForwardTest, EachWarningGoesToThePostmasterAndIsDeleted)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const std::string first = QueueWarningFile(
        "\r\nThis is automated notification from Fervane v1.2\r\n\r\nMailbox : [joe - pop]\r\n"
        "There is a problem with mail delivery!\r\nERROR !!! first\r\n");
    const std::string second = QueueWarningFile("\r\nERROR !!! second\r\n");
    // The empty file takes a place in the queue like the others; it is not mailed but its file is
    // deleted too, so three go in, count ends at 2 and no file is left.
    const std::string empty = QueueWarningFile("");
    ASSERT_EQ(setup->Postmaster->FMessages.size(), 3u);

    ForwardWarnings(context, *setup->Postmaster, mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(count, 2) << "the empty warning is not sent";
    EXPECT_EQ(mail.SMTP_Port(), sink.port());
    EXPECT_EQ(mail.TimeoutConnect, 20);
    for (const std::string& path : {first, second, empty})
        EXPECT_FALSE(host::FileExists(path)) << path;
    EXPECT_TRUE(setup->Postmaster->FMessages.empty());
    EXPECT_EQ(windowDone, 2) << "the done notice is passed on for every warning";
    EXPECT_EQ(windowInfos, 0) << "the sending of warnings is not shown";
    ExpectHandlersBack();

    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& message : got) {
        // The null reverse-path of SMTP: a server that cannot deliver such mail sends no bounce
        // for it, so a warning cannot set off further mail.
        EXPECT_EQ(message.mailFrom, "<>") << "no sender address";
        EXPECT_EQ(message.rcptTo, std::vector<std::string>{"postmaster@example.test"});
        EXPECT_NE(message.data.find("\r\nSubject: Automated Warning Notification."), std::string::npos)
            << fixtures::Printable(message.data);
        EXPECT_NE(message.data.find("\r\nX-Sender: Fervane v1.2"), std::string::npos) << message.data;
        // The caption names the sender; replies go to the postmaster.
        const QJsonObject strict = StrictlyParsed(sink.folder().toStdString() + "/" + message.name + ".eml");
        // Problems gives an empty text for an empty object too, but RunPython has then already
        // recorded a failure of its own.
        EXPECT_EQ(Problems(strict), "") << fixtures::Printable(message.data);
        EXPECT_EQ(strict.value("from_name").toString().toStdString(), "Fervane v1.2");
        EXPECT_EQ(strict.value("from_address").toString().toStdString(), "postmaster@example.test");
    }
    EXPECT_NE(got[0].data.find("Mailbox : [joe - pop]\r\nThere is a problem with mail delivery!\r\nERROR !!! first\r\n"),
              std::string::npos)
        << got[0].data;
    EXPECT_NE(got[1].data.find("ERROR !!! second\r\n"), std::string::npos);

    // The next cycle's warnings are named from temp000 again.
    EXPECT_EQ(host::NameOf(store::NewTempFileName()), "temp000.eml");
}

// Starts from default options and lets the lambda change them, so that a row of a table can set a
// single field inside its initializer.
template <typename Change>
SmtpSink::Options Options(Change change)
{
    SmtpSink::Options options;
    change(options);
    return options;
}

quint16 ClosedPort()
{
    // Port 0 lets the system choose a free port. The probe stops listening when it goes out of
    // scope, so a connection to the returned port finds no listener.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A warning the server did not take (down, the postmaster refused for good or
// for now) stays kept, also for a later run, and goes in the next phase;
// only an accepted one is deleted.
TEST_F(PostmasterForwardTest, WarningNotAcceptedIsKeptAndSentInTheNextPhase)
{
    // A row with down set uses no sink, so its options stay at their defaults. The other two rows
    // differ in the sink's answer to the recipient: refused for good or put off.
    const struct Row {
        const char* name;
        bool down;
        SmtpSink::Options options;
    } rows[] = {
        {"server down", true, {}},
        {"postmaster refused for good", false, Options([](auto& o) { o.refuse = {"postmaster@example.test"}; })},
        {"postmaster refused for now", false, Options([](auto& o) { o.defer = {"postmaster@example.test"}; })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink refusing;
        if (row.down) {
            UseServer("127.0.0.1", ClosedPort());
        } else {
            FERVANE_START_SMTP_SINK(refusing, row.options);
            UseServer(refusing.host(), refusing.port());
        }
        // ExpectHandlersBack leaves an error here after the row's first mailing; without this the
        // next row's check for an empty list would fail.
        windowErrors.clear();
        QueueWarningFile("\r\nERROR !!! first\r\n");
        QueueWarningFile("\r\nERROR !!! second\r\n");
        const std::vector<std::string> kept = setup->Postmaster->FMessages;
        ASSERT_EQ(kept.size(), 2u);
        count = 0;

        ForwardWarnings(context, *setup->Postmaster, mail, count);
        EXPECT_FALSE(setup->Postmaster->Busy());
        EXPECT_EQ(count, 0);
        EXPECT_EQ(setup->Postmaster->FMessages, kept) << "still queued, in order";
        for (const std::string& path : kept)
            EXPECT_TRUE(host::FileExists(path)) << path;
        EXPECT_TRUE(windowErrors.empty()) << "no report, so no new warning: " << ::testing::PrintToString(windowErrors);
        ExpectHandlersBack();
        mail.AbortSession();
        mail.CloseSocket();
        if (!row.down) {
            EXPECT_TRUE(refusing.messages().empty());
        }

        // A later run starts with them and mails them once the server takes them.
        setup->Postmaster = std::make_unique<mailboxes::TPostmaster>();
        EXPECT_EQ(setup->Postmaster->FMessages, kept);
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink);
        UseServer(sink.host(), sink.port());
        ForwardWarnings(context, *setup->Postmaster, mail, count);
        EXPECT_EQ(count, 2);
        EXPECT_TRUE(setup->Postmaster->FMessages.empty());
        for (const std::string& path : kept)
            EXPECT_FALSE(host::FileExists(path)) << path;
        ASSERT_TRUE(sink.waitForMessages(2));
        const auto got = sink.messages();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NE(got[0].data.find("ERROR !!! first\r\n"), std::string::npos);
        EXPECT_NE(got[1].data.find("ERROR !!! second\r\n"), std::string::npos);
        EXPECT_TRUE(mailboxes::TPostmaster().FMessages.empty()) << "nothing left for a later run";
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// A server that fails the session (here: it hangs up after its greeting) is
// not tried again for each warning of the phase: all stay, in order.
TEST_F(PostmasterForwardTest, FailingServerEndsThePhaseAndEveryWarningStays)
{
    fixtures::ScriptedServer server;
    // The client's first line is taken, whatever it says, and then the connection drops without a
    // reply. One script makes the server ready for a single session.
    server.addScript({"S: 220 scripted ready", "C: *", "X"});
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    for (const char* text : {"\r\nERROR !!! first\r\n", "\r\nERROR !!! second\r\n", "\r\nERROR !!! third\r\n"})
        QueueWarningFile(text);
    const std::vector<std::string> kept = setup->Postmaster->FMessages;

    ForwardWarnings(context, *setup->Postmaster, mail, count);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_EQ(count, 0);
    // Three warnings, one connection: the failure of the first ends the mailing for the other two.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(setup->Postmaster->FMessages, kept);
    for (const std::string& path : kept)
        EXPECT_TRUE(host::FileExists(path)) << path;
    ExpectHandlersBack();
}

// The warning of a message refused for good carries it as an attachment
// (base64, so the warning is valid mail whatever the message holds). Once the
// postmaster has it, its copy in Undelivered goes unless "Keep Undelivered"
// says otherwise; a warning refused for its size goes without it, and the
// message stays; a warning not taken at all keeps it.
TEST_F(PostmasterForwardTest, WarningCarriesTheRefusedMessage)
{
    // Holds what plain mail text would not carry unchanged: bytes above 127 in a header, a line of
    // 3000 characters where StrictlyParsed allows 998, a lone dot such as ends DATA, a control
    // byte and no final line break. Base64 turns these into ASCII text that passes the strict
    // check.
    const std::string message = "From: a@example.org\r\nSubject: caf\xc3\xa9\r\n\r\n" + std::string(3000, 'x')
        + "\r\n.\r\n\x01\xff bytes\r\nend without a line break";
    enum class Outcome { Attached, WithoutIt, NotSent };
    // copyStays tells whether the file in Undelivered is still there afterwards, which is false
    // only when it was attached and Keep Undelivered is off. For the size limit of 2000: the 3000
    // letters alone take 4000 characters in base64, so the mail with the attachment is too large,
    // while the short warning alone fits.
    const struct Row {
        const char* name;
        bool keepUndelivered;
        SmtpSink::Options options;
        Outcome outcome;
        bool copyStays;
    } rows[] = {
        {"accepted, Keep Undelivered off", false, {}, Outcome::Attached, false},
        {"accepted, Keep Undelivered on", true, {}, Outcome::Attached, true},
        {"too large with the message", false, Options([](auto& o) { o.maxSize = 2000; }), Outcome::WithoutIt, true},
        {"postmaster refused", false, Options([](auto& o) { o.refuse = {"postmaster@example.test"}; }),
         Outcome::NotSent, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink, row.options);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kKeepUndelivered, row.keepUndelivered ? "1" : "0");
        ASSERT_TRUE(host::ForceFolders(store::UndeliveredFolder()));
        const std::string refused = store::UndeliveredFolder() + "25Dec26000.eml";
        WriteFileBytes(refused, message);
        QueueWarningFile("\r\nERROR !!! refused\r\n");
        // The queue is empty at the start of each row, so this warning has index 0; the clean-up
        // at the end of the row keeps it that way.
        const std::string warning = setup->Postmaster->FMessages.at(0);
        ASSERT_TRUE(setup->Postmaster->AttachToWarning(0, refused));
        count = 0;

        ForwardWarnings(context, *setup->Postmaster, mail, count);
        EXPECT_EQ(count, row.outcome == Outcome::NotSent ? 0 : 1);
        // When the message was too large the copy stays although Keep Undelivered is off: the
        // postmaster got just its path, not its content.
        EXPECT_EQ(host::FileExists(refused), row.copyStays);
        EXPECT_EQ(host::FileExists(warning), row.outcome == Outcome::NotSent);
        EXPECT_EQ(host::FileExists(store::WarningAttachmentFileName(warning)), row.outcome == Outcome::NotSent)
            << "the link goes with the warning, or when the message cannot go along";
        if (row.outcome != Outcome::NotSent) {
            ASSERT_TRUE(sink.waitForMessages(1));
            const auto got = sink.messages();
            ASSERT_EQ(got.size(), 1u);
            const QJsonObject parsed = ParseWithPython(sink.folder().toStdString() + "/" + got[0].name + ".eml");
            const std::string text = parsed.value("text").toString().toStdString();
            EXPECT_NE(text.find("ERROR !!! refused\r\n"), std::string::npos) << text;
            const QJsonObject strict = StrictlyParsed(sink.folder().toStdString() + "/" + got[0].name + ".eml");
            EXPECT_EQ(Problems(strict), "") << fixtures::Printable(got[0].data);
            EXPECT_EQ(strict.value("from_address").toString().toStdString(), "postmaster@example.test");
            EXPECT_EQ(got[0].mailFrom, "<>");
            if (row.outcome == Outcome::Attached) {
                EXPECT_NE(text.find("The undelivered message is attached (25Dec26000.eml)."), std::string::npos)
                    << text;
                EXPECT_EQ(parsed.value("filename").toString().toStdString(), "25Dec26000.eml");
                // This base64 was added by the Python script to carry the bytes in JSON. It says
                // nothing of the mail's own encoding, which is checked separately below.
                const QByteArray decoded = QByteArray::fromBase64(parsed.value("attachment").toString().toLatin1());
                EXPECT_TRUE(decoded.toStdString() == message) << "attachment differs: " << decoded.size();
                EXPECT_NE(got[0].data.find("Content-Transfer-Encoding: base64"), std::string::npos);
            } else {
                EXPECT_NE(text.find("The undelivered message is kept in " + refused + "."), std::string::npos)
                    << text;
                EXPECT_FALSE(parsed.contains("filename"));
            }
        } else {
            EXPECT_TRUE(sink.messages().empty());
        }
        // A warning that was not sent leaves its file and its link file on disk. Both are removed
        // through the queue's paths, so the queue is cleared only after the loop.
        for (const std::string& path : setup->Postmaster->FMessages) {
            host::DeleteFile(store::WarningAttachmentFileName(path));
            host::DeleteFile(path);
        }
        setup->Postmaster->FMessages.clear();
        host::DeleteFile(refused);
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// A postmaster address without a domain cannot name the sender: the SMTP
// login does when it is an address. The envelope sender stays empty.
TEST_F(PostmasterForwardTest, WarningIsFromTheLoginWhenThePostmasterIsNoAddress)
{
    fixtures::ScriptedServer server;
    // The client must log in, give an empty sender and the postmaster's name as configured, and
    // start the mail with a From line that holds the login's address. A different line at one of
    // the spelled-out places makes ok() false at the end.
    server.addScript(fixtures::Script{"S: 220 ready", "C: *", "S: 250-hi", "S: 250 AUTH PLAIN", "C: *",
                                      "S: 235 ok", "C: MAIL FROM:<>", "S: 250 ok", "C: RCPT TO:<postmaster>",
                                      "S: 250 ok", "C: DATA", "S: 354 go",
                                      "C: From: \"Fervane v1.2\" <joe@example.test>", "U: .", "S: 250 ok"});
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    SetOption(settings::kPostmasterEmail, "postmaster");
    SetOption(settings::kSMTPUser, "joe@example.test");
    SetOption(settings::kSMTPPassword, "pw");
    QueueWarningFile("\r\nERROR !!! first\r\n");

    ForwardWarnings(context, *setup->Postmaster, mail, count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
}

TEST_F(PostmasterForwardTest, EmptyQueueReturnsAtOnce)
{
    // A marker: it survives only if ForwardWarnings returns before it puts the configured server
    // on the component.
    mail.SetSMTP_Server("untouched.example");
    ForwardWarnings(context, *setup->Postmaster, mail, count);
    EXPECT_FALSE(setup->Postmaster->Busy());
    EXPECT_EQ(mail.SMTP_Server(), "untouched.example");
    ExpectHandlersBack();
}

}  // namespace
}  // namespace fervane::delivery

namespace fervane::delivery {
namespace {

// A server whose login is refused, or whose token command fails, is tried
// once in a phase: the messages after the first wait (later mailboxes are
// skipped as for any failed server), and the postmaster's warnings do not go through it either.
TEST_F(PostmasterForwardTest, RefusedLoginOrFailingTokenIsTriedOncePerPhase)
{
    const std::string runs = home + "/token-runs";
    struct Row {
        const char* name;
        std::vector<std::string> script;  // the one connection allowed ({}: none)
        std::vector<std::pair<const char*, std::string>> options;
        std::string error;                // the window's one error, its start
    };
    // The error is the beginning of what the window gets. The second row has no script because the
    // token command runs before a connection is made, so its failure leaves the server with 0
    // connections.
    const Row rows[] = {
        {"AUTH refused with 535",
         {"S: 220 ready", "C: *", "S: 250-hi", "S: 250 AUTH PLAIN", "C: *", "S: 535 5.7.8 credentials invalid",
          "C: QUIT", "S: 221 bye"},
         {{settings::kSMTPUser, "joe"}, {settings::kSMTPPassword, "pw"}},
         "22 535 5.7.8 credentials invalid"},
        {"token command fails",
         {},
         {{settings::kSMTPSecurity, "STARTTLS"}, {settings::kSMTPUser, "joe"},
          {settings::kSMTPTokenCommand, "/bin/sh -c 'echo run >> " + runs + "; exit 3'"}},
         "23 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fixtures::ScriptedServer server;
        if (!row.script.empty())
            server.addScript(fixtures::Script(row.script));
        ASSERT_TRUE(server.listen());
        UseServer(server.host(), server.port());
        for (const auto& [key, value] : row.options)
            SetOption(key, value);
        // IsFailedServer is asked by host without a port, so the first row's entry would make the
        // second row skip its server when both run at one host.
        setup->FailedServers.clear();
        windowErrors.clear();
        count = 0;

        const auto files = StoreMessages({"To: a@b\r\nFrom: c@d\r\nSubject: 1\r\n\r\none\r\n",
                                          "To: a@b\r\nFrom: c@d\r\nSubject: 2\r\n\r\ntwo\r\n",
                                          "To: a@b\r\nFrom: c@d\r\nSubject: 3\r\n\r\nthree\r\n"});
        // The failure here puts the server on the failed list. That list is not cleared before
        // ForwardWarnings below, which is what keeps the warning from opening a second connection.
        Forward(context, box, mail, count);
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ListedOnDisk(), files) << "every message waits, in its order";
        ASSERT_EQ(windowErrors.size(), 1u);
        EXPECT_EQ(windowErrors[0].substr(0, row.error.size()), row.error);
        EXPECT_TRUE(setup->IsFailedServer(server.host()));

        QueueWarningFile("\r\nERROR !!! refused\r\n");
        const std::vector<std::string> queued = setup->Postmaster->FMessages;
        ASSERT_EQ(queued.size(), 1u);
        ForwardWarnings(context, *setup->Postmaster, mail, count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(setup->Postmaster->FMessages, queued) << "kept for the next cycle";
        EXPECT_TRUE(host::FileExists(queued[0]));
        EXPECT_EQ(server.connectionCount(), row.script.empty() ? 0u : 1u);
        setup->Postmaster->ClearWarnings();
        mail.AbortSession();
        mail.CloseSocket();
    }
    // The first row sets no token command. In the second, three messages and one warning wanted
    // the token, yet the file holds one line.
    EXPECT_EQ(ReadFileBytes(runs), "run\n") << "the token command ran once";
}

}  // namespace
}  // namespace fervane::delivery
