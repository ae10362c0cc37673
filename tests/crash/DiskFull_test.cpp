// The program home on a small file system that fills up in the middle of a
// message: nothing is deleted on the server, no partial file is listed or
// left, the error is reported, and once there is room again the message goes
// through whole.
#include "tests/crash/CrashRig.h"

#include "support/host/IniDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace fervane::crash {
namespace {

// mount / umount through the system's tools; the exit code and what they said.
int Mount(const QStringList& args, QString* said = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("mount"), args);
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return -1;
    }
    if (said)
        *said = QString::fromLocal8Bit(tool.readAll()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// A tmpfs mounted for the test, unmounted when it goes.
class SmallDisk {
public:
    explicit SmallDisk(const QString& where) : where_(where) {}
    ~SmallDisk()
    {
        if (!mounted_)
            return;
        QProcess tool;
        tool.start(QStringLiteral("umount"), {where_});
        tool.waitForFinished(20000);
    }
    bool Mount(int kib, QString* said)
    {
        mounted_ = crash::Mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                 QStringLiteral("size=%1k,mode=0700").arg(kib), QStringLiteral("tmpfs"), where_},
                                said) == 0;
        return mounted_;
    }
    bool Grow(int kib)
    {
        return crash::Mount({QStringLiteral("-o"), QStringLiteral("remount,size=%1k").arg(kib), where_}) == 0;
    }
    bool Writable(bool on)
    {
        return crash::Mount({QStringLiteral("-o"), on ? QStringLiteral("remount,rw") : QStringLiteral("remount,ro"), where_}) == 0;
    }

private:
    QString where_;
    bool mounted_ = false;
};

QByteArray LargeMessage()
{
    QByteArray m = "From: Big Sender <big@example.test>\n"
                   "To: fervane@example.test\n"
                   "Subject: Larger than the disk\n"
                   "Message-ID: <disk-full@example.test>\n"
                   "\n";
    for (int i = 0; m.size() < 600 * 1024; ++i)
        m += "Line " + QByteArray::number(i) + " of a message that does not fit on the disk: "
             + QByteArray(60, char('a' + i % 26)) + "\n";
    return m;
}

// The rig and a small file system of its own for the program home, and the
// runs that must finish the work once the home is usable again.
class DiskFull : public ::testing::Test {
protected:
    void RunAgainUntilDone(const QString& home)
    {
        for (int runs = 0; runs < 2 && !rig.Undone().empty(); ++runs) {
            const RunResult again = RunProgram(home, QString());
            ASSERT_TRUE(again.ended && !again.killed && again.exitCode == 0) << again.out.toStdString();
        }
    }

    Rig rig;
    QTemporaryDir mountPoint;
    SmallDisk disk{mountPoint.path()};
};

TEST_F(DiskFull, MessageWaitsOnTheServerUntilThereIsRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; the disk-full test is skipped";
    FERVANE_START_DOVECOT(rig.dovecot);
    FERVANE_START_SMTP_SINK(rig.sink);
    ASSERT_TRUE(mountPoint.isValid());
    QString said;
    if (!disk.Mount(256, &said))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << said.toStdString() << "); the disk-full test is skipped";

    const std::vector<QByteArray> messages = {LargeMessage()};
    const QString home = mountPoint.path() + QStringLiteral("/home");
    rig.NewRound(false, home, &messages);

    const RunResult full = RunProgram(home, QString());
    ASSERT_TRUE(full.ended && !full.killed) << full.out.toStdString();
    EXPECT_EQ(full.exitCode, 1) << "the mailbox failed";
    EXPECT_EQ(rig.dovecot.messageCount(), 1) << "nothing deleted on the server";
    EXPECT_TRUE(rig.sink.messages().empty());
    QFile config(home + QStringLiteral("/fervane.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const host::IniDocument doc = host::IniDocument::Parse(config.readAll().toStdString());
    EXPECT_TRUE(doc.ReadNumberedList(rig.Section().toStdString(), "Message").empty()) << "no partial file listed";
    EXPECT_EQ(doc.ReadString("Main Options", "Send immediately", ""), "1") << "the configuration is whole";
    EXPECT_TRUE(QDir(home + QStringLiteral("/Mailbox")).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "no partial file left";
    // Said in words, with the file: in the log window and in the error log
    // (which the full disk may keep from growing).
    const QByteArray reported = QByteArray("ERROR !!! Unable to store the message: ") + std::strerror(ENOSPC) + " (" +
                            QFile::encodeName(home) + "/Mailbox/";
    EXPECT_TRUE(full.out.contains(reported)) << "the full disk is reported:\n" << full.out.toStdString();
    EXPECT_FALSE(full.out.contains("unexpected")) << full.out.toStdString();

    ASSERT_TRUE(disk.Grow(16 * 1024));
    RunAgainUntilDone(home);
    EXPECT_EQ(rig.dovecot.messageCount(), 0);
    const auto received = rig.sink.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].data == CrLf(messages[0]).toStdString()) << "the message goes through whole";
}

// A program home that became read-only: the message stays on the server,
// the failure is said in words, and the run after the home is writable again
// delivers it.
TEST_F(DiskFull, ReadOnlyHomeIsSaidInWords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; the read-only test is skipped";
    FERVANE_START_DOVECOT(rig.dovecot);
    FERVANE_START_SMTP_SINK(rig.sink);
    ASSERT_TRUE(mountPoint.isValid());
    QString said;
    if (!disk.Mount(16 * 1024, &said))
        GTEST_SKIP() << "cannot mount a tmpfs here (" << said.toStdString() << "); the read-only test is skipped";
    const QString home = mountPoint.path() + QStringLiteral("/home");
    rig.NewRound(false, home);
    const int messages = rig.dovecot.messageCount();
    ASSERT_GT(messages, 0);
    ASSERT_TRUE(disk.Writable(false));

    const RunResult blocked = RunProgram(home, QString());
    ASSERT_TRUE(blocked.ended && !blocked.killed) << blocked.out.toStdString();
    EXPECT_EQ(blocked.exitCode, 1) << blocked.out.toStdString();
    const QByteArray reported = QByteArray("ERROR !!! Unable to store the message: ") + std::strerror(EROFS) + " (" +
                                QFile::encodeName(home) + "/Mailbox/";
    EXPECT_TRUE(blocked.out.contains(reported)) << blocked.out.toStdString();
    EXPECT_FALSE(blocked.out.contains("unexpected")) << blocked.out.toStdString();
    EXPECT_EQ(rig.dovecot.messageCount(), messages) << "nothing deleted on the server";
    EXPECT_TRUE(rig.sink.messages().empty());

    ASSERT_TRUE(disk.Writable(true));
    RunAgainUntilDone(home);
    EXPECT_TRUE(rig.Undone().empty());
}

}  // namespace
}  // namespace fervane::crash
