#pragma once

#include "dialogs/FieldMarks.h"
#include "dialogs/SetupMessages.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace fervane::dialogs {

class TConnectionTestRow;
class TMBoxForm;

// The setup dialog: the settings object of the mailboxes layer with its
// window. The widgets show and edit the settings' values, each through the
// row of its key (a change in a widget reaches Settings at once; Settings
// reach the widgets in UpdateControls and ShowField). Add, Modify and Delete write the file at
// once; OK validates and saves, Cancel closes and takes back everything the
// showing changed (values typed, mailboxes added, changed or deleted).
//
// For the main window: SelectPage(tstAbout) then Execute() is the About
// command; Execute() alone the Setup command (it opens on the page last
// shown). While it is on screen DialogVisible() is true, so CanDeliver() is
// false. CloseWithoutOk() closes it and the mailbox dialog as Cancel does.
class TSetupDialog : public TSetupMessages {
public:
    explicit TSetupDialog(std::string configFile = {}, QWidget* parent = nullptr);
    ~TSetupDialog() override;

    // Loads the stored settings and shows the dialog modally; true on OK.
    bool Execute();
    void SelectPage(settings::TSetupPage page);
    // Closes the open dialogs without OK (the mailbox dialog first).
    void CloseWithoutOk();

    QDialog* Window() const { return window_.get(); }
    TMBoxForm& MBoxForm() const { return *mboxForm_; }

    // Handlers.
    void FormActivate();
    void btnOkClick();
    void btnAddClick();
    void btnModifyClick();
    void btnDeleteClick();
    void lbxBoxesClick();
    void cbxWarnPostmasterClick();
    void pcnSetupChange();
    // Shows the mailbox dialog and stores its mailbox on OK.
    void EditMailbox();

    void UpdateControls() override;
    bool DialogVisible() const override;
    QWidget* DialogWindow() const override;
    void ShowField(settings::TSetupPage page, const std::string& control) override;
    // A failed check while the dialog is on screen is marked at its field,
    // not shown in a box.
    void ReportProblem(const mailboxes::TSettingsProblem& problem) override;
    // Marks every field whose check fails (and the mailbox list, for a
    // mailbox that cannot be delivered to) and enables OK when none does.
    void UpdateChecks();

    // The widgets; a failed check names the one it sends the user to.
    struct Widgets {
        QTabWidget* pcnSetup = nullptr;
        QWidget* tstMain = nullptr;
        QWidget* tstPOP3 = nullptr;
        QWidget* tstAdvanced = nullptr;
        QWidget* tstAbout = nullptr;
        QSpinBox* sedInterval = nullptr;
        QLineEdit* edtSMTPServer = nullptr;
        QLineEdit* edtSMTPPort = nullptr;
        QLineEdit* edtSMTPTimeout = nullptr;
        QComboBox* cbxSMTPSecurity = nullptr;  // None, STARTTLS, TLS
        QLineEdit* edtSMTPUser = nullptr;
        QLineEdit* edtSMTPPassword = nullptr;
        QLineEdit* edtSMTPCertificate = nullptr;
        QLineEdit* edtSMTPTokenCommand = nullptr;
        QLineEdit* edtSMTPPasswordCommand = nullptr;  // its output is the password
        TConnectionTestRow* rowSMTPTest = nullptr;  // checks the SMTP server as typed
        QCheckBox* cbxSendAsAttach = nullptr;
        QCheckBox* cbxBackupMess = nullptr;
        QListWidget* lbxBoxes = nullptr;
        QPushButton* btnAdd = nullptr;
        QPushButton* btnModify = nullptr;
        QPushButton* btnDelete = nullptr;
        QCheckBox* cbxSendImm = nullptr;
        QCheckBox* cbxLogErrors = nullptr;
        QCheckBox* cbxKeepUndelivered = nullptr;
        QCheckBox* cbxLargeMess = nullptr;
        QLineEdit* edtLargeSize = nullptr;
        QLabel* lblKb = nullptr;
        QCheckBox* cbxWarnPostmaster = nullptr;
        QLineEdit* edtEmail = nullptr;
        QLineEdit* edtEnvelopeSender = nullptr;
        QLineEdit* edtHeloName = nullptr;
        QCheckBox* cbxDesktopNotifications = nullptr;
        QLabel* lblNotifications = nullptr;
        // The autostart entry: shown as found when the dialog opens, written
        // or removed on OK.
        QCheckBox* cbxAutostart = nullptr;
        QLabel* lblPlainPassword = nullptr;  // shown while Security is None
        QLabel* lblEmail = nullptr;
        QLabel* lblVersion = nullptr;
        QLabel* lblSupport = nullptr;
        QLabel* lblMail = nullptr;
        QLabel* lblCopyright = nullptr;
        QPushButton* btnOk = nullptr;
        QPushButton* btnCancel = nullptr;
    } ui;

    static constexpr const char* kSupportPage = "https://fervane.org/support";
    static constexpr const char* kSupportMail = "mailto:support@fervane.org";

private:
    void BuildWindow(QWidget* parent);
    QWidget* BuildMainPage();
    QWidget* BuildBoxesPage();
    QWidget* BuildAdvancedPage();
    QWidget* BuildAboutPage();
    void Connect();
    // Settings to widgets.
    void ShowValues();
    // The text fields and check boxes of the settings, by key.
    std::vector<std::pair<const char*, QLineEdit*>> TextFields() const;
    std::vector<std::pair<const char*, QCheckBox*>> CheckBoxes() const;

    // Writes or removes the autostart entry as the box asks.
    void ApplyAutostart();

    // Whether the autostart entry was there when the dialog opened.
    bool FAutostartShown = false;
    TFieldMarks marks_;
    std::unique_ptr<QDialog> window_;
    std::unique_ptr<TMBoxForm> mboxForm_;
    bool showing_ = false;  // ShowValues is writing the widgets
};

}  // namespace fervane::dialogs
