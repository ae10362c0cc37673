// Delivery into an IMAP folder against a real Dovecot: the waiting messages
// arrive byte for byte in a folder that had to be created, unseen, dated by
// their own Date: header; a refused login leaves every message waiting.
#include "tests/delivery/ForwardFixture.h"

#include "imap/AppendMail.h"
#include "support/host/Files.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/TestPki.h"

#include <utime.h>

#include <QTimeZone>

namespace fervane::delivery {
namespace {

using testing::Dovecot;
using testing::ImapPeek;

// The bodies hold what a line-based transfer could damage: a lone dot, a doubled dot, raw 8-bit
// bytes, text that looks like an IMAP literal, and a last message of 20000 bytes with no final
// line end. The first has a second Date: line in its body, and the second has no Date: at all, so
// the two sources of the internal date are both covered.
const std::vector<std::string> kMessages = {
    "From: \"Ann O'Neil\" <ann@example.org>\r\nSubject: First\r\nDate: Tue, 21 Dec 1999 14:03:05 +0100\r\n\r\n"
    "Date: not this one\r\n.\r\n..two dots\r\n",
    "From: bob@example.org\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\n\xc3\xa4\xc3\xb6 8-bit body, no date\r\n"
    "a line )\r\n{12}\r\n",
    "Subject: last, no line end at the end\r\n\r\n" + std::string(20000, 'x'),
};

class ImapDeliveryDovecotTest : public ForwardFixture {
protected:
    void SetKey(const char* key, const std::string& value)
    {
        // The assertion returns from this helper alone. A failed write marks the test as failed,
        // but the caller goes on.
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, key, value));
    }

    // The mailbox delivers into `folder` of the Dovecot account.
    void UseAccount(quint16 port, settings::TTlsMode security, const std::string& password,
                    const std::string& pin)
    {
        const std::string user = "fervane";
        // The account is set twice, in the mailbox's section and on the loaded box, and both
        // copies must agree. A setting added here needs both halves.
        SetKey(settings::kDeliverTo, "IMAP");
        SetKey(settings::kIMAPServer, "127.0.0.1");
        SetKey(settings::kIMAPPort, std::to_string(port));
        // The section takes a word where the box takes the enum. Callers pass Implicit or None;
        // another mode would be written as "None" here and needs its own word.
        SetKey(settings::kIMAPSecurity, security == settings::TTlsMode::Implicit ? "TLS" : "None");
        SetKey(settings::kIMAPUser, user);
        SetKey(settings::kIMAPPassword, password);
        SetKey(settings::kIMAPFolder, "Old mail");
        SetKey(settings::kIMAPCertificateSHA256, pin);
        box.FDeliverTo = settings::TDeliverTo::Imap;
        box.FImapServer = "127.0.0.1";
        box.FImapPort = port;
        box.FImapSecurity = security;
        box.FImapUser = user;
        box.FImapPassword = password;
        box.FImapFolder = "Old mail";
        box.FImapCertificateSHA256 = pin;
    }
};

TEST_F(ImapDeliveryDovecotTest, MessagesArriveExactlyInACreatedFolderOverPlainAndTls)
{
    // Declared outside the loop because Dovecot reads the certificate and key from this directory,
    // which is deleted when the object goes out of scope.
    QTemporaryDir certs;
    testing::TestPki pki(certs.path().toStdString());
    const auto issued = pki.issue("imap", {"localhost"}, {"127.0.0.1"});
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "implicit TLS, pinned" : "plain");
        // A new server for each round, so the folder has to be created again under TLS and INBOX
        // starts empty.
        Dovecot dovecot;
        dovecot.enableImap();
        if (tls)
            dovecot.enableTls(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile));
        FERVANE_START_DOVECOT(dovecot);
        const quint16 port = tls ? dovecot.imapsPort() : dovecot.imapPort();
        UseAccount(port, tls ? settings::TTlsMode::Implicit : settings::TTlsMode::None,
                   dovecot.password().toStdString(), tls ? issued.sha256 : std::string());
        host::DeleteFile(store::MailboxLogPath(kSection));
        // The stream goes together with the deleted log. One left open would keep writing to the
        // unlinked file, and the log read at the end of the round would find nothing.
        box.FLogStream.reset();
        count = 0;
        const auto files = StoreMessages(kMessages);
        const std::time_t stored = 946684800;  // 2000-01-01 00:00:00 UTC
        for (const std::string& file : files) {
            // Sets access and modification time alike, after storing and before delivery, so that
            // the message without a Date: header has a known time to fall back on.
            const utimbuf times{stored, stored};
            ASSERT_EQ(::utime(file.c_str(), &times), 0);
        }

        imap::AppendMail mail;
        std::vector<std::string> notices;
        mail.OnInfo = [&](imap::AppendMail&, const std::string& text) { notices.push_back(text); };
        DeliverToFolder(context, box, mail, count);

        EXPECT_EQ(count, 3) << ::testing::PrintToString(errorLog) << ::testing::PrintToString(notices);
        EXPECT_TRUE(errorLog.empty()) << ::testing::PrintToString(errorLog);
        // The waiting list and the message files are separate records of the same mail, so both
        // are checked.
        EXPECT_TRUE(ListedOnDisk().empty());
        for (const std::string& file : files)
            EXPECT_FALSE(host::FileExists(file)) << file;
        EXPECT_FALSE(mail.Busy()) << "the connection ended with the mailbox";
        for (const std::string& notice : notices)
            EXPECT_EQ(notice.find(dovecot.password().toStdString()), std::string::npos) << notice;

        ImapPeek peek;
        ASSERT_TRUE(peek.open(port, dovecot.user(), dovecot.password(),
                              tls ? ImapPeek::Security::Implicit : ImapPeek::Security::None))
            << peek.error().toStdString();
        const auto got = peek.messages(QStringLiteral("Old mail"));
        ASSERT_TRUE(got) << peek.error().toStdString() << dovecot.log().toStdString();
        // Has to stop the test on a wrong size, because the loop and the checks below index three
        // entries.
        ASSERT_EQ(got->size(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got->at(i).bytes.toStdString(), kMessages[std::size_t(i)]);
            EXPECT_FALSE(got->at(i).flags.contains(QStringLiteral("\\Seen")));
        }
        // The header says 14:03:05 +0100, which is 13:03:05 in UTC. The Date: line in the body
        // must have no effect.
        EXPECT_EQ(got->at(0).internalDateTime(), QDateTime(QDate(1999, 12, 21), QTime(13, 3, 5), QTimeZone::utc()));
        EXPECT_EQ(got->at(1).internalDateTime(), QDateTime::fromSecsSinceEpoch(stored, QTimeZone::utc()));
        EXPECT_EQ(dovecot.messageCount(), 0) << "nothing went into INBOX";

        // Closes the log so that everything written is in the file before it is read.
        box.FLogStream.reset();
        const std::string log = ReadFileBytes(store::MailboxLogPath(kSection));
        EXPECT_NE(log.find("(APPENDUID "), std::string::npos) << log;
        // The space and the bracket enclose the whole number: for UID 3 the text is " 3)", which
        // "13)" would not match.
        EXPECT_NE(log.find(" " + std::to_string(got->at(2).uid) + ")"), std::string::npos) << log;
    }
}

TEST_F(ImapDeliveryDovecotTest, RefusedLoginLeavesEveryMessageWaiting)
{
    Dovecot dovecot;
    dovecot.enableImap();
    FERVANE_START_DOVECOT(dovecot);
    UseAccount(dovecot.imapPort(), settings::TTlsMode::None, "wrong password", {});
    const auto files = StoreMessages(kMessages);
    imap::AppendMail mail;
    DeliverToFolder(context, box, mail, count);
    EXPECT_EQ(count, 0);
    // Compares the order as well as the names, so a refused login may not reshuffle the queue
    // either.
    EXPECT_EQ(ListedOnDisk(), files);
    for (const std::string& file : files)
        EXPECT_TRUE(host::FileExists(file)) << file;
    // Three messages wait but one error is logged, since the first refusal marks the destination
    // as failed. The size is asserted because errorLog[0] is read below.
    ASSERT_EQ(errorLog.size(), 1u) << "the rest of the mailbox is not tried";
    EXPECT_EQ(mail.Last_Error, imap::AppendError::Login_Rejected) << mail.Last_Text;
    EXPECT_TRUE(DestinationFailed(*setup, box));
    EXPECT_EQ(errorLog[0].find("wrong password"), std::string::npos) << "no password in the log";
}

}  // namespace
}  // namespace fervane::delivery
