#pragma once

#include "mailboxes/MailboxActivity.h"
#include "settings/MailboxSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace fervane::host {
class IniDocument;
class IniFile;
class TFStream;
}  // namespace fervane::host

namespace fervane::mailboxes {

// Whether a save writes the waiting-message list too. The mailbox dialog
// saves a mailbox that it built from its fields, which knows nothing of the
// messages waiting in the section: it keeps them.
enum class TMessageList { Write, Keep };

// One configured POP3 account: its server and login, the addresses its mail
// is forwarded to, and the downloaded message files still waiting to go out.
// Its configuration section is named by DisplayName().
class TPOP3Box : public settings::TMailboxSettings {
public:
    TPOP3Box();
    virtual ~TPOP3Box();
    TPOP3Box(const TPOP3Box&) = delete;
    TPOP3Box& operator=(const TPOP3Box&) = delete;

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
    // `atPhaseEnd`: within a phase of the file, written when it ends.
    bool SaveToIni(host::IniFile* ini, TMessageList messages = TMessageList::Write, bool atPhaseEnd = false) const;
    // The same edits, applied to a document (for one rewrite of many boxes).
    bool SaveToDocument(host::IniDocument& doc, TMessageList messages = TMessageList::Write) const;

    // The mailbox log, opened at the first record.
    std::unique_ptr<host::TFStream> FLogStream;
    // A download or a forwarding of this mailbox runs.
    bool FBusy = false;
    // The message a forwarding is sending now; empty between sends.
    std::string FSendingFile;

    // Full paths of downloaded message files waiting to be forwarded (in
    // the section relative to the program home, see store/StoredPaths.h).
    std::vector<std::string> FMessages;
    // The section's entries that the last load refused (a "../" leading out
    // of the program home), as they are written; a save keeps them.
    std::vector<std::string> FRefusedMessages;
    // The last download (running until its done notice); the next one
    // replaces it.
    std::unique_ptr<TMailboxActivity> FDownload;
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

    // Moves the file into the Warnings folder and appends its new path (the
    // old one when it cannot be moved); nothing when the file is missing.
    void QueueWarning(const std::string& path);
    // Lets the warning at `index` carry the refused message at `message` as
    // an attachment (recorded next to the warning). False when it cannot.
    bool AttachToWarning(std::size_t index, const std::string& message);
    // Deletes every queued file (a failing deletion is passed over), then
    // empties the queue.
    void ClearWarnings();
};

}  // namespace fervane::mailboxes
