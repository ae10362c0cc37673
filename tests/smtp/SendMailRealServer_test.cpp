// SendMail against a real SMTP server that stores what it receives: the
// composed message read back by Python's email package, a stored message
// arriving byte for byte, a kept connection, refused recipients.
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using testing::SmtpSink;

// A SendMail aimed at the sink that counts done notices and keeps errors as "code text". The
// handlers capture this, so a Client must stay where it was built. The tests start the sink first,
// because the constructor reads its host and port.
struct Client {
    SendMail mail;
    int done = 0;
    std::vector<std::string> errors;

    explicit Client(const SmtpSink& sink)
    {
        mail.SetSMTP_Server(sink.host());
        mail.SetSMTP_Port(sink.port());
        mail.TimeoutConnect = 10;
        mail.TimeoutArp = 10;
        mail.OnMailError = [this](SendMail&, SendMailError e, const std::string& a) {
            errors.push_back(std::to_string(int(e)) + " " + a);
        };
        mail.OnDone = [this](SendMail&) { ++done; };
    }
    // Prepares a message the way the hosts do: everything emptied first.
    void reset() { mail.ResetMessageFields(); }
    // Returns true once the send has ended, whatever its outcome, so callers check
    // Message_Accepted as well. The count is read before the action starts: a done notice fired
    // inside SetAction is then seen too, and one Client can send several times.
    bool send()
    {
        const int before = done;
        mail.SetAction(TMailAction::Send_Mail);
        return fixtures::WaitUntil([&] { return done > before; }, 60000);
    }
};

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir.path().toStdString() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path reaches a reader. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reads a stored message with Python's email package: its subject, sender,
// text part and first attachment (name and bytes, base64 for transport).
QJsonObject ParseWithPython(const std::string& emlPath)
{
    // Run with -c, so sys.argv[1] is the message file. A later part of the same kind overwrites an
    // earlier one, a missing header comes out as the text "None", and defects counts those of the
    // outermost message.
    static const char* script = R"PY(
import base64, email, email.policy, json, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
out = {'subject': str(msg['Subject']).strip(), 'from': str(msg['From']), 'to': str(msg['To']), 'cc': str(msg['Cc']),
       'defects': len(msg.defects)}
for part in msg.walk():
    if part.get_content_maintype() == 'multipart':
        continue
    if part.get_filename():
        out['filename'] = part.get_filename()
        out['attachment'] = base64.b64encode(part.get_payload(decode=True)).decode()
    elif part.get_content_type() == 'text/plain':
        out['text'] = part.get_content()
        out['charset'] = part.get_content_charset()
print(json.dumps(out))
)PY";
    QProcess py;
    py.start(SmtpSink::python(), {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromStdString(emlPath)});
    // The exit code has a meaning only after the process has finished, so the wait is tested
    // first. The empty object returned on failure makes the caller's field comparisons fail too.
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

TEST(SendMailRealServer, ComposedMessageWithAttachmentReadsBack)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    QTemporaryDir dir;
    std::string bytes;
    // 131 is odd, so i * 131 runs through all 256 byte values in a block of 256, and i / 256
    // shifts the next block by one: i = 0 gives 0, i = 1 gives 131, i = 256 gives 1. The 3145735
    // bytes leave 1 over when divided by 3, so the base64 text ends in padding.
    for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i)  // every byte value, not a whole base64 line
        bytes += char((i * 131 + i / 256) & 0xFF);
    const std::string attachment = WriteFile(dir, "20261222001.eml", bytes);

    Client client(sink);
    client.reset();
    client.mail.FROM_Name = "Fervane Forwarder";
    client.mail.FROM_Address = "fwd@example.test";
    // Entries read "address|name". The literal is split before "az" because a is a hex digit and
    // would be taken into the \xAD escape.
    client.mail.ListTo = {"dest@example.test|Jos\xC3\xA9 D\xC3\xAD" "az"};
    // A name with a comma has to be quoted in the header, or a reader would see two addresses; the
    // parsed Cc below must show the quotes.
    client.mail.Listcc = {"cc@example.test|Public, John Q."};
    client.mail.Subject = "Gr\xC3\xBC\xC3\x9F" "e from the sink test";
    // The lone period would end DATA early if it went out unstuffed, and the two lines after it
    // would be lost.
    client.mail.MailText = {"Redirected message. Please, see attachment.", ".", "Caf\xC3\xA9 \ttab", "last"};
    client.mail.Attachments = {attachment};
    ASSERT_TRUE(client.send());
    EXPECT_TRUE(client.mail.Message_Accepted) << ::testing::PrintToString(client.errors);
    ASSERT_TRUE(sink.waitForMessages(1));
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].mailFrom, "fwd@example.test");
    // The envelope holds bare addresses without the names, those of ListTo before those of Listcc.
    EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"dest@example.test", "cc@example.test"}));

    const QJsonObject parsed = ParseWithPython(sink.folder().toStdString() + "/" + messages[0].name + ".eml");
    EXPECT_EQ(parsed.value("subject").toString().toStdString(), client.mail.Subject);
    EXPECT_EQ(parsed.value("from").toString().toStdString(), "Fervane Forwarder <fwd@example.test>");
    EXPECT_EQ(parsed.value("to").toString().toStdString(), "Jos\xC3\xA9 D\xC3\xAD" "az <dest@example.test>");
    EXPECT_EQ(parsed.value("cc").toString().toStdString(), "\"Public, John Q.\" <cc@example.test>");
    // The default of -1 keeps a missing key from passing as zero defects.
    EXPECT_EQ(parsed.value("defects").toInt(-1), 0);
    EXPECT_EQ(parsed.value("charset").toString().toStdString(), "utf-8");
    EXPECT_EQ(parsed.value("text").toString().toStdString(),
              "Redirected message. Please, see attachment.\r\n.\r\nCaf\xC3\xA9 \ttab\r\nlast\r\n");
    EXPECT_EQ(parsed.value("filename").toString().toStdString(), "20261222001.eml");
    const QByteArray decoded = QByteArray::fromBase64(parsed.value("attachment").toString().toLatin1());
    // Compared as a bool, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(decoded.toStdString() == bytes) << "attachment differs; " << decoded.size() << " bytes";
}

TEST(SendMailRealServer, StoredMessageArrivesByteForByte)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    QTemporaryDir dir;
    // Lines that a careless sender would alter: leading periods, a lone period, 998 characters
    // (the SMTP maximum without CR LF), a blank before the line break and several empty lines in a
    // row.
    const std::string stored =
        "Return-Path: <a@b.test>\r\nFrom: Someone <a@b.test>\r\nTo: box@c.test\r\nSubject: inline\r\n\r\n"
        ".a line with a leading period\r\n..two periods\r\n.\r\n" + std::string(998, 'x') + "\r\n"
        "a\tb \r\n\r\n\r\nafter two empty lines\r\n";
    // The closing period of DATA needs a line of its own, so the client has to add a CR LF here;
    // the last check expects exactly that addition.
    const std::string unterminated = "From: a@b.test\r\n\r\nno final line break";
    const std::string file1 = WriteFile(dir, "m1.eml", stored);
    const std::string file2 = WriteFile(dir, "m2.eml", unterminated);

    Client client(sink);
    for (const auto& path : {file1, file2}) {
        client.reset();
        client.mail.FROM_Address = "a@b.test";
        client.mail.ListTo = {"dest@example.test"};
        client.mail.DirectMessage = path;
        ASSERT_TRUE(client.send());
        EXPECT_TRUE(client.mail.Message_Accepted) << ::testing::PrintToString(client.errors);
    }
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].data == stored) << fixtures::Printable(messages[0].data);
    EXPECT_EQ(messages[1].data, unterminated + "\r\n");
}

TEST(SendMailRealServer, KeptConnectionCarriesTwoMessages)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    Client client(sink);
    // Set once before the loop, so the shared connection number checked below depends on reset()
    // leaving this setting alone.
    client.mail.KeepConnectionOpen = true;
    for (const char* to : {"one@example.test", "two@example.test"}) {
        client.reset();
        client.mail.FROM_Address = "fwd@example.test";
        client.mail.TO_Address = to;
        client.mail.MailText = {std::string("for ") + to};
        ASSERT_TRUE(client.send());
        EXPECT_TRUE(client.mail.Message_Accepted) << ::testing::PrintToString(client.errors);
    }
    EXPECT_EQ(client.done, 2);
    client.mail.AbortSession();
    client.mail.CloseSocket();
    ASSERT_TRUE(sink.waitForMessages(2));
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].connection, 1);
    EXPECT_EQ(messages[1].connection, 1);
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"one@example.test"});
    EXPECT_EQ(messages[1].rcptTo, std::vector<std::string>{"two@example.test"});
    EXPECT_NE(messages[1].data.find("for two@example.test\r\n"), std::string::npos);
}

TEST(SendMailRealServer, RefusedRecipients)
{
    struct Row {
        const char* name;
        std::vector<std::string> recipients;
        bool accepted;
        SendMailError lastError;
        std::vector<std::string> delivered;
    };
    // With no recipient left the send fails, and one that was refused just for now turns the last
    // error from Recipient_Rejected into Unexpected_Response.
    const Row rows[] = {
        {"one of two refused", {"good@example.test", "bad@example.test"}, true, SendMailError::No_Error,
         {"good@example.test"}},
        {"all refused for good", {"bad@example.test", "worse@example.test"}, false,
         SendMailError::Recipient_Rejected, {}},
        {"all refused, one only for now", {"bad@example.test", "later@example.test"}, false,
         SendMailError::Unexpected_Response, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new sink and a new Client for each row, so message, done and error counts start at
        // zero.
        SmtpSink sink;
        SmtpSink::Options options;
        options.refuse = {"bad@example.test", "worse@example.test"};
        options.defer = {"later@example.test"};
        FERVANE_START_SMTP_SINK(sink, options);
        Client client(sink);
        client.reset();
        client.mail.FROM_Address = "fwd@example.test";
        client.mail.ListTo = row.recipients;
        client.mail.MailText = {"text"};
        ASSERT_TRUE(client.send());
        EXPECT_EQ(client.mail.Message_Accepted, row.accepted);
        EXPECT_EQ(int(client.mail.Last_Error), int(row.lastError));
        EXPECT_EQ(client.done, 1);
        int rejected = 0;
        // Refused recipients are reported under code 20. The first row expects 2 - 1 = 1 such
        // entry, the other two 2 - 0 = 2.
        for (const auto& e : client.errors)
            rejected += e.starts_with("20 ") ? 1 : 0;
        EXPECT_EQ(rejected, int(row.recipients.size() - row.delivered.size()));
        if (row.accepted) {
            ASSERT_TRUE(sink.waitForMessages(1));
            EXPECT_EQ(sink.messages()[0].rcptTo, row.delivered);
        } else {
            EXPECT_TRUE(sink.messages().empty());
        }
    }
}

}  // namespace
}  // namespace fervane::smtp
