// The download of one mailbox: the account goes to the POP3 component, and
// hooks on its events store each message, list it and count its id as known.
//
// Nothing fetched may be lost at any stop. The server removes the messages
// marked with DELE only when it accepts QUIT, and the component sends QUIT
// only after OnBeforeQuit returns. So each message is written under its part
// name as it arrives, without waiting for the disk, and just before QUIT the
// whole session is made durable at once: one flush of the file system, a
// commit record naming every message and its id, then the renames, the
// waiting list and the known ids (see SessionJournal.h). A failure on the way
// throws back into the component, which reports the error and ends the
// session with RSET before its QUIT (or, where the server cannot be talked
// to, without QUIT): nothing marked is deleted. A session that ends so, or
// breaks off, or is stopped, commits what it stored so far in its done
// handler, so those messages count as known all the same (and a later
// session deletes them).
//
// A message over the size limit is neither stored nor deleted; the main
// window's handler warns the postmaster about it, once: the ids warned about
// are kept in "<mailbox>.warned" beside the known-id file.
#include "delivery/DownloadSession.h"

#include "delivery/DeliverySteps.h"
#include "delivery/MailboxLog.h"
#include "delivery/MessageLines.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "settings/SettingsKeys.h"
#include "store/ForwardedIds.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "store/SessionJournal.h"
#include "store/StoredPaths.h"
#include "support/host/Convert.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace fervane::delivery {

namespace {

// What a store failure says: what failed, the system's words and the file.
std::string StoreFailure(const std::string& path, int error);

std::string ErrorText(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

// "<mailbox>.warned" for "<mailbox>.uid".
std::string WarnedIdsFileName(const std::string& knownIdsFile)
{
    return knownIdsFile.substr(0, knownIdsFile.size() - 4) + ".warned";
}

std::string StoreFailure(const std::string& path, int error)
{
    // A file whose folder is missing: why the folder could not be made (a
    // read-only home) says more than "No such file or directory".
    if (error == ENOENT && !host::ForceFolders(host::FolderOf(path)) && errno != 0)
        error = errno;
    return "Unable to store the message: " + ErrorText(error) + " (" + path + ")";
}

}  // namespace

void StartDownload(const TDeliveryContext& context, mailboxes::TPOP3Box& box, pop3::GetMail& Mail)
{
    // A session of this mailbox still running keeps the component.
    if (box.FDownload && box.FDownload->Running())
        return;
    box.FDownload.reset();
    box.FBusy = true;
    Mail.SetMail_Server(box.FServer);
    mailboxes::TSetupForm* setup = context.Setup;
    if (setup && setup->IsFailedServer(box.FServer)) {
        context.Log("Mailbox skipped !");
        box.FBusy = false;
        return;
    }
    // A component still running another session would not start this one and
    // so never raise its OnDone: the cycle would wait for ever.
    if (Mail.Busy()) {
        box.FBusy = false;
        return;
    }
    Mail.Mail_Port = static_cast<std::uint16_t>(box.FPort & 0xFFFF);
    Mail.TimeoutConnect = box.FTimeout;
    Mail.TimeoutArp = box.FTimeout;
    Mail.User_ID = box.FUserID;
    Mail.User_Password = box.FPassword;
    // A password command stands for the stored password; a token command
    // logs in without either. Without its password the mailbox is not
    // checked: no connection is made.
    if (box.FTokenCommand.empty() && !host::Trim(box.FPasswordCommand).empty()) {
        std::string why;
        if (!context.PasswordFromCommand(box.FPasswordCommand, Mail.User_Password, why)) {
            // A stop while the command ran is no failure of the mailbox.
            if (!context.StopAsked()) {
                const std::string text =
                    "ERROR !!! Mailbox \"" + box.DisplayName() + "\": " + why + "; the mailbox is not checked.";
                context.Log(text);
                context.Error(text, false);
            }
            box.FBusy = false;
            return;
        }
    }
    Mail.Security = box.FSecurity;
    Mail.Certificate_SHA256 = box.FCertificateSHA256;
    Mail.Token_Command = box.FTokenCommand;
    Mail.Opt_Preview = box.FLeaveOnServer;
    Mail.Opt_DeleteKnown = !box.FLeaveOnServer;  // stored before an interrupted QUIT
    Mail.Max_Messages = std::max(0, box.FMaxMessagesPerSession);
    // Without UIDL, messages are known by their headers: also where they are
    // deleted, since a session stopped before its QUIT leaves the ones it
    // stored on the server, and the next must not store them again.
    Mail.Opt_HeaderKeys = true;
    // The size limit holds for every mailbox, from the size the server lists
    // and from the bytes that arrive.
    Mail.Size_Limit = 0;
    if (setup && setup->ReadPreventLargeMessages())
        Mail.Size_Limit = static_cast<long long>(setup->ReadMessageSizeLimit()) * 1024;

    auto session = std::make_unique<TDownloadSession>(box, context, Mail);
    TDownloadSession& download = *session;
    box.FDownload = std::move(session);
    if (!download.Start()) {
        box.FDownload.reset();
        box.FBusy = false;
    }
}

TDownloadSession::TDownloadSession(mailboxes::TPOP3Box& box, const TDeliveryContext& context, pop3::GetMail& mail)
    : FBox(box), FContext(context), FMail(mail)
{
}

// A session dropped while it runs (its mailbox is gone) leaves no handler
// that names it on the component.
TDownloadSession::~TDownloadSession()
{
    if (FRunning)
        RemoveHandlers();
}

bool TDownloadSession::Start()
{
    // Messages an earlier session committed but could not list yet are
    // listed (and their ids known) before this one asks the server again.
    if (!CompleteEarlierCommit())
        return false;

    pop3::GetMail& Mail = FMail;
    Mail.OnMessageTooLarge = [this](pop3::GetMail& sender) { DoMessageTooLarge(sender); };
    Mail.OnMessageData = [this](pop3::GetMail& sender, const std::string& line) { DoMessageData(sender, line); };
    Mail.OnMessageLoaded = [this](pop3::GetMail& sender) { DoMessageLoaded(sender); };
    Mail.OnBeforeQuit = [this](pop3::GetMail& sender) { DoBeforeQuit(sender); };
    Mail.OnDone = [this](pop3::GetMail& sender) { DoDone(sender); };

    LoadKnownIds();
    FWarnedIdsFile = WarnedIdsFileName(FKnownIdsFile);
    store::LoadKnownIds(FWarnedIdsFile, FWarnedIds);

    FRunning = true;
    Mail.SetMail_Action(pop3::TGetMailAction::Get_Mail);
    return true;
}

// The ids this mailbox has fetched before; none when it has no file yet. The
// list never carries ids of another mailbox into this session. Where mail is
// left on the server for a while, the ids whose messages were forwarded long
// enough ago are deleted in this session. An id without a recorded
// forwarding (an older version's list, or a record lost) counts from now,
// once no message of an older version waits: its stamp is on disk before
// any deletion can rely on it, at least a day later.
void TDownloadSession::LoadKnownIds()
{
    FKnownIdsFile = store::KnownIdsFileName(FBox.DisplayName());
    FMail.Due_List.clear();
    FDue.clear();
    FDeleteAfterDays = FBox.FLeaveOnServer ? std::max(0, FBox.FDeleteAfterDays) : 0;
    if (FDeleteAfterDays == 0) {
        // The ids alone: the records are read only where they are used.
        store::LoadKnownIds(FKnownIdsFile, FMail.UID_List);
        FLoadedIds = FMail.UID_List;
        return;
    }
    std::vector<store::TKnownId> known;
    store::LoadForwardedIds(FKnownIdsFile, known);
    FMail.UID_List.clear();
    FMail.UID_List.reserve(known.size());
    for (const store::TKnownId& entry : known)
        FMail.UID_List.push_back(entry.id);
    FLoadedIds = FMail.UID_List;
    if (known.empty())
        return;
    const std::int64_t now = store::ForwardingClock();
    const std::vector<std::string> unrecorded = store::UnrecordedIds(known, FBox.FMessages);
    if (!store::StampForwarded(FKnownIdsFile, known, unrecorded, now))
        FContext.StoreError("Unable to write the list of known messages " + FKnownIdsFile + ": "
                            + std::strerror(errno));
    FMail.Due_List = store::DueForDeletion(known, now, FDeleteAfterDays);
    std::unordered_map<std::string, const store::TKnownId*> byId;
    for (const store::TKnownId& entry : known)
        byId.emplace(entry.id, &entry);
    for (const std::string& id : FMail.Due_List) {
        const std::string& subject = byId.at(id)->subject;
        FDue.emplace(id, subject.empty() ? id : subject);
    }
}

void TDownloadSession::RemoveHandlers()
{
    FMail.OnMessageData = nullptr;
    FMail.OnMessageLoaded = nullptr;
    FMail.OnBeforeQuit = nullptr;
    FMail.OnMessageTooLarge = nullptr;
    FMail.OnDone = nullptr;
}

void TDownloadSession::DoMessageData(pop3::GetMail& sender, const std::string& line)
{
    if (!FMessageStream.IsOpen()) {
        FMessageFile = store::NewMessageFileName();
        if (!FMessageStream.Open(FMessageFile))
            throw std::runtime_error(StoreFailure(FMessageFile, FMessageStream.Error()));
    }
    // A piece of a long line gets no line end: the line goes on.
    if (!FMessageStream.Append(line) || (!sender.Msg_LinePiece && !FMessageStream.Append("\r\n"))) {
        const int error = FMessageStream.Error();
        FMessageStream.Abort();
        throw std::runtime_error(StoreFailure(FMessageFile, error));
    }
    if (FContext.Download.MessageData)
        FContext.Download.MessageData(sender, line);
}

void TDownloadSession::DoMessageLoaded(pop3::GetMail& sender)
{
    if (sender.Msg_AlreadyKnown) {
        // Retrieved again only to be recognised: stored in an earlier session
        // (the server may let it go now where the mail is not kept there).
        FMessageStream.Abort();
        sender.Opt_Delete = !FBox.FLeaveOnServer;
        return;
    }
    // A message without a single line still gets its (empty) file.
    if (!FMessageStream.IsOpen()) {
        FMessageFile = store::NewMessageFileName();
        if (!FMessageStream.Open(FMessageFile))
            throw std::runtime_error(StoreFailure(FMessageFile, FMessageStream.Error()));
    }
    if (!FMessageStream.Close())
        throw std::runtime_error(StoreFailure(FMessageFile, FMessageStream.Error()));
    // Complete under its part name; durable, listed and known at the commit.
    FPending.push_back({FMessageFile, sender.Msg_UniqueID, sender.Msg_Subject,
                        FBox.FUseLog ? store::LogRecord("Message downloaded", sender.Msg_Subject, sender.Msg_From,
                                                        sender.Received_Bytes)
                                : std::string()});
    sender.Opt_Delete = !FBox.FLeaveOnServer;
    FContext.Log(FetchedLine(sender.Msg_Subject, sender.Received_Bytes));
    if (FContext.Download.MessageLoaded)
        FContext.Download.MessageLoaded(sender);
}

void TDownloadSession::DoBeforeQuit(pop3::GetMail& sender)
{
    CommitDownloads();
    // A deletion of mail kept for a while takes effect with QUIT: the
    // forwarding it relies on is on disk first.
    if (!FDue.empty() && !store::SyncForwardedIds(FKnownIdsFile))
        throw std::runtime_error("Unable to write the list of known messages " + FKnownIdsFile + ": "
                                 + ErrorText(errno));
    if (FContext.Download.BeforeQuit)
        FContext.Download.BeforeQuit(sender);
}

void TDownloadSession::CommitDownloads()
{
    if (FPending.empty())
        return;
    std::vector<TPendingMessage> pending = std::move(FPending);
    FPending.clear();
    auto discard = [&pending] {
        for (const TPendingMessage& message : pending)
            host::Io().unlink(store::PartFileName(message.file).c_str());
    };

    // Every part file (and its folder entry) on disk with one flush.
    if (!host::SyncFileSystem(store::MailboxFolder())) {
        const int error = errno;
        discard();
        throw std::runtime_error(StoreFailure(store::MailboxFolder(), error));
    }
    store::TSessionJournal journal{FBox.DisplayName(), {}, FDeleteAfterDays > 0};
    for (const TPendingMessage& message : pending)
        journal.entries.push_back({message.file, message.id, message.subject});
    host::IniFile* ini = FContext.ConfigIni();
    const std::string record = store::JournalFileName(journal.section);
    // A record of this mailbox that still waits for the phase's write of the
    // list would be replaced by this one: the list is written first.
    if (ini && ini->Pending() && host::FileExists(record) && !ini->Update([](host::IniDocument&) { return true; })) {
        discard();
        throw std::runtime_error("Unable to list Message file! " + record + ": " + ini->LastError());
    }
    if (journal.section.empty() || !store::WriteJournal(journal)) {
        const std::string why = ErrorText(errno);
        discard();
        throw std::runtime_error("Unable to list Message file! " + pending.front().file + ": " + why);
    }

    // Stored from here on: a failure below leaves the record, which the next
    // start (or the next download of this mailbox) completes. The files get
    // their names and their ids are known now; the waiting list is written
    // before QUIT, so that a write that fails leaves every message on the
    // server (held for the phase's end, a failed write came after the
    // server had let them go, and nothing listed them again). The record
    // goes once that write is on disk.
    std::vector<std::string> listed = FBox.FMessages;
    std::string error;
    if (!store::ApplyJournal(journal, nullptr, true, listed, error))
        throw std::runtime_error(error);
    if (ini) {
        const bool listedNow = ini->Update(
            [&](host::IniDocument& doc) {
                store::WriteStoredList(doc, journal.section, settings::kMessage, listed);
                return true;
            },
            host::IniFile::TWrite::Now, [record] { host::DeleteFile(record); });
        if (!listedNow)
            throw std::runtime_error("Unable to list Message file! " + pending.front().file + ": " + ini->LastError());
    } else {
        host::DeleteFile(record);
    }
    FBox.FMessages = std::move(listed);
    FContext.Stored(static_cast<int>(pending.size()));
    for (const TPendingMessage& message : pending) {
        if (!message.id.empty())
            FStoredIds.push_back(message.id);
        if (!message.logRecord.empty())
            WriteLog(FBox, message.logRecord);
    }
}

void TDownloadSession::DoMessageTooLarge(pop3::GetMail& sender)
{
    // What arrived of it is not a message: no part file stays.
    FMessageStream.Abort();
    const std::string& id = sender.Msg_UniqueID;
    FTooLargeNow.insert(id);
    if (!id.empty() && std::find(FWarnedIds.begin(), FWarnedIds.end(), id) != FWarnedIds.end()) {
        FContext.Log("Too large message left on the server (reported before): " + id);
        return;
    }
    if (FContext.Download.MessageTooLarge)
        FContext.Download.MessageTooLarge(sender);
    // Without an id the message cannot be told again next time; it is
    // reported in every session then.
    if (!id.empty()) {
        FWarnedIds.push_back(id);
        store::AppendKnownId(FWarnedIdsFile, id);  // a failure only costs a second warning
    }
}

// After a session that ended with QUIT: each message deleted for its age,
// once, and the new messages left for the next cycle.
void TDownloadSession::LogSessionEnd(const pop3::GetMail& sender)
{
    if (sender.Last_Error != pop3::GetMailError::No_Error)
        return;
    for (const std::string& id : sender.Deleted_List) {
        const auto due = FDue.find(id);
        if (due == FDue.end())
            continue;
        const std::string line =
            "Deleted from the server after " + std::to_string(FDeleteAfterDays) + " days: " + due->second;
        FContext.Log(line);
        if (FBox.FUseLog)
            WriteLog(FBox, "\r\n" + host::TimeStamp() + line);
    }
    if (sender.Msg_LeftOver > 0)
        FContext.Log(std::to_string(sender.Msg_LeftOver) + " new message(s) left on the server for the next cycle "
                     "(Max Messages Per Session=" + std::to_string(FBox.FMaxMessagesPerSession) + ")");
}

bool TDownloadSession::CompleteEarlierCommit()
{
    const std::string section = FBox.DisplayName();
    const std::string path = store::JournalFileName(section);
    if (!host::FileExists(path))
        return true;
    store::TSessionJournal journal;
    std::string error;
    if (!store::ReadJournal(path, journal) || journal.section != section) {
        // Not a record this program wrote (they are written whole): it names
        // nothing to complete, and this session's record will replace it.
        FContext.StoreError("Unable to read " + path);
        return true;
    }
    std::vector<std::string> listed = FBox.FMessages;
    host::IniFile* ini = FContext.ConfigIni();
    if (store::ApplyJournal(journal, ini, ini == nullptr, listed, error)) {
        FBox.FMessages = std::move(listed);
        host::DeleteFile(path);
        return true;
    }
    // Fetching again now would store those messages a second time.
    FContext.StoreError(error);
    return false;
}

void TDownloadSession::DoDone(pop3::GetMail& sender)
{
    FRunning = false;
    FBox.FBusy = false;
    // A session that ended in the middle of a message leaves no part of it;
    // the messages it stored whole are committed (a session that sent QUIT
    // committed them before).
    FMessageStream.Abort();
    try {
        CommitDownloads();
    } catch (const std::exception& e) {
        FContext.StoreError(e.what());
    }

    // After a complete session UID_List is exactly what the server listed
    // (which includes every message stored). A session that broke off left it
    // as loaded: the ids stored meanwhile are known all the same.
    std::unordered_set<std::string> present;
    for (const std::string& id : sender.UID_List)
        present.insert(id);
    for (const std::string& id : FStoredIds)
        if (present.insert(id).second)
            sender.UID_List.push_back(id);
    // The file holds the ids loaded and those the commit appended. When that
    // is the list already (the server refused, listed what it listed last
    // time, or only added what was stored) it is left alone: no rewrite, no
    // flush. Else it is written anew, so that no id the server has let go
    // stays known.
    std::unordered_set<std::string> onDisk(FLoadedIds.begin(), FLoadedIds.end());
    onDisk.insert(FStoredIds.begin(), FStoredIds.end());
    FStoredIds.clear();
    FLoadedIds.clear();
    // A failure is passed over: appends kept the ids. The records of
    // forwarding are kept only where they are used (else the plain rewrite,
    // which reads nothing).
    if (onDisk != present && FDeleteAfterDays > 0)
        store::RewriteForwardedIds(FKnownIdsFile, sender.UID_List);
    else if (onDisk != present)
        store::SaveKnownIds(FKnownIdsFile, sender.UID_List);
    LogSessionEnd(sender);

    // A complete session reports every message still over the limit; the
    // others (gone from the server, or fetched under a higher limit) are
    // forgotten, so the file stays as small as the list of such messages.
    if (sender.Last_Error == pop3::GetMailError::No_Error && !FWarnedIds.empty()) {
        std::vector<std::string> still;
        for (const std::string& id : FWarnedIds)
            if (FTooLargeNow.count(id))
                still.push_back(id);
        if (still.size() != FWarnedIds.size()) {
            if (still.empty())
                host::DeleteFile(FWarnedIdsFile);
            else
                store::SaveKnownIds(FWarnedIdsFile, still);
        }
    }
    FWarnedIds.clear();
    FTooLargeNow.clear();

    // The handler running now goes with the others: nothing of it is used
    // below. They are off before the done notice, which may start the next
    // mailbox's download on the component.
    pop3::GetMail& session = sender;
    mailboxes::TPOP3Box& box = FBox;
    host::IniFile* ini = FContext.ConfigIni();
    const auto done = FContext.Download.Done;
    RemoveHandlers();
    if (done)
        done(session);
    // The section as the mailbox holds it (a password read plain is stored
    // scrambled). The waiting list is on disk already (the commit): the rest
    // goes with the phase's one write of the file.
    box.SaveToIni(ini, mailboxes::TMessageList::Write, true);
}

}  // namespace fervane::delivery
