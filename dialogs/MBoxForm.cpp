#include "dialogs/MBoxForm.h"

#include "dialogs/Widgets.h"
#include "mailboxes/AddressChecks.h"
#include "mailboxes/SettingsTable.h"
#include "net/TlsSession.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"
#include "support/Language.h"
#include "support/host/Convert.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"
#include "support/ui/MsgBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace fervane::dialogs {
namespace {

bool IntegerIn(const std::string& text, std::int32_t low, std::int32_t high)
{
    std::int32_t value = 0;
    return host::TryStrToInt(text, value) && value >= low && value <= high;
}

}  // namespace

TMBoxForm::TMBoxForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("MBoxForm");
    setWindowTitle(Q("Mailbox"));

    auto* pop3 = new QGroupBox(Q(" POP3 "), this);
    edtPOP3Server = NamedLineEdit(pop3, "edtPOP3Server");
    edtPOP3port = NamedLineEdit(pop3, "edtPOP3port");
    edtTimeout = NamedLineEdit(pop3, "edtTimeout");
    edtPOP3port->setMaximumWidth(70);
    edtTimeout->setMaximumWidth(70);
    cbxLeaveOnServer = NamedCheckBox(pop3, "cbxLeaveOnServer", "Don't delete messages from server");
    auto* pop3Form = new QFormLayout(pop3);
    pop3Form->addRow(BuddyLabel(pop3, "POP3 &Server :", edtPOP3Server), edtPOP3Server);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(edtPOP3port);
    numbers->addSpacing(16);
    numbers->addWidget(BuddyLabel(pop3, "Timeout :", edtTimeout));
    numbers->addWidget(edtTimeout);
    numbers->addStretch(1);
    pop3Form->addRow(BuddyLabel(pop3, "POP3 Port :", edtPOP3port), numbers);
    pop3Form->addRow(cbxLeaveOnServer);

    auto* login = new QGroupBox(Q(" POP3 Login "), this);
    edtUserID = NamedLineEdit(login, "edtUserID");
    edtPassword = NamedLineEdit(login, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet("lineedit-password-character: 42");  // shown as "*"
    auto* loginForm = new QFormLayout(login);
    loginForm->addRow(BuddyLabel(login, "User &ID :", edtUserID), edtUserID);
    loginForm->addRow(BuddyLabel(login, "&Password :", edtPassword), edtPassword);
    lblPlainPassword = new QLabel(Q("Without a secure connection the password is sent without encryption."), login);
    lblPlainPassword->setObjectName("lblPlainPassword");
    lblPlainPassword->setWordWrap(true);
    loginForm->addRow(lblPlainPassword);

    auto* secure = new QGroupBox(Q(" Secure connection "), this);
    cbxSecurity = new QComboBox(secure);
    cbxSecurity->setObjectName("cbxSecurity");
    cbxSecurity->addItems({Q("None"), Q("STLS"), Q("TLS")});
    edtCertificate = NamedLineEdit(secure, "edtCertificate");
    edtCertificate->setPlaceholderText(Q("optional SHA-256 pin"));
    edtTokenCommand = NamedLineEdit(secure, "edtTokenCommand");
    edtTokenCommand->setPlaceholderText(Q("optional OAuth2 helper"));
    auto* secureForm = new QFormLayout(secure);
    secureForm->addRow(BuddyLabel(secure, "Security :", cbxSecurity), cbxSecurity);
    secureForm->addRow(BuddyLabel(secure, "Certificate :", edtCertificate), edtCertificate);
    secureForm->addRow(BuddyLabel(secure, "Token command :", edtTokenCommand), edtTokenCommand);
    connect(cbxSecurity, &QComboBox::currentIndexChanged, this, [this] { UpdatePasswordNote(); });
    // A port left at the usual value follows the security chosen.
    connect(cbxSecurity, &QComboBox::currentIndexChanged, this, [this](int index) {
        const std::string port = Text(edtPOP3port);
        if (port == "110" || port == "995")
            edtPOP3port->setText(Q(host::IntToStr(
                settings::DefaultPort(index == 2 ? settings::TTlsMode::Implicit : settings::TTlsMode::None, false))));
    });

    memToAddr = new QPlainTextEdit(this);
    memToAddr->setObjectName("memToAddr");
    memToAddr->setLineWrapMode(QPlainTextEdit::NoWrap);
    memToAddr->setTabChangesFocus(true);
    // Room for five addresses; more scroll.
    memToAddr->setFixedHeight(memToAddr->fontMetrics().lineSpacing() * 5 + 14);
    cbxUseLog = NamedCheckBox(this, "cbxUseLog", "Log to file");

    btnOk = new QPushButton(Q("O&k"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(Q("&Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cbxUseLog);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pop3);
    layout->addWidget(login);
    layout->addWidget(secure);
    layout->addWidget(BuddyLabel(this, "&TO addresses :", memToAddr));
    layout->addWidget(memToAddr);
    layout->addLayout(buttons);
    setMinimumWidth(380);
    // A fixed border: the dialog keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ClearFields();
}

void TMBoxForm::ClearFields()
{
    BoxToDialog(settings::DefaultsOf(mailboxes::MailboxRows()));
}

std::vector<std::pair<const char*, QLineEdit*>> TMBoxForm::TextFields() const
{
    using namespace mailboxes;
    return {{settings::kPOP3Server, edtPOP3Server},       {settings::kPOP3Port, edtPOP3port},
            {settings::kPOP3Timeout, edtTimeout},         {settings::kUserID, edtUserID},
            {settings::kUserPassword, edtPassword},       {settings::kPOP3CertificateSHA256, edtCertificate},
            {settings::kPOP3TokenCommand, edtTokenCommand}};
}

std::vector<std::pair<const char*, QCheckBox*>> TMBoxForm::CheckBoxes() const
{
    using namespace mailboxes;
    return {{settings::kLeaveMessagesOnServer, cbxLeaveOnServer}, {settings::kUseLogFile, cbxUseLog}};
}

std::vector<std::string> TMBoxForm::AddressLines() const
{
    // Lines as a memo counts them: an empty memo has none, and a final line
    // break starts no new line.
    std::vector<std::string> lines;
    const QString text = memToAddr->toPlainText();
    if (text.isEmpty())
        return lines;
    QStringList parts = text.split('\n');
    if (text.endsWith('\n'))
        parts.removeLast();
    for (const QString& part : parts)
        lines.push_back(part.toStdString());
    return lines;
}

bool TMBoxForm::FieldsValid(bool ShowErrors)
{
    struct Check {
        bool passed;
        const char* key;
        const char* text;
        QWidget* field;
        const char* reset;  // nullptr: the field keeps its text
    };
    // Blank lines are no addresses (they are left out when the box is saved).
    const std::vector<std::string> lines = AddressLines();
    const Check checks[] = {
        {!Text(edtPOP3Server).empty(), "sEPOP3MustSpec", "POP3 server must be specified!", edtPOP3Server, nullptr},
        {IntegerIn(Text(edtPOP3port), 1, 65535), "sEPOP3PortInt", "POP3 port must be integer value!", edtPOP3port,
         "110"},
        {IntegerIn(Text(edtTimeout), 1, 600), "sETimeoutInt", "Timeout must be integer value between 1 and 600 !",
         edtTimeout, "60"},
        {!Text(edtUserID).empty(), "sEUserMustSpec", "User ID must be specified!", edtUserID, nullptr},
        {!Text(edtPassword).empty() || !Text(edtTokenCommand).empty(), "sEPassMustSpec",
         "User Password must be specified!", edtPassword, nullptr},
        {Text(edtCertificate).empty() || !net::NormalizeFingerprint(Text(edtCertificate)).empty(), "sECertPin",
         "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits)!", edtCertificate,
         nullptr},
        {std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return !host::Trim(line).empty(); }),
         "sEAddrMustSpec", "Destination address must be specified!", memToAddr, nullptr},
        {std::all_of(lines.begin(), lines.end(), mailboxes::DestinationFits), "sEAddrTooLong",
         "A destination address must be at most 254 characters long!", memToAddr, nullptr},
    };
    for (const Check& check : checks) {
        if (check.passed)
            continue;
        if (ShowErrors) {
            support::ShowMsgBox(support::GetLangString(check.key, check.text),
                                support::mb::IconStop | support::mb::Ok, this);
            if (check.reset)
                static_cast<QLineEdit*>(check.field)->setText(check.reset);
            check.field->setFocus(Qt::OtherFocusReason);
            FocusedControl = check.field->objectName().toStdString();
        }
        return false;
    }
    return true;
}

void TMBoxForm::BoxToDialog(const settings::TMailboxSettings& box)
{
    for (const auto& [key, field] : TextFields())
        field->setText(Q(settings::RowText(*settings::FindRow(mailboxes::MailboxRows(), key), box)));
    {
        const QSignalBlocker keepPort(cbxSecurity);
        cbxSecurity->setCurrentIndex(static_cast<int>(box.FSecurity));
    }
    for (const auto& [key, check] : CheckBoxes())
        check->setChecked(settings::RowFlag(*settings::FindRow(mailboxes::MailboxRows(), key), box));
    QStringList lines;
    for (const std::string& address : box.FToAddresses)
        lines << Q(address);
    memToAddr->setPlainText(lines.join('\n'));
    UpdatePasswordNote();
}

void TMBoxForm::UpdatePasswordNote()
{
    lblPlainPassword->setVisible(cbxSecurity->currentIndex() == 0);
}

void TMBoxForm::DialogToBox(settings::TMailboxSettings& box) const
{
    for (const auto& [key, field] : TextFields())
        settings::SetRowText(*settings::FindRow(mailboxes::MailboxRows(), key), box, Text(field));
    // A pin or a command is taken without the blanks around it.
    box.FCertificateSHA256 = host::Trim(box.FCertificateSHA256);
    box.FTokenCommand = host::Trim(box.FTokenCommand);
    box.FSecurity = static_cast<settings::TTlsMode>(cbxSecurity->currentIndex());
    for (const auto& [key, check] : CheckBoxes())
        settings::SetRowFlag(*settings::FindRow(mailboxes::MailboxRows(), key), box, check->isChecked());
    // A blank line would end the list when the file is read again and hide
    // the addresses behind it, so blank lines are left out.
    box.FToAddresses.clear();
    for (const std::string& line : AddressLines()) {
        std::string address = host::Trim(line);
        if (!address.empty())
            box.FToAddresses.push_back(address);
    }
}

int TMBoxForm::Execute()
{
    FIdentityChanged = false;
    return exec();
}

void TMBoxForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TMBoxForm::FormShow()
{
    FOldServer = Text(edtPOP3Server);
    FOldUserID = Text(edtUserID);
    edtPOP3Server->setFocus(Qt::OtherFocusReason);
}

bool TMBoxForm::SectionExists(const std::string& name) const
{
    return ConfigIni && !ConfigIni->ReadString(name, settings::kPOP3Server, "").empty();
}

void TMBoxForm::btnOkClick()
{
    if (!FieldsValid(true))
        return;
    const std::string name = Text(edtUserID) + " - " + Text(edtPOP3Server);
    FIdentityChanged = Text(edtPOP3Server) != FOldServer || Text(edtUserID) != FOldUserID;
    // A change of letter case only still names the mailbox being modified.
    const bool itself = FModifyMode && host::SameText(name, FOldSection);
    if (SectionExists(name) && (!FModifyMode || FIdentityChanged) && !itself) {
        const std::string question =
            host::Format(support::GetLangString("sMBoxPresent", "Mail box \"%s\" is already exists. Overwrite?"),
                         {name});
        if (support::ShowMsgBox(question,
                                support::mb::IconQuestion | support::mb::YesNo | support::mb::DefButton2,
                                this) != support::id::Yes)
            return;
    }
    accept();
}

}  // namespace fervane::dialogs
