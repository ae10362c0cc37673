/*
 * Builds the setup window and keeps its widgets and Settings in step. A change in a widget goes
 * into Settings at once through the handlers made in Connect, and ShowValues writes Settings back
 * into the widgets with showing_ set, so that those handlers start no refresh of their own.
 * UpdateChecks then judges Settings, marks the failing fields and their tabs, and enables or
 * disables OK. Mailboxes are edited in a separate TMBoxForm, which EditMailbox runs and reads
 * back. Execute puts the whole visit between BeginEdits and EndEdits, which is how Cancel can undo
 * it.
 */
#include "dialogs/SetupDialog.h"

#include "delivery/ConnectionTest.h"
#include "dialogs/AccountDefaults.h"
#include "dialogs/ConnectionTestRow.h"
#include "dialogs/FindSettingsRow.h"
#include "dialogs/MBoxForm.h"
#include "dialogs/Widgets.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SettingsTable.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"
#include "support/Language.h"
#include "support/Version.h"
#include "support/host/Autostart.h"
#include "support/host/Convert.h"
#include "support/host/Format.h"
#include "support/ui/IconArt.h"
#include "support/ui/MsgBox.h"
#include "support/ui/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace fervane::dialogs {
namespace {

using mailboxes::MainOptionRows;
using settings::TSetupPage;

// The key has to be in the MainOptionRows() table, since the search result is dereferenced without
// a test. The handlers in Connect keep the returned reference as long as the window lives, so the
// table must stay in place that long.
const settings::TSettingRow<settings::TSettings>& Row(const char* key)
{
    return *settings::FindRow(mailboxes::MainOptionRows(), key);
}

// The About page draws the application's icon at (10, 20) on every repaint.
class AboutPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        QPainter painter(this);
        // The icon spans x 10 to 42, so the left margin of 56 in BuildAboutPage leaves 14 pixels
        // before the text. A larger icon needs a wider margin there.
        support::ApplicationIcon().paint(&painter, QRect(10, 20, 32, 32));
    }
};

// Centred on the main window while it is on screen, else on the screen.
class PlacedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // A spontaneous show event comes from the window system, for instance when a minimized
        // window is restored. Placing the window then would undo a move made by the user.
        if (!event->spontaneous())
            support::PlaceWindow(this);
    }
};

// Leaves a field alone that already holds the text: QLineEdit::setText moves the cursor to the end
// and drops the selection and the undo history, and ShowValues runs on many clicks that change no
// text.
void SetText(QLineEdit* edit, const std::string& text)
{
    const QString value = Q(text);
    if (edit->text() != value)
        edit->setText(value);
}

// The shown text is escaped, but target goes into the href as it is and so must not contain a
// double quote. The two-argument arg() fills both places in one pass, so a percent sign in target
// is not taken for a place marker.
QLabel* LinkLabel(QWidget* parent, const char* name, const char* target, const char* shown)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setText(QString("<a href=\"%1\">%2</a>").arg(Q(target), Q(shown).toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    return label;
}

}  // namespace

// The window comes first because the mailbox form takes it as parent and Connect needs the
// widgets. ShowValues runs last, so the handlers are already in place while the stored values are
// filled in; showing_ keeps them quiet.
TSetupDialog::TSetupDialog(std::string configFile, QWidget* parent) : TSetupMessages(std::move(configFile))
{
    BuildWindow(parent);
    mboxForm_ = std::make_unique<TMBoxForm>(window_.get());
    Connect();
    ShowValues();
}

// FormDestroy is called here and not left to a base class destructor: by then window_ would be
// gone and virtual calls would no longer reach this class.
TSetupDialog::~TSetupDialog()
{
    FormDestroy();  // while the window can still own a message box
}

// The widgets belong to their Qt parents and, through them, to window_. The pointers in ui own
// nothing and are valid only as long as window_ exists.
void TSetupDialog::BuildWindow(QWidget* parent)
{
    window_ = std::make_unique<PlacedDialog>(parent);
    window_->setObjectName("SetupForm");
    window_->setWindowTitle(Q("Setup"));
    window_->setWindowIcon(support::ApplicationIcon());

    ui.pcnSetup = new QTabWidget(window_.get());
    ui.pcnSetup->setObjectName("pcnSetup");
    // Every tab shown whole: the dialog is as wide as its tabs need.
    ui.pcnSetup->setUsesScrollButtons(false);
    ui.pcnSetup->tabBar()->setElideMode(Qt::ElideNone);
    ui.tstMain = BuildMainPage();
    ui.tstPOP3 = BuildBoxesPage();
    ui.tstAdvanced = BuildAdvancedPage();
    ui.tstAbout = BuildAboutPage();
    // The tabs have to stand in the order of the TSetupPage values: pcnSetupChange casts the tab
    // index to that type, and SelectPage uses the value as an index into its own array of the same
    // four pages.
    ui.pcnSetup->addTab(ui.tstMain, Q("Main"));
    ui.pcnSetup->addTab(ui.tstPOP3, Q("Mail Boxes"));
    ui.pcnSetup->addTab(ui.tstAdvanced, Q("Advanced Settings"));
    ui.pcnSetup->addTab(ui.tstAbout, Q("About"));

    ui.btnOk = new QPushButton(Q("O&k"), window_.get());
    ui.btnOk->setObjectName("btnOk");
    ui.btnOk->setDefault(true);
    ui.btnCancel = new QPushButton(Q("&Cancel"), window_.get());
    ui.btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ui.btnOk);
    buttons->addWidget(ui.btnCancel);

    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(ui.pcnSetup);
    layout->addLayout(buttons);
    // A fixed border: the dialog keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The page is created without a parent and goes to the tab widget in addTab. Until then it is no
// part of window_, so a findChild on the window would not find its fields.
QWidget* TSetupDialog::BuildMainPage()
{
    auto* page = new QWidget;
    page->setObjectName("tstMain");
    ui.sedInterval = new QSpinBox(page);
    ui.sedInterval->setObjectName("sedInterval");
    // Setting the range can move the spin box's value. It happens before Connect, so such a move
    // does not overwrite the stored DeliveryInterval.
    ui.sedInterval->setRange(settings::kIntervalRange.low, settings::kIntervalRange.high);
    auto* interval = new QHBoxLayout;
    interval->addWidget(BuddyLabel(page, "Mail delivery time interval :", ui.sedInterval));
    interval->addWidget(ui.sedInterval);
    interval->addWidget(new QLabel(Q("min."), page));
    interval->addStretch(1);

    auto* smtp = new QGroupBox(Q(" SMTP "), page);
    ui.edtSMTPServer = NamedLineEdit(smtp, "edtSMTPServer");
    ui.edtSMTPPort = NumberEdit(smtp, "edtSMTPPort", 6);
    ui.edtSMTPTimeout = NumberEdit(smtp, "edtSMTPTimeout", 6);
    auto* form = new QFormLayout(smtp);
    // marks_.Add returns a layout that holds the field and takes its place in the row. A field
    // added to the form directly, such as the user name below, has no such layout.
    form->addRow(BuddyLabel(smtp, "Your SMTP Server :", ui.edtSMTPServer), marks_.Add(ui.edtSMTPServer));
    form->addRow(BuddyLabel(smtp, "SMTP Port :", ui.edtSMTPPort), marks_.Add(ui.edtSMTPPort));
    form->addRow(BuddyLabel(smtp, "Timeout :", ui.edtSMTPTimeout), marks_.Add(ui.edtSMTPTimeout));
    ui.cbxSMTPSecurity = new QComboBox(smtp);
    ui.cbxSMTPSecurity->setObjectName("cbxSMTPSecurity");
    // The order of the items is the order of the TTlsMode values, as Connect casts the index to
    // the mode and ShowValues casts it back. Index 0 has to remain "None", because the note about
    // the unencrypted password is shown for that index.
    ui.cbxSMTPSecurity->addItems({Q("None"), Q("STARTTLS"), Q("TLS")});
    ui.edtSMTPUser = NamedLineEdit(smtp, "edtSMTPUser");
    ui.edtSMTPPassword = NamedLineEdit(smtp, "edtSMTPPassword");
    ui.edtSMTPPassword->setEchoMode(QLineEdit::Password);
    ui.edtSMTPPassword->setStyleSheet("lineedit-password-character: 42");
    ui.edtSMTPCertificate = NamedLineEdit(smtp, "edtSMTPCertificate");
    // A placeholder is a hint shown while the field is empty and is no part of its text, so an
    // untouched field goes into Settings as an empty string.
    ui.edtSMTPCertificate->setPlaceholderText(Q("optional SHA-256 pin"));
    ui.edtSMTPTokenCommand = NamedLineEdit(smtp, "edtSMTPTokenCommand");
    ui.edtSMTPTokenCommand->setPlaceholderText(Q("optional OAuth2 helper"));
    ui.edtSMTPPasswordCommand = NamedLineEdit(smtp, "edtSMTPPasswordCommand");
    ui.edtSMTPPasswordCommand->setPlaceholderText(Q("optional, e.g. pass show mail/smtp"));
    form->addRow(BuddyLabel(smtp, "Security :", ui.cbxSMTPSecurity), ui.cbxSMTPSecurity);
    form->addRow(BuddyLabel(smtp, "SMTP User :", ui.edtSMTPUser), ui.edtSMTPUser);
    form->addRow(BuddyLabel(smtp, "SMTP Password :", ui.edtSMTPPassword), ui.edtSMTPPassword);
    form->addRow(BuddyLabel(smtp, "Password command :", ui.edtSMTPPasswordCommand),
                 marks_.Add(ui.edtSMTPPasswordCommand));
    ui.lblPlainPassword =
        new QLabel(Q("Without a secure connection the password is sent without encryption."), smtp);
    ui.lblPlainPassword->setObjectName("lblPlainPassword");
    ui.lblPlainPassword->setWordWrap(true);
    form->addRow(ui.lblPlainPassword);
    form->addRow(BuddyLabel(smtp, "Certificate :", ui.edtSMTPCertificate), ui.edtSMTPCertificate);
    form->addRow(BuddyLabel(smtp, "Token command :", ui.edtSMTPTokenCommand), ui.edtSMTPTokenCommand);
    // The account is made from Settings each time the function is called, and the handlers in
    // Connect keep Settings equal to the fields. A test therefore uses what is typed now, without
    // OK having been pressed.
    ui.rowSMTPTest = new TConnectionTestRow(window_.get(), smtp, [this] { return delivery::SmtpAccountOf(Settings); },
                                            ui.edtSMTPCertificate);
    form->addRow(ui.rowSMTPTest);

    ui.cbxSendAsAttach = NamedCheckBox(page, "cbxSendAsAttach", "Send messages in Attachment");
    ui.cbxBackupMess = NamedCheckBox(page, "cbxBackupMess", "Backup messages after delivery");

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(interval);
    layout->addWidget(NewSmtpFindRow(page, ui.edtSMTPServer, ui.edtSMTPPort, ui.cbxSMTPSecurity, ui.edtSMTPUser));
    layout->addWidget(smtp);
    layout->addWidget(ui.cbxSendAsAttach);
    layout->addWidget(ui.cbxBackupMess);
    layout->addStretch(1);
    return page;
}

QWidget* TSetupDialog::BuildBoxesPage()
{
    auto* page = new QWidget;
    page->setObjectName("tstPOP3");
    // This is the widget alone. The names and the selection behind it are in the member lbxBoxes
    // (Items and ItemIndex), from which ShowValues fills the widget.
    ui.lbxBoxes = new QListWidget(page);
    ui.lbxBoxes->setObjectName("lbxBoxes");
    ui.lbxBoxes->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.btnAdd = new QPushButton(Q("&Add..."), page);
    ui.btnAdd->setObjectName("btnAdd");
    ui.btnModify = new QPushButton(Q("&Modify..."), page);
    ui.btnModify->setObjectName("btnModify");
    ui.btnDelete = new QPushButton(Q("&Delete"), page);
    ui.btnDelete->setObjectName("btnDelete");
    // Push buttons in a dialog are auto-default unless told otherwise, and one that has the focus
    // would take Enter. With this off, Enter stays with OK, the default button.
    for (QPushButton* button : {ui.btnAdd, ui.btnModify, ui.btnDelete})
        button->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ui.btnAdd);
    buttons->addWidget(ui.btnModify);
    buttons->addWidget(ui.btnDelete);
    buttons->addStretch(1);
    auto* list = new QVBoxLayout;
    list->addLayout(marks_.Add(ui.lbxBoxes), 1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);
    return page;
}

QWidget* TSetupDialog::BuildAdvancedPage()
{
    auto* page = new QWidget;
    page->setObjectName("tstAdvanced");
    ui.cbxSendImm = NamedCheckBox(page, "cbxSendImm", "Send messages immediately after receiving");
    ui.cbxLogErrors = NamedCheckBox(page, "cbxLogErrors", "Log all errors to ERROR.LOG file");
    ui.cbxKeepUndelivered = NamedCheckBox(page, "cbxKeepUndelivered", "Keep undelivered messages");
    ui.cbxLargeMess = NamedCheckBox(page, "cbxLargeMess", "Don't deliver emails larger");
    ui.edtLargeSize = NumberEdit(page, "edtLargeSize", 6);
    // Kept in ui, like lblEmail below, because ShowValues greys the label together with its field.
    ui.lblKb = new QLabel(Q("Kb."), page);
    ui.lblKb->setObjectName("lblKb");
    auto* large = new QHBoxLayout;
    large->addWidget(ui.cbxLargeMess);
    large->addWidget(ui.edtLargeSize);
    large->addWidget(ui.lblKb);
    large->addStretch(1);

    auto* postmaster = new QGroupBox(Q(" Postmaster settings "), page);
    ui.cbxWarnPostmaster =
        NamedCheckBox(postmaster, "cbxWarnPostmaster", "Warn Postmaster about delivery problems");
    ui.edtEmail = NamedLineEdit(postmaster, "edtEmail");
    ui.lblEmail = BuddyLabel(postmaster, "E-mail :", ui.edtEmail);
    ui.lblEmail->setObjectName("lblEmail");
    auto* email = new QHBoxLayout;
    email->addWidget(ui.lblEmail);
    email->addWidget(ui.edtEmail, 1);
    auto* group = new QVBoxLayout(postmaster);
    group->addWidget(ui.cbxWarnPostmaster);
    group->addLayout(email);
    // The address shares its line with a label in a plain layout, so its mark is a separate widget
    // placed beneath. The size limit is treated the same way further down.
    group->addWidget(marks_.AddLine(ui.edtEmail));

    auto* envelope = new QGroupBox(Q(" SMTP envelope "), page);
    ui.edtEnvelopeSender = NamedLineEdit(envelope, "edtEnvelopeSender");
    ui.edtEnvelopeSender->setPlaceholderText(Q("optional: each message's From: address"));
    ui.edtHeloName = NamedLineEdit(envelope, "edtHeloName");
    ui.edtHeloName->setPlaceholderText(Q("optional: this computer's name"));
    auto* envelopeForm = new QFormLayout(envelope);
    envelopeForm->addRow(BuddyLabel(envelope, "Envelope sender :", ui.edtEnvelopeSender),
                         marks_.Add(ui.edtEnvelopeSender));
    envelopeForm->addRow(BuddyLabel(envelope, "HELO name :", ui.edtHeloName), marks_.Add(ui.edtHeloName));

    auto* desktop = new QGroupBox(Q(" Desktop "), page);
    ui.cbxDesktopNotifications = NamedCheckBox(desktop, "cbxDesktopNotifications", "Desktop notifications");
    ui.lblNotifications = new QLabel(
        Q("Notifies about failed deliveries and about mailboxes that keep failing; never about mail that went "
          "through."),
        desktop);
    ui.lblNotifications->setObjectName("lblNotifications");
    ui.lblNotifications->setWordWrap(true);
    ui.lblNotifications->setEnabled(false);  // the look of a note
    // This box stands for the autostart entry and not for a value in Settings, so it is missing
    // from CheckBoxes() and has no handler. FormActivate sets it and ApplyAutostart reads it.
    ui.cbxAutostart = NamedCheckBox(desktop, "cbxAutostart", "Autostart at login");
    auto* desktopGroup = new QVBoxLayout(desktop);
    desktopGroup->addWidget(ui.cbxDesktopNotifications);
    desktopGroup->addWidget(ui.lblNotifications);
    desktopGroup->addWidget(ui.cbxAutostart);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ui.cbxSendImm);
    layout->addWidget(ui.cbxLogErrors);
    layout->addWidget(ui.cbxKeepUndelivered);
    layout->addLayout(large);
    layout->addWidget(marks_.AddLine(ui.edtLargeSize));
    layout->addWidget(postmaster);
    layout->addWidget(envelope);
    layout->addWidget(desktop);
    layout->addStretch(1);
    return page;
}

QWidget* TSetupDialog::BuildAboutPage()
{
    auto* page = new AboutPage;
    page->setObjectName("tstAbout");
    auto* title = new QLabel(page);
    title->setObjectName("lblTitle");
    title->setTextFormat(Qt::RichText);
    title->setText(
        "<span style=\"font-size:20pt; font-weight:bold\">Fer</span>"
        "<span style=\"font-size:26pt; font-weight:bold; color:#c01818\">va</span>"
        "<span style=\"font-size:20pt; font-weight:bold\">ne</span>");
    // FormCreate: the version line and the legal notice.
    ui.lblVersion = new QLabel(
        Q(support::GetLangString("sVersion", "Version") + " " + support::FileVersionText(0)), page);
    ui.lblVersion->setObjectName("lblVersion");
    ui.lblSupport = LinkLabel(page, "lblSupport", kSupportPage, "fervane.org/support");
    ui.lblMail = LinkLabel(page, "lblMail", kSupportMail, "support@fervane.org");
    ui.lblCopyright = new QLabel(Q(support::VersionInfoString("LegalCopyright")), page);
    ui.lblCopyright->setObjectName("lblCopyright");
    ui.lblCopyright->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* links = new QGridLayout;
    links->addWidget(new QLabel(Q("Visit support site at"), page), 0, 0);
    links->addWidget(ui.lblSupport, 0, 1);
    links->addWidget(new QLabel(Q("Mail me your comments to"), page), 1, 0);
    links->addWidget(ui.lblMail, 1, 1);
    // The empty third column takes the spare width, which keeps the links next to their captions.
    links->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(page);
    // Room on the left for the icon drawn at (10, 20).
    layout->setContentsMargins(56, 12, 12, 8);
    layout->addWidget(title);
    layout->addWidget(ui.lblVersion);
    layout->addSpacing(12);
    layout->addLayout(links);
    layout->addStretch(1);
    layout->addWidget(ui.lblCopyright);
    return page;
}

// Pairs each key with its field for both directions: Connect uses the list to write typed text
// into Settings, ShowValues to fill the fields. A new text option needs its pair here and a row in
// MainOptionRows(), or Row would have nothing to return. The interval and the security choice are
// no text fields and are handled separately in both methods.
std::vector<std::pair<const char*, QLineEdit*>> TSetupDialog::TextFields() const
{
    using namespace mailboxes;
    return {{settings::kSMTPServer, ui.edtSMTPServer},
            {settings::kSMTPPort, ui.edtSMTPPort},
            {settings::kSMTPTimeout, ui.edtSMTPTimeout},
            {settings::kSMTPUser, ui.edtSMTPUser},
            {settings::kSMTPPassword, ui.edtSMTPPassword},
            {settings::kSMTPCertificateSHA256, ui.edtSMTPCertificate},
            {settings::kSMTPTokenCommand, ui.edtSMTPTokenCommand},
            {settings::kSMTPPasswordCommand, ui.edtSMTPPasswordCommand},
            {settings::kMessageSizeLimit, ui.edtLargeSize},
            {settings::kPostmasterEmail, ui.edtEmail},
            {settings::kSMTPEnvelopeSender, ui.edtEnvelopeSender},
            {settings::kHELOName, ui.edtHeloName}};
}

// Serves both directions like TextFields, with flags in place of text, and has the same need for a
// matching row.
std::vector<std::pair<const char*, QCheckBox*>> TSetupDialog::CheckBoxes() const
{
    using namespace mailboxes;
    return {{settings::kSendAsAttachment, ui.cbxSendAsAttach}, {settings::kBackupMessages, ui.cbxBackupMess},
            {settings::kSendImmediately, ui.cbxSendImm},       {settings::kLogErrorsToFile, ui.cbxLogErrors},
            {settings::kKeepUndelivered, ui.cbxKeepUndelivered}, {settings::kPreventLargeMessages, ui.cbxLargeMess},
            {settings::kWarnPostmaster, ui.cbxWarnPostmaster},
            {settings::kDesktopNotifications, ui.cbxDesktopNotifications}};
}

// The handlers store the new value even while showing_ is set, which merely writes back what came
// from Settings; what they skip then is the follow-up work. window_ is the context object of the
// connections, so they end with it.
void TSetupDialog::Connect()
{
    for (const auto& [key, widget] : TextFields())
        QObject::connect(widget, &QLineEdit::textChanged, window_.get(), [this, &row = Row(key)](const QString& text) {
            settings::SetRowText(row, Settings, text.toStdString());
            if (!showing_)
                UpdateChecks();  // as the user types
        });
    QObject::connect(ui.cbxSMTPSecurity, &QComboBox::currentIndexChanged, window_.get(), [this](int index) {
        const auto mode = static_cast<settings::TTlsMode>(index);
        Settings.SMTPSecurity = mode;
        // Without this return, showing a stored pair such as port 587 with TLS would replace the
        // port by the default for TLS before the user had touched anything.
        if (showing_)
            return;
        // A port left at a usual value follows the security chosen.
        const std::string& port = Settings.SMTPPort;
        // The new text reaches Settings and the checks through the port field's own textChanged
        // handler. A port such as "2525" is taken as deliberate and kept.
        if (port == "25" || port == "587" || port == "465")
            ui.edtSMTPPort->setText(Q(std::to_string(settings::DefaultPort(mode, true))));
    });
    // A second connection, so that the early return above does not keep the note from following
    // the index while values are being shown.
    QObject::connect(ui.cbxSMTPSecurity, &QComboBox::currentIndexChanged, window_.get(),
                     [this](int index) { ui.lblPlainPassword->setVisible(index == 0); });
    // The keys are compared as string_view because two const char* would be compared by address
    // and not by their characters.
    for (const auto& [key, widget] : CheckBoxes()) {
        // The postmaster address and the size limit are enabled by their boxes.
        const bool dependents = key == std::string_view(settings::kPreventLargeMessages) ||
                                key == std::string_view(settings::kWarnPostmaster);
        QObject::connect(widget, &QCheckBox::toggled, window_.get(), [this, &row = Row(key), dependents](bool on) {
            settings::SetRowFlag(row, Settings, on);
            if (dependents && !showing_)
                cbxWarnPostmasterClick();  // the checks follow in UpdateControls
        });
    }
    QObject::connect(ui.sedInterval, &QSpinBox::valueChanged, window_.get(),
                     [this](int value) { Settings.DeliveryInterval = value; });
    // ShowValues clears and refills the list, and Qt reports row changes while it does, -1 among
    // them. Without the test of showing_ they would overwrite ItemIndex before ShowValues uses it
    // to restore the selection.
    QObject::connect(ui.lbxBoxes, &QListWidget::currentRowChanged, window_.get(), [this](int row) {
        if (!showing_)
            lbxBoxes.ItemIndex = row;
        if (!showing_)
            lbxBoxesClick();
    });
    QObject::connect(ui.lbxBoxes, &QListWidget::itemDoubleClicked, window_.get(), [this] {
        if (SelectedBox())
            btnModifyClick();
    });
    QObject::connect(ui.btnAdd, &QPushButton::clicked, window_.get(), [this] { btnAddClick(); });
    QObject::connect(ui.btnModify, &QPushButton::clicked, window_.get(), [this] { btnModifyClick(); });
    QObject::connect(ui.btnDelete, &QPushButton::clicked, window_.get(), [this] { btnDeleteClick(); });
    QObject::connect(ui.btnOk, &QPushButton::clicked, window_.get(), [this] { btnOkClick(); });
    // Nothing is undone here: reject() ends exec(), and Execute passes the refusal on to EndEdits.
    QObject::connect(ui.btnCancel, &QPushButton::clicked, window_.get(), &QDialog::reject);
    QObject::connect(ui.pcnSetup, &QTabWidget::currentChanged, window_.get(), [this] { pcnSetupChange(); });
}

// Brings all widgets to the state of Settings and lbxBoxes. While showing_ is set, the signals
// this causes start neither checks nor a nested refresh; one call of UpdateChecks at the end does
// the work for all of them.
void TSetupDialog::ShowValues()
{
    if (!window_)
        return;  // still in the settings' own construction
    showing_ = true;
    // The spin box clamps a value outside its range, and if that changes the number shown, the
    // handler stores the clamped value in Settings.
    ui.sedInterval->setValue(Settings.DeliveryInterval);
    for (const auto& [key, widget] : TextFields())
        SetText(widget, settings::RowText(Row(key), Settings));
    ui.cbxSMTPSecurity->setCurrentIndex(static_cast<int>(Settings.SMTPSecurity));
    // Set here as well as in the handler, because setCurrentIndex sends no signal when the index
    // is already the right one.
    ui.lblPlainPassword->setVisible(ui.cbxSMTPSecurity->currentIndex() == 0);
    for (const auto& [key, widget] : CheckBoxes())
        widget->setChecked(settings::RowFlag(Row(key), Settings));
    QStringList items;
    for (const std::string& item : lbxBoxes.Items)
        items << Q(item);
    // The list is rebuilt only when its names differ. ShowValues also runs from the list's own row
    // change, where clear() would delete the items being clicked and lose the scroll position.
    QStringList shown;
    for (int i = 0; i < ui.lbxBoxes->count(); ++i)
        shown << ui.lbxBoxes->item(i)->text();
    if (items != shown) {
        ui.lbxBoxes->clear();
        ui.lbxBoxes->addItems(items);
    }
    // Has to follow the rebuild, since clear() drops the current row. An ItemIndex of -1 leaves no
    // row current.
    ui.lbxBoxes->setCurrentRow(lbxBoxes.ItemIndex);
    // The fields that depend on a check box or on a selection.
    ui.edtEmail->setEnabled(Settings.WarnPostmaster);
    ui.lblEmail->setEnabled(Settings.WarnPostmaster);
    ui.edtLargeSize->setEnabled(Settings.PreventLargeMessages);
    ui.lblKb->setEnabled(Settings.PreventLargeMessages);
    ui.btnModify->setEnabled(SelectedBox() != nullptr);
    ui.btnDelete->setEnabled(SelectedBox() != nullptr);
    showing_ = false;
    UpdateChecks();
}

// Judges Settings and not the widgets, so a handler has to store its value before calling this.
// Each call collects the problems afresh and sets the marks, the OK button and the tab icons from
// that one list.
void TSetupDialog::UpdateChecks()
{
    std::vector<std::pair<QWidget*, std::string>> problems;
    // A row finds its widget by object name, so the control name in the table and the name given
    // in the Build methods must agree and be unique below window_. A row without such a widget
    // adds nothing to the list.
    for (const auto& [row, problem] : settings::EveryProblem(MainOptionRows(), MainOptionCheckKeys(), Settings))
        if (auto* field = window_->findChild<QWidget*>(Q(row->control)))
            problems.emplace_back(field, settings::ProblemWords(problem));
    // A stored mailbox that cannot be delivered to is named under the list.
    for (const auto& box : Boxes)
        if (const std::optional<std::string> problem = DestinationProblemOf(*box)) {
            problems.emplace_back(ui.lbxBoxes, *problem);
            // The first such mailbox is enough: it keeps OK disabled, and the next one is named
            // once this one has been corrected or deleted.
            break;
        }
    marks_.Show(problems);
    ui.btnOk->setEnabled(problems.empty());
    // A page with a field that fails says so on its tab.
    for (int i = 0; i < ui.pcnSetup->count(); ++i) {
        QWidget* page = ui.pcnSetup->widget(i);
        // isAncestorOf looks through all levels, so a field inside a group box counts for its
        // page.
        const bool failing = std::any_of(problems.begin(), problems.end(),
                                         [page](const auto& problem) { return page->isAncestorOf(problem.first); });
        // The two sides are equal exactly when the icon is out of date: failing with no icon yet,
        // or passing with the icon still there. A page that passes and has no icon compares false
        // with true and is left alone.
        if (failing == ui.pcnSetup->tabIcon(i).isNull())  // changed: no new layout on every key
            ui.pcnSetup->setTabIcon(i, failing ? window_->style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
    }
}

void TSetupDialog::ReportProblem(const mailboxes::TSettingsProblem& problem)
{
    // On screen a failed check is shown at its field; only the warning that
    // lets the settings pass comes as a box.
    if (!problem.warning && window_ && window_->isVisible())
        return;
    // Reached by warnings, and by failed checks while the window is not on screen and no field
    // could show them.
    TSetupMessages::ReportProblem(problem);
}

void TSetupDialog::UpdateControls()
{
    ShowValues();
}

// FVisible is set just before exec(), so the answer is already true before the window appears. The
// test of window_ allows a call while there is no window yet.
bool TSetupDialog::DialogVisible() const
{
    return FVisible || (window_ && window_->isVisible());
}

QWidget* TSetupDialog::DialogWindow() const
{
    return window_.get();
}

// The page is brought to the front before the focus is set, so that the focus goes to a field the
// user can see. If no widget has the name, the page is still shown and the focus stays where it
// was.
void TSetupDialog::ShowField(settings::TSetupPage page, const std::string& control)
{
    mailboxes::TSetupForm::ShowField(page, control);
    ShowValues();  // a reset field shows its default
    SelectPage(page);
    if (auto* widget = window_->findChild<QWidget*>(Q(control)))
        widget->setFocus(Qt::OtherFocusReason);
}

void TSetupDialog::SelectPage(settings::TSetupPage page)
{
    // Set directly because the tab widget sends no currentChanged when the page is already the
    // current one.
    ActivePage = page;
    QWidget* pages[] = {ui.tstMain, ui.tstPOP3, ui.tstAdvanced, ui.tstAbout};
    ui.pcnSetup->setCurrentWidget(pages[static_cast<int>(page)]);
}

bool TSetupDialog::Execute()
{
    // Loading comes before BeginEdits, so that the loaded values and the first-setup defaults are
    // the starting point and not edits to be taken back.
    FormActivate();
    BeginEdits();
    FVisible = true;
    const int result = window_->exec();
    FVisible = false;
    // Cancel (or closing the window) takes back everything done in the
    // dialog, the mailboxes included; nothing entered is saved later.
    EndEdits(result == QDialog::Accepted);
    return result == QDialog::Accepted;
}

// The mailbox form runs modally inside EditMailbox, which in turn runs inside the window's exec().
// The inner one is rejected first so that both can return: EditMailbox then stores nothing, and
// Execute ends as after Cancel.
void TSetupDialog::CloseWithoutOk()
{
    if (mboxForm_->isVisible())
        mboxForm_->reject();
    if (window_->isVisible())
        window_->reject();
}

void TSetupDialog::FormActivate()
{
    LoadSettings();
    // The defaults go into Settings, and nothing carries them to the fields by itself, hence the
    // second filling.
    if (ApplyFirstSetupDefaults(Settings))
        ShowValues();
    // The state found on opening is remembered as the one ApplyAutostart compares the box with.
    FAutostartShown = host::AutostartPresent();
    ui.cbxAutostart->setChecked(FAutostartShown);
}

void TSetupDialog::btnOkClick()
{
    if (!SettingsValid(true))
        return;  // the field that fails is marked, shown and focused
    // A refused write has been reported; the dialog stays open with the
    // values, so that nothing typed is lost.
    if (!SaveEnteredSettings())
        return;
    // Comes after the save, so that a refused write leaves the autostart entry untouched, and
    // before accept(), while the window can still be the owner of an error message.
    ApplyAutostart();
    window_->accept();
}

// The entry follows the box only when the user changed it, so that an
// entry of one's own is left alone. A failure is reported; the settings are
// saved all the same, and the box shows the entry as it is next time.
void TSetupDialog::ApplyAutostart()
{
    const bool wanted = ui.cbxAutostart->isChecked();
    // With an entry present and the box left ticked, both values are true and the entry is not
    // rewritten, even if it differs from what WriteAutostart would put there.
    if (wanted == FAutostartShown)
        return;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string error;
    const bool done = wanted ? host::WriteAutostart(program, host::AutostartHome(), error)
                             : host::RemoveAutostart(program, error);
    if (!done)
        ReportWriteError(error);
    // Looked up again and not copied from the box, because after a failure the entry may still be
    // as it was.
    FAutostartShown = host::AutostartPresent();
}

void TSetupDialog::pcnSetupChange()
{
    const int index = ui.pcnSetup->currentIndex();
    // The index is -1 when the tab widget has no current page, and that is no TSetupPage value.
    if (index >= 0)
        ActivePage = static_cast<settings::TSetupPage>(index);
    if (ui.pcnSetup->currentWidget() == ui.tstAbout)
        ui.tstAbout->update();
}

// Expects ItemIndex to be set already, as the handler in Connect does. The refresh then enables
// Modify and Delete according to the selected mailbox and repeats the checks.
void TSetupDialog::lbxBoxesClick()
{
    UpdateControls();
}

// Runs for the size limit's box too, in spite of its name: the refresh enables or greys the
// dependent fields of both boxes.
void TSetupDialog::cbxWarnPostmasterClick()
{
    UpdateControls();
}

// The form is reused from one call to the next, so the mode, the old section and the fields of an
// earlier Modify have to be reset before it is shown.
void TSetupDialog::btnAddClick()
{
    mboxForm_->setWindowTitle(Q(support::GetLangString("sNewBox", "New Mailbox")));
    mboxForm_->FModifyMode = false;
    mboxForm_->FOldSection.clear();
    mboxForm_->ClearFields();
    EditMailbox();
}

// The form works on copies in its fields, so the mailbox itself is not touched while the form is
// open. The old section is handed over so that the form can tell a change of letter case from a
// new name.
void TSetupDialog::btnModifyClick()
{
    mailboxes::TPOP3Box* box = SelectedBox();
    if (!box)
        return;
    mboxForm_->BoxToDialog(*box);
    mboxForm_->setWindowTitle(
        Q(host::Format(support::GetLangString("sModifyBox", "Modify %s"), {box->DisplayName()})));
    mboxForm_->FModifyMode = true;
    mboxForm_->FOldSection = SectionOf(box);
    EditMailbox();
}

// Shared end of Add and Modify, which must have set the caption, mode and fields. A result other
// than Accepted returns before anything is stored.
void TSetupDialog::EditMailbox()
{
    mailboxes::TPOP3Box* modified = SelectedBox();
    mboxForm_->ConfigIni = ConfigIni.get();
    // The time-out is text as typed and may be no number. " 30 " is trimmed and gives 30, while
    // "abc" gives 60, the form's own initial value.
    mboxForm_->ImapTimeoutSeconds = host::StrToIntDef(host::Trim(Settings.SMTPTimeout), 60);
    if (mboxForm_->Execute() != QDialog::Accepted)
        return;
    mailboxes::TPOP3Box edited;
    mboxForm_->DialogToBox(edited);
    // In Add mode a mailbox may well be selected in the list; passing nullptr keeps it from being
    // taken for the one being edited.
    StoreMailbox(edited, mboxForm_->FModifyMode ? modified : nullptr, mboxForm_->FIdentityChanged);
    UpdateControls();
}

// An answer other than Yes keeps the mailbox. The deletion is part of the edits, so Cancel in the
// setup window still brings the mailbox back.
void TSetupDialog::btnDeleteClick()
{
    mailboxes::TPOP3Box* box = SelectedBox();
    if (!box)
        return;
    const std::string question = host::Format(
        support::GetLangString("sConfDelBox", "Do you want to Delete \"%s\" mailbox?"), {box->DisplayName()});
    if (support::ShowMsgBox(question, support::mb::IconQuestion | support::mb::YesNo, window_.get()) !=
        support::id::Yes)
        return;
    DeleteMailbox(box);
    // Refreshes the list and its buttons and repeats the checks: deleting a mailbox that could not
    // be delivered to can make OK available again.
    UpdateControls();
}

}  // namespace fervane::dialogs
