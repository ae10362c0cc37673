#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fervane::host {
class IniFile;
}
namespace fervane::mailboxes {
class TPOP3Box;
class TSetupForm;
}
namespace fervane::store {
class TDueRecords;
}

// What becomes of a waiting message once its destination has given its
// verdict: the steps that forwarding by SMTP and delivery into an IMAP folder
// share.
namespace fervane::delivery {

struct TDeliveryContext;

// The mailbox as its section has it now, at the start of its step in a
// send phase (not busy yet); the waiting entries that were refused are named
// in the log window. Returns the section's name.
std::string LoadForPhase(const TDeliveryContext& context, mailboxes::TPOP3Box& box);

// What becomes of a message after its send.
enum class TDisposal {
    Keep,         // not accepted (or not sent): waits for the next cycle
    Redirected,   // accepted: backup or delete
    Undelivered,  // refused for good: Undelivered folder or delete
    Dropped,      // its file is gone: only the list entry goes
};

// The file is gone while its folder is there. A folder that is missing or
// cannot be searched (an unmounted or locked store) says nothing about the
// file, so such a message keeps waiting.
bool MessageFileGone(const std::string& path);

// Reports a waiting message whose file cannot be read (the error log entry
// with the current subject, which the caller has cleared). Dropped when
// the file is gone (else it would be reported in every cycle for ever),
// else Keep.
TDisposal ReportUnopened(const TDeliveryContext& context, const std::string& file);

// Moves the file of a message given up by `disposal` into Backup (`backup`)
// or Undelivered, or removes it, and makes that last on disk (the folders
// synced). Its record of destinations still due goes with it when `records`
// is given. False when the file could not be moved or removed: it stays
// where it is, and that much is reported. Nothing happens for Keep; for
// Dropped only the record goes.
bool DisposeOf(const TDeliveryContext& context, const std::string& file, TDisposal disposal, bool backup,
               store::TDueRecords* records = nullptr);


// The waiting list while the forwarding loop runs: the messages that stay,
// in their order, then those not yet tried. A message whose file went (sent,
// refused for good, or missing) leaves it at once in memory; the list on
// disk is written anew when it changed, at most once a second while the loop
// runs and once more at its end. Rewriting it after every message would cost
// a parse and a rewrite of the whole file each time, which grows with the
// backlog. A stop in between leaves keys whose files are gone, which the
// next cycle drops with a log line: no message is sent twice for it, and
// none is lost.
class TWaitingList {
public:
    TWaitingList(const TDeliveryContext& context, std::string section, std::vector<std::string> messages);

    // Every message of the phase, in the order they are tried.
    const std::vector<std::string>& Messages() const { return FMessages; }
    const std::string& Section() const { return FSection; }

    // The verdict on the message at `index`; each index in turn, from 0 up.
    void Stays(std::size_t index);
    void Goes(std::size_t index);

    // Writes the list when it changed and the last write is a second old.
    void WriteWhenDue();
    // The last write of the phase. One that failed is tried once more: else
    // the list on disk names files that are gone until the next cycle.
    // False when the list on disk is still not the one in memory.
    // `canWait`: within a phase of the file, the list goes with its one write
    // at the phase's end (a loss of it costs only such log lines).
    bool WriteAtEnd(bool canWait = false);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};

    bool Write(bool canWait = false);

    const TDeliveryContext& FContext;
    host::IniFile* FIni;
    std::string FSection;
    std::vector<std::string> FMessages;
    std::vector<std::string> FKept;  // of FMessages[0, FNext): those that stay
    std::size_t FNext = 0;           // the first message without a verdict
    bool FChanged = false;           // the list differs from the one last written
    Clock::time_point FWritten;
};

// How a message leaves the waiting list after its destination's verdict.
struct TLeaving {
    TDisposal Disposal = TDisposal::Redirected;  // never Keep
    bool Backup = false;                         // "Backup Messages"
    store::TDueRecords* Records = nullptr;       // its record of destinations still due goes too
    // The postmaster's warning written for a refusal for good: it carries
    // the message kept in Undelivered.
    std::optional<std::size_t> WarningIndex;
    std::string LogRecord;  // for the mailbox log once the file is gone; empty: none
};

// The message at `index` of `waiting` leaves it: the file first (DisposeOf;
// a refused one kept is named in the log and attached to its warning), then
// its forwarding time is stamped for Delete After Days, its key goes with the
// next write of the list, and the mailbox log gets its record. A stop in
// between leaves a key whose file is gone, which the next cycle drops with a
// log line, never a file that no list names. A file that cannot be moved or
// removed stays where it is and its key goes all the same (else it would be
// sent again in every cycle): then false.
bool Leave(const TDeliveryContext& context, mailboxes::TPOP3Box& box, TWaitingList& waiting, std::size_t index,
           const TLeaving& leaving);

// The end of a delivery phase, run once on whichever way the loop is left:
// by its end (Run), or by a throw (the destructor, which lets nothing escape).
class TPhaseEnd {
public:
    explicit TPhaseEnd(std::function<void()> end) : FEnd(std::move(end)) {}
    TPhaseEnd(const TPhaseEnd&) = delete;
    TPhaseEnd& operator=(const TPhaseEnd&) = delete;
    ~TPhaseEnd();
    void Run();

private:
    std::function<void()> FEnd;
};

}  // namespace fervane::delivery
