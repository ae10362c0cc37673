// Delivery of a mailbox's waiting messages through a delivery program, with
// real processes of a stand-in program: what becomes of each message after
// each kind of end, what the program is given (its words and its input), and
// that a destination that took a message is never given it again.
#include "tests/delivery/ForwardFixture.h"

#include "delivery/MdaRun.h"
#include "store/StoredPaths.h"
#include "support/host/Files.h"
#include "tests/fixtures/FileText.h"

#include <QTimer>

#include <algorithm>

namespace fervane::delivery {
namespace {

const std::string kProbe = FERVANE_MDA_PROBE;
const std::string kFirst = "From: Ann <ann@example.org>\r\nSubject: First\r\n\r\nbody\r\n";
const std::string kSecond = "From: bob@example.org\r\nSubject: Second\r\n\r\n.dot\r\nlone\rCR\r\n";

using fixtures::LfLineEnds;

bool Has(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class MdaDeliveryTest : public ForwardFixture {
protected:
    void SetUp() override
    {
        ForwardFixture::SetUp();
        out = dir.path().toStdString() + "/delivered";
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kDeliverTo, "MDA"));
        SetOption(settings::kBackupMessages, "1");
        // As the main window does with "Warn Postmaster" on: a warning file
        // per problem, queued with the postmaster.
        context.Warn = [this](const std::string& problem, const std::string&, const std::string&, const std::string&,
                              const std::string&) {
            const std::string path = store::NewTempFileName();
            WriteFileBytes(path, "\r\n" + problem + "\r\n");
            setup->Postmaster->QueueWarning(path);
        };
    }
    void TearDown() override
    {
        ClearWarnings();
        ForwardFixture::TearDown();
    }

    // The queue emptied, the attachment records with it.
    void ClearWarnings()
    {
        for (const std::string& warning : setup->Postmaster->FMessages)
            host::DeleteFile(store::WarningAttachmentFileName(warning));
        setup->Postmaster->ClearWarnings();
    }

    void UseCommand(const std::string& command)
    {
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kMdaCommand, command));
    }
    // The lines "[word]..." of each run of "copy", in order.
    std::vector<std::string> Runs() const
    {
        std::vector<std::string> runs;
        const std::string text = ReadFileBytes(out + ".args");
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            runs.push_back(text.substr(at, end - at));
        return runs;
    }
    // The warnings' attachments, as they are recorded.
    std::vector<std::string> Carried() const
    {
        std::vector<std::string> carried;
        for (const std::string& warning : setup->Postmaster->FMessages)
            if (const std::string link = ReadFileBytes(store::WarningAttachmentFileName(warning)); !link.empty())
                carried.push_back(link);
        return carried;
    }

    std::string out;
};

// Each way a run can end, for two waiting messages: taken (into Backup, the
// Sent line), asked to wait (no error, both tried), refused for good (in
// Undelivered, each carried by its warning), killed by a signal (waits,
// reported), and the two that end the phase: a program past its limit
// (stopped, even one that ignores SIGTERM) and one that cannot be started.
TEST_F(MdaDeliveryTest, EachEndOfTheProgramDecidesWhatBecomesOfTheMessage)
{
    enum class Fate { Backup, Waits, Undelivered };
    const struct {
        const char* what;
        std::string command;
        Fate fate;
        std::size_t errors;  // error-log entries
        bool endsPhase;
        std::string logged;  // a log line holds this
    } rows[] = {
        {"exit 0", kProbe + " copy " + out, Fate::Backup, 0, false, "probe: delivered " + std::to_string(LfLineEnds(kFirst).size()) + " bytes"},
        {"exit 0 without reading its input", kProbe + " noread", Fate::Backup, 0, false, "\"First\""},
        {"exit 75", kProbe + " exit 75", Fate::Waits, 0, false, "asks to try again later (exit status 75)"},
        {"exit 1", kProbe + " exit 1", Fate::Undelivered, 2, false, "refused the message (exit status 1). Its "
                                                                    "output: probe: no such user"},
        {"ended by a signal", kProbe + " signal", Fate::Waits, 2, false, "was ended by signal 15"},
        {"past its limit", kProbe + " hang", Fate::Waits, 1, true, "did not end within 1 seconds"},
        {"not found", dir.path().toStdString() + "/no-such-program -f %F", Fate::Waits, 1, true,
         "could not be started"},
    };
    SetOption(settings::kSMTPTimeout, "1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        setup->FailedServers.clear();
        ClearWarnings();
        errorLog.clear();
        logLines.clear();
        count = 0;
        UseCommand(row.command);
        const std::vector<std::string> paths = StoreMessages({kFirst, kSecond});

        DeliverToMda(context, box, count);
        EXPECT_EQ(count, row.fate == Fate::Backup ? 2 : 0);
        EXPECT_EQ(errorLog.size(), row.errors) << (errorLog.empty() ? "" : errorLog[0]);
        EXPECT_TRUE(Has(logLines, row.logged)) << logLines.back();
        EXPECT_EQ(setup->IsFailedServer(FailedMdaKey(box)), row.endsPhase);
        EXPECT_EQ(ListedOnDisk(), row.fate == Fate::Waits ? paths : std::vector<std::string>{});
        for (const std::string& path : paths) {
            const std::string backup = store::BackupFolder() + host::NameOf(path);
            const std::string undelivered = store::UndeliveredFolder() + host::NameOf(path);
            EXPECT_EQ(host::FileExists(path), row.fate == Fate::Waits);
            EXPECT_EQ(host::FileExists(backup), row.fate == Fate::Backup);
            EXPECT_EQ(host::FileExists(undelivered), row.fate == Fate::Undelivered);
            host::DeleteFile(backup);
            host::DeleteFile(undelivered);
            host::DeleteFile(path);
        }
        EXPECT_EQ(Has(logLines, "Sent: \"First\""), row.fate == Fate::Backup);
        if (row.fate == Fate::Undelivered)
            EXPECT_EQ(Carried(), (std::vector<std::string>{"Undelivered/" + host::NameOf(paths[0]) + "\n",
                                                           "Undelivered/" + host::NameOf(paths[1]) + "\n"}));
        else
            EXPECT_TRUE(Carried().empty());
        EXPECT_FALSE(box.Busy());
    }
    box.FLogStream.reset();
    EXPECT_NE(ReadFileBytes(store::MailboxLogPath(kSection)).find("Message delivered through delivery program \""
                                                                 + kProbe + "\""),
              std::string::npos);
}

// The program reads each message as stored but with LF line ends: a lone CR,
// a last line without line end, 8-bit bytes and a message of some megabytes
// (streamed in pieces) come through unchanged otherwise.
TEST_F(MdaDeliveryTest, TheProgramReadsTheStoredBytesWithLfLineEnds)
{
    std::string large = "From: big@example.org\r\nSubject: Large\r\n\r\n";
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i)
        large += "line " + std::to_string(i) + (i % 7 ? "\r\n" : "\r\r\n");
    const std::vector<std::string> messages = {
        kSecond,
        "From: cy@example.org\r\nSubject: =?UTF-8?Q?=C3=BC?=\r\n\r\n\xC3\xBC\xFF\x80 8-bit\r\nno end",
        "From: di@example.org\r\n\r\nends in CR\r",
        large,
    };
    UseCommand(kProbe + " copy " + out);
    StoreMessages(messages);
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 4);
    std::string expected;
    for (const std::string& message : messages)
        expected += LfLineEnds(message);
    EXPECT_TRUE(ReadFileBytes(out) == expected) << "the bytes the program read differ";
    EXPECT_TRUE(errorLog.empty());

    // One that ends without reading more than the pipe holds: its exit
    // status decides, the broken pipe harms nothing.
    UseCommand(kProbe + " noread");
    StoreMessages({large});
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_TRUE(errorLog.empty());
}

// %F and %T are put into the words after the command is split: a hostile
// sender stays one word, or is not given at all where it could pass for an
// option or holds a blank; "SMTP Envelope Sender" stands before From:.
TEST_F(MdaDeliveryTest, SenderAndDestinationStayInsideTheirWords)
{
    const struct {
        const char* what;
        std::string from;
        std::string envelopeSender;
        std::string sender;  // as the program gets it
        bool leftOut;
    } rows[] = {
        {"quotes and shell signs", "<\"a'b;$(touch${IFS}x)|c\"@example.org>", "", "\"a'b;$(touch${IFS}x)|c\"@example.org",
         false},
        {"a first dash", "-oQ/tmp/x@example.org", "", "", true},
        {"a blank", "\"x\" <x y@example.org>", "", "", true},
        {"the envelope sender of the settings", "ann@example.org", "bounce@example.test", "bounce@example.test",
         false},
    };
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kToAddress, {"dest1@example.test|Dest One"}));
    UseCommand(kProbe + " copy " + out + " -f %F \"--to=%T\" '100%%' %x");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        logLines.clear();
        host::DeleteFile(out + ".args");
        SetOption(settings::kSMTPEnvelopeSender, row.envelopeSender);
        StoreMessages({"From: " + row.from + "\r\nSubject: s\r\n\r\nx\r\n"});
        DeliverToMda(context, box, count);
        EXPECT_EQ(Runs(), (std::vector<std::string>{"[-f][" + row.sender + "][--to=dest1@example.test][100%][%x]"}));
        EXPECT_EQ(Has(logLines, "%F stays empty"), row.leftOut);
    }
}

// With %T the program runs once per destination; one that asks to wait is
// recorded as the only one still due, so the next phase gives the message to
// it alone. A destination refused for good while another took the message is
// reported, and the message counts as delivered.
TEST_F(MdaDeliveryTest, ADestinationThatTookTheMessageIsNotGivenItAgain)
{
    const std::vector<std::string> paths = StoreMessages({kFirst});
    UseCommand(kProbe + " copy-but " + out + " dest2@example.test 75 %T");
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), paths);
    EXPECT_EQ(ReadFileBytes(store::DueRecipientsFileName(paths[0])), "dest2@example.test\n");
    EXPECT_TRUE(errorLog.empty());

    UseCommand(kProbe + " copy " + out + " %T");
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"[dest1@example.test]", "[dest2@example.test]"}));
    EXPECT_EQ(ReadFileBytes(out), LfLineEnds(kFirst) + LfLineEnds(kFirst));
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_TRUE(host::FileExists(store::BackupFolder() + host::NameOf(paths[0])));
    EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(paths[0])));
    EXPECT_TRUE(Has(logLines, "Sent: \"First\" (" + std::to_string(kFirst.size()) + " bytes) to dest2@example.test")) << logLines.back();

    // One destination refused for good, the other took it: delivered, the
    // refusal reported and warned about; no warning carries the message.
    errorLog.clear();
    count = 0;
    const std::vector<std::string> second = StoreMessages({kSecond});
    UseCommand(kProbe + " copy-but " + out + " dest1@example.test 1 %T");
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(host::FileExists(store::BackupFolder() + host::NameOf(second[0])));
    ASSERT_EQ(errorLog.size(), 1u);
    EXPECT_NE(errorLog[0].find("for dest1@example.test refused the message (exit status 1)"), std::string::npos)
        << errorLog[0];
    EXPECT_EQ(setup->Postmaster->FMessages.size(), 1u);
    EXPECT_TRUE(Carried().empty());
}

// A stop while the program runs ends it (no wait for its time limit): the
// message and those after it wait, and the program counts as no failure.
TEST_F(MdaDeliveryTest, AStopEndsTheRunningProgramAndTheMessagesWait)
{
    UseCommand(kProbe + " sleep");
    const std::vector<std::string> paths = StoreMessages({kFirst, kSecond});
    bool stop = false;
    context.Stopped = [&] { return stop; };
    QTimer::singleShot(200, [&] { stop = true; });
    DeliverToMda(context, box, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), paths);
    EXPECT_TRUE(Has(logLines, "was cancelled; the message waits")) << logLines.back();
    EXPECT_TRUE(errorLog.empty()) << errorLog[0];
    EXPECT_FALSE(setup->IsFailedServer(FailedMdaKey(box)));
}

// What the program writes is bounded: at most 20 lines of its first 4 KB go
// into the log, control characters replaced, and the error line is as short.
TEST_F(MdaDeliveryTest, AFloodOfOutputIsCutShort)
{
    UseCommand(kProbe + " flood");
    StoreMessages({kFirst});
    DeliverToMda(context, box, count);
    const auto programLines = std::count_if(logLines.begin(), logLines.end(), [&](const std::string& line) {
        return line.starts_with(kProbe + ": ");
    });
    EXPECT_EQ(programLines, 21);  // 20 and "(more output left out)"
    EXPECT_TRUE(Has(logLines, "(more output left out)"));
    EXPECT_FALSE(Has(logLines, "\033"));
    ASSERT_EQ(errorLog.size(), 1u);
    EXPECT_LT(errorLog[0].size(), kMdaOutputBytes + 300);
    EXPECT_EQ(errorLog[0].find('\033'), std::string::npos);
}

}  // namespace
}  // namespace fervane::delivery
