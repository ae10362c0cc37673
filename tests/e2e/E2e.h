#pragma once

// Helpers of the end-to-end tests: configuration files, runs of the real
// program that keep the test's event loop going, the message store on disk,
// and MIME read-back through Python's email package.

#include "tests/fixtures/ProgramRun.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fervane::e2e {

struct MainSettings {
    std::string smtpServer = "127.0.0.1";
    int smtpPort = 25;
    int smtpTimeout = 30;
    bool warnPostmaster = false;
    std::string postmasterEmail;
    bool backup = false;
    bool sendAsAttachment = false;
    bool preventLarge = false;
    int sizeLimitKb = 1024;
    bool sendImmediately = false;
};

// Delivery of a mailbox into an IMAP folder ("Deliver To=IMAP").
struct ImapDelivery {
    std::string server = "127.0.0.1";
    int port = 143;
    std::string security = "None";  // TLS, STARTTLS, None
    std::string user;
    std::string password;
    std::string folder;  // empty: no key (the default folder)
    std::string certificateSha256;
};

struct MailboxSettings {
    std::string server = "127.0.0.1";
    int port = 110;
    int timeout = 30;
    std::string user;
    std::string password;
    bool leaveOnServer = false;
    std::vector<std::string> to;
    std::optional<ImapDelivery> imap;  // set: into this folder instead of to `to`
};

// The section name of a mailbox: user ID, " - ", server.
std::string Section(const MailboxSettings& box);

// A configuration file with "Main Options" and one section per mailbox.
QByteArray ConfigText(const MainSettings& main, const std::vector<MailboxSettings>& boxes);

// Starts the program and waits in the event loop (so in-process servers keep
// serving) until it ends; true when it ended by itself with exit code 0.
bool RunToEnd(testing::ProgramRun& run, int ms = 120000,
              const QStringList& args = {QStringLiteral("deliver_once")});
// RunToEnd for a run that must end by itself with `exitCode` (what failed in
// a single delivery).
bool RunToEndWithExit(testing::ProgramRun& run, int exitCode, int ms = 120000,
                      const QStringList& args = {QStringLiteral("deliver_once")});
// Waits in the event loop until the started program has ended.
bool WaitForEnd(testing::ProgramRun& run, int ms);

// Files of a folder of the home ("Mailbox", "Backup", ...), sorted by name.
QStringList FilesIn(const QString& home, const QString& folder, const QString& pattern = QStringLiteral("*"));
QByteArray ReadAll(const QString& path);

// CR LF and lone CR become LF.
QByteArray Lf(const QByteArray& bytes);
// Every line end becomes CR LF (what a POP3 server sends and the store keeps).
QByteArray CrLf(const QByteArray& bytes);

// The lines of a text, split at LF with a CR before it removed.
std::vector<std::string> SplitLines(const QByteArray& text);

// The stamp length of the first line of `text` that begins with a time stamp
// ("<date> <time> - "), or 0.
int StampLength(const QByteArray& text);
// MaskTimeStamps, plus every run of exactly `indent` blanks at a line start
// replaced by "<in>" (the indent under a time stamp).
QByteArray MaskStampsAndIndent(const QByteArray& text);

// One part of a message as Python's email package reads it.
struct MimePart {
    std::string contentType;  // lower case, "text/plain"
    std::string filename;
    std::string disposition;
    QByteArray payload;  // transfer encoding undone
};
struct MimeMessage {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> headers;  // first value of each header, name in lower case
    bool multipart = false;
    std::vector<MimePart> parts;  // the leaves, in order
};
// Parses the message with Python's email package (tests/e2e/mime_parts.py).
MimeMessage ParseMime(const QByteArray& message);

// "Fervane 1.0.0.1": the application title and the four-part version, as the
// program itself prints them for --version.
std::string TitleAndVersion();
// The main window caption: application title, " v", two-part version.
std::string Caption();
std::string LegalCopyright();

}  // namespace fervane::e2e
