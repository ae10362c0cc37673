// Forwarding of a mailbox's waiting messages with the real SMTP component:
// against a storing SMTP server (acceptance, both forms, refusals for good)
// and a scripted one (a refusal for now, Stop in mid-send).
#include "tests/delivery/ForwardFixture.h"
#include "tests/delivery/ParseMime.h"

#include "delivery/HeaderValues.h"
#include "delivery/MailboxLog.h"
#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>

namespace fervane::delivery {
namespace {

using testing::SmtpSink;

const std::string kFirst =
    "Return-Path: <ann@example.org>\r\n"
    "From: \"Ann O'Neil\" <ann@example.org>\r\n"
    "To: joe@pop.example.test\r\n"
    "Subject: First message\r\n"
    "Date: Tue, 21 Dec 1999 14:03:05 +0100\r\n"
    "\r\n"
    "Hello Joe,\r\n"
    ".a line that begins with a dot\r\n"
    "To: a body line that looks like a header\r\n"
    "last line without a line break";
const std::string kSecond =
    "From: bob@example.org\r\n"
    "To: joe@pop.example.test\r\n"
    "Subject: Second\r\n"
    "Date: Wed, 22 Dec 1999 08:00:00 +0000\r\n"
    "\r\n"
    "Body of the second.\r\n";

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One accepted message on a connection of its own (the component quits after it).
fixtures::Script AcceptingScript()
{
    return fixtures::Script{"S: 220 scripted ready", "C: *",       "S: 250 hello", "C: *",
                            "S: 250 sender ok",      "C: *",       "S: 250 rcpt ok", "C: *",
                            "S: 250 rcpt ok",        "C: DATA",    "S: 354 go on",   "U: .",
                            "S: 250 queued",         "C: QUIT",    "S: 221 bye"};
}

using ForwardingTest = ForwardFixture;

TEST_F(ForwardingTest, NothingWaitingLeavesTheComponentAlone)
{
    mail.SetSMTP_Server("untouched.example");
    Forward(context, box, mail, count);
    EXPECT_FALSE(box.Busy());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mail.SMTP_Server(), "untouched.example");
    EXPECT_EQ(mail.TimeoutConnect, 0);
    EXPECT_FALSE(mail.OnDone) << "no session was installed";
    EXPECT_EQ(windowDone, 0);
    EXPECT_EQ(box.FToAddresses.size(), 2u) << "the mailbox was reloaded from its section";
}

TEST_F(ForwardingTest, AcceptedMessagesLeaveTheListInlineByteForByte)
{
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "Backup Messages on" : "Backup Messages off");
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kBackupMessages, backup ? "1" : "0");
        SetOption(settings::kSendAsAttachment, "0");
        host::DeleteFile(store::MailboxLogPath(kSection));
        box.FLogStream.reset();
        windowDone = 0;
        count = 5;

        const auto files = StoreMessages({kFirst, kSecond});
        Forward(context, box, mail, count);

        EXPECT_FALSE(box.Busy());
        EXPECT_TRUE(box.FSendingFile.empty());
        EXPECT_EQ(count, 7) << "two accepted";
        EXPECT_TRUE(box.FMessages.empty());
        EXPECT_TRUE(ListedOnDisk().empty());
        for (const std::string& key : KeysOnDisk())
            EXPECT_NE(key.rfind("Message", 0), 0u) << key << " still in the section";
        for (const std::string& file : files) {
            EXPECT_FALSE(host::FileExists(file)) << file;
            EXPECT_EQ(host::FileExists(store::BackupFolder() + host::NameOf(file)), backup) << file;
        }
        if (backup) {
            EXPECT_EQ(ReadFileBytes(store::BackupFolder() + host::NameOf(files[0])), kFirst);
        }

        ASSERT_TRUE(sink.waitForMessages(2));
        const auto got = sink.messages();
        ASSERT_EQ(got.size(), 2u);
        // The stored message goes out as it is: its own header and body, no
        // line added at its end.
        EXPECT_EQ(got[0].data, kFirst + "\r\n") << fixtures::Printable(got[0].data);
        EXPECT_EQ(got[1].data, kSecond) << fixtures::Printable(got[1].data);
        EXPECT_EQ(got[0].mailFrom, "ann@example.org");
        EXPECT_EQ(got[1].mailFrom, "bob@example.org");
        const std::vector<std::string> destinations{"dest1@example.test", "dest2@example.test"};
        EXPECT_EQ(got[0].rcptTo, destinations);
        EXPECT_EQ(got[1].connection, got[0].connection) << "the connection is kept between messages";

        // The component keeps the last message's fields.
        EXPECT_EQ(mail.DirectMessage, files[1]);
        EXPECT_TRUE(mail.MailText.empty());
        EXPECT_TRUE(mail.Attachments.empty());
        EXPECT_EQ(mail.Subject, "Second");
        EXPECT_EQ(mail.FROM_Name, "");

        EXPECT_EQ(windowDone, 2) << "the done notice is passed on for every message";
        EXPECT_FALSE(mail.OnDone) << "the session's handler is off the component";
        EXPECT_TRUE(windowErrors.empty()) << ::testing::PrintToString(windowErrors);

        box.FLogStream.reset();
        const std::string log = ReadFileBytes(store::MailboxLogPath(kSection));
        EXPECT_EQ(Occurrences(log, "Message redirected"), 2) << log;
        EXPECT_NE(log.find("Subject : First message"), std::string::npos) << log;
        EXPECT_NE(log.find("From : Ann ONeil <ann@example.org>"), std::string::npos) << log;
        EXPECT_NE(log.find("From :  <bob@example.org>"), std::string::npos) << log;
        EXPECT_NE(log.find("Size : " + std::to_string(kFirst.size()) + " bytes"), std::string::npos) << log;
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// Whatever the server offers, it receives the same bytes of every message:
// with PIPELINING the next envelope goes behind the end of data, with
// CHUNKING the content goes in one BDAT whose count must be exact (periods
// not doubled, bare line ends sent as CR LF as DATA sends them), all on the
// one kept connection.
TEST_F(ForwardingTest, SameBytesWhateverTheServerOffers)
{
    const std::string oddLineEnds = "From: cy@example.org\nSubject: Odd\n\n.one\n..two\rbare CR\r\n.\r\nend";
    struct Offer {
        const char* name;
        bool pipelining, chunking;
    };
    const Offer offers[] = {
        {"nothing offered", false, false},
        {"PIPELINING", true, false},
        {"CHUNKING", false, true},
        {"PIPELINING and CHUNKING", true, true},
    };
    std::vector<std::string> reference;
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.name);
        SmtpSink::Options options;
        options.pipelining = offer.pipelining;
        options.chunking = offer.chunking;
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink, options);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kSendAsAttachment, "0");
        count = 0;
        const auto files = StoreMessages({kFirst, kSecond, oddLineEnds, kFirst});
        Forward(context, box, mail, count);
        mail.QuitSession();
        ASSERT_TRUE(fixtures::WaitUntil([&] { return !mail.Busy(); }, 5000));
        EXPECT_EQ(count, 4);
        EXPECT_TRUE(ListedOnDisk().empty());
        for (const std::string& file : files)
            EXPECT_FALSE(host::FileExists(file)) << file;
        ASSERT_TRUE(sink.waitForMessages(4));
        const auto got = sink.messages();
        ASSERT_EQ(got.size(), 4u);
        std::vector<std::string> data;
        for (const auto& m : got) {
            data.push_back(m.data);
            EXPECT_EQ(m.connection, 1) << m.name;
            EXPECT_EQ(m.chunked, offer.chunking) << m.name;
            EXPECT_EQ(m.rcptTo.size(), 2u) << m.name;
        }
        EXPECT_EQ(data[0], kFirst + "\r\n");
        EXPECT_EQ(data[2], "From: cy@example.org\r\nSubject: Odd\r\n\r\n.one\r\n..two\r\nbare CR\r\n.\r\nend\r\n")
            << fixtures::Printable(data[2]);
        if (reference.empty())
            reference = data;
        EXPECT_EQ(data, reference);
        EXPECT_TRUE(windowErrors.empty()) << ::testing::PrintToString(windowErrors);
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// A list that names one file twice: the second entry is read only once the
// first has been sent and removed (it is then gone), so the message is sent
// once, also when the next envelope goes ahead.
TEST_F(ForwardingTest, FileListedTwiceIsSentOnce)
{
    SmtpSink::Options options;
    options.pipelining = true;
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink, options);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kSendAsAttachment, "0");
    const auto files = StoreMessages({kFirst, kSecond});
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kMessage, {files[0], files[0], files[1]}));
    Forward(context, box, mail, count);
    mail.QuitSession();
    ASSERT_TRUE(fixtures::WaitUntil([&] { return !mail.Busy(); }, 5000));
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(sink.waitForMessages(2));
    fixtures::WaitUntil([] { return false; }, 200);  // a third would be stored by now
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, kFirst + "\r\n");
    EXPECT_EQ(got[1].data, kSecond);
    EXPECT_TRUE(ListedOnDisk().empty());
    mail.AbortSession();
    mail.CloseSocket();
}

// With the next envelope sent behind the end of data, each refusal stays
// with its own message: the first message's end refused for good (it goes to
// Undelivered), the second's MAIL refused for now (it waits), the third sent
// on a new connection.
TEST_F(ForwardingTest, RefusalsWithTheNextEnvelopeInFlightStayWithTheirMessage)
{
    auto add = [](std::vector<std::string>& script, std::initializer_list<std::string> lines) {
        script.insert(script.end(), lines);
    };
    auto envelope = [&](std::vector<std::string>& script, const std::string& from) {
        add(script, {"C: MAIL FROM:<" + from + ">", "C: RCPT TO:<dest1@example.test>",
                     "C: RCPT TO:<dest2@example.test>", "C: DATA"});
    };
    const std::vector<std::string> hello{"S: 220 scripted ready", "C: *", "S: 250-hello", "S: 250 PIPELINING"};
    const std::initializer_list<std::string> taken{"S: 250 sender ok", "S: 250 rcpt ok", "S: 250 rcpt ok",
                                                   "S: 354 go on", "U: ."};
    std::vector<std::string> first = hello;
    envelope(first, "ann@example.org");
    add(first, taken);
    envelope(first, "bob@example.org");
    add(first, {"S: 554 5.7.1 refused for good", "S: 451 4.3.0 sender deferred", "S: 503 no", "S: 503 no",
                "S: 503 no", "C: QUIT", "S: 221 bye"});
    std::vector<std::string> next = hello;
    envelope(next, "ann@example.org");
    add(next, taken);
    add(next, {"S: 250 queued"});
    fixtures::ScriptedServer server;
    server.addScript(fixtures::Script(first));
    server.addScript(fixtures::Script(next));
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    SetOption(settings::kSendAsAttachment, "0");

    const auto files = StoreMessages({kFirst, kSecond, kFirst});
    Forward(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ListedOnDisk(), std::vector<std::string>{files[1]});
    EXPECT_TRUE(host::FileExists(store::UndeliveredFolder() + host::NameOf(files[0])));
    EXPECT_TRUE(host::FileExists(files[1]));
    EXPECT_FALSE(host::FileExists(files[2]));
    EXPECT_FALSE(host::FileExists(store::UndeliveredFolder() + host::NameOf(files[2])));
    mail.AbortSession();
    mail.CloseSocket();
}

// The envelope a real server records: EHLO with a name that has a dot or is
// an address literal (never the bare host name), SIZE= and BODY=8BITMIME for
// an 8-bit message; the envelope sender and HELO name from the settings
// replace the From: address and the host's name, the message unchanged. A
// server's SIZE limit refuses a larger message at MAIL FROM, before its data.
TEST_F(ForwardingTest, EnvelopeFollowsTheSettingsAndTheServersOffer)
{
    const std::string eightBit = "From: \"Ann\" <ann@example.org>\r\nTo: joe@pop.example.test\r\n"
                                 "Subject: Caf\xc3\xa9\r\n\r\nGr\xc3\xbc\xc3\x9f""e\r\n";
    struct Row {
        const char* name;
        std::string envelopeSender;
        std::string heloName;
        long sizeLimit;
        std::string mailFrom;  // empty: nothing stored
    };
    const Row rows[] = {
        {"defaults", "", "", -1, "ann@example.org"},
        {"envelope sender and HELO name set", "relay@me.example", "mx.me.example", -1, "relay@me.example"},
        {"larger than the server takes", "", "", 40, ""},
    };
    SetOption(settings::kSendAsAttachment, "0");
    SetOption(settings::kKeepUndelivered, "1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        SmtpSink::Options options;
        options.sizeLimit = row.sizeLimit;
        FERVANE_START_SMTP_SINK(sink, options);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kSMTPEnvelopeSender, row.envelopeSender);
        SetOption(settings::kHELOName, row.heloName);
        windowErrors.clear();
        count = 0;
        std::string sent;
        mail.OnMailInfo = [&](smtp::SendMail&, smtp::SendMailInfo info, const std::string& text) {
            if (info == smtp::SendMailInfo::Data_Sent)
                sent += text;
        };
        StoreMessages({eightBit});
        Forward(context, box, mail, count);
        mail.AbortSession();
        mail.CloseSocket();
        if (row.mailFrom.empty()) {
            EXPECT_EQ(count, 0);
            ASSERT_EQ(windowErrors.size(), 1u);
            EXPECT_NE(windowErrors[0].find("552"), std::string::npos) << windowErrors[0];
            EXPECT_EQ(sent.find("DATA"), std::string::npos) << sent;
            EXPECT_TRUE(sink.messages().empty());
            continue;
        }
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(sink.waitForMessages(1));
        const auto got = sink.messages();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, eightBit);
        EXPECT_EQ(got[0].mailFrom, row.mailFrom);
        const std::vector<std::string> parameters{"SIZE=" + std::to_string(eightBit.size()), "BODY=8BITMIME"};
        EXPECT_EQ(got[0].mailOptions, parameters);
        if (!row.heloName.empty()) {
            EXPECT_EQ(got[0].helo, row.heloName);
        } else {
            EXPECT_TRUE(got[0].helo.find('.') != std::string::npos || got[0].helo.rfind("[", 0) == 0) << got[0].helo;
        }
    }
    SetOption(settings::kSMTPEnvelopeSender, "");
    SetOption(settings::kHELOName, "");
}

TEST_F(ForwardingTest, AttachmentFormCoversTheFileWithFourLines)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kSendAsAttachment, "1");
    std::string binary = kSecond;
    for (int i = 0; i < 70000; ++i)  // 8-bit bytes, bare CR and LF, NUL: the file goes as it is
        binary += char((i * 37 + i / 251) & 0xFF);
    const auto files = StoreMessages({kFirst, binary});

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mail.TimeoutConnect, 20) << "read from the file";
    EXPECT_EQ(mail.TimeoutArp, 20);
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mailFrom, "ann@example.org");

    // A clean message is attached as a message; one with bytes a message
    // part cannot carry as they are goes in base64.
    const struct {
        std::string content;
        std::string third;
        std::string type;
    } expected[] = {
        {kFirst, "Received from Ann ONeil <ann@example.org> at Tue, 21 Dec 1999 14:03:05 +0100.", "message/rfc822"},
        {binary, "Received from  <bob@example.org> at Wed, 22 Dec 1999 08:00:00 +0000.", "application/octet-stream"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string eml = sink.folder().toStdString() + "/" + got[i].name + ".eml";
        const QJsonObject parsed = ParseWithPython(eml);
        EXPECT_EQ(parsed.value("text").toString().toStdString(),
                  "Fervane 1.2.3.4\r\nRedirected message. Please, see attachment.\r\n" + expected[i].third +
                      "\r\nMailbox [joe - pop.example.test]\r\n");
        EXPECT_EQ(parsed.value("filename").toString().toStdString(), host::NameOf(files[i]));
        EXPECT_EQ(parsed.value("attachment_type").toString().toStdString(), expected[i].type);
        const QByteArray decoded = QByteArray::fromBase64(parsed.value("attachment").toString().toLatin1());
        EXPECT_TRUE(decoded.toStdString() == expected[i].content) << "attachment differs: " << decoded.size();
        const QJsonObject strict = StrictlyParsed(eml);
        EXPECT_EQ(Problems(strict), "") << fixtures::Printable(got[i].data);
        EXPECT_EQ(strict.value("to").toArray().size(), 2) << "both destinations on one To: line";
    }
    EXPECT_EQ(mail.MailText.size(), 4u);
    EXPECT_EQ(mail.Attachments, std::vector<std::string>{files[1]});
    EXPECT_TRUE(mail.DirectMessage.empty());
    EXPECT_TRUE(ListedOnDisk().empty());
}

// The covering message of messages whose names and subjects are encoded
// words, long or not, or plain: decoded once from the stored message and
// encoded once again, the text part quoted-printable only where it must be,
// every header line folded, and all of it what a strict parser takes.
TEST_F(ForwardingTest, CoveringMessageIsStrictlyValidAndShowsNamesDecoded)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kSendAsAttachment, "1");
    std::string longPlain;
    while (longPlain.size() < 1111)
        longPlain += "word" + std::to_string(longPlain.size()) + " ";
    longPlain.pop_back();
    const struct Row {
        const char* name;
        std::string from;     // as stored
        std::string subject;  // as stored
        std::string fromName; // shown
        std::string shownSubject;
    } rows[] = {
        {"ascii", "Bob Plain <bob@example.org>", "Hello there", "Bob Plain", "Hello there"},
        {"latin-1 name, utf-8 base64 subject", "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <jm@example.org>",
         "=?UTF-8?B?Q2Fmw6kgdW5kIEt1Y2hlbg==?=", "J\xC3\xB6rg M\xC3\xBCller", "Caf\xC3\xA9 und Kuchen"},
        {"1111-octet plain subject", "carol@example.org", longPlain, "", longPlain},
        {"long encoded subject folded over two lines",
         "=?UTF-8?Q?Zo=C3=AB?= <zoe@example.org>",
         "=?UTF-8?Q?" + std::string(30, 'a') + "=C3=A9" + std::string(30, 'b') + "?=\r\n =?UTF-8?Q?_" + std::string(40, 'c')
             + "=C3=BC?=",
         "Zo\xC3\xAB", std::string(30, 'a') + "\xC3\xA9" + std::string(30, 'b') + " " + std::string(40, 'c') + "\xC3\xBC"},
    };
    std::vector<std::string> stored;
    for (const Row& row : rows)
        stored.push_back("From: " + row.from + "\r\nTo: joe@pop.example.test\r\nSubject: " + row.subject
                         + "\r\nDate: Tue, 21 Dec 1999 14:03:05 +0100\r\n\r\nbody\r\n");
    StoreMessages(stored);

    Forward(context, box, mail, count);
    ASSERT_TRUE(sink.waitForMessages(std::size(rows)));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), std::size(rows));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QJsonObject strict = StrictlyParsed(sink.folder().toStdString() + "/" + got[i].name + ".eml");
        EXPECT_EQ(Problems(strict), "") << fixtures::Printable(got[i].data);
        EXPECT_EQ(strict.value("subject").toString().toStdString(), row.shownSubject);
        EXPECT_EQ(strict.value("from_name").toString().toStdString(), row.fromName);
        // A stored line over 998 octets cannot go in a message part as it is.
        EXPECT_EQ(strict.value("attachment_type").toString().toStdString(),
                  row.subject.size() > 990 ? "application/octet-stream" : "message/rfc822");
        const std::string address = AddressPart(row.from);
        EXPECT_EQ(strict.value("from_address").toString().toStdString(), address);
        EXPECT_EQ(strict.value("text").toString().toStdString(),
                  "Fervane 1.2.3.4\r\nRedirected message. Please, see attachment.\r\nReceived from " + row.fromName
                      + " <" + address + "> at Tue, 21 Dec 1999 14:03:05 +0100.\r\nMailbox [joe - pop.example.test]\r\n");
        const std::string head = got[i].data.substr(0, got[i].data.find("\r\n\r\n"));
        EXPECT_EQ(head.find("=?ISO-8859-1"), std::string::npos) << "the stored words are not carried over";
        EXPECT_EQ(got[i].data.find("=20"), std::string::npos) << "blanks stay blanks in the text";
        if (row.shownSubject.size() > 70) {
            EXPECT_GT(strict.value("continuations").toInt(), 0) << "a long subject is folded";
        }
        const auto id = head.find("\r\nMessage-ID: ");
        ASSERT_NE(id, std::string::npos);
        ids.insert(head.substr(id, head.find("\r\n", id + 2) - id));
    }
    EXPECT_EQ(ids.size(), std::size(rows)) << "every message has an identifier of its own";
    EXPECT_EQ(mail.Subject, rows[std::size(rows) - 1].shownSubject) << "the logs and warnings take it decoded";
    EXPECT_EQ(mail.FROM_Name, "Zo\xC3\xAB");
}

// Refused for good (every recipient with 5xx, or the end of data): the message
// leaves the waiting list and is kept in Undelivered, whatever "Keep
// Undelivered" says, when no warning can carry it; when the window's report
// queued a warning for it, that warning carries it.
TEST_F(ForwardingTest, RefusedForGoodIsKeptInUndeliveredAndCarriedByItsWarning)
{
    const struct Row {
        const char* name;
        bool refuseRecipients;  // else the end of data is refused
        bool keep;
        bool warn;  // the window's report queues a warning
    } rows[] = {
        {"every recipient refused with 550, Keep Undelivered on", true, true, false},
        {"every recipient refused with 550, Keep Undelivered off", true, false, false},
        {"end of data refused with 554, Keep Undelivered off", false, false, false},
        {"every recipient refused, warned", true, false, true},
        {"end of data refused, warned", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        SmtpSink::Options options;
        if (row.refuseRecipients)
            options.refuse = {"dest1@example.test", "dest2@example.test"};
        else
            options.refuseData = true;
        FERVANE_START_SMTP_SINK(sink, options);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kKeepUndelivered, row.keep ? "1" : "0");
        windowErrors.clear();
        count = 0;
        // As the main window does with "Warn Postmaster" on: a warning file per
        // reported error, queued with the postmaster.
        mail.OnMailError = [&](smtp::SendMail&, smtp::SendMailError error, const std::string& info) {
            windowErrors.push_back(std::to_string(static_cast<int>(error)) + " " + info);
            if (!row.warn)
                return;
            const std::string path = store::NewTempFileName();
            WriteFileBytes(path, "\r\nERROR !!! " + info + "\r\n");
            setup->Postmaster->QueueWarning(path);
        };

        const auto files = StoreMessages({kFirst, kSecond});
        Forward(context, box, mail, count);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(box.FMessages.empty());
        EXPECT_TRUE(ListedOnDisk().empty());
        for (const std::string& file : files) {
            EXPECT_FALSE(host::FileExists(file));
            EXPECT_TRUE(host::FileExists(store::UndeliveredFolder() + host::NameOf(file)));
            EXPECT_FALSE(host::FileExists(store::BackupFolder() + host::NameOf(file)));
        }
        EXPECT_TRUE(ReadFileBytes(store::UndeliveredFolder() + host::NameOf(files[0])) == kFirst) << "kept as it was";
        EXPECT_FALSE(windowErrors.empty()) << "the refusals were reported by the window's handler";
        EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                            "The refused message is kept in " + store::UndeliveredFolder() + host::NameOf(files[1])),
                  logLines.end());

        // With warnings, the last one of each message's refusals carries it
        // (named relative to the program home).
        std::vector<std::string> carried;
        for (const std::string& warning : setup->Postmaster->FMessages) {
            const std::string link = ReadFileBytes(store::WarningAttachmentFileName(warning));
            if (!link.empty())
                carried.push_back(link);
        }
        if (row.warn) {
            EXPECT_EQ(carried, (std::vector<std::string>{"Undelivered/" + host::NameOf(files[0]) + "\n",
                                                         "Undelivered/" + host::NameOf(files[1]) + "\n"}));
            EXPECT_EQ(ReadFileBytes(store::WarningAttachmentFileName(setup->Postmaster->FMessages.back())),
                      "Undelivered/" + host::NameOf(files[1]) + "\n");
        } else {
            EXPECT_TRUE(carried.empty());
        }
        setup->Postmaster->ClearWarnings();
        for (const std::string& file : files)
            host::DeleteFile(store::UndeliveredFolder() + host::NameOf(file));
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// Every destination refused for good, and then the connection drops before
// the reply to RSET: the refusals decide, the message is refused for good.
TEST_F(ForwardingTest, EveryDestinationRefusedForGoodThenTheConnectionDrops)
{
    fixtures::ScriptedServer server;
    server.addScript({"S: 220 scripted ready", "C: *", "S: 250 hello", "C: *", "S: 250 sender ok", "C: *",
                      "S: 550 no such user", "C: *", "S: 550 no such user", "C: RSET", "X"});
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    const auto files = StoreMessages({kFirst});
    Forward(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_TRUE(ReadFileBytes(store::UndeliveredFolder() + host::NameOf(files[0])) == kFirst);
    EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[0])));
}

// Some destinations refused at RCPT TO while the send goes on: a 5xx is
// reported and never tried again; a 4xx keeps the message waiting for that
// destination alone (recorded next to the message), so that the next send
// goes to it and to nobody who has the message already.
TEST_F(ForwardingTest, DestinationsRefusedForNowGetTheMessageLaterAndOnlyThey)
{
    const std::string d1 = "dest1@example.test", d2 = "dest2@example.test", d3 = "dest3@example.test";
    const struct Row {
        const char* name;
        std::vector<std::string> refuse, defer;
        std::vector<std::string> first;   // who gets it in the first send
        std::vector<std::string> second;  // in the next one ({}: it is done)
    } rows[] = {
        {"one deferred", {}, {d2}, {d1, d3}, {d2}},
        {"two deferred", {}, {d1, d3}, {d2}, {d1, d3}},
        {"one refused for good", {d2}, {}, {d1, d3}, {}},
        {"one refused for good, the others deferred", {d1}, {d2, d3}, {}, {d2, d3}},
        {"every one deferred", {}, {d1, d2, d3}, {}, {d1, d2, d3}},
    };
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kToAddress, {d1, d2 + "|Dee Two", d3}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink refusing;
        SmtpSink::Options options;
        options.refuse = row.refuse;
        options.defer = row.defer;
        FERVANE_START_SMTP_SINK(refusing, options);
        UseServer(refusing.host(), refusing.port());
        logLines.clear();
        count = 0;
        const auto files = StoreMessages({kFirst});

        Forward(context, box, mail, count);
        EXPECT_EQ(count, row.first.empty() ? 0 : 1);
        if (!row.first.empty()) {
            ASSERT_TRUE(refusing.waitForMessages(1));
            ASSERT_EQ(refusing.messages().size(), 1u);
            EXPECT_EQ(refusing.messages()[0].rcptTo, row.first);
        }
        const bool waits = !row.second.empty();
        EXPECT_EQ(ListedOnDisk(), waits ? files : std::vector<std::string>{});
        EXPECT_EQ(host::FileExists(files[0]), waits);
        for (const std::string& address : row.defer)
            EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                                "Recipient " + address + " refused for now (451 4.3.0 <" + address
                                    + ">: try again later); the message waits for it."),
                      logLines.end())
                << ::testing::PrintToString(logLines);
        mail.AbortSession();
        mail.CloseSocket();
        if (!waits) {
            EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[0])));
            continue;
        }

        // The next cycle, the server takes everyone.
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink);
        UseServer(sink.host(), sink.port());
        Forward(context, box, mail, count);
        ASSERT_TRUE(sink.waitForMessages(1));
        ASSERT_EQ(sink.messages().size(), 1u);
        EXPECT_EQ(sink.messages()[0].rcptTo, row.second);
        EXPECT_EQ(sink.messages()[0].data, kFirst + "\r\n");
        EXPECT_TRUE(ListedOnDisk().empty());
        EXPECT_FALSE(host::FileExists(files[0]));
        EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[0]))) << "the record goes with the message";
        mail.AbortSession();
        mail.CloseSocket();
    }
}

// The record of the destinations still due: lines of addresses; one that no
// longer is a destination is not sent to, and when none is left the message
// is done; a record that cannot be read keeps the message waiting, unsent.
TEST_F(ForwardingTest, RecordOfDestinationsStillDue)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({kFirst, kSecond, kFirst});
    WriteFileBytes(store::DueRecipientsFileName(files[0]), "DEST2@example.test\r\n\r\nold@example.test\n");
    WriteFileBytes(store::DueRecipientsFileName(files[1]), "old@example.test\n");
    ASSERT_EQ(::mkdir(store::DueRecipientsFileName(files[2]).c_str(), 0700), 0);

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(sink.waitForMessages(1));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"dest2@example.test"}) << "letter case aside";
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "The message has reached every destination."),
              logLines.end());
    EXPECT_EQ(ListedOnDisk(), std::vector<std::string>{files[2]});
    for (const std::size_t i : {0u, 1u}) {
        EXPECT_FALSE(host::FileExists(files[i])) << i;
        EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[i]))) << i;
    }
    EXPECT_TRUE(host::FileExists(files[2]));
    ::rmdir(store::DueRecipientsFileName(files[2]).c_str());
}

TEST_F(ForwardingTest, RefusalForNowKeepsTheMessageAndTheListComplete)
{
    fixtures::ScriptedServer server;
    server.addScript(AcceptingScript());
    server.addScript({"S: 220 scripted ready", "C: *", "S: 250 hello", "C: *", "S: 250 sender ok", "C: *",
                      "S: 451 mailbox busy, try later", "C: *", "S: 451 try later", "C: RSET",
                      "S: 250 reset", "C: QUIT", "S: 221 bye"});
    server.addScript(AcceptingScript());
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    SetOption(settings::kKeepUndelivered, "1");
    mail.KeepConnectionOpen = false;

    const auto files = StoreMessages({kFirst, kSecond, kFirst});
    Forward(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();

    EXPECT_EQ(count, 2);
    // The message that stays moved to the front: the list on disk reads back
    // whole, with no key left behind its end.
    EXPECT_EQ(box.FMessages, std::vector<std::string>{files[1]});
    EXPECT_EQ(ListedOnDisk(), std::vector<std::string>{files[1]});
    EXPECT_FALSE(setup->ConfigIni->ValueExists(kSection, "Message 1"));
    EXPECT_FALSE(setup->ConfigIni->ValueExists(kSection, "Message 2"));
    EXPECT_TRUE(host::FileExists(files[1]));
    EXPECT_FALSE(host::FileExists(store::UndeliveredFolder() + host::NameOf(files[1])));
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_FALSE(host::FileExists(files[2]));
}

// Both recipients refused for now: the message stays waiting.
fixtures::Script DeferringScript()
{
    return fixtures::Script{"S: 220 scripted ready", "C: *", "S: 250 hello", "C: *", "S: 250 sender ok", "C: *",
                            "S: 451 mailbox busy, try later", "C: *", "S: 451 try later", "C: RSET",
                            "S: 250 reset", "C: QUIT", "S: 221 bye"};
}

// The list is written once for the phase, not after each message: what it
// holds at the end is exactly what stays, in its order, whatever went in
// front of, between or behind the messages that stay.
TEST_F(ForwardingTest, WaitingListOnDiskIsWhatStaysInOrder)
{
    fixtures::ScriptedServer server;
    // One connection per message that has a file: later, sooner, later, sooner, later.
    for (const bool accept : {false, true, false, true, false})
        server.addScript(accept ? AcceptingScript() : DeferringScript());
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    mail.KeepConnectionOpen = false;

    const auto files = StoreMessages({kFirst, kSecond, kFirst, "placeholder", kSecond, kFirst});
    host::DeleteFile(files[3]);  // its key is left from an earlier run that sent it
    Forward(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();

    EXPECT_EQ(count, 2);
    const std::vector<std::string> stay{files[0], files[2], files[5]};
    EXPECT_EQ(ListedOnDisk(), stay);
    EXPECT_EQ(box.FMessages, stay);
    EXPECT_FALSE(setup->ConfigIni->ValueExists(kSection, "Message 3"));
    for (const std::size_t i : {0u, 2u, 5u})
        EXPECT_TRUE(host::FileExists(files[i])) << i;
    for (const std::size_t i : {1u, 4u})
        EXPECT_FALSE(host::FileExists(files[i])) << i;
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(),
                         "The message file is missing; it leaves the waiting list."), 1);
}

// What a stop after the files went but before the list was written leaves:
// keys whose files are gone. The next phase drops each with its log line,
// sends nothing for them, and goes on with the others as usual.
TEST_F(ForwardingTest, KeysOfGoneFilesAreDroppedAndTheRestGoes)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({"gone", kFirst, "gone", "gone", kSecond});
    for (const std::size_t i : {0u, 2u, 3u})
        host::DeleteFile(files[i]);

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_TRUE(box.FMessages.empty());
    const std::string dropped = "The message file is missing; it leaves the waiting list.";
    std::vector<std::string> expected;
    ASSERT_EQ(errorLog.size(), 3u) << ::testing::PrintToString(errorLog);
    for (const std::size_t i : {0u, 2u, 3u}) {
        const std::string report = "Unable to open message \"" + files[i] + "\" !";
        EXPECT_TRUE(errorLog[expected.size() / 2].ends_with("] " + report)) << errorLog[expected.size() / 2];
        expected.push_back(report);
        expected.push_back(dropped);
    }
    std::vector<std::string> reported;
    std::copy_if(logLines.begin(), logLines.end(), std::back_inserter(reported),
                 [](const std::string& line) { return line.rfind("Unable", 0) == 0 || line.rfind("The message", 0) == 0; });
    EXPECT_EQ(reported, expected);
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, kFirst + "\r\n");
    EXPECT_EQ(got[1].data, kSecond);
}

TEST_F(ForwardingTest, StopEndsOnlyTheRunningSend)
{
    fixtures::ScriptedServer server;
    server.addScript({"S: 220 scripted ready", "C: *", "H"});  // never answers HELO
    server.addScript(AcceptingScript());
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    mail.KeepConnectionOpen = false;
    bool stopped = false;
    // The user's Stop, taken from the event loop while the first send waits.
    mail.OnMailInfo = [&](smtp::SendMail&, smtp::SendMailInfo info, const std::string&) {
        if (info == smtp::SendMailInfo::Reply_Received && !stopped) {
            stopped = true;
            QTimer::singleShot(50, [&] { mail.SetAction(smtp::TMailAction::Cancel_SendMail); });
        }
    };

    const auto files = StoreMessages({kFirst, kSecond});
    Forward(context, box, mail, count);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_EQ(count, 1) << "the loop went on with the next message";
    EXPECT_EQ(box.FMessages, std::vector<std::string>{files[0]});
    EXPECT_EQ(ListedOnDisk(), std::vector<std::string>{files[0]});
    EXPECT_TRUE(host::FileExists(files[0]));
    EXPECT_EQ(server.connectionCount(), 2u);
}

// A mailbox without any destination has reached none: its messages wait,
// with or without a record that nothing is due.
TEST_F(ForwardingTest, MailboxWithoutDestinationsKeepsItsMessages)
{
    UseServer("127.0.0.1", 9);
    const auto files = StoreMessages({kFirst, kSecond});
    WriteFileBytes(store::DueRecipientsFileName(files[1]), "");
    {
        host::IniFile ini(configFile);
        ASSERT_TRUE(ini.WriteNumberedList(kSection, settings::kToAddress, {}));
    }
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), files);
    for (const std::string& file : files)
        EXPECT_TRUE(host::FileExists(file)) << file;
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "The mailbox has no destination; the message waits."), 2);
    EXPECT_EQ(windowInfos, 0) << "nothing was sent";
}

TEST_F(ForwardingTest, FailedServerSkipsTheMailbox)
{
    UseServer("SMTP.Example.Test", 25);
    setup->AddFailedServer("smtp.example.test");
    const auto files = StoreMessages({kFirst});
    Forward(context, box, mail, count);
    EXPECT_FALSE(box.Busy());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(logLines, std::vector<std::string>{"Mailbox skipped !"});
    EXPECT_EQ(ListedOnDisk(), files);
    EXPECT_TRUE(host::FileExists(files[0]));
    EXPECT_EQ(windowInfos, 0) << "nothing was sent";
    EXPECT_FALSE(mail.OnDone) << "no session was installed";
    EXPECT_EQ(windowDone, 0);
}

// The recipients are the mailbox's destinations: a message without a To:
// line (Bcc, lists, only Cc:, a TO: in capitals) goes like any other. Only a
// file that cannot be read is reported, with no subject of its own (not the
// previous message's).
TEST_F(ForwardingTest, MessagesWithoutToGoOnlyUnreadableOnesAreReported)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    mail.Subject = "earlier subject";
    const std::string caps = "From: a@example.org\r\nTO: joe@pop.example.test\r\nSubject: caps\r\n\r\nx\r\n";
    const std::string bcc = "From: b@example.org\r\nCc: c@example.org\r\n\r\nno subject, no To:\r\n";
    auto files = StoreMessages({caps, "placeholder", bcc, "placeholder"});
    host::DeleteFile(files[1]);  // listed, but its file is gone
    host::DeleteFile(files[3]);
    ASSERT_EQ(::mkdir(files[3].c_str(), 0700), 0);  // there, but no file that can be read
    // Listed in a folder that is not there (a store not mounted): it waits.
    const std::string elsewhere = home + "/NotMounted/21Dec99000.eml";
    files.push_back(elsewhere);
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kMessage, files));

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 2);
    auto report = [](const std::string& path) { return "Unable to open message \"" + path + "\" !"; };
    EXPECT_EQ(errorLog, (std::vector<std::string>{"[subject ] " + report(files[1]), "[subject ] " + report(files[3]),
                                                  "[subject ] " + report(elsewhere)}));
    const std::string to = " to dest1@example.test, dest2@example.test";
    EXPECT_EQ(logLines, (std::vector<std::string>{"Sent: \"caps\" (67 bytes)" + to, report(files[1]),
                                                  "The message file is missing; it leaves the waiting list.",
                                                  "Sent: (no subject) (62 bytes)" + to, report(files[3]),
                                                  report(elsewhere)}));
    EXPECT_EQ(ListedOnDisk(), (std::vector<std::string>{files[3], elsewhere}));
    EXPECT_EQ(box.FMessages, ListedOnDisk());
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_FALSE(host::FileExists(files[2]));
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 2u);
    const std::vector<std::string> destinations{"dest1@example.test", "dest2@example.test"};
    EXPECT_EQ(got[0].mailFrom, "a@example.org");
    EXPECT_EQ(got[0].rcptTo, destinations);
    EXPECT_EQ(got[0].data, caps) << "inline, byte for byte";
    EXPECT_EQ(got[1].mailFrom, "b@example.org");
    EXPECT_EQ(got[1].rcptTo, destinations);
    EXPECT_EQ(got[1].data, bcc);
    EXPECT_EQ(mail.Subject, "") << "a message without a Subject line goes with an empty subject";
}

// Numbered keys with gaps (a key removed by hand, or left by another
// program): every waiting message goes, to every destination listed.
TEST_F(ForwardingTest, ListsWithGapsLoseNoMessageAndNoDestination)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({kFirst, kSecond, kFirst});
    ASSERT_TRUE(setup->ConfigIni->Update([&](host::IniDocument& doc) {
        doc.EraseKey(kSection, "Message 1");
        doc.EraseKey(kSection, "Message 2");
        doc.Set(kSection, "Message 4", files[1]);
        doc.Set(kSection, "Message 12", files[2]);
        doc.EraseKey(kSection, "To Address 1");
        doc.Set(kSection, "To Address 3", "dest3@example.test");
        return true;
    }));
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(sink.waitForMessages(3));
    for (const auto& got : sink.messages())
        EXPECT_EQ(got.rcptTo, (std::vector<std::string>{"dest1@example.test", "dest3@example.test"}));
    EXPECT_TRUE(ListedOnDisk().empty());
    for (const std::string& file : files)
        EXPECT_FALSE(host::FileExists(file)) << file;
}

TEST_F(ForwardingTest, RefusedListWriteAfterAcceptanceIsMendedNextCycle)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({kSecond});
    // A full disk: the configuration file takes no write.
    setup->ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
    Forward(context, box, mail, count);
    setup->ConfigIni->SetFaultHook({});
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(host::FileExists(files[0])) << "accepted, so it goes all the same";
    EXPECT_EQ(ListedOnDisk(), files);
    EXPECT_EQ(box.FMessages, files) << "memory follows the file again";

    // The next cycle: the entry of the gone file leaves the list, nothing is sent.
    logLines.clear();
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_EQ(logLines.back(), "The message file is missing; it leaves the waiting list.");
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(sink.messages().size(), 1u);
}

// An accepted message whose file cannot be removed: its entry goes all the
// same (else it would be sent in every cycle), and the failure is reported.
TEST_F(ForwardingTest, AcceptedMessageWhoseFileCannotGoIsReported)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({kSecond});
    host::Io().unlink = [](const char*) {
        errno = EIO;
        return -1;
    };
    Forward(context, box, mail, count);
    host::ResetIo();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(host::FileExists(files[0]));
    EXPECT_TRUE(ListedOnDisk().empty());
    const std::string expected = "Unable to remove message file \"" + files[0] + "\": Input/output error";
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), expected), logLines.end());
    EXPECT_NE(std::find(errorLog.begin(), errorLog.end(), expected), errorLog.end());
    ASSERT_TRUE(sink.waitForMessages(1));
}

// The same, and the waiting list cannot be written either (its last write
// fails twice): the key stays with the file, yet the next cycle does not
// send the message again; it removes the file and the key.
TEST_F(ForwardingTest, AcceptedMessageWhoseFileAndKeyCannotGoIsNotSentAgain)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    const auto files = StoreMessages({kSecond});
    static std::string message;
    message = files[0];
    host::Io().unlink = [](const char* path) {
        if (path == message) {
            errno = EIO;
            return -1;
        }
        return ::unlink(path);
    };
    setup->ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
    Forward(context, box, mail, count);
    host::ResetIo();
    setup->ConfigIni->SetFaultHook({});
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_TRUE(host::FileExists(files[0]));
    EXPECT_EQ(ListedOnDisk(), files);

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 1) << "sent again";
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_FALSE(host::FileExists(files[0] + ".rcpt"));
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(ForwardingTest, MessageWithoutFromGoesWithAnEmptySender)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kSMTPTimeout, "0");  // would mean no limit at all to the component
    StoreMessages({"To: joe@pop.example.test\r\nSubject: anonymous\r\n\r\nbody\r\n"});
    Forward(context, box, mail, count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mail.TimeoutConnect, 60);
    EXPECT_EQ(mail.TimeoutArp, 60);
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(sink.messages()[0].mailFrom, "<>") << "the null sender";
    EXPECT_EQ(mail.FROM_Address, "");
    EXPECT_EQ(mail.FROM_Name, "");
}

// A message moved into Backup or Undelivered is on disk under its new name
// only once that folder is synced too, after the move: a refused message
// must not vanish from both folders in a power cut.
TEST_F(ForwardingTest, MovedMessageIsSyncedInItsNewFolder)
{
    struct Row {
        const char* name;
        bool refuse;
        std::string folder;
    } rows[] = {
        {"accepted, backed up", false, store::BackupFolder()},
        {"refused for good, kept", true, store::UndeliveredFolder()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        SmtpSink::Options options;
        options.refuseData = row.refuse;
        FERVANE_START_SMTP_SINK(sink, options);
        UseServer(sink.host(), sink.port());
        SetOption(settings::kBackupMessages, "1");
        const auto files = StoreMessages({kSecond});
        // The calls in order: a move names its target, a folder's fsync its
        // folder.
        std::vector<std::string> calls;
        std::map<int, std::string> folders;
        const auto open = host::Io().open;
        const auto move = host::Io().renameNoReplace;
        const auto fsync = host::Io().fsync;
        host::Io().open = [&](const char* path, int flags, mode_t mode) {
            const int fd = open(path, flags, mode);
            if (fd >= 0 && (flags & O_DIRECTORY))
                folders[fd] = path;
            return fd;
        };
        host::Io().renameNoReplace = [&](const char* from, const char* to) {
            calls.push_back(std::string("move ") + to);
            return move(from, to);
        };
        host::Io().fsync = [&](int fd) {
            if (folders.count(fd))
                calls.push_back("sync " + folders[fd]);
            return fsync(fd);
        };
        Forward(context, box, mail, count);
        host::ResetIo();
        std::string folder = row.folder;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const auto moved = std::find(calls.begin(), calls.end(), "move " + folder + "/" + host::NameOf(files[0]));
        ASSERT_NE(moved, calls.end()) << ::testing::PrintToString(calls);
        const bool synced = std::find_if(moved, calls.end(), [&](const std::string& call) {
                                return call == "sync " + folder || call == "sync " + folder + "/";
                            }) != calls.end();
        EXPECT_TRUE(synced) << ::testing::PrintToString(calls);
        mail.AbortSession();
        mail.CloseSocket();
    }
}

}  // namespace
}  // namespace fervane::delivery
