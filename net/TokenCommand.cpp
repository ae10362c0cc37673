#include "net/TokenCommand.h"

#include "support/host/EventLoop.h"

#include <QProcess>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

namespace fervane::net {

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\'))
                    ++j;
                word += line[j];
            }
            if (j >= line.size())
                return false;
            i = j;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

TTokenResult RunTokenCommand(const std::string& commandLine, int timeoutMs)
{
    TTokenResult result;
    std::vector<std::string> parts;
    if (!SplitCommandLine(commandLine, parts)) {
        result.Error = "the token command has a quote that is not closed";
        return result;
    }
    if (parts.empty()) {
        result.Error = "the token command is empty";
        return result;
    }
    const QString program = QString::fromStdString(parts[0]);
    QStringList words;
    for (std::size_t i = 1; i < parts.size(); ++i)
        words << QString::fromStdString(parts[i]);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The wait runs the event loop, so the window stays responsive while a
    // helper thinks; standard output is taken as it comes, so a chatty
    // command cannot block on a full pipe, and more than 64 KiB is no token.
    QByteArray output;
    constexpr qsizetype kLimit = 64 * 1024;
    bool finished = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { output += process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::finished, [&] { finished = true; });
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished = true;
    });
    process.start(program, words, QIODevice::ReadOnly);
    QElapsedTimer clock;
    clock.start();
    while (!finished && output.size() <= kLimit) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        host::WaitMessageFor(static_cast<int>(std::min<qint64>(left, 1000)));
    }
    if (process.error() == QProcess::FailedToStart) {
        result.Error = "the token command \"" + program.toStdString() + "\" could not be started";
        return result;
    }
    if (!finished) {
        const bool tooMuch = output.size() > kLimit;
        process.disconnect();
        process.kill();
        process.waitForFinished(5000);
        result.Error = tooMuch ? "the token command wrote more than 64 KiB"
                               : "the token command did not finish within " + std::to_string(timeoutMs / 1000)
                + " seconds and was stopped";
        return result;
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) {
        result.Error = "the token command was ended by a signal";
        return result;
    }
    if (process.exitCode() != 0) {
        result.Error = "the token command failed with exit status " + std::to_string(process.exitCode());
        return result;
    }
    const qsizetype newline = output.indexOf('\n');
    QByteArray token = (newline >= 0 ? output.left(newline) : output).trimmed();
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            result.Error = "the token command's output holds control characters";
            return result;
        }
    }
    if (token.isEmpty()) {
        result.Error = "the token command wrote no token";
        return result;
    }
    result.Ok = true;
    result.Token = token.toStdString();
    return result;
}

}  // namespace fervane::net
