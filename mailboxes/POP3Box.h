#pragma once

#include "mailboxes/MessageStore.h"
#include "settings/MailboxSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace fervane::host {
class IniDocument;
class IniFile;
class TFStream;
}  // namespace fervane::host
namespace fervane::pop3 {
class GetMail;
}
namespace fervane::smtp {
class SendMail;
enum class SendMailInfo;
enum class SendMailError;
}  // namespace fervane::smtp

namespace fervane::mailboxes {

// Whether a save writes the waiting-message list too. The mailbox dialog
// saves a mailbox that it built from its fields, which knows nothing of the
// messages waiting in the section: it keeps them.
enum class TMessageList { Write, Keep };

// One configured POP3 account: its server and login, the addresses its mail
// is forwarded to, and the downloaded message files still waiting to go out.
// Its configuration section is named by DisplayName().
class TPOP3Box : public TMailboxSettings {
public:
    TPOP3Box();
    virtual ~TPOP3Box();
    TPOP3Box(const TPOP3Box&) = delete;
    TPOP3Box& operator=(const TPOP3Box&) = delete;

    // Begins downloading this mailbox with `session`; Busy() stays true until
    // the session's done notice has been handled.
    virtual void StartDownload(pop3::GetMail& session);
    // Sends every waiting message with `sender`, adding one to `count` for
    // each message the SMTP server accepted.
    virtual void Forward(smtp::SendMail& sender, std::int32_t& count);
    // The component's OnDone while a forwarding runs: calls the handler it
    // displaced, then ends the wait for the current message.
    void DoSendDone(smtp::SendMail& sender);

    // User ID + " - " + server; empty when either is empty.
    std::string DisplayName() const;
    bool Busy() const { return FBusy; }
    void SetToAddresses(const std::vector<std::string>& addresses);
    // Reloads the whole mailbox from its section and tells whether messages
    // wait. Without a name (or without `ini`) it reloads nothing and reports
    // the messages it already holds.
    bool HasMessages(const host::IniFile* ini);

    // Reads every key of the section into the fields (nothing without `ini`
    // or without a name); the password is unscrambled.
    void LoadFromIni(const host::IniFile* ini, const std::string& section);
    void LoadFromDocument(const host::IniDocument& doc, const std::string& section);
    // Writes every key into the section DisplayName(); the lists are written
    // anew, so keys behind their ends go (with TMessageList::Keep the
    // "Message N" keys stay as they are). Returns false when nothing could be
    // written (no `ini`, no name, or the file refused: ini->LastError()).
    bool SaveToIni(host::IniFile* ini, TMessageList messages = TMessageList::Write) const;
    // The same edits, applied to a document (for one rewrite of many boxes).
    bool SaveToDocument(host::IniDocument& doc, TMessageList messages = TMessageList::Write) const;

    // State of a running download or forwarding.
    std::string FMessageFile;
    std::unique_ptr<host::TFStream> FLogStream;  // the mailbox log, opened at the first record
    pop3::GetMail* FSession = nullptr;           // not owned
    bool FBusy = false;
    bool FSending = false;
    std::int32_t FSendIndex = 0;
    // The SMTP component's OnDone, saved while the forwarding hook is in place.
    std::function<void(smtp::SendMail&)> FSavedOnSendDone;

    // Full paths of downloaded message files waiting to be forwarded.
    std::vector<std::string> FMessages;

    // Hooks of a download on the POP3 component's events (StartDownload
    // installs them, DoDownloadDone puts the displaced handlers back).
    void DoMessageData(pop3::GetMail& sender, const std::string& line);
    void DoMessageLoaded(pop3::GetMail& sender);
    void DoDownloadDone(pop3::GetMail& sender);
    void DoMessageTooLarge(pop3::GetMail& sender);

    // The component's handlers that the download hooks displaced.
    std::function<void(pop3::GetMail&, const std::string&)> FSavedOnMessageData;
    std::function<void(pop3::GetMail&)> FSavedOnMessageLoaded;
    std::function<void(pop3::GetMail&)> FSavedOnDone;
    // The message being downloaded, under its part name until it is complete.
    TPartFile FMessageStream;
    // This mailbox's known-id file, and the ids stored in the running
    // download (known on disk already, whatever the session's end).
    std::string FKnownIdsFile;
    std::vector<std::string> FStoredIds;

    // Messages of the running download written under their part names but
    // not yet durable, listed or known; CommitDownloads makes them all so at
    // once (before QUIT, or when the session ends without it). It throws when
    // they are not safely stored: none of them is then listed.
    struct TPendingMessage {
        std::string file;
        std::string id;
        std::string logRecord;  // for the mailbox log, stamped when it arrived
    };
    std::vector<TPendingMessage> FPending;
    std::function<void(pop3::GetMail&)> FSavedOnBeforeQuit;
    // Messages over the size limit that the postmaster was warned about
    // once: their ids, kept in a file beside the known-id file.
    std::function<void(pop3::GetMail&)> FSavedOnMessageTooLarge;
    std::string FWarnedIdsFile;
    std::vector<std::string> FWarnedIds;
    std::unordered_set<std::string> FTooLargeNow;  // reported in the running download
    void CommitDownloads();
    // Completes a commit record an earlier run of this mailbox left; false
    // (reported) when it cannot be completed.
    bool CompleteEarlierCommit();
};

// The postmaster: a mailbox whose list is the queue of warning files to mail
// to the postmaster address. It downloads nothing. A queued warning is kept in
// the Warnings folder until the server has accepted it: one that was not
// mailed waits for the next postmaster phase, also of a later run (the queue
// starts with the warnings kept there).
class TPostmaster : public TPOP3Box {
public:
    TPostmaster();
    ~TPostmaster() override;

    void StartDownload(pop3::GetMail& session) override;
    void Forward(smtp::SendMail& sender, std::int32_t& count) override;

    // Moves the file into the Warnings folder and appends its new path (the
    // old one when it cannot be moved); nothing when the file is missing.
    void QueueWarning(const std::string& path);
    // Lets the warning at `index` carry the refused message at `message` as
    // an attachment (recorded next to the warning). False when it cannot.
    bool AttachToWarning(std::size_t index, const std::string& message);
    // Deletes every queued file (a failing deletion is passed over), then
    // empties the queue.
    void ClearWarnings();

    // The SMTP component's notice and error handlers, saved while warnings
    // are mailed.
    std::function<void(smtp::SendMail&, smtp::SendMailInfo, const std::string&)> FSavedOnMailInfo;
    std::function<void(smtp::SendMail&, smtp::SendMailError, const std::string&)> FSavedOnMailError;
};

}  // namespace fervane::mailboxes
