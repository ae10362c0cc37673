// Hostile input: UIDL listings and sizes that try to make the POP3 component
// ask for a message that was not listed or take a wrapped number; From and
// Subject values that try to add SMTP commands, recipients or header lines;
// stored messages that try to end DATA early (SMTP smuggling); mailbox names
// that try to leave the Log folder; and the password, which must appear in no
// output but the configuration file, itself never readable by others.
#include "tests/delivery/ForwardFixture.h"

#include "delivery/MailboxLog.h"
#include "pop3/GetMail.h"
#include "settings/Password.h"
#include "smtp/BlockFile.h"
#include "smtp/DataWriter.h"
#include "smtp/MessageComposer.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "store/SafeFileName.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace fervane::delivery {
namespace {


// Every regular file below `folder`, with its path.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.push_back(it.next().toStdString());
    std::sort(files.begin(), files.end());
    return files;
}

// --- UIDL listings and sizes ---------------------------------------------------

TEST(HostileListing, OnlyListedNumbersAreAskedForAndNoSizeWraps)
{
    const std::string hugeId(1024 * 1024, 'i');
    std::string listing = "+OK\r\n";
    // Numbers 1, 2, 4, 5 and 6 may be fetched. The other lines lack an id, have a CR in it, are
    // not in the form number, blank, id, or carry a number that is no positive int: 2147483648 is
    // one above the int range, and 4294967297 is 2^32 + 1, which cut to 32 bits would pass for
    // message 1. Number 6 is listed twice and keeps its first id.
    for (const std::string& line : {"1 " + hugeId, std::string("3"), std::string("x abc"), std::string("0 zero"),
                                    std::string("-1 negative"), std::string("2147483648 big"),
                                    std::string("18446744073709551616 huge"), std::string("4294967297 wraps-to-1"),
                                    std::string("2 good"), std::string("4 dup"), std::string("5 DUP"),
                                    std::string("6 first"), std::string("6 second"), std::string("7 "),
                                    std::string("8 cr\rin-id"), std::string(" 9 blank"), std::string("10\tx"),
                                    std::string("+11 plus")})
        listing += line + "\r\n";
    listing += ".\r\n";

    // Each listed message comes with a size the reader must not wrap: in the
    // LIST reply (which a preview's bare TOP reply leaves to it) and in the
    // RETR reply.
    struct Fetch {
        int number;
        std::string size;
        // What Msg_Size must be when the headers are loaded; a size too big for a long long counts
        // as 0.
        long long expected;
    };
    // 4294967296 is 2^32, which 32 bits would turn into 0, so it must come through in full.
    // 18446744073709551616 is 2^64 and does not fit in 64 bits either, so 0 is expected.
    const std::vector<Fetch> fetches = {
        {1, std::string(99, '9'), 0},
        {2, "2147483648", 2147483648LL},
        {4, "4294967296", 4294967296LL},
        {5, "12", 12},  // "DUP" is not "dup"
        {6, "18446744073709551616", 0},
    };
    std::string scan = "+OK\r\n";
    for (const Fetch& f : fetches)
        scan += std::to_string(f.number) + " " + f.size + "\r\n";
    scan += "3 -1\r\n0 5\r\n.\r\n";
    Script s{"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK", "C: UIDL"};
    s.sendBytes(listing).expect("LIST").sendBytes(scan);
    for (const Fetch& f : fetches) {
        const std::string n = std::to_string(f.number);
        s.expect("TOP " + n + " 0").send("+OK").send("Subject: m" + n).send(".");
        s.expect("RETR " + n).send("+OK " + f.size + " octets").send("Subject: m" + n).send(".");
        s.expect("DELE " + n).send("+OK");
    }
    s.expect("QUIT").send("+OK").close();
    ScriptedServer server;
    server.addScript(s);
    ASSERT_TRUE(server.listen());

    GetMail gm;
    gm.User_ID = "joe";
    gm.User_Password = "pw";
    gm.TimeoutConnect = 5;
    std::vector<int> numbers;
    std::vector<long long> sizes, loadedSizes;
    int done = 0;
    gm.Opt_Preview = true;
    // Runs after the TOP reply and before RETR, so the size seen here can come from the LIST reply
    // alone.
    gm.OnHeadersLoaded = [&](GetMail& g) { sizes.push_back(g.Msg_Size); };
    gm.OnMessageLoaded = [&](GetMail& g) {
        numbers.push_back(g.Msg_Number);
        loadedSizes.push_back(g.Msg_Size);
        g.Opt_Delete = true;
    };
    gm.OnDone = [&](GetMail&) { ++done; };
    gm.SetMail_Server(server.host());
    gm.Mail_Port = server.port();
    gm.SetMail_Action(pop3::TGetMailAction::Get_Mail);
    ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 15000));
    // The condition stays false, so this waits out the 100 ms and gives a second OnDone time to
    // arrive before the count is checked.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(server.ok()) << server.report();
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5, 6}));
    std::vector<long long> expected;
    for (const Fetch& f : fetches)
        expected.push_back(f.expected);
    EXPECT_EQ(sizes, expected);
    // The size counts before a message is fetched (the size limit); once
    // the header is in, it is cleared, and no RETR reply's size is taken.
    EXPECT_EQ(loadedSizes, std::vector<long long>(fetches.size(), 0));
    // Ids are compared with their case, so "dup" and "DUP" both stay, and the 1 MiB id is kept
    // whole.
    EXPECT_EQ(gm.UID_List, (std::vector<std::string>{hugeId, "good", "dup", "DUP", "first"}));
}

// Without UIDL the STAT count says which numbers exist: one that does not fit
// names none of them.
TEST(HostileListing, StatCountsThatDoNotFitAskForNothing)
{
    // Each count would go wrong in its own way if read loosely: 18446744073709551617 is 2^64 + 1
    // and would wrap to 1, and "99x" would give 99 if reading stopped at the first non-digit.
    for (const std::string count : {"2147483648", "18446744073709551617", "-1", "99x"}) {
        SCOPED_TRACE(count);
        ScriptedServer server;
        // UIDL is refused, which sends the client on to STAT. The wildcard after it takes whatever
        // command comes next, so a RETR would not break the script; that is why the received lines
        // are searched for one below.
        server.addScript({"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK", "C: UIDL", "S: -ERR no",
                          "C: STAT", "S: +OK " + count + " 100", "C: *", "S: +OK", "X"});
        ASSERT_TRUE(server.listen());
        GetMail gm;
        gm.User_ID = "joe";
        gm.User_Password = "pw";
        gm.TimeoutConnect = 5;
        int done = 0, loaded = 0;
        gm.OnMessageLoaded = [&](GetMail&) { ++loaded; };
        gm.OnDone = [&](GetMail&) { ++done; };
        gm.SetMail_Server(server.host());
        gm.Mail_Port = server.port();
        gm.SetMail_Action(pop3::TGetMailAction::Get_Mail);
        ASSERT_TRUE(WaitUntil([&] { return done > 0; }, 10000));
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(loaded, 0);
        for (const std::string& line : server.receivedLines(0))
            EXPECT_EQ(line.rfind("RETR", 0), std::string::npos) << line;
    }
}

// --- Envelope and header injection ------------------------------------------------

// Answers whatever comes; records it. A client that refuses a value itself
// may close early: that shows as a mismatch, which is not judged here.
Script Tolerant()
{
    // The replies fit a greeting, the sender, two recipients and DATA, then the message up to its
    // "." line and a last command.
    return Script{"S: 220 ready", "C: *", "S: 250 hello", "C: *", "S: 250 ok", "C: *", "S: 250 ok", "C: *",
                  "S: 250 ok", "C: *", "S: 354 go", "U: .", "S: 250 queued", "C: *", "S: 221 bye"};
}

using HostileForwarding = ForwardFixture;

// Sends each From and Subject through Forward, once inline and once as an attachment, and judges
// the bytes the server got. A message may be refused or sent. Either way the commands before DATA
// must name no recipient but the mailbox's own, and in the attachment form the composed header
// must gain no line.
TEST_F(HostileForwarding, FromAndSubjectCannotAddCommandsRecipientsOrHeaderLines)
{
    const std::string evil = "RCPT TO:<evil@example.net>";
    const std::vector<std::pair<std::string, std::string>> rows = {
        // From value, Subject value
        {"ann@example.org\r" + evil, "plain"},
        {"<ann@example.org\r" + evil + ">", "plain"},
        {std::string("<ann@example.org>\0", 18) + evil, "plain"},
        {"\"Ann\" <ann@example.org>>", "plain"},
        {"<ann@example.org> " + evil, "plain"},
        {"<" + std::string(300, 'a') + "@example.org>", std::string(400, 's')},
        {"ann@example.org", "hi\rBcc: evil@example.net"},
        {"ann@example.org", std::string("hi\0Bcc: evil@example.net", 24)},
        {"\"Ann\rBcc: evil@example.net\" <ann@example.org>", "x"},
    };
    SetOption(settings::kSMTPTimeout, "2");
    mail.KeepConnectionOpen = false;
    for (const bool attachment : {false, true}) {
        SetOption(settings::kSendAsAttachment, attachment ? "1" : "0");
        for (const auto& [from, subject] : rows) {
            SCOPED_TRACE(fixtures::Printable(from + " | " + subject, 120) + (attachment ? " (attachment)" : " (inline)"));
            ScriptedServer server;
            server.addScript(Tolerant());
            ASSERT_TRUE(server.listen());
            UseServer(server.host(), server.port());
            const auto files = StoreMessages(
                {"From: " + from + "\r\nTo: joe@pop.example.test\r\nSubject: " + subject + "\r\n\r\nbody\r\n"});
            windowDone = 0;
            count = 0;
            Forward(context, box, mail, count);
            EXPECT_EQ(windowDone, 1);
            if (count == 0) {
                EXPECT_EQ(ListedOnDisk(), files) << "a message not sent stays waiting";
            }

            const std::string received = server.received(0);
            const std::size_t dataAt = received.find("\r\nDATA\r\n");
            // The + 2 keeps the CR LF of the last command, which the search matched as the start
            // of "\r\nDATA\r\n". The loop can then demand a CR LF after each command. With no
            // DATA, all that came is taken as commands.
            const std::string commands = received.substr(0, dataAt == std::string::npos ? received.size() : dataAt + 2);
            int recipients = 0;
            for (std::size_t at = 0; at < commands.size();) {
                const std::size_t end = commands.find("\r\n", at);
                ASSERT_NE(end, std::string::npos) << fixtures::Printable(commands);
                const std::string line = commands.substr(at, end - at);
                // The line was cut at CR LF, so a CR or LF still in it is a lone one, which some
                // servers take as a line end. The length 3 makes the NUL part of the set.
                EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << fixtures::Printable(line);
                EXPECT_LE(line.size(), 512u);
                // The sender may be any address a From value names; the
                // recipients are the mailbox's, and only they.
                if (line.rfind("RCPT", 0) == 0) {
                    EXPECT_TRUE(line == "RCPT TO:<dest1@example.test>" || line == "RCPT TO:<dest2@example.test>")
                        << fixtures::Printable(line);
                    ++recipients;
                } else if (line.rfind("MAIL FROM:", 0) != 0) {
                    EXPECT_EQ(line.find("evil"), std::string::npos) << fixtures::Printable(line);
                }
                at = end + 2;
            }
            EXPECT_TRUE(recipients == 0 || recipients == 2) << recipients;
            // Inline, the stored message goes as the sender wrote it; the
            // composed header of the attachment form must get no line from a
            // value's CR or NUL.
            if (dataAt == std::string::npos || !attachment)
                continue;
            const std::string data = received.substr(dataAt + 8);
            const std::string head = data.substr(0, data.find("\r\n\r\n"));
            // The last header line has no CR LF, as head was cut before it. Its end is set to
            // head.size(), and at then becomes size + 2, which ends the loop.
            for (std::size_t at = 0; at <= head.size();) {
                std::size_t end = head.find("\r\n", at);
                if (end == std::string::npos)
                    end = head.size();
                const std::string line = head.substr(at, end - at);
                // rfind with position 0 matches at the start of the line alone, so "Bcc:" inside
                // the text of the Subject line is allowed.
                EXPECT_NE(line.rfind("Bcc:", 0), 0u) << fixtures::Printable(line);
                EXPECT_NE(line.rfind("RCPT", 0), 0u) << fixtures::Printable(line);
                at = end + 2;
            }
        }
    }
}

// --- SMTP smuggling ------------------------------------------------------------------

// What SendMail does with content: its DATA writer, nothing else.
class DataSink final : public smtp::TContentSink {
public:
    // One writer takes all the pieces of a message, so a line end or a leading dot split between
    // two SendContent calls has to come out as if it were whole. It writes into the caller's
    // string, which has to outlive the sink.
    explicit DataSink(std::string& out) : writer_(out) {}
    bool Aborted() const override { return false; }
    void SendContent(std::string_view content) override { writer_.Write(content); }
    void Notice(smtp::SendMailInfo, const std::string&) override {}
    void FailContent(smtp::SendMailError, const std::string& text) override { ADD_FAILURE() << text; }
    bool FeedData(std::string&) override { return false; }
    void finish() { writer_.Finish(); }

private:
    smtp::TDataWriter writer_;
};

// The content with every line end (CR LF, lone CR, lone LF) as CR LF and a
// last line end where it lacks one.
std::string Normalised(const std::string& content)
{
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A CR takes a following LF with it, so the pair gives one line end. "a\r\r\nb" becomes
        // "a\r\n\r\nb": the first CR stands alone, the second has its LF.
        if (content[i] == '\r') {
            out += "\r\n";
            if (i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else if (content[i] == '\n') {
            out += "\r\n";
        } else {
            out += content[i];
        }
    }
    // The min keeps the start position from going below zero for a single character: "." is
    // compared from 0 and becomes ".\r\n". Empty content stays empty and gets no line end.
    if (!out.empty() && out.compare(out.size() - std::min<std::size_t>(2, out.size()), 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

// Checks the DATA bytes (the terminator included); gives the unstuffed
// content, or a failure text.
testing::AssertionResult Unstuffed(const std::string& data, std::string& content)
{
    content.clear();
    // Lone CR and LF are ruled out first, since the loop below splits at CR LF alone and would
    // pass over them. A server that takes one as a line end could see DATA end at another place.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'))
            return testing::AssertionFailure() << "bare CR at " << i;
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            return testing::AssertionFailure() << "bare LF at " << i;
    }
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t end = data.find("\r\n", at);
        if (end == std::string::npos)
            return testing::AssertionFailure() << "unterminated last line";
        std::string line = data.substr(at, end - at);
        at = end + 2;
        // Looked at before the stuffing rule, since a single dot is the terminator and not
        // content. Nothing may follow it: a server would read what comes behind it as commands.
        if (line == ".") {
            if (at != data.size())
                return testing::AssertionFailure() << "a terminator before the end, at " << end;
            return testing::AssertionSuccess();
        }
        // A content line that starts with a dot must arrive with one more: "." comes as "..", and
        // erasing the first dot gives back ".". A single leading dot, as in ".x", is a failure.
        if (!line.empty() && line[0] == '.') {
            if (line.size() < 2 || line[1] != '.')
                return testing::AssertionFailure() << "unstuffed leading dot at " << at;
            line.erase(0, 1);
        }
        content += line + "\r\n";
    }
    return testing::AssertionFailure() << "no terminator";
}

// Gives the fixed messages first, then randomCount random ones. The fixed ones set dots between
// mixes of CR LF, lone CR, lone LF and NUL, or at the very start or end, and include texts with no
// dot at all.
std::vector<std::string> SmugglingMessages(std::size_t randomCount)
{
    std::vector<std::string> messages = {
        "a\r\n.\r\nMAIL FROM:<x@y>\r\n",  "a\n.\nRCPT TO:<x@y>\n",   "a\r.\rDATA\r",
        "a\r\n.\nQUIT\r\n",               "a\n.\r\nQUIT\r\n",        "a\r.\r\nQUIT\r\n",
        "a\r\n.\rQUIT\r\n",               "a\r\n.\r\r\nQUIT\r\n",    std::string("a\r\n\0.\r\nx\r\n", 10),
        std::string("a\r\n.\0\r\nx", 9), ".\r\n",                   "..\r\n",
        ".",                              "..",                      "\r\n.\r\n",
        "\n.\n",                          "\r.\r",                   "x\r\n.",
        "x\r\n..\r\n.\r\n",               "",                        "\r",
        "\n",                             "\r\n",                    "x\r",
        "\r\r\n.\n\n.\r\r.\r\n",
    };
    // The seed is fixed and mt19937 gives the same numbers everywhere, so the index of a failing
    // message names the same message in the next run.
    std::mt19937 random(20261222);
    const char alphabet[] = {'a', 'b', '.', '.', '\r', '\n', '\n', '\0', ' ', ':'};
    for (std::size_t n = 0; n < randomCount; ++n) {
        std::string m;
        // Counts steps, not bytes, from 0 to 199: on average a quarter of them add a whole line of
        // one or two dots.
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) {
            switch (random() % 8) {
            case 0: m += "\r\n.\r\n"; break;
            case 1: m += "\r\n..\r\n"; break;
            default: m += alphabet[random() % sizeof alphabet]; break;
            }
        }
        messages.push_back(m);
    }
    return messages;
}

TEST_F(HostileForwarding, StoredMessagesCannotEndDataEarly)
{
    const auto messages = SmugglingMessages(10000);
    // One file in memory, rewritten for each message and opened by name as
    // a stored message is.
    const int fd = ::memfd_create("stored.eml", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Opening this name gives a new file position at the start each time, so where one message's
    // reading ended does not matter to the next.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::size_t index = 0;
    for (const std::string& message : messages) {
        // Emptied first, as a message shorter than the one before would otherwise keep that one's
        // tail.
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
        smtp::TBlockFile file;
        ASSERT_TRUE(file.Open(path));
        std::string data;
        DataSink sink(data);
        smtp::SendStoredMessage(file, "stored.eml", {}, sink);
        sink.finish();
        std::string content;
        // The dot rules must hold up to a single terminator at the very end, and the content must
        // then equal the stored one with its line ends made CR LF, so that nothing was dropped to
        // get there. ASSERT stops at the first bad message instead of reporting thousands.
        ASSERT_TRUE(Unstuffed(data, content)) << "message " << index << ": " << fixtures::Printable(message);
        ASSERT_EQ(content, Normalised(message)) << "message " << index << ": " << fixtures::Printable(message);
        ++index;
    }
    ::close(fd);
}

// The same through the real component and mailbox on a socket, for the known
// sequences and a sample of the random ones.
TEST_F(HostileForwarding, SmugglingSequencesOverTheWire)
{
    auto messages = SmugglingMessages(40);
    // The hostile text becomes the body, right behind the empty line, so ".\r\n" has its dot at
    // the start of a line.
    for (auto& m : messages)
        m = "From: ann@example.org\r\nTo: joe@pop.example.test\r\nSubject: s\r\n\r\n" + m;
    ScriptedServer server;
    // One script for each message: with KeepConnectionOpen off each has a connection of its own.
    // Comparing received(i) with messages[i] below relies on sending in the order stored.
    for (std::size_t i = 0; i < messages.size(); ++i)
        server.addScript(Script{"S: 220 ready", "C: *", "S: 250 hello", "C: *", "S: 250 ok", "C: *", "S: 250 ok",
                                "C: *", "S: 250 ok", "C: DATA", "S: 354 go", "U: .", "S: 250 queued", "C: QUIT",
                                "S: 221 bye"});
    ASSERT_TRUE(server.listen());
    UseServer(server.host(), server.port());
    SetOption(settings::kSendAsAttachment, "0");
    mail.KeepConnectionOpen = false;
    StoreMessages(messages);
    Forward(context, box, mail, count);
    EXPECT_TRUE(server.waitFinished(10000)) << server.report();
    EXPECT_TRUE(server.ok()) << server.report();
    ASSERT_EQ(count, static_cast<std::int32_t>(messages.size()));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string received = server.received(i);
        const std::size_t at = received.find("\r\nDATA\r\n");
        ASSERT_NE(at, std::string::npos);
        // The last QUIT is the client's own; several messages carry "QUIT\r\n" in their text, and
        // a search from the front would cut the data there.
        const std::size_t quit = received.rfind("QUIT\r\n");
        const std::string data = received.substr(at + 8, quit - at - 8);
        std::string content;
        ASSERT_TRUE(Unstuffed(data, content)) << i << ": " << fixtures::Printable(data);
        EXPECT_EQ(content, Normalised(messages[i])) << i;
    }
}

// --- File names ----------------------------------------------------------------------

using HostileNames = ForwardFixture;

TEST_F(HostileNames, MailboxNamesStayInsideTheirFoldersAndSurviveTheFile)
{
    struct Row {
        std::string user, server;
        bool storable;  // the configuration file can hold it
    };
    // Slashes, dot folders, a NUL and parts of 300 characters. "%2F" has to come back from the
    // file as these three characters, not as a slash.
    const std::vector<Row> rows = {
        {"../x", "pop.example.org", true},   {"joe", "../../x", true},
        {"/abs", "/etc", true},              {"a/b", "c/d", true},
        {std::string("nu\0l", 4), "pop", false}, {std::string(300, 'u'), std::string(300, 's'), true},
        {"..", ".", true},                   {"%2F", "x", true},
    };
    const std::string logFolder = store::LogFolder();
    for (const Row& row : rows) {
        SCOPED_TRACE(fixtures::Printable(row.user + " - " + row.server, 60));
        mailboxes::TPOP3Box named;
        named.FUserID = row.user;
        named.FServer = row.server;
        named.FUseLog = true;
        named.FPassword = "pw";
        const std::string name = named.DisplayName();

        const std::string logPath = store::MailboxLogPath(name);
        const std::string idsPath = store::KnownIdsFileName(name);
        EXPECT_EQ(host::FolderOf(logPath) + "/", logFolder);
        EXPECT_EQ(host::FolderOf(idsPath), home);
        WriteLog(named, "a record");
        EXPECT_TRUE(store::AppendKnownId(idsPath, "id-1")) << std::strerror(errno);
        EXPECT_TRUE(host::FileExists(logPath));
        EXPECT_TRUE(host::FileExists(idsPath));
        named.FLogStream.reset();
        // Nothing was created anywhere else.
        for (const std::string& file : FilesBelow(dir.path().toStdString())) {
            const std::string folder = host::FolderOf(file);
            EXPECT_TRUE(folder + "/" == logFolder || folder == home) << file;
        }

        const bool saved = named.SaveToIni(setup->ConfigIni.get());
        EXPECT_EQ(saved, row.storable);
        if (!row.storable)
            continue;
        // A fresh box, loaded by the display name, so that user and server must come from the file
        // and not from the box that was saved.
        mailboxes::TPOP3Box back;
        back.LoadFromIni(setup->ConfigIni.get(), name);
        EXPECT_EQ(back.FUserID, row.user);
        EXPECT_EQ(back.FServer, row.server);
        EXPECT_EQ(back.DisplayName(), name);
    }
}

// --- Secrets -------------------------------------------------------------------------

using Secrets = ForwardFixture;

// Saves a mailbox, runs one download that works and one that is refused, then looks for the
// password, plain and scrambled, in the texts shown, the logs and the files below home.
TEST_F(Secrets, PasswordAppearsOnlyInTheConfigurationFile)
{
    const std::string password = "Pw-s3cr3t!x";
    const std::string scrambled = settings::ScramblePassword(password);
    const mode_t savedMask = ::umask(0);  // the file's mode must not depend on the caller's mask

    // The temporary file of every write is checked while it exists.
    std::vector<std::string> openModes;
    setup->ConfigIni->SetFaultHook([&](host::IniFile::WriteStage stage) {
        if (stage != host::IniFile::WriteStage::BeforeRename && stage != host::IniFile::WriteStage::TempWritten)
            return true;
        for (const std::string& file : FilesBelow(home)) {
            struct stat st {};
            // The prefix match takes in the configuration file itself and a temporary file whose
            // name begins with its name. 077 covers the bits for group and others; one of them set
            // is enough to be noted.
            if (file.rfind(setup->ConfigIni->FileName(), 0) == 0 && ::stat(file.c_str(), &st) == 0 &&
                (st.st_mode & 077) != 0)
                openModes.push_back(file);
        }
        return true;
    });

    mailboxes::TPOP3Box pop;
    pop.FServer = "127.0.0.1";
    pop.FUserID = "joe";
    pop.FPassword = password;
    pop.FUseLog = true;
    pop.FTimeout = 5;
    pop.FToAddresses = {"dest@example.org"};
    ASSERT_TRUE(pop.SaveToIni(setup->ConfigIni.get()));

    ScriptedServer server;
    server.addScript({"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS " + password, "S: +OK in", "C: UIDL",
                      "S: +OK", "S: 1 u1", "S: .", "C: RETR 1", "S: +OK", "S: Subject: s", "S: ", "S: body", "S: .",
                      "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"});
    server.addScript({"S: +OK ready", "C: USER joe", "S: -ERR wrong password " + password});
    ASSERT_TRUE(server.listen());
    pop.FPort = server.port();

    GetMail gm;
    std::vector<std::string> shown;
    int done = 0;
    gm.OnMailInfo = [&](GetMail&, pop3::GetMailInfo, const std::string& text) { shown.push_back(text); };
    gm.OnMailError = [&](GetMail&, pop3::GetMailError, const std::string& text) { shown.push_back(text); };
    context.Download.Done = [&](GetMail&) { ++done; };
    for (int session = 1; session <= 2; ++session) {
        StartDownload(context, pop, gm);
        ASSERT_TRUE(WaitUntil([&] { return done == session && !pop.Busy(); }, 10000));
    }
    EXPECT_TRUE(server.ok()) << server.report();
    pop.FLogStream.reset();
    ::umask(savedMask);
    // The hook refers to openModes, a local of this test, while ConfigIni belongs to the fixture's
    // setup and outlives it.
    setup->ConfigIni->SetFaultHook({});

    auto holds = [&](const std::string& text) {
        return text.find(password) != std::string::npos || text.find(scrambled) != std::string::npos;
    };
    std::vector<std::string> all = shown;
    all.insert(all.end(), logLines.begin(), logLines.end());
    all.insert(all.end(), errorLog.begin(), errorLog.end());
    all.insert(all.end(), windowErrors.begin(), windowErrors.end());
    for (const std::string& text : all)
        EXPECT_FALSE(holds(text)) << fixtures::Printable(text);
    // (The second server echoes the password in its refusal: that text must
    // not come through either.)
    bool sawPassLine = false;
    // Makes sure there was something to search: with no PASS line shown, the checks above would
    // pass without having tested the masking.
    for (const std::string& text : shown)
        sawPassLine |= text.rfind("PASS ", 0) == 0;
    EXPECT_TRUE(sawPassLine) << "the PASS line is shown, masked";

    const std::string ini = setup->ConfigIni->FileName();
    bool iniHolds = false;
    for (const std::string& file : FilesBelow(home)) {
        const std::string bytes = ReadFileBytes(file);
        if (file == ini) {
            iniHolds = holds(bytes);
            EXPECT_EQ(bytes.find(password), std::string::npos) << "scrambled, not plain";
            continue;
        }
        EXPECT_FALSE(holds(bytes)) << file;
    }
    // The plain form was ruled out in the loop, so this demands the scrambled one. It also shows
    // that the search finds the password where it is stored.
    EXPECT_TRUE(iniHolds);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(openModes.empty()) << openModes.front();
}

}  // namespace
}  // namespace fervane::delivery
