// The real program, headless, with TLS on both sides: a mailbox on a Dovecot
// that requires TLS (POP3S) forwarded through an SMTP server that requires
// STARTTLS and a login. The certificates are made here with the openssl tool
// and trusted through SSL_CERT_FILE, as a system trust store would be. A
// refused login and a certificate that does not check leave the message
// waiting, with the error in the log, and no password in any output.
#include "tests/e2e/E2e.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SmtpSink.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

// A self-signed certificate for localhost and 127.0.0.1 (it is its own CA).
bool MakeCertificate(const QString& dir, QString* error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("no openssl tool");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                      dir + "/server.key", "-out", dir + "/server.crt", "-days", "2", "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAll());
        return false;
    }
    QFile::setPermissions(dir + "/server.key", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                  | QFile::ReadOther);
    return true;
}

// Adds lines right after a section's header line.
QByteArray WithKeys(QByteArray config, const std::string& section, const std::string& lines)
{
    const QByteArray header = QByteArray::fromStdString("[" + section + "]\n");
    const qsizetype at = config.indexOf(header);
    if (at >= 0)
        config.insert(at + header.size(), QByteArray::fromStdString(lines));
    return config;
}

class E2eSecure : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(certs_.isValid());
        ASSERT_TRUE(MakeCertificate(certs_.path(), &error)) << error.toStdString();
        ::setenv("SSL_CERT_FILE", Cert().toStdString().c_str(), 1);
        ::setenv("SSL_CERT_DIR", certs_.path().toStdString().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    QString Cert() const { return certs_.path() + "/server.crt"; }
    QString Key() const { return certs_.path() + "/server.key"; }

    QTemporaryDir certs_;
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};
};

TEST_F(E2eSecure, MailboxOverPop3sForwardedOverStartTlsWithLogin)
{
    Dovecot dovecot;
    dovecot.enableTls(Cert(), Key());
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    SmtpSink::Options o;
    o.tls = "starttls";
    o.tlsCert = Cert().toStdString();
    o.tlsKey = Key().toStdString();
    o.auth = "relay-user:relay-pw-123";
    FERVANE_START_SMTP_SINK(sink, o);
    const QByteArray message = "From: a@example.org\r\nTo: b@example.org\r\nSubject: secure\r\n\r\nover TLS\r\n";
    ASSERT_FALSE(dovecot.addMessage(message).isEmpty());

    MainSettings main;
    main.smtpServer = "localhost";
    main.smtpPort = sink.port();
    MailboxSettings box;
    box.server = "localhost";
    box.port = dovecot.tlsPort();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"dest@dest.test"};
    const QByteArray base = ConfigText(main, {box});
    auto config = [&](const std::string& smtpPassword) {
        return WithKeys(WithKeys(base, "Main Options",
                                 "SMTP Security=STARTTLS\nSMTP User=relay-user\nSMTP Password=" + smtpPassword + "\n"),
                        Section(box), "POP3 Security=TLS\n");
    };

    // A refused login: the message waits, the error is reported.
    run_.WriteConfig(config("wrong-pw-456"));
    ASSERT_TRUE(RunToEndWithExit(run_, 2)) << run_.ExitCode() << run_.Output().toStdString() << run_.Errors().toStdString();
    const std::string refused = run_.Output().toStdString() + run_.Errors().toStdString();
    EXPECT_NE(refused.find("ERROR !!! The SMTP server rejected the login"), std::string::npos) << refused;
    EXPECT_TRUE(sink.messages().empty());
    {
        host::IniFile ini(run_.ConfigPath().toStdString());
        EXPECT_EQ(ini.ReadNumberedList(Section(box), "Message").size(), 1u);
    }
    EXPECT_EQ(dovecot.messageCount(), 0);  // fetched and stored, not lost
    EXPECT_EQ(refused.find("wrong-pw-456"), std::string::npos);

    // The right password: the waiting message goes out, over TLS, logged in.
    QByteArray fixed = run_.ReadConfig();
    // The program rewrote the file: the password is stored scrambled.
    EXPECT_EQ(fixed.indexOf("wrong-pw-456"), -1) << fixed.toStdString();
    const qsizetype at = fixed.indexOf("SMTP Password=");
    ASSERT_GE(at, 0) << fixed.toStdString();
    fixed.replace(at, fixed.indexOf('\n', at) - at, "SMTP Password=relay-pw-123");
    run_.WriteConfig(fixed);
    ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString() << run_.Errors().toStdString();
    const std::string output = run_.Output().toStdString() + run_.Errors().toStdString();
    ASSERT_TRUE(sink.waitForMessages(1)) << output;
    const auto received = sink.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, CrLf(message).toStdString());
    EXPECT_TRUE(received[0].tls);
    EXPECT_EQ(received[0].auth, "relay-user");
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    for (const char* secret : {"relay-pw-123", "s3cret-pw"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    // The password was stored scrambled when the program rewrote the file.
    EXPECT_EQ(run_.ReadConfig().indexOf("relay-pw-123"), -1) << run_.ReadConfig().toStdString();
}

TEST_F(E2eSecure, UntrustedCertificateIsAnErrorNotAFallback)
{
    Dovecot dovecot;
    dovecot.enableTls(Cert(), Key());
    FERVANE_START_DOVECOT(dovecot);
    ASSERT_FALSE(dovecot.addMessage("Subject: stays\r\n\r\nbody\r\n").isEmpty());
    // A trust store that does not hold the server's certificate.
    QTemporaryDir empty;
    QFile none(empty.path() + "/none.pem");
    ASSERT_TRUE(none.open(QIODevice::WriteOnly));
    none.close();
    ::setenv("SSL_CERT_FILE", none.fileName().toStdString().c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty.path().toStdString().c_str(), 1);

    MainSettings main;
    MailboxSettings box;
    box.server = "localhost";
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"dest@dest.test"};
    run_.WriteConfig(WithKeys(ConfigText(main, {box}), Section(box), "POP3 Security=STLS\n"));
    ASSERT_TRUE(RunToEndWithExit(run_, 1)) << run_.ExitCode() << run_.Output().toStdString() << run_.Errors().toStdString();
    const std::string output = run_.Output().toStdString();
    EXPECT_NE(output.find("ERROR !!! The secure connection to the server failed: certificate verify failed"),
              std::string::npos)
        << output;
    EXPECT_EQ(dovecot.messageCount(), 1);
    EXPECT_EQ(output.find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace fervane::e2e
