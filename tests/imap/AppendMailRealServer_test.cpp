// AppendMail against a real Dovecot: messages delivered over plain IMAP,
// STARTTLS and implicit TLS (pinned certificate) read back byte for byte with
// their internal date and no flag set, the folder created on TRYCREATE (a
// non-ASCII name included), a refused login, a full account, a pin that does
// not match.
#include "imap/AppendMail.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include <fstream>
#include <string>
#include <vector>

namespace fervane::imap {
namespace {

using fixtures::WaitUntil;
using settings::TTlsMode;
using testing::Dovecot;
using testing::ImapPeek;

struct Delivery {
    QTemporaryDir dir;
    AppendMail mail;
    int done = 0;
    int files = 0;

    Delivery(const Dovecot& dovecot, std::uint16_t port, TTlsMode security)
    {
        mail.Server = "127.0.0.1";
        mail.Port = port;
        mail.Security = security;
        mail.User = dovecot.user().toStdString();
        mail.Password = dovecot.password().toStdString();
        mail.TimeoutSeconds = 10;
        mail.OnDone = [this](AppendMail&) { ++done; };
    }
    std::string Store(const std::string& bytes)
    {
        const std::string file = dir.filePath(QString::number(++files)).toStdString();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    bool Append(const std::string& bytes, const std::string& date)
    {
        const int before = done;
        mail.Append(Store(bytes), date);
        return WaitUntil([&] { return done > before; }, 20000);
    }
};

// A Dovecot serving IMAP with STARTTLS and implicit TLS, its certificate
// issued for the test.
struct TlsDovecot {
    QTemporaryDir certs;
    testing::TestPki pki{certs.path().toStdString()};
    testing::TestPki::Issued issued = pki.issue("imap", {"localhost"}, {"127.0.0.1"});
    Dovecot dovecot;

    TlsDovecot()
    {
        dovecot.enableImap();
        dovecot.enableTls(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile));
    }
};

// Messages a forwarder meets: one of 16 MB first (so that the server refuses
// it into a missing folder while the literal still goes), 8-bit text, a long
// line, a dot at a line's start, a {literal} look-alike, no line end at the
// end.
std::vector<std::string> Corpus()
{
    std::string large = "From: big@example.org\r\nSubject: large\r\n\r\n";
    while (large.size() < 16 * 1024 * 1024)
        large += std::string(76, 'a' + static_cast<char>(large.size() % 26)) + "\r\n";
    return {
        large,
        "From: a@example.org\r\nSubject: plain\r\n\r\nhello\r\n",
        "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\nSubject: 8bit\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\r\n.\r\n..dots\r\n",
        "Subject: long\r\n\r\n" + std::string(5000, 'L') + "\r\n{12}\r\n)\r\n",
        "Subject: no end\r\n\r\nlast line without end",
    };
}

TEST(AppendMailRealServer, DeliversByteForByteOverPlainStartTlsAndTls)
{
    TlsDovecot server;
    Dovecot& dovecot = server.dovecot;
    const auto& issued = server.issued;
    FERVANE_START_DOVECOT(dovecot);

    const auto corpus = Corpus();
    struct Way {
        const char* name;
        std::uint16_t port;
        TTlsMode security;
        const char* folder;
        const char* listed;  // as the server lists it
    };
    const Way ways[] = {
        {"plain", dovecot.imapPort(), TTlsMode::None, "Plain", "Plain"},
        {"STARTTLS", dovecot.imapPort(), TTlsMode::StartTls, "Entw\xc3\xbcrfe & Co", "Entw&APw-rfe &- Co"},
        {"TLS", dovecot.imapsPort(), TTlsMode::Implicit, "INBOX", "INBOX"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Delivery d(dovecot, way.port, way.security);
        d.mail.Certificate_SHA256 = issued.sha256;
        d.mail.Folder = way.folder;
        for (const auto& bytes : corpus) {
            ASSERT_TRUE(d.Append(bytes, "05-Mar-2024 09:08:07 +0100"));
            ASSERT_TRUE(d.mail.Appended) << d.mail.Last_Text << dovecot.log().toStdString();
            EXPECT_FALSE(d.mail.Append_Uid.empty());  // Dovecot offers UIDPLUS
        }
        ASSERT_TRUE(d.Append(corpus[0], ""));  // no date: the server's own time
        EXPECT_TRUE(d.mail.Appended) << d.mail.Last_Text;
        d.mail.Logout();
        EXPECT_TRUE(WaitUntil([&] { return !d.mail.Busy(); }, 10000));
        EXPECT_EQ(d.done, static_cast<int>(corpus.size()) + 1);

        ImapPeek peek;
        ASSERT_TRUE(peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password())) << peek.error().toStdString();
        // A name Dovecot could not decode as modified UTF-7 it would have refused.
        EXPECT_TRUE(peek.folders().contains(QString::fromLatin1(way.listed))) << peek.folders().join(",").toStdString();
        const auto got = peek.messages(QString::fromLatin1(way.listed));
        ASSERT_TRUE(got) << peek.error().toStdString() << " " << peek.folders().join(",").toStdString();
        ASSERT_EQ(got->size(), static_cast<qsizetype>(corpus.size()) + 1);
        for (std::size_t i = 0; i < corpus.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& m = got->at(static_cast<qsizetype>(i));
            EXPECT_EQ(m.bytes.toStdString(), corpus[i]);
            EXPECT_FALSE(m.flags.contains(QStringLiteral("\\Seen")));
            EXPECT_FALSE(m.flags.contains(QStringLiteral("\\Flagged")));
            EXPECT_EQ(m.internalDateTime(), QDateTime(QDate(2024, 3, 5), QTime(8, 8, 7), QTimeZone::utc()));
        }
        const auto& undated = got->at(static_cast<qsizetype>(corpus.size()));
        EXPECT_LT(std::abs(undated.internalDateTime().secsTo(QDateTime::currentDateTimeUtc())), 600);
        if (way.security != TTlsMode::None) {
            EXPECT_TRUE(dovecot.log().contains("TLS")) << dovecot.log().toStdString();
        }
    }
}

TEST(AppendMailRealServer, RefusalsWithTheServersWords)
{
    TlsDovecot server;
    Dovecot& dovecot = server.dovecot;
    const auto& issued = server.issued;
    dovecot.setQuotaKilobytes(8);
    FERVANE_START_DOVECOT(dovecot);

    {
        SCOPED_TRACE("wrong password");
        Delivery d(dovecot, dovecot.imapPort(), TTlsMode::None);
        d.mail.Password = "wrong";
        ASSERT_TRUE(d.Append("Subject: x\r\n\r\nx\r\n", ""));
        EXPECT_EQ(d.mail.Last_Error, AppendError::Login_Rejected) << d.mail.Last_Text;
        EXPECT_NE(d.mail.Last_Text.find("refused the login: NO"), std::string::npos) << d.mail.Last_Text;
        EXPECT_EQ(d.mail.Last_Text.find("wrong"), std::string::npos) << d.mail.Last_Text;
    }
    {
        SCOPED_TRACE("over quota, then the connection serves a smaller one");
        Delivery d(dovecot, dovecot.imapPort(), TTlsMode::None);
        ASSERT_TRUE(d.Append("Subject: large\r\n\r\n" + std::string(10000, 'x') + "\r\n", ""));
        EXPECT_EQ(d.mail.Last_Error, AppendError::Over_Quota) << d.mail.Last_Text;
        EXPECT_NE(d.mail.Last_Text.find("NO [OVERQUOTA]"), std::string::npos) << d.mail.Last_Text;
        ASSERT_TRUE(d.Append("Subject: small\r\n\r\nfits\r\n", ""));
        EXPECT_TRUE(d.mail.Appended) << d.mail.Last_Text;
    }
    {
        SCOPED_TRACE("a pin that does not match");
        Delivery d(dovecot, dovecot.imapsPort(), TTlsMode::Implicit);
        d.mail.Certificate_SHA256 = std::string(64, 'a');
        ASSERT_TRUE(d.Append("Subject: x\r\n\r\nx\r\n", ""));
        EXPECT_EQ(d.mail.Last_Error, AppendError::Tls_Failed) << d.mail.Last_Text;
        EXPECT_EQ(d.mail.Certificate_Fingerprint, issued.sha256);
    }
    {
        SCOPED_TRACE("check");
        Delivery d(dovecot, dovecot.imapPort(), TTlsMode::StartTls);
        d.mail.Certificate_SHA256 = issued.sha256;
        const int before = d.done;
        d.mail.Check();
        ASSERT_TRUE(WaitUntil([&] { return d.done > before; }, 20000));
        EXPECT_EQ(d.mail.Last_Error, AppendError::No_Error) << d.mail.Last_Text;
        EXPECT_TRUE(std::find(d.mail.Capabilities().begin(), d.mail.Capabilities().end(), "UIDPLUS")
                    != d.mail.Capabilities().end());
    }
}

}  // namespace
}  // namespace fervane::imap
