// The real program, headless, forwarding real mailboxes: every message reaches
// every destination address byte for byte, inline and as an attachment; the
// store's Backup copies are the messages themselves; Backup and Leave on
// server; the size limit with its postmaster warning.
#include "tests/e2e/E2e.h"
#include "tests/e2e/Messages.h"
#include "tests/e2e/Pop3Responder.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include "support/host/IniFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <set>

namespace fervane::e2e {
namespace {

using testing::Dovecot;
using testing::ProgramRun;
using testing::SmtpSink;

std::string Describe(const QByteArray& bytes)
{
    return fixtures::Printable(bytes.toStdString(), 300);
}

// Where two byte strings part, for a failure message.
std::string FirstDifference(const QByteArray& expected, const QByteArray& got)
{
    // When one string is the start of the other, the loop stops at the shorter length, and the
    // sizes in the message tell them apart. The excerpts begin up to 40 bytes before the
    // difference and hold at most 120 bytes: a difference at 100 shows bytes 60 to 179, one at 10
    // starts at 0.
    qsizetype i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i])
        ++i;
    return "sizes " + std::to_string(expected.size()) + " / " + std::to_string(got.size()) + ", first difference at " +
           std::to_string(i) + ": expected \"" + Describe(expected.mid(std::max<qsizetype>(0, i - 40), 120)) +
           "\" got \"" + Describe(got.mid(std::max<qsizetype>(0, i - 40), 120)) + "\"";
}

// The sink messages whose data (dot-unstuffed, every byte as sent) is
// `original` with CRLF line ends: an inline forward alters nothing.
std::vector<const SmtpSink::Message*> Matching(const std::vector<SmtpSink::Message>& received, const QByteArray& original)
{
    const QByteArray want = CrLf(original);
    // The pointers lead into `received`, so the caller must keep that vector alive and unchanged
    // while it uses them.
    std::vector<const SmtpSink::Message*> found;
    for (const SmtpSink::Message& m : received)
        if (QByteArray::fromStdString(m.data) == want)
            found.push_back(&m);
    return found;
}

// The received message most like `original` (same Subject: line), for a
// failure message.
std::string Closest(const std::vector<SmtpSink::Message>& received, const Sample& original)
{
    const QByteArray lf = Lf(original.bytes);
    // `at` is the line end before the header, so the line starts at at + 1 and its length is the
    // next line end minus at minus 1. In "From: a\nSubject: Hi\n" that is 19 - 7 - 1 = 11, the
    // length of "Subject: Hi". If nothing is found, at is -1 and the same sums give the first line
    // of the message.
    const qsizetype at = lf.indexOf("\nSubject:");
    const QByteArray subject = lf.mid(at + 1, lf.indexOf('\n', at + 1) - at - 1);
    for (const SmtpSink::Message& m : received) {
        const QByteArray data = QByteArray::fromStdString(m.data);
        // Line ends are evened out for the search only; the difference is then taken from the
        // bytes as received, so a wrong line end still shows up.
        if (Lf(data).contains(subject))
            return FirstDifference(CrLf(original.bytes), data);
    }
    return "no received message has the line " + Describe(subject);
}

// A multiset ignores the order of the addresses but not repeats: {a, a, b} differs from {a, b}, so
// an address named twice in the envelope is noticed.
std::multiset<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class E2eDelivery : public ::testing::Test {
protected:
    // Must stay declared before run_, whose initializer reads its path. Members are destroyed in
    // reverse order, so the directory also outlives run_.
    QTemporaryDir home_;
    ProgramRun run_{home_.path()};

    QString Home() const { return home_.path(); }
    std::vector<std::string> MessageKeys(const std::string& section) const
    {
        // The configuration file is opened afresh on each call, so a call after a run sees the
        // message entries which that run left in the mailbox's section.
        host::IniFile ini(run_.ConfigPath().toStdString());
        return ini.ReadNumberedList(section, "Message");
    }
};

// Two mailboxes (a private Dovecot and a POP3 server of our own) with messages
// of every kind: each reaches each destination address of its mailbox exactly
// once, byte for byte as on the server, with the envelope sender of its From:
// line; each Backup copy is the message itself.
TEST_F(E2eDelivery, EveryMessageReachesEveryAddressByteForByte)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    Pop3Responder other;
    other.addUser("joe", "pw-joe");
    ASSERT_TRUE(other.listen());

    const std::vector<Sample> first = {PlainSample(), EightBitHeaderSample(), NestedMultipartSample(),
                                       LongLinesSample(), HugeSample()};
    const std::vector<Sample> second = {QuotedPrintableSample(), AttachmentSample(), DotLinesSample()};
    for (const Sample& s : first)
        ASSERT_FALSE(dovecot.addMessage(s.bytes).isEmpty());
    for (const Sample& s : second)
        other.addMessage("joe", s.bytes);

    MainSettings main;
    main.smtpPort = sink.port();
    main.backup = true;
    // Neither mailbox sets leaveOnServer, and the end of the test expects both servers to be
    // empty. The two address lists differ in content and length, so a message sent to the wrong
    // mailbox's addresses fails the rcptTo check.
    MailboxSettings a;
    a.port = dovecot.port();
    a.user = dovecot.user().toStdString();
    a.password = dovecot.password().toStdString();
    a.to = {"a1@dest.test", "a2@dest.test"};
    MailboxSettings b;
    b.port = other.port();
    b.user = "joe";
    b.password = "pw-joe";
    b.to = {"b1@dest.test", "b2@dest.test", "b3@dest.test"};
    run_.WriteConfig(ConfigText(main, {a, b}));

    ASSERT_TRUE(RunToEnd(run_, 240000)) << run_.Output().toStdString() << run_.Errors().toStdString();
    const std::vector<SmtpSink::Message> received = sink.messages();
    // 5 + 3 = 8 messages, not one for each address: all destination addresses of a mailbox are
    // expected in the envelope of a single message.
    EXPECT_EQ(received.size(), first.size() + second.size()) << run_.MaskedOutput().toStdString();

    // An ASSERT inside the lambda leaves only the lambda. A missing sample ends the check of its
    // own mailbox, and the other mailbox is still checked.
    auto check = [&](const std::vector<Sample>& samples, const MailboxSettings& box) {
        for (const Sample& s : samples) {
            SCOPED_TRACE(s.name);
            const auto found = Matching(received, s.bytes);
            // Zero means lost or altered, two means sent twice. The elements of `found` are used
            // below, so this has to be an ASSERT.
            ASSERT_EQ(found.size(), 1u) << Closest(received, s);
            EXPECT_EQ(AsSet(found[0]->rcptTo), AsSet(box.to));
            EXPECT_EQ(found[0]->mailFrom, s.fromAddress);
        }
    };
    check(first, a);
    check(second, b);

    // The stored copies are the messages as the servers sent them.
    std::multiset<QByteArray> expectedCopies;
    for (const auto* samples : {&first, &second})
        for (const Sample& s : *samples)
            expectedCopies.insert(CrLf(s.bytes));
    // Compared as multisets because the file names and their order say nothing about which message
    // a file holds, while a copy stored twice must still count as two.
    std::multiset<QByteArray> copies;
    for (const QString& path : FilesIn(Home(), QStringLiteral("Backup")))
        copies.insert(ReadAll(path));
    EXPECT_EQ(copies.size(), expectedCopies.size());
    // EXPECT_TRUE on the comparison keeps message contents out of the failure text; EXPECT_EQ
    // would print both sets.
    EXPECT_TRUE(copies == expectedCopies) << "a Backup copy differs from the message on the server";
    // After a complete delivery nothing may stay queued: no file in Mailbox, no Message entry in
    // either section, and no mail on either server.
    EXPECT_TRUE(FilesIn(Home(), QStringLiteral("Mailbox")).isEmpty());
    EXPECT_TRUE(MessageKeys(Section(a)).empty());
    EXPECT_TRUE(MessageKeys(Section(b)).empty());
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_EQ(other.messageCount("joe"), 0);
}

// "Send As Attachment": a covering text of four lines, and the stored message
// attached byte for byte; one cycle downloads and sends ("Send immediately").
TEST_F(E2eDelivery, AttachmentFormCarriesTheStoredMessage)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);

    // The quotes and parentheses of this display name are expected to be gone in the covering
    // text, which reads "Carol Ops".
    Sample quotedName{"display name in quotes", "carol@example.test",
                      "From: \"Carol (Ops)\" <carol@example.test>\n"
                      "To: fervane@example.test\n"
                      "Subject: Quoted name\n"
                      "Date: Tue, 22 Dec 2026 08:00:00 +0100\n"
                      "\n"
                      "Body of the quoted-name message.\n"};
    Sample bareAddress{"bare address", "dave@example.test",
                       "From: dave@example.test\n"
                       "To: fervane@example.test\n"
                       "Subject: Bare address\n"
                       "Date: Tue, 22 Dec 2026 08:01:00 +0100\n"
                       "\n"
                       ".a line with a dot\n"};
    const std::vector<Sample> samples = {quotedName, bareAddress, NestedMultipartSample()};
    for (const Sample& s : samples)
        ASSERT_FALSE(dovecot.addMessage(s.bytes).isEmpty());

    MainSettings main;
    main.smtpPort = sink.port();
    main.sendAsAttachment = true;
    main.backup = true;
    main.sendImmediately = true;
    MailboxSettings box;
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.to = {"x@dest.test", "y@dest.test"};
    run_.WriteConfig(ConfigText(main, {box}));

    ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString() << run_.Errors().toStdString();
    // One cycle did both: the download and the send phase.
    EXPECT_EQ(run_.Output().count("DOWNLOADING started..."), 1);
    EXPECT_EQ(run_.Output().count("SENDING started..."), 1);

    const std::vector<SmtpSink::Message> received = sink.messages();
    ASSERT_EQ(received.size(), samples.size()) << run_.MaskedOutput().toStdString();
    const QStringList backups = FilesIn(Home(), QStringLiteral("Backup"));
    ASSERT_EQ(backups.size(), static_cast<qsizetype>(samples.size()));

    const std::string titleLine = TitleAndVersion();
    // rfind() with position 0 can match only at the very start, so this is a prefix test.
    ASSERT_EQ(titleLine.rfind("Fervane ", 0), 0u) << titleLine;
    const std::string mailboxLine = "Mailbox [" + Section(box) + "]";
    // Keyed by the subject of the sample. The lookup below uses at(), which throws for an unknown
    // key, so a sample added to this test needs its line here too.
    const std::map<std::string, std::string> expectedReceivedLine = {
        {"Quoted name", "Received from Carol Ops <carol@example.test> at Tue, 22 Dec 2026 08:00:00 +0100."},
        {"Bare address", "Received from  <dave@example.test> at Tue, 22 Dec 2026 08:01:00 +0100."},
        {"Nested parts", "Received from Dora <dora@example.test> at Mon, 21 Dec 2026 10:04:00 +0000."},
    };

    // Collects the names of the samples found in attachments. Together with the message count it
    // proves that each sample arrived once: if one came twice in place of another, the set would
    // hold 2 names instead of 3.
    std::set<std::string> seen;
    for (const SmtpSink::Message& m : received) {
        const MimeMessage mime = ParseMime(QByteArray::fromStdString(m.data));
        ASSERT_TRUE(mime.ok) << mime.error;
        EXPECT_EQ(AsSet(m.rcptTo), AsSet(box.to));
        ASSERT_TRUE(mime.multipart) << Describe(QByteArray::fromStdString(m.data));
        // Exactly two parts, the covering text first and the attachment second; the references
        // below depend on this count and order.
        ASSERT_EQ(mime.parts.size(), 2u) << Describe(QByteArray::fromStdString(m.data));
        const MimePart& text = mime.parts[0];
        const MimePart& attachment = mime.parts[1];
        EXPECT_EQ(text.contentType, "text/plain");

        // The attachment is the stored file, which is the message itself.
        const auto sample = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) {
            return CrLf(s.bytes) == attachment.payload;
        });
        // Stops before the iterator is used; the checks below compare the message with the sample
        // found here.
        ASSERT_NE(sample, samples.end()) << "the attachment is no message of the server: "
                                         << Describe(attachment.payload);
        seen.insert(sample->name);
        EXPECT_EQ(attachment.disposition, "attachment");
        // The attachment carries a bare file name while the list holds paths. The slash put in
        // front makes the whole name count: "1.eml" matches "Backup/1.eml" but not
        // "Backup/11.eml".
        const auto backup = std::find_if(backups.begin(), backups.end(), [&](const QString& path) {
            return path.endsWith(QStringLiteral("/") + QString::fromStdString(attachment.filename));
        });
        ASSERT_NE(backup, backups.end()) << "attachment name " << attachment.filename;
        EXPECT_EQ(ReadAll(*backup), attachment.payload);
        EXPECT_EQ(m.mailFrom, sample->fromAddress);

        std::vector<std::string> lines = SplitLines(text.payload);
        // Empty lines at the end of the text are not part of the comparison; one at the start or
        // in the middle still makes it fail.
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        const QByteArray lf = Lf(sample->bytes);
        // 10 is the length of "\nSubject: ", the line end included, so `at` lands on the first
        // character of the value: for the second sample the result is "Bare address". The header
        // must not be the first line of a sample, as the search needs a line end before it.
        const qsizetype at = lf.indexOf("\nSubject: ") + 10;
        const std::string subject = lf.mid(at, lf.indexOf('\n', at) - at).toStdString();
        const std::vector<std::string> expected = {titleLine, "Redirected message. Please, see attachment.",
                                                   expectedReceivedLine.at(subject), mailboxLine};
        EXPECT_EQ(lines, expected) << sample->name;
        // A missing header becomes an empty string, so the comparison below fails with a message
        // where at() would throw. Trailing spaces are tolerated.
        std::string gotSubject = mime.headers.count("subject") ? mime.headers.at("subject") : "";
        while (!gotSubject.empty() && gotSubject.back() == ' ')
            gotSubject.pop_back();
        EXPECT_EQ(gotSubject, subject);
    }
    EXPECT_EQ(seen.size(), samples.size());
}

// "Backup Messages" on and off, "Leave Messages On Server" on and off: the
// next run fetches nothing again; with Leave on nothing is deleted on the
// server; a message added later is fetched alone.
TEST_F(E2eDelivery, BackupAndLeaveOnServer)
{
    struct Case {
        bool backup;
        bool leave;
    };
    // The combination left out, a backup with the mail deleted from the server, is what the first
    // test of this fixture runs.
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE("backup " + std::to_string(c.backup) + ", leave on server " + std::to_string(c.leave));
        // Each case gets its own home, program run and servers, so that no stored message or
        // remembered download passes from one case to the next. The fixture's home_ and run_ are
        // not used here.
        QTemporaryDir home;
        ProgramRun run(home.path());
        Dovecot dovecot;
        FERVANE_START_DOVECOT(dovecot);
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink);
        const std::vector<Sample> samples = {PlainSample(), DotLinesSample(), AttachmentSample()};
        for (const Sample& s : samples)
            ASSERT_FALSE(dovecot.addMessage(s.bytes).isEmpty());

        MainSettings main;
        main.smtpPort = sink.port();
        main.backup = c.backup;
        MailboxSettings box;
        box.port = dovecot.port();
        box.user = dovecot.user().toStdString();
        box.password = dovecot.password().toStdString();
        box.leaveOnServer = c.leave;
        box.to = {"to@dest.test"};
        run.WriteConfig(ConfigText(main, {box}));

        ASSERT_TRUE(RunToEnd(run)) << run.Output().toStdString();
        EXPECT_EQ(sink.messages().size(), samples.size()) << run.MaskedOutput().toStdString();
        EXPECT_EQ(dovecot.messageCount(), c.leave ? 3 : 0);
        // With backup off, a message that has been sent may leave no file behind, neither here nor
        // in Mailbox.
        EXPECT_EQ(FilesIn(home.path(), QStringLiteral("Backup")).size(), c.backup ? 3 : 0);
        EXPECT_TRUE(FilesIn(home.path(), QStringLiteral("Mailbox")).isEmpty());

        // Nothing new: nothing fetched, nothing sent, nothing deleted.
        ASSERT_TRUE(RunToEnd(run)) << run.Output().toStdString();
        EXPECT_TRUE(run.Output().contains("Downloaded 0 messages")) << run.MaskedOutput().toStdString();
        EXPECT_FALSE(run.Output().contains("Total Messages: ")) << run.MaskedOutput().toStdString();
        // The sink keeps its messages from run to run, so an unchanged count shows that this run
        // sent nothing.
        EXPECT_EQ(sink.messages().size(), samples.size());
        EXPECT_EQ(dovecot.messageCount(), c.leave ? 3 : 0);

        // One new message: that one alone.
        const Sample later = QuotedPrintableSample();
        ASSERT_FALSE(dovecot.addMessage(later.bytes).isEmpty());
        ASSERT_TRUE(RunToEnd(run)) << run.Output().toStdString();
        EXPECT_TRUE(run.Output().contains("Total Messages: 1")) << run.MaskedOutput().toStdString();
        const std::vector<SmtpSink::Message> received = sink.messages();
        ASSERT_EQ(received.size(), samples.size() + 1);
        // The sink still holds the 3 earlier messages, so the count of 4 above and the last one
        // being the new message together rule out that an old one was sent again.
        EXPECT_EQ(received.back().data, CrLf(later.bytes).toStdString());
        EXPECT_EQ(dovecot.messageCount(), c.leave ? 4 : 0);
        EXPECT_EQ(FilesIn(home.path(), QStringLiteral("Backup")).size(), c.backup ? 4 : 0);
    }
}

// "Prevent Large Messages" (only mailboxes that leave their mail on the server
// preview it): the large message is refused, logged, entered in error.log, and
// the postmaster receives the warning; the small one goes out.
TEST_F(E2eDelivery, LargeMessageRefusedAndPostmasterWarned)
{
    Dovecot dovecot;
    FERVANE_START_DOVECOT(dovecot);
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    const Sample small = PlainSample();
    QByteArray large =
        "From: Big Sender <big@example.test>\n"
        "To: Fervane Box <fervane@example.test>\n"
        "Subject: Big one\n"
        "Date: Mon, 21 Dec 2026 11:00:00 +0000\n"
        "\n";
    // Adds lines of 70 letters until the text has at least 30720 bytes, well over the limit of 10
    // KB set below. The short lines leave size as the only thing unusual about the message.
    while (large.size() < 30 * 1024)
        large += QByteArray(70, 'L') + '\n';
    ASSERT_FALSE(dovecot.addMessage(small.bytes).isEmpty());
    ASSERT_FALSE(dovecot.addMessage(large).isEmpty());

    MainSettings main;
    main.smtpPort = sink.port();
    main.preventLarge = true;
    main.sizeLimitKb = 10;
    main.warnPostmaster = true;
    main.postmasterEmail = "postmaster@example.test";
    main.sendImmediately = true;
    MailboxSettings box;
    box.port = dovecot.port();
    box.user = dovecot.user().toStdString();
    box.password = dovecot.password().toStdString();
    box.leaveOnServer = true;
    box.to = {"to@dest.test"};
    run_.WriteConfig(ConfigText(main, {box}));

    // One refused message is enough for exit code 1, although the small message and the warning
    // are both sent in the same run.
    ASSERT_TRUE(RunToEndWithExit(run_, 1)) << run_.ExitCode() << run_.Output().toStdString();
    const QByteArray output = run_.MaskedOutput();
    EXPECT_TRUE(output.contains("<ts> - ERROR !!! Too large message!\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("<ts> - Trying to send Warnings to Postmaster...\n<ts> - 1 warnings has been sent\n"))
        << output.toStdString();

    // Unlike the console output, the log has CRLF line ends. The entry is expected after an empty
    // line and takes two lines, the stamped mailbox name and the indented error; stamp and indent
    // are masked before the comparison.
    const QByteArray errorLog = MaskStampsAndIndent(ReadAll(Home() + QStringLiteral("/Log/error.log")));
    EXPECT_TRUE(errorLog.contains("\r\n\r\n<ts> - Mailbox [" + QByteArray::fromStdString(Section(box)) +
                                  "]\r\n<in>ERROR !!! Too large message!\r\n"))
        << errorLog.toStdString();

    const std::vector<SmtpSink::Message> received = sink.messages();
    ASSERT_EQ(received.size(), 2u) << output.toStdString();
    const SmtpSink::Message* forwarded = nullptr;
    const SmtpSink::Message* warning = nullptr;
    // The conditional selects which of the two pointers is assigned. A message whose one recipient
    // is the postmaster is the warning, any other the forwarded one; if both were of the same
    // kind, one pointer would stay null and the ASSERT below would stop the test.
    for (const SmtpSink::Message& m : received)
        (m.rcptTo == std::vector<std::string>{"postmaster@example.test"} ? warning : forwarded) = &m;
    ASSERT_TRUE(forwarded && warning);
    EXPECT_EQ(forwarded->data, CrLf(small.bytes).toStdString());
    // The null reverse path: no sender address.
    EXPECT_TRUE(warning->mailFrom.empty() || warning->mailFrom == "<>") << warning->mailFrom;

    const MimeMessage mime = ParseMime(QByteArray::fromStdString(warning->data));
    ASSERT_TRUE(mime.ok) << mime.error;
    const std::string caption = Caption();
    // A missing header reads as an empty string and trailing spaces are cut, so the checks below
    // fail with a readable value where at() would throw.
    auto header = [&](const std::string& name) {
        std::string value = mime.headers.count(name) ? mime.headers.at(name) : "";
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        return value;
    };
    EXPECT_EQ(header("subject"), "Automated Warning Notification.");
    EXPECT_EQ(header("x-sender"), caption);
    EXPECT_NE(header("from").find(caption), std::string::npos) << header("from");
    ASSERT_FALSE(mime.parts.empty());
    std::vector<std::string> lines = SplitLines(mime.parts[0].payload);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    // The code below reads and rewrites lines[6], so at least 7 lines must exist.
    ASSERT_GE(lines.size(), 7u);
    // The local time is the time stamp, which ends in " - ".
    const int stamp = StampLength(QByteArray::fromStdString(lines[6].substr(std::min<std::size_t>(13, lines[6].size()))));
    EXPECT_GT(stamp, 3) << lines[6];
    // The line must end with the stamp, nothing after it. This has to be checked before the next
    // statement replaces the stamp with a fixed mark for the comparison of the whole text.
    EXPECT_EQ(lines[6].size(), 13u + std::size_t(stamp)) << lines[6];
    lines[6] = lines[6].substr(0, 13) + "<ts> - ";
    // The reported size counts CRLF line ends, so it is one byte per line more than large.size().
    const std::string largeSize = std::to_string(CrLf(large).size());
    // The Local time line stands at index 6, the one masked above; a line added or removed before
    // it changes that index as well.
    const std::vector<std::string> expected = {
        "",
        "This is automated notification from " + caption,
        "",
        "======================= WARNING !!! =======================",
        "",
        "Mailbox : [" + Section(box) + "]",
        "Local time : <ts> - ",
        "",
        "There is a problem with mail delivery!",
        "ERROR !!! Too large message!",
        "",
        "Undelivered message :",
        "Subject : Big one",
        "From : Big Sender <big@example.test>",
        "To : Fervane Box <fervane@example.test>",
        "Size : " + largeSize + " bytes",
        "",
        std::string(51, '_'),
        caption + " " + LegalCopyright(),
    };
    EXPECT_EQ(lines, expected);

    // The large message stays on the server, untouched, and is not counted
    // as downloaded; the postmaster is not warned about it again.
    EXPECT_TRUE(output.contains("<ts> - Downloaded 1 messages\n")) << output.toStdString();
    // Both messages remain, the small one because the mailbox leaves its mail on the server, the
    // large one because it was refused.
    EXPECT_EQ(dovecot.messageCount(), 2);
    ASSERT_TRUE(RunToEnd(run_)) << run_.Output().toStdString();
    // Still the forwarded message and the one warning from the first run: the second run sends
    // neither again.
    EXPECT_EQ(sink.messages().size(), 2u) << run_.MaskedOutput().toStdString();
    // The output covers the latest run only; the first run did print this error, as checked above.
    // The refusal is now reported by a milder line, so a large message left on the server does not
    // raise the same error on each run.
    EXPECT_FALSE(run_.MaskedOutput().contains("ERROR !!! Too large message!")) << run_.MaskedOutput().toStdString();
    EXPECT_TRUE(run_.MaskedOutput().contains("Too large message left on the server (reported before)"))
        << run_.MaskedOutput().toStdString();
    EXPECT_EQ(dovecot.messageCount(), 2);
}

}  // namespace
}  // namespace fervane::e2e
