// The real program, headless, with mail the SMTP server refuses in part: mail
// without a To: line goes like any other; a destination refused at RCPT TO
// does not hold back the others; a message refused for good is never lost:
// it is kept in Undelivered and reaches the postmaster as an attachment of
// its warning, even with "Keep Undelivered" off.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/Pop3Responder.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SmtpSink.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

const QByteArray kBcc =
    "From: Bea Blind <bea@example.test>\n"
    "Subject: you were in Bcc\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "\n"
    "No To: line at all.\n";
const QByteArray kList =
    "From: list-owner@lists.example.test\n"
    "To: undisclosed-recipients:;\n"
    "Cc: members@lists.example.test\n"
    "Subject: =?UTF-8?B?TGlzdGUgw6Agam91cg==?=\n"
    "List-Id: <members.lists.example.test>\n"
    "\n"
    "Only Cc: and undisclosed recipients.\n";
const QByteArray kCapitals =
    "From: shout@example.test\n"
    "TO: FERVANE@EXAMPLE.TEST\n"
    "Subject: capitals\n"
    "\n"
    "caf\xc3\xa9 in 8 bits\n";
const QByteArray kForNobody =
    "From: Nora <nora@example.test>\n"
    "To: gone@dest.test\n"
    "Subject: for nobody\n"
    "\n"
    "Every destination of this mailbox is refused.\n";

QByteArray Large()
{
    QByteArray large =
        "From: Big Sender <big@example.test>\n"
        "To: fervane@example.test\n"
        "Subject: too large for the server\n"
        "\n";
    while (large.size() < 30 * 1024)
        large += QByteArray(70, 'L') + '\n';
    return large;
}

TEST(E2eRefusals, RefusedMailIsKeptAndReachesThePostmasterTheRestIsDelivered)
{
    QTemporaryDir home;
    ProgramRun run{home.path()};
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    SmtpSink::Options options;
    options.refuse = {"gone@dest.test", "gone2@dest.test"};
    options.maxSize = 20000;  // the large message, and a warning carrying it, are refused for good
    FERVANE_START_SMTP_SINK(sink, options);
    Pop3Responder other;
    other.addUser("joe", "pw-joe");
    ASSERT_TRUE(other.listen());

    const QByteArray large = Large();
    for (const QByteArray& bytes : {kBcc, kList, kCapitals, large})
        ASSERT_FALSE(dovecot.addMessage(bytes).isEmpty());
    other.addMessage("joe", kForNobody);

    MainSettings main;
    main.smtpPort = sink.port();
    main.warnPostmaster = true;
    main.postmasterEmail = "postmaster@example.test";
    main.sendImmediately = true;  // "Keep Undelivered" is off in the file
    MailboxSettings a;
    a.port = dovecot.port();
    a.user = dovecot.user().toStdString();
    a.password = dovecot.password().toStdString();
    a.to = {"a1@dest.test", "gone@dest.test"};
    MailboxSettings b;
    b.port = other.port();
    b.user = "joe";
    b.password = "pw-joe";
    b.to = {"gone@dest.test", "gone2@dest.test"};
    run.WriteConfig(ConfigText(main, {a, b}));

    // Exit code 2: messages could not be sent.
    ASSERT_TRUE(RunToEndWithExit(run, 2)) << run.Output().toStdString() << run.Errors().toStdString();
    const QByteArray output = run.MaskedOutput();
    const std::vector<SmtpSink::Message> received = sink.messages();

    // Forwarded: each deliverable message once, to the destination taken,
    // byte for byte.
    std::vector<const SmtpSink::Message*> warnings;
    std::vector<QByteArray> forwarded;
    for (const SmtpSink::Message& m : received) {
        if (m.rcptTo == std::vector<std::string>{"postmaster@example.test"}) {
            warnings.push_back(&m);
            continue;
        }
        EXPECT_EQ(m.rcptTo, std::vector<std::string>{"a1@dest.test"});
        forwarded.push_back(Lf(QByteArray::fromStdString(m.data)));
    }
    EXPECT_EQ(forwarded, (std::vector<QByteArray>{kBcc, kList, kCapitals})) << output.toStdString();
    EXPECT_TRUE(output.contains("<ts> - Recipient gone@dest.test Rejected!\n")) << output.toStdString();

    // Nothing waits and nothing was lost: the large message is kept in
    // Undelivered; the one for nobody is with the postmaster.
    EXPECT_TRUE(FilesIn(home.path(), QStringLiteral("Mailbox")).isEmpty());
    for (const MailboxSettings* box : {&a, &b}) {
        host::IniFile ini(run.ConfigPath().toStdString());
        EXPECT_TRUE(ini.ReadNumberedList(Section(*box), "Message").empty()) << Section(*box);
    }
    const QStringList undelivered = FilesIn(home.path(), QStringLiteral("Undelivered"));
    ASSERT_EQ(undelivered.size(), 1) << undelivered.join(' ').toStdString();
    EXPECT_EQ(ReadAll(undelivered[0]), CrLf(large));
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(other.messageCount("joe"), 0);

    bool carriedForNobody = false;
    bool toldWhereLargeIs = false;
    for (const SmtpSink::Message* warning : warnings) {
        const MimeMessage mime = ParseMime(QByteArray::fromStdString(warning->data));
        ASSERT_TRUE(mime.ok) << mime.error;
        ASSERT_FALSE(mime.parts.empty());
        const QByteArray text = Lf(mime.parts[0].payload);
        if (text.contains("The undelivered message is kept in " + undelivered[0].toUtf8() + "."))
            toldWhereLargeIs = true;
        for (std::size_t i = 1; i < mime.parts.size(); ++i) {
            if (mime.parts[i].payload == CrLf(kForNobody)) {
                // A clean message goes as a message, shown as one.
                EXPECT_EQ(mime.parts[i].contentType, "message/rfc822");
                carriedForNobody = text.contains("The undelivered message is attached (");
            }
        }
    }
    EXPECT_TRUE(carriedForNobody) << "the warning carries the message refused at every RCPT TO";
    EXPECT_TRUE(toldWhereLargeIs) << "a warning too large with the message goes without it";
    EXPECT_TRUE(output.contains("warnings has been sent")) << output.toStdString();
    EXPECT_TRUE(FilesIn(home.path(), QStringLiteral("Warnings")).isEmpty()) << "every warning went";
}

}  // namespace
}  // namespace fervane::e2e
