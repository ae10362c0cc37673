#pragma once

#include "mailboxes/BoxList.h"
#include "settings/KeyringPasswords.h"
#include "settings/SettingRow.h"
#include "settings/Settings.h"
#include "support/host/IniDocument.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fervane::host {
class IniFile;
}

namespace fervane::mailboxes {

class TPOP3Box;
class TPostmaster;

// A check the settings failed: its text, and where it sends the user. A
// warning lets the settings pass.
struct TSettingsProblem {
    std::string text;
    bool warning = false;
    settings::TSetupPage page = settings::TSetupPage::tstMain;
    std::string control;
};

// The setup object on its settings side: holds the program-wide settings,
// owns the mailbox list, the failed-server list, the postmaster and the
// configuration file, loads and saves them, and tells the delivery cycle
// whether it may run. The setup dialog builds on it; it shows the problems
// found, which this object only hands on (ReportProblem, ReportWriteError).
class TSetupForm {
public:
    // `configFile` empty: the configuration file of the program
    // (ConfigFilePath()). Creation loads the settings and the mailboxes.
    explicit TSetupForm(std::string configFile = {});
    virtual ~TSetupForm();
    TSetupForm(const TSetupForm&) = delete;
    TSetupForm& operator=(const TSetupForm&) = delete;

    // The closing steps (saving valid settings, letting go of the unsent
    // warnings, which stay kept for a later run, freeing the lists and the file); run once, by the destructor at the latest.
    void FormDestroy();
    // The closing steps then write nothing: a check that only reads.
    void LeaveFileAlone() { leaveFileAlone_ = true; }

    bool OpenIni();
    void LoadSettings();
    // Writes "Main Options" and every mailbox when the main options are valid;
    // false when nothing or not everything was written.
    bool SaveSettings();
    // SaveSettings for values the user confirmed in the dialog: a stored
    // number that could not be used is replaced by the value shown, where
    // other saves leave it as the user wrote it.
    bool SaveEnteredSettings();
    void LoadMailboxes();
    bool SaveMailboxes();
    // The main options' checks (the SMTP server only while something goes by
    // SMTP), then where every mailbox's mail goes (a destination list that
    // holds no address or an entry that is no address, an IMAP account that
    // fails its checks, a "Deliver To" naming neither way: refused by the
    // mailbox's name, and nothing is delivered). With ShowErrors the first problem is reported and
    // the user sent to it; nothing typed is changed.
    bool SettingsValid(bool ShowErrors);
    bool MainOptionsValid(bool ShowErrors);
    bool DestinationsValid(bool ShowErrors);
    // What is wrong with where a mailbox's mail goes, in the user's words,
    // naming the mailbox: for SMTP forwarding its destination list (no
    // address at all, or an entry that is no address), for an IMAP folder
    // the first failing check of the IMAP account, and a "Deliver To" that
    // names neither way; nothing when it passes.
    static std::optional<std::string> DestinationProblemOf(const TPOP3Box& box);
    // Whether anything goes by SMTP: a mailbox that forwards, the warnings
    // to the postmaster, or no mailbox yet (a new one forwards). Without it
    // the SMTP server need not be given.
    bool UsesSmtp() const;
    // The keys of the main options' checks that apply (MainOptionChecks).
    std::span<const char* const> MainOptionCheckKeys() const;
    // What is wrong with the name of a mailbox's section: a mailbox is found
    // again by "user ID - POP3 server", so a section named otherwise (or
    // without either key) would be read back empty.
    static std::optional<std::string> SectionNameProblemOf(const std::string& section, const TPOP3Box& box);
    bool CanDeliver();
    bool HasPending();

    // Single reads of "Main Options" at the moment of use, so that a saved
    // change counts from the next use on. A missing key gives the value in
    // Settings (the SMTP port follows the security instead, the time-out is
    // 60, a size limit that is no number 1024).
    std::string ReadSMTPServer() const;
    std::int32_t ReadSMTPPort() const;
    std::int32_t ReadSMTPTimeout() const;
    // The secure connection and login; without a "SMTP Port" key the port
    // follows the security (25, 587, 465).
    settings::TTlsMode ReadSMTPSecurity() const;
    std::string ReadSMTPUser() const;
    std::string ReadSMTPPassword() const;  // unscrambled
    std::string ReadSMTPCertificateSHA256() const;
    std::string ReadSMTPTokenCommand() const;
    std::string ReadSMTPPasswordCommand() const;
    std::string ReadSMTPEnvelopeSender() const;
    std::string ReadHELOName() const;
    bool ReadWarnPostmaster() const;
    bool ReadBackupMessages() const;
    bool ReadSendAsAttachment() const;
    std::string ReadPostmasterEmail() const;
    bool ReadPreventLargeMessages() const;
    // Units of 1024 bytes; a field that holds no number defaults to 1024.
    std::int32_t ReadMessageSizeLimit() const;
    bool ReadKeepUndelivered() const;
    bool ReadSendImmediately() const;
    bool ReadDesktopNotifications() const;

    void AddFailedServer(const std::string& host);
    bool IsFailedServer(const std::string& host) const;

    // The mailbox of the selected list entry; none when nothing is selected.
    TPOP3Box* SelectedBox() const;
    // The values or the mailbox list changed (the dialog shows them).
    virtual void UpdateControls() {}

    // Stores a mailbox entered in the mailbox dialog (`edited`, built from its
    // fields; `modified`: the mailbox of Boxes being changed, none when one is
    // added). Writes the section of the new name; on a changed identity it
    // erases the old section and renames the log file, carrying the waiting
    // messages over so none is lost. Then reloads the mailboxes and gives
    // every mailbox on the same server the port and time-out of `edited`.
    // False when the file refused a write (reported by ReportWriteError).
    bool StoreMailbox(TPOP3Box& edited, TPOP3Box* modified, bool identityChanged);
    // Erases the mailbox's section and its log file and reloads the
    // mailboxes; its waiting message files stay in the Mailbox folder.
    bool DeleteMailbox(TPOP3Box* box);

    // A showing of the dialog, from its opening to OK or Cancel. The
    // mailboxes added, changed or deleted meanwhile are written at once;
    // EndEdits(false) (Cancel) puts the file, the log files moved and the
    // values in memory back as they were at BeginEdits, EndEdits(true) (OK)
    // keeps them. Outside a showing every change is final.
    void BeginEdits();
    void EndEdits(bool keep);
    // The section the mailbox was loaded from (its list entry), else its
    // DisplayName.
    std::string SectionOf(const TPOP3Box* box) const;

    // Whether the dialog is on screen now (no delivery then).
    virtual bool DialogVisible() const { return FVisible; }
    // Shows `page` and puts the focus on `control` (a failed check).
    virtual void ShowField(settings::TSetupPage page, const std::string& control);
    // Reports a failed check; nothing here.
    virtual void ReportProblem(const TSettingsProblem& problem);
    // Reports a configuration write the file refused; nothing here.
    virtual void ReportWriteError(const std::string& text);

    // The main options as loaded or as entered in the dialog.
    settings::TSettings Settings;
    // The mailbox sections in the order of the file, each with its mailbox.
    TBoxSections lbxBoxes;

    // Where the last failed check sent the user.
    settings::TSetupPage ActivePage = settings::TSetupPage::tstMain;
    std::string FocusedControl;
    bool FVisible = false;

    TBoxList Boxes;
    std::vector<std::string> FailedServers;
    std::unique_ptr<TPostmaster> Postmaster;
    std::unique_ptr<host::IniFile> ConfigIni;

    // Set while SaveEnteredSettings runs.
    bool FSavingEntered = false;

private:
    // Settings with the rows of `keys` read from the file as it is now, in
    // that order.
    settings::TSettings ReadNow(std::initializer_list<const char*> keys) const;
    // One rewrite of the file: the main options when asked, and every
    // mailbox; a refused write is reported.
    bool WriteConfig(bool mainOptions);
    // Renames a mailbox's file unless a file of the new name exists; within
    // a showing the move is remembered, so that Cancel can undo it.
    void MoveMailboxFile(const std::string& from, const std::string& to);

    std::string configFile_;
    // Lower-case names of FailedServers; the mailbox -> list entry of lbxBoxes.
    mutable std::unordered_set<std::string> failedIndex_;
    mutable std::unordered_map<const TPOP3Box*, std::size_t> sectionIndex_;
    bool destroyed_ = false;
    bool leaveFileAlone_ = false;
    // The showing under way: the file as it was when it began, the files
    // moved (from, to) and the log files of deleted mailboxes, removed
    // only when the showing ends with OK.
    struct EditSession {
        host::IniDocument before;
        std::vector<std::pair<std::string, std::string>> moved;
        std::vector<std::string> deletedLogs;
        settings::TKeyringSnapshot passwords;  // the keyring's part, put back by Cancel
    };
    std::unique_ptr<EditSession> edits_;
};

}  // namespace fervane::mailboxes
