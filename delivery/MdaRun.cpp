/*
 * Runs one external command with a stored message on its standard input and reports how it ended.
 * The run is driven by signals: `started` and `bytesWritten` pull the next piece from the file,
 * output collects in a bounded buffer, and a loop handles events until `done` is set. A time-out,
 * a read error and the caller's stop share one `stop` function, whose first reason outranks the
 * exit status. The word helpers scan % fields in the same pairwise way, so they agree on what
 * counts as a field.
 */
#include "delivery/MdaRun.h"

#include "net/TokenCommand.h"
#include "store/MaildirWriter.h"
#include "support/host/Convert.h"
#include "support/host/EventLoop.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fervane::delivery {
namespace {

// The message goes to the program a piece at a time: the next piece only
// once the one before is in the pipe.
constexpr std::size_t kInputPiece = 64 * 1024;

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// pass for control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The output kept, made into lines.
void TakeLines(const QByteArray& kept, bool cut, TMdaResult& result)
{
    result.OutputCut = cut;
    for (qsizetype at = 0; at < kept.size();) {
        qsizetype end = kept.indexOf('\n', at);
        if (end < 0)
            end = kept.size();
        std::string_view line(kept.constData() + at, static_cast<std::size_t>(end - at));
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        // Checked after the blank lines are skipped, so blank lines behind the twentieth kept one
        // do not mark the output as cut; a twenty-first line with text does.
        if (result.Output.size() == kMdaOutputLines) {
            result.OutputCut = true;
            break;
        }
        result.Output.push_back(host::Printable(line));
    }
}

// The stored file's descriptor, closed with the run.
struct TInput {
    int Fd = -1;
    ~TInput()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

}  // namespace

// An empty sender passes. A tab is reported as a control character, since only the space counts as
// a blank here.
std::string SenderProblem(std::string_view sender)
{
    for (const char c : sender) {
        if (c == ' ')
            return "it holds a blank";
        if (IsControl(static_cast<unsigned char>(c)))
            return "it holds a control character";
    }
    if (!sender.empty() && sender.front() == '-')
        return "it begins with \"-\"";
    return {};
}

std::vector<std::string> ExpandMdaWords(const std::vector<std::string>& words, std::string_view sender,
                                        std::string_view destination)
{
    std::vector<std::string> expanded;
    expanded.reserve(words.size());
    for (const std::string& word : words) {
        std::string out;
        for (std::size_t i = 0; i < word.size(); ++i) {
            // A "%" at the end of a word gets '\0' as its next character, matches no field and is
            // copied as it is.
            const char next = i + 1 < word.size() ? word[i + 1] : '\0';
            if (word[i] != '%' || (next != 'F' && next != 'T' && next != '%')) {
                out += word[i];
                continue;
            }
            // The value goes straight to `out` and is not scanned again, so a "%T" inside a sender
            // stays text. With sender a@b, "-f%F" gives "-fa@b" and "%%F" gives "%F".
            out += next == 'F' ? sender : next == 'T' ? destination : std::string_view("%");
            ++i;
        }
        expanded.push_back(std::move(out));
    }
    return expanded;
}

bool NamesField(const std::vector<std::string>& words, char field)
{
    for (const std::string& word : words)
        for (std::size_t i = 0; i + 1 < word.size(); ++i)
            if (word[i] == '%') {
                // Pairs are taken from the left as in ExpandMdaWords: "%%F" holds no field F,
                // while "%%%F" does.
                if (word[i + 1] == field)
                    return true;
                ++i;  // "%%" and any other field are done with both characters
            }
    return false;
}

std::string MdaProgramName(const std::string& commandLine)
{
    std::vector<std::string> words;
    // A command line that cannot be split, or has no words, is returned whole, so the caller still
    // has something to show.
    if (!net::SplitCommandLine(commandLine, words) || words.empty())
        return commandLine;
    return words.front();
}

TMdaResult RunMda(const std::vector<std::string>& words, const std::string& file, int timeoutMs,
                  const std::function<bool()>& stopped)
{
    TMdaResult result;
    if (words.empty()) {
        result.Error = "the command is empty";
        return result;
    }
    TInput input;
    // O_CLOEXEC keeps the descriptor out of the started program, which gets the message through
    // the pipe alone.
    input.Fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.Fd < 0) {
        result.End = TMdaEnd::InputFailed;
        result.Error = "unable to read the stored message \"" + file + "\": " + std::strerror(errno);
        return result;
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QDir::homePath());
    QTimer limit, grace;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early
    grace.setSingleShot(true);

    bool done = false;
    bool failedToStart = false;
    bool inputEnd = false;     // all of it written (or the pipe closed): nothing more goes
    TMdaEnd ourStop = TMdaEnd::Exited;  // why we stopped it, when we did
    QByteArray kept;
    bool cut = false;

    const auto stop = [&](TMdaEnd why) {
        // Only the first reason counts, and none after the end: a stop asked for during the grace
        // time neither replaces TimedOut nor restarts the timer.
        if (ourStop != TMdaEnd::Exited || done)
            return;
        ourStop = why;
        inputEnd = true;
        limit.stop();
        if (why == TMdaEnd::InputFailed) {
            // Half a message must never count as delivered.
            process.kill();
            return;
        }
        process.terminate();
        grace.start(kMdaGraceMs);
    };

    store::TLineEndFilter filter;
    std::vector<char> piece(kInputPiece);
    std::string converted;
    const auto feed = [&] {
        // Each write leaves bytes pending, which ends the loop until `bytesWritten` calls again.
        // When the filter gives nothing for a piece, no such signal would follow, so the loop has
        // to read on by itself.
        while (!inputEnd && process.state() == QProcess::Running && process.bytesToWrite() == 0) {
            ssize_t got;
            do
                got = ::read(input.Fd, piece.data(), piece.size());
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                result.Error = "unable to read the stored message \"" + file + "\": " + std::strerror(errno);
                stop(TMdaEnd::InputFailed);
                // Leaves without closing the write channel, so the program does not see an end of
                // input that would make the part look whole.
                return;
            }
            converted.clear();
            if (got == 0) {
                // The filter may still hold something back from the last piece; it has to be
                // written before the channel closes.
                filter.Finish(converted);
                inputEnd = true;
            } else {
                filter.Feed(std::string_view(piece.data(), static_cast<std::size_t>(got)), converted);
            }
            if (!converted.empty())
                process.write(converted.data(), static_cast<qint64>(converted.size()));
            if (inputEnd)
                process.closeWriteChannel();
        }
    };
    const auto takeOutput = [&] {
        // Everything is read even once the limit is reached, so that the process object's buffer
        // does not grow. With 4000 bytes kept and 200 more arriving, 96 are added and `cut` is
        // set.
        const QByteArray more = process.readAllStandardOutput();
        const qsizetype room = static_cast<qsizetype>(kMdaOutputBytes) - kept.size();
        if (more.size() > room)
            cut = true;
        kept += more.left(std::max<qsizetype>(room, 0));
    };

    QObject::connect(&process, &QProcess::started, feed);
    QObject::connect(&process, &QProcess::bytesWritten, feed);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, takeOutput);
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failedToStart = true;
            // No `finished` signal follows a failed start, so the wait has to be ended here.
            done = true;
        } else if (error == QProcess::WriteError) {
            // It ended, or closed its input, before reading all of it: its
            // exit status decides.
            inputEnd = true;
        }
    });
    QObject::connect(&limit, &QTimer::timeout, [&] { stop(TMdaEnd::TimedOut); });
    QObject::connect(&grace, &QTimer::timeout, [&] { process.kill(); });

    const QString program = QString::fromStdString(words.front());
    QStringList arguments;
    for (std::size_t i = 1; i < words.size(); ++i)
        arguments << QString::fromStdString(words[i]);
    // Started before the program, so the limit covers the start too. Zero or a negative value
    // means a limit that is up at once, not an unlimited run.
    limit.start(std::max(timeoutMs, 0));
    process.start(program, arguments, QIODevice::ReadWrite);
    while (!done) {
        host::WaitMessage();
        if (!done && stopped && stopped())
            stop(TMdaEnd::Stopped);
    }
    limit.stop();
    grace.stop();
    // The handlers refer to locals declared after `process`, which are destroyed before it; a
    // signal from its destructor must not reach them.
    process.disconnect();
    if (failedToStart) {
        result.End = TMdaEnd::NotStarted;
        result.Error = process.errorString().toStdString();
        return result;
    }
    // Picks up output that was still unread when the program ended.
    takeOutput();
    TakeLines(kept, cut, result);
    result.ExitCode = process.exitCode();
    // Our own stop wins over the status: a program that answers SIGTERM by exiting with 0 is still
    // reported as TimedOut or Stopped.
    if (ourStop != TMdaEnd::Exited)
        result.End = ourStop;
    else
        result.End = process.exitStatus() == QProcess::NormalExit ? TMdaEnd::Exited : TMdaEnd::Signalled;
    return result;
}

}  // namespace fervane::delivery
