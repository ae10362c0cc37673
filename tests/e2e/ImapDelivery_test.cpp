// The real program, headless, delivering a mailbox into an IMAP folder: POP3
// from one private Dovecot, IMAP APPEND into an account of a second one. The
// real-world-like corpus arrives byte for byte, unread, with each message's
// Date: as its internal date (the fetch time for one without a parsable
// Date:), over plain IMAP, STARTTLS and implicit TLS with a pinned
// certificate, into INBOX, an existing folder and one that must be created.
// A refused login, a full mailbox and a connection closed in the middle of a
// message lose nothing: the messages wait in the store, the log says why in
// the server's words, and a later run delivers.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/RealWorldMessages.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"
#include "tests/fixtures/TestPki.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ImapMessage;
using testing::ImapPeek;
using testing::ProgramRun;
using testing::SmtpSink;

// The value of the message's Date: header (LF line ends), or empty.
QByteArray DateOf(const QByteArray& message)
{
    const qsizetype headerEnd = message.indexOf("\n\n");
    const QByteArray header = "\n" + message.left(headerEnd < 0 ? message.size() : headerEnd);
    const qsizetype at = header.indexOf("\nDate: ");
    if (at < 0)
        return {};
    const qsizetype end = header.indexOf('\n', at + 1);
    return header.mid(at + 7, (end < 0 ? header.size() : end) - at - 7).trimmed();
}

// Logins Dovecot has logged so far (`tls`: only those over TLS).
int Logins(const Dovecot& server, bool tls = false)
{
    int count = 0;
    for (const QByteArray& line : server.log().split('\n'))
        if (line.contains("imap-login: Info: Login: ") && (!tls || line.contains(", TLS")))
            ++count;
    return count;
}

// A relay in front of Dovecot's IMAP port that passes everything both ways
// until the client has sent `cutAfter` bytes past the start of its `nth`
// APPEND command, then drops both connections: the connection closes in the
// middle of that message's literal. It serves in the test's event loop.
class CuttingRelay {
public:
    CuttingRelay(quint16 target, int nth, qsizetype cutAfter) : target_(target), nth_(nth), cutAfter_(cutAfter)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    bool cut() const { return cut_; }

private:
    void Accept()
    {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            auto* upstream = new QTcpSocket(client);
            upstream->connectToHost(QHostAddress::LocalHost, target_);
            auto sent = std::make_shared<QByteArray>();
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                client->write(upstream->readAll());
            });
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream, sent] {
                const QByteArray data = client->readAll();
                if (cut_)
                    return;
                const qsizetype before = sent->size();
                *sent += data;
                qsizetype at = -1;
                for (int n = 0; n < nth_; ++n)
                    if ((at = sent->indexOf(" APPEND ", at + 1)) < 0)
                        break;
                if (at < 0 || sent->size() <= at + cutAfter_) {
                    upstream->write(data);
                    return;
                }
                upstream->write(data.left(at + cutAfter_ - before));
                upstream->flush();
                cut_ = true;
                upstream->abort();
                client->abort();
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        }
    }

    QTcpServer server_;
    quint16 target_;
    int nth_;
    qsizetype cutAfter_;
    bool cut_ = false;
};

class E2eImap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs_.isValid());
        // The CA signs the STARTTLS server's certificate; the implicit TLS
        // server has a self-signed one that only its pin lets through.
        ::setenv("SSL_CERT_FILE", pki_.caFile().c_str(), 1);
        ::setenv("SSL_CERT_DIR", certs_.path().toStdString().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }

    // The mailbox on `source_`, delivered into `target_`.
    MailboxSettings Box(const std::string& security, int port, const std::string& folder = {}) const
    {
        MailboxSettings box;
        box.port = source_.port();
        box.user = source_.user().toStdString();
        box.password = source_.password().toStdString();
        ImapDelivery imap;
        imap.port = port;
        imap.security = security;
        imap.user = target_.user().toStdString();
        imap.password = target_.password().toStdString();
        imap.folder = folder;
        box.imap = imap;
        return box;
    }
    std::vector<std::string> Keys(const MailboxSettings& box) const
    {
        host::IniFile ini(run_.ConfigPath().toStdString());
        return ini.ReadNumberedList(Section(box), "Message");
    }
    QList<QByteArray> Waiting() const
    {
        QList<QByteArray> stored;
        for (const QString& path : FilesIn(home_.path(), QStringLiteral("Mailbox"), QStringLiteral("*.eml")))
            stored << ReadAll(path);
        return stored;
    }
    QList<ImapMessage> Folder(const QString& folder)
    {
        ImapPeek peek;
        EXPECT_TRUE(peek.open(target_.imapPort(), target_.user(), target_.password())) << peek.error().toStdString();
        const auto got = peek.messages(folder);
        EXPECT_TRUE(got) << peek.error().toStdString();
        return got.value_or(QList<ImapMessage>());
    }
    // What the program said: its output and every log file.
    std::string Everything()
    {
        QByteArray all = run_.Output() + run_.Errors();
        for (const QString& path : FilesIn(home_.path(), QStringLiteral("Log")))
            all += ReadAll(path);
        return all.toStdString();
    }

    QTemporaryDir certs_;
    testing::TestPki pki_{certs_.path().toStdString()};
    Dovecot source_;
    Dovecot target_;
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};
};

struct Route {
    const char* name;
    const char* security;  // IMAP Security
    const char* folder;    // "": the key absent (INBOX)
    bool folderExists;
};
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class E2eImapRoutes : public E2eImap, public ::testing::WithParamInterface<Route> {};

TEST_P(E2eImapRoutes, CorpusArrivesByteForByteUnreadWithItsDates)
{
    const Route& route = GetParam();
    const std::string security = route.security;
    std::string pin;
    if (security != "None") {
        const auto issued = security == "TLS" ? pki_.issue("pinned", {"localhost"}, {"127.0.0.1"}, -1, 30, true)
                                              : pki_.issue("imap", {"localhost"}, {"127.0.0.1"});
        target_.enableTls(QString::fromStdString(issued.certFile), QString::fromStdString(issued.keyFile));
        pin = issued.sha256;
    }
    target_.enableImap();
    FERVANE_START_DOVECOT(source_);
    FERVANE_START_DOVECOT(target_);
    const QString folder = *route.folder ? QString::fromLatin1(route.folder) : QStringLiteral("INBOX");
    if (route.folderExists) {
        ImapPeek peek;
        ASSERT_TRUE(peek.open(target_.imapPort(), target_.user(), target_.password())) << peek.error().toStdString();
        ASSERT_TRUE(peek.command("CREATE \"" + folder.toUtf8() + "\"").startsWith("OK")) << peek.error().toStdString();
    }
    const int loginsBefore = Logins(target_);

    std::vector<Sample> corpus = RealWorldSamples();
    corpus.push_back(LargeImageSample());
    corpus.push_back(OverlongLineSample());
    corpus.push_back(DotLinesSample());
    for (const Sample& s : corpus)
        ASSERT_FALSE(source_.addMessage(s.bytes).isEmpty());

    MailboxSettings box = Box(security, security == "TLS" ? target_.imapsPort() : target_.imapPort(), route.folder);
    if (security == "TLS")
        box.imap->certificateSha256 = pin;
    run_.WriteConfig(ConfigText(MainSettings(), {box}));

    const qint64 started = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(RunToEnd(run_, 240000)) << run_.ExitCode() << Everything();
    const qint64 ended = QDateTime::currentSecsSinceEpoch();
    const std::string output = Everything();
    // One connection for the whole mailbox, encrypted when asked.
    EXPECT_EQ(Logins(target_) - loginsBefore, 1) << target_.log().toStdString();
    if (security != "None") {
        EXPECT_EQ(Logins(target_, true), 1) << target_.log().toStdString();
    }

    const QList<ImapMessage> got = Folder(folder);
    EXPECT_EQ(got.size(), qsizetype(corpus.size())) << output;
    std::set<std::string> seen;
    for (const ImapMessage& m : got) {
        const auto sample = std::find_if(corpus.begin(), corpus.end(),
                                         [&](const Sample& s) { return CrLf(s.bytes) == m.bytes; });
        ASSERT_NE(sample, corpus.end()) << "not a message of the mailbox: "
                                        << fixtures::Printable(m.bytes.toStdString(), 300);
        EXPECT_TRUE(seen.insert(sample->name).second) << "twice: " << sample->name;
        EXPECT_FALSE(m.flags.contains(QStringLiteral("\\Seen"))) << sample->name;
        const QDateTime internal = m.internalDateTime();
        ASSERT_TRUE(internal.isValid()) << m.internalDate.toStdString();
        const QByteArray date = DateOf(sample->bytes);
        if (!date.isEmpty()) {
            EXPECT_EQ(internal, QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date))
                << sample->name << ": " << m.internalDate.toStdString();
        } else {
            // The time it was fetched.
            EXPECT_GE(internal.toSecsSinceEpoch(), started - 1) << sample->name;
            EXPECT_LE(internal.toSecsSinceEpoch(), ended + 1) << sample->name;
        }
    }
    if (!route.folderExists && *route.folder) {
        ImapPeek peek;
        ASSERT_TRUE(peek.open(target_.imapPort(), target_.user(), target_.password()));
        EXPECT_TRUE(peek.folders().contains(folder)) << peek.folders().join(' ').toStdString();
    }

    // Delivered means gone from the store, its key removed, the server's copy
    // deleted; no password in what the program wrote.
    EXPECT_TRUE(Waiting().isEmpty()) << output;
    EXPECT_TRUE(Keys(box).empty());
    EXPECT_EQ(source_.messageCount(), 0);
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_EQ(output.find(target_.password().toStdString()), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Imap, E2eImapRoutes,
                         ::testing::Values(Route{"PlainIntoInbox", "None", "", false},
                                           Route{"StartTlsIntoAFolderToCreate", "STARTTLS", "Old mail", false},
                                           Route{"PinnedTlsIntoAnExistingFolder", "TLS", "Archive", true}),
                         [](const ::testing::TestParamInfo<Route>& row) { return std::string(row.param.name); });

// A refused login delivers nothing and loses nothing; the same messages go
// in once the password is right.
TEST_F(E2eImap, RefusedLoginKeepsEveryMessageWaitingUntilTheRightPassword)
{
    target_.enableImap();
    FERVANE_START_DOVECOT(source_);
    FERVANE_START_DOVECOT(target_);
    const std::vector<Sample> samples = {PlainSample(), QuotedPrintableSample(), AttachmentSample()};
    for (const Sample& s : samples)
        ASSERT_FALSE(source_.addMessage(s.bytes).isEmpty());
    MailboxSettings box = Box("None", target_.imapPort());
    const std::string wrong = "wrong-imap-pw-789";
    box.imap->password = wrong;
    run_.WriteConfig(ConfigText(MainSettings(), {box}));

    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << Everything();
    std::string output = Everything();
    EXPECT_NE(output.find("Authentication failed"), std::string::npos) << "the server's words\n" << output;
    EXPECT_TRUE(Folder(QStringLiteral("INBOX")).isEmpty());
    EXPECT_EQ(Waiting().size(), qsizetype(samples.size())) << output;
    EXPECT_EQ(Keys(box).size(), samples.size());
    EXPECT_EQ(source_.messageCount(), 0);  // fetched and stored, not lost
    EXPECT_EQ(output.find(wrong), std::string::npos) << output;
    EXPECT_EQ(run_.ReadConfig().indexOf(QByteArray::fromStdString(wrong)), -1) << "stored like the other passwords";

    QByteArray config = run_.ReadConfig();
    const qsizetype at = config.indexOf("IMAP Password=");
    ASSERT_GE(at, 0) << config.toStdString();
    config.replace(at, config.indexOf('\n', at) - at, "IMAP Password=" + target_.password().toUtf8());
    run_.WriteConfig(config);
    ASSERT_TRUE(RunToEnd(run_)) << run_.ExitCode() << Everything();
    QList<QByteArray> arrived;
    for (const ImapMessage& m : Folder(QStringLiteral("INBOX")))
        arrived << m.bytes;
    QList<QByteArray> expected;
    for (const Sample& s : samples)
        expected << CrLf(s.bytes);
    EXPECT_EQ(arrived, expected) << Everything();
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_TRUE(Keys(box).empty());
    output = Everything();
    EXPECT_EQ(output.find(target_.password().toStdString()), std::string::npos) << output;
}

// A message over the account's quota waits in the store with the server's
// words in the log and in the postmaster's warning; the account is full, so
// the messages after it wait too (not tried again in the phase). Once there
// is room, the next run delivers them, and nothing twice.
TEST_F(E2eImap, MessagesOverTheQuotaWaitUntilThereIsRoom)
{
    target_.enableImap();
    target_.setQuotaKilobytes(64);
    FERVANE_START_DOVECOT(source_);
    FERVANE_START_DOVECOT(target_);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    QList<QByteArray> all;
    for (const Sample& s : {PlainSample(), LargeImageSample(), DotLinesSample()}) {
        ASSERT_FALSE(source_.addMessage(s.bytes).isEmpty());
        all << CrLf(s.bytes);
    }
    MainSettings main;
    main.smtpPort = sink.port();
    main.warnPostmaster = true;
    main.postmasterEmail = "postmaster@example.test";
    const MailboxSettings box = Box("None", target_.imapPort());
    run_.WriteConfig(ConfigText(main, {box}));

    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << Everything();
    const std::string output = Everything();
    QList<QByteArray> arrived;
    for (const ImapMessage& m : Folder(QStringLiteral("INBOX")))
        arrived << m.bytes;
    EXPECT_EQ(arrived, all.mid(0, 1)) << output;
    EXPECT_EQ(Waiting(), all.mid(1)) << output;
    EXPECT_EQ(Keys(box).size(), 2u);
    EXPECT_NE(output.find("NO [OVERQUOTA] Quota exceeded"), std::string::npos) << output;
    bool warned = false;
    for (const SmtpSink::Message& m : sink.messages()) {
        if (m.rcptTo != std::vector<std::string>{"postmaster@example.test"})
            continue;
        const MimeMessage mime = ParseMime(QByteArray::fromStdString(m.data));
        for (const MimePart& part : mime.parts)
            warned = warned || part.payload.contains("Quota exceeded");
    }
    EXPECT_TRUE(warned) << sink.messages().size() << " messages at the SMTP server\n" << output;

    // Room made: the same account again, on new ports.
    const quint16 fullPort = target_.imapPort();
    target_.stop();
    target_.setQuotaKilobytes(4096);
    FERVANE_START_DOVECOT(target_);
    QByteArray config = run_.ReadConfig();
    config.replace("IMAP Port=" + QByteArray::number(fullPort), "IMAP Port=" + QByteArray::number(target_.imapPort()));
    run_.WriteConfig(config);
    ASSERT_TRUE(RunToEnd(run_)) << run_.ExitCode() << Everything();
    arrived.clear();
    for (const ImapMessage& m : Folder(QStringLiteral("INBOX")))
        arrived << m.bytes;
    EXPECT_EQ(arrived, all) << Everything();
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_TRUE(Keys(box).empty());
}

// The connection closes in the middle of the second message's literal: what
// the server confirmed is delivered, the cut message waits whole and is not
// in the folder in part; the next run delivers it, and nothing twice.
TEST_F(E2eImap, ConnectionClosedMidLiteralLosesNothing)
{
    target_.enableImap();
    FERVANE_START_DOVECOT(source_);
    FERVANE_START_DOVECOT(target_);
    const std::vector<Sample> samples = {PlainSample(), LargeImageSample()};
    for (const Sample& s : samples)
        ASSERT_FALSE(source_.addMessage(s.bytes).isEmpty());
    CuttingRelay relay(target_.imapPort(), 2, 20000);
    ASSERT_TRUE(relay.listen());
    const MailboxSettings box = Box("None", relay.port());
    run_.WriteConfig(ConfigText(MainSettings(), {box}));

    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << Everything();
    ASSERT_TRUE(relay.cut()) << Everything();
    const QByteArray small = CrLf(samples[0].bytes), large = CrLf(samples[1].bytes);
    QList<QByteArray> arrived;
    for (const ImapMessage& m : Folder(QStringLiteral("INBOX")))
        arrived << m.bytes;
    const QList<QByteArray> waiting = Waiting();
    EXPECT_TRUE(waiting.contains(large)) << Everything();
    EXPECT_FALSE(arrived.contains(large));
    EXPECT_EQ(arrived.count(small) + waiting.count(small), 1) << "the first message is delivered or waits";
    EXPECT_EQ(arrived.size() + waiting.size(), 2) << "nothing else, nothing in part";
    EXPECT_EQ(Keys(box).size(), std::size_t(waiting.size()));

    QByteArray config = run_.ReadConfig();
    config.replace("IMAP Port=" + QByteArray::number(relay.port()), "IMAP Port=" + QByteArray::number(target_.imapPort()));
    run_.WriteConfig(config);
    ASSERT_TRUE(RunToEnd(run_)) << run_.ExitCode() << Everything();
    arrived.clear();
    for (const ImapMessage& m : Folder(QStringLiteral("INBOX")))
        arrived << m.bytes;
    EXPECT_EQ(arrived.count(small), 1) << Everything();
    EXPECT_EQ(arrived.count(large), 1);
    EXPECT_EQ(arrived.size(), 2);
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_TRUE(Keys(box).empty());
}

}  // namespace
}  // namespace fervane::e2e
