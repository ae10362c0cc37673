// The mailbox download with the real POP3 component, against a private
// Dovecot and against the scripted server: stored files, waiting list, known
// ids per mailbox, and nothing lost or half-stored when a write fails or the
// server goes away in the middle.
#include "tests/delivery/ForwardFixture.h"

#include "delivery/DeliveryContext.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "store/ForwardedIds.h"
#include "store/KnownIds.h"
#include "store/LogFile.h"
#include "store/MessageStore.h"
#include "store/SessionJournal.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace fervane::delivery {
namespace {

using fixtures::Crlf;
using testing::Dovecot;

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}


// A program home with a configuration file, the setup object installed as
// the mailboxes' hook, a POP3 component whose "main window" handlers count
// what reaches them, and the log-window lines.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.path().toStdString() + "/home";
        host::InitProgramHome(home);
        host::ForceFolders(home);
        host::SetFixedLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        host::SetFixedClock(QDateTime(QDate(1999, 12, 21), QTime(14, 3, 5)));
        store::ResetMessageNameCounters();
        setup = std::make_unique<mailboxes::TSetupForm>(home + "/fervane.ini");
        setup->ConfigIni = std::make_unique<host::IniFile>(home + "/fervane.ini");
        setup->ConfigIni->SetFaultHook([this](host::IniFile::WriteStage stage) {
            if (stage == host::IniFile::WriteStage::TempWritten)
                ++iniWrites;
            return true;
        });
        context.Setup = setup.get();
        context.AddToLog = [this](const std::string& text) { logLines.push_back(text); };

        gm.OnMailError = [this](GetMail&, GetMailError, const std::string& text) { errors.push_back(text); };
        context.Download.MessageLoaded = [this](GetMail&) { ++mainLoaded; };
        context.Download.MessageData = [this](GetMail&, const std::string&) { ++mainLines; };
        context.Download.Done = [this](GetMail&) { ++mainDone; };
    }
    void TearDown() override
    {
        host::ResetIo();
        host::SetFixedClock(std::nullopt);
        host::SetFixedLocale(std::nullopt);
        store::SetLogFailureReporter({});
    }

    void Configure(mailboxes::TPOP3Box& box, const std::string& user, std::uint16_t port, bool leave)
    {
        box.FServer = "127.0.0.1";
        box.FPort = port;
        box.FTimeout = 10;
        box.FUserID = user;
        box.FPassword = user == "fervane" ? "s3cret-pw" : "pw";
        box.FLeaveOnServer = leave;
        box.FUseLog = true;
        box.FToAddresses = {"dest@example.org"};
    }

    // Runs one download to its end (bounded); false when it never ended.
    bool Download(mailboxes::TPOP3Box& box)
    {
        const int before = mainDone;
        StartDownload(context, box, gm);
        return WaitUntil([&] { return !box.Busy(); }, 30000) && mainDone == before + 1;
    }

    std::vector<std::string> ListedOnDisk(const mailboxes::TPOP3Box& box)
    {
        return InProgramHome(setup->ConfigIni->ReadNumberedList(box.DisplayName(), "Message"));
    }

    std::vector<std::string> KnownOnDisk(const mailboxes::TPOP3Box& box)
    {
        std::vector<std::string> ids;
        store::LoadKnownIds(store::KnownIdsFileName(box.DisplayName()), ids);
        return ids;
    }

    std::string MailboxLogText(const mailboxes::TPOP3Box& box)
    {
        return ReadFileBytes(store::MailboxLogPath(box.DisplayName()));
    }

    QTemporaryDir dir;
    std::string home;
    std::unique_ptr<mailboxes::TSetupForm> setup;
    TDeliveryContext context;
    GetMail gm;
    int iniWrites = 0;
    int mainLoaded = 0;
    int mainLines = 0;
    int mainDone = 0;
    std::vector<std::string> errors;
    std::vector<std::string> logLines;
};

// --- Against Dovecot ---------------------------------------------------------

TEST_F(DownloadTest, ThreeNewMessagesThenNoneAgainstDovecot)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    const std::vector<std::string> bodies = {
        "From: a@example.org\nTo: b@example.org\nSubject: first\n\nhello\n",
        "From: a@example.org\nSubject: dots\n\n.leading dot\n..two dots\n.\n...\nend\n",
        "From: c@example.org\nSubject: third\n\n" + std::string(900, 'x') + "\n\n",
    };
    for (const auto& body : bodies)
        pop.addMessage(QByteArray::fromStdString(body));

    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), false);
    box.FMessages = {"/old/waiting.eml"};
    ASSERT_TRUE(box.SaveToIni(setup->ConfigIni.get()));
    iniWrites = 0;

    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(gm.Last_Error, GetMailError::No_Error);

    const std::string folder = store::MailboxFolder();
    const std::vector<std::string> expected = {"/old/waiting.eml", folder + "21Dec99000.eml",
                                               folder + "21Dec99001.eml", folder + "21Dec99002.eml"};
    EXPECT_EQ(box.FMessages, expected);
    EXPECT_EQ(ListedOnDisk(box), expected);
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml", "21Dec99001.eml", "21Dec99002.eml"}));
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(ReadFileBytes(expected[i + 1]), Crlf(bodies[i])) << i;
    // One rewrite of the list for the whole session, just before its QUIT;
    // the section saved at the end then equals the file, which is not
    // rewritten.
    EXPECT_EQ(iniWrites, 1);
    EXPECT_FALSE(host::FileExists(store::JournalFileName(box.DisplayName())));
    EXPECT_EQ(Count(MailboxLogText(box), "Message downloaded"), 3);
    EXPECT_EQ(mainLoaded, 3);
    EXPECT_GT(mainLines, 10);
    EXPECT_EQ(pop.messageCount(), 0);
    EXPECT_EQ(KnownOnDisk(box).size(), 3u);  // listed in this session, deleted at its QUIT

    // The session's handlers are off the component.
    EXPECT_FALSE(gm.OnDone || gm.OnMessageData || gm.OnMessageLoaded || gm.OnBeforeQuit || gm.OnMessageTooLarge);

    // No new messages: nothing stored, no record, the section saved all the
    // same (here it was lost from the file meanwhile).
    ASSERT_TRUE(setup->ConfigIni->EraseSection(box.DisplayName()));
    iniWrites = 0;
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(box.FMessages, expected);
    EXPECT_EQ(ListedOnDisk(box), expected);
    EXPECT_EQ(iniWrites, 1);
    EXPECT_EQ(KnownOnDisk(box), std::vector<std::string>{});  // the server lists nothing any more
    EXPECT_EQ(Count(MailboxLogText(box), "Message downloaded"), 3);
    EXPECT_EQ(StoredFiles().size(), 3u);
}

TEST_F(DownloadTest, LeaveOnServerAgainstDovecot)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("Subject: one\n\nbody one\n");
    pop.addMessage("Subject: two\n\nbody two\n");
    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), true);

    int previews = 0;
    gm.OnHeadersLoaded = [&](GetMail&) { ++previews; };
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(gm.Opt_Preview);
    EXPECT_FALSE(gm.Opt_Delete);
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(box.FMessages.size(), 2u);
    EXPECT_EQ(pop.messageCount(), 2);
    EXPECT_EQ(KnownOnDisk(box).size(), 2u);

    pop.addMessage("Subject: three\n\nbody three\n");
    ASSERT_TRUE(Download(box));
    ASSERT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[2]), "Subject: three\r\n\r\nbody three\r\n");
    EXPECT_EQ(KnownOnDisk(box).size(), 3u);

    ASSERT_TRUE(Download(box));
    EXPECT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(pop.messageCount(), 3);
    EXPECT_EQ(StoredFiles().size(), 3u);
}

// Unique ids are exact strings: ids that differ only in letter case (as
// base64-like ids do) name different messages. Dovecot takes them here from
// each message's X-UIDL field.
TEST_F(DownloadTest, IdsDifferingOnlyInCaseAgainstDovecot)
{
    Dovecot pop;
    pop.addSettings(QStringLiteral("pop3_reuse_xuidl = yes\n"));
    FERVANE_START_DOVECOT(pop);
    pop.addMessage("X-UIDL: QmFzZTY0QQ\nSubject: upper\n\nbody upper\n");
    pop.addMessage("X-UIDL: qmFzZTY0QQ\nSubject: lower\n\nbody lower\n");
    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), true);
    // An id file as a session that compared ids without case left it: the
    // first of the two ids only.
    ASSERT_TRUE(store::SaveKnownIds(store::KnownIdsFileName(box.DisplayName()), {"QmFzZTY0QQ"}));

    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(box.FMessages.size(), 1u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[0]), "X-UIDL: qmFzZTY0QQ\r\nSubject: lower\r\n\r\nbody lower\r\n");
    EXPECT_EQ(KnownOnDisk(box), (std::vector<std::string>{"QmFzZTY0QQ", "qmFzZTY0QQ"}));

    ASSERT_TRUE(Download(box));
    EXPECT_EQ(box.FMessages.size(), 1u);
    EXPECT_EQ(pop.messageCount(), 2);

    // Deleting now: the two known ones are stored and may go; the third,
    // whose id differs from both only in case, is fetched before its DELE.
    pop.addMessage("X-UIDL: QMFZZTY0QQ\nSubject: third\n\nbody third\n");
    box.FLeaveOnServer = false;
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(box.FMessages.size(), 2u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[1]), "X-UIDL: QMFZZTY0QQ\r\nSubject: third\r\n\r\nbody third\r\n");
    EXPECT_EQ(pop.messageCount(), 0);
    EXPECT_EQ(Count(MailboxLogText(box), "Message downloaded"), 2);
}

// --- Scripted ----------------------------------------------------------------

std::vector<std::string> Login(const std::string& user)
{
    return {"S: +OK ready", "C: USER " + user, "S: +OK", "C: PASS pw", "S: +OK in", "C: UIDL"};
}


TEST_F(DownloadTest, SkippedMailboxTouchesNothing)
{
    setup->AddFailedServer("MAIL.example.org");
    mailboxes::TPOP3Box box;
    Configure(box, "joe", 110, false);
    box.FServer = "mail.example.org";
    StartDownload(context, box, gm);
    EXPECT_FALSE(box.Busy());
    EXPECT_EQ(logLines, std::vector<std::string>{"Mailbox skipped !"});
    EXPECT_EQ(iniWrites, 0);
    EXPECT_FALSE(host::FileExists(store::KnownIdsFileName(box.DisplayName())));
    EXPECT_FALSE(gm.Busy());
    EXPECT_FALSE(gm.OnDone) << "no session was installed";
    EXPECT_EQ(mainDone, 0);
}

// Two mailboxes that leave their mail on the server: each keeps its own
// ids, so a session of the one never makes the other fetch again.
TEST_F(DownloadTest, EachMailboxKeepsItsOwnIds)
{
    ScriptedServer server;
    auto preview = [](int n, const std::string& subject) {
        return std::vector<std::string>{"C: TOP " + std::to_string(n) + " 0", "S: +OK", "S: Subject: " + subject,
                                        "S: .", "C: RETR " + std::to_string(n), "S: +OK",
                                        "S: Subject: " + subject, "S: ", "S: text", "S: ."};
    };
    server.addScript(Script(Cat(Cat(Cat(Login("ann"), {"S: +OK", "S: 1 a-one", "S: 2 a-two", "S: .", "C: LIST",
                                                       "S: +OK", "S: 1 120", "S: 2 130", "S: ."}),
                                    preview(1, "a1")),
                                Cat(preview(2, "a2"), {"C: QUIT", "S: +OK", "X"}))));
    server.addScript(Script(Cat(Login("bob"), {"S: +OK", "S: 1 b-one", "S: .", "C: RETR 1", "S: +OK", "S: Subject: b1",
                                               "S: .", "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"})));
    server.addScript(Script(Cat(Login("ann"), {"S: +OK", "S: 1 a-one", "S: 2 a-two", "S: .", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());

    mailboxes::TPOP3Box ann, bob;
    Configure(ann, "ann", server.port(), true);
    Configure(bob, "bob", server.port(), false);
    ASSERT_TRUE(Download(ann));
    ASSERT_TRUE(Download(bob));
    ASSERT_TRUE(Download(ann));
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ann.FMessages.size(), 2u);
    EXPECT_EQ(bob.FMessages.size(), 1u);
    EXPECT_EQ(gm.UID_List, (std::vector<std::string>{"a-one", "a-two"}));
    EXPECT_EQ(KnownOnDisk(ann), (std::vector<std::string>{"a-one", "a-two"}));
    EXPECT_EQ(KnownOnDisk(bob), std::vector<std::string>{"b-one"});
    EXPECT_NE(store::KnownIdsFileName(ann.DisplayName()), store::KnownIdsFileName(bob.DisplayName()));
    EXPECT_EQ(store::KnownIdsFileName(ann.DisplayName()), home + "/ann - 127.0.0.1.uid");
}

// A session that breaks off takes its handlers off the component all the
// same: the next mailbox's download on it installs its own, so its messages
// are stored, counted and passed on, and each session's end is told once.
TEST_F(DownloadTest, CutOffSessionLeavesTheComponentToTheNextMailbox)
{
    ScriptedServer server;
    server.addScript(Script(Cat(Login("ann"), {"S: +OK", "S: 1 a-one", "S: .", "C: RETR 1", "S: +OK",
                                               "S: Subject: a1", "X"})));
    server.addScript(Script(Cat(Login("bob"), {"S: +OK", "S: 1 b-one", "S: 2 b-two", "S: .", "C: RETR 1", "S: +OK",
                                               "S: Subject: b1", "S: .", "C: DELE 1", "S: +OK", "C: RETR 2",
                                               "S: +OK", "S: Subject: b2", "S: .", "C: DELE 2", "S: +OK",
                                               "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());
    int stored = 0;
    context.MessagesStored = [&](int count) { stored += count; };

    mailboxes::TPOP3Box ann, bob;
    Configure(ann, "ann", server.port(), false);
    Configure(bob, "bob", server.port(), false);
    ASSERT_TRUE(Download(ann));
    EXPECT_NE(gm.Last_Error, GetMailError::No_Error);
    EXPECT_FALSE(gm.OnDone || gm.OnMessageData || gm.OnMessageLoaded || gm.OnBeforeQuit || gm.OnMessageTooLarge);
    ASSERT_TRUE(Download(bob));
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();

    EXPECT_TRUE(ann.FMessages.empty());
    ASSERT_EQ(bob.FMessages.size(), 2u);
    EXPECT_EQ(ReadFileBytes(bob.FMessages[1]), "Subject: b2\r\n");
    // Ann's broken message took the first name and left no part file.
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99001.eml", "21Dec99002.eml"}));
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(mainLoaded, 2);
    EXPECT_EQ(mainDone, 2);
    EXPECT_EQ(KnownOnDisk(bob), (std::vector<std::string>{"b-one", "b-two"}));
}

// A phase over many mailboxes where nothing is new: some servers refuse the
// connection, the others list only messages known before. The first phase
// writes the configuration once, at its end (the plain passwords stored
// scrambled); the next writes, syncs and renames nothing at all, and no
// known-id file is rewritten.
TEST_F(DownloadTest, PhaseOfMailboxesWithNothingNewWritesNothing)
{
    constexpr int kBoxes = 12;
    const std::uint16_t refused = [] {
        ScriptedServer gone;  // nothing listens on its port once it is gone
        EXPECT_TRUE(gone.listen());
        return gone.port();
    }();
    ScriptedServer server;
    for (int phase = 0; phase < 2; ++phase)
        for (int k = 1; k < kBoxes; k += 2)
            server.addScript(Script(Cat(Login("user" + std::to_string(k)),
                                        {"S: +OK", "S: 1 id-" + std::to_string(k), "S: .", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());
    std::string text;
    for (int k = 0; k < kBoxes; ++k) {
        const std::string user = "user" + std::to_string(k);
        text += "[" + user + " - 127.0.0.1]\nPOP3 Server=127.0.0.1\nPOP3 Port=" +
                std::to_string(k % 2 ? server.port() : refused) + "\nPOP3 Timeout=10\nUser ID=" + user +
                "\nUser Password=pw\nLeave Messages On Server=1\nUse LOG file=0\nTo Address 0=dest@example.org\n";
        if (k % 2) {
            ASSERT_TRUE(store::SaveKnownIds(store::KnownIdsFileName(user + " - 127.0.0.1"), {"id-" + std::to_string(k)}));
        }
    }
    std::ofstream(home + "/fervane.ini") << text;
    setup->LoadMailboxes();
    ASSERT_EQ(setup->Boxes.Count(), kBoxes);

    struct Calls {
        int writes = 0, syncs = 0, renames = 0;
    } calls;
    host::TIoTable& io = host::Io();
    io.write = [&calls](int fd, const void* data, size_t size) { return ++calls.writes, ::write(fd, data, size); };
    io.fsync = [&calls](int fd) { return ++calls.syncs, ::fsync(fd); };
    io.syncfs = [&calls](int fd) { return ++calls.syncs, ::syncfs(fd); };
    io.rename = [&calls](const char* from, const char* to) { return ++calls.renames, ::rename(from, to); };
    auto phase = [&] {
        calls = {};
        iniWrites = 0;
        errors.clear();
        host::TIniPhase hold(setup->ConfigIni.get());
        for (int index = 0; index < kBoxes; ++index)
            EXPECT_TRUE(Download(*setup->Boxes.Items(index))) << index;
        EXPECT_EQ(iniWrites, 0) << "written before the phase's end";
    };

    phase();
    EXPECT_EQ(iniWrites, 1);
    EXPECT_EQ(calls.renames, 1);
    EXPECT_EQ(errors.size(), std::size_t(kBoxes / 2));
    const std::string written = ReadFileBytes(home + "/fervane.ini");
    EXPECT_EQ(Count(written, "User Password={scrambled}"), kBoxes);

    phase();
    EXPECT_EQ(iniWrites, 0);
    EXPECT_EQ(calls.writes, 0);
    EXPECT_EQ(calls.syncs, 0);
    EXPECT_EQ(calls.renames, 0);
    EXPECT_EQ(errors.size(), std::size_t(kBoxes / 2));
    EXPECT_EQ(ReadFileBytes(home + "/fervane.ini"), written);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    for (int k = 1; k < kBoxes; k += 2)
        EXPECT_EQ(KnownOnDisk(*setup->Boxes.Items(k)), std::vector<std::string>{"id-" + std::to_string(k)});
}

// Within a phase a session's commit lists its messages in memory at once and
// on disk with the phase's one write of the file; its commit record stays
// until that write is on disk. When the write fails the record stays, and
// the mailbox's next download completes it: nothing stored is lost.
// The downloads are listed before QUIT, inside a phase too: a write that
// failed after the server let them go would leave them listed nowhere (the
// injected-error kill tests show the rest). The record goes with that write.
TEST_F(DownloadTest, DownloadsAreListedBeforeQuitAndTheRecordGoesWithThatWrite)
{
    ScriptedServer server;
    server.addScript(Script(Cat(Login("ann"), {"S: +OK", "S: 1 ann-1", "S: 2 ann-2", "S: .", "C: RETR 1",
                                               "S: +OK", "S: Subject: one", "S: .", "C: DELE 1", "S: +OK",
                                               "C: RETR 2", "S: +OK", "S: Subject: two", "S: .", "C: DELE 2",
                                               "S: +OK", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());
    mailboxes::TPOP3Box ann;
    Configure(ann, "ann", server.port(), false);
    ASSERT_TRUE(ann.SaveToIni(setup->ConfigIni.get()));
    iniWrites = 0;
    host::TIniPhase phase(setup->ConfigIni.get());
    ASSERT_TRUE(Download(ann));
    EXPECT_EQ(ann.FMessages.size(), 2u);
    EXPECT_EQ(host::IniFile(home + "/fervane.ini").ReadNumberedList(ann.DisplayName(), "Message").size(), 2u);
    EXPECT_FALSE(host::FileExists(store::JournalFileName(ann.DisplayName())));
    EXPECT_EQ(KnownOnDisk(ann), (std::vector<std::string>{"ann-1", "ann-2"}));
    EXPECT_EQ(iniWrites, 1);
    EXPECT_TRUE(phase.End());
    EXPECT_EQ(iniWrites, 1);
    EXPECT_EQ(StoredFiles().size(), 2u);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A mailbox dropped while its download runs leaves no handler that names it
// on the component.
TEST_F(DownloadTest, MailboxDroppedInItsSessionTakesItsHandlersAlong)
{
    ScriptedServer server;
    server.addScript(Script(Cat(Login("ann"), {"S: +OK", "S: 1 a-one", "S: .", "C: RETR 1"})));
    ASSERT_TRUE(server.listen());
    auto box = std::make_unique<mailboxes::TPOP3Box>();
    Configure(*box, "ann", server.port(), false);
    StartDownload(context, *box, gm);
    ASSERT_TRUE(box->Busy());
    ASSERT_TRUE(gm.OnDone && gm.OnMessageData);
    box.reset();
    EXPECT_FALSE(gm.OnDone || gm.OnMessageData || gm.OnMessageLoaded || gm.OnBeforeQuit || gm.OnMessageTooLarge);
    gm.SetMail_Action(pop3::TGetMailAction::Cancel_GetMail);
    EXPECT_TRUE(WaitUntil([&] { return !gm.Busy(); }, 10000));
    EXPECT_EQ(mainDone, 0);
}

// A user ID with a "/" keeps its id file in the program home.
TEST(KnownIdsFile, NameStaysInTheHome)
{
    QTemporaryDir dir;
    host::InitProgramHome(dir.path().toStdString());
    EXPECT_EQ(store::KnownIdsFileName("dom/../x - pop"), dir.path().toStdString() + "/dom%2F..%2Fx - pop.uid");
}

// Appends after a torn last line (a stop in the middle of a write) never glue
// two ids together; CR LF lines of an older file read as well; a rewrite
// holds exactly the ids given.
TEST(KnownIdsFile, AppendLoadAndRewrite)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/box.uid";
    std::vector<std::string> ids = {"stale"};
    EXPECT_FALSE(store::LoadKnownIds(path, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(store::LoadKnownIds(dir.path().toStdString(), ids)) << "a folder is no list";
    std::ofstream(path, std::ios::binary) << "one\r\ntwo\r\nthr";
    ASSERT_TRUE(store::AppendKnownId(path, "four"));
    ASSERT_TRUE(store::LoadKnownIds(path, ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "two", "thr", "four"}));
    EXPECT_FALSE(store::AppendKnownId(path, "bad\nid"));
    ASSERT_TRUE(store::SaveKnownIds(path, {"x", "y"}));
    EXPECT_EQ(ReadFileBytes(path), "x\ny\n");
}

// A rewrite stopped half-way leaves "<name>.uid.tmp"; the start-up sweep
// removes those and nothing else.
TEST(KnownIdsFile, StartUpSweepRemovesHalfRewrittenLists)
{
    QTemporaryDir dir;
    host::InitProgramHome(dir.path().toStdString());
    const std::string home = dir.path().toStdString();
    for (const char* name : {"box - pop.uid.tmp", "box - pop.uid", "other.tmp", "x.uid.tmp.keep"})
        std::ofstream(home + "/" + name) << "id\n";
    EXPECT_EQ(store::SweepKnownIdTemporaries(), 1);
    EXPECT_FALSE(host::FileExists(home + "/box - pop.uid.tmp"));
    for (const char* name : {"box - pop.uid", "other.tmp", "x.uid.tmp.keep"})
        EXPECT_TRUE(host::FileExists(home + "/" + name)) << name;
}

// A store that fails at any step: the session ends with RSET before its QUIT
// (so no DELE is committed; a store failure in the middle of a message reads
// the rest of it first) and the error reaches the component's error event. What was
// stored before the failure depends on the step: a message that fails while
// it is written leaves no trace, and the one before it is committed all the
// same; a failure of the flush or of the commit record before QUIT stores
// nothing of the session; once the record is on disk, a failure to list or
// to record the ids is completed from it at the next start.
TEST_F(DownloadTest, StoreFailureUndoesTheDeletionsBeforeQuit)
{
    enum class Outcome { FirstStored, NothingStored, CompletedLater };
    struct Case {
        const char* name;
        std::function<void()> arm;  // installed after the first message is stored
        std::string text;
        Outcome outcome;
    };
    const std::string big(200, 'y');
    // A store failure says what failed, in the system's words, with the file.
    const std::string secondFile = "Unable to store the message: %s (" + store::MailboxFolder() + "21Dec99001.eml)";
    auto store = [](const std::string& form, int error) {
        const std::size_t at = form.find("%s");
        return form.substr(0, at) + std::strerror(error) + form.substr(at + 2);
    };
    const std::vector<Case> cases = {
        {"message file cannot be created",
         [] {
             host::Io().open = [](const char* path, int flags, mode_t mode) {
                 if (std::string(path).ends_with(".part")) {
                     errno = EACCES;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         },
         store(secondFile, EACCES), Outcome::FirstStored},
        {"disk full in the middle of a message",
         [] {
             host::Io().write = [](int fd, const void* data, size_t size) -> ssize_t {
                 if (size >= 64 * 1024) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::write(fd, data, size);
             };
         },
         store(secondFile, ENOSPC), Outcome::FirstStored},
        {"the flush before QUIT fails",
         [] {
             host::Io().syncfs = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         store("Unable to store the message: %s (" + store::MailboxFolder() + ")", EIO), Outcome::NothingStored},
        {"the commit record cannot be made durable",
         [] {
             host::Io().fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         "Unable to list Message file!", Outcome::NothingStored},
        {"the waiting list on disk refuses the messages",
         [this] {
             setup->ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
         },
         "Unable to list Message file!", Outcome::CompletedLater},
        {"the known-id file refuses the ids",
         [] {
             host::Io().open = [](const char* path, int flags, mode_t mode) {
                 if (std::string(path).ends_with(".uid")) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         },
         "Unable to write the list of known messages", Outcome::CompletedLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::ResetIo();
        errors.clear();
        ScriptedServer server;
        std::vector<std::string> second = {"C: RETR 2", "S: +OK", "S: Subject: big", "S: "};
        for (int i = 0; i < 1000; ++i)
            second.push_back("S: " + big);
        second.push_back("S: .");
        if (c.outcome != Outcome::FirstStored)
            second.insert(second.end(), {"C: DELE 2", "S: +OK"});
        second.insert(second.end(), {"C: RSET", "S: +OK", "C: QUIT", "S: +OK", "X"});
        // The first message is stored and marked; the failure comes after it.
        server.addScript(Script(Cat(Cat(Login("joe"), {"S: +OK", "S: 1 m-one", "S: 2 m-two", "S: .", "C: RETR 1",
                                                       "S: +OK", "S: Subject: small", "S: .", "C: DELE 1", "S: +OK"}),
                                    second)));
        ASSERT_TRUE(server.listen());
        mailboxes::TPOP3Box box;
        Configure(box, "joe", server.port(), false);
        host::ForceFolders(store::MailboxFolder());
        for (const std::string& f : StoredFiles())
            host::DeleteFile(store::MailboxFolder() + f);
        box.FMessages.clear();
        setup->ConfigIni->EraseSection(box.DisplayName());
        host::DeleteFile(store::KnownIdsFileName(box.DisplayName()));
        host::DeleteFile(store::MailboxLogPath(box.DisplayName()));
        host::DeleteFile(store::JournalFileName(box.DisplayName()));
        store::ResetMessageNameCounters();

        bool armed = false;
        context.Download.MessageLoaded = [&](GetMail&) {
            if (!armed)
                c.arm();
            armed = true;
        };
        ASSERT_TRUE(Download(box));
        host::ResetIo();
        setup->ConfigIni->SetFaultHook({});
        ASSERT_TRUE(server.waitFinished(10000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        const std::vector<std::string> sent = server.receivedLines(0);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()), (std::vector<std::string>{"RSET", "QUIT"}));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.text), std::string::npos) << errors[0];

        const std::string first = store::MailboxFolder() + "21Dec99000.eml";
        const std::string both[] = {first, store::MailboxFolder() + "21Dec99001.eml"};
        switch (c.outcome) {
        case Outcome::FirstStored:
            EXPECT_EQ(box.FMessages, std::vector<std::string>{first});
            EXPECT_EQ(ListedOnDisk(box), box.FMessages);
            EXPECT_EQ(StoredFiles(), std::vector<std::string>{"21Dec99000.eml"});
            EXPECT_EQ(KnownOnDisk(box), std::vector<std::string>{"m-one"});
            EXPECT_EQ(Count(MailboxLogText(box), "Message downloaded"), 1);
            break;
        case Outcome::NothingStored:
            EXPECT_TRUE(box.FMessages.empty());
            EXPECT_TRUE(ListedOnDisk(box).empty());
            EXPECT_TRUE(StoredFiles().empty());
            EXPECT_TRUE(KnownOnDisk(box).empty());
            EXPECT_FALSE(host::FileExists(store::JournalFileName(box.DisplayName())));
            break;
        case Outcome::CompletedLater:
            ASSERT_TRUE(host::FileExists(store::JournalFileName(box.DisplayName())));
            EXPECT_EQ(store::RecoverSessionJournals(*setup->ConfigIni), 1);
            EXPECT_EQ(ListedOnDisk(box), (std::vector<std::string>(std::begin(both), std::end(both))));
            EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml", "21Dec99001.eml"}));
            EXPECT_EQ(KnownOnDisk(box), (std::vector<std::string>{"m-one", "m-two"}));
            EXPECT_FALSE(host::FileExists(store::JournalFileName(box.DisplayName())));
            break;
        }
        context.Download.MessageLoaded = [this](GetMail&) { ++mainLoaded; };
    }
}

// The server goes away in the third of three messages: the two stored
// are listed and known (their DELE was never committed), and the next
// session fetches only the third and lets the server delete the two.
TEST_F(DownloadTest, CutOffSessionResumesWithTheRest)
{
    ScriptedServer server;
    auto message = [](int n) {
        const std::string k = std::to_string(n);
        return std::vector<std::string>{"C: RETR " + k, "S: +OK", "S: Subject: m" + k, "S: ", "S: ..body " + k,
                                        "S: ."};
    };
    const std::vector<std::string> listing = {"S: +OK", "S: 1 u1", "S: 2 u2", "S: 3 u3", "S: ."};
    server.addScript(Script(Cat(Cat(Cat(Cat(Login("joe"), listing), message(1)), Cat({"C: DELE 1", "S: +OK"}, message(2))),
                                {"C: DELE 2", "S: +OK", "C: RETR 3", "S: +OK", "S: Subject: m3", "X"})));
    server.addScript(Script(Cat(Cat(Login("joe"), listing),
                                Cat(message(3), {"C: DELE 3", "S: +OK", "C: DELE 1", "S: +OK", "C: DELE 2", "S: +OK",
                                                 "C: QUIT", "S: +OK", "X"}))));
    ASSERT_TRUE(server.listen());

    mailboxes::TPOP3Box box;
    Configure(box, "joe", server.port(), false);
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(gm.Last_Error, GetMailError::Premature_Disconnect);
    const std::string folder = store::MailboxFolder();
    EXPECT_EQ(box.FMessages, (std::vector<std::string>{folder + "21Dec99000.eml", folder + "21Dec99001.eml"}));
    EXPECT_EQ(ListedOnDisk(box), box.FMessages);
    EXPECT_EQ(KnownOnDisk(box), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(ReadFileBytes(folder + "21Dec99001.eml"), "Subject: m2\r\n\r\n.body 2\r\n");
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml", "21Dec99001.eml"}));  // no part file

    errors.clear();
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[2]), "Subject: m3\r\n\r\n.body 3\r\n");
    EXPECT_EQ(KnownOnDisk(box), (std::vector<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(StoredFiles().size(), 3u);
}

}  // namespace
}  // namespace fervane::delivery

namespace fervane::delivery {
namespace {

// A message without a single line is kept as an empty file, listed like any
// other, rather than listing a file that was never written.
TEST_F(DownloadTest, EmptyMessageGetsAnEmptyFile)
{
    ScriptedServer server;
    server.addScript(Script(Cat(Login("joe"), {"S: +OK", "S: 1 e1", "S: 2 e2", "S: .", "C: RETR 1", "S: +OK", "S: .",
                                               "C: DELE 1", "S: +OK", "C: RETR 2", "S: +OK", "S: Subject: x", "S: .",
                                               "C: DELE 2", "S: +OK", "C: QUIT", "S: +OK", "X"})));
    ASSERT_TRUE(server.listen());
    mailboxes::TPOP3Box box;
    Configure(box, "joe", server.port(), false);
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    ASSERT_EQ(box.FMessages.size(), 2u);
    EXPECT_EQ(box.FMessages[0], store::MailboxFolder() + "21Dec99000.eml");
    EXPECT_TRUE(host::FileExists(box.FMessages[0]));
    EXPECT_EQ(ReadFileBytes(box.FMessages[0]), "");
    EXPECT_EQ(ReadFileBytes(box.FMessages[1]), "Subject: x\r\n");
    EXPECT_EQ(ListedOnDisk(box), box.FMessages);
}

// A server without UIDL: a mailbox that keeps its mail there stores each
// message once, known by its header key in the same id file; one that
// deletes works as before (every message retrieved and deleted).
TEST_F(DownloadTest, WithoutUidlOnlyNewMessagesAreStored)
{
    auto top = [](int n, const std::string& subject) {
        return std::vector<std::string>{"C: TOP " + std::to_string(n) + " 0", "S: +OK", "S: Subject: " + subject,
                                        "S: ."};
    };
    auto retr = [](int n, const std::string& subject) {
        return std::vector<std::string>{"C: RETR " + std::to_string(n), "S: +OK", "S: Subject: " + subject, "S: ",
                                        "S: text " + subject, "S: ."};
    };
    const std::vector<std::string> login = Cat(Login("joe"), {"S: -ERR unknown command", "C: STAT"});
    const std::vector<std::string> list2 = {"C: LIST", "S: +OK", "S: 1 30", "S: 2 30", "S: ."};
    const std::vector<std::string> quit = {"C: QUIT", "S: +OK", "X"};
    ScriptedServer server;
    // Kept on the server: both new, then one new of two, then (messages
    // retrieved whole, as from a server without TOP) both known.
    server.addScript(Script(Cat(Cat(Cat(login, {"S: +OK 2 60"}), list2),
                                Cat(Cat(Cat(top(1, "one"), retr(1, "one")), Cat(top(2, "two"), retr(2, "two"))), quit))));
    server.addScript(Script(Cat(Cat(Cat(login, {"S: +OK 2 60"}), list2),
                                Cat(Cat(top(1, "two"), Cat(top(2, "three"), retr(2, "three"))), quit))));
    server.addScript(Script(Cat(Cat(login, {"S: +OK 2 60"}), Cat(Cat(retr(1, "two"), retr(2, "three")), quit))));
    // Deleting: retrieved and deleted, nothing previewed.
    server.addScript(Script(Cat(Cat(login, {"S: +OK 1 30"}), Cat(retr(1, "four"), {"C: DELE 1", "S: +OK", "C: QUIT",
                                                                                  "S: +OK", "X"}))));
    ASSERT_TRUE(server.listen());

    mailboxes::TPOP3Box box;
    Configure(box, "joe", server.port(), true);
    ASSERT_TRUE(Download(box));
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[2]), "Subject: three\r\n\r\ntext three\r\n");
    const std::vector<std::string> known = KnownOnDisk(box);
    ASSERT_EQ(known.size(), 2u);  // "two" and "three": "one" has left the server
    for (const std::string& key : known)
        EXPECT_EQ(key.rfind(pop3::THeaderKey::Prefix, 0), 0u) << key;

    gm.OnMailInfo = [](GetMail& g, pop3::GetMailInfo info, const std::string&) {
        if (info == pop3::GetMailInfo::Logged_In)
            g.Opt_Preview = false;  // the messages come whole, without a preview
    };
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(StoredFiles().size(), 3u);  // and no part file left
    EXPECT_EQ(KnownOnDisk(box), known);
    EXPECT_EQ(mainLoaded, 3);

    gm.OnMailInfo = nullptr;
    box.FLeaveOnServer = false;
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(box.FMessages.size(), 4u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[3]), "Subject: four\r\n\r\ntext four\r\n");
    EXPECT_EQ(Count(MailboxLogText(box), "Message downloaded"), 4);
}

}  // namespace
}  // namespace fervane::delivery

namespace fervane::delivery {
namespace {

// The size limit in a mailbox that deletes its mail: a message over it by
// LIST, and one whose LIST size lies, are neither stored (no part file) nor
// deleted, nor counted as known (so no later session deletes them unread);
// the main window hears of each once, not in every session; the record of
// the warned ids forgets a message once the server no longer has it.
TEST_F(DownloadTest, TooLargeMessagesAreLeftOnTheServerAndWarnedOnce)
{
    setup->ConfigIni->WriteBool("Main Options", "Prevent Large Messages", true);
    setup->ConfigIni->WriteInteger("Main Options", "Message Size Limit", 10);  // KB
    std::vector<std::string> liar = {"S: +OK", "S: Subject: liar", "S: "};
    for (int i = 0; i < 200; ++i)
        liar.push_back("S: " + std::string(98, 'z'));
    liar.push_back("S: .");
    auto session = [&](const std::vector<std::string>& listing, const std::vector<std::string>& list,
                       const std::vector<std::string>& middle) {
        return Script(Cat(Cat(Cat(Login("joe"), listing), Cat({"C: LIST"}, list)), Cat(middle, {"C: QUIT", "S: +OK", "X"})));
    };
    const std::vector<std::string> big = {"C: TOP 2 0", "S: +OK", "S: Subject: big", "S: ."};
    ScriptedServer server;
    server.addScript(session({"S: +OK", "S: 1 u1", "S: 2 u2", "S: 3 u3", "S: ."},
                             {"S: +OK", "S: 1 30", "S: 2 20000", "S: 3 30", "S: ."},
                             Cat(Cat({"C: RETR 1", "S: +OK", "S: Subject: small", "S: .", "C: DELE 1", "S: +OK"}, big),
                                 Cat({"C: RETR 3"}, liar))));
    server.addScript(session({"S: +OK", "S: 2 u2", "S: 3 u3", "S: ."}, {"S: +OK", "S: 2 20000", "S: 3 30", "S: ."},
                             Cat(big, Cat({"C: RETR 3"}, liar))));
    server.addScript(session({"S: +OK", "S: 3 u3", "S: ."}, {"S: +OK", "S: 3 30", "S: ."}, Cat({"C: RETR 3"}, liar)));
    ASSERT_TRUE(server.listen());

    std::vector<std::string> warned;
    context.Download.MessageTooLarge = [&](GetMail& g) { warned.push_back(g.Msg_UniqueID + " " + g.Msg_Subject); };
    mailboxes::TPOP3Box box;
    Configure(box, "joe", server.port(), false);
    const std::string warnedFile = home + "/joe - 127.0.0.1.warned";
    const std::vector<std::vector<std::string>> warnedAfter = {{"u2 big", "u3 liar"}, {"u2 big", "u3 liar"},
                                                               {"u2 big", "u3 liar"}};
    const std::vector<std::vector<std::string>> recordAfter = {{"u2", "u3"}, {"u2", "u3"}, {"u3"}};
    for (size_t run = 0; run < 3; ++run) {
        SCOPED_TRACE("session " + std::to_string(run + 1));
        ASSERT_TRUE(Download(box));
        EXPECT_EQ(gm.Last_Error, GetMailError::No_Error) << (errors.empty() ? "" : errors.back());
        EXPECT_EQ(warned, warnedAfter[run]);
        EXPECT_EQ(StoredFiles(), std::vector<std::string>{"21Dec99000.eml"}) << "no part file of a message not stored";
        EXPECT_EQ(KnownOnDisk(box), run == 0 ? std::vector<std::string>{"u1"} : std::vector<std::string>{})
            << "too large messages stay unknown";
        std::vector<std::string> record;
        store::LoadKnownIds(warnedFile, record);
        EXPECT_EQ(record, recordAfter[run]);
    }
    EXPECT_TRUE(server.waitFinished(5000)) << server.report().substr(0, 3000);
    EXPECT_TRUE(server.ok()) << server.report().substr(0, 3000);
    ASSERT_EQ(box.FMessages.size(), 1u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[0]), "Subject: small\r\n");
    for (size_t connection = 0; connection < 3; ++connection)
        for (const std::string& line : server.receivedLines(connection))
            EXPECT_TRUE(line != "DELE 2" && line != "DELE 3") << line;
}

}  // namespace
}  // namespace fervane::delivery

namespace fervane::delivery {
namespace {

// A store that fails in the middle of a session against a real server: RSET
// undoes the DELEs already sent and QUIT ends the session, so the server
// keeps every message; the next session
// fetches only the one not stored and lets the server delete all three.
TEST_F(DownloadTest, StoreFailureAgainstDovecotKeepsEveryMessageOnTheServer)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    for (const char* body : {"Subject: one\n\nfirst\n", "Subject: two\n\nsecond\n", "Subject: three\n\nthird\n"})
        pop.addMessage(body);
    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), false);
    std::vector<std::string> sent;
    gm.OnMailInfo = [&](GetMail&, pop3::GetMailInfo info, const std::string& text) {
        if (info == pop3::GetMailInfo::Data_Sent)
            sent.push_back(text.substr(0, text.find(' ') == std::string::npos ? text.size() - 2 : text.find(' ')));
    };
    int loaded = 0;
    context.Download.MessageLoaded = [&](GetMail&) {
        if (++loaded == 2)
            host::Io().open = [](const char* path, int flags, mode_t mode) {
                if (std::string(path).ends_with(".part")) {
                    errno = ENOSPC;
                    return -1;
                }
                return ::open(path, flags, mode);
            };
    };
    ASSERT_TRUE(Download(box));
    host::ResetIo();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::string("Unable to store the message: ") + std::strerror(ENOSPC)), std::string::npos) << errors[0];
    // Dovecot offers PIPELINING: the RETRs go out together, each DELE once its
    // message is in; RSET and QUIT go together while the third is due.
    EXPECT_EQ(sent, (std::vector<std::string>{"CAPA", "USER", "PASS", "UIDL", "RETR", "RETR", "RETR", "DELE", "DELE",
                                              "RSET", "QUIT"}));
    EXPECT_EQ(pop.messageCount(), 3);
    EXPECT_EQ(box.FMessages.size(), 2u);
    EXPECT_EQ(KnownOnDisk(box).size(), 2u);

    errors.clear();
    sent.clear();
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(pop.messageCount(), 0);
    ASSERT_EQ(box.FMessages.size(), 3u);
    EXPECT_EQ(ReadFileBytes(box.FMessages[2]), "Subject: three\r\n\r\nthird\r\n");
    EXPECT_EQ(StoredFiles().size(), 3u);
}

// A session whose commit record could not be completed (its renames fail)
// holds back the mailbox's next download until it is: fetching then would
// store the same messages a second time, and the first copies would stay as
// part files no list names. Once it can be completed, it is, and the next
// session deletes the messages it made known without storing them again.
TEST_F(DownloadTest, EarlierRecordThatCannotBeCompletedHoldsBackTheDownload)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    for (const char* body : {"Subject: one\n\nfirst\n", "Subject: two\n\nsecond\n"})
        pop.addMessage(body);
    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), false);
    auto failPartRenames = [] {
        host::Io().renameNoReplace = [](const char* from, const char* to) {
            if (std::string(from).ends_with(".eml.part")) {
                errno = EIO;
                return -1;
            }
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        };
    };
    failPartRenames();
    ASSERT_TRUE(Download(box));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::strerror(EIO)), std::string::npos) << errors[0];
    EXPECT_EQ(pop.messageCount(), 2);
    EXPECT_TRUE(host::FileExists(store::JournalFileName(box.DisplayName())));
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml.part", "21Dec99001.eml.part"}));

    // Still failing: no session at all, the error in the log window.
    errors.clear();
    logLines.clear();
    const int done = mainDone;
    StartDownload(context, box, gm);
    EXPECT_TRUE(WaitUntil([&] { return !box.Busy(); }, 30000));
    EXPECT_EQ(mainDone, done) << "a session was started";
    EXPECT_EQ(pop.messageCount(), 2);
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml.part", "21Dec99001.eml.part"}));
    EXPECT_NE(std::find_if(logLines.begin(), logLines.end(),
                           [](const std::string& line) { return line.find(std::strerror(EIO)) != std::string::npos; }),
              logLines.end());

    host::ResetIo();
    errors.clear();
    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(pop.messageCount(), 0);
    EXPECT_FALSE(host::FileExists(store::JournalFileName(box.DisplayName())));
    EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"21Dec99000.eml", "21Dec99001.eml"}));
    EXPECT_EQ(ListedOnDisk(box), (std::vector<std::string>{store::MailboxFolder() + "21Dec99000.eml",
                                                           store::MailboxFolder() + "21Dec99001.eml"}));
    EXPECT_EQ(ReadFileBytes(store::MailboxFolder() + "21Dec99001.eml"), "Subject: two\r\n\r\nsecond\r\n");
}

// --- Mail kept on the server for a while, and sessions of a few messages ---

// Delete After Days=1: a message is deleted from the server in the first
// session a day after its forwarding, once, with a line in both logs; one
// stored but not forwarded stays. The clock is moved, not waited for.
TEST_F(DownloadTest, ForwardedMessagesLeaveTheServerAfterTheirDaysAgainstDovecot)
{
    Dovecot pop;
    FERVANE_START_DOVECOT(pop);
    testing::SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    ASSERT_TRUE(setup->ConfigIni->WriteString(settings::kMainOptions, settings::kSMTPServer, "127.0.0.1"));
    ASSERT_TRUE(setup->ConfigIni->WriteString(settings::kMainOptions, settings::kSMTPPort, std::to_string(sink.port())));
    mailboxes::TPOP3Box box;
    Configure(box, pop.user().toStdString(), pop.port(), true);
    box.FDeleteAfterDays = 1;
    ASSERT_TRUE(box.SaveToIni(setup->ConfigIni.get()));
    smtp::SendMail smtp;
    std::int32_t sent = 0;
    const QDateTime start(QDate(2026, 12, 1), QTime(9, 0, 0));
    auto deletions = [this] {
        return std::count_if(logLines.begin(), logLines.end(),
                             [](const std::string& line) { return line.starts_with("Deleted from the server"); });
    };

    host::SetFixedClock(start);
    pop.addMessage("Subject: first\n\nbody one\n");
    ASSERT_TRUE(Download(box));
    Forward(context, box, smtp, sent);
    ASSERT_EQ(sent, 1);
    pop.addMessage("Subject: second\n\nbody two\n");
    ASSERT_TRUE(Download(box));
    ASSERT_EQ(box.FMessages.size(), 1u) << "the second waits, not forwarded";

    host::SetFixedClock(start.addSecs(23 * 3600));
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(pop.messageCount(), 2) << "not a day yet";
    std::vector<store::TKnownId> known;
    ASSERT_TRUE(store::LoadForwardedIds(store::KnownIdsFileName(box.DisplayName()), known));
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].forwarded, start.toSecsSinceEpoch());
    EXPECT_EQ(known[1].forwarded, 0) << "waiting, so not taken for forwarded";

    // Due now; but while the records cannot be made durable the session
    // ends with RSET, and the server keeps both.
    host::SetFixedClock(start.addDays(1).addSecs(60));
    host::Io().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    logLines.clear();
    ASSERT_TRUE(Download(box));
    host::ResetIo();
    EXPECT_EQ(pop.messageCount(), 2);
    EXPECT_EQ(deletions(), 0);
    EXPECT_FALSE(errors.empty());
    errors.clear();

    ASSERT_TRUE(Download(box));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(pop.messageCount(), 1);
    EXPECT_EQ(deletions(), 1);
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Deleted from the server after 1 days: first"),
              logLines.end());
    EXPECT_EQ(Count(MailboxLogText(box), "Deleted from the server after 1 days: first"), 1);
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(deletions(), 1) << "logged once";
    EXPECT_EQ(KnownOnDisk(box).size(), 1u) << "the deleted id is forgotten once the server no longer lists it";

    // The second, forwarded now, goes a day later; nothing is fetched again.
    Forward(context, box, smtp, sent);
    ASSERT_EQ(sent, 2);
    host::SetFixedClock(start.addDays(2).addSecs(120));
    ASSERT_TRUE(Download(box));
    EXPECT_EQ(pop.messageCount(), 0);
    EXPECT_EQ(deletions(), 2);
    EXPECT_TRUE(StoredFiles().empty());
    ASSERT_TRUE(sink.waitForMessages(2));
    EXPECT_EQ(sink.messages().size(), 2u);
}

// Max Messages Per Session=2 over five messages: three sessions, the oldest
// first, each saying how many are left; deleting and leaving on the server
// (Dovecot pipelines, so the window runs with the limit).
TEST_F(DownloadTest, FiveMessagesTwoPerSessionAgainstDovecot)
{
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "left on the server" : "deleted");
        Dovecot pop;
        FERVANE_START_DOVECOT(pop);
        for (int n = 1; n <= 5; ++n)
            pop.addMessage(QByteArray("Subject: m") + QByteArray::number(n) + "\n\nbody\n");
        mailboxes::TPOP3Box box;
        Configure(box, pop.user().toStdString(), pop.port(), leave);
        box.FMaxMessagesPerSession = 2;
        const std::vector<std::string> left = {"3 new message(s) left", "1 new message(s) left", ""};
        const int onServer[] = {3, 1, 0};
        for (int session = 0; session < 3; ++session) {
            logLines.clear();
            ASSERT_TRUE(Download(box));
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(box.FMessages.size(), std::min<size_t>(5, 2 * (session + 1)));
            EXPECT_EQ(pop.messageCount(), leave ? 5 : onServer[session]);
            const bool said = std::any_of(logLines.begin(), logLines.end(), [&](const std::string& line) {
                return !left[session].empty() && line.starts_with(left[session]);
            });
            EXPECT_EQ(said, !left[session].empty()) << session;
        }
        for (size_t n = 0; n < box.FMessages.size(); ++n)
            EXPECT_EQ(ReadFileBytes(box.FMessages[n]), "Subject: m" + std::to_string(n + 1) + "\r\n\r\nbody\r\n");
        ASSERT_TRUE(Download(box));
        EXPECT_EQ(box.FMessages.size(), 5u) << "nothing fetched twice";
        for (const std::string& file : box.FMessages)
            host::DeleteFile(file);
        host::DeleteFile(store::KnownIdsFileName(box.DisplayName()));
    }
}

}  // namespace
}  // namespace fervane::delivery
