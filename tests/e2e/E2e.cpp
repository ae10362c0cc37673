/*
 * Turns settings into configuration text, runs the program to its end, and reduces what it leaves
 * behind to values a test can compare. A test writes the text of ConfigText, starts the run
 * through RunToEnd or RunToEndWithExit, then reads files with FilesIn and ReadAll and normalizes
 * them with the line-end and stamp functions. ParseMime and TitleAndVersion start processes of
 * their own and block until these finish, whereas WaitForEnd polls through WaitUntil. Apart from
 * one compiled pattern, the functions here keep no state between calls.
 */
#include "tests/e2e/E2e.h"

#include "support/Version.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/SmtpSink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace fervane::e2e {

std::string Section(const MailboxSettings& box)
{
    return box.user + " - " + box.server;
}

// Values go in unescaped, so a line break inside one would start a new line of the file.
QByteArray ConfigText(const MainSettings& main, const std::vector<MailboxSettings>& boxes)
{
    // Yields a const char*, which is why the lines using it wrap their key in std::string: two
    // plain C strings cannot be joined with +.
    auto flag = [](bool value) { return value ? "1" : "0"; };
    std::string text = "[Main Options]\n";
    text += "Delivery interval=5\n";
    text += "SMTP Server=" + main.smtpServer + "\n";
    text += "SMTP Port=" + std::to_string(main.smtpPort) + "\n";
    text += "SMTP Timeout=" + std::to_string(main.smtpTimeout) + "\n";
    text += std::string("Warn Postmaster=") + flag(main.warnPostmaster) + "\n";
    text += std::string("Backup Messages=") + flag(main.backup) + "\n";
    text += std::string("Send As Attachment=") + flag(main.sendAsAttachment) + "\n";
    text += "Postmaster Email=" + main.postmasterEmail + "\n";
    text += "Log Errors To File=1\n";
    text += std::string("Prevent Large Messages=") + flag(main.preventLarge) + "\n";
    text += "Message Size Limit=" + std::to_string(main.sizeLimitKb) + "\n";
    text += "Keep Undelivered=0\n";
    text += std::string("Send immediately=") + flag(main.sendImmediately) + "\n";
    for (const MailboxSettings& box : boxes) {
        text += "\n[" + Section(box) + "]\n";
        text += "POP3 Server=" + box.server + "\n";
        text += "POP3 Port=" + std::to_string(box.port) + "\n";
        text += "POP3 Timeout=" + std::to_string(box.timeout) + "\n";
        text += "User ID=" + box.user + "\n";
        // Not all hexadecimal pairs: taken as the password in plain text.
        text += "User Password=" + box.password + "\n";
        text += std::string("Leave Messages On Server=") + flag(box.leaveOnServer) + "\n";
        text += "Use LOG file=1\n";
        // Numbering starts at 0, and an empty list writes no address key. The addresses are
        // written even when `imap` is set.
        for (std::size_t i = 0; i < box.to.size(); ++i)
            text += "To Address " + std::to_string(i) + "=" + box.to[i] + "\n";
        if (box.imap) {
            const ImapDelivery& imap = *box.imap;
            text += "Deliver To=IMAP\n";
            text += "IMAP Server=" + imap.server + "\n";
            text += "IMAP Port=" + std::to_string(imap.port) + "\n";
            text += "IMAP Security=" + imap.security + "\n";
            text += "IMAP User=" + imap.user + "\n";
            text += "IMAP Password=" + imap.password + "\n";
            if (!imap.folder.empty())
                text += "IMAP Folder=" + imap.folder + "\n";
            if (!imap.certificateSha256.empty())
                text += "IMAP Certificate SHA256=" + imap.certificateSha256 + "\n";
        }
    }
    return QByteArray::fromStdString(text);
}

// Call it after Start: a process not yet started is also NotRunning and would count as ended. A
// crash or a kill gives true as well, so callers check the outcome themselves.
bool WaitForEnd(testing::ProgramRun& run, int ms)
{
    const bool ended =
        fixtures::WaitUntil([&run] { return run.Process().state() == QProcess::NotRunning; }, ms);
    run.Finish(ended ? 5000 : 0);
    return ended;
}

bool RunToEnd(testing::ProgramRun& run, int ms, const QStringList& args)
{
    return RunToEndWithExit(run, 0, ms, args);
}

bool RunToEndWithExit(testing::ProgramRun& run, int exitCode, int ms, const QStringList& args)
{
    run.Start(args);
    const bool ended = WaitForEnd(run, ms);
    // The order matters: a run that timed out has no exit code yet, and that of a crashed process
    // means nothing.
    return ended && !run.Crashed() && run.ExitCode() == exitCode;
}

// A folder that does not exist gives an empty list, the same as one without matches.
QStringList FilesIn(const QString& home, const QString& folder, const QString& pattern)
{
    QDir dir(home + QStringLiteral("/") + folder);
    QStringList names = dir.entryList({pattern}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    return paths;
}

// A file that cannot be opened reads as empty.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Lf(const QByteArray& bytes)
{
    QByteArray out = bytes;
    // Pairs go first; replacing lone CRs first would turn "a\r\nb" into "a\n\nb".
    out.replace("\r\n", "\n");
    out.replace('\r', '\n');
    return out;
}

QByteArray CrLf(const QByteArray& bytes)
{
    // Going through Lf keeps an existing CR LF from becoming CR CR LF.
    return Lf(bytes).replace("\n", "\r\n");
}

// A final LF adds no empty line, but blank lines inside are kept: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string> SplitLines(const QByteArray& text)
{
    std::vector<std::string> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line.toStdString());
        start = end + 1;
    }
    return lines;
}

namespace {

const QRegularExpression& StampPattern()
{
    // The multiline option lets ^ match after each LF, so the first stamp may stand on a later
    // line. The match includes the closing " - ": "2026-12-21 12:00:00 - " has length 22.
    static const QRegularExpression stamp(
        QStringLiteral("^(?:[0-9][0-9./-]*[0-9]|[0-9]{1,2} [A-Za-z]{3,9}\\.? [0-9]{2,4}) "
                       "[0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AP]M)? - "),
        QRegularExpression::MultilineOption);
    return stamp;
}

}  // namespace

int StampLength(const QByteArray& text)
{
    const QRegularExpressionMatch match = StampPattern().match(QString::fromUtf8(text));
    return match.hasMatch() ? static_cast<int>(match.capturedLength()) : 0;
}

QByteArray MaskStampsAndIndent(const QByteArray& text)
{
    // Measured before masking, which replaces the stamps whose width is needed here.
    const int indent = StampLength(text);
    QString masked = QString::fromUtf8(testing::MaskTimeStamps(text));
    // With a width of 0 the pattern would match the empty string at line starts and insert "<in>"
    // there.
    if (indent > 0) {
        // The lookahead makes the count exact: for width 22, a line starting with 23 blanks stays
        // as it is.
        const QRegularExpression blanks(QStringLiteral("^ {%1}(?! )").arg(indent),
                                        QRegularExpression::MultilineOption);
        masked.replace(blanks, QStringLiteral("<in>"));
    }
    return masked.toUtf8();
}

// Each early return leaves `ok` false and `error` set; `ok` becomes true after the whole result is
// filled.
MimeMessage ParseMime(const QByteArray& message)
{
    MimeMessage result;
    QTemporaryFile file;
    if (!file.open() || file.write(message) != message.size()) {
        result.error = "cannot write a temporary file";
        return result;
    }
    // The script opens the file by name, so buffered bytes must reach it first. The file is
    // removed when `file` goes out of scope, after the script is done.
    file.flush();
    QProcess python;
    python.start(testing::SmtpSink::python(),
                 {QStringLiteral(FERVANE_SOURCE_DIR "/tests/e2e/mime_parts.py"), file.fileName()});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        result.error = "mime_parts.py failed: " + python.readAllStandardError().toStdString();
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &parseError);
    // Unparsable output gives a null document, which fails this check too.
    if (!doc.isObject()) {
        result.error = "no JSON from mime_parts.py: " + parseError.errorString().toStdString();
        return result;
    }
    const QJsonObject top = doc.object();
    const QJsonObject headers = top.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        result.headers[it.key().toStdString()] = it.value().toString().toStdString();
    result.multipart = top.value(QStringLiteral("multipart")).toBool();
    // Absent keys read as empty or false, so output without "parts" gives a message with no parts
    // and `ok` still true.
    for (const QJsonValue& value : top.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        MimePart p;
        p.contentType = part.value(QStringLiteral("content_type")).toString().toStdString();
        p.filename = part.value(QStringLiteral("filename")).toString().toStdString();
        p.disposition = part.value(QStringLiteral("disposition")).toString().toStdString();
        // Base64 carries arbitrary payload bytes through JSON, whose strings hold text.
        p.payload = QByteArray::fromBase64(part.value(QStringLiteral("payload")).toString().toLatin1());
        result.parts.push_back(std::move(p));
    }
    result.ok = true;
    return result;
}

// If the program cannot be started, the result is an empty string. Trimming drops the line end
// after the version.
std::string TitleAndVersion()
{
    QProcess program;
    program.start(QStringLiteral(FERVANE_TEST_BINARY), {QStringLiteral("--version")});
    program.waitForFinished(30000);
    return program.readAllStandardOutput().trimmed().toStdString();
}

// Asks the support library inside the test process, without running the program; the version
// information is initialized before it is read.
std::string Caption()
{
    support::InitVersionInfo();
    return support::VersionInfoString("ProductName") + " v" + support::FileVersionText(1);
}

std::string LegalCopyright()
{
    support::InitVersionInfo();
    return support::VersionInfoString("LegalCopyright");
}

}  // namespace fervane::e2e
