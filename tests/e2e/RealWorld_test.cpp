// The real program, headless, forwarding a mailbox of the kinds of mail that
// real mailboxes hold: received by Bcc, list mail, undisclosed recipients,
// only a Cc:, no From:, raw 8-bit text, lines over 998 octets, encoded
// subjects and names, multipart with an attachment, and one message the SMTP
// server refuses for its size. Every deliverable message reaches every
// destination, inline as the exact bytes on the server and as an attachment
// of the covering message; the refused one is kept, never lost.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/RealWorldMessages.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <set>
#include <tuple>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

// Larger messages are refused by the SMTP server (552 at the end of data).
constexpr long kServerSizeLimit = 200 * 1024;

std::multiset<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

std::string Describe(const QByteArray& bytes) { return fixtures::Printable(bytes.toStdString(), 300); }

class E2eRealWorld : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};
};

// Inline (false) and attachment form (true), each in one cycle ("Send
// immediately"), "Keep Undelivered" off: a refused message still ends in
// Undelivered/, as no warning about it can reach a postmaster (none is set
// up inline; with the attachment form the warning that carries it is as
// large and is refused too). The overlong line is refused inline only.
TEST_P(E2eRealWorld, EveryDeliverableMessageArrivesAndTheRefusedOnesAreKept)
{
    const bool attachmentForm = std::get<0>(GetParam());
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    SmtpSink::Options options;
    options.maxSize = kServerSizeLimit;
    // As most servers do: the next envelope behind the end of data, BDAT.
    options.pipelining = options.chunking = std::get<1>(GetParam());
    FERVANE_START_SMTP_SINK(sink, options);

    std::vector<Sample> deliverable = RealWorldSamples();
    std::vector<Sample> refused = {LargeImageSample()};
    (attachmentForm ? deliverable : refused).push_back(OverlongLineSample());
    for (const auto* samples : {&deliverable, &refused})
        for (const Sample& s : *samples)
            ASSERT_FALSE(dovecot.addMessage(s.bytes).isEmpty());

    MainSettings main;
    main.smtpPort = sink.port();
    main.sendAsAttachment = attachmentForm;
    main.sendImmediately = true;
    main.warnPostmaster = attachmentForm;
    main.postmasterEmail = attachmentForm ? "postmaster@dest.test" : "";
    MailboxSettings box;
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"r1@dest.test", "r2@dest.test"};
    run_.WriteConfig(ConfigText(main, {box}));

    // Exit code 2: a message could not be sent.
    ASSERT_TRUE(RunToEndWithExit(run_, 2, 240000)) << run_.Output().toStdString() << run_.Errors().toStdString();
    const std::string output = run_.MaskedOutput().toStdString();

    // Every deliverable message once, to both destinations.
    const std::vector<SmtpSink::Message> received = sink.messages();
    std::vector<const SmtpSink::Message*> forwards;
    for (const SmtpSink::Message& m : received)
        if (m.rcptTo != std::vector<std::string>{"postmaster@dest.test"})
            forwards.push_back(&m);
    EXPECT_EQ(forwards.size(), deliverable.size()) << output;
    std::set<std::string> seen;
    for (const SmtpSink::Message* m : forwards) {
        EXPECT_EQ(AsSet(m->rcptTo), AsSet(box.to));
        QByteArray carried = QByteArray::fromStdString(m->data);
        if (attachmentForm) {
            const MimeMessage mime = ParseMime(carried);
            ASSERT_TRUE(mime.ok) << mime.error;
            ASSERT_EQ(mime.parts.size(), 2u) << Describe(carried);
            EXPECT_EQ(mime.parts[0].contentType, "text/plain");
            carried = mime.parts[1].payload;
        }
        // Inline: the wire bytes are exactly those on the server (CR LF
        // line ends included); as an attachment, the attached bytes are.
        const auto sample = std::find_if(deliverable.begin(), deliverable.end(),
                                         [&](const Sample& s) { return CrLf(s.bytes) == carried; });
        ASSERT_NE(sample, deliverable.end()) << "not a message of the server: " << Describe(carried);
        EXPECT_TRUE(seen.insert(sample->name).second) << "twice: " << sample->name;
        // A message without a From: line goes with the null reverse path.
        EXPECT_EQ(m->mailFrom, sample->fromAddress.empty() ? "<>" : sample->fromAddress) << sample->name;
    }
    EXPECT_EQ(seen.size(), deliverable.size()) << output;

    // The refused messages are kept whole, and the log says why, in the
    // server's words.
    std::multiset<QByteArray> kept, expectedKept;
    for (const QString& path : FilesIn(home_.path(), QStringLiteral("Undelivered")))
        kept.insert(ReadAll(path));
    for (const Sample& s : refused)
        expectedKept.insert(CrLf(s.bytes));
    EXPECT_EQ(kept.size(), refused.size()) << output;
    EXPECT_TRUE(kept == expectedKept) << "a refused message is not kept as it was" << output;
    EXPECT_NE(output.find("552 5.3.4"), std::string::npos) << output;

    // Nothing left waiting; the server's copies are gone only because each
    // message is forwarded or kept.
    EXPECT_TRUE(FilesIn(home_.path(), QStringLiteral("Mailbox")).isEmpty()) << output;
    EXPECT_EQ(dovecot.messageCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, E2eRealWorld, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& row) {
                             return std::string(std::get<0>(row.param) ? "AsAttachment" : "Inline")
                                  + (std::get<1>(row.param) ? "PipeliningAndChunking" : "");
                         });

}  // namespace
}  // namespace fervane::e2e
