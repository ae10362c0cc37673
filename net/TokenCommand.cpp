#include "net/TokenCommand.h"


#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace fervane::net {

void WipeSecret(std::string& secret)
{
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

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

namespace {

// More than this on standard output is no token.
constexpr qsizetype kOutputLimit = 64 * 1024;

TTokenResult Failure(std::string error)
{
    TTokenResult result;
    result.Error = std::move(error);
    return result;
}

// "token" or "password": what the command gives, as its errors name it.
std::string Noun(TCommandOutput output)
{
    return output == TCommandOutput::Password ? "password" : "token";
}

// "the token command", "the password command".
std::string Named(TCommandOutput output)
{
    return "the " + Noun(output) + " command";
}

// The secret is the first line of a command that ended well.
TTokenResult TokenFrom(const QProcess& process, const QByteArray& output, TCommandOutput kind)
{
    const std::string named = Named(kind);
    if (process.exitStatus() != QProcess::NormalExit)
        return Failure(named + " was ended by a signal");
    if (process.exitCode() != 0)
        return Failure(named + " failed with exit status " + std::to_string(process.exitCode()));
    const qsizetype newline = output.indexOf('\n');
    QByteArray line = newline >= 0 ? output.left(newline) : output;
    if (kind == TCommandOutput::Token)
        line = line.trimmed();
    else if (line.endsWith('\r'))
        line.chop(1);
    TTokenResult result;
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            result.Error = named + "'s output holds control characters";
    }
    if (result.Error.empty() && line.isEmpty())
        result.Error = named + " wrote no " + Noun(kind);
    if (result.Error.empty()) {
        result.Ok = true;
        result.Token = line.toStdString();
    }
    line.fill('\0');
    return result;
}

}  // namespace

// One run: the process, its time limit and what it wrote so far.
struct TTokenRun {
    QProcess Process;
    QTimer Limit;
    QByteArray Output;
    TTokenCommand::TCallback Callback;

    // What the command wrote goes with the run, overwritten.
    ~TTokenRun() { Output.fill('\0'); }
};

struct TTokenCommand::TState {
    std::unique_ptr<TTokenRun> Run;  // from Start until the callback
    unsigned Generation = 0;         // a result posted for an earlier run is dropped
    bool Ended = false;              // the result of this run is on its way
    TCommandOutput Output = TCommandOutput::Token;

    // Ends the run with `result`: the process is stopped, and the callback
    // follows from the event loop, so that neither Start nor a handler of the
    // process itself is ever the caller.
    static void End(const std::shared_ptr<TState>& state, TTokenResult result);
};

namespace {

// Forgets the notices of a run and kills its command if it still runs.
void Silence(TTokenRun& run)
{
    run.Limit.stop();
    run.Limit.disconnect();
    run.Process.disconnect();
    if (run.Process.state() != QProcess::NotRunning)
        run.Process.kill();
}

// Silence, then reap a killed command. The wait runs no events; a killed
// process is gone at once.
void Stop(TTokenRun& run)
{
    Silence(run);
    if (run.Process.state() != QProcess::NotRunning)
        run.Process.waitForFinished(5000);
}

}  // namespace

void TTokenCommand::TState::End(const std::shared_ptr<TState>& state, TTokenResult result)
{
    if (state->Ended || !state->Run)
        return;
    state->Ended = true;
    Silence(*state->Run);
    const std::weak_ptr<TState> weak = state;
    const unsigned generation = state->Generation;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, generation, result = std::move(result)]() mutable {
            const std::shared_ptr<TState> alive = weak.lock();
            if (!alive || alive->Generation != generation || !alive->Run) {
                WipeSecret(result.Token);
                return;
            }
            std::unique_ptr<TTokenRun> run = std::move(alive->Run);
            alive->Ended = false;
            TCallback callback = std::move(run->Callback);
            Stop(*run);
            run.reset();
            callback(result);
            WipeSecret(result.Token);  // the callback took its copy
        },
        Qt::QueuedConnection);
}

TTokenCommand::TTokenCommand(TCommandOutput output) : FState(std::make_shared<TState>())
{
    FState->Output = output;
}

TTokenCommand::~TTokenCommand()
{
    Cancel();
}

bool TTokenCommand::Running() const
{
    return FState->Run != nullptr;
}

void TTokenCommand::Cancel()
{
    ++FState->Generation;
    FState->Ended = false;
    if (std::unique_ptr<TTokenRun> run = std::move(FState->Run))
        Stop(*run);
}

bool TTokenCommand::Start(const std::string& commandLine, int timeoutMs, TCallback callback)
{
    if (FState->Run)
        return false;
    ++FState->Generation;
    FState->Run = std::make_unique<TTokenRun>();
    TTokenRun& run = *FState->Run;
    run.Callback = std::move(callback);
    const TCommandOutput kind = FState->Output;
    const std::string named = Named(kind);
    std::vector<std::string> parts;
    if (!SplitCommandLine(commandLine, parts)) {
        TState::End(FState, Failure(named + " has a quote that is not closed"));
        return true;
    }
    if (parts.empty()) {
        TState::End(FState, Failure(named + " is empty"));
        return true;
    }
    const QString program = QString::fromStdString(parts[0]);
    QStringList words;
    for (std::size_t i = 1; i < parts.size(); ++i)
        words << QString::fromStdString(parts[i]);

    // The handlers hold the state weakly: a run cancelled or destroyed has
    // disconnected them, and a result for it is never delivered.
    const std::weak_ptr<TState> weak = FState;
    QProcess& process = run.Process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Standard output is taken as it comes, so a chatty command cannot
    // block on a full pipe.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [weak, &run, named] {
        run.Output += run.Process.readAllStandardOutput();
        if (run.Output.size() > kOutputLimit) {
            if (const auto state = weak.lock())
                TState::End(state, Failure(named + " wrote more than 64 KiB"));
        }
    });
    QObject::connect(&process, &QProcess::finished, [weak, &run, named, kind] {
        run.Output += run.Process.readAllStandardOutput();
        if (const auto state = weak.lock()) {
            TState::End(state, run.Output.size() > kOutputLimit
                    ? Failure(named + " wrote more than 64 KiB")
                    : TokenFrom(run.Process, run.Output, kind));
        }
    });
    QObject::connect(&process, &QProcess::errorOccurred, [weak, program, named](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (const auto state = weak.lock())
            TState::End(state, Failure(named + " \"" + program.toStdString() + "\" could not be started"));
    });
    run.Limit.setSingleShot(true);
    run.Limit.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire early
    QObject::connect(&run.Limit, &QTimer::timeout, [weak, timeoutMs, named] {
        if (const auto state = weak.lock()) {
            TState::End(state, Failure(named + " did not finish within "
                    + std::to_string(timeoutMs / 1000) + " seconds and was stopped"));
        }
    });
    run.Limit.start(std::max(timeoutMs, 0));
    process.start(program, words, QIODevice::ReadOnly);
    return true;
}

}  // namespace fervane::net
