/*
 * Checks delivery of a stored message into a Maildir, from the line end filter and the file names
 * up to what a Dovecot server reads back. Expected contents come from the fixture LfLineEnds,
 * which is itself held against a written table before the later tests lean on it. The delivery
 * tests share a temporary folder that also serves as HOME. Two of them hand WriteToMaildir a table
 * of file calls, one to record which folders are synced, the other to make each call fail in turn.
 */
#include "store/MaildirWriter.h"

#include "support/host/Files.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/ImapPeek.h"
#include "tests/fixtures/Unprivileged.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::store {
namespace {

using fixtures::ReadAll;
using fixtures::LfLineEnds;

void WriteText(const std::string& path, const std::string& bytes)
{
    ASSERT_TRUE(host::WriteFileAtomically(path, bytes)) << path;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names = host::NamesStartingWith(folder, "");
    std::sort(names.begin(), names.end());
    return names;
}

// Finish must follow the last piece: a CR at the very end of the input can be judged only once it
// is known that no LF comes after it.
std::string Filtered(const std::vector<std::string_view>& pieces)
{
    TLineEndFilter filter;
    std::string out;
    for (const std::string_view piece : pieces)
        filter.Feed(piece, out);
    filter.Finish(out);
    return out;
}

TEST(MaildirLineEnds, OnlyCrLfBecomesLfInAnySplit)
{
    // Only the CR directly before an LF goes: of CR CR LF the first CR stays. The last row gives
    // its lengths, 9 and 7, because a string made from the bare literal would stop at the NUL.
    const struct {
        std::string wire, maildir;
    } rows[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"last line\r\nwithout end", "last line\nwithout end"},
        {"lone\rCR\r\n", "lone\rCR\n"},
        {"ends in CR\r", "ends in CR\r"},
        {"CR CR LF\r\r\n", "CR CR LF\r\n"},
        {"bare LF\nLF CR\n\r", "bare LF\nLF CR\n\r"},
        {"\r", "\r"},
        {"\r\r", "\r\r"},
        {"..dot\r\n.\r\n", "..dot\n.\n"},
        {std::string("NUL\0\r\n\xff\r\n", 9), std::string("NUL\0\n\xff\n", 7)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LfLineEnds(row.wire), row.maildir) << "the table itself: " << row.wire;
        const std::string_view wire(row.wire);
        EXPECT_EQ(Filtered({wire}), row.maildir) << row.wire;
        // Each cut from 0 to the full size, with an empty piece between the halves: when the cut
        // falls between CR and LF, the empty piece must not make the filter give up the CR.
        for (size_t cut = 0; cut <= wire.size(); ++cut)
            EXPECT_EQ(Filtered({wire.substr(0, cut), "", wire.substr(cut)}), row.maildir) << row.wire << " cut " << cut;
        std::vector<std::string_view> bytes;
        for (size_t at = 0; at < wire.size(); ++at)
            bytes.push_back(wire.substr(at, 1));
        EXPECT_EQ(Filtered(bytes), row.maildir) << row.wire << " byte by byte";
    }
}

TEST(MaildirNames, UniqueAndFreeOfSeparators)
{
    const struct {
        const char *host, *part;
    } hosts[] = {
        {"mail.example.org", "mail.example.org"},
        {"a/b:c", "a\\057b\\072c"},
        {"::", "\\072\\072"},
        {"", ""},
    };
    // A "/" would part the path and a ":" starts the flags in a Maildir name, so each becomes a
    // backslash and its three octal digits, 057 and 072.
    for (const auto& row : hosts)
        EXPECT_EQ(MaildirHostPart(row.host), row.part) << row.host;

    const std::regex form(R"(\d+\.M\d{1,6}P\d+Q\d+R[0-9a-f]{16}\.[^/:]+)");
    std::set<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = NewMaildirName();
        ASSERT_TRUE(std::regex_match(name, form)) << name;
        ASSERT_TRUE(names.insert(name).second) << "given twice: " << name;
    }
}

// A temporary folder that is also $HOME, and a stored message in it.
class MaildirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        const char* home = std::getenv("HOME");
        // Copied into a string, since setenv may make the pointer from getenv useless.
        oldHome = home ? home : "";
        ::setenv("HOME", root.c_str(), 1);
        stored = root + "/21Dec99000.eml";
    }
    void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }

    // Stored bytes with every kind of line end, CR LF across the reader's
    // 64 KiB pieces.
    static std::string Message()
    {
        std::string text = "From: a@example.org\r\nSubject: lines\r\n\r\n";
        while (text.size() < 65535)
            text += "a line of text\r\n";
        // Cut to 65535 bytes, so the CR added next is the last byte of the first 64 KiB piece and
        // its LF the first of the second. The loop stops at 65543 (39 bytes of header and 4094
        // lines of 16), so the cut leaves "a line o" at the end.
        text.resize(65535);
        text += "\r\nlone\rCR, bare LF\n";
        for (int i = 0; i < 20000; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        return text + "..\r\nlast line without end";
    }

    QTemporaryDir dir;
    std::string root, oldHome, stored;
};

TEST_F(MaildirTest, NewMaildirIsMadeDurablyAndHoldsTheMessageInLfForm)
{
    const std::string message = Message();
    WriteText(stored, message);
    std::vector<std::string> synced;
    host::TIoTable io = host::RealIo();
    // Taken out before the entry is replaced; a lambda calling io.fsync would call itself without
    // end.
    const auto fsync = io.fsync;
    io.fsync = [&](int fd) {
        // Asks /proc which path the descriptor stands for. readlink writes no closing NUL, so the
        // buffer starts zeroed and one byte is held back. Only folders are noted, and the real
        // sync still runs for files too.
        char target[4096] = {};
        if (::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0
            && host::FolderExists(target))
            synced.emplace_back(target);
        return fsync(fd);
    };

    // Written with "~" and a closing slash; the path in the outcome must show HOME put in and no
    // doubled slash. Neither Mail nor box exists yet, so both are made.
    const TMaildirDelivery outcome = WriteToMaildir(stored, "~/Mail/box/", io);
    ASSERT_TRUE(outcome.Delivered) << outcome.Text;
    const std::string maildir = root + "/Mail/box";
    for (const std::string& folder : {root + "/Mail", maildir, maildir + "/tmp", maildir + "/new", maildir + "/cur"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    const std::vector<std::string> delivered = Entries(maildir + "/new");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(outcome.Path, maildir + "/new/" + delivered[0]);
    EXPECT_EQ(ReadAll(outcome.Path), LfLineEnds(message));
    EXPECT_EQ(outcome.Size, int64_t(LfLineEnds(message).size()));
    EXPECT_EQ(ModeOf(outcome.Path), 0600u);
    EXPECT_TRUE(Entries(maildir + "/tmp").empty());
    EXPECT_TRUE(Entries(maildir + "/cur").empty());
    EXPECT_EQ(ReadAll(stored), message) << "the stored message is only read";
    // Each folder made has its entry synced, and new/ after the move.
    for (const std::string& folder : {root, root + "/Mail", maildir, maildir + "/new"})
        EXPECT_NE(std::find(synced.begin(), synced.end(), folder), synced.end()) << folder << " not synced";
    // The last folder sync has to come after the move into new/, or a power cut could lose the
    // entry of a message already reported as delivered.
    EXPECT_EQ(synced.back(), maildir + "/new");

    // Into the Maildir as it is now: nothing made, one more message.
    synced.clear();
    const TMaildirDelivery second = WriteToMaildir(stored, maildir, io);
    ASSERT_TRUE(second.Delivered) << second.Text;
    EXPECT_NE(second.Path, outcome.Path);
    EXPECT_EQ(Entries(maildir + "/new").size(), 2u);
    EXPECT_EQ(synced, std::vector<std::string>{maildir + "/new"});
}

// The N-th file call of a delivery into a new Maildir fails, for every N:
// nothing is delivered, nothing is left in tmp/ or new/, the error is in
// words, the stored message is unchanged. Only a close whose result does not
// matter (of the stored message, of a folder after its sync) may pass.
TEST_F(MaildirTest, EveryFailingFileCallLeavesNothingBehind)
{
    const std::string message = Message();
    WriteText(stored, message);
    struct TPlan {
        // failAt 0 never matches, since calls is raised before it is compared; the first run thus
        // only counts.
        int failAt = 0, calls = 0;
        std::string kind;
    } plan;
    const host::TIoTable real = host::RealIo();
    host::TIoTable io = real;
    // Only the call numbered failAt fails, so the cleaning up after it works for real. The
    // wrappers copy this lambda, but it refers to the one plan, so all kinds of call share a
    // single count. errno is set last, because storing the string might change it.
    const auto fault = [&plan](const char* kind, int error) {
        if (++plan.calls != plan.failAt)
            return false;
        plan.kind = kind;
        errno = error;
        return true;
    };
    io.open = [=](const char* path, int flags, mode_t mode) { return fault("open", EIO) ? -1 : real.open(path, flags, mode); };
    io.write = [=](int fd, const void* data, size_t size) -> ssize_t {
        return fault("write", ENOSPC) ? -1 : real.write(fd, data, size);
    };
    io.fsync = [=](int fd) { return fault("fsync", EIO) ? -1 : real.fsync(fd); };
    io.rename = [=](const char* from, const char* to) { return fault("rename", EIO) ? -1 : real.rename(from, to); };
    io.renameNoReplace = [=](const char* from, const char* to) {
        return fault("rename", EIO) ? -1 : real.renameNoReplace(from, to);
    };
    io.unlink = [=](const char* path) { return fault("unlink", EIO) ? -1 : real.unlink(path); };
    io.close = [=](int fd) {
        if (fault("close", EIO)) {
            // The descriptor is closed even when failure is reported; otherwise the many runs
            // would leave descriptors open.
            real.close(fd);
            return -1;
        }
        return real.close(fd);
    };
    io.syncfs = [=](int fd) { return fault("syncfs", EIO) ? -1 : real.syncfs(fd); };

    // A run without faults gives the number of calls to go through. Its Maildir lies one folder
    // below root like each box made later, so the later runs take the same path up to their
    // failing call.
    ASSERT_TRUE(WriteToMaildir(stored, root + "/clean", io).Delivered);
    const int total = plan.calls;
    ASSERT_GT(total, 10);
    std::set<std::string> kindsFailed;
    for (int n = 1; n <= total; ++n) {
        plan = {n, 0, ""};
        const std::string maildir = root + "/box" + std::to_string(n);
        const TMaildirDelivery outcome = WriteToMaildir(stored, maildir, io);
        ASSERT_FALSE(plan.kind.empty()) << "call " << n << " was not made";
        EXPECT_EQ(ReadAll(stored), message) << "call " << n;
        if (outcome.Delivered) {
            EXPECT_EQ(plan.kind, "close") << "call " << n << " failed, yet delivered";
            EXPECT_EQ(Entries(maildir + "/new").size(), 1u) << "call " << n;
            EXPECT_EQ(ReadAll(outcome.Path), LfLineEnds(message)) << "call " << n;
            continue;
        }
        kindsFailed.insert(plan.kind);
        EXPECT_TRUE(Entries(maildir + "/new").empty()) << "call " << n << " (" << plan.kind << ")";
        EXPECT_TRUE(Entries(maildir + "/tmp").empty()) << "call " << n << " (" << plan.kind << ")";
        const int error = plan.kind == "write" ? ENOSPC : EIO;
        EXPECT_EQ(outcome.Error, error) << "call " << n;
        EXPECT_NE(outcome.Text.find(std::strerror(error)), std::string::npos) << outcome.Text;
        EXPECT_TRUE(outcome.Text.find(maildir) != std::string::npos || outcome.Text.find(stored) != std::string::npos)
            << outcome.Text;
    }
    // unlink and syncfs are missing, which shows that an undisturbed delivery makes neither call:
    // a failing one would have to end up here or break the check for close above.
    EXPECT_EQ(kindsFailed, (std::set<std::string>{"open", "write", "fsync", "rename", "close"}));
}

TEST_F(MaildirTest, UnusablePathsAndMissingMessageAreRefusedInWords)
{
    WriteText(stored, "Subject: x\r\n\r\nbody\r\n");
    WriteText(root + "/file", "not a folder");
    // This Maildir is a folder and has its tmp/, but a plain file sits where new/ belongs, so the
    // fault comes from inside the Maildir and not from its path.
    ASSERT_TRUE(host::ForceFolders(root + "/newfile/tmp"));
    WriteText(root + "/newfile/new", "in the way");
    // MaildirFault parts trouble with the folder from trouble with the message: only the row with
    // the missing file expects false. "~other" is refused because a leading "~" stands for the
    // user's own home only.
    const struct {
        std::string maildir, message, words;
        bool maildirFault;
    } rows[] = {
        {root + "/file", stored, std::strerror(ENOTDIR), true},
        {root + "/file/box", stored, std::strerror(ENOTDIR), true},
        {root + "/newfile", stored, std::strerror(ENOTDIR), true},
        {"Mail/relative", stored, "not a full path", true},
        {"~other/Maildir", stored, "not a full path", true},
        {"/", stored, "not a full path", true},
        {root + "/box", root + "/missing.eml", std::strerror(ENOENT), false},
    };
    for (const auto& row : rows) {
        const TMaildirDelivery outcome = WriteToMaildir(row.message, row.maildir);
        EXPECT_FALSE(outcome.Delivered) << row.maildir;
        EXPECT_EQ(outcome.MaildirFault, row.maildirFault) << row.maildir;
        EXPECT_NE(outcome.Text.find(row.words), std::string::npos) << outcome.Text;
    }
    EXPECT_EQ(ReadAll(root + "/file"), "not a folder");
    EXPECT_TRUE(Entries(root + "/box/new").empty());
    EXPECT_TRUE(Entries(root + "/box/tmp").empty());

    // A Maildir nobody may write into (as root: one of root's, entered by
    // an unprivileged user).
    const std::string foreign = root + "/foreign";
    ASSERT_TRUE(host::ForceFolders(foreign + "/new"));
    // 0500 lets the folder be read and entered but not written, and tmp/ is missing, so making it
    // fails with EACCES. Root passes over mode bits, hence the other user below. The mode is set
    // back to 0700 afterwards, without which the temporary folder could not be emptied.
    ASSERT_EQ(::chmod(foreign.c_str(), 0500), 0);
    const std::string result = test::AsUnprivileged({root, stored}, [&]() -> std::string {
        const TMaildirDelivery outcome = WriteToMaildir(stored, foreign);
        if (outcome.Delivered || !outcome.MaildirFault || outcome.Error != EACCES)
            return "delivered or wrong error: " + outcome.Text;
        return {};
    });
    ::chmod(foreign.c_str(), 0700);
    EXPECT_EQ(result, "");
    EXPECT_TRUE(Entries(foreign + "/new").empty());
}

// What a real Maildir reader finds: each message delivered into the
// server's Maildir is there and served back byte for byte.
TEST_F(MaildirTest, DovecotServesEveryDeliveredMessage)
{
    testing::Dovecot server;
    server.enableImap();
    FERVANE_START_DOVECOT(server);
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9\r\n";
    // Each message tries something a delivery could spoil: dots at the start of a line, 8-bit
    // text, a line of 998 characters (the longest mail allows), a size of 3 MiB, odd line ends.
    const std::vector<std::string> corpus = {
        "From: a@example.org\r\nSubject: plain\r\n\r\nbody\r\n",
        "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\n\r\n",
        "Subject: 8-bit\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\xc3\xa4\xc3\xb6\xc3\xbc\r\n",
        "Subject: long line\r\n\r\n" + std::string(998, 'x') + "\r\n",
        "Subject: big\r\n\r\n" + big,
        "Subject: odd line ends\r\n\r\nlone\rCR, bare LF\nand a last line without end",
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < corpus.size(); ++i) {
        paths.push_back(root + "/" + std::to_string(i) + ".eml");
        WriteText(paths.back(), corpus[i]);
    }
    // Delivered as whoever runs the test; as root, each file is then handed
    // to the server's mail user, as a delivery running as that user makes it.
    const std::string maildir = server.maildir().toStdString();
    struct stat owner {};
    ASSERT_EQ(::stat(maildir.c_str(), &owner), 0);
    for (const std::string& path : paths) {
        const TMaildirDelivery outcome = WriteToMaildir(path, maildir);
        ASSERT_TRUE(outcome.Delivered) << outcome.Text;
        ASSERT_EQ(::chown(outcome.Path.c_str(), owner.st_uid, owner.st_gid), 0);
    }
    ASSERT_EQ(server.messageCount(), int(corpus.size()));

    std::vector<std::string> expected;
    for (const std::string& message : corpus)
        expected.push_back(LfLineEnds(message));
    std::vector<std::string> onDisk;
    for (const QByteArray& file : server.messages())
        onDisk.push_back(file.toStdString());
    testing::ImapPeek peek;
    ASSERT_TRUE(peek.open(server.imapPort(), server.user(), server.password())) << peek.error().toStdString();
    const auto inbox = peek.messages(QStringLiteral("INBOX"));
    ASSERT_TRUE(inbox) << peek.error().toStdString();
    std::vector<std::string> served;
    for (const testing::ImapMessage& message : *inbox) {
        // IMAP may serve CR LF where the file has LF, so both sides are brought to LF before they
        // are compared.
        served.push_back(LfLineEnds(message.bytes.toStdString()));
        EXPECT_FALSE(message.flags.contains(QStringLiteral("\\Seen")));
    }
    // The server and the folder listing need not keep the order of delivery, so all three lists
    // are sorted.
    std::sort(expected.begin(), expected.end());
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(served.begin(), served.end());
    EXPECT_TRUE(onDisk == expected) << "the files in the Maildir";
    ASSERT_EQ(served.size(), expected.size()) << server.log().toStdString();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(served[i] == expected[i]) << "served message " << i << " differs; begins "
                                              << served[i].substr(0, 60);
}

}  // namespace
}  // namespace fervane::store
