// Delivery of a mailbox's waiting messages into a local Maildir, with the real
// writer and a Maildir in the test's folder: a message leaves the store only
// once it is in new/, and a Maildir that cannot take it keeps them all waiting.
#include "tests/delivery/ForwardFixture.h"

#include "support/host/Files.h"
#include "tests/fixtures/FileText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace fervane::delivery {
namespace {

const std::string kFirst = "From: ann@example.org\r\nSubject: First\r\n\r\nbody\r\n";
const std::string kSecond = "From: bob@example.org\r\nSubject: Second\r\n\r\n.dot\r\nlone\rCR\r\n";
const std::string kThird = "From: cy@example.org\r\nSubject: Third\r\n\r\nlast line without end";

using fixtures::LfLineEnds;

class MaildirDeliveryTest : public ForwardFixture {
protected:
    void SetUp() override
    {
        ForwardFixture::SetUp();
        maildir = dir.path().toStdString() + "/Mail/box";
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kDeliverTo, "Maildir"));
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kMaildirPath, maildir));
        context.Warn = [this](const std::string& problem, const std::string&, const std::string&,
                              const std::string& to, const std::string&) { warnings.push_back(problem + " | " + to); };
    }
    void TearDown() override
    {
        host::ResetIo();
        ForwardFixture::TearDown();
    }

    // The messages in new/, sorted.
    std::vector<std::string> Delivered() const
    {
        std::vector<std::string> found;
        for (const std::string& name : host::NamesStartingWith(maildir + "/new", ""))
            found.push_back(ReadFileBytes(maildir + "/new/" + name));
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string maildir;
    std::vector<std::string> warnings;
};

TEST_F(MaildirDeliveryTest, EachMessageLeavesTheStoreOnceItIsInTheMaildir)
{
    const std::vector<std::string> paths = StoreMessages({kFirst, kSecond, kThird});
    // Keys of an IMAP account the mailbox used before: no password goes anywhere.
    ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kIMAPSecurity, "None"));
    ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kIMAPPassword, "pw"));
    int plainWarnings = 0;
    context.PlainPassword = [&](const std::string&, const std::string&) { ++plainWarnings; };
    DeliverToMaildir(context, box, count);
    EXPECT_EQ(plainWarnings, 0);
    EXPECT_EQ(count, 3);
    std::vector<std::string> expected = {LfLineEnds(kFirst), LfLineEnds(kSecond), LfLineEnds(kThird)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Delivered(), expected);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_TRUE(StoredFiles().empty());
    EXPECT_TRUE(errorLog.empty()) << errorLog[0];
    EXPECT_TRUE(warnings.empty());
    box.FLogStream.reset();
    const std::string log = ReadFileBytes(store::MailboxLogPath(kSection));
    EXPECT_NE(log.find("Message delivered into Maildir \"" + maildir + "\""), std::string::npos) << log;
    EXPECT_FALSE(box.Busy());
}

// A Maildir that cannot be had (a file in its place, a full disk): the first
// message is tried, reported and warned about; the phase ends there, every
// message stays stored and listed, another mailbox of the same Maildir is
// passed over; once the Maildir can be written, the next phase delivers them.
TEST_F(MaildirDeliveryTest, AMaildirThatCannotBeWrittenKeepsEveryMessageWaiting)
{
    const struct {
        const char* what;
        std::function<void(const std::string& maildir)> spoil;
        std::function<void(const std::string& maildir)> mend;
        int error;
    } rows[] = {
        {"a file in its place",
         [](const std::string& at) {
             ASSERT_TRUE(host::ForceFolders(host::FolderOf(at)));
             WriteFileBytes(at, "not a folder");
         },
         [](const std::string& at) { host::DeleteFile(at); }, ENOTDIR},
        {"a full disk",
         [](const std::string& at) {
             static std::set<int> into;
             const host::TIoTable real = host::RealIo();
             host::Io().open = [real, at](const char* path, int flags, mode_t mode) {
                 const int fd = real.open(path, flags, mode);
                 if (fd >= 0 && std::string(path).starts_with(at + "/tmp/"))
                     into.insert(fd);
                 else
                     into.erase(fd);
                 return fd;
             };
             host::Io().write = [real](int fd, const void* data, size_t size) -> ssize_t {
                 if (into.contains(fd)) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return real.write(fd, data, size);
             };
         },
         [](const std::string&) { host::ResetIo(); }, ENOSPC},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        maildir = dir.path().toStdString() + "/" + row.what + "/Maildir";
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kMaildirPath, maildir));
        setup->FailedServers.clear();
        errorLog.clear();
        warnings.clear();
        logLines.clear();
        count = 0;
        const std::vector<std::string> paths = StoreMessages({kFirst, kSecond, kThird});
        row.spoil(maildir);

        DeliverToMaildir(context, box, count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ListedOnDisk(), paths);
        EXPECT_EQ(ReadFileBytes(paths[0]), kFirst);
        ASSERT_EQ(errorLog.size(), 1u) << "the phase ends at the first failure";
        EXPECT_NE(errorLog[0].find(std::strerror(row.error)), std::string::npos) << errorLog[0];
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("Maildir \"" + maildir + "\""), std::string::npos) << warnings[0];
        EXPECT_TRUE(Delivered().empty());

        logLines.clear();
        DeliverToMaildir(context, box, count);
        EXPECT_EQ(errorLog.size(), 1u) << "not tried again in the same phase";
        EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Mailbox skipped !"), logLines.end());

        row.mend(maildir);
        setup->FailedServers.clear();
        DeliverToMaildir(context, box, count);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(Delivered().size(), 3u);
        EXPECT_TRUE(ListedOnDisk().empty());
    }
}

}  // namespace
}  // namespace fervane::delivery
