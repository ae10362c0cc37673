// The IMAP side of the Dovecot fixture and its read-back: a message appended
// with a raw APPEND comes back byte for byte with the flags and internal date
// it was given, over plain IMAP and implicit TLS; INBOX is the Maildir POP3
// serves; a quota refuses what does not fit with OVERQUOTA.
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ImapPeek;

// APPEND with a non-synchronising literal (Dovecot offers LITERAL+).
QByteArray Append(ImapPeek& peek, const QByteArray& folder, const QByteArray& flags, const QByteArray& date,
                  const QByteArray& bytes)
{
    return peek.command("APPEND " + folder + " (" + flags + ") \"" + date + "\" {" + QByteArray::number(bytes.size())
                        + "+}\r\n" + bytes);
}

TEST(ImapFixture, AppendedMessageReadBackExactlyOverPlainAndTls)
{
    QTemporaryDir certs;
    testing::TestPki pki(certs.path().toStdString());
    const auto issued = pki.issue("imap", {"localhost"}, {"127.0.0.1"});
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "implicit TLS" : "plain");
        Dovecot dovecot;
        dovecot.enableImap();
        if (tls)
            dovecot.enableTls(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile));
        FERVANE_START_DOVECOT(dovecot);
        ImapPeek peek;
        ASSERT_TRUE(peek.open(tls ? dovecot.imapsPort() : dovecot.imapPort(), dovecot.user(), dovecot.password(),
                              tls ? ImapPeek::Security::Implicit : ImapPeek::Security::None))
            << peek.error().toStdString() << dovecot.log().toStdString();

        // A closing parenthesis and a {literal} look-alike inside the body.
        const QByteArray bytes = "From: a@example.org\r\nSubject: (x) {3}\r\n\r\nline )\r\n{12}\r\n\r\n";
        EXPECT_TRUE(peek.command("CREATE Archive").startsWith("OK")) << peek.error().toStdString();
        EXPECT_TRUE(Append(peek, "Archive", "\\Flagged", "05-Mar-2024 09:08:07 +0100", bytes).startsWith("OK"))
            << peek.error().toStdString();
        EXPECT_TRUE(Append(peek, "Missing", "", "05-Mar-2024 09:08:07 +0100", bytes).startsWith("NO [TRYCREATE]"));
        EXPECT_TRUE(Append(peek, "INBOX", "", "01-Jan-2025 00:00:00 +0000", bytes).startsWith("OK"));

        const auto got = peek.messages(QStringLiteral("Archive"));
        ASSERT_TRUE(got) << peek.error().toStdString();
        ASSERT_EQ(got->size(), 1);
        EXPECT_EQ(got->at(0).bytes, bytes);
        EXPECT_TRUE(got->at(0).flags.contains(QStringLiteral("\\Flagged")));
        EXPECT_FALSE(got->at(0).flags.contains(QStringLiteral("\\Seen")));
        EXPECT_EQ(got->at(0).internalDateTime(),
                  QDateTime(QDate(2024, 3, 5), QTime(8, 8, 7), QTimeZone::utc()));
        EXPECT_GT(got->at(0).uid, 0u);
        EXPECT_TRUE(peek.folders().contains(QStringLiteral("Archive")));
        EXPECT_FALSE(peek.messages(QStringLiteral("Missing")));
        // INBOX is what POP3 serves; Archive is not in it.
        EXPECT_EQ(dovecot.messageCount(), 1);
        peek.logout();
    }
}

TEST(ImapFixture, QuotaRefusesWhatDoesNotFit)
{
    Dovecot dovecot;
    dovecot.enableImap();
    dovecot.setQuotaKilobytes(8);
    FERVANE_START_DOVECOT(dovecot);
    ImapPeek peek;
    ASSERT_TRUE(peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password())) << peek.error().toStdString();
    const QByteArray small = "Subject: small\r\n\r\nfits\r\n";
    const QByteArray large = "Subject: large\r\n\r\n" + QByteArray(10000, 'x') + "\r\n";
    EXPECT_TRUE(Append(peek, "INBOX", "", "05-Mar-2024 09:08:07 +0100", small).startsWith("OK"));
    EXPECT_TRUE(Append(peek, "INBOX", "", "05-Mar-2024 09:08:07 +0100", large).startsWith("NO [OVERQUOTA]"))
        << peek.error().toStdString();
    const auto got = peek.messages(QStringLiteral("INBOX"));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1);
    EXPECT_EQ(got->at(0).bytes, small);
}

}  // namespace
}  // namespace fervane::e2e
