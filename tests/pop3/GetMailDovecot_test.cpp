// GetMail against a real Dovecot POP3 server: fetching, fetching only new
// messages by UIDL, leaving on the server, deleting, preview with skip, the
// sizes a preview sees, and a base64 attachment stored byte for byte.
#include "pop3/GetMail.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace fervane::pop3;
using fervane::fixtures::WaitUntil;
using fervane::testing::Dovecot;

namespace {

// The message of a fixture file in its wire form.
std::string Crlf(const QByteArray& lf)
{
    // The length is passed along, so a zero byte in the message would not cut it short.
    return fervane::fixtures::Crlf(std::string_view(lf.constData(), std::size_t(lf.size())));
}

// One message as the host stores it: every OnMessageData line with CR LF.
struct Fetched {
    std::string Bytes;
    std::string Subject;
};

// A mailbox user that keeps what the session reports. The handlers hold a pointer to this object,
// so it must stay where it was built.
struct Client {
    GetMail gm;
    std::vector<Fetched> fetched;
    std::vector<std::string> headers;
    std::vector<std::string> errors;
    // The lines of the message now arriving; OnMessageLoaded moves them on to fetched and empties
    // it for the next one.
    std::string current;
    int done = 0;
    bool deleteAll = false;
    // An empty text skips nothing, not even a message with an empty subject.
    std::string skipSubject;
    QTemporaryDir partDir;
    std::vector<std::pair<std::string, long long>> stored;  // path, Size

    explicit Client(const Dovecot& d)
    {
        gm.SetMail_Server("127.0.0.1");
        gm.Mail_Port = d.port();
        gm.User_ID = d.user().toStdString();
        gm.User_Password = d.password().toStdString();
        gm.TimeoutConnect = 10;
        gm.OnMailError = [this](GetMail&, GetMailError, const std::string& t) { errors.push_back(t); };
        gm.OnMessageData = [this](GetMail&, const std::string& line) { current += line + "\r\n"; };
        gm.OnMessageLoaded = [this](GetMail& g) {
            fetched.push_back({current, g.Msg_Subject});
            current.clear();
            g.Opt_Delete = deleteAll;
        };
        gm.OnHeadersLoaded = [this](GetMail& g) {
            headers.push_back(g.Msg_Subject);
            g.Opt_Skip = !skipSubject.empty() && g.Msg_Subject == skipSubject;
        };
        gm.OnAttachmentGetLocation = [this](GetMail&, TMIMEAttachmentPtr a) {
            // The location is chosen here, before the part is stored. The folder goes away with
            // the Client, so stored files must be read while it lives.
            a->Location = partDir.filePath(QString::fromStdString(a->FileName)).toStdString();
        };
        gm.OnAttachmentStored = [this](GetMail&, TMIMEAttachmentPtr a) { stored.emplace_back(a->Location, a->Size); };
        gm.OnDone = [this](GetMail&) { ++done; };
    }

    bool Run()
    {
        // The count goes on over several runs, so the wait is for one more than before and not for
        // a fixed number.
        int before = done;
        // The fetched messages and headers are those of the latest run only. The errors are not
        // cleared, so one error makes all later runs return false, and UID_List stays in gm for
        // the next session to compare with.
        fetched.clear();
        headers.clear();
        gm.SetMail_Action(TGetMailAction::Get_Mail);
        return WaitUntil([&] { return done > before; }, 30000) && errors.empty()
               && gm.Last_Error == GetMailError::No_Error;
    }
};

// Lines end in LF, as in a fixture file; compare with Crlf of it. The subject is also the
// Message-ID, so different subjects give different ids.
QByteArray Message(const QByteArray& subject, const QByteArray& body)
{
    return "From: a@example.org\nTo: b@example.org\nSubject: " + subject + "\nMessage-ID: <" + subject
           + "@x>\n\n" + body;
}

}  // namespace

TEST(GetMailDovecot, FetchLeaveOnServerThenOnlyNewByUidl)
{
    Dovecot server;
    FERVANE_START_DOVECOT(server);
    // On the wire ".hidden dot" travels as "..hidden dot" and "..two dots" as "...two dots".
    // Exactly one dot must come off each, and the empty line in the body must survive.
    const QByteArray m1 = Message("one", "line\n.hidden dot\n..two dots\n\nend\n");
    const QByteArray m2 = Message("=?ISO-8859-1?Q?Caf=E9_au_lait?=", "body\n");
    server.addMessage(m1);
    server.addMessage(m2);

    Client c(server);
    ASSERT_TRUE(c.Run()) << server.log().toStdString();
    ASSERT_EQ(c.fetched.size(), 2u);
    EXPECT_EQ(c.fetched[0].Bytes, Crlf(m1));  // byte for byte, dots restored
    // The subject is decoded to UTF-8: =E9 becomes the two bytes C3 A9 and each underscore a
    // blank. The stored bytes keep the encoded form.
    EXPECT_EQ(c.fetched[1].Subject, "Caf\xC3\xA9 au lait");
    EXPECT_EQ(c.fetched[1].Bytes, Crlf(m2));
    EXPECT_EQ(server.messageCount(), 2);  // left on the server
    EXPECT_EQ(c.gm.UID_List.size(), 2u);

    // A second session with the ids kept fetches only the new message.
    const QByteArray m3 = Message("three", "new\n");
    server.addMessage(m3);
    ASSERT_TRUE(c.Run());
    // Both older messages are still in the box, so a count of one shows that their kept ids held
    // them back.
    ASSERT_EQ(c.fetched.size(), 1u);
    EXPECT_EQ(c.fetched[0].Bytes, Crlf(m3));
    EXPECT_EQ(c.gm.UID_List.size(), 3u);
    EXPECT_EQ(c.done, 2);
}

TEST(GetMailDovecot, DeleteAndPreviewWithSkip)
{
    Dovecot server;
    FERVANE_START_DOVECOT(server);
    server.addMessage(Message("keep", "a\n"));
    server.addMessage(Message("big", "b\n"));
    server.addMessage(Message("last", "c\n"));

    // Dovecot offers PIPELINING: what a command does not depend on goes out
    // before the replies it would wait for in lock-step.
    std::vector<std::string> order;
    // The handlers refer to order, which is therefore declared before the clients that use it.
    auto record = [&order](Client& c) {
        c.gm.OnMailInfo = [&order](GetMail&, GetMailInfo i, const std::string& a) {
            if (i == GetMailInfo::Data_Sent)
                order.push_back(a.substr(0, a.size() - 2));
        };
        // The capture copies the client's own handler before the assignment replaces it, and the
        // new one calls that copy. Otherwise fetched would stay empty and deleteAll would have no
        // effect.
        c.gm.OnMessageLoaded = [&order, loaded = c.gm.OnMessageLoaded](GetMail& g) {
            order.push_back("loaded");
            loaded(g);
        };
    };
    Client preview(server);
    preview.gm.Opt_Preview = true;
    preview.skipSubject = "big";
    record(preview);
    ASSERT_TRUE(preview.Run()) << server.log().toStdString();
    // All three TOPs go out together, and RETR 1 and RETR 3 both leave before the first message is
    // loaded. RETR 2 is absent because its header was skipped. The password is masked in the event
    // text.
    EXPECT_EQ(order, (std::vector<std::string>{"CAPA", "USER " + server.user().toStdString(), "PASS ********",
                                               "UIDL", "LIST", "TOP 1 0", "TOP 2 0", "TOP 3 0", "RETR 1", "RETR 3",
                                               "loaded", "loaded", "QUIT"}));
    EXPECT_EQ(preview.headers, (std::vector<std::string>{"keep", "big", "last"}));
    ASSERT_EQ(preview.fetched.size(), 2u);
    EXPECT_EQ(preview.fetched[0].Subject, "keep");
    EXPECT_EQ(preview.fetched[1].Subject, "last");
    EXPECT_EQ(preview.gm.UID_List.size(), 3u);  // the skipped one counts as known
    EXPECT_EQ(server.messageCount(), 3);

    // A client that knows nothing and deletes what it fetched empties the box.
    Client del(server);
    del.deleteAll = true;
    record(del);
    order.clear();
    ASSERT_TRUE(del.Run());
    // The RETRs can go out together, but each DELE has to follow its own "loaded", because the
    // handler decides there whether to delete. Without preview or a size limit there is no LIST.
    EXPECT_EQ(order, (std::vector<std::string>{"CAPA", "USER " + server.user().toStdString(), "PASS ********",
                                               "UIDL", "RETR 1", "RETR 2", "RETR 3", "loaded", "DELE 1", "loaded",
                                               "DELE 2", "loaded", "DELE 3", "QUIT"}));
    EXPECT_EQ(del.fetched.size(), 3u);
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(GetMailDovecot, Base64AttachmentStoredByteForByte)
{
    Dovecot server;
    FERVANE_START_DOVECOT(server);
    // 70000 is one more than a multiple of three, so the base64 text of 93336 characters ends in
    // padding.
    QByteArray bytes(70000, '\0');
    auto* rng = QRandomGenerator::global();
    // Random values from 0 to 255 bring in zero bytes and line ends, which any handling of the
    // data as text would damage.
    for (auto& b : bytes)
        b = static_cast<char>(rng->bounded(256));
    QByteArray b64 = bytes.toBase64();
    QByteArray body = "This is MIME.\n--sep\nContent-Type: text/plain\n\nSee the file.\n--sep\n"
                      "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                      "Content-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=\"data.bin\"\n\n";
    // Lines of 76 characters; mid returns what is left at the end, here 8 characters after 1228
    // full lines.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        body += b64.mid(i, 76) + "\n";
    body += "--sep--\n";
    server.addMessage("From: a@x\nSubject: file\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"sep\"\n\n"
                      + body);

    Client c(server);
    ASSERT_TRUE(c.Run()) << server.log().toStdString();
    ASSERT_EQ(c.stored.size(), 1u);
    // Size counts the decoded bytes, 70000, and not the longer base64 text.
    EXPECT_EQ(c.stored[0].second, bytes.size());
    QFile f(QString::fromStdString(c.stored[0].first));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print both contents.
    EXPECT_TRUE(f.readAll() == bytes);
}

TEST(GetMailDovecot, PreviewSizeIsTheServersSizeAndSkipAvoidsRetr)
{
    // Dovecot answers TOP with a bare "+OK": Msg_Size in OnHeadersLoaded
    // comes from LIST and is the message's size as the server serves it, so
    // a size limit applied there refuses the large message before its RETR.
    Dovecot server;
    FERVANE_START_DOVECOT(server);
    const QByteArray small1 = Message("small", "a\n");
    // The body alone is 9004 bytes with CR LF, well over the limit of 4096, while the other two
    // messages stay far below it.
    const QByteArray big = Message("big", QByteArray(6000, 'x') + "\n" + QByteArray(3000, 'y') + "\n");
    // The line with a leading dot shows that the listed size counts the message itself, without
    // the dot added for sending.
    const QByteArray small2 = Message("last", "c\n.dot\n");
    server.addMessage(small1);
    server.addMessage(big);
    server.addMessage(small2);

    Client c(server);
    c.gm.Opt_Preview = true;
    const long long limit = 4096;
    std::vector<std::pair<std::string, long long>> sizes;
    std::vector<std::string> sent;
    // Replaces the Client's own handler, so headers and skipSubject play no part in this test.
    c.gm.OnHeadersLoaded = [&](GetMail& g) {
        sizes.emplace_back(g.Msg_Subject, g.Msg_Size);
        // A message of exactly the limit is still fetched, and a limit of 0 would mean none.
        g.Opt_Skip = limit > 0 && limit < g.Msg_Size;
    };
    c.gm.OnMailInfo = [&](GetMail&, GetMailInfo i, const std::string& a) {
        if (i == GetMailInfo::Data_Sent)
            sent.push_back(a.substr(0, a.size() - 2));
    };
    ASSERT_TRUE(c.Run()) << server.log().toStdString();
    const std::vector<std::pair<std::string, long long>> expected = {
        {"small", static_cast<long long>(Crlf(small1).size())},
        {"big", static_cast<long long>(Crlf(big).size())},
        {"last", static_cast<long long>(Crlf(small2).size())}};
    EXPECT_EQ(sizes, expected);
    ASSERT_EQ(c.fetched.size(), 2u);
    EXPECT_EQ(c.fetched[0].Bytes, Crlf(small1));
    EXPECT_EQ(c.fetched[1].Bytes, Crlf(small2));
    // One listing serves the whole session; it is not asked again for each message.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 1);
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "TOP 2 0") != sent.end());
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "RETR 2") == sent.end());
    EXPECT_EQ(server.messageCount(), 3);
    EXPECT_EQ(c.gm.UID_List.size(), 3u);
}
