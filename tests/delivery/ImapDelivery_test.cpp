// Delivery of a mailbox's waiting messages into an IMAP folder: what becomes
// of each message for each outcome of its APPEND (over a simulated account
// session), and the component driven against a server that cannot be had.
#include "tests/delivery/ForwardFixture.h"

#include "delivery/FolderSession.h"
#include "imap/AppendMail.h"
#include "imap/InternalDate.h"
#include "store/ForwardedIds.h"
#include "store/KnownIds.h"
#include "support/host/Files.h"

#include <utime.h>

#include <QTcpServer>

#include <map>
#include <optional>

namespace fervane::delivery {
namespace {

using imap::AppendError;

// The quoted name with an apostrophe matters to the mailbox log check further down, and the body
// line starting with "Date:" to the check of the internal date.
const std::string kFirst =
    "From: \"Ann O'Neil\" <ann@example.org>\r\n"
    "Subject: First\r\n"
    "Date: Tue, 21 Dec 1999 14:03:05 +0100\r\n"
    "\r\n"
    "Date: a body line that looks like a header\r\n";
// Has no Date: header, just a full date in the body. A parser that read past the empty line would
// take 2001 instead of the file's time.
const std::string kSecond =
    "From: bob@example.org\r\nSubject: Second\r\n\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000, in the body\r\n";
const std::string kThird =
    "From: cy@example.org\r\nSubject: Third\r\nDate: Wed, 22 Dec 1999 08:00:00 +0000\r\n\r\nx\r\n";

// An empty uid stands for a server that accepts the message without telling its UID. A filled one
// has the form of the APPENDUID response, UIDVALIDITY and then UID, as in "38 1".
TAppendOutcome Taken(std::string uid = {})
{
    TAppendOutcome outcome;
    outcome.Appended = true;
    outcome.Uid = std::move(uid);
    return outcome;
}

// Sets the error and the server's words and leaves Appended at its default.
TAppendOutcome Failed(AppendError error, std::string text)
{
    TAppendOutcome outcome;
    outcome.Error = error;
    outcome.Text = std::move(text);
    return outcome;
}

// An account session whose outcomes the test gives, one per Append in turn
// (taken beyond them), recording what it was asked.
struct TSimulatedAccount {
    std::vector<TAppendOutcome> outcomes;
    std::vector<std::string> files;
    std::vector<std::string> dates;
    std::vector<std::string> bytes;  // each file as it was at its Append
    int begins = 0;
    std::vector<bool> ends;          // the `stopped` of each End
    std::function<void()> during;    // inside each Append

    // The callbacks hold a pointer to this object, so it must outlive the session and must not be
    // moved while the session is in use.
    TFolderSession Session()
    {
        TFolderSession session;
        session.Begin = [this](const mailboxes::TPOP3Box&, const mailboxes::TSetupForm&) { ++begins; };
        session.Append = [this](const std::string& file, const std::string& date) {
            files.push_back(file);
            dates.push_back(date);
            // Read during the call, because a delivered file is gone by the time the test can
            // look. It also shows that the file was still whole when it was handed over.
            bytes.push_back(ReadFileBytes(file));
            // Runs after the call is recorded and before its outcome is returned, which lets a
            // test raise a stop in the middle of an append.
            if (during)
                during();
            // The file is already in the list, so the first call has size 1 and takes outcome 0.
            // With two outcomes given, the third call has size 3 and gets Taken().
            return files.size() <= outcomes.size() ? outcomes[files.size() - 1] : Taken();
        };
        session.End = [this](bool stopped) { ends.push_back(stopped); };
        return session;
    }
};

class ImapDeliveryTest : public ForwardFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the rest changes the setup, box and context it works with
        // and replaces some of the callbacks.
        ForwardFixture::SetUp();
        // The mailbox's account, in its section and as loaded.
        SetKey(settings::kDeliverTo, "IMAP");
        SetKey(settings::kIMAPServer, "imap.example.test");
        SetKey(settings::kIMAPUser, "joe@example.test");
        SetKey(settings::kIMAPFolder, "Old mail");
        box.FDeliverTo = settings::TDeliverTo::Imap;
        box.FImapServer = "imap.example.test";
        box.FImapUser = "joe@example.test";
        box.FImapFolder = "Old mail";
        // Joins the five parts with " | ", so that a test can match a warning by its beginning or
        // by one enclosed part.
        context.Warn = [this](const std::string& problem, const std::string& subject, const std::string& from,
                              const std::string& to, const std::string& size) {
            warnings.push_back(problem + " | " + subject + " | " + from + " | " + to + " | " + size);
        };
        context.FolderSubject = [this](const std::string& subject) { folderSubject = subject; };
        // Puts in the subject in force at the moment of logging. An entry made before the subject
        // is set, or after it is cleared, therefore shows up as a wrong prefix.
        context.LogError = [this](const std::string& text, bool withSubject) {
            errorLog.push_back((withSubject ? "[subject " + folderSubject + "] " : std::string()) + text);
        };
    }

    void SetKey(const char* key, const std::string& value)
    {
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, key, value));
    }

    std::string MailboxLog()
    {
        // The log is closed before it is read, so no buffered text is missed. Call this after the
        // delivery has ended.
        box.FLogStream.reset();
        return ReadFileBytes(store::MailboxLogPath(kSection));
    }

    std::vector<std::string> warnings;
    std::string folderSubject;
};

// An empty mailbox must not cost a connection: neither Begin nor End is called, and the box is not
// left busy.
TEST_F(ImapDeliveryTest, NothingWaitingOpensNoSession)
{
    TSimulatedAccount account;
    DeliverThrough(context, box, account.Session(), count);
    EXPECT_EQ(account.begins, 0);
    EXPECT_TRUE(account.ends.empty());
    EXPECT_FALSE(box.Busy());
}

// What each outcome of an APPEND makes of its message, three messages a row.
TEST_F(ImapDeliveryTest, EachOutcomeDecidesItsMessage)
{
    // Which key a failure leaves in FailedServers: one for the whole server, one for this account
    // on it, or none when the next message may still be tried.
    enum class TMark { None, Server, Account };
    struct Row {
        const char* name;
        std::vector<TAppendOutcome> outcomes;
        std::vector<int> delivered;  // indices of the messages that left
        std::size_t appends;
        int failedAt;  // the message whose failure is reported; -1: none
        TMark failed;
    };
    // A row lists outcomes up to its failure and the simulated account takes the rest. "refused,
    // the next taken" gives one failure, so messages 1 and 2 are delivered after 3 appends.
    // "account full" fails at message 1 and marks the account, so message 2 is never offered and
    // there are 2 appends.
    const std::vector<Row> rows = {
        {"all taken", {Taken("38 1"), Taken(), Taken("38 3")}, {0, 1, 2}, 3, -1, TMark::None},
        {"refused, the next taken", {Failed(AppendError::Refused, "NO [CANNOT] not here")}, {1, 2}, 3, 0, TMark::None},
        {"refused with BAD", {Taken(), Failed(AppendError::Bad_Command, "BAD what")}, {0, 2}, 3, 1, TMark::None},
        {"file changed while sent", {Failed(AppendError::File_Error, "changed")}, {1, 2}, 3, 0, TMark::None},
        {"closed mid-phase, the next connects again",
         {Taken(), Failed(AppendError::Connection_Lost, "BYE going down")}, {0, 2}, 3, 1, TMark::None},
        {"account full", {Taken(), Failed(AppendError::Over_Quota, "NO [OVERQUOTA] full")}, {0}, 2, 1, TMark::Account},
        {"login refused", {Failed(AppendError::Login_Rejected, "NO [AUTHENTICATIONFAILED] no")}, {}, 1, 0,
         TMark::Account},
        {"no answer", {Failed(AppendError::Timed_Out, "timed out")}, {}, 1, 0, TMark::Server},
        {"server not found", {Failed(AppendError::Resolution_Error, "not found")}, {}, 1, 0, TMark::Server},
    };
    const std::vector<std::string> subjects{"First", "Second", "Third"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A mark left by the row before would make the delivery skip the mailbox, and the row
        // would see no session at all.
        setup->FailedServers.clear();
        errorLog.clear();
        warnings.clear();
        logLines.clear();
        host::DeleteFile(store::MailboxLogPath(kSection));
        count = 0;
        const std::vector<std::string> contents{kFirst, kSecond, kThird};
        const auto files = StoreMessages(contents);
        TSimulatedAccount account;
        account.outcomes = row.outcomes;
        DeliverThrough(context, box, account.Session(), count);

        EXPECT_EQ(account.begins, 1);
        // End is called once with false in failing rows too: a failed message is not a stop.
        EXPECT_EQ(account.ends, std::vector<bool>{false}) << "one LOGOUT after the last message";
        // Asserted, since the loop below uses these indices on the stored files and their
        // contents.
        ASSERT_EQ(account.files.size(), row.appends);
        for (std::size_t i = 0; i < account.files.size(); ++i) {
            EXPECT_EQ(account.files[i], files[i]) << "in their order";
            EXPECT_EQ(account.bytes[i], contents[i]) << "nothing removed before the verdict";
        }
        // Built in stored order from the messages not delivered, then compared with the list on
        // disk and the one in memory, which must stay the same.
        std::vector<std::string> waiting;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool left = std::find(row.delivered.begin(), row.delivered.end(), int(i)) != row.delivered.end();
            EXPECT_EQ(host::FileExists(files[i]), !left) << files[i];
            if (!left)
                waiting.push_back(files[i]);
        }
        EXPECT_EQ(ListedOnDisk(), waiting);
        EXPECT_EQ(box.FMessages, waiting);
        EXPECT_EQ(count, int(row.delivered.size()));
        EXPECT_FALSE(box.Busy());
        // A name left here would still show a file as being sent after the delivery has ended.
        EXPECT_TRUE(box.FSendingFile.empty());

        // Each failure in words: the log window, the error log with the
        // message's subject, and a warning that names the message.
        const std::size_t errors = row.failedAt < 0 ? 0 : 1;
        ASSERT_EQ(errorLog.size(), errors) << ::testing::PrintToString(errorLog);
        ASSERT_EQ(warnings.size(), errors);
        if (row.failedAt >= 0) {
            // For the full account this gives "ERROR !!! NO [OVERQUOTA] full", so the server's own
            // words must reach the log window, the error log and the warning unchanged.
            const std::string text = "ERROR !!! " + row.outcomes[std::size_t(row.failedAt)].Text;
            const std::string& subject = subjects[std::size_t(row.failedAt)];
            EXPECT_EQ(errorLog[0], "[subject " + subject + "] " + text);
            EXPECT_NE(std::find(logLines.begin(), logLines.end(), text), logLines.end());
            // rfind from position 0 finds the text only at the very start, so this is a prefix
            // test.
            EXPECT_EQ(warnings[0].rfind(text + " | " + subject + " | ", 0), 0u) << warnings[0];
            EXPECT_NE(warnings[0].find("| IMAP folder \"Old mail\" of joe@example.test at imap.example.test | "),
                      std::string::npos)
                << warnings[0];
        }
        EXPECT_TRUE(folderSubject.empty()) << "no subject is left for later entries";

        // Both keys are checked in every row, so a failure that marks the account may not mark the
        // server as well, nor the other way round.
        EXPECT_EQ(setup->IsFailedServer(FailedImapServerKey(box)), row.failed == TMark::Server);
        EXPECT_EQ(setup->IsFailedServer(FailedImapAccountKey(box)), row.failed == TMark::Account);
        EXPECT_FALSE(setup->IsFailedServer("imap.example.test")) << "an SMTP or POP3 host of that name is not marked";

        // The mailbox log: one record per delivered message, with its UID
        // where the server gave one.
        const std::string log = MailboxLog();
        std::size_t records = 0;
        // Counts the records by searching again from one character after the last hit. Two
        // delivered messages must give exactly two.
        for (std::size_t at = log.find("Message delivered into IMAP folder \"Old mail\""); at != std::string::npos;
             at = log.find("Message delivered into IMAP folder", at + 1))
            ++records;
        EXPECT_EQ(records, row.delivered.size()) << log;
        for (const TAppendOutcome& outcome : account.outcomes) {
            // Outcomes without a UID are passed over, as they have no APPENDUID text to look for.
            if (!outcome.Uid.empty()) {
                EXPECT_NE(log.find("(APPENDUID " + outcome.Uid + ")"), std::string::npos) << log;
            }
        }

        // Clean up what stayed for the next row.
        for (const std::string& file : waiting)
            host::DeleteFile(file);
    }
}

// Follows one delivered message through its traces: the backup copy, the "Sent" line, the mailbox
// log and the time recorded in the list of known ids.
TEST_F(ImapDeliveryTest, DeliveredMessageGoesToBackupWhenAskedAndIsLoggedAsSent)
{
    SetOption(settings::kBackupMessages, "1");
    // Mail kept on the server for some days: the delivery starts its time.
    SetKey(settings::kLeaveMessagesOnServer, "1");
    SetKey(settings::kDeleteAfterDays, "3");
    // The box gets the same values as the section, because both describe how long mail stays on
    // the server.
    box.FLeaveOnServer = true;
    box.FDeleteAfterDays = 3;
    const auto files = StoreMessages({kFirst});
    const std::string knownIds = store::KnownIdsFileName(kSection);
    // The entry is tied to the message by its file name after "Mailbox/". It has to exist before
    // the delivery, which then sets the forwarding time on it.
    ASSERT_TRUE(store::AppendStoredIds(knownIds, {{"Mailbox/" + host::NameOf(files[0]), "id-1", "First"}}));
    TSimulatedAccount account;
    DeliverThrough(context, box, account.Session(), count);
    EXPECT_FALSE(host::FileExists(files[0]));
    // Compared byte for byte, so the backup is the message as stored and not a rewritten one.
    EXPECT_EQ(ReadFileBytes(store::BackupFolder() + host::NameOf(files[0])), kFirst);
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "Sent: \"First\" (" + std::to_string(kFirst.size())
                            + " bytes) to IMAP folder \"Old mail\" of joe@example.test at imap.example.test"),
              logLines.end())
        << ::testing::PrintToString(logLines);
    // The mailbox log shows the sender without quotation marks and apostrophe: "Ann O'Neil"
    // becomes Ann ONeil.
    EXPECT_NE(MailboxLog().find("From : Ann ONeil <ann@example.org>"), std::string::npos);
    std::vector<store::TKnownId> ids;
    ASSERT_TRUE(store::LoadForwardedIds(knownIds, ids));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_GT(ids[0].forwarded, 0) << "the delivery is recorded as the message's forwarding";
}

// The internal date comes from the message's own Date: header (not a body
// line that looks like one), else from the time the file was stored.
TEST_F(ImapDeliveryTest, InternalDateFromTheHeaderElseFromTheStoredFile)
{
    const auto files = StoreMessages({kFirst, kSecond});
    const std::time_t stored = 946684800;  // 2000-01-01 00:00:00 UTC
    for (const std::string& file : files) {
        const utimbuf times{stored, stored};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    TSimulatedAccount account;
    DeliverThrough(context, box, account.Session(), count);
    ASSERT_EQ(account.dates.size(), 2u);
    // The expected text comes from the same conversion function, so this checks which date was
    // chosen and not how it is written. The year 2000 file time would show if the header were
    // missed.
    EXPECT_EQ(account.dates[0], imap::InternalDateOf("Tue, 21 Dec 1999 14:03:05 +0100", stored));
    // An empty header value makes the conversion use the stored time, as the second message has a
    // date in its body alone.
    EXPECT_EQ(account.dates[1], imap::InternalDateOf("", stored));
}

TEST_F(ImapDeliveryTest, StopTriesNoFurtherMessage)
{
    bool stop = false;
    // Reads the flag anew at each question, so setting it inside an append is noticed before the
    // next message.
    context.Stopped = [&] { return stop; };
    const auto files = StoreMessages({kFirst, kSecond, kThird});
    // Stop while the first one is appended, which the server still takes.
    TSimulatedAccount account;
    account.during = [&] { stop = true; };
    DeliverThrough(context, box, account.Session(), count);
    EXPECT_EQ(account.files.size(), 1u);
    EXPECT_EQ(account.ends, std::vector<bool>{true}) << "no LOGOUT awaited after a stop";
    // The outcome counts, not the stop: the server took this message, and keeping the file would
    // deliver it twice.
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_EQ(ListedOnDisk(), (std::vector<std::string>{files[1], files[2]}));
    EXPECT_TRUE(errorLog.empty());

    // The component cancelled in mid-append: that message waits too, and a
    // stop is no failure to report.
    stop = false;
    TSimulatedAccount cancelled;
    cancelled.outcomes = {Failed(AppendError::Cancelled, "cancelled")};
    cancelled.during = [&] { stop = true; };
    DeliverThrough(context, box, cancelled.Session(), count);
    // The append was tried once, for the second file, and its Cancelled outcome keeps that file in
    // the list.
    EXPECT_EQ(cancelled.files.size(), 1u);
    EXPECT_EQ(ListedOnDisk(), (std::vector<std::string>{files[1], files[2]}));
    EXPECT_TRUE(errorLog.empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ImapDeliveryTest, MissingFileLeavesTheListUnreadableOneWaits)
{
    const auto files = StoreMessages({kFirst, kSecond});
    // Removes the file behind the list's back, so the entry points to nothing when the delivery
    // reaches it.
    host::DeleteFile(files[0]);
    TSimulatedAccount account;
    DeliverThrough(context, box, account.Session(), count);
    EXPECT_EQ(account.files, std::vector<std::string>{files[1]});
    EXPECT_TRUE(ListedOnDisk().empty());
    // The loss is logged once, with no warning, and the next message is delivered as usual.
    EXPECT_EQ(errorLog.size(), 1u) << ::testing::PrintToString(errorLog);
    EXPECT_TRUE(warnings.empty());

    const auto unreadable = StoreMessages({kThird});
    ASSERT_EQ(::chmod(unreadable[0].c_str(), 0), 0);
    // A user such as root can read the file whatever its mode, and the case cannot be produced
    // then. The skip leaves the test here, after the checks on the missing file.
    if (::access(unreadable[0].c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with the right to read every file";
    TSimulatedAccount again;
    DeliverThrough(context, box, again.Session(), count);
    // The file is found unreadable before the session is asked to append it, and its entry stays
    // for a later attempt.
    EXPECT_TRUE(again.files.empty());
    EXPECT_EQ(ListedOnDisk(), unreadable);
}

// A mark of the send phase stands for the destination it was made for only.
TEST_F(ImapDeliveryTest, FailedMarksSkipOnlyTheirOwnDestination)
{
    mailboxes::TPOP3Box other;  // forwards by SMTP
    mailboxes::TPOP3Box colleague;  // another account on the same IMAP server
    colleague.FDeliverTo = settings::TDeliverTo::Imap;
    // Differs from the box's server in letter case alone, so the server's mark has to match host
    // names regardless of case.
    colleague.FImapServer = "IMAP.example.test";
    colleague.FImapUser = "ann@example.test";
    struct Row {
        const char* name;
        std::function<std::string()> mark;
        bool boxSkipped, otherSkipped, colleagueSkipped;
    };
    // The flags are for box, other and colleague in that order. The server mark covers both
    // accounts on it, while the account mark covers joe and leaves ann on the same server alone.
    const std::vector<Row> rows = {
        {"SMTP host of the same name", [] { return std::string("imap.example.test"); }, false, true, false},
        {"the IMAP server", [&] { return FailedImapServerKey(box); }, true, false, true},
        {"the IMAP account", [&] { return FailedImapAccountKey(box); }, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Marks add up, so each row starts without those of the row before.
        setup->FailedServers.clear();
        setup->AddFailedServer(row.mark());
        EXPECT_EQ(DestinationFailed(*setup, box), row.boxSkipped);
        EXPECT_EQ(DestinationFailed(*setup, other), row.otherSkipped);
        EXPECT_EQ(DestinationFailed(*setup, colleague), row.colleagueSkipped);
    }

    setup->FailedServers.clear();
    setup->AddFailedServer(FailedImapServerKey(box));
    logLines.clear();
    const auto files = StoreMessages({kFirst});
    TSimulatedAccount account;
    DeliverThrough(context, box, account.Session(), count);
    // The whole delivery respects the mark too: it opens no session, logs a single line and keeps
    // the message.
    EXPECT_EQ(account.begins, 0);
    EXPECT_EQ(logLines, std::vector<std::string>{"Mailbox skipped !"});
    EXPECT_EQ(ListedOnDisk(), files);
}

// The component itself: a server that refuses the connection leaves every
// message waiting, says so, and is not asked again in the phase.
TEST_F(ImapDeliveryTest, ComponentThatCannotConnectLeavesEverythingWaiting)
{
    quint16 closedPort = 0;
    {
        // Lets the system choose a free port and gives it up at the end of the block, so that a
        // connection to it is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    SetKey(settings::kIMAPServer, "127.0.0.1");
    SetKey(settings::kIMAPPort, std::to_string(closedPort));
    SetKey(settings::kIMAPSecurity, "None");
    box.FImapServer = "127.0.0.1";
    box.FImapPort = closedPort;
    box.FImapSecurity = settings::TTlsMode::None;
    // The IMAP delivery takes its time-out from the SMTP setting. Zero is below the minimum of one
    // second and becomes 60 on the component.
    SetOption(settings::kSMTPTimeout, "0");

    imap::AppendMail mail;
    const auto files = StoreMessages({kFirst, kSecond});
    DeliverToFolder(context, box, mail, count);
    // These values were never set on the component by the test, so they show that the delivery
    // copied them from the mailbox.
    EXPECT_EQ(mail.Server, "127.0.0.1");
    EXPECT_EQ(mail.Port, closedPort);
    EXPECT_EQ(mail.Folder, "Old mail");
    EXPECT_EQ(mail.TimeoutSeconds, 60) << "a time-out below one second is the default";
    // The component outlives the call, and a handler left on it could run after the delivery it
    // belongs to has ended.
    EXPECT_FALSE(mail.OnDone) << "the delivery's handler is off the component";
    EXPECT_FALSE(mail.Busy());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), files);
    for (const std::string& file : files)
        EXPECT_TRUE(host::FileExists(file));
    // Two messages wait but one error is logged, because the refused connection marks the
    // destination and the second message is not tried.
    EXPECT_EQ(errorLog.size(), 1u) << "the rest of the mailbox waits untried";
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(DestinationFailed(*setup, box));
}

// The component on one connection: the first message taken with its UID,
// the second refused for a full account with the server's words, the third
// not tried, then LOGOUT.
TEST_F(ImapDeliveryTest, FullAccountStopsTheMailboxOnItsOneConnection)
{
    // This message is 61 bytes long (14 for the subject line, 39 for the date line, 2 for the
    // empty line, 6 for the body), so its APPEND has to announce {61+}.
    const std::string first = "Subject: one\r\nDate: Tue, 21 Dec 1999 14:03:05 +0100\r\n\r\nbody\r\n";
    const std::string second = "Subject: two\r\n\r\nbody\r\n";
    ScriptedServer server;
    // The plus in the literal is allowed by LITERAL+ and means the client sends the message
    // without waiting for a go-ahead. The empty line after "body" is the line end that closes the
    // command. The second APPEND is matched by "*", since that message has no Date: and its date
    // depends on when the file was stored.
    server.addScript({"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready", "C: A0001 LOGIN joe secret",
                      "S: A0001 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] in",
                      "C: A0002 APPEND \"Old mail\" () \"21-Dec-1999 14:03:05 +0100\" {"
                          + std::to_string(first.size()) + "+}",
                      "C: Subject: one", "C: Date: Tue, 21 Dec 1999 14:03:05 +0100", "C: ", "C: body", "C: ",
                      "S: A0002 OK [APPENDUID 7 42] done", "C: *", "C: Subject: two", "C: ", "C: body", "C: ",
                      "S: A0003 NO [OVERQUOTA] Quota exceeded (mailbox for user is full)", "C: A0004 LOGOUT",
                      "S: * BYE bye", "S: A0004 OK done", "X"});
    ASSERT_TRUE(server.listen());
    SetKey(settings::kIMAPServer, server.host());
    SetKey(settings::kIMAPPort, std::to_string(server.port()));
    SetKey(settings::kIMAPSecurity, "None");
    SetKey(settings::kIMAPUser, "joe");
    SetKey(settings::kIMAPPassword, "secret");
    box.FImapServer = server.host();
    box.FImapPort = server.port();
    box.FImapSecurity = settings::TTlsMode::None;
    box.FImapUser = "joe";
    box.FImapPassword = "secret";
    imap::AppendMail mail;
    const auto files = StoreMessages({first, second, kThird});
    DeliverToFolder(context, box, mail, count);
    // The script has to run to its end before its result is read, which includes the LOGOUT
    // exchange after the refusal.
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    // The refused message does not cost the connection: LOGOUT goes over the same one.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(host::FileExists(files[0]));
    // The refused message and the untried one both wait, in their old order.
    EXPECT_EQ(ListedOnDisk(), (std::vector<std::string>{files[1], files[2]}));
    EXPECT_NE(MailboxLog().find("(APPENDUID 7 42)"), std::string::npos);
    ASSERT_EQ(errorLog.size(), 1u);
    EXPECT_NE(errorLog[0].find("[subject two] ERROR !!! "), std::string::npos) << errorLog[0];
    EXPECT_NE(errorLog[0].find("Quota exceeded (mailbox for user is full)"), std::string::npos) << errorLog[0];
    ASSERT_EQ(warnings.size(), 1u);
    // Over quota concerns this account alone, so its key is marked, and that is what keeps the
    // third message from being tried.
    EXPECT_TRUE(setup->IsFailedServer(FailedImapAccountKey(box)));
}

// A server that says BYE at once fails only that message: the next one
// connects again, and nothing leaves the store.
TEST_F(ImapDeliveryTest, ServerSayingByeFailsEachMessageAlone)
{
    // One script for each expected connection: the greeting is already BYE, so no login is reached
    // and the second message has to connect anew.
    ScriptedServer server;
    server.addScript({"S: * BYE going down", "X"});
    server.addScript({"S: * BYE going down", "X"});
    ASSERT_TRUE(server.listen());
    SetKey(settings::kIMAPServer, server.host());
    SetKey(settings::kIMAPPort, std::to_string(server.port()));
    SetKey(settings::kIMAPSecurity, "None");
    box.FImapServer = server.host();
    box.FImapPort = server.port();
    box.FImapSecurity = settings::TTlsMode::None;
    imap::AppendMail mail;
    const auto files = StoreMessages({kFirst, kSecond});
    DeliverToFolder(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_EQ(server.connectionCount(), 2u);
    // The component keeps the result of its last attempt, here the second message's.
    EXPECT_EQ(mail.Last_Error, AppendError::Connection_Lost) << mail.Last_Text;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), files);
    // One error for each message, unlike a refused connection, where the first failure ends the
    // mailbox.
    ASSERT_EQ(errorLog.size(), 2u);
    EXPECT_NE(errorLog[0].find("going down"), std::string::npos) << errorLog[0];
    // A lost connection leaves no mark, so the mailbox may be tried again in the same phase.
    EXPECT_FALSE(DestinationFailed(*setup, box));
}

}  // namespace
}  // namespace fervane::delivery
