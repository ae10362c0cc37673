// The main window's cycle with POP3 password commands: a command shared by
// two mailboxes runs once in a phase and once more in the next; one that
// fails fails each of its mailboxes without a connection and counts in the
// exit code; the password reaches neither the log window nor the error log.
#include "app/ActivityLog.h"
#include "app/CommandLine.h"
#include "app/MailboxStatus.h"
#include "tests/app/WindowFixture.h"
#include "tests/delivery/PasswordScript.h"
#include "tests/fixtures/Dovecot.h"

#include "mailboxes/POP3Box.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <sstream>

namespace fervane::app {
namespace {

using testing::Dovecot;
using testing::PasswordScript;

class PasswordCycleTest : public WindowFixture {
protected:
    // Two mailboxes of one account (by its address and by its name) that
    // take their password from `command` and deliver into a Maildir.
    void Open(quint16 port, const std::string& command)
    {
        std::string ini = "[Main Options]\nSMTP Server=127.0.0.1\nSend immediately=0\nLog Errors To File=1\n";
        for (const char* server : {"127.0.0.1", "localhost"}) {
            ini += std::string("[fervane - ") + server + "]\nPOP3 Server=" + server + "\nPOP3 Port="
                   + std::to_string(port) + "\nPOP3 Timeout=10\nUser ID=fervane\nUser Password=not-the-password\n"
                   + "POP3 Password Command=" + command + "\nDeliver To=Maildir\nMaildir Path="
                   + scripts_.path().toStdString() + "/Maildir\n";
        }
        OpenWindow(ini, [](const support::TMsgBoxRequest&) { return support::id::Yes; });
    }

    void DownloadCycle()
    {
        form_->FNextPhase = phDownload;
        form_->Deliver();
    }

    // The log window and the error log, all in one.
    std::string Logs() const
    {
        std::string text;
        for (const std::string& line : form_->Log.memLog().Lines())
            text += line + "\n";
        std::ifstream in(TActivityLog::ErrorLogPath());
        std::stringstream errors;
        errors << in.rdbuf();
        return text + errors.str();
    }

    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    QTemporaryDir scripts_;
};

TEST_F(PasswordCycleTest, ASharedCommandRunsOncePerPhaseAndItsPasswordIsNeverShown)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("From: a@example.org\nSubject: fetched\n\nbody\n");
    const PasswordScript vault(scripts_, "vault", pop.password().toStdString());
    Open(pop.port(), vault.Line());
    DownloadCycle();
    EXPECT_EQ(vault.Runs(), 1);
    EXPECT_EQ(pop.messageCount(), 0) << "fetched with the command's password";
    EXPECT_EQ(form_->FPhaseStored, 1);
    DownloadCycle();
    EXPECT_EQ(vault.Runs(), 2);
    const TMailboxStatus& status = *form_->MailboxStatus();
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(status.Row(row).error, "") << row;
    EXPECT_EQ(form_->FRunFailures, 0);
    EXPECT_EQ(Logs().find(pop.password().toStdString()), std::string::npos) << Logs();
}

TEST_F(PasswordCycleTest, AFailingCommandFailsEachOfItsMailboxesWithoutAConnection)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const PasswordScript vault(scripts_, "vault", "never-shown-pw", 2);
    Open(server.serverPort(), vault.Line());
    DownloadCycle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.hasPendingConnections()) << "a connection was made";
    EXPECT_EQ(vault.Runs(), 1) << "the failure holds for the phase";
    const std::string said = "the password command failed with exit status 2; the mailbox is not checked.";
    const TMailboxStatus& status = *form_->MailboxStatus();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(TMailboxStatus::CheckText(status.Row(row)), "14:03  failed") << row;
        EXPECT_NE(status.Row(row).error.find(said), std::string::npos) << status.Row(row).error;
    }
    EXPECT_EQ(form_->DeliverOnceExitCode(), kExitMailboxFailed);
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "ERROR !!! Mailbox \"fervane - localhost\": " + said), 2) << logs;  // window and error log
    EXPECT_EQ(logs.find("never-shown-pw"), std::string::npos) << logs;
}

// Stop while a command runs: it is killed at once, and a stop is no failure.
TEST_F(PasswordCycleTest, AStopWhileTheCommandRunsEndsItWithoutAFailure)
{
    Open(1, "/bin/sleep 30");
    QTimer::singleShot(300, form_.get(), [this] { form_->mitStopClick(); });
    QElapsedTimer clock;
    clock.start();
    DownloadCycle();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(form_->FRunFailures, 0);
    EXPECT_EQ(Logs().find("ERROR"), std::string::npos) << Logs();
    EXPECT_EQ(TMailboxStatus::CheckText(form_->MailboxStatus()->Row(0)), "14:03  stopped");
}

// The send phase and the postmaster phase are a phase each: the command
// runs once for both mailboxes' deliveries and once more for the warnings.
TEST_F(PasswordCycleTest, SendAndPostmasterPhasesAskTheCommandOnceEach)
{
    const PasswordScript vault(scripts_, "vault", "relay-pw");
    Open(1, vault.Line());
    std::vector<std::string> got;
    auto ask = [&](const delivery::TDeliveryContext& context) {
        std::string password;
        std::string why;
        got.push_back(context.PasswordFromCommand(vault.Line(), password, why) ? password : why);
    };
    form_->Steps.DeliverToMaildir = [&](const delivery::TDeliveryContext& context, mailboxes::TPOP3Box&,
                                        std::int32_t&) { ask(context); };
    form_->Steps.ForwardWarnings = [&](const delivery::TDeliveryContext& context, mailboxes::TPostmaster& queue,
                                       smtp::SendMail&, std::int32_t& count) {
        ask(context);
        ask(context);
        queue.FMessages.clear();
        ++count;
    };
    setup_->Postmaster->FMessages = {"warning.txt"};
    form_->FNextPhase = phSend;
    form_->Deliver();
    EXPECT_EQ(got, std::vector<std::string>(4, "relay-pw"));
    EXPECT_EQ(vault.Runs(), 2);
}

}  // namespace
}  // namespace fervane::app
