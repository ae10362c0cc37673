// The main window's reports of the mail components' events.
#include "app/QuorForm.h"
#include "tests/app/WindowFixture.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"
#include "support/ui/MsgBox.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>

#include <fstream>
#include <sstream>

namespace fervane::app {
namespace {

using pop3::GetMailError;
using pop3::GetMailInfo;
using smtp::SendMailError;
using smtp::SendMailInfo;

// Drives the main window's handlers for the events of the POP3 and SMTP components, mostly by
// calling them with a code and a text, and once through an SMTP exchange with a scripted server.
// The results are read from the log window, the error log, the postmaster's warning files and the
// list of failed servers. The fixture opens a window with one mailbox and keeps the time stamp
// from which the expected lines are built. These records pile up within a test, so many checks
// depend on the events before them or on a count taken first.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts the text at each CR LF and drops whatever follows the last one: "a\r\nb" gives just "a".
// The line counts checked in the tests therefore cover only lines that were properly ended.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

// Warnings to the postmaster are switched on here, so one event can be followed from the log to
// its warning file. The expected lines reuse a stamp taken during set-up, which works only while
// the window's clock gives the same time throughout a test.
class SessionReportsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        store::ResetTempFileCounter();
        OpenWindow("[Main Options]\nSMTP Server=smtp.example.org\nWarn Postmaster=1\n"
                   "Postmaster Email=pm@example.org\nPrevent Large Messages=1\nMessage Size Limit=1024\n"
                   "[joe - mailhost]\nPOP3 Server=mailhost\nUser ID=joe\nTo Address 0=to@example.org\n",
                   [](const support::TMsgBoxRequest&) { return support::id::Ok; });
        // Selects the single mailbox, "joe - mailhost", which the error log and the warnings are
        // expected to name.
        form_->FBoxIndex = 0;
        stamp_ = host::TimeStamp();
    }

    std::vector<std::string> Lines() const { return form_->Log.memLog().Lines(); }
    // An empty log gives an empty text, since back() on an empty vector is undefined.
    std::string LastLine() const { return Lines().empty() ? std::string() : Lines().back(); }
    std::string ErrorLog() const { return ReadFile(home_.path().toStdString() + "/Log/error.log"); }
    // The entries are paths of warning files, not their texts. The reference follows the live
    // list, so its size grows with later events.
    const std::vector<std::string>& Warnings() const { return setup_->Postmaster->FMessages; }

    std::string stamp_;
};

// Each notice must add exactly one line or none. Byte counts, sent commands and server replies
// stay silent, and UIDL support is mentioned only when it is missing.
TEST_F(SessionReportsTest, ProgressNoticesInTheProgramsWords)
{
    struct Row {
        bool smtp;
        int code;
        const char* addinfo;
        const char* line;  // nullptr: nothing logged
    };
    const Row rows[] = {
        {false, int(GetMailInfo::Connected), "", "Connected"},
        {false, int(GetMailInfo::Disconnected), "", "Disconnected"},
        {false, int(GetMailInfo::Getting_List), "", "Getting message list"},
        {false, int(GetMailInfo::Logged_In), "", "Logged in to server."},
        {false, int(GetMailInfo::Logging_In), "", "Logging in"},
        {false, int(GetMailInfo::Resolving), "mailhost", "Resolving mailhost"},
        {false, int(GetMailInfo::Connecting), "127.0.0.1", "Connecting to [127.0.0.1]"},
        {false, int(GetMailInfo::Bytes_Received), "100", nullptr},
        {false, int(GetMailInfo::Data_Sent), "PASS ********", nullptr},
        {false, int(GetMailInfo::UIDL_Support), "0", "The server does not support UIDL."},
        {false, int(GetMailInfo::UIDL_Support), "1", nullptr},
        {true, int(SendMailInfo::Connected), "", "Connected"},
        {true, int(SendMailInfo::Disconnected), "", "Disconnected"},
        {true, int(SendMailInfo::Message_Sent), "", "Message sent"},
        {true, int(SendMailInfo::Sending_Attachment), "f.eml", "Sending attachment f.eml"},
        {true, int(SendMailInfo::Recipient_Refused), "x@y", "Recipient x@y Rejected!"},
        {true, int(SendMailInfo::Sending_Recipient), "x@y", "To: x@y"},
        {true, int(SendMailInfo::Sending_Message), "", "Sending Message"},
        {true, int(SendMailInfo::Connecting), "::1", "Connecting to [::1]"},
        {true, int(SendMailInfo::Resolving), "smtp", "Resolving smtp"},
        {true, int(SendMailInfo::Reply_Received), "250 OK", nullptr},
        {true, int(SendMailInfo::Attachment_Bytes), "9", nullptr},
    };
    for (const Row& row : rows) {
        const size_t before = Lines().size();
        if (row.smtp)
            form_->SendMail1MailInfo(*form_->SendMail1, SendMailInfo(row.code), row.addinfo);
        else
            form_->GetMail1MailInfo(*form_->GetMail1, GetMailInfo(row.code), row.addinfo);
        if (row.line) {
            // Stops the test on a wrong count, because LastLine() would then show the line of an
            // earlier row. A notice logged twice fails here too.
            ASSERT_EQ(Lines().size(), before + 1) << row.line;
            EXPECT_EQ(LastLine(), stamp_ + row.line);
        } else {
            EXPECT_EQ(Lines().size(), before) << row.code;
        }
    }
}

// The SMTP login without TLS: warned once, naming the server; a plain session
// without login or one over TLS is not.
TEST_F(SessionReportsTest, SmtpPasswordWithoutEncryptionWarnedOnce)
{
    smtp::SendMail& mail = *form_->SendMail1;
    mail.SetSMTP_Server("smtp.example.org");
    const std::string warning = stamp_
        + "Warning: the password is sent without encryption to the SMTP server smtp.example.org (no secure "
          "connection is set).";
    struct Row {
        std::string user;
        settings::TTlsMode security;
        // Counts over the whole log and not for one connect, so the repeated login in the last row
        // still expects 1.
        int warnings;  // in the log after this connect
    };
    // The cases that must stay silent come first. After the first real warning, a wrong one from
    // them could be held back as a repeat and go unnoticed.
    const Row rows[] = {
        {"", settings::TTlsMode::None, 0},
        {"joe", settings::TTlsMode::StartTls, 0},
        {"joe", settings::TTlsMode::None, 1},
        {"joe", settings::TTlsMode::None, 1},
    };
    for (const Row& row : rows) {
        mail.SMTP_User = row.user;
        mail.SMTP_Password = "secret";
        mail.Security = row.security;
        // The warning is decided when the Connected notice arrives, so user, password and security
        // have to be set before it.
        form_->SendMail1MailInfo(mail, SendMailInfo::Connected, "");
        const std::vector<std::string> lines = Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), row.warnings) << row.user;
    }
}

// The announced number is added to FPhaseCount, and the line depends on the sum, not on the number
// itself. The first "0" leaves the sum at 0 and logs nothing; after 2 and 3 the sum is 5, so
// another "0" is logged. A number that cannot be read sets the count to -1 instead of being added.
TEST_F(SessionReportsTest, MessageCountAddsUpAndLogsOnlyWhenPositive)
{
    struct Row {
        const char* addinfo;
        int countAfter;
        const char* line;
    };
    const Row rows[] = {
        {"0", 0, nullptr},                    // the first mailbox has nothing: no line
        {"2", 2, "Total Messages: 2"},
        {"3", 5, "Total Messages: 3"},
        {"0", 5, "Total Messages: 0"},       // after others announced messages
        {"lots", -1, nullptr},               // not a whole number
        {"99999999999", -1, nullptr},        // does not fit
    };
    form_->FPhaseCount = 0;
    // The rows build on each other: the count is not reset between them, so their order matters.
    for (const Row& row : rows) {
        const size_t before = Lines().size();
        form_->GetMail1MailInfo(*form_->GetMail1, GetMailInfo::Message_Count, row.addinfo);
        EXPECT_EQ(form_->FPhaseCount, row.countAfter) << row.addinfo;
        if (row.line)
            EXPECT_EQ(LastLine(), stamp_ + row.line);
        else
            EXPECT_EQ(Lines().size(), before) << row.addinfo;
    }
}

TEST_F(SessionReportsTest, Pop3ErrorsLogWarnAndMarkUnreachableServers)
{
    // Set in capitals and looked up in small letters below, which shows that failed servers are
    // matched without regard to case.
    form_->GetMail1->SetMail_Server("MAILHOST");
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Invalid_Address, "");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Fervane could not find your POP3 mail server.");
    EXPECT_TRUE(setup_->IsFailedServer("mailhost"));
    // The second line of an entry is indented by the width of the stamp, counted in characters and
    // not in bytes, so that its text lines up under the first.
    const std::string indent(host::CharacterCount(stamp_), ' ');
    // Compares from "ERRORS :" to the end of the file, so this must come before a second error is
    // logged. Anything above that heading is left out of the comparison.
    EXPECT_EQ(ErrorLog().substr(ErrorLog().find("ERRORS :")),
              "ERRORS :\r\n\r\n" + stamp_ + "Mailbox [joe - mailhost]\r\n" + indent +
                  "ERROR !!! Fervane could not find your POP3 mail server.\r\n");
    ASSERT_EQ(Warnings().size(), 1u);

    // Refused connections are not servers that cannot be found; the winsock
    // failure never becomes a warning; unknown codes are not reported.
    setup_->FailedServers.clear();
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Connection_Refused, "");
    EXPECT_FALSE(setup_->IsFailedServer("mailhost"));
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Winsock_Not_Initialized, "");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! The winsock interface could not be initialized.");
    // One from the address error and one from the refused connection; the winsock failure added
    // none.
    EXPECT_EQ(Warnings().size(), 2u);
    const size_t before = Lines().size();
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::No_Error, "");
    EXPECT_EQ(Lines().size(), before);
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Message_Too_Large, "big.eml");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! \"big.eml\" too large message.");
    // A reply that never ends fails the server as a time-out does, in its own words.
    for (const std::string& text : {std::string("Connection timed out"), std::string(pop3::kEndlessReplyText) + "more than 5 lines"}) {
        // Cleared in each pass, so that the second text has to mark the server by itself.
        setup_->FailedServers.clear();
        form_->GetMail1MailError(*form_->GetMail1, GetMailError::Timed_Out, text);
        EXPECT_TRUE(setup_->IsFailedServer("mailhost")) << text;
    }
    // This line comes from the second pass. The text about the endless reply takes the place of
    // the usual time-out wording.
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! " + pop3::kEndlessReplyText + "more than 5 lines");
}

// The wording of a rejected recipient depends on Last_Reply. When it is empty, the line is just
// "Recipient rejected."; when it holds a reply, the address and the reply follow.
TEST_F(SessionReportsTest, SmtpErrorsCarryTheSubjectAndTheRecipient)
{
    form_->SendMail1->Subject = "Hello";
    form_->SendMail1->FROM_Name = "Ann";
    form_->SendMail1->FROM_Address = "ann@example.org";
    form_->SendMail1MailError(*form_->SendMail1, SendMailError::Recipient_Rejected, "bad@example.org");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Recipient rejected.");  // no reply known
    form_->SendMail1->Last_Reply = "550 5.1.1 no such user";
    form_->SendMail1MailError(*form_->SendMail1, SendMailError::Recipient_Rejected, "bad@example.org");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Recipient rejected: bad@example.org: 550 5.1.1 no such user");
    // Cleared so that the reply to this recipient cannot turn up in the reports of the later
    // errors.
    form_->SendMail1->Last_Reply.clear();
    const std::string log = ErrorLog();
    // An entry is set off by a blank line. When a subject is known, its line comes first and
    // carries the stamp, and the mailbox line follows without one.
    EXPECT_NE(log.find("\r\n\r\n" + stamp_ + "Msg subject : \"Hello\"\r\nMailbox [joe - mailhost]\r\n"),
              std::string::npos)
        << log;
    ASSERT_EQ(Warnings().size(), 2u);
    const std::vector<std::string> warning = SplitCrLf(ReadFile(Warnings()[0]));
    // A warning with message details has 19 lines, against 13 for one without them;
    // WarningFileLines shows the short form. The checks below rely on these fixed positions.
    ASSERT_EQ(warning.size(), 19u);
    EXPECT_EQ(warning[12], "Subject : Hello");
    EXPECT_EQ(warning[13], "From : Ann <ann@example.org>");
    EXPECT_EQ(warning[14], "To : bad@example.org");

    // An SMTP server that cannot be found skips the phase's later mailboxes
    // but is no postmaster matter.
    form_->SendMail1->SetSMTP_Server("smtp.example.org");
    // The server is marked under the name set just before, so that name has to be in place when
    // the event arrives.
    form_->SendMail1MailError(*form_->SendMail1, SendMailError::Resolution_Error, "");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Fervane could not find your SMTP mail server.");
    EXPECT_TRUE(setup_->IsFailedServer("smtp.example.org"));
    EXPECT_EQ(Warnings().size(), 2u);
    // With an empty text this error gets the general wording; StoreFailuresAreSaidInWords covers
    // the same code with a text.
    form_->SendMail1MailError(*form_->SendMail1, SendMailError::Internal_Error, "");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! An unexpected error occured.");
}

// A full disk or a read-only home is said in words: what failed, why and where.
TEST_F(SessionReportsTest, StoreFailuresAreSaidInWords)
{
    // The store throws into the POP3 component, which reports it as its own.
    const std::string why = std::string("Unable to store the message: ") + std::strerror(ENOSPC) + " (/h/Mailbox/a.eml)";
    // The handler removes the leading "Unknown Error: ", so the reason follows "ERROR !!! "
    // directly. The bare "Unknown Error" below has no reason to show and gets the general wording.
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Unknown_Error, "Unknown Error: " + why);
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! " + why);
    EXPECT_NE(ErrorLog().find("ERROR !!! " + why), std::string::npos);
    form_->GetMail1MailError(*form_->GetMail1, GetMailError::Unknown_Error, "Unknown Error");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! An unexpected error occured");
    // Taken after the two errors above, so that the later comparison concerns only the warning
    // that could not be stored.
    const std::size_t warnings = Warnings().size();

    // A warning that cannot be stored is not lost without a word.
    host::Io().open = [](const char* path, int flags, mode_t mode) {
        // Only paths containing "/temp" fail, as on a full disk. Other files still open normally,
        // so the failure does not spread to everything the window writes.
        if (std::string(path).find("/temp") != std::string::npos) {
            errno = ENOSPC;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    form_->WriteWarning("ERROR !!! Recipient rejected.", "joe - mailhost", "Hello", "Ann", "bad@example.org", "9 bytes");
    // Put back before the checks, so that neither they nor later tests run with the failing open.
    host::ResetIo();
    const std::string said = stamp_ + "ERROR !!! Unable to store the warning to the postmaster: " + std::strerror(ENOSPC) + " (";
    // Compares only the beginning, because the path after the bracket lies in a temporary folder
    // whose name changes with each run.
    EXPECT_EQ(LastLine().substr(0, said.size()), said) << LastLine();
    EXPECT_EQ(Warnings().size(), warnings);

    // A stored message the forwarding cannot read.
    form_->SendMail1MailError(*form_->SendMail1, SendMailError::Internal_Error,
                              "Cannot read message file \"/h/Mailbox/a.eml\"");
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Cannot read message file \"/h/Mailbox/a.eml\"");
}

// A refusal or an unexpected reply is logged in the server's own words; the
// warning has them in its problem line, never in "To :".
TEST_F(SessionReportsTest, SmtpRefusalsLoggedInTheServersWords)
{
    struct Row {
        SendMailError error;
        const char* addinfo;
        const char* line;
    };
    // The first digit of the reply picks the wording. 552 and 451 are SMTP refusals and give "The
    // server refused the message", while 600 is no valid reply class and gives "An unexpected
    // response". A time-out is split by its text: a reply that did not end is quoted, and a plain
    // time-out gets the fixed sentence.
    const Row rows[] = {
        {SendMailError::Unexpected_Response, "552 5.3.4 Message size exceeds fixed limit",
         "ERROR !!! The server refused the message: 552 5.3.4 Message size exceeds fixed limit"},
        {SendMailError::Unexpected_Response, "451 4.3.0 try later / 451 4.3.0 busy",
         "ERROR !!! The server refused the message: 451 4.3.0 try later / 451 4.3.0 busy"},
        {SendMailError::Unexpected_Response, "600 what",
         "ERROR !!! An unexpected response was received from the mail server: 600 what"},
        {SendMailError::Unexpected_Response, "", "ERROR !!! An unexpected response was received from the mail server."},
        {SendMailError::Timed_Out, "the reply did not end within 1000 lines: 250-a",
         "ERROR !!! The SMTP server's reply did not end: the reply did not end within 1000 lines: 250-a"},
        {SendMailError::Timed_Out, "Connection timed out", "ERROR !!! The connection attempt to the server timed out."},
    };
    form_->SendMail1->Subject = "Big";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        form_->SendMail1MailError(*form_->SendMail1, row.error, row.addinfo);
        EXPECT_EQ(LastLine(), stamp_ + row.line);
        EXPECT_NE(ErrorLog().find(row.line), std::string::npos);
    }
    // Four warnings for six rows: the unexpected responses produce one each and the two time-outs
    // none.
    ASSERT_EQ(Warnings().size(), 4u);
    const std::vector<std::string> warning = SplitCrLf(ReadFile(Warnings()[0]));
    // Guards the fixed positions read below; a shorter file would be indexed past its end.
    ASSERT_GT(warning.size(), 14u);
    EXPECT_EQ(warning[9], rows[0].line);
    EXPECT_EQ(warning[14], "To : ");  // the recipients of the send (none here), not the reply
}

// A real refusal at the end of data, through the window's handlers: the log
// line, the error log and the warning's problem line carry the server's
// lines; "To :" names the recipients.
TEST_F(SessionReportsTest, RefusedMessageReportedWithTheServersLines)
{
    fixtures::ScriptedServer server;
    // Both recipients are accepted, and the refusal comes only after the final dot of the data. It
    // has two lines and ends in a control character; the expected text joins the lines with " / "
    // and no longer has that character.
    server.addScript({"S: 220 ready", "C: *", "S: 250 hello", "C: MAIL FROM:<ann@example.org>", "S: 250 ok",
                      "C: RCPT TO:<d1@example.org>", "S: 250 ok", "C: RCPT TO:<d2@example.org>", "S: 250 ok",
                      "C: DATA", "S: 354 go", "U: .", "R: 552-5.3.4 Message size\\r\\n552 5.3.4 exceeds fixed limit \\x07\\r\\n",
                      "C: QUIT", "S: 221 bye"});
    ASSERT_TRUE(server.listen());
    smtp::SendMail& mail = *form_->SendMail1;
    // The connection must not be kept, because the script waits for QUIT before it counts as
    // finished.
    mail.KeepConnectionOpen = false;
    mail.SetSMTP_Server(server.host());
    mail.SetSMTP_Port(server.port());
    mail.TimeoutConnect = 5;
    mail.FROM_Address = "ann@example.org";
    mail.Subject = "Big";
    mail.ListTo = {"d1@example.org", "d2@example.org"};
    mail.MailText = {"text"};
    mail.SetAction(smtp::TMailAction::Send_Mail);
    // The result fields and the log are read only after the component has become idle; a send that
    // hangs ends the test here.
    ASSERT_TRUE(fixtures::WaitUntil([&] { return !mail.Busy(); }, 10000));
    EXPECT_TRUE(server.waitFinished(5000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();

    const std::string text = "ERROR !!! The server refused the message: 552-5.3.4 Message size / 552 5.3.4 exceeds fixed limit";
    EXPECT_EQ(mail.Last_Reply, "552-5.3.4 Message size / 552 5.3.4 exceeds fixed limit");
    // The component ends with Recipient_Rejected although both RCPT TO commands were accepted. The
    // log line nevertheless speaks of a refused message.
    EXPECT_EQ(mail.Last_Error, SendMailError::Recipient_Rejected);
    const auto lines = Lines();
    // Searched for in the whole log, since notices about the end of the session may follow the
    // error.
    EXPECT_NE(std::find(lines.begin(), lines.end(), stamp_ + text), lines.end());
    EXPECT_NE(ErrorLog().find(text), std::string::npos) << ErrorLog();
    ASSERT_EQ(Warnings().size(), 1u);
    const std::vector<std::string> warning = SplitCrLf(ReadFile(Warnings()[0]));
    ASSERT_GT(warning.size(), 14u);
    EXPECT_EQ(warning[9], text);
    EXPECT_EQ(warning[14], "To : d1@example.org, d2@example.org");
}

// The limit is set in units of 1024 bytes: 1024 * 1024 = 1048576 is still accepted, and one byte
// more is skipped. A size of 0 passes as well.
TEST_F(SessionReportsTest, SizeLimitRefusesOnlyMessagesAboveIt)
{
    pop3::GetMail& mail = *form_->GetMail1;
    struct Row {
        long long size;
        bool skipped;
    };
    for (const Row& row : {Row{1048576, false}, Row{1048577, true}, Row{0, false}}) {
        // Reset for each row, so that the skip of the second row cannot carry over into the third.
        mail.Opt_Skip = false;
        mail.Msg_Size = row.size;
        form_->GetMail1HeadersLoaded(mail);
        EXPECT_EQ(mail.Opt_Skip, row.skipped) << row.size;
    }
    EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Too large message!");
    EXPECT_NE(ErrorLog().find("ERROR !!! Too large message!"), std::string::npos);
    // One warning for three rows: only the message above the limit is reported.
    EXPECT_EQ(Warnings().size(), 1u);

    // The switch takes effect without reopening the window, so the handler must look at the
    // setting when the event arrives.
    setup_->ConfigIni->WriteBool("Main Options", "Prevent Large Messages", false);
    mail.Opt_Skip = false;
    // 1 << 30 is 1073741824 bytes, 1024 times the limit, so only the switch can let it pass.
    mail.Msg_Size = 1 << 30;
    form_->GetMail1HeadersLoaded(mail);
    EXPECT_FALSE(mail.Opt_Skip);
}

// A message over the size limit is named in the warning by its header, or,
// when no header could be read, by its number and id; the size is the
// larger of the listed size and the bytes that came.
TEST_F(SessionReportsTest, TooLargeMessageWarningNamesTheMessage)
{
    pop3::GetMail& mail = *form_->GetMail1;
    struct Row {
        const char* subject;
        long long listed;
        long long received;
        std::vector<std::string> block;
    };
    // The first row has a subject, which wins over the number and id that are also set; its size
    // is the larger of 5000 and 0. The second has none, so "(message 3, id u3)" stands in, and the
    // size is the larger of 10 and 2000. Sender and recipient are shown in both.
    const Row rows[] = {
        {"Big one", 5000, 0, {"Subject : Big one", "From : a@b", "To : c@d", "Size : 5000 bytes"}},
        {"", 10, 2000, {"Subject : (message 3, id u3)", "From : a@b", "To : c@d", "Size : 2000 bytes"}},
    };
    size_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listed);
        mail.Msg_Number = 3;
        mail.Msg_UniqueID = "u3";
        mail.Msg_Subject = row.subject;
        mail.Msg_From = "a@b";
        mail.Msg_To = "c@d";
        mail.Msg_Size = row.listed;
        mail.Received_Bytes = row.received;
        form_->GetMail1MessageTooLarge(mail);
        EXPECT_EQ(LastLine(), stamp_ + "ERROR !!! Too large message!");
        ASSERT_EQ(Warnings().size(), ++n);
        const std::vector<std::string> lines = SplitCrLf(ReadFile(Warnings().back()));
        // The block is found by its heading, so this check does not depend on how many lines come
        // before it.
        const auto at = std::find(lines.begin(), lines.end(), "Undelivered message :");
        ASSERT_NE(at, lines.end());
        // The end of the range is exclusive: at + 1 to at + 5 takes the four lines after the
        // heading.
        EXPECT_EQ(std::vector<std::string>(at + 1, at + 5), row.block);
    }
}

// Compares a warning without message details with one that has them. Empty subject, sender and
// recipient leave out the whole message block, even though a size of "0 bytes" is passed.
TEST_F(SessionReportsTest, WarningFileLines)
{
    form_->WriteWarning("ERROR !!! Problem", "joe - mailhost", "", "", "", "0 bytes");
    form_->WriteWarning("ERROR !!! Other", "joe - mailhost", "Subj", "a <b@c>", "d@e", "12 bytes");
    ASSERT_EQ(Warnings().size(), 2u);
    // Kept in the Warnings folder until the postmaster has them, in order.
    EXPECT_NE(Warnings()[0].find("/Warnings/warn000000.txt"), std::string::npos) << Warnings()[0];
    EXPECT_NE(Warnings()[1].find("/Warnings/warn000001.txt"), std::string::npos) << Warnings()[1];
    const std::string caption = form_->Caption();
    const std::vector<std::string> first = SplitCrLf(ReadFile(Warnings()[0]));
    // The last entry is taken from the file itself, so the comparison proves nothing about that
    // line. It is checked separately below, and only for its beginning: the caption and a space.
    const std::vector<std::string> expected = {
        "",
        "This is automated notification from " + caption,
        "",
        "======================= WARNING !!! =======================",
        "",
        "Mailbox : [joe - mailhost]",
        "Local time : " + stamp_,
        "",
        "There is a problem with mail delivery!",
        "ERROR !!! Problem",
        "",
        std::string(51, '_'),
        first.back(),
    };
    EXPECT_EQ(first, expected);
    EXPECT_EQ(first.back().rfind(caption + " ", 0), 0u);
    EXPECT_EQ(SplitCrLf(ReadFile(Warnings()[1])).size(), 19u);

    // Switched off while the window is open: the next call must add no warning, and the two
    // already waiting stay in the list.
    setup_->ConfigIni->WriteBool("Main Options", "Warn Postmaster", false);
    form_->WriteWarning("ERROR !!! Third", "joe - mailhost", "", "", "", "0 bytes");
    EXPECT_EQ(Warnings().size(), 2u);
}

}  // namespace
}  // namespace fervane::app
