// `fervane --check` against real servers (Dovecot for POP3, the storing SMTP
// server with a certificate of a test CA): one line per server, the exit code
// adding up what failed, the server's own words on a refusal, never the
// password, and nothing fetched, sent or written.
#include "app/ConfigCheck.h"
#include "mailboxes/SetupForm.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using fervane::testing::Dovecot;
using fervane::testing::SmtpSink;
using fervane::testing::TestPki;

// Port 0 lets the system choose a free port. The listener closes when the function returns, so a
// connection to that number is refused. EXPECT is used because ASSERT needs a function that
// returns nothing.
quint16 ClosedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A code of -1 means the program did not end in time and -2 that it crashed; anything else is its
// own exit code. No row expects a negative one, so both show up as failures.
struct TCheckRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the real program as a child process and collects its exit code and both outputs. The
// certificate file given here decides which server certificates the child accepts.
TCheckRun RunCheck(const QString& home, const QString& caFile)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The home must come from the --home argument alone, and the check has to work without a
    // desktop session or a display, so the variables that could supply them are taken out.
    for (const char* name : {"FERVANE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    // OpenSSL takes its default issuers from the file this variable names, so the child accepts
    // what the test CA has signed.
    env.insert(QStringLiteral("SSL_CERT_FILE"), caFile);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FERVANE_TEST_BINARY), {QStringLiteral("--check"), QStringLiteral("--home"), home});
    TCheckRun run;
    // After a minute the child is killed and waited for, so that no running process is left behind
    // when the QProcess object goes. The outputs stay empty in that case.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // The exit code means something only after a normal exit; after a crash it is not valid.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

TEST(ConfigCheck, EachServerInOneLineAndTheExitCodeSaysWhatFailed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestPki pki(dir.path().toStdString());
    const TestPki::Issued trusted = pki.issue("trusted", {"localhost"}, {"127.0.0.1"});
    // Carries the same host name and address as the other certificate, so that a refusal can only
    // come from the missing issuer and not from a name that does not match.
    const TestPki::Issued selfSigned = pki.issue("self", {"localhost"}, {"127.0.0.1"}, -1, 30, true);

    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("From: a@example.test\nSubject: stays\n\nbody\n");
    SmtpSink::Options good;
    good.tls = "starttls";
    good.tlsCert = trusted.certFile;
    good.tlsKey = trusted.keyFile;
    good.auth = "relay-user:relay-pw-123";
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, good);
    // A copy of the good options, so the two SMTP servers differ in their certificate and nothing
    // else: same STARTTLS, same login.
    SmtpSink::Options selfSignedOptions = good;
    selfSignedOptions.tlsCert = selfSigned.certFile;
    selfSignedOptions.tlsKey = selfSigned.keyFile;
    SmtpSink untrusted;
    FERVANE_START_SMTP_SINK(untrusted, selfSignedOptions);

    const QByteArray popPort = QByteArray::number(pop.port());
    const QByteArray closedPort = QByteArray::number(ClosedPort());
    const QByteArray goodPassword = pop.password().toUtf8();
    // The last two fields are pieces that must occur in a line, not whole lines, since the rest
    // holds wording and ports that vary.
    struct Row {
        const char* what;
        QByteArray pop3Port;
        QByteArray pop3Password;
        const SmtpSink* smtp;
        QByteArray smtpPassword;
        int code;
        QByteArray pop3Said;  // in the POP3 line
        QByteArray smtpSaid;  // in the SMTP line
    };
    // The code is a sum: 1 for a POP3 failure, 2 for an SMTP failure, so both together give 3. For
    // the certificate without an accepted issuer, the SMTP line must contain the first two
    // characters of its SHA-256 text, compared without regard to case.
    const Row rows[] = {
        {"all fine", popPort, goodPassword, &sink, "relay-pw-123", 0, ": ok", ": ok"},
        {"closed POP3 port", closedPort, goodPassword, &sink, "relay-pw-123", 1, "failed - Could not connect", ": ok"},
        {"wrong POP3 password", popPort, "wrong-pw-1", &sink, "relay-pw-123", 1, "failed - ", ": ok"},
        {"wrong SMTP password", popPort, goodPassword, &sink, "wrong-pw-2", 2, ": ok", "failed - "},
        {"certificate of no trusted issuer", popPort, goodPassword, &untrusted, "relay-pw-123", 2, ": ok",
         selfSigned.sha256.substr(0, 2).c_str()},
        {"both fail", closedPort, goodPassword, &untrusted, "relay-pw-123", 3, "failed - ", "failed - "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new home for each row, so that nothing one run leaves behind can change the next.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // The section name, user and server joined by a dash, is the mailbox's name and comes back
        // at the start of the POP3 line. The SMTP line is named by its server alone.
        const QByteArray config = "[Main Options]\nSMTP Server=127.0.0.1\nSMTP Port=" +
                                  QByteArray::number(row.smtp->port()) +
                                  "\nSMTP Security=STARTTLS\nSMTP User=relay-user\nSMTP Password=" +
                                  row.smtpPassword + "\nHELO Name=probe.test\n\n[" + pop.user().toUtf8() +
                                  " - 127.0.0.1]\nPOP3 Server=127.0.0.1\nPOP3 Port=" + row.pop3Port +
                                  "\nPOP3 Security=None\nUser ID=" + pop.user().toUtf8() +
                                  "\nUser Password=" + row.pop3Password + "\nTo Address 0=to@example.test\n";
        const QString ini = home.path() + QStringLiteral("/fervane.ini");
        {
            // The inner block closes the file, which flushes it, before the child process reads
            // it.
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(config);
        }
        const TCheckRun run = RunCheck(home.path(), QString::fromStdString(pki.caFile()));
        EXPECT_EQ(run.code, row.code) << run.out.constData() << run.err.constData();
        // Trimming removes the last line break; without it the split would yield an empty third
        // element and the count below would be wrong.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << run.out.constData();
        EXPECT_TRUE(lines[0].startsWith("POP3 " + pop.user().toUtf8() + " - 127.0.0.1: ")) << lines[0].constData();
        EXPECT_TRUE(lines[0].contains(row.pop3Said)) << lines[0].constData();
        EXPECT_TRUE(lines[1].startsWith("SMTP 127.0.0.1: ")) << lines[1].constData();
        EXPECT_TRUE(lines[1].toLower().contains(QByteArray(row.smtpSaid).toLower())) << lines[1].constData();
        // Looks for the good and the wrong passwords in each run and in both outputs, since a
        // server's reply or an error text could repeat one of them.
        for (const QByteArray& secret : {QByteArray("wrong-pw-1"), QByteArray("wrong-pw-2"), goodPassword,
                                         QByteArray("relay-pw-123")})
            EXPECT_FALSE((run.out + run.err).contains(secret)) << "a password was shown";
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), config) << "the check wrote the file";
    }
    // Counted after the six runs: the message put in before them must still be there, although
    // most rows log in to the mailbox successfully.
    EXPECT_EQ(pop.messageCount(), 1) << "a check fetches nothing";
    EXPECT_TRUE(sink.messages().empty()) << "a check sends nothing";
}

// A mailbox that delivers into an IMAP folder: its account has a line of
// its own, its failure is one of sending, and the SMTP server is checked only
// when something goes by SMTP.
TEST(ConfigCheck, AnImapOrLmtpDestinationIsCheckedOnItsOwnLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestPki pki(dir.path().toStdString());
    Dovecot mail;
    mail.enableImap();
    mail.enableLmtp();
    FERVANE_START_DOVECOT(mail);
    mail.addMessage("From: a@example.test\nSubject: stays\n\nbody\n");
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, SmtpSink::Options());

    const QByteArray user = mail.user().toUtf8();
    // IMAP and LMTP lines carry the mailbox's name as the POP3 line does, not the name of the
    // account or server they deliver to.
    const QByteArray name = user + " - 127.0.0.1";
    // Password commands run in the check too: the password they give logs
    // in (the stored one is wrong then), and one that gives none fails its
    // server's line without a connection.
    const QByteArray good = "/bin/echo " + mail.password().toUtf8();
    // Prints the right password and then exits with 3. A login that succeeded would show that the
    // output was used in spite of the status; the password must not turn up in the program's
    // output either.
    const QByteArray failing = "/bin/sh -c 'echo " + mail.password().toUtf8() + "; exit 3'";
    const QByteArray noPassword = ": failed - No connection was made: the password command failed with exit status 3.";
    // The last three fields have defaults, so the first rows leave them out: no password commands,
    // and delivery into an IMAP folder.
    struct Row {
        const char* what;
        QByteArray imapPassword;
        bool warnPostmaster;
        int code;
        QList<QByteArray> starts;  // of the lines, in order
        QByteArray pop3Command = {};
        QByteArray imapCommand = {};
        QByteArray deliverTo = "IMAP";
    };
    // A destination that fails counts 2, whether by IMAP or SMTP, and a POP3 failure counts 1. The
    // third row has three lines because the postmaster's warnings need the SMTP server. In the
    // LMTP row the wrong IMAP password does no harm, since Deliver To leaves the IMAP account
    // unused.
    const Row rows[] = {
        {"accepted", mail.password().toUtf8(), false, 0, {"POP3 " + name + ": ok", "IMAP " + name + ": ok"}},
        {"refused", "wrong-imap-pw", false, 2, {"POP3 " + name + ": ok", "IMAP " + name + ": failed - "}},
        {"the postmaster's warnings go by SMTP", mail.password().toUtf8(), true, 0,
         {"POP3 " + name + ": ok", "IMAP " + name + ": ok", "SMTP 127.0.0.1: ok"}},
        {"both passwords from commands", "wrong-imap-pw", false, 0, {"POP3 " + name + ": ok", "IMAP " + name + ": ok"},
         good, good},
        {"the POP3 password command fails", "wrong-imap-pw", false, 1,
         {"POP3 " + name + noPassword, "IMAP " + name + ": ok"}, failing, good},
        {"the IMAP password command fails", "wrong-imap-pw", false, 2,
         {"POP3 " + name + ": ok", "IMAP " + name + noPassword}, good, failing},
        {"an LMTP server is greeted on its own line", "wrong-imap-pw", false, 0,
         {"POP3 " + name + ": ok", "LMTP " + name + ": ok - Connected to 127.0.0.1:"}, {}, {}, "LMTP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // Without warnings the file names no SMTP server at all, so these rows also show that its
        // absence is no failure.
        const QByteArray smtp = row.warnPostmaster ? "SMTP Server=127.0.0.1\nSMTP Port=" +
                                                         QByteArray::number(sink.port()) +
                                                         "\nWarn Postmaster=1\nPostmaster Email=pm@example.test\n"
                                                   : QByteArray();
        // When a POP3 command is given, the stored password is a wrong one, so an ok can only come
        // from the command. The IMAP and LMTP keys are both written in each row; Deliver To alone
        // picks the one in use.
        const QByteArray config = "[Main Options]\n" + smtp + "\n[" + name + "]\nPOP3 Server=127.0.0.1\nPOP3 Port=" +
                                  QByteArray::number(mail.port()) + "\nUser ID=" + user +
                                  "\nUser Password=" +
                                  (row.pop3Command.isEmpty() ? mail.password().toUtf8() : "wrong-pop3-pw") +
                                  "\nPOP3 Password Command=" + row.pop3Command +
                                  "\nDeliver To=" + row.deliverTo + "\nLMTP Server=127.0.0.1:" +
                                  QByteArray::number(mail.lmtpPort()) + "\nTo Address 0=" + user +
                                  "@localhost\nIMAP Server=127.0.0.1\nIMAP Port=" +
                                  QByteArray::number(mail.imapPort()) + "\nIMAP Security=None\nIMAP User=" + user +
                                  "\nIMAP Password=" + row.imapPassword + "\nIMAP Password Command=" + row.imapCommand +
                                  "\n";
        QFile file(home.path() + QStringLiteral("/fervane.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        // Closed by hand because the object lives on until the end of the row, and the child must
        // find the whole text.
        file.close();
        const TCheckRun run = RunCheck(home.path(), QString::fromStdString(pki.caFile()));
        EXPECT_EQ(run.code, row.code) << run.out.constData() << run.err.constData();
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // Stops the test when the counts differ, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(lines.size(), row.starts.size()) << run.out.constData();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(row.starts[i])) << lines[i].constData();
        for (const QByteArray& secret :
             {QByteArray("wrong-imap-pw"), QByteArray("wrong-pop3-pw"), mail.password().toUtf8()})
            EXPECT_FALSE((run.out + run.err).contains(secret)) << "a password was shown";
    }
    EXPECT_EQ(mail.messageCount(), 1) << "a check stores and fetches nothing";
}

// Replaces the first occurrence only. The text must contain it: otherwise find returns npos and
// replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// What a run without windows refuses to start with: the SMTP server only
// while something goes by SMTP, and an IMAP mailbox's account by its name.
TEST(ConfigCheck, ProblemsFollowWhereTheMailGoes)
{
    // A complete IMAP mailbox without a To Address, which a forwarding mailbox would need. The
    // rows below cut or change this text to produce one problem each.
    const std::string imapBox = "[u - pop.test]\nPOP3 Server=pop.test\nUser ID=u\nUser Password=pw\n"
                                "Deliver To=IMAP\nIMAP Server=imap.test\nIMAP User=me\nIMAP Password=pw\n";
    struct Row {
        const char* what;
        std::string config;
        std::vector<std::string> said;  // in the lines, in order; none: no problem
    };
    // Cutting at "IMAP Server" takes the user and the password away too, yet only the missing
    // server is reported. In the last row the first "=IMAP" is the value of Deliver To, so that is
    // the one that turns into an unknown word.
    const Row rows[] = {
        {"every mailbox into a folder, no postmaster", "[Main Options]\n" + imapBox, {}},
        {"warnings to the postmaster", "[Main Options]\nWarn Postmaster=1\nPostmaster Email=pm@x.test\n" + imapBox,
         {"\"SMTP Server\": SMTP server must be specified!"}},
        {"an IMAP mailbox without its server", "[Main Options]\n" + imapBox.substr(0, imapBox.find("IMAP Server")),
         {"[u - pop.test]: Mailbox \"u - pop.test\": IMAP server must be specified!"}},
        {"neither way", "[Main Options]\nSMTP Server=smtp.test\n" + Replaced(imapBox, "=IMAP\n", "=Fax\n"),
         {"[u - pop.test]: Mailbox \"u - pop.test\": Deliver To must be SMTP, IMAP, Maildir, MDA or LMTP"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const std::string file = home.path().toStdString() + "/fervane.ini";
        {
            QFile out(QString::fromStdString(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(row.config.c_str());
        }
        fervane::mailboxes::TSetupForm setup(file);
        setup.LeaveFileAlone();
        const std::vector<std::string> lines = fervane::app::ConfigurationProblems(setup, file);
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        // One problem gives two lines, the problem and the advice under it; no problem gives none
        // at all, not even the advice. The loop compares the problems and leaves the wording of
        // the last line open.
        ASSERT_EQ(lines.size(), row.said.empty() ? 0 : row.said.size() + 1) << all;  // and how to mend it
        for (std::size_t i = 0; i < row.said.size(); ++i)
            EXPECT_NE(lines[i].find(row.said[i]), std::string::npos) << lines[i];
    }
}

}  // namespace
