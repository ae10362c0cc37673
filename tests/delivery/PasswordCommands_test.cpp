// Passwords from commands: the per-phase store (one run per command and
// phase, a failure kept too, a hang bounded, Stop heard while it waits),
// the connection test, the IMAP account at Dovecot and the SMTP login at the
// storing SMTP server. The password never reaches a log.
#include "delivery/ConnectionTest.h"
#include "delivery/PasswordCommands.h"
#include "tests/delivery/ForwardFixture.h"
#include "tests/delivery/PasswordScript.h"

#include "imap/AppendMail.h"
#include "support/host/Files.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include <QElapsedTimer>
#include <QTimer>

#include <optional>

namespace fervane::delivery {
namespace {

using testing::Dovecot;
using testing::ImapPeek;
using testing::PasswordScript;
using testing::SmtpSink;

// Checks that a password from a command is asked for once a phase and is the one used to log in,
// first on TPasswordCommands alone, then through TConnectionTest, DeliverToFolder and Forward.
// PasswordScript counts its runs in a file, which is how a remembered answer is told from a second
// run. Forget starts a new phase in the store; the delivery tests clear setup->FailedServers with
// it, since a failed server is remembered there. Where a login is tested, the plain password
// setting holds a wrong value, so success proves that the command's output was used.
bool Holds(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(PasswordCommands, EachCommandRunsOnceAPhaseAFailureToo)
{
    QTemporaryDir dir;
    const PasswordScript good(dir, "good", "pw-1");
    // This script prints its password and then exits with 2, so the empty Token below shows that
    // the output of a failed command is dropped.
    const PasswordScript bad(dir, "bad", "never-shown", 2);
    TPasswordCommands commands(10000);
    // The event loop runs while the command does.
    bool ticked = false;
    // A zero timer fires only from a running event loop. Nothing but Ask can run one before the
    // check, so ticked proves that Ask keeps the loop going while it waits.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_EQ(commands.Ask(good.Line()).Token, "pw-1");
    EXPECT_TRUE(ticked);
    // The blanks around the line must not make it another command: with this ask, good still has
    // one run below.
    EXPECT_EQ(commands.Ask("  " + good.Line() + " ").Token, "pw-1");
    for (int ask = 0; ask < 2; ++ask) {
        const net::TTokenResult& failed = commands.Ask(bad.Line());
        EXPECT_FALSE(failed.Ok);
        EXPECT_TRUE(failed.Token.empty());
        EXPECT_EQ(failed.Error, "the password command failed with exit status 2");
    }
    // Two asks of each command, one run of each: success and failure are both answered from the
    // store.
    EXPECT_EQ(good.Runs(), 1);
    EXPECT_EQ(bad.Runs(), 1);
    // The next phase asks the commands again.
    commands.Forget();
    EXPECT_EQ(commands.Ask(good.Line()).Token, "pw-1");
    EXPECT_FALSE(commands.Ask(bad.Line()).Ok);
    EXPECT_EQ(good.Runs(), 2);
    EXPECT_EQ(bad.Runs(), 2);
}

TEST(PasswordCommands, AHangFailsAtTheLimitAndAStopEndsTheWait)
{
    QElapsedTimer clock;
    clock.start();
    TPasswordCommands commands(1000);
    EXPECT_EQ(commands.Ask("/bin/sleep 30").Error,
              "the password command did not finish within 1 seconds and was stopped");
    // The lower bound shows that the whole limit of 1000 ms was granted, the upper one that the 30
    // seconds of sleep were not waited out.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LT(clock.elapsed(), 5000);

    // This limit is as long as the sleep, so an end within 5 seconds can come only from Cancel.
    // The timer that calls it fires inside Ask, which therefore has to run the event loop.
    TPasswordCommands patient(30000);
    QTimer::singleShot(200, [&] { patient.Cancel(); });
    clock.restart();
    EXPECT_EQ(patient.Ask("/bin/sleep 30").Error, "the password command was stopped");
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(PasswordCommands, ConnectionTestLogsInWithTheCommandsPasswordOrSaysWhyNot)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    // The second command prints the right password but exits with 1, and the status decides. The
    // third outlives the limit of 1000 ms set below. Neither may lead to a connection.
    const struct {
        const char* command;
        bool ok;
        std::string words;
    } rows[] = {
        {"/bin/echo s3cret-pw", true, "logged in as fervane; 0 messages waiting."},
        {"/bin/sh -c 'echo s3cret-pw; exit 1'", false,
         "No connection was made: the password command failed with exit status 1."},
        {"/bin/sleep 30", false,
         "No connection was made: the password command did not finish within 1 seconds and was stopped."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        TServerAccount account;
        account.Server = "127.0.0.1";
        account.Port = pop.port();
        account.User = pop.user().toStdString();
        account.Password = "not the password";
        account.PasswordCommand = row.command;
        TConnectionTest test;
        test.PasswordCommandMs = 1000;
        std::optional<TConnectionResult> result;
        test.Start(account, [&](const TConnectionResult& r) { result = r; });
        // Start reports through the callback, so the test waits until result is filled. The
        // assertion also guards the reads below, as an empty optional must not be dereferenced.
        ASSERT_TRUE(WaitUntil([&] { return result.has_value(); }, 15000));
        EXPECT_EQ(result->ok, row.ok) << result->words;
        EXPECT_NE(result->words.find(row.words), std::string::npos) << result->words;
        EXPECT_EQ(result->words.find("s3cret-pw"), std::string::npos) << result->words;
    }
}

const std::vector<std::string> kMessages = {
    "From: ann@example.org\r\nSubject: one\r\n\r\nfirst\r\n",
    "From: bob@example.org\r\nSubject: two\r\n\r\nsecond\r\n",
};

class PasswordCommandsTest : public ForwardFixture {
protected:
    void SetKey(const char* key, const std::string& value)
    {
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, key, value));
    }

    // What the logs got: the window's lines and the error log's entries.
    bool Logged(const std::string& text) const { return Holds(logLines, text) || Holds(errorLog, text); }

    QTemporaryDir scripts;
    TPasswordCommands passwords{10000};
};

TEST_F(PasswordCommandsTest, ImapAccountLogsInWithTheCommandsPasswordOrEveryMessageWaits)
{
    Dovecot dovecot;
    dovecot.enableImap();
    FERVANE_START_DOVECOT(dovecot);
    const PasswordScript good(scripts, "good", dovecot.password().toStdString());
    const PasswordScript bad(scripts, "bad", dovecot.password().toStdString(), 5);
    context.Passwords = &passwords;
    SetKey(settings::kDeliverTo, "IMAP");
    SetKey(settings::kIMAPServer, "127.0.0.1");
    SetKey(settings::kIMAPPort, std::to_string(dovecot.imapPort()));
    SetKey(settings::kIMAPSecurity, "None");
    SetKey(settings::kIMAPUser, dovecot.user().toStdString());
    SetKey(settings::kIMAPPassword, "not the password");
    SetKey(settings::kIMAPFolder, "Archive");
    // The failing command comes first because Dovecot's log is searched as a whole: a login by the
    // good command would already stand in it and break the check that none was tried.
    for (const PasswordScript* script : {&bad, &good}) {
        const bool failing = script == &bad;
        SCOPED_TRACE(failing ? "failing command" : "good command");
        // Each round is a phase of its own, so neither the store nor the list of failed servers
        // may carry anything over from the one before.
        passwords.Forget();
        setup->FailedServers.clear();
        errorLog.clear();
        count = 0;
        SetKey(settings::kIMAPPasswordCommand, script->Line());
        const std::vector<std::string> files = StoreMessages(kMessages);
        imap::AppendMail mail;
        DeliverToFolder(context, box, mail, count);
        EXPECT_EQ(script->Runs(), 1);
        if (failing) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(ListedOnDisk(), files);
            ASSERT_EQ(errorLog.size(), 1u) << "the rest of the mailbox is not tried";
            EXPECT_NE(errorLog[0].find("IMAP account fervane at 127.0.0.1: the password command failed with exit "
                                       "status 5"),
                      std::string::npos)
                << errorLog[0];
            EXPECT_TRUE(DestinationFailed(*setup, box));
            EXPECT_FALSE(dovecot.log().contains("imap-login: Login")) << "no login was tried";
        } else {
            EXPECT_EQ(count, 2) << ::testing::PrintToString(errorLog);
            EXPECT_TRUE(ListedOnDisk().empty());
            ImapPeek peek;
            ASSERT_TRUE(peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password(), ImapPeek::Security::None))
                << peek.error().toStdString();
            const auto got = peek.messages(QStringLiteral("Archive"));
            ASSERT_TRUE(got) << peek.error().toStdString();
            ASSERT_EQ(got->size(), 2);
            EXPECT_EQ(got->at(1).bytes.toStdString(), kMessages[1]);
        }
        // Covers the failing round too, where the script printed the real password before it
        // exited with 5.
        EXPECT_FALSE(Logged(dovecot.password().toStdString()));
    }
}

TEST_F(PasswordCommandsTest, SmtpLoginTakesTheCommandsPasswordOrTheServerFailsForThePhase)
{
    QTemporaryDir certs;
    testing::TestPki pki(certs.path().toStdString());
    const auto issued = pki.issue("smtp", {"localhost"}, {"127.0.0.1"});
    SmtpSink sink;
    SmtpSink::Options options;
    options.tls = "implicit";
    options.tlsCert = issued.certFile;
    options.tlsKey = issued.keyFile;
    options.auth = "relay-user:relay-pw-123";
    FERVANE_START_SMTP_SINK(sink, options);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kSMTPSecurity, "TLS");
    SetOption(settings::kSMTPCertificateSHA256, issued.sha256);
    SetOption(settings::kSMTPUser, "relay-user");
    SetOption(settings::kSMTPPassword, "not the password");
    context.Passwords = &passwords;

    // A failure: said once, the server failed for the phase, every message
    // waits, and a second mailbox of the phase is passed over.
    const PasswordScript bad(scripts, "bad", "relay-pw-123", 1);
    SetOption(settings::kSMTPPasswordCommand, bad.Line());
    const std::vector<std::string> files = StoreMessages(kMessages);
    // The same mailbox forwarded twice stands for two mailboxes of one phase. The second call must
    // add neither a run of the command nor an error.
    Forward(context, box, mail, count);
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bad.Runs(), 1);
    EXPECT_EQ(ListedOnDisk(), files);
    ASSERT_EQ(errorLog.size(), 1u) << ::testing::PrintToString(errorLog);
    EXPECT_EQ(errorLog[0], "ERROR !!! SMTP server 127.0.0.1: the password command failed with exit status 1; nothing "
                           "goes through it in this phase.");
    EXPECT_TRUE(setup->IsFailedServer("127.0.0.1"));
    EXPECT_TRUE(Holds(logLines, "Mailbox skipped !"));
    EXPECT_TRUE(sink.messages().empty());

    // The next phase, a command that gives the password.
    passwords.Forget();
    // Forgetting the password is not enough: with the server still listed as failed the mailbox
    // would be skipped again.
    setup->FailedServers.clear();
    const PasswordScript good(scripts, "good", "relay-pw-123");
    SetOption(settings::kSMTPPasswordCommand, good.Line());
    // No new messages are stored here; the two that waited through the failure are sent, which
    // takes count from 0 to 2.
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 2) << ::testing::PrintToString(errorLog) << ::testing::PrintToString(windowErrors);
    EXPECT_EQ(good.Runs(), 1);
    EXPECT_TRUE(ListedOnDisk().empty());
    ASSERT_TRUE(sink.waitForMessages(2));
    EXPECT_EQ(sink.messages()[0].auth, "relay-user");
    EXPECT_FALSE(Logged("relay-pw-123"));
}

}  // namespace
}  // namespace fervane::delivery
