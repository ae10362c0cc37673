// A program home copied or moved to another place goes on with its own files:
// the real program downloads while the SMTP server cannot be reached, the
// home is copied (cp -a) or moved (mv), and a run at the new place delivers
// the messages waiting there, whole, and leaves the original's alone.
#include "tests/crash/CrashRig.h"

#include "support/host/IniDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace fervane::crash {
namespace {

QString ConfigOf(const QString& home)
{
    return home + QStringLiteral("/fervane.ini");
}

// A file that cannot be opened is parsed as empty text, so the caller gets a document rather than
// an error. The count of three waiting messages in the test catches that case for the original
// home.
host::IniDocument ReadConfig(const QString& home)
{
    QFile file(ConfigOf(home));
    return host::IniDocument::Parse(file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string());
}

// Writes the whole document over the old file. `write` gives -1 on an error, while zero bytes for
// an empty document still count as success.
bool WriteConfig(const QString& home, const host::IniDocument& doc)
{
    QFile file(ConfigOf(home));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QByteArray::fromStdString(doc.Serialize())) >= 0;
}

// Reads, changes one key and writes the whole file back, so it is called between runs, when no
// program is using that home.
bool SetSmtpPort(const QString& home, quint16 port)
{
    host::IniDocument doc = ReadConfig(home);
    doc.Set("Main Options", "SMTP Port", std::to_string(port));
    return WriteConfig(home, doc);
}

// The files of the Mailbox folder with their bytes.
std::map<QString, QByteArray> MailboxFiles(const QString& home)
{
    std::map<QString, QByteArray> files;
    const QDir folder(home + QStringLiteral("/Mailbox"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return files;
}

// A port on which nothing listens now.
quint16 ClosedPort()
{
    // Listening on port 0 lets the system pick a free port. The probe closes when the function
    // returns, so a later connection to that port is refused unless something else takes it. Port
    // 1 is the fallback when listening fails.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : quint16(1);
}

bool Tool(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.start(program, args);
    // False here means a timeout or a program that could not start. The kill and second wait end a
    // hanging tool before its QProcess is destroyed.
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

TEST(MovedHome, WaitingMessagesGoFromTheNewPlace)
{
    Rig rig;
    rig.messageCount = 3;
    FERVANE_START_DOVECOT(rig.dovecot);
    FERVANE_START_SMTP_SINK(rig.sink);
    const std::string section = rig.Section().toStdString();
    const struct {
        const char* name;
        const char* tool;
        bool listedByOlderVersion;  // absolute paths of the home where it was
    } rows[] = {
        {"copied with cp -a", "cp", false},
        {"moved with mv", "mv", false},
        {"moved with mv, listed by an older version", "mv", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString original = dir.path() + QStringLiteral("/original");
        const QString moved = dir.path() + QStringLiteral("/elsewhere/new-home");
        rig.NewRound(false, original);
        // With SMTP out of reach the messages are downloaded but cannot be sent, which leaves them
        // in Mailbox and in the numbered list. The exit code of this run is therefore not checked,
        // only that it ended by itself.
        ASSERT_TRUE(SetSmtpPort(original, ClosedPort()));
        const RunResult stored = RunProgram(original, QString());
        ASSERT_TRUE(stored.ended && !stored.killed) << stored.out.toStdString();
        ASSERT_EQ(rig.dovecot.messageCount(), 0) << "downloaded: " << stored.out.toStdString();

        host::IniDocument doc = ReadConfig(original);
        std::vector<std::string> waiting = doc.ReadNumberedList(section, "Message");
        ASSERT_EQ(waiting.size(), 3u) << stored.out.toStdString();
        for (std::string& entry : waiting) {
            EXPECT_TRUE(entry.starts_with("Mailbox/")) << entry << ": named relative to the home";
            // Turns "Mailbox/x" into "<dir>/original/Mailbox/x", a path that no longer exists once
            // the home is moved.
            if (row.listedByOlderVersion)
                entry = original.toStdString() + "/" + entry;
        }
        doc.SetNumberedList(section, "Message", waiting);
        ASSERT_TRUE(WriteConfig(original, doc));
        // Taken before the copy, so the comparison at the end shows whether the run at the new
        // place touched the original's files.
        const std::map<QString, QByteArray> originalFiles = MailboxFiles(original);
        ASSERT_EQ(originalFiles.size(), 3u);

        // Makes the parent folder only. If new-home existed already, cp and mv would put the
        // original inside it instead of giving it that name.
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/elsewhere")));
        // The std::string makes this a comparison of text; two `const char*` would be compared by
        // address.
        const QStringList args = row.tool == std::string("cp") ? QStringList{QStringLiteral("-a"), original, moved}
                                                               : QStringList{original, moved};
        ASSERT_TRUE(Tool(QString::fromLatin1(row.tool), args));
        // Only the home at the new place gets the working port; a copied original keeps the closed
        // one.
        ASSERT_TRUE(SetSmtpPort(moved, rig.sink.port()));
        const RunResult delivered = RunProgram(moved, QString());
        ASSERT_TRUE(delivered.ended && !delivered.killed) << delivered.out.toStdString();
        EXPECT_EQ(delivered.exitCode, 0) << delivered.out.toStdString();

        std::vector<std::string> received, expected;
        for (const auto& m : rig.sink.messages())
            received.push_back(m.data);
        // The originals have LF line ends and the sink holds them as sent, with CRLF, so they are
        // converted before the comparison.
        for (std::size_t i = 0; i < 3; ++i)
            expected.push_back(CrLf(Originals()[i]).toStdString());
        // Both lists are sorted because the order of delivery is not checked. Duplicates stay in
        // the list, so a message sent twice fails the comparison.
        std::sort(received.begin(), received.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(received == expected) << received.size() << " messages received whole of 3:\n"
                                          << delivered.out.toStdString();
        EXPECT_TRUE(ReadConfig(moved).ReadNumberedList(section, "Message").empty()) << "nothing waits at the new place";
        EXPECT_TRUE(MailboxFiles(moved).empty());
        // After mv there is no original left to compare, so this applies to the copy only.
        if (row.tool == std::string("cp")) {
            EXPECT_EQ(MailboxFiles(original), originalFiles) << "the original's messages are its own";
            EXPECT_EQ(ReadConfig(original).ReadNumberedList(section, "Message").size(), 3u);
        }
    }
}

}  // namespace
}  // namespace fervane::crash
