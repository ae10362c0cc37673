// Delivery of a mailbox's waiting messages through a local delivery program.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "delivery/FolderSession.h"
#include "delivery/HeaderValues.h"
#include "delivery/MdaRun.h"
#include "mailboxes/AddressChecks.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "net/TokenCommand.h"
#include "pop3/HeaderDecode.h"
#include "store/DueRecords.h"
#include "store/MessageStore.h"
#include "support/host/Convert.h"
#include "support/host/Files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace fervane::delivery {
namespace {

// One run's verdict on a message (for one destination).
enum class TVerdict {
    Taken,    // exit status 0
    Later,    // 75, or a signal not ours: it waits
    Refused,  // any other status: refused for good
    Stop,     // not run to its end (cannot start, time limit, input, the user): it and the rest wait
};

TVerdict VerdictOf(const TMdaResult& run)
{
    switch (run.End) {
    case TMdaEnd::Exited:
        return run.ExitCode == 0 ? TVerdict::Taken
               : run.ExitCode == kMdaExitTempFail ? TVerdict::Later
                                                  : TVerdict::Refused;
    case TMdaEnd::Signalled: return TVerdict::Later;
    default: return TVerdict::Stop;
    }
}

// The program's output in one piece, for an error line and a warning.
std::string OutputText(const TMdaResult& run)
{
    std::string text;
    for (const std::string& line : run.Output)
        text += (text.empty() ? "" : " | ") + line;
    if (run.OutputCut)
        text += " ...";
    return text.empty() ? text : " Its output: " + text;
}

// What became of a run, in words: `program` names the program (and the
// destination it ran for).
std::string RunText(const TMdaResult& run, const std::string& program, int timeoutSeconds)
{
    switch (run.End) {
    case TMdaEnd::Exited:
        if (run.ExitCode == kMdaExitTempFail)
            return "The " + program + " asks to try again later (exit status 75); the message waits.";
        return "The " + program + " refused the message (exit status " + std::to_string(run.ExitCode) + ")."
               + OutputText(run);
    case TMdaEnd::Signalled:
        return "The " + program + " was ended by signal " + std::to_string(run.ExitCode) + "; the message waits."
               + OutputText(run);
    case TMdaEnd::NotStarted:
        return "The " + program + " could not be started (" + run.Error + "); the messages wait.";
    case TMdaEnd::TimedOut:
        return "The " + program + " did not end within " + std::to_string(timeoutSeconds)
               + " seconds and was stopped; the messages wait." + OutputText(run);
    case TMdaEnd::InputFailed: return "The " + program + " was not given the message: " + run.Error + ".";
    case TMdaEnd::Stopped: return "The " + program + " was stopped.";
    }
    return {};
}

// The outcome of a run that ended its message's turn.
TAppendOutcome OutcomeOf(const TMdaResult& run, const std::string& text)
{
    TAppendOutcome outcome;
    outcome.Text = text;
    switch (VerdictOf(run)) {
    case TVerdict::Taken: outcome.Appended = true; break;
    case TVerdict::Refused:
        outcome.Error = imap::AppendError::Refused;
        outcome.RefusedForGood = true;
        break;
    case TVerdict::Later:
        outcome.Error = imap::AppendError::Refused;
        outcome.Deferred = run.End == TMdaEnd::Exited;  // a signal is an error worth a warning
        break;
    case TVerdict::Stop:
        outcome.Error = run.End == TMdaEnd::Stopped       ? imap::AppendError::Cancelled
                        : run.End == TMdaEnd::InputFailed ? imap::AppendError::File_Error
                        : run.End == TMdaEnd::TimedOut    ? imap::AppendError::Timed_Out
                                                          : imap::AppendError::Connect_Failed;
        // A program that cannot be run or does not end would fail every
        // further message the same way.
        outcome.EndsPhase = run.End == TMdaEnd::NotStarted || run.End == TMdaEnd::TimedOut;
        break;
    }
    return outcome;
}

// The addresses named by the record of destinations still due, when the
// message has one; false when it has one that cannot be read.
bool ReadDueRecord(const std::string& file, store::TDueRecords& records, std::optional<std::vector<std::string>>& due)
{
    due.reset();
    if (!records.MayHave(file))
        return true;
    std::string text;
    const int error = host::ReadWholeFile(store::DueRecipientsFileName(file), text);
    if (error == ENOENT)
        return true;
    if (error != 0)
        return false;
    due.emplace();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (std::string address = TrimValue(std::string_view(text).substr(at, end - at)); !address.empty())
            due->push_back(std::move(address));
        at = end + 1;
    }
    return true;
}

// A delivery program's session: the command as words, the limits and the
// destinations of the mailbox, for each message's runs.
class TMdaSession {
public:
    TMdaSession(const TDeliveryContext& context, store::TDueRecords& records) : FContext(context), FRecords(records) {}

    void Begin(const mailboxes::TPOP3Box& box, const mailboxes::TSetupForm& setup)
    {
        FSplit = net::SplitCommandLine(box.FMdaCommand, FWords) && !FWords.empty();
        FPerDestination = FSplit && NamesField(FWords, 'T');
        FUsesSender = FSplit && NamesField(FWords, 'F');
        FProgram = "delivery program \"" + MdaProgramName(box.FMdaCommand) + "\"";
        // The delivery side's time-out, as the IMAP delivery has it.
        const std::int32_t timeout = setup.ReadSMTPTimeout();
        FTimeoutSeconds = timeout < 1 ? 60 : timeout;
        FEnvelopeSender = setup.ReadSMTPEnvelopeSender();
        FDestinations = box.FToAddresses;
    }

    TAppendOutcome Append(const std::string& file)
    {
        TAppendOutcome outcome;
        if (!FSplit) {
            outcome.Error = imap::AppendError::Bad_Command;
            outcome.EndsPhase = true;
            outcome.Text = "The MDA command is empty or has a quote that is not closed; the messages wait.";
            return outcome;
        }
        static const std::vector<std::string_view> kLines{"From:", "Subject:"};
        const std::vector<std::string> values = ReadHeaderValues(file, kLines, kHeaderReadBlock, nullptr,
                                                                 THeaderScope::Header);
        FFrom = values[0];
        FSubject = pop3::DecodeHeaderWords(values[1]);
        const std::string sender = FUsesSender ? Sender() : std::string();
        if (!FPerDestination) {
            const TMdaResult run = Run(ExpandMdaWords(FWords, sender, {}), file);
            return OutcomeOf(run, RunText(run, FProgram, FTimeoutSeconds));
        }
        return AppendToEach(file, sender);
    }

private:
    // %F: the envelope sender of the settings, else the message's From:
    // address; empty when it could pass for something else.
    std::string Sender() const
    {
        const std::string sender = FEnvelopeSender.empty() ? AddressPart(FFrom) : FEnvelopeSender;
        const std::string problem = SenderProblem(sender);
        if (problem.empty())
            return sender;
        FContext.Log("The sender \"" + host::Printable(sender) + "\" is not given to the " + FProgram + " (" + problem
                     + "); %F stays empty.");
        return {};
    }

    TMdaResult Run(const std::vector<std::string>& words, const std::string& file) const
    {
        TMdaResult run = RunMda(words, file, FTimeoutSeconds * 1000, [this] { return FContext.StopAsked(); });
        for (const std::string& line : run.Output)
            FContext.Log(FWords.front() + ": " + line);
        if (run.OutputCut)
            FContext.Log(FWords.front() + ": (more output left out)");
        return run;
    }

    // A refusal for one destination while others took the message or wait:
    // reported now, the message is not kept for it.
    void ReportRefusal(const std::string& text) const
    {
        const std::string line = "ERROR !!! " + text;
        FContext.Log(line);
        FContext.Error(line, true);
        FContext.Warning(line, FSubject, DecodedNamePart(FFrom) + " <" + AddressPart(FFrom) + ">", FProgram, {});
    }

    // One run per destination still due; those that took it are recorded
    // before the message's state changes, so that none gets it twice.
    TAppendOutcome AppendToEach(const std::string& file, const std::string& sender)
    {
        TAppendOutcome outcome;
        std::optional<std::vector<std::string>> recorded;
        if (!ReadDueRecord(file, FRecords, recorded)) {
            outcome.Error = imap::AppendError::File_Error;
            outcome.Text = "Unable to read the destinations still due for \"" + file + "\"; the message waits.";
            return outcome;
        }
        std::vector<std::string> due;
        for (const std::string& entry : FDestinations) {
            const std::string address(mailboxes::DestinationAddress(entry));
            if (const mailboxes::TAddressProblem problem = mailboxes::DestinationProblem(entry);
                problem != mailboxes::TAddressProblem::None) {
                const std::string text = "ERROR !!! Destination \"" + address + "\" is not an address ("
                                         + mailboxes::AddressProblemReason(problem).text
                                         + "); the message is not given for it.";
                FContext.Log(text);
                FContext.Error(text, false);
            } else if (!recorded || std::any_of(recorded->begin(), recorded->end(),
                                                [&](const std::string& a) { return host::SameText(a, address); })) {
                due.push_back(address);
            }
        }
        if (due.empty()) {
            if (recorded) {
                // An earlier phase reached every destination still configured.
                FContext.Log("The message has reached every destination.");
                outcome.Appended = true;
            } else {
                outcome.Deferred = true;
                outcome.Text = "The message has no destination that is an address; it waits.";
            }
            return outcome;
        }
        std::vector<std::string> taken, waiting, refused;
        std::optional<TAppendOutcome> ended;  // a run that ended the message's turn
        for (const std::string& address : due) {
            if (ended) {
                waiting.push_back(address);
                continue;
            }
            const TMdaResult run = Run(ExpandMdaWords(FWords, sender, address), file);
            const std::string text = RunText(run, FProgram + " for " + address, FTimeoutSeconds);
            switch (VerdictOf(run)) {
            case TVerdict::Taken: taken.push_back(address); break;
            case TVerdict::Refused:
                refused.push_back(address);
                outcome.Text += (outcome.Text.empty() ? "" : " ") + text;
                break;
            case TVerdict::Later:
                waiting.push_back(address);
                if (run.End == TMdaEnd::Exited)
                    FContext.Log(text);
                else
                    ReportRefusal(text);
                break;
            case TVerdict::Stop:
                waiting.push_back(address);
                ended = OutcomeOf(run, text);
                break;
            }
        }
        if (waiting.empty() && taken.empty()) {
            outcome.Error = imap::AppendError::Refused;
            outcome.RefusedForGood = true;
            return outcome;
        }
        if (!refused.empty())
            ReportRefusal(outcome.Text);
        if (waiting.empty()) {
            outcome = {};
            outcome.Appended = true;
            outcome.DeliveredTo = taken;
            return outcome;
        }
        // Some destination's verdict is in: the rest are recorded as the
        // ones still due. A record that cannot be written leaves the old one:
        // at worst a destination gets the message twice, none misses it.
        if (!taken.empty() || !refused.empty()) {
            std::string text;
            for (const std::string& address : waiting)
                text += address + "\n";
            FRecords.Written(file);
            if (!host::WriteFileAtomically(store::DueRecipientsFileName(file), text))
                FContext.StoreError("Unable to record the destinations still due for \"" + file
                                    + "\": " + std::strerror(errno));
        }
        if (ended)
            return *ended;
        outcome = {};
        outcome.Deferred = true;
        outcome.Text = "The message waits for " + std::to_string(waiting.size()) + " of its destinations.";
        return outcome;
    }

    const TDeliveryContext& FContext;
    store::TDueRecords& FRecords;
    std::vector<std::string> FWords;
    bool FSplit = false;
    bool FPerDestination = false;
    bool FUsesSender = false;
    std::string FProgram;
    int FTimeoutSeconds = 60;
    std::string FEnvelopeSender;
    std::vector<std::string> FDestinations;
    std::string FFrom;     // of the message at hand
    std::string FSubject;  // decoded
};

}  // namespace

void DeliverToMda(const TDeliveryContext& context, mailboxes::TPOP3Box& box, std::int32_t& count)
{
    store::TDueRecords records;
    TMdaSession mda(context, records);
    TFolderSession session;
    session.DueRecords = &records;
    session.Begin = [&](const mailboxes::TPOP3Box& account, const mailboxes::TSetupForm& setup) {
        mda.Begin(account, setup);
    };
    session.Append = [&](const std::string& file, const std::string&) { return mda.Append(file); };
    // No connection to close; a program still running was stopped with the
    // run it belongs to.
    session.End = [](bool) {};
    DeliverThrough(context, box, session, count);
}

}  // namespace fervane::delivery
