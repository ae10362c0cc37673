#pragma once

#include "dialogs/FieldMarks.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace fervane::host {
class IniFile;
}
namespace fervane::settings {
struct TMailboxSettings;
}

namespace fervane::dialogs {

class TConnectionTestRow;

// The mailbox dialog: one mailbox's server, login, where its mail goes (the
// destination addresses, or a folder of an IMAP account) and log switch. The setup dialog prepares it (caption, mode, fields), shows it
// and stores the fields on the OK result; the dialog validates the fields and
// asks before one mailbox overwrites another of the same name.
class TMBoxForm : public QDialog {
public:
    explicit TMBoxForm(QWidget* parent = nullptr);

    // The fields of a new mailbox.
    void ClearFields();
    // The checks of the fields in order: every field that fails is marked
    // with the words of its first failing check, and OK is enabled only
    // when none fails. With ShowErrors the first failing field is focused.
    // Nothing typed is changed.
    bool FieldsValid(bool ShowErrors);
    // Each failing check in order: its field and its words.
    std::vector<std::pair<QWidget*, std::string>> Problems() const;
    // Copies between a mailbox's settings and the fields, each field through
    // the row of its key (port and time-out as text).
    void BoxToDialog(const settings::TMailboxSettings& box);
    void DialogToBox(settings::TMailboxSettings& box) const;
    // The text fields and check boxes of the mailbox settings, by key.
    std::vector<std::pair<const char*, QLineEdit*>> TextFields() const;
    std::vector<std::pair<const char*, QCheckBox*>> CheckBoxes() const;
    // The address lines as the memo holds them.
    std::vector<std::string> AddressLines() const;

    // Shows the dialog modally; the dialog's result (Accepted on OK).
    int Execute();

    void FormShow();
    void btnOkClick();
    void UpdatePasswordNote();
    // Shows the fields of the way chosen under "Deliver to:" and checks again.
    void UpdateDeliverTo();

    // Controls.
    QLineEdit* edtPOP3Server;
    QLineEdit* edtPOP3port;
    QLineEdit* edtTimeout;
    QCheckBox* cbxLeaveOnServer;
    QLineEdit* edtUserID;
    QLineEdit* edtPassword;
    QLabel* lblPlainPassword;  // shown while Security is None
    // Secure connection: "None", "STLS", "TLS"; optional pinned fingerprint
    // and token command.
    QComboBox* cbxSecurity;
    QLineEdit* edtCertificate;
    QLineEdit* edtTokenCommand;
    QPlainTextEdit* memToAddr;
    // "Deliver to:" addresses (SMTP forwarding) or an IMAP folder; neither
    // is checked for a stored value that names neither way.
    QRadioButton* rbtDeliverAddresses;
    QRadioButton* rbtDeliverImap;
    QWidget* pnlAddresses;  // the destination list, shown for addresses
    QWidget* pnlImap;       // the IMAP account, shown for an IMAP folder
    QLineEdit* edtImapServer;
    QLineEdit* edtImapPort;
    QComboBox* cbxImapSecurity;  // "None", "STARTTLS", "TLS"
    QLineEdit* edtImapUser;
    QLineEdit* edtImapPassword;
    QLabel* lblImapPlainPassword;  // shown while IMAP security is None
    QLineEdit* edtImapFolder;
    QLineEdit* edtImapCertificate;
    QLineEdit* edtImapTokenCommand;
    QCheckBox* cbxUseLog;
    TConnectionTestRow* rowTest;  // checks the POP3 server with the fields as typed
    TConnectionTestRow* rowImapTest;  // checks the IMAP account with the fields as typed
    // The delivery side's time-out ("SMTP Timeout"), which the IMAP test uses.
    int ImapTimeoutSeconds = 60;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    std::string FOldServer;
    std::string FOldUserID;
    // The name of the mailbox being modified (its section), so that a change
    // of letter case only is not taken for another mailbox.
    std::string FOldSection;
    bool FModifyMode = false;
    bool FIdentityChanged = false;
    // The configuration file that tells whether a name is in use (not owned).
    const host::IniFile* ConfigIni = nullptr;
    // The name of the field the last failed check focused.
    std::string FocusedControl;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool SectionExists(const std::string& name) const;
    QWidget* NewImapFields();
    QWidget* NewAddressFields();

    TFieldMarks marks_;
    // A mailbox that writes into a Maildir, which has no fields here: neither
    // button is checked, and the choice and its path are kept as they were.
    bool FToMaildir = false;
    std::string FMaildirPath;
};

}  // namespace fervane::dialogs
