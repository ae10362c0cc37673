/*
 * Names the files and folders under the program home and moves messages between them.
 * NewMessageFileName lists a day's names once, then hands out numbers from counters shared by the
 * whole process, while NewTempFileName claims its name by creating the file. TPartFile collects a
 * message in a buffer and writes it to a part file beside the final path: Open, then Append as
 * often as needed, then a close, with Abort or the destructor discarding a file still open.
 * SweepPartFiles removes part files left in the Mailbox folder, and the warning functions keep
 * numbered texts in a folder of their own.
 */
#include "store/MessageStore.h"

#include "store/SafeFileName.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/HostContext.h"
#include "support/host/LogText.h"
#include "support/host/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <map>
#include <unordered_set>
#include <unistd.h>

namespace fervane::store {
namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr size_t kBufferSize = 64 * 1024;
constexpr std::string_view kWarningPrefix = "warn";
constexpr std::string_view kWarningSuffix = ".txt";

std::string HomeFolder(const host::THostContext& context, const char* name)
{
    return context.home + "/" + name + "/";
}

// The names of one day in one Mailbox folder: the numbers taken when the
// folders were first looked at, and the next number to try.
struct TDayNames {
    // Holds only numbers found by the listing; numbers handed out later are covered by next having
    // moved past them.
    std::unordered_set<int64_t> taken;
    int64_t next = 0;
};

struct TNameCounters {
    std::map<std::string, TDayNames> byDay;  // key: Mailbox folder + date text
    int64_t nextTemp = 0;
    uint64_t probes = 0;
};

TNameCounters& Counters()
{
    static TNameCounters counters;
    return counters;
}

// The counter of `name` when it is "<date><counter>.eml" followed by one of
// `suffixes` ("" for none); -1 for any other name. The counter is written as
// ZeroPad writes it, so "0007" is no spelling of 7.
int64_t NameNumber(std::string_view name, std::string_view date, std::initializer_list<std::string_view> suffixes)
{
    // The name must start with the date, as the names listed by SeedDay do.
    name.remove_prefix(date.size());
    const size_t dot = name.find('.');
    // At least 3 digits because of the padding, and at most 18 because such a number surely fits
    // an int64_t.
    if (dot == std::string_view::npos || dot < 3 || dot > 18)
        return -1;
    int64_t number = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dot, number);
    // Writing the number again and comparing rejects other spellings: "0007" reads as 7, which is
    // written "007".
    if (error != std::errc() || end != name.data() + dot || ZeroPad(number, 3) != name.substr(0, dot))
        return -1;
    const std::string_view rest = name.substr(dot);
    // The length check allows nothing between the two ends, so with ".part" the rest must be
    // exactly ".eml.part".
    for (const std::string_view suffix : suffixes)
        if (rest.size() == 4 + suffix.size() && rest.starts_with(".eml") && rest.ends_with(suffix))
            return number;
    return -1;
}

// The names of the day taken in the three folders: a message, its part file
// or its record of destinations in the Mailbox folder, a copy in the Backup
// or Undelivered folder. One listing of each folder.
TDayNames SeedDay(const host::THostContext& context, const std::string& date)
{
    // Numbers used in Backup and Undelivered count too, since MoveInto keeps the file name and a
    // reused number would meet the older file there.
    TDayNames day;
    for (const std::string& name : host::NamesStartingWith(MailboxFolder(context), date))
        if (const int64_t n = NameNumber(name, date, {"", kPartSuffix, ".rcpt"}); n >= 0)
            day.taken.insert(n);
    for (const std::string& folder : {BackupFolder(context), UndeliveredFolder(context)})
        for (const std::string& name : host::NamesStartingWith(folder, date))
            if (const int64_t n = NameNumber(name, date, {""}); n >= 0)
                day.taken.insert(n);
    return day;
}

bool MoveInto(const host::THostContext& context, const std::string& folder, const std::string& path)
{
    if (!host::ForceFolders(folder))
        return false;
    return host::MoveFile(path, folder + host::NameOf(path), context.io);
}

}  // namespace

std::string MailboxFolder(const host::THostContext& context) { return HomeFolder(context, "Mailbox"); }
std::string BackupFolder(const host::THostContext& context) { return HomeFolder(context, "Backup"); }
std::string UndeliveredFolder(const host::THostContext& context) { return HomeFolder(context, "Undelivered"); }

std::string LogFolder(const host::THostContext& context)
{
    const std::string folder = HomeFolder(context, "Log");
    host::ForceFolders(folder);
    return folder;
}

std::string UidFileName(const host::THostContext& context)
{
    return context.home + "/messages.uid";
}

std::string MessageDateText()
{
    const QDate date = host::Now().date();
    // The parts have two digits each around the month name, so day 7 gives "07" and the year 2005
    // gives "05".
    return ZeroPad(date.day(), 2) + host::ShortMonthName(date.month()) + ZeroPad(date.year() % 100, 2);
}

std::string NewMessageFileName(const host::THostContext& context)
{
    const std::string folder = MailboxFolder(context);
    const std::string date = MessageDateText();
    // The key holds the folder as well as the date, so a new day or another home starts its own
    // count, with one listing on first use.
    auto [entry, first] = Counters().byDay.try_emplace(folder + date);
    TDayNames& day = entry->second;
    if (first) {
        host::ForceFolders(folder);
        day = SeedDay(context, date);
    }
    // With 0, 1 and 3 taken, the calls return 002, then 004. No file is created here; moving next
    // on is what keeps a name from being given twice.
    for (int64_t n = day.next;; ++n) {
        ++Counters().probes;
        if (!day.taken.contains(n)) {
            day.next = n + 1;
            return folder + date + ZeroPad(n, 3) + ".eml";
        }
    }
}

std::string NewTempFileName(const host::THostContext& context)
{
    const std::string folder = host::PrivateFolder(context.home);
    if (folder.empty())
        return {};
    for (int64_t n = Counters().nextTemp;; ++n) {
        const std::string path = folder + "temp" + ZeroPad(n, 3) + ".eml";
        // Creating the file claims the name in the same step, so a file that is already there
        // leads to the next number, not to an overwrite.
        const int fd = host::CreateExclusive(path, 0600, context.io);
        if (fd >= 0) {
            context.io.close(fd);
            Counters().nextTemp = n + 1;
            return path;
        }
        // Any other error would likely repeat for each number, so the search stops with an empty
        // name.
        if (errno != EEXIST)
            return {};
    }
}

void ResetTempFileCounter()
{
    // Files still present do not clash after this, because creation passes over names in use.
    Counters().nextTemp = 0;
}

bool MoveToBackup(const std::string& path, const host::THostContext& context)
{
    return MoveInto(context, BackupFolder(context), path);
}

bool MoveToUndelivered(const std::string& path, const host::THostContext& context)
{
    return MoveInto(context, UndeliveredFolder(context), path);
}

std::string DueRecipientsFileName(const std::string& messagePath)
{
    return messagePath + ".rcpt";
}

std::string WarningFolder(const host::THostContext& context)
{
    return HomeFolder(context, "Warnings");
}

std::vector<std::string> KeptWarnings(const host::THostContext& context)
{
    std::vector<std::string> warnings = host::RegularFilesEndingIn(WarningFolder(context), kWarningSuffix);
    // The six-digit padding makes text order equal number order up to 999999.
    std::sort(warnings.begin(), warnings.end());
    return warnings;
}

std::string KeepWarning(const std::string& path, const host::THostContext& context)
{
    const std::string folder = WarningFolder(context);
    if (!host::ForceFolders(context.home))
        return {};
    // Made directly so that the folder is asked for with mode 0700; one that already exists is
    // fine.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // The next number after the highest kept: the names keep the order.
    int64_t next = 0;
    for (const std::string& kept : KeptWarnings(context)) {
        const std::string name = host::NameOf(kept);
        // The length test leaves at least one character between prefix and suffix, which also
        // keeps the subtraction below from wrapping around.
        if (!name.starts_with(kWarningPrefix) || name.size() <= kWarningPrefix.size() + kWarningSuffix.size())
            continue;
        const std::string digits = name.substr(kWarningPrefix.size(), name.size() - kWarningPrefix.size()
                                                                      - kWarningSuffix.size());
        int64_t number = -1;
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Only a name whose middle part is a number throughout moves the count: after
        // "warn000004.txt" the next is 5, while "warn4x.txt" is ignored.
        if (failure == std::errc() && end == digits.data() + digits.size() && number >= next)
            next = number + 1;
    }
    std::string text;
    if (host::ReadWholeFile(path, text) != 0)
        return {};
    for (;; ++next) {
        const std::string target = folder + std::string(kWarningPrefix) + ZeroPad(next, 6) + std::string(kWarningSuffix);
        // Passes over a name that the listing did not count, so the write does not replace it.
        if (host::FileExists(target))
            continue;
        if (!host::WriteFileAtomically(target, text, 0600, context.io))
            return {};
        // The source goes only after the copy is written. A failed delete does not change the
        // result, as the warning is kept by then.
        host::DeleteFile(path, context.io);
        return target;
    }
}

std::string WarningAttachmentFileName(const std::string& warningPath)
{
    return warningPath + ".att";
}

std::string ZeroPad(int64_t number, int width)
{
    // The width is a minimum: 7 at width 3 gives "007", while 1234 stays whole.
    std::string text = std::to_string(number);
    if (int(text.size()) < width)
        text.insert(0, size_t(width) - text.size(), '0');
    return text;
}

int64_t FileSizeOf(const std::string& path)
{
    return host::FileSize(path);
}

std::string PartFileName(const std::string& messagePath)
{
    return messagePath + std::string(kPartSuffix);
}

int SweepPartFiles(const host::THostContext& context)
{
    const std::string folder = MailboxFolder(context);
    int removed = 0;
    for (const std::string& path : host::RegularFilesEndingIn(folder, kPartSuffix))
        if (host::DeleteFile(path, context.io))
            ++removed;
    // One sync covers all the removals and is skipped when nothing changed.
    if (removed > 0)
        host::SyncFolder(folder, context.io);
    return removed;
}

std::string MailboxLogPath(const std::string& displayName, const host::THostContext& context)
{
    return LogFolder(context) + SafeFileName(displayName) + ".log";
}

std::string MailboxLogTitle(const std::string& displayName)
{
    return "MAILBOX : [" + displayName + "]";
}

std::string LogRecord(const std::string& event, const std::string& subject, const std::string& sender,
                      int64_t size)
{
    const std::string stamp = host::TimeStamp();
    // Measured in characters, not bytes, so the lines below the stamp stay aligned if it holds
    // multibyte letters.
    const std::string indent(host::CharacterCount(stamp), ' ');
    return "\r\n" + stamp + event + "\r\n" + indent + "Subject : " + host::LogSafe(subject) + "\r\n" + indent
        + "Size : " + std::to_string(size) + " bytes\r\n" + indent + "From : " + host::LogSafe(sender);
}

void ResetMessageNameCounters()
{
    // The next name asked for lists the folders again, so files that exist by then are counted as
    // taken.
    Counters().byDay.clear();
    Counters().probes = 0;
}

uint64_t MessageNameProbes()
{
    return Counters().probes;
}

TPartFile::~TPartFile()
{
    Abort();
}

bool TPartFile::Open(const std::string& messagePath)
{
    // A file still open from an earlier message is dropped first; its path is needed for that, so
    // FPath changes only afterwards.
    Abort();
    FPath = messagePath;
    FError = 0;
    FHandle = host::CreateExclusive(FPath + std::string(kPartSuffix), 0600, FIo);
    if (FHandle < 0) {
        FError = errno;
        return false;
    }
    return true;
}

bool TPartFile::Append(std::string_view bytes)
{
    // After a failed write nothing more is accepted, so no later bytes can follow a gap.
    if (FHandle < 0 || FError != 0)
        return false;
    FBuffer.append(bytes);
    // True may mean only that the bytes are in the buffer; a write error can surface in a later
    // Append or in the close.
    return FBuffer.size() < kBufferSize || Flush();
}

bool TPartFile::Flush()
{
    // Needs an open handle, which both callers check. The buffer is emptied only after a full
    // write.
    if (!host::WriteAll(FHandle, FBuffer, FIo)) {
        Fail();
        return false;
    }
    FBuffer.clear();
    return true;
}

void TPartFile::Fail()
{
    // The first error is kept, since later ones are often just its consequences.
    if (FError == 0)
        FError = errno != 0 ? errno : EIO;
}

bool TPartFile::CloseHandle(bool sync)
{
    if (FHandle < 0)
        return false;
    // An earlier error skips the flush, but the handle is still closed and the part file removed
    // below.
    bool done = FError == 0 && Flush();
    if (done && sync && FIo.fsync(FHandle) != 0) {
        Fail();
        done = false;
    }
    const int handle = FHandle;
    FHandle = -1;
    if (FIo.close(handle) != 0 && done) {
        Fail();
        done = false;
    }
    FBuffer.clear();
    // On success the part file stays on disk under its part name; renaming it is not done here.
    if (!done)
        FIo.unlink(PartFileName(FPath).c_str());
    return done;
}

bool TPartFile::Close()
{
    return CloseHandle(false);
}

void TPartFile::Abort()
{
    // After a close there is no handle, so the destructor leaves a finished part file alone.
    if (FHandle < 0)
        return;
    FIo.close(FHandle);
    FHandle = -1;
    FBuffer.clear();
    FIo.unlink((FPath + std::string(kPartSuffix)).c_str());
}

}  // namespace fervane::store
