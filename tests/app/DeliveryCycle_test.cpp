// The delivery cycle of the main window with mailboxes whose network steps
// are simulated: phase order, log lines, Stop, guards, the postmaster phase.
#include "app/MailboxStatus.h"
#include "app/QuorForm.h"
#include "tests/app/WindowFixture.h"

#include "delivery/DeliverySteps.h"
#include "delivery/FolderSession.h"
#include "imap/AppendMail.h"
#include "store/MessageStore.h"
#include "support/host/Files.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "support/host/DateTime.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"
#include "support/ui/MsgBox.h"
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace fervane::app {
namespace {

using mailboxes::TPOP3Box;

// A mailbox whose download and forwarding take a few event-loop turns and
// whose results the test sets: a download lists `downloads` new messages, a
// forward sends what waits unless `refuse` is set.
class FakeBox : public mailboxes::TPOP3Box {
public:
    // User and server make up the display name, such as "a - pop.example.org", which is also the
    // section the tests write to in the settings file.
    FakeBox(std::string user, mailboxes::TSetupForm& setup) : setup_(setup)
    {
        FUserID = std::move(user);
        FServer = "pop.example.org";
        FToAddresses = {"to@example.org"};
    }

    // Returns at once with FBusy set and does the work in a timer 5 ms later, as a real download
    // would go on in the event loop. The timer keeps pointers to this box and to the context, so
    // both must live until FBusy falls.
    void StartDownload(const delivery::TDeliveryContext& context)
    {
        ++downloadCalls;
        FBusy = true;
        QTimer::singleShot(5, [this, &context] {
            if (during)
                during();
            // Starts from what is already listed, so a second download adds to the list instead of
            // replacing it. With two downloads, user a gets /nowhere/a0.eml and /nowhere/a1.eml;
            // no such files exist, which is enough as long as the forward is simulated too.
            std::vector<std::string> waiting = FMessages;
            for (int i = 0; i < downloads; ++i)
                waiting.push_back("/nowhere/" + FUserID + std::to_string(i) + ".eml");
            setup_.ConfigIni->WriteNumberedList(DisplayName(), "Message", waiting);
            FMessages = waiting;
            // Reports the number to the cycle, which uses it for its "Downloaded n messages" line
            // and the status row.
            context.Stored(downloads);
            // Has to come last: once it is false the cycle may move on, and by then the list and
            // the count must be complete.
            FBusy = false;
        });
    }

    // Reads the mailbox from the file first, because tests put waiting messages there and not into
    // the object. With none waiting it returns without becoming busy, so neither callback runs.
    void Forward(std::int32_t& count)
    {
        ++forwardCalls;
        LoadFromIni(setup_.ConfigIni.get(), DisplayName());
        if (FMessages.empty())
            return;
        FBusy = true;
        QTimer::singleShot(5, [this, &count] {
            // A test that sets only `during` gets it in forwards as well as downloads. One that
            // wants to act in a single phase sets both or starts the cycle in the right phase.
            if (duringForward)
                duringForward();
            else if (during)
                during();
            if (!refuse) {
                // Added, not assigned: one counter is shared by the mailboxes of a send phase, and
                // its sum appears in the log.
                count += static_cast<std::int32_t>(FMessages.size());
                // List in the file and list in memory are emptied together; if only one were, the
                // next reload or phase would see messages that have gone. With `refuse` set both
                // stay as they are.
                setup_.ConfigIni->WriteNumberedList(DisplayName(), "Message", {});
                FMessages.clear();
            }
            FBusy = false;
        });
    }

    int downloads = 0;
    bool refuse = false;
    int downloadCalls = 0;
    int forwardCalls = 0;
    std::function<void()> during;  // runs inside the wait of the cycle
    std::function<void()> duringForward;  // instead of `during` in a forward

private:
    mailboxes::TSetupForm& setup_;
};

class FakePostmaster : public mailboxes::TPostmaster {
public:
    // Finishes within the call, without a timer. The queue is emptied whatever `accepted` says, so
    // a test has to fill it again before each cycle that should have warnings.
    void Forward(std::int32_t& count)
    {
        ++calls;
        count += accepted;
        mailed.insert(mailed.end(), FMessages.begin(), FMessages.end());
        FMessages.clear();
    }
    // Set by the test without regard to how many warnings wait; 0 with a filled queue plays the
    // server that takes none.
    int accepted = 0;
    int calls = 0;
    std::vector<std::string> mailed;  // the warning files it was given
};

class DeliveryCycleTest : public WindowFixture {
protected:
    // Opens the window on a minimal settings file and then removes the mailbox it names, so each
    // test starts with no mailbox and adds its own. The section of "a" stays in the file.
    // Questions are recorded and answered from answer_, so no dialog can block a test.
    void SetUp() override
    {
        OpenWindow("[Main Options]\nSMTP Server=127.0.0.1\nSend immediately=0\n"
                   "[a - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=a\n"
                   "To Address 0=to@example.org\n",
                   [this](const support::TMsgBoxRequest& request) {
                       questions_.push_back(request.text);
                       return answer_;
                   },
                   [](mailboxes::TSetupForm& setup) { setup.Boxes.ClearItems(); });
        auto postmaster = std::make_unique<FakePostmaster>();
        // The pointer is taken before the move, because the setup form owns the object afterwards.
        // It holds as long as the form keeps this postmaster.
        postmaster_ = postmaster.get();
        setup_->Postmaster = std::move(postmaster);
        // The cycle's steps on each mailbox are the fakes' own.
        form_->Steps.StartDownload = [](const delivery::TDeliveryContext& context, TPOP3Box& box, pop3::GetMail&) {
            // The cast throws for a mailbox that is not a FakeBox. Tests with real mailboxes
            // therefore put the real step back for the phase they run; the step for folders is not
            // replaced here and stays the real one.
            dynamic_cast<FakeBox&>(box).StartDownload(context);
        };
        form_->Steps.Forward = [](const delivery::TDeliveryContext&, TPOP3Box& box, smtp::SendMail&,
                                  std::int32_t& count) { dynamic_cast<FakeBox&>(box).Forward(count); };
        form_->Steps.ForwardWarnings = [](const delivery::TDeliveryContext&, mailboxes::TPostmaster& queue,
                                          smtp::SendMail&, std::int32_t& count) {
            dynamic_cast<FakePostmaster&>(queue).Forward(count);
        };
    }

    // The reference stays good until the list is cleared, since the list owns the mailbox from
    // then on. Tests with several rows must fetch a new one after each ClearItems.
    FakeBox& AddBox(const std::string& user)
    {
        auto box = std::make_unique<FakeBox>(user, *setup_);
        FakeBox& ref = *box;
        // In the file too: a box reloads itself, and one without a
        // destination stops delivery.
        setup_->ConfigIni->WriteNumberedList(ref.DisplayName(), "To Address", ref.FToAddresses);
        setup_->Boxes.Add(std::move(box));
        return ref;
    }

    // Goes to the settings file, not to the loaded settings, so the cycle is shown to follow what
    // the file says.
    void SetSendImmediately(bool on) { setup_->ConfigIni->WriteBool("Main Options", "Send immediately", on); }

    // The log window's lines with the fixed time stamp shown as "<ts> - ".
    std::vector<std::string> Lines() const
    {
        // Works because the clock stands still: the stamp asked for now equals the one each line
        // was written with. The search at position 0 only tests whether a line begins with it, so
        // empty lines pass through unchanged.
        const std::string stamp = host::TimeStamp();
        std::vector<std::string> lines;
        for (std::string line : form_->Log.memLog().Lines()) {
            if (line.rfind(stamp, 0) == 0)
                line = "<ts> - " + line.substr(stamp.size());
            lines.push_back(line);
        }
        return lines;
    }

    // Compares whole lines, not parts of them, so the text must include the "<ts> - " that Lines()
    // puts in place of the stamp.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : Lines())
            n += line == text;
        return n;
    }

    FakePostmaster* postmaster_ = nullptr;
    std::vector<std::string> questions_;
    int answer_ = support::id::Yes;
};

TEST_F(DeliveryCycleTest, PhaseOrderFollowsNextPhaseAndSendImmediately)
{
    struct Row {
        const char* name;
        TPhase start;
        bool sendImmediately;
        int downloads;  // messages each download lists
        bool refuse;    // the SMTP side sends nothing
        int downloadPhases;
        int sendPhases;
        TPhase after;
    };
    // With one message listed, the first row ends after the download and leaves the sending to the
    // next call; the third does both in one call. In the last row the server side refuses, so the
    // message still waits after the first send phase and a second one follows. There is no third:
    // the next call downloads again, although the message is still there.
    const Row rows[] = {
        {"download, messages wait -> send next", phDownload, false, 1, false, 1, 0, phSend},
        {"download, nothing waits -> download next", phDownload, false, 0, false, 1, 0, phDownload},
        {"download then send at once", phDownload, true, 1, false, 1, 1, phDownload},
        {"send alone", phSend, false, 0, false, 0, 1, phDownload},
        {"send twice when still waiting", phSend, true, 0, true, 0, 2, phDownload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the list does not touch the file, where an earlier row may have left messages
        // such as a0.eml. That is why the message list is written anew for each row, even when it
        // is empty.
        setup_->Boxes.ClearItems();
        form_->Log.ClearLogWindow();
        FakeBox& box = AddBox("a");
        box.downloads = row.downloads;
        box.refuse = row.refuse;
        setup_->ConfigIni->WriteNumberedList("a - pop.example.org", "Message",
                                             row.start == phSend ? std::vector<std::string>{"/x.eml"}
                                                                 : std::vector<std::string>{});
        SetSendImmediately(row.sendImmediately);
        // Set by hand, since the row before leaves its own next phase behind.
        form_->FNextPhase = row.start;
        form_->Deliver();
        EXPECT_EQ(Count("<ts> - DOWNLOADING started..."), row.downloadPhases);
        EXPECT_EQ(Count("<ts> - SENDING started..."), row.sendPhases);
        EXPECT_EQ(form_->FNextPhase, row.after);
        EXPECT_FALSE(form_->FDelivering);
        EXPECT_EQ(form_->StatusText(), "Status : Idle");
    }
}

// The connection kept open through a send phase is ended with QUIT, and its
// reply awaited, when the phase ends.
TEST_F(DeliveryCycleTest, SendPhaseEndsItsKeptConnectionWithQuit)
{
    // One script means one connection: the message and the QUIT must arrive on the same one.
    fixtures::ScriptedServer server;
    server.addScript({"S: 220 ready", "C: *", "S: 250 hello", "C: MAIL FROM:<a@x>", "S: 250 ok",
                      "C: RCPT TO:<r@y>", "S: 250 ok", "C: DATA", "S: 354 go", "U: .", "S: 250 ok", "C: QUIT",
                      "S: 221 bye", "H"});
    ASSERT_TRUE(server.listen());
    FakeBox& box = AddBox("a");
    setup_->ConfigIni->WriteNumberedList("a - pop.example.org", "Message", {"/x.eml"});
    smtp::SendMail& mail = *form_->SendMail1;
    bool accepted = false;
    // Sends a message through the form's own component while the simulated mailbox is busy, in
    // place of a real forward. The component then holds an open connection that the cycle, not the
    // mailbox, has to end.
    box.during = [&] {
        mail.SetSMTP_Server(server.host());
        mail.SetSMTP_Port(server.port());
        mail.TimeoutConnect = 5;
        mail.FROM_Address = "a@x";
        mail.TO_Address = "r@y";
        mail.MailText = {"text"};
        mail.SetAction(smtp::TMailAction::Send_Mail);
        fixtures::WaitUntil([&] { return !mail.Busy(); }, 5000);
        accepted = mail.Message_Accepted;
        EXPECT_TRUE(mail.IsConnected) << "kept open for the rest of the phase";
    };
    // Starting with the send phase makes the callback run once. A download phase would call it too
    // and send a message before the phase under test has begun.
    form_->FNextPhase = phSend;
    form_->Deliver();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    // Checked after Deliver has returned: the client's end is closed as well, so the phase did
    // more than write QUIT.
    EXPECT_TRUE(server.waitClientClosed(0, 5000));
    EXPECT_FALSE(mail.IsConnected);
}

TEST_F(DeliveryCycleTest, DownloadPhaseTranscript)
{
    AddBox("a").downloads = 0;
    AddBox("b").downloads = 0;
    form_->Deliver();
    // The mailboxes come in the order they were added. Each has its title, a Done and an empty
    // line, and the total stands once under the last.
    const std::vector<std::string> expected = {
        "<ts> - DOWNLOADING started...",
        "",
        "<ts> - Mailbox : \"a - pop.example.org\"",
        "<ts> - Done",
        "",
        "<ts> - Mailbox : \"b - pop.example.org\"",
        "<ts> - Done",
        "",
        "<ts> - Downloaded 0 messages",
        "<ts> - DOWNLOADING finished",
        "",
    };
    EXPECT_EQ(Lines(), expected);
}

// A password over a connection without TLS is said once per phase and server:
// two mailboxes on one POP3 server warn once in each download phase, a second
// server once more; a secure connection or a token login says nothing.
TEST_F(DeliveryCycleTest, PasswordWithoutEncryptionWarnedOncePerPhaseAndServer)
{
    struct Connect {
        std::string server;
        settings::TTlsMode security;
        std::string token;
    };
    // Taken two at a time by the mailboxes: "a" gets the same server twice, "b" the second server
    // and the TLS one, "c" the token login. So two of the five must warn.
    const std::vector<Connect> connects = {
        {"pop.example.org", settings::TTlsMode::None, ""},        {"pop.example.org", settings::TTlsMode::None, ""},
        {"other.example.org", settings::TTlsMode::None, ""},      {"tls.example.org", settings::TTlsMode::Implicit, ""},
        {"token.example.org", settings::TTlsMode::None, "/bin/true"},
    };
    std::size_t next = 0;
    // Calls the form's handler directly, without a network. Server, security, command and password
    // have to be set before, since the connected event itself brings none of them. The three
    // copies of this function share one position because it is captured by reference.
    auto connect = [&] {
        for (int i = 0; i < 2 && next < connects.size(); ++i, ++next) {
            pop3::GetMail& mail = *form_->GetMail1;
            mail.SetMail_Server(connects[next].server);
            mail.Security = connects[next].security;
            mail.Token_Command = connects[next].token;
            mail.User_Password = "secret";
            form_->GetMail1MailInfo(mail, pop3::GetMailInfo::Connected, "");
        }
    };
    AddBox("a").during = connect;
    AddBox("b").during = connect;
    AddBox("c").during = connect;
    const std::string warning = "<ts> - Warning: the password is sent without encryption to the POP3 server ";
    // The log is not cleared between the cycles, so the count must be 1 after the first and 2
    // after the second. A count that stayed at 1 would mean the warning is remembered beyond its
    // phase.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        next = 0;
        form_->Deliver();
        EXPECT_EQ(Count(warning + "pop.example.org (no secure connection is set)."), cycle + 1);
        EXPECT_EQ(Count(warning + "other.example.org (no secure connection is set)."), cycle + 1);
        for (const std::string& line : Lines()) {
            EXPECT_EQ(line.find("tls.example.org"), std::string::npos);
            EXPECT_EQ(line.find("token.example.org"), std::string::npos);
        }
    }
}

TEST_F(DeliveryCycleTest, StateWhileDeliveringAndTimerTicksChangeNothing)
{
    FakeBox& box = AddBox("a");
    bool checked = false;
    // Looks at the window from within the cycle, while the download is busy; by the time Deliver
    // returns, these states are gone.
    box.during = [&] {
        checked = true;
        EXPECT_TRUE(form_->FDelivering);
        EXPECT_EQ(form_->StatusText(), "Status : Downloading messages...");
        EXPECT_FALSE(window_->Action("mitDeliver")->isEnabled());
        EXPECT_TRUE(window_->Action("mitStop")->isEnabled());
        EXPECT_FALSE(window_->Action("mitSetup")->isEnabled());
        EXPECT_FALSE(window_->Action("mitCopyright")->isEnabled());
        EXPECT_EQ(window_->DefaultActionsItem(), window_->Action("mitStop"));
        const size_t before = form_->Log.memLog().Lines().size();
        // A nested call must return at once and write nothing. That it starts no download either
        // is seen below, where the mailbox has been called once.
        form_->Deliver();  // a timer tick during the cycle
        EXPECT_EQ(form_->Log.memLog().Lines().size(), before);
    };
    form_->Deliver();
    // Without this the test would pass even if the callback, and the checks inside it, never ran.
    EXPECT_TRUE(checked);
    EXPECT_EQ(box.downloadCalls, 1);
    EXPECT_TRUE(window_->Action("mitDeliver")->isEnabled());
    EXPECT_FALSE(window_->Action("mitStop")->isEnabled());
    EXPECT_EQ(window_->DefaultActionsItem(), window_->Action("mitDeliver"));
}

TEST_F(DeliveryCycleTest, StopInFirstOfThreeMailboxesPassesOverTheOthers)
{
    FakeBox& first = AddBox("a");
    FakeBox& second = AddBox("b");
    FakeBox& third = AddBox("c");
    bool restartRefused = false;
    // The click is answered with Yes by the fixture. The simulated download is not interrupted and
    // still ends normally, so the first mailbox gets its Done; what Stop changes is that the other
    // two are not begun.
    first.during = [&] {
        form_->mitStopClick();
        // The stopped cycle is still unwinding: a new one must not begin.
        form_->Deliver();
        restartRefused = second.downloadCalls == 0;
    };
    form_->Deliver();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], "Do you want to CANCEL current operation?");
    EXPECT_TRUE(restartRefused);
    EXPECT_EQ(second.downloadCalls + third.downloadCalls, 0);
    // The passed-over mailboxes leave no trace, not even a title, while the total and the
    // finishing line are written as in a full cycle.
    const std::vector<std::string> expected = {
        "<ts> - DOWNLOADING started...",
        "",
        "<ts> - Mailbox : \"a - pop.example.org\"",
        "<ts> - Done",
        "",
        "<ts> - Downloaded 0 messages",
        "<ts> - DOWNLOADING finished",
        "",
    };
    EXPECT_EQ(Lines(), expected);
    // After the cycle has returned, the next one runs again.
    first.during = nullptr;
    form_->Deliver();
    EXPECT_EQ(second.downloadCalls, 1);
}

TEST_F(DeliveryCycleTest, StopAnsweredNoKeepsTheCycleGoing)
{
    // Set before the cycle starts, as the question comes up inside it.
    answer_ = support::id::No;
    FakeBox& first = AddBox("a");
    FakeBox& second = AddBox("b");
    first.during = [&] { form_->mitStopClick(); };
    form_->Deliver();
    EXPECT_EQ(second.downloadCalls, 1);
}

TEST_F(DeliveryCycleTest, PostmasterPhaseRunsOnlyWithWarningsAndReportsFailure)
{
    AddBox("a");
    form_->Deliver();
    EXPECT_EQ(postmaster_->calls, 0);
    EXPECT_EQ(Count("<ts> - Trying to send Warnings to Postmaster..."), 0);

    // Two warnings wait and none is accepted, which has to be reported in the window and in the
    // error log alike.
    postmaster_->FMessages = {"/w1", "/w2"};
    postmaster_->accepted = 0;
    form_->Log.ClearLogWindow();
    form_->Deliver();
    EXPECT_EQ(postmaster_->calls, 1);
    EXPECT_EQ(Count("<ts> - ERROR !!! Unable to send warnings to Postmaster!"), 1);
    std::ifstream log(home_.path().toStdString() + "/Log/error.log");
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_NE(content.str().find("ERROR !!! Unable to send warnings to Postmaster!"), std::string::npos);

    // The simulated postmaster emptied its queue in the cycle before, so it is filled again. With
    // two accepted the failure line gives way to the count.
    postmaster_->FMessages = {"/w1", "/w2"};
    postmaster_->accepted = 2;
    form_->Log.ClearLogWindow();
    form_->Deliver();
    EXPECT_EQ(Count("<ts> - 2 warnings has been sent"), 1);
}

TEST_F(DeliveryCycleTest, NothingRunsWithoutMailboxesOrWithInvalidSettings)
{
    form_->Deliver();
    EXPECT_TRUE(Lines().empty());
    AddBox("a");
    // The mailbox forwards, so it needs an SMTP server. The cycle then does not start at all: no
    // line is logged and, as checked at the end, no question is asked either.
    setup_->Settings.SMTPServer.clear();
    form_->Deliver();
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(questions_.empty());
}

// --- Stop with the real steps: true counts, no further phase ----------------

// A mailbox of the real steps on the scripted server, listed in the file too.
TPOP3Box& AddServerBox(mailboxes::TSetupForm& setup, const fixtures::ScriptedServer& server)
{
    // A plain mailbox, not a FakeBox: the simulated steps would throw on it, so a test using it
    // puts the real step in place.
    auto box = std::make_unique<TPOP3Box>();
    box->FServer = server.host();
    box->FPort = server.port();
    box->FTimeout = 10;
    box->FUserID = "joe";
    box->FPassword = "pw";
    box->FToAddresses = {"to@example.org"};
    // Saved before it joins the list, because the real steps read a mailbox from the file again
    // and would otherwise lose the server and the login.
    box->SaveToIni(setup.ConfigIni.get());
    TPOP3Box& ref = *box;
    setup.Boxes.Add(std::move(box));
    return ref;
}

// Message n of a scripted session: retrieved ("Subject: mN", "body N") and deleted.
void AddMessage(fixtures::Script& script, int n)
{
    // The DELE follows each RETR directly, so when a session breaks off, the messages before the
    // break have been both fetched and marked as deleted.
    const std::string k = std::to_string(n);
    script.line("C: RETR " + k).send("+OK").send("Subject: m" + k).send("").send("body " + k).send(".");
    script.line("C: DELE " + k).send("+OK");
}

// Stop is pressed (and confirmed) as the `at`-th message begins to arrive;
// the count of messages begun goes to `begun`.
void StopAtMessage(TQuorForm& form, int at, int& begun)
{
    // Keeps the handler that was there and calls it first, so the log and the status go on as
    // usual. The comparison is true for one value of the counter, hence Stop is pressed once at
    // most. The counter is held by reference and must outlive the last event.
    auto shown = form.GetMail1->OnMailInfo;
    form.GetMail1->OnMailInfo = [&form, &begun, at, shown](pop3::GetMail& s, pop3::GetMailInfo info,
                                                            const std::string& addinfo) {
        shown(s, info, addinfo);
        if (info == pop3::GetMailInfo::Message_Size && ++begun == at)
            form.mitStopClick();
    };
}

// Stopped in the fifth of eight messages: the four stored are what the log
// counts, listed and shown in the status row; the stopped cycle sends
// nothing (not even with "Send immediately"), mails no warning and tells
// the desktop nothing.
TEST_F(DeliveryCycleTest, StopHalfWayThroughADownloadCountsWhatWasStored)
{
    fixtures::ScriptedServer server;
    fixtures::Script script{"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK in", "C: UIDL", "S: +OK"};
    for (int n = 1; n <= 8; ++n)
        script.send(std::to_string(n) + " u" + std::to_string(n));
    script.send(".");
    for (int n = 1; n <= 4; ++n)
        AddMessage(script, n);
    // The fifth message is promised with +OK and never comes, so the session would hang here until
    // the timeout if Stop did not end it.
    script.line("C: RETR 5").line("S: +OK").hang();
    server.addScript(script);
    ASSERT_TRUE(server.listen());
    TPOP3Box& box = AddServerBox(*setup_, server);
    // Only the download is real. The simulated forward stays in place and would throw on this
    // mailbox, which makes a send phase after the Stop impossible to miss.
    form_->Steps.StartDownload = delivery::StartDownload;
    SetSendImmediately(true);
    // A waiting warning and "Send immediately" would each bring on a further phase in a cycle that
    // is not stopped.
    postmaster_->FMessages = {"/w1"};
    int notices = 0;
    form_->NotifyUser = [&](const std::string&, const std::string&) { ++notices; };

    int retrieved = 0;
    StopAtMessage(*form_, 5, retrieved);
    form_->Deliver();
    EXPECT_EQ(retrieved, 5);
    EXPECT_EQ(Count("<ts> - Downloaded 4 messages"), 1);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Count("<ts> - Fetched: \"m" + std::to_string(n) + "\" (23 bytes)"), 1) << n;
    EXPECT_EQ(Count("<ts> - SENDING started..."), 0);
    EXPECT_EQ(Count("<ts> - Trying to send Warnings to Postmaster..."), 0);
    EXPECT_EQ(postmaster_->calls, 0);
    // Opens the file anew, so the four messages are shown to be on disk and not only in the
    // mailbox object.
    EXPECT_EQ(host::IniFile(ConfigPath()).ReadNumberedList(box.DisplayName(), "Message").size(), 4u);
    const TMailboxStatus::TRow& row = form_->MailboxStatus()->Row(0);
    EXPECT_EQ(TMailboxStatus::CheckText(row), "14:03  stopped, 4 new");
    EXPECT_EQ(row.waiting, 4);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(form_->MailboxStatus()->Progress().running);
}

// A server without UIDL keeps what a stopped session (no QUIT) fetched and
// deleted: the next cycle recognises those four by their headers, lets the
// server delete them and stores only the four it had not: "Downloaded 4",
// each message once.
TEST_F(DeliveryCycleTest, AfterAStopWithoutUidlNothingIsStoredTwice)
{
    // UIDL is refused, so the count comes from STAT. It says 8 in both sessions: a POP3 server
    // carries out deletions only after QUIT, and the first session ends without one.
    auto login = [] {
        return fixtures::Script{"S: +OK ready", "C: USER joe", "S: +OK",    "C: PASS pw",
                                "S: +OK in",    "C: UIDL",     "S: -ERR no", "C: STAT", "S: +OK 8 800"};
    };
    fixtures::Script first = login();
    for (int n = 1; n <= 4; ++n)
        AddMessage(first, n);
    first.line("C: RETR 5").line("S: +OK").hang();
    fixtures::Script second = login();
    for (int n = 1; n <= 8; ++n)
        AddMessage(second, n);
    // The second session must end with QUIT, since that is what lets the server delete the eight
    // messages for good.
    second.line("C: QUIT").send("+OK").close();
    fixtures::ScriptedServer server;
    server.addScript(first);
    server.addScript(second);
    ASSERT_TRUE(server.listen());
    TPOP3Box& box = AddServerBox(*setup_, server);
    form_->Steps.StartDownload = delivery::StartDownload;

    int retrieved = 0;
    // The counter runs on through the second cycle and is already at 5 when that starts, so it
    // cannot equal 5 again and the second session is not stopped.
    StopAtMessage(*form_, 5, retrieved);
    form_->Deliver();
    EXPECT_EQ(Count("<ts> - Downloaded 4 messages"), 1);
    // Cleared so that the same line, "Downloaded 4 messages", can be counted once for the second
    // cycle alone.
    form_->Log.ClearLogWindow();
    // Four messages are waiting now, which can make sending the next phase, so the download is
    // asked for explicitly.
    form_->FNextPhase = phDownload;
    form_->Deliver();
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(Count("<ts> - Downloaded 4 messages"), 1);
    const std::vector<std::string> listed = host::IniFile(ConfigPath()).ReadNumberedList(box.DisplayName(), "Message");
    // Four from each session, in the server's order, so entry n holds message n. The names in the
    // list are relative to the program home, which the loop below puts in front.
    ASSERT_EQ(listed.size(), 8u);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(fixtures::ReadAll(host::ProgramHome() + "/" + listed[std::size_t(n - 1)]),
                  "Subject: m" + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n");
}

// Stopped while the first of three messages goes out: the forwarding tries
// no further message (one connection only), all three wait, none is counted.
TEST_F(DeliveryCycleTest, StopDuringASendTriesNoFurtherMessage)
{
    fixtures::ScriptedServer server;
    // Accepts sender and recipient, asks for the text and then gives no answer, so the first
    // message is still under way when Stop comes.
    server.addScript({"S: 220 ready", "C: *", "S: 250 hello", "C: *", "S: 250 ok", "C: *", "S: 250 ok", "C: DATA",
                      "S: 354 go", "H"});
    ASSERT_TRUE(server.listen());
    setup_->ConfigIni->WriteInteger("Main Options", "SMTP Port", server.port());
    TPOP3Box& box = AddServerBox(*setup_, server);
    std::vector<std::string> files;
    for (int n = 1; n <= 3; ++n) {
        // The real step opens the files, so unlike the simulated ones these must exist, in a
        // folder that has to be made first.
        files.push_back(store::MailboxFolder() + "m" + std::to_string(n) + ".eml");
        host::ForceFolders(store::MailboxFolder());
        std::ofstream(files.back()) << "From: a@example.org\r\nSubject: m" << n << "\r\n\r\nbody\r\n";
    }
    setup_->ConfigIni->WriteNumberedList(box.DisplayName(), "Message", files);
    form_->Steps.Forward = delivery::Forward;
    auto shown = form_->SendMail1->OnMailInfo;
    // The form's own handler runs first, then Stop is pressed as the message text goes out.
    // Nothing guards against a second press, and none comes: with one connection only there is one
    // such event.
    form_->SendMail1->OnMailInfo = [&](smtp::SendMail& s, smtp::SendMailInfo info, const std::string& addinfo) {
        shown(s, info, addinfo);
        if (info == smtp::SendMailInfo::Sending_Message)
            form_->mitStopClick();
    };
    form_->FNextPhase = phSend;
    form_->Deliver();
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_EQ(server.connectionCount(), 1u) << server.report();
    EXPECT_EQ(Count("<ts> - 0 messages has been sent"), 1);
    // The list is compared as a whole: same files, same order. An interrupted message may not be
    // dropped, since the server never confirmed it.
    EXPECT_EQ(host::IniFile(ConfigPath()).ReadNumberedList(box.DisplayName(), "Message"), files);
    for (const std::string& file : files)
        EXPECT_TRUE(host::FileExists(file)) << file;
}

// Stop while the IMAP server keeps the delivery waiting: the component is
// cancelled and no further message is tried.
TEST_F(DeliveryCycleTest, StopDuringAnImapDeliveryTriesNoFurtherMessage)
{
    fixtures::ScriptedServer server;
    server.addScript({"S: * OK ready", "C: *", "H"});
    ASSERT_TRUE(server.listen());
    TPOP3Box& box = AddServerBox(*setup_, server);
    // Marks the mailbox as one for an IMAP folder, in the object here and in the file further
    // down. The object decides nothing for long: a reload would bring back whatever the file says.
    box.FDeliverTo = settings::TDeliverTo::Imap;
    box.FImapServer = server.host();
    box.FImapPort = server.port();
    box.FImapSecurity = settings::TTlsMode::None;
    box.FImapUser = "joe";
    box.FImapPassword = "pw";
    box.SaveToIni(setup_->ConfigIni.get());
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Deliver To", "IMAP"}, {"IMAP Server", server.host()}, {"IMAP Port", std::to_string(server.port())},
             {"IMAP Security", "None"}, {"IMAP User", "joe"}, {"IMAP Password", "pw"}})
        setup_->ConfigIni->WriteString(box.DisplayName(), key.c_str(), value);
    std::vector<std::string> files;
    host::ForceFolders(store::MailboxFolder());
    for (int n = 1; n <= 3; ++n) {
        files.push_back(store::MailboxFolder() + "m" + std::to_string(n) + ".eml");
        std::ofstream(files.back()) << "From: a@example.org\r\nSubject: m" << n << "\r\n\r\nbody\r\n";
    }
    setup_->ConfigIni->WriteNumberedList(box.DisplayName(), "Message", files);
    auto shown = form_->ImapMail1->OnInfo;
    bool asked = false;
    // Waits until the server has been reached and asks only once. The click itself comes 200 ms
    // later from the event loop, when the server is silent and the component waits, and not from
    // inside the component's own callback.
    form_->ImapMail1->OnInfo = [&](imap::AppendMail& mail, const std::string& text) {
        shown(mail, text);
        if (!asked && server.connectionCount() > 0) {
            asked = true;
            QTimer::singleShot(200, [this] { form_->mitStopClick(); });
        }
    };
    form_->FNextPhase = phSend;
    form_->Deliver();
    EXPECT_TRUE(asked);
    // After the cycle the component must be free again; a delivery that was only abandoned would
    // leave it busy.
    EXPECT_FALSE(form_->ImapMail1->Busy());
    EXPECT_EQ(server.connectionCount(), 1u) << server.report();
    EXPECT_EQ(Count("<ts> - 0 messages has been sent"), 1);
    EXPECT_EQ(host::IniFile(ConfigPath()).ReadNumberedList(box.DisplayName(), "Message"), files);
    for (const std::string& file : files)
        EXPECT_TRUE(host::FileExists(file)) << file;
}

// --- Status rows and notifications from the cycle ----------------------------

TEST_F(DeliveryCycleTest, StatusRowsFollowTheChecks)
{
    setup_->Settings.DeliveryInterval = 30;
    FakeBox& good = AddBox("a");
    FakeBox& bad = AddBox("b");
    good.downloads = 3;
    bool failing = true;
    TMailboxStatus::TProgress during;
    // Takes a copy of the progress in the middle of the second check. The object itself is cleared
    // when the cycle ends, so its values could not be read afterwards.
    bad.during = [&] {
        during = form_->MailboxStatus()->Progress();
        // The error goes through the form, which puts it down to the mailbox being checked at that
        // moment.
        if (failing)
            form_->LogError("ERROR !!! The mail server refused the connection.", false);
    };
    form_->StartTimer();
    form_->Deliver();
    TMailboxStatus& status = *form_->MailboxStatus();
    ASSERT_EQ(status.Rows(), 2);
    EXPECT_EQ(status.Row(0).name, "a - pop.example.org");
    // The times come from the fixed clock. Row 0 keeps its three new messages and an empty error
    // although the check after it failed.
    EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), "14:03  ok, 3 new");
    EXPECT_EQ(status.Row(0).waiting, 3);
    EXPECT_EQ(status.Row(0).error, "");
    EXPECT_EQ(TMailboxStatus::CheckText(status.Row(1)), "14:03  failed");
    // The row shows the sentence without the "ERROR !!! " in front that the log uses.
    EXPECT_EQ(status.Row(1).error, "The mail server refused the connection.");
    EXPECT_TRUE(during.running);
    EXPECT_EQ(status.ProgressText(), "");
    EXPECT_EQ(during.phase, "Downloading");
    EXPECT_EQ(during.index, 2);
    EXPECT_EQ(during.count, 2);
    // The clock stands at 14:03 and the interval is 30 minutes, which gives 14:33.
    EXPECT_EQ(status.NextCheckText(), "Next check at 14:33");

    // A good check clears the error; the sends of the same cycle leave the
    // rows' checks as they were.
    failing = false;
    good.downloads = 0;
    // The three messages of the first cycle still wait, so sending would be next. Only a new check
    // can clear the error, therefore the phase is set back.
    form_->FNextPhase = phDownload;
    form_->Deliver();
    EXPECT_EQ(TMailboxStatus::CheckText(status.Row(1)), "14:03  ok");
    EXPECT_EQ(status.Row(1).error, "");
}

// Notices over a run of cycles: the third failed check in a row says the
// mailbox keeps failing, once until it succeeds again; a failed forwarding
// is said in its cycle; one notification per cycle whatever went wrong in
// it; none for success, none when the setting is off.
TEST_F(DeliveryCycleTest, NotificationsForFailuresOnly)
{
    FakeBox& box = AddBox("a");
    AddBox("b");  // always fine
    struct Cycle {
        bool checkFails;
        bool sendFails;  // one message waits and is refused for good (it leaves the list)
        bool notificationsOn;
        const char* title;  // "" = no notification
    };
    // Checks fail in cycles 1 to 5: the third brings the notice, and the fourth and fifth bring no
    // second one. Cycle 6 succeeds and starts the count again, so the next third failure is cycle
    // 9, where notices are off. Cycle 10 stays silent because the failure counts as told. In cycle
    // 3 the check and the forwarding both fail, and one notice covers both.
    const Cycle cycles[] = {
        {true, false, true, ""},
        {true, false, true, ""},
        {true, true, true, "Mailbox keeps failing: a - pop.example.org"},
        {true, false, true, ""},
        {true, true, true, "Delivery failed: a - pop.example.org"},
        {false, false, true, ""},
        {true, false, true, ""},
        {true, false, true, ""},
        {true, false, false, ""},  // the third again, but switched off
        {true, false, true, ""},   // told already while it was off
        {false, true, true, "Delivery failed: a - pop.example.org"},
    };
    std::vector<std::pair<std::string, std::string>> notices;
    form_->NotifyUser = [&](const std::string& title, const std::string& text) { notices.emplace_back(title, text); };
    // Puts download and forwarding into one call, so that both kinds of failure can meet in the
    // same cycle.
    SetSendImmediately(true);
    int number = 0;
    for (const Cycle& cycle : cycles) {
        SCOPED_TRACE(++number);
        setup_->ConfigIni->WriteBool("Main Options", "Desktop Notifications", cycle.notificationsOn);
        // The one message gives the forward something to do; without it the simulated forward
        // returns early and its error is not logged.
        box.downloads = cycle.sendFails ? 1 : 0;
        box.during = [&] {
            if (cycle.checkFails)
                form_->LogError("ERROR !!! The connection attempt to the server timed out.", false);
        };
        // Must be set even where nothing is sent: a forward without it would run `during` and
        // report the failed check a second time.
        box.duringForward = [&] { form_->LogError("ERROR !!! The server refused the message: 554 no", true); };
        notices.clear();
        form_->FNextPhase = phDownload;
        form_->Deliver();
        // Empties list and memory, so that each cycle begins with no message left from the one
        // before.
        setup_->ConfigIni->WriteNumberedList(box.DisplayName(), "Message", {});
        box.FMessages.clear();
        if (*cycle.title == '\0') {
            EXPECT_TRUE(notices.empty()) << (notices.empty() ? "" : notices[0].first);
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, cycle.title);
        // When a forwarding failed, its reason has to be in the text, even in cycle 3, where the
        // title speaks of the failing checks.
        EXPECT_NE(notices[0].second.find(cycle.sendFails ? "554 no" : "timed out"), std::string::npos)
            << notices[0].second;
    }
}

TEST_F(DeliveryCycleTest, HeadlessMakesNoStatusButLogsTheSameLines)
{
    // Without a window there is no status object and no view, so code that uses either must allow
    // for null.
    TQuorForm headless(TQuorForm::Options{false, true});
    EXPECT_EQ(headless.MailboxStatus(), nullptr);
    EXPECT_EQ(headless.View(), nullptr);
}

// One mailbox forwards by SMTP, the next delivers into an IMAP folder, a third
// forwards again: each goes its own way in one send phase, and a failure on
// one side passes no mailbox of the other over.
TEST_F(DeliveryCycleTest, SmtpAndImapMailboxesShareTheSendPhase)
{
    struct Row {
        const char* name;
        bool smtpFails;  // the SMTP server cannot be had
        bool imapTakes;  // else the IMAP login is refused
    };
    const Row rows[] = {
        {"both deliver", false, true},
        {"SMTP server down, IMAP delivers", true, true},
        {"IMAP login refused, SMTP forwards", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setup_->Boxes.ClearItems();
        form_->Log.ClearLogWindow();
        // Turned on so that the refused IMAP delivery writes a warning; the calls and the mailed
        // files add up over the rows and are therefore reset below.
        setup_->ConfigIni->WriteBool("Main Options", "Warn Postmaster", true);
        postmaster_->calls = 0;
        postmaster_->mailed.clear();
        FakeBox& first = AddBox("a");
        FakeBox& folder = AddBox("b");
        FakeBox& last = AddBox("c");
        // The same settings go into the file here and into the object below. The file serves a
        // reload, the object serves what is decided before one.
        setup_->ConfigIni->WriteString(folder.DisplayName(), "User ID", "b");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "POP3 Server", "pop.example.org");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "Deliver To", "IMAP");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "IMAP Server", "imap.example.org");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "IMAP Security", "None");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "IMAP Password", "pw");
        setup_->ConfigIni->WriteString(folder.DisplayName(), "IMAP User", "b@example.org");
        folder.FImapUser = "b@example.org";
        folder.FDeliverTo = settings::TDeliverTo::Imap;
        folder.FImapServer = "imap.example.org";
        folder.FImapSecurity = settings::TTlsMode::None;
        folder.FImapPassword = "pw";
        std::vector<std::string> stored;
        // Real files, because the delivery to the folder is the real one except for its connection
        // and removes them when they are accepted.
        for (const char* subject : {"one", "two"}) {
            stored.push_back(store::NewMessageFileName());
            std::ofstream(stored.back()) << "From: x@example.org\r\nSubject: " << subject << "\r\n\r\nbody\r\n";
        }
        setup_->ConfigIni->WriteNumberedList(folder.DisplayName(), "Message", stored);
        for (FakeBox* box : {&first, &last})
            setup_->ConfigIni->WriteNumberedList(box->DisplayName(), "Message", {"/x.eml"});
        first.refuse = row.smtpFails;
        last.refuse = row.smtpFails;  // as a forward past a failed server sends nothing
        // Marks the SMTP server as failed during the first mailbox's forward. The IMAP mailbox
        // after it must be served all the same.
        if (row.smtpFails)
            first.duringForward = [this] { setup_->AddFailedServer("127.0.0.1"); };

        int appends = 0;
        imap::AppendMail* used = nullptr;
        // Runs the real DeliverThrough over a session whose beginning and end do nothing and whose
        // append gives a ready answer. So the loop over the messages, the counting, the removal of
        // files and the warning are tested without a server.
        form_->Steps.DeliverToFolder = [&](const delivery::TDeliveryContext& context, TPOP3Box& box,
                                           imap::AppendMail& mail, std::int32_t& count) {
            used = &mail;
            delivery::TFolderSession session;
            session.Begin = [](const TPOP3Box&, const mailboxes::TSetupForm&) {};
            session.Append = [&](const std::string&, const std::string&) {
                ++appends;
                delivery::TAppendOutcome outcome;
                outcome.Appended = row.imapTakes;
                // A refused login concerns the account, not one message, so the second message
                // must not be tried: one append in that row, two in the others.
                outcome.Error = row.imapTakes ? imap::AppendError::No_Error : imap::AppendError::Login_Rejected;
                outcome.Text = "The IMAP server refused the login: NO [AUTHENTICATIONFAILED] go away";
                return outcome;
            };
            session.End = [](bool) {};
            delivery::DeliverThrough(context, box, session, count);
        };
        // A marker for the SMTP side. If the error log took its subject from the wrong component,
        // this text would show up in the entry checked below.
        form_->SendMail1->Subject = "an SMTP message's subject";
        // The log file is shared by the rows, so entries of an earlier row could satisfy or spoil
        // the checks of this one.
        host::DeleteFile(home_.path().toStdString() + "/Log/error.log");
        form_->FNextPhase = phSend;
        form_->Deliver();

        EXPECT_EQ(used, form_->ImapMail1.get());
        EXPECT_EQ(first.forwardCalls, 1);
        EXPECT_EQ(folder.forwardCalls, 0) << "an IMAP mailbox is not forwarded by SMTP";
        EXPECT_EQ(last.forwardCalls, 1);
        EXPECT_EQ(appends, row.imapTakes ? 2 : 1) << "a refused login leaves the rest untried";
        for (const std::string& file : stored)
            EXPECT_EQ(host::FileExists(file), !row.imapTakes) << file;
        // Two come from the forwarding mailboxes, one each, and two from the folder: 4 when both
        // sides work, 2 when either of them fails.
        const int sent = (row.smtpFails ? 0 : 2) + (row.imapTakes ? 2 : 0);
        EXPECT_EQ(Count("<ts> - " + std::to_string(sent) + " messages has been sent"), 1)
            << ::testing::PrintToString(Lines());
        // The warning is the cycle's own and comes although the session is simulated. It names the
        // IMAP server and appears once, even in the row where the login is refused.
        EXPECT_EQ(Count("<ts> - Warning: the password is sent without encryption to the IMAP server "
                        "imap.example.org (no secure connection is set)."),
                  1);
        const TMailboxStatus& status = *form_->MailboxStatus();
        EXPECT_EQ(status.Row(1).waiting, row.imapTakes ? 0 : 2);
        EXPECT_EQ(status.Row(1).error.empty(), row.imapTakes) << status.Row(1).error;
        EXPECT_TRUE(status.Row(2).error.empty()) << "the IMAP failure is not the third mailbox's";
        // The refusal reached the postmaster as a warning that names the message.
        ASSERT_EQ(postmaster_->mailed.size(), row.imapTakes ? 0u : 1u);
        if (!row.imapTakes) {
            std::ifstream in(postmaster_->mailed[0]);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_NE(text.str().find("Mailbox : [b - pop.example.org]"), std::string::npos) << text.str();
            EXPECT_NE(text.str().find("NO [AUTHENTICATIONFAILED] go away"), std::string::npos) << text.str();
            // The warning names the first message, the one at which the login was refused.
            EXPECT_NE(text.str().find("Subject : one"), std::string::npos) << text.str();
            // The error log names the message the delivery was at.
            std::ifstream log(home_.path().toStdString() + "/Log/error.log");
            std::stringstream entries;
            entries << log.rdbuf();
            EXPECT_NE(entries.str().find("Msg subject : \"one\""), std::string::npos) << entries.str();
            EXPECT_EQ(entries.str().find("an SMTP message's subject"), std::string::npos) << entries.str();
        }
        // The refused row leaves both files behind; they are removed so that the next test starts
        // clean.
        for (const std::string& file : stored)
            host::DeleteFile(file);
    }
}

// A mailbox that writes into a Maildir between two that forward: it is never
// forwarded, its messages land in the Maildir; a Maildir that cannot be
// written keeps its messages waiting and passes no forwarding mailbox over.
TEST_F(DeliveryCycleTest, MaildirMailboxSharesTheSendPhase)
{
    for (const bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "the Maildir takes them" : "a file in the Maildir's place");
        setup_->Boxes.ClearItems();
        form_->Log.ClearLogWindow();
        // Two different paths, so that the second round does not meet the Maildir the first one
        // has created.
        const std::string maildir = home_.path().toStdString() + (usable ? "/Maildir" : "/NoMaildir");
        // An ordinary file under that name keeps the folders of the Maildir from being made, which
        // works whatever rights the test runs with.
        if (!usable)
            std::ofstream(maildir) << "a file";
        FakeBox& first = AddBox("a");
        FakeBox& local = AddBox("b");
        FakeBox& last = AddBox("c");
        setup_->ConfigIni->WriteString(local.DisplayName(), "Deliver To", "Maildir");
        setup_->ConfigIni->WriteString(local.DisplayName(), "Maildir Path", maildir);
        // No step is replaced for this kind of mailbox, so the real Maildir delivery runs here. As
        // before, the settings stand in the file and in the object.
        local.FDeliverTo = settings::TDeliverTo::Maildir;
        local.FMaildirPath = maildir;
        std::vector<std::string> stored;
        for (const char* subject : {"one", "two"}) {
            stored.push_back(store::NewMessageFileName());
            std::ofstream(stored.back()) << "Subject: " << subject << "\r\n\r\nbody\r\n";
        }
        setup_->ConfigIni->WriteNumberedList(local.DisplayName(), "Message", stored);
        for (FakeBox* box : {&first, &last})
            setup_->ConfigIni->WriteNumberedList(box->DisplayName(), "Message", {"/x.eml"});
        last.refuse = true;  // its message stays, so that a skip for a failed server would show
        form_->FNextPhase = phSend;
        form_->Deliver();

        EXPECT_EQ(first.forwardCalls, 1);
        EXPECT_EQ(local.forwardCalls, 0) << "a Maildir mailbox is not forwarded by SMTP";
        EXPECT_EQ(last.forwardCalls, 1) << "a failed Maildir is no failed SMTP server";
        // Delivered messages are counted in the Maildir's "new" folder. In the second round that
        // folder cannot exist, and the empty result is what is expected.
        EXPECT_EQ(host::NamesStartingWith(maildir + "/new", "").size(), usable ? 2u : 0u);
        for (const std::string& file : stored)
            EXPECT_EQ(host::FileExists(file), !usable) << file;
        const TMailboxStatus& status = *form_->MailboxStatus();
        // Either both messages are gone and no error is shown, or both still wait and the row says
        // why.
        EXPECT_EQ(status.Row(1).waiting, usable ? 0 : 2);
        EXPECT_EQ(status.Row(1).error.empty(), usable) << status.Row(1).error;
        EXPECT_TRUE(status.Row(2).error.empty()) << status.Row(2).error;
        for (const std::string& file : stored)
            host::DeleteFile(file);
    }
}

}  // namespace
}  // namespace fervane::app
