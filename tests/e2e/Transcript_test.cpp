// One scripted delivery cycle of the real program, compared line by line: the
// log window (standard output of a headless run), error.log and a mailbox
// log, with the time stamps masked.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Pop3Responder.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTemporaryDir>

namespace fervane::e2e {
namespace {

using testing::ProgramRun;
using testing::SmtpSink;

// Puts end after each line, the last one too: {"a", "b"} with "\n" gives "a\nb\n", and no lines
// give an empty string. An empty entry in the lists below is therefore a blank line. Standard
// output is joined with LF, the log files with CR LF.
std::string Join(const std::vector<std::string>& lines, const char* end)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// A mailbox on our POP3 server with two messages, a mailbox whose server
// refuses the connection, one destination address that the SMTP server
// refuses, "Send immediately" and "Warn Postmaster" on: download, send and
// postmaster phases in one cycle.
TEST(E2eTranscript, OneCycleLogsTheExactLines)
{
    SmtpSink::Options refusing;
    refusing.refuse = {"refused@dest.test"};
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, refusing);
    Pop3Responder server;
    server.addUser("joe", "pw-joe");
    // Both messages have 130 octets as written here. With CR LF, the 6 line ends of this one make
    // 136 and the 7 of the second make 137, the sizes spelled out in window; a change to either
    // text needs new figures there.
    const QByteArray first =
        "From: Ann Sender <ann@example.test>\n"
        "To: joe@example.test\n"
        "Subject: First message\n"
        "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
        "\n"
        "first body\n";
    const QByteArray second =
        "From: \"Bo\" <bo@example.test>\n"
        "To: joe@example.test\n"
        "Subject: Second message\n"
        "Date: Mon, 21 Dec 2026 09:01:00 +0000\n"
        "\n"
        "second body\n"
        "more\n";
    server.addMessage("joe", first);
    server.addMessage("joe", second);
    ASSERT_TRUE(server.listen());
    // Port 0 lets the system choose a free port, and closing the listener leaves a port that
    // refuses connections. The number must be read before close(), since serverPort() gives 0 once
    // nothing listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    // Declared before run, so that the directory outlives the program run that works in it.
    QTemporaryDir home;
    ProgramRun run(home.path());
    MainSettings main;
    main.smtpPort = sink.port();
    main.sendImmediately = true;
    main.warnPostmaster = true;
    // Must differ from every destination: the count at the end tells warnings from forwarded mail
    // by the recipient alone.
    main.postmasterEmail = "postmaster@example.test";
    MailboxSettings joe;
    joe.port = server.port();
    joe.user = "joe";
    joe.password = "pw-joe";
    // The order here is the order of the To: lines in the log.
    joe.to = {"one@dest.test", "refused@dest.test"};
    MailboxSettings bad;
    bad.port = closedPort;
    bad.user = "bad";
    bad.password = "pw-bad";
    bad.to = {"bad@dest.test"};
    run.WriteConfig(ConfigText(main, {joe, bad}));

    // A mailbox failed (1) and a recipient was refused in the send phase (2).
    ASSERT_TRUE(RunToEndWithExit(run, 3)) << run.ExitCode() << run.Output().toStdString() << run.Errors().toStdString();

    // Expected in the window behind a time stamp and in error.log behind an indent; one string
    // keeps the two in step.
    const std::string pop3Refused =
        "ERROR !!! The mail server refused the connection. Make sure that you have entered the correct value "
        "in setup for your POP3 server.";
    // In the send phase joe has one "Connected" for two messages, so both go over one connection,
    // while bad has no mail waiting and shows no connection at all. The total of 2 counts
    // messages, not recipients.
    const std::vector<std::string> window = {
        "<ts> - Fervane launched",
        "",
        "<ts> - DOWNLOADING started...",
        "",
        "<ts> - Mailbox : \"joe - 127.0.0.1\"",
        "<ts> - Connected",
        "<ts> - Warning: the password is sent without encryption to the POP3 server 127.0.0.1 (no secure "
        "connection is set).",
        "<ts> - Logging in",
        "<ts> - Logged in to server.",
        "<ts> - Getting message list",
        "<ts> - Total Messages: 2",
        "<ts> - Fetched: \"First message\" (136 bytes)",
        "<ts> - Fetched: \"Second message\" (137 bytes)",
        "<ts> - Disconnected",
        "<ts> - Done",
        "",
        "<ts> - Mailbox : \"bad - 127.0.0.1\"",
        "<ts> - " + pop3Refused,
        "<ts> - Done",
        "",
        "<ts> - Downloaded 2 messages",
        "<ts> - DOWNLOADING finished",
        "",
        "<ts> - SENDING started...",
        "",
        "<ts> - Mailbox : \"joe - 127.0.0.1\"",
        "<ts> - Connected",
        "<ts> - To: one@dest.test",
        "<ts> - To: refused@dest.test",
        "<ts> - Recipient refused@dest.test Rejected!",
        "<ts> - ERROR !!! Recipient rejected: refused@dest.test: 550 5.1.1 <refused@dest.test>: recipient refused",
        "<ts> - Sending Message",
        "<ts> - Message sent",
        "<ts> - Sent: \"First message\" (136 bytes) to one@dest.test",
        "<ts> - To: one@dest.test",
        "<ts> - To: refused@dest.test",
        "<ts> - Recipient refused@dest.test Rejected!",
        "<ts> - ERROR !!! Recipient rejected: refused@dest.test: 550 5.1.1 <refused@dest.test>: recipient refused",
        "<ts> - Sending Message",
        "<ts> - Message sent",
        "<ts> - Sent: \"Second message\" (137 bytes) to one@dest.test",
        "<ts> - Done",
        "",
        "<ts> - Mailbox : \"bad - 127.0.0.1\"",
        "<ts> - Done",
        "",
        "<ts> - 2 messages has been sent",
        "<ts> - SENDING finished",
        "",
        "<ts> - Trying to send Warnings to Postmaster...",
        "<ts> - 3 warnings has been sent",
        "",
        "<ts> - Fervane deactivated...",
        "",
    };
    EXPECT_EQ(run.MaskedOutput().toStdString(), Join(window, "\n"));

    const std::string header = Join({std::string(66, '='), "Fervane Log file.", std::string(66, '=')}, "\r\n");
    // The error of bad comes first because it arises in the download phase, before anything is
    // sent. One failed mailbox and two refused recipients make three entries, the same number as
    // the warnings in window. A blank line parts the entries, and none follows the last.
    const std::vector<std::string> errors = {
        "ERRORS :",
        "",
        "<ts> - Mailbox [bad - 127.0.0.1]",
        "<in>" + pop3Refused,
        "",
        "<ts> - Msg subject : \"First message\"",
        "Mailbox [joe - 127.0.0.1]",
        "<in>ERROR !!! Recipient rejected: refused@dest.test: 550 5.1.1 <refused@dest.test>: recipient refused",
        "",
        "<ts> - Msg subject : \"Second message\"",
        "Mailbox [joe - 127.0.0.1]",
        "<in>ERROR !!! Recipient rejected: refused@dest.test: 550 5.1.1 <refused@dest.test>: recipient refused",
    };
    EXPECT_EQ(MaskStampsAndIndent(ReadAll(home.path() + QStringLiteral("/Log/error.log"))).toStdString(),
              header + Join(errors, "\r\n"));

    // Unlike the fixed figures in window, these follow the message texts.
    const std::string firstSize = std::to_string(CrLf(first).size());
    const std::string secondSize = std::to_string(CrLf(second).size());
    // Both downloads come before both redirects, as the phases run one after the other. A message
    // counts as redirected although one of its two recipients was refused. The sender is written
    // in two ways: the download record keeps the quotes around Bo, the redirect record drops them.
    const std::vector<std::string> records = {
        "MAILBOX : [joe - 127.0.0.1]",
        "",
        "<ts> - Message downloaded",
        "<in>Subject : First message",
        "<in>Size : " + firstSize + " bytes",
        "<in>From : Ann Sender <ann@example.test>",
        "",
        "<ts> - Message downloaded",
        "<in>Subject : Second message",
        "<in>Size : " + secondSize + " bytes",
        "<in>From : \"Bo\" <bo@example.test>",
        "",
        "<ts> - Message redirected",
        "<in>Subject : First message",
        "<in>Size : " + firstSize + " bytes",
        "<in>From : Ann Sender <ann@example.test>",
        "",
        "<ts> - Message redirected",
        "<in>Subject : Second message",
        "<in>Size : " + secondSize + " bytes",
        "<in>From : Bo <bo@example.test>",
    };
    // The file is named after the mailbox label that also stands in the window and in the first
    // record line.
    EXPECT_EQ(MaskStampsAndIndent(ReadAll(home.path() + QStringLiteral("/Log/joe - 127.0.0.1.log"))).toStdString(),
              header + Join(records, "\r\n"));

    // What the servers saw: both messages to the one accepted address; three
    // warnings to the postmaster.
    int forwarded = 0;
    int warnings = 0;
    // The whole recipient list is compared, so a message that also listed the refused address
    // would count as neither kind.
    for (const SmtpSink::Message& m : sink.messages()) {
        if (m.rcptTo == std::vector<std::string>{"one@dest.test"})
            ++forwarded;
        else if (m.rcptTo == std::vector<std::string>{"postmaster@example.test"})
            ++warnings;
    }
    EXPECT_EQ(forwarded, 2);
    EXPECT_EQ(warnings, 3);
    // A refused recipient does not keep a message on the POP3 server.
    EXPECT_EQ(server.messageCount("joe"), 0);
}

}  // namespace
}  // namespace fervane::e2e
