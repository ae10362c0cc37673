/*
 * Composes the desktop entry that starts the program at login, and writes or removes it on disk.
 * ExecArgument escapes a path for the Exec line, while ExecValue and ExecProgram undo that to find
 * out which program an existing entry starts. Writing and removing both put an entry they have
 * read through AutostartIsOurs first and leave one that starts another program alone. Failures
 * come back as false with a text in the caller's error string.
 */
#include "support/host/Autostart.h"

#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace fervane::host {
namespace {

// Any of these forces the argument into quotes. "%" is not among them because it is doubled with
// or without quotes.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The Exec value of an entry, with the string escapes undone.
std::string ExecValue(const std::string& text)
{
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        // The key must stand at the very start of the line, so "TryExec=" does not match. The
        // first match decides.
        if (line.rfind("Exec=", 0) != 0)
            continue;
        std::string value;
        for (std::size_t i = 5; i < line.size(); ++i) {
            // A backslash at the end of the line has nothing to escape and is kept as it is.
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char next = line[++i];
            // An escape without a meaning of its own yields the character after the backslash,
            // which is how a doubled backslash becomes a single one.
            value += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        return value;
    }
    return {};
}

// The first argument of an Exec value, unquoted.
std::string ExecProgram(const std::string& exec)
{
    // A quoted program runs to the next unescaped quote, an unquoted one to the first space. When
    // "%%" is reduced afterwards, the search resumes behind the "%" that was kept, so "%%%%"
    // becomes "%%" and not "%".
    std::string program;
    std::size_t i = 0;
    if (!exec.empty() && exec[0] == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
    } else {
        program = exec.substr(0, exec.find(' '));
    }
    // "%%" is a literal "%".
    for (std::size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
        program.erase(at, 1);
    return program;
}

}  // namespace

// Works in two layers, which ExecValue and ExecProgram take off in reverse order. For /opt/a$b the
// quoting gives "/opt/a\$b", and the string escape then turns the one backslash into two. Quoting
// has to come first, so that the backslashes it adds are doubled as well.
std::string ExecArgument(const std::string& argument)
{
    for (const char c : argument)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return {};
    // An empty argument becomes a pair of quotes, which leaves the empty result free to mean
    // failure.
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    std::string out = quoted ? "\"" : "";
    for (const char c : argument) {
        if (c == '%')
            out += "%%";
        else if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += std::string("\\") + c;
        else
            out += c;
    }
    if (quoted)
        out += '"';
    // The string value's own escape: every backslash doubled.
    std::string value;
    for (const char c : out)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

std::string AutostartEntry(const std::string& program, const std::string& home)
{
    std::string exec = ExecArgument(program);
    if (exec.empty())
        return {};
    if (!home.empty()) {
        // A home that cannot be written fails the whole entry; leaving it out would start the
        // program with a different home.
        const std::string folder = ExecArgument(home);
        if (folder.empty())
            return {};
        exec += " --home " + folder;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Fervane\n"
           "Comment=Collects POP3 mailboxes and forwards their messages over SMTP\n"
           "Exec=" + exec + "\n"
           "Icon=fervane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartIsOurs(const std::string& text, const std::string& program)
{
    const std::string started = ExecProgram(ExecValue(text));
    if (started.empty())
        return false;
    // The file name alone is enough, so an entry made by a copy in another folder can still be
    // replaced or removed.
    return started == program || QFileInfo(QString::fromStdString(started)).fileName() == "fervane";
}

std::string AutostartPath()
{
    const std::string config = UserConfigHome();
    return config.empty() ? std::string() : config + "/autostart/fervane.desktop";
}

std::string AutostartHome()
{
    if (!PortableMode())
        return {};
    // Made absolute because a relative path would depend on the folder the program is started in
    // at login.
    return QFileInfo(QString::fromStdString(ProgramHome())).absoluteFilePath().toStdString();
}

bool AutostartPresent(const std::string& path)
{
    return !path.empty() && FileExists(path);
}

bool WriteAutostart(const std::string& program, const std::string& home, std::string& error, const std::string& path)
{
    if (path.empty()) {
        error = "There is no configuration folder for the autostart entry.";
        return false;
    }
    // The text is made before the disk is touched, so a path that cannot be written leaves any
    // present entry unchanged.
    const std::string text = AutostartEntry(program, home);
    if (text.empty()) {
        error = "The program's path cannot be written into an autostart entry.";
        return false;
    }
    std::string present;
    if (ReadWholeFile(path, present) == 0 && !AutostartIsOurs(present, program)) {
        error = "\"" + path + "\" starts another program; it was left as it is.";
        return false;
    }
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDir().mkpath(folder) || !WriteFileAtomically(path, text, 0644)) {
        // EIO stands in when the failed step left errno at 0, since the message would otherwise
        // report success as the reason.
        error = "Unable to write \"" + path + "\": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool RemoveAutostart(const std::string& program, std::string& error, const std::string& path)
{
    std::string present;
    // An empty path counts as a missing file: with no configuration folder there is nothing to
    // remove, and the call succeeds.
    const int read = path.empty() ? ENOENT : ReadWholeFile(path, present);
    if (read == ENOENT)
        return true;
    if (read != 0) {
        error = "Unable to read \"" + path + "\": " + std::strerror(read);
        return false;
    }
    if (!AutostartIsOurs(present, program)) {
        error = "\"" + path + "\" starts another program; it was left as it is.";
        return false;
    }
    if (!DeleteFile(path)) {
        error = "Unable to remove \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace fervane::host
