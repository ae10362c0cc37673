#include "delivery/Disposal.h"

#include "delivery/DeliveryContext.h"
#include "delivery/MailboxLog.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "settings/SettingsKeys.h"
#include "store/DueRecords.h"
#include "store/ForwardedIds.h"
#include "store/MessageStore.h"
#include "store/StoredPaths.h"
#include "support/Language.h"
#include "support/host/Files.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fervane::delivery {

std::string LoadForPhase(const TDeliveryContext& context, mailboxes::TPOP3Box& box)
{
    const std::string section = box.DisplayName();
    box.LoadFromIni(context.ConfigIni(), section);
    box.FBusy = false;
    for (const std::string& entry : box.FRefusedMessages)
        context.Log("The waiting message \"" + entry
                    + "\" is not read: a stored path must not lead out of the program home.");
    return section;
}

bool MessageFileGone(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::stat(host::FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TDisposal ReportUnopened(const TDeliveryContext& context, const std::string& file)
{
    const std::string text =
        host::Format(support::GetLangString("sEOpenFile", "Unable to open message \"%s\" !"), {file});
    context.Error(text, true);
    context.Log(text);
    if (!MessageFileGone(file))
        return TDisposal::Keep;
    context.Log("The message file is missing; it leaves the waiting list.");
    return TDisposal::Dropped;
}

bool DisposeOf(const TDeliveryContext& context, const std::string& file, TDisposal disposal, bool backup,
               store::TDueRecords* records)
{
    if (disposal == TDisposal::Keep)
        return true;
    auto dropRecord = [&] {
        if (records && records->MayHave(file)) {
            host::DeleteFile(store::DueRecipientsFileName(file));
            records->Removed(file);
        }
    };
    if (disposal == TDisposal::Dropped) {
        dropRecord();
        return true;
    }
    // A message refused for good is kept in the Undelivered folder: it
    // leaves it once the postmaster has it (and "Keep Undelivered" is
    // off), never when no warning can carry it.
    const bool fileDone = disposal == TDisposal::Undelivered ? store::MoveToUndelivered(file)
                          : backup                          ? store::MoveToBackup(file)
                                                            : host::DeleteFile(file);
    if (!fileDone) {
        context.StoreError("Unable to remove message file \"" + file + "\": " + std::strerror(errno));
        return false;
    }
    dropRecord();
    // The removal lasts only once its folder is on disk: without this a
    // power cut after the list is written leaves files that no list
    // names, and one before sends every message of the phase again.
    if (!host::SyncFolder(host::FolderOf(file)))
        context.StoreError("Unable to remove message file \"" + file + "\": " + std::strerror(errno));
    // A file moved into Backup or Undelivered has its new name on disk
    // only with that folder too (many file systems write both entries of
    // a rename together, but not all do): a refused message must not
    // vanish from both folders.
    if (disposal == TDisposal::Undelivered || backup) {
        const std::string into =
            disposal == TDisposal::Undelivered ? store::UndeliveredFolder() : store::BackupFolder();
        if (!host::SyncFolder(into))
            context.StoreError("Unable to keep message file \"" + file + "\" in " + into + ": " + std::strerror(errno));
    }
    return true;
}

bool Leave(const TDeliveryContext& context, mailboxes::TPOP3Box& box, TWaitingList& waiting, std::size_t index,
           const TLeaving& leaving)
{
    const std::string& file = waiting.Messages()[index];
    const bool fileDone = DisposeOf(context, file, leaving.Disposal, leaving.Backup, leaving.Records);
    if (fileDone && leaving.Disposal == TDisposal::Undelivered) {
        const std::string kept = store::UndeliveredFolder() + host::NameOf(file);
        context.Log("The refused message is kept in " + kept);
        if (leaving.WarningIndex && context.Setup && context.Setup->Postmaster
            && !context.Setup->Postmaster->AttachToWarning(*leaving.WarningIndex, kept))
            context.StoreError("Unable to attach \"" + kept + "\" to the postmaster's warning: "
                               + std::strerror(errno));
    }
    // The time a message kept on the server for a while counts from.
    if (box.FLeaveOnServer && box.FDeleteAfterDays > 0)
        store::MarkForwarded(waiting.Section(), file);
    waiting.Goes(index);
    if (!leaving.LogRecord.empty())
        WriteLog(box, leaving.LogRecord);
    return fileDone;
}

TWaitingList::TWaitingList(const TDeliveryContext& context, std::string section, std::vector<std::string> messages)
    : FContext(context), FIni(context.ConfigIni()), FSection(std::move(section)), FMessages(std::move(messages)),
      FWritten(Clock::now())
{
}

void TWaitingList::Stays(std::size_t index)
{
    FKept.push_back(FMessages[index]);
    FNext = index + 1;
}

void TWaitingList::Goes(std::size_t index)
{
    FNext = index + 1;
    FChanged = true;
}

void TWaitingList::WriteWhenDue()
{
    if (FChanged && Clock::now() - FWritten >= kInterval)
        Write();
}

bool TWaitingList::WriteAtEnd(bool canWait)
{
    return !FChanged || Write(canWait) || Write();
}

bool TWaitingList::Write(bool canWait)
{
    FWritten = Clock::now();
    if (!FIni) {
        FChanged = false;
        return true;
    }
    std::vector<std::string> list;
    list.reserve(FKept.size() + (FMessages.size() - FNext));
    list.insert(list.end(), FKept.begin(), FKept.end());
    list.insert(list.end(), FMessages.begin() + static_cast<std::ptrdiff_t>(FNext), FMessages.end());
    if (!FIni->Update([&](host::IniDocument& doc) {
            store::WriteStoredList(doc, FSection, settings::kMessage, list);
            return true;
        }, canWait ? host::IniFile::TWrite::AtPhaseEnd : host::IniFile::TWrite::Now)) {
        FContext.StoreError(FIni->LastError());
        return false;
    }
    FChanged = false;
    return true;
}

TPhaseEnd::~TPhaseEnd()
{
    try {
        Run();
    } catch (...) {
    }
}

void TPhaseEnd::Run()
{
    if (auto end = std::exchange(FEnd, nullptr))
        end();
}

}  // namespace fervane::delivery
