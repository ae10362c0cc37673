#pragma once

#include "dialogs/FieldMarks.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace fervane::host {
class IniFile;
}
namespace fervane::settings {
struct TMailboxSettings;
enum class TDeliverTo;
}

namespace fervane::dialogs {

class TConnectionTestRow;

// The mailbox dialog: one mailbox's server, login, where its mail goes (the
// destination addresses by SMTP or LMTP, a folder of an IMAP account, a local
// Maildir or a delivery program) and log switch. The setup dialog prepares it (caption, mode, fields), shows it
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
    // The way chosen; Unknown while nothing is.
    settings::TDeliverTo ChosenWay() const;
    // The Maildir chooser's button: the folder picked goes into the path
    // field, one in the home folder written with "~/".
    void btnMaildirPathClick();
    // Asks for a folder, starting at the one given; empty when cancelled.
    std::function<QString(const QString& start)> ChooseFolder;

    // Controls.
    QLineEdit* edtPOP3Server;
    QLineEdit* edtPOP3port;
    QLineEdit* edtTimeout;
    QCheckBox* cbxLeaveOnServer;
    QLineEdit* edtUserID;
    QLineEdit* edtPassword;
    QLineEdit* edtPasswordCommand;  // its output is the password
    QLabel* lblPlainPassword;  // shown while Security is None
    // Secure connection: "None", "STLS", "TLS"; optional pinned fingerprint
    // and token command.
    QComboBox* cbxSecurity;
    QLineEdit* edtCertificate;
    QLineEdit* edtTokenCommand;
    QPlainTextEdit* memToAddr;
    // "Deliver to:" one of the five ways; none is chosen for a stored value
    // that names none.
    QComboBox* cbxDeliverTo;
    // The destination list, shown where it is used: SMTP, LMTP, and a
    // program given each destination (%T).
    QWidget* pnlAddresses;
    QWidget* pnlImap;  // the IMAP account, shown for an IMAP folder
    // The fields of the local ways, each shown for its own.
    QLineEdit* edtLmtpServer;
    QLineEdit* edtMaildirPath;
    QPushButton* btnMaildirPath;
    QLineEdit* edtMdaCommand;
    QLineEdit* edtImapServer;
    QLineEdit* edtImapPort;
    QComboBox* cbxImapSecurity;  // "None", "STARTTLS", "TLS"
    QLineEdit* edtImapUser;
    QLineEdit* edtImapPassword;
    QLineEdit* edtImapPasswordCommand;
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
    QWidget* NewWayFields();

    TFieldMarks marks_;
    QFormLayout* wayForm_ = nullptr;  // the choice and the local ways' rows
};

}  // namespace fervane::dialogs
