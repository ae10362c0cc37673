/*
 * Builds the dialog that edits one mailbox and carries its settings between a TMailboxSettings and
 * the widgets. BoxToDialog fills the fields and DialogToBox reads them back; the connection tests
 * and the checks also use the latter, on a box of their own, so they see what is typed. Edits of
 * the text fields, the address list and the delivery choice lead to FieldsValid, which marks
 * failing fields and disables OK until none is left. FormShow notes server and user ID on opening,
 * and btnOkClick compares them to decide whether to ask before overwriting.
 */
#include "dialogs/MBoxForm.h"

#include "delivery/ConnectionTest.h"
#include "dialogs/AccountDefaults.h"
#include "dialogs/ConnectionTestRow.h"
#include "dialogs/FindSettingsRow.h"
#include "dialogs/Widgets.h"
#include "support/ui/WindowPlacement.h"
#include "mailboxes/AddressChecks.h"
#include "mailboxes/SettingsTable.h"
#include "net/TlsSession.h"
#include "settings/DeliverTo.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"
#include "support/Language.h"
#include "support/host/Convert.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"
#include "support/ui/MsgBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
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
#include <initializer_list>

namespace fervane::dialogs {
namespace {

// Both bounds belong to the range: with 1 and 600, "1" and "600" pass while "0" and "601" fail.
// Text that is no integer fails before the value is looked at.
bool IntegerIn(const std::string& text, std::int32_t low, std::int32_t high)
{
    std::int32_t value = 0;
    return host::TryStrToInt(text, value) && value >= low && value <= high;
}

using settings::TDeliverTo;

// The ways of "Deliver to:" in the order the list shows them.
struct TWay {
    TDeliverTo way;
    const char* caption;
};
// The position in this table is the item's index in cbxDeliverTo: NewWayFields adds the items in
// this order, and ChosenWay and BoxToDialog convert through it. Index 3, for example, is the local
// Maildir. A way inserted here moves both sides together.
constexpr TWay kWays[] = {
    {TDeliverTo::Smtp, "addresses, by SMTP"}, {TDeliverTo::Lmtp, "addresses, by an LMTP server"},
    {TDeliverTo::Imap, "an IMAP folder"},     {TDeliverTo::Maildir, "a local Maildir"},
    {TDeliverTo::Mda, "a delivery program"},
};

// The destinations are used by SMTP and LMTP, and by a program that is
// given each of them.
bool UsesDestinations(TDeliverTo way, const std::string& mdaCommand)
{
    // For a program the text %T anywhere in the command decides: "procmail -f %F" leaves the
    // address list out, and adding %T brings it in, for the display as well as for the checks.
    return way == TDeliverTo::Smtp || way == TDeliverTo::Lmtp
           || (way == TDeliverTo::Mda && mdaCommand.find("%T") != std::string::npos);
}

// The rows of the ways' form under the choice.
enum { kLmtpRow = 1, kMaildirRow = 2, kMdaRow = 3 };

// A row of several widgets over the mark lines of its fields.
QVBoxLayout* OverLines(QLayout* row, std::initializer_list<QLabel*> lines)
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addLayout(row);
    for (QLabel* line : lines)
        stack->addWidget(line);
    return stack;
}

QString AskForFolder(QWidget* parent, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, Q("Maildir"), start);
}

}  // namespace

// The order of construction matters. The fields come first, then the rows that fill or test them,
// then the connections that run the checks, since a check reads the fields of every group.
// ClearFields comes last, when all of them exist.
TMBoxForm::TMBoxForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("MBoxForm");
    setWindowTitle(Q("Mailbox"));

    auto* pop3 = new QGroupBox(Q(" POP3 "), this);
    edtPOP3Server = NamedLineEdit(pop3, "edtPOP3Server");
    edtPOP3port = NumberEdit(pop3, "edtPOP3port", 6);
    edtTimeout = NumberEdit(pop3, "edtTimeout", 6);
    cbxLeaveOnServer = NamedCheckBox(pop3, "cbxLeaveOnServer", "Don't delete messages from server");
    auto* pop3Form = new QFormLayout(pop3);
    pop3Form->addRow(BuddyLabel(pop3, "POP3 &Server :", edtPOP3Server), marks_.Add(edtPOP3Server));
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(edtPOP3port);
    numbers->addSpacing(16);
    numbers->addWidget(BuddyLabel(pop3, "Timeout :", edtTimeout));
    numbers->addWidget(edtTimeout);
    numbers->addStretch(1);
    pop3Form->addRow(BuddyLabel(pop3, "POP3 Port :", edtPOP3port),
                     OverLines(numbers, {marks_.AddLine(edtPOP3port), marks_.AddLine(edtTimeout)}));
    pop3Form->addRow(cbxLeaveOnServer);

    auto* login = new QGroupBox(Q(" POP3 Login "), this);
    edtUserID = NamedLineEdit(login, "edtUserID");
    edtPassword = NamedLineEdit(login, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    // Set before marks_.Add below, which saves the field's style sheet; set afterwards, it would
    // be lost as soon as a mark is lifted.
    edtPassword->setStyleSheet("lineedit-password-character: 42");  // shown as "*"
    edtPasswordCommand = NamedLineEdit(login, "edtPasswordCommand");
    edtPasswordCommand->setPlaceholderText(Q("optional, e.g. pass show mail/pop"));
    auto* loginForm = new QFormLayout(login);
    loginForm->addRow(BuddyLabel(login, "User &ID :", edtUserID), marks_.Add(edtUserID));
    loginForm->addRow(BuddyLabel(login, "&Password :", edtPassword), marks_.Add(edtPassword));
    loginForm->addRow(BuddyLabel(login, "Password command :", edtPasswordCommand), marks_.Add(edtPasswordCommand));
    lblPlainPassword = new QLabel(Q("Without a secure connection the password is sent without encryption."), login);
    lblPlainPassword->setObjectName("lblPlainPassword");
    lblPlainPassword->setWordWrap(true);
    loginForm->addRow(lblPlainPassword);

    auto* secure = new QGroupBox(Q(" Secure connection "), this);
    cbxSecurity = new QComboBox(secure);
    cbxSecurity->setObjectName("cbxSecurity");
    // BoxToDialog and DialogToBox cast between this index and TTlsMode, so the items must keep the
    // order of that enum.
    cbxSecurity->addItems({Q("None"), Q("STLS"), Q("TLS")});
    edtCertificate = NamedLineEdit(secure, "edtCertificate");
    edtCertificate->setPlaceholderText(Q("optional SHA-256 pin"));
    edtTokenCommand = NamedLineEdit(secure, "edtTokenCommand");
    edtTokenCommand->setPlaceholderText(Q("optional OAuth2 helper"));
    auto* secureForm = new QFormLayout(secure);
    secureForm->addRow(BuddyLabel(secure, "Security :", cbxSecurity), cbxSecurity);
    secureForm->addRow(BuddyLabel(secure, "Certificate :", edtCertificate), marks_.Add(edtCertificate));
    secureForm->addRow(BuddyLabel(secure, "Token command :", edtTokenCommand), edtTokenCommand);
    connect(cbxSecurity, &QComboBox::currentIndexChanged, this, [this] { UpdatePasswordNote(); });
    // A port left at the usual value follows the security chosen.
    connect(cbxSecurity, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only the two usual ports are replaced; a port such as 1100 is the user's own and stays.
        // STLS begins as a plain connection and is upgraded later, so it gets the same default as
        // None, and only index 2 asks for the port of implicit TLS.
        const std::string port = Text(edtPOP3port);
        if (port == "110" || port == "995")
            edtPOP3port->setText(Q(host::IntToStr(
                settings::DefaultPort(index == 2 ? settings::TTlsMode::Implicit : settings::TTlsMode::None, false))));
    });

    QWidget* way = NewWayFields();
    QWidget* addresses = NewAddressFields();
    // A command line needs the room of the list it may stand in for.
    const int room = memToAddr->sizeHint().width() - fontMetrics().horizontalAdvance(Q("LMTP server : ")) - 12;
    for (QLineEdit* field : {edtLmtpServer, edtMdaCommand})
        field->setMinimumWidth(room);
    // The button stands in the same row, so its width is taken off to line the path field up with
    // the other two.
    edtMaildirPath->setMinimumWidth(room - btnMaildirPath->sizeHint().width());
    QWidget* imap = NewImapFields();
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

    // The POP3 side and the choice in one column; an IMAP folder's account
    // opens a column of its own beside it, so the dialog keeps its height.
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* layout = new QVBoxLayout;
    layout->addWidget(NewPop3FindRow(*this));
    layout->addWidget(pop3);
    layout->addWidget(login);
    layout->addWidget(secure);
    // The certificate field is handed over so that the row can put a fingerprint into it. The next
    // test picks that up through DialogToBox, like any other typed value.
    rowTest = new TConnectionTestRow(this, this, [this] {
        settings::TMailboxSettings box;
        DialogToBox(box);
        return delivery::AccountOf(box);
    }, edtCertificate);
    layout->addWidget(rowTest);
    layout->addWidget(way);
    layout->addWidget(addresses);
    layout->addStretch(1);
    columns->addLayout(layout);
    columns->addWidget(imap, 0, Qt::AlignTop);
    outer->addLayout(columns);
    outer->addLayout(buttons);
    // A fixed border: the dialog keeps the size its contents ask for, with
    // the lines of the checks that fail.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Checked as the user types; OK waits until every check passes.
    for (const auto& [key, field] : TextFields())
        connect(field, &QLineEdit::textChanged, this, [this] { FieldsValid(false); });
    // The address list is no QLineEdit and so not part of TextFields; it needs a connection of its
    // own.
    connect(memToAddr, &QPlainTextEdit::textChanged, this, [this] { FieldsValid(false); });
    // Connected only now: adding the first item in NewWayFields already moved the index from -1 to
    // 0, and UpdateDeliverTo would then have reached for panels that did not exist yet.
    connect(cbxDeliverTo, &QComboBox::currentIndexChanged, this, [this] { UpdateDeliverTo(); });
    // A %T typed into the command brings the destination list.
    connect(edtMdaCommand, &QLineEdit::textChanged, this, [this] { UpdateDeliverTo(); });
    // The choice of a folder is a replaceable function. Whatever stands here must return an empty
    // string for a cancelled choice, as btnMaildirPathClick relies on that.
    ChooseFolder = [this](const QString& start) { return AskForFolder(this, start); };
    // Fills in the defaults of a new mailbox and, through BoxToDialog, sets the visible rows, the
    // marks and the state of OK for the first time.
    ClearFields();
}

// "Deliver to:" and, under it, the one field of the chosen local way.
QWidget* TMBoxForm::NewWayFields()
{
    auto* panel = new QWidget(this);
    panel->setObjectName("pnlWay");
    cbxDeliverTo = new QComboBox(panel);
    cbxDeliverTo->setObjectName("cbxDeliverTo");
    for (const TWay& way : kWays)
        cbxDeliverTo->addItem(Q(way.caption));
    edtLmtpServer = NamedLineEdit(panel, "edtLmtpServer");
    edtLmtpServer->setPlaceholderText(Q("host:port, or the path of a socket"));
    edtMaildirPath = NamedLineEdit(panel, "edtMaildirPath");
    edtMaildirPath->setPlaceholderText(Q("~/Maildir"));
    btnMaildirPath = new QPushButton(Q("Choose..."), panel);
    btnMaildirPath->setObjectName("btnMaildirPath");
    connect(btnMaildirPath, &QPushButton::clicked, this, [this] { btnMaildirPathClick(); });
    edtMdaCommand = NamedLineEdit(panel, "edtMdaCommand");
    edtMdaCommand->setPlaceholderText(Q("e.g. procmail -f %F"));
    edtMdaCommand->setToolTip(Q("Run without a shell. %F: the envelope sender; %T: a destination address "
                                "(then it runs once for each)."));

    wayForm_ = new QFormLayout(panel);
    wayForm_->setContentsMargins(0, 0, 0, 0);
    // The order of these addRow calls fixes the row numbers: the choice is row 0, and the three
    // below it must match kLmtpRow, kMaildirRow and kMdaRow, by which UpdateDeliverTo shows and
    // hides them.
    wayForm_->addRow(BuddyLabel(panel, "&Deliver to :", cbxDeliverTo), marks_.Add(cbxDeliverTo));
    wayForm_->addRow(BuddyLabel(panel, "LMTP server :", edtLmtpServer), marks_.Add(edtLmtpServer));
    auto* maildir = new QHBoxLayout;
    maildir->addWidget(edtMaildirPath, 1);
    maildir->addWidget(btnMaildirPath);
    wayForm_->addRow(BuddyLabel(panel, "Maildir :", edtMaildirPath), OverLines(maildir, {marks_.AddLine(edtMaildirPath)}));
    wayForm_->addRow(BuddyLabel(panel, "Command :", edtMdaCommand), marks_.Add(edtMdaCommand));
    return panel;
}

void TMBoxForm::btnMaildirPathClick()
{
    const QString home = QDir::homePath();
    QString start = Q(host::Trim(Text(edtMaildirPath)));
    // With the home folder /home/ann, "~/Mail" loses its first character and becomes
    // /home/ann/Mail. A form like "~bob/Mail" is not expanded.
    if (start == "~" || start.startsWith("~/"))
        start = home + start.mid(1);
    QString chosen = ChooseFolder(start.isEmpty() ? home : start);
    if (chosen.isEmpty())
        return;  // cancelled: the path stays
    // Brings the path into the plain form, without doubled or trailing slashes, that the
    // comparisons with the home folder expect.
    chosen = QDir::cleanPath(chosen);
    // The way back: /home/ann/Mail is stored as "~/Mail". The slash in the test below keeps a
    // neighbour such as /home/anna from counting as part of /home/ann.
    if (chosen == home)
        chosen = "~";
    else if (chosen.startsWith(home + "/"))
        chosen = "~" + chosen.mid(home.size());
    edtMaildirPath->setText(chosen);
}

QWidget* TMBoxForm::NewAddressFields()
{
    pnlAddresses = new QWidget(this);
    pnlAddresses->setObjectName("pnlAddresses");
    // Room for five addresses; more scroll.
    memToAddr = LinesEdit(pnlAddresses, "memToAddr", 5);
    // Without wrapping, each line on screen is one entry, however long it is.
    memToAddr->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field; otherwise it would put a tab character into an address.
    memToAddr->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(pnlAddresses);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuddyLabel(pnlAddresses, "&TO addresses :", memToAddr));
    layout->addLayout(marks_.Add(memToAddr));
    return pnlAddresses;
}

// The IMAP account and folder, with a test of its own.
QWidget* TMBoxForm::NewImapFields()
{
    auto* group = new QGroupBox(Q(" IMAP folder "), this);
    pnlImap = group;
    pnlImap->setObjectName("pnlImap");
    edtImapServer = NamedLineEdit(group, "edtImapServer");
    edtImapPort = NumberEdit(group, "edtImapPort", 6);
    cbxImapSecurity = new QComboBox(group);
    cbxImapSecurity->setObjectName("cbxImapSecurity");
    cbxImapSecurity->addItems({Q("None"), Q("STARTTLS"), Q("TLS")});  // in the order of TTlsMode
    edtImapUser = NamedLineEdit(group, "edtImapUser");
    edtImapPassword = NamedLineEdit(group, "edtImapPassword");
    edtImapPassword->setEchoMode(QLineEdit::Password);
    edtImapPassword->setStyleSheet("lineedit-password-character: 42");
    edtImapPasswordCommand = NamedLineEdit(group, "edtImapPasswordCommand");
    edtImapPasswordCommand->setPlaceholderText(Q("optional, e.g. pass show mail/imap"));
    lblImapPlainPassword =
        new QLabel(Q("Without a secure connection the password is sent without encryption."), group);
    lblImapPlainPassword->setObjectName("lblImapPlainPassword");
    lblImapPlainPassword->setWordWrap(true);
    edtImapFolder = NamedLineEdit(group, "edtImapFolder");
    edtImapCertificate = NamedLineEdit(group, "edtImapCertificate");
    edtImapCertificate->setPlaceholderText(Q("optional SHA-256 pin"));
    edtImapTokenCommand = NamedLineEdit(group, "edtImapTokenCommand");
    edtImapTokenCommand->setPlaceholderText(Q("optional OAuth2 helper"));

    auto* form = new QFormLayout(group);
    form->addRow(BuddyLabel(group, "IMAP server :", edtImapServer), marks_.Add(edtImapServer));
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(edtImapPort);
    numbers->addSpacing(16);
    numbers->addWidget(BuddyLabel(group, "Security :", cbxImapSecurity));
    numbers->addWidget(cbxImapSecurity);
    numbers->addStretch(1);
    form->addRow(BuddyLabel(group, "IMAP port :", edtImapPort), OverLines(numbers, {marks_.AddLine(edtImapPort)}));
    form->addRow(BuddyLabel(group, "IMAP user :", edtImapUser), marks_.Add(edtImapUser));
    form->addRow(BuddyLabel(group, "IMAP password :", edtImapPassword), marks_.Add(edtImapPassword));
    form->addRow(BuddyLabel(group, "Password command :", edtImapPasswordCommand), marks_.Add(edtImapPasswordCommand));
    form->addRow(lblImapPlainPassword);
    form->addRow(BuddyLabel(group, "Folder :", edtImapFolder), marks_.Add(edtImapFolder));
    form->addRow(BuddyLabel(group, "Certificate :", edtImapCertificate), marks_.Add(edtImapCertificate));
    form->addRow(BuddyLabel(group, "Token command :", edtImapTokenCommand), marks_.Add(edtImapTokenCommand));
    rowImapTest = new TConnectionTestRow(this, group, [this] {
        settings::TMailboxSettings box;
        DialogToBox(box);
        return delivery::ImapAccountOf(box, ImapTimeoutSeconds);
    }, edtImapCertificate);
    // Both test rows get the same object name in their constructor; this one is renamed so that a
    // lookup by name can tell them apart.
    rowImapTest->setObjectName("rowImapTest");
    form->addRow(rowImapTest);

    // BoxToDialog blocks this signal while it loads a mailbox, so anything added here for the
    // display has to be repeated there, as it is for the password note.
    connect(cbxImapSecurity, &QComboBox::currentIndexChanged, this, [this](int index) {
        lblImapPlainPassword->setVisible(index == 0);
        // A port left at the usual value follows the security chosen.
        const std::string port = Text(edtImapPort);
        if (port == "143" || port == "993")
            edtImapPort->setText(Q(host::IntToStr(settings::DefaultImapPort(static_cast<settings::TTlsMode>(index)))));
        // When the port is not one of the usual two, no text changes and no textChanged runs the
        // checks, so they are run here.
        FieldsValid(false);
    });
    return group;
}

TDeliverTo TMBoxForm::ChosenWay() const
{
    const int index = cbxDeliverTo->currentIndex();
    // No selection has the index -1 and reads as Unknown, the same value a stored mailbox without
    // a listed way leads to. For Unknown neither the address list nor the IMAP group is shown.
    return index >= 0 && index < static_cast<int>(std::size(kWays)) ? kWays[index].way : TDeliverTo::Unknown;
}

// Only the display follows the choice. Hidden fields keep their text, and DialogToBox still reads
// them, so switching to another way and back loses nothing.
void TMBoxForm::UpdateDeliverTo()
{
    const TDeliverTo way = ChosenWay();
    pnlAddresses->setVisible(UsesDestinations(way, Text(edtMdaCommand)));
    pnlImap->setVisible(way == TDeliverTo::Imap);
    wayForm_->setRowVisible(kLmtpRow, way == TDeliverTo::Lmtp);
    wayForm_->setRowVisible(kMaildirRow, way == TDeliverTo::Maildir);
    wayForm_->setRowVisible(kMdaRow, way == TDeliverTo::Mda);
    // Which checks apply depends on the way, so the marks and OK are brought up to date even if no
    // text changed.
    FieldsValid(false);
}

void TMBoxForm::ClearFields()
{
    BoxToDialog(NewMailboxDefaults());
}

// Ties the settings keys to the line edits. Loading, saving and the textChanged connections loop
// over this list, so a field added here takes part in all three. Each key must have a row in
// MailboxRows, because the callers dereference what FindRow returns. The combo boxes and the
// address list are handled separately.
std::vector<std::pair<const char*, QLineEdit*>> TMBoxForm::TextFields() const
{
    using namespace mailboxes;
    return {{settings::kPOP3Server, edtPOP3Server},       {settings::kPOP3Port, edtPOP3port},
            {settings::kPOP3Timeout, edtTimeout},         {settings::kUserID, edtUserID},
            {settings::kUserPassword, edtPassword},       {settings::kPOP3CertificateSHA256, edtCertificate},
            {settings::kPOP3TokenCommand, edtTokenCommand}, {settings::kIMAPServer, edtImapServer},
            {settings::kIMAPPort, edtImapPort},           {settings::kIMAPUser, edtImapUser},
            {settings::kIMAPPassword, edtImapPassword},   {settings::kIMAPFolder, edtImapFolder},
            {settings::kIMAPCertificateSHA256, edtImapCertificate},
            {settings::kIMAPTokenCommand, edtImapTokenCommand},
            {settings::kPOP3PasswordCommand, edtPasswordCommand},
            {settings::kIMAPPasswordCommand, edtImapPasswordCommand},
            {settings::kLmtpServer, edtLmtpServer},
            {settings::kMaildirPath, edtMaildirPath},
            {settings::kMdaCommand, edtMdaCommand}};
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
    // Two addresses with a final line break split into three parts, the last one empty, and it is
    // dropped. A blank line between two addresses is kept here; Problems and DialogToBox skip it
    // themselves.
    QStringList parts = text.split('\n');
    if (text.endsWith('\n'))
        parts.removeLast();
    for (const QString& part : parts)
        lines.push_back(part.toStdString());
    return lines;
}

// The order of the result counts: FieldsValid puts the focus on the first entry, and the marks
// show the first problem of each field. The plain "must be specified" checks therefore come before
// those that judge the content.
std::vector<std::pair<QWidget*, std::string>> TMBoxForm::Problems() const
{
    struct Check {
        bool passed;
        const char* key;
        const char* text;
        QWidget* field;
    };
    const std::vector<std::string> lines = AddressLines();
    const TDeliverTo way = ChosenWay();
    const bool byImap = way == TDeliverTo::Imap;
    const bool byAddresses = UsesDestinations(way, Text(edtMdaCommand));
    // A check that belongs to one way passes for the others: with a Maildir chosen, byAddresses
    // and byImap are both false, so an empty list or IMAP port is no problem here. The password
    // may be empty if a token command or a password command is given, and blanks alone do not
    // count as a command.
    const Check checks[] = {
        {!Text(edtPOP3Server).empty(), "sEPOP3MustSpec", "POP3 server must be specified!", edtPOP3Server},
        {IntegerIn(Text(edtPOP3port), 1, 65535), "sEPOP3PortInt", "POP3 port must be integer value!", edtPOP3port},
        {IntegerIn(Text(edtTimeout), 1, 600), "sETimeoutInt", "Timeout must be integer value between 1 and 600 !",
         edtTimeout},
        {!Text(edtUserID).empty(), "sEUserMustSpec", "User ID must be specified!", edtUserID},
        {!Text(edtPassword).empty() || !host::Trim(Text(edtTokenCommand)).empty()
             || !host::Trim(Text(edtPasswordCommand)).empty(),
         "sEPassMustSpec",
         "User Password must be specified!", edtPassword},
        {Text(edtCertificate).empty() || !net::NormalizeFingerprint(Text(edtCertificate)).empty(), "sECertPin",
         "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits)!", edtCertificate},
        // Blank lines are no addresses (they are left out when the box is saved).
        {!byAddresses ||
             std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return !host::Trim(line).empty(); }),
         "sEAddrMustSpec", "Destination address must be specified!", memToAddr},
        {!byImap || IntegerIn(Text(edtImapPort), 1, 65535), "sEImapPortInt", "IMAP port must be integer value!",
         edtImapPort},
    };
    std::vector<std::pair<QWidget*, std::string>> problems;
    for (const Check& check : checks)
        if (!check.passed)
            problems.emplace_back(check.field, support::GetLangString(check.key, check.text));
    // Each line one address (and a name after "|"): the first that is not.
    if (byAddresses)
        for (const std::string& line : lines)
            if (const auto problem = mailboxes::DestinationLineProblem(line)) {
                problems.emplace_back(memToAddr, settings::ProblemWords(*problem));
                // The list has a single line of words under it, so one problem is enough; the next
                // one shows up when this line is corrected.
                break;
            }
    // The choice itself and the fields of its way, by the rows' own checks.
    settings::TMailboxSettings box;
    // The checks run on a box filled the way a saved one would be, so blanks that DialogToBox
    // trims off do not make a field fail.
    DialogToBox(box);
    // A row finds its widget by object name, so the names given in this dialog must equal the
    // control names of the rows. A problem whose control has no widget here is passed over.
    for (const auto& [row, problem] : settings::EveryProblem(mailboxes::MailboxRows(), mailboxes::MailboxChecks(), box))
        if (auto* field = findChild<QWidget*>(Q(row->control)))
            problems.emplace_back(field, settings::ProblemWords(problem));
    return problems;
}

bool TMBoxForm::FieldsValid(bool ShowErrors)
{
    const std::vector<std::pair<QWidget*, std::string>> problems = Problems();
    // Marks and OK are updated on every call. ShowErrors adds only the move of the focus, which
    // btnOkClick wants but which would pull the user out of the field while typing.
    marks_.Show(problems);
    btnOk->setEnabled(problems.empty());
    if (problems.empty())
        return true;
    if (ShowErrors) {
        QWidget* field = problems.front().first;
        field->setFocus(Qt::OtherFocusReason);
        FocusedControl = field->objectName().toStdString();
    }
    return false;
}

// Each text set here can run the checks on a half-filled dialog through textChanged. Those results
// do not last: UpdateDeliverTo at the end checks once more with everything in place.
void TMBoxForm::BoxToDialog(const settings::TMailboxSettings& box)
{
    for (const auto& [key, field] : TextFields())
        field->setText(Q(settings::RowText(*settings::FindRow(mailboxes::MailboxRows(), key), box)));
    {
        // The port is already in its field. Without the blocker, a mailbox stored with port 110
        // and TLS would have its port replaced merely by being loaded. The blocker also holds back
        // the password note, so UpdatePasswordNote is called further down.
        const QSignalBlocker keepPort(cbxSecurity);
        cbxSecurity->setCurrentIndex(static_cast<int>(box.FSecurity));
    }
    {
        const QSignalBlocker keepPort(cbxImapSecurity);
        cbxImapSecurity->setCurrentIndex(static_cast<int>(box.FImapSecurity));
    }
    // Does what the blocked handler of cbxImapSecurity would have done for the note.
    lblImapPlainPassword->setVisible(box.FImapSecurity == settings::TTlsMode::None);
    // A port of zero or less means that none is set; the usual port for the stored security is
    // shown in its place.
    if (box.FImapPort <= 0)
        edtImapPort->setText(Q(host::IntToStr(settings::DefaultImapPort(box.FImapSecurity))));
    {
        // A stored value naming no way chooses none.
        const QSignalBlocker keepChoice(cbxDeliverTo);
        const auto chosen = std::find_if(std::begin(kWays), std::end(kWays),
                                         [&box](const TWay& way) { return way.way == box.FDeliverTo; });
        cbxDeliverTo->setCurrentIndex(chosen == std::end(kWays) ? -1 : static_cast<int>(chosen - std::begin(kWays)));
    }
    for (const auto& [key, check] : CheckBoxes())
        check->setChecked(settings::RowFlag(*settings::FindRow(mailboxes::MailboxRows(), key), box));
    QStringList lines;
    for (const std::string& address : box.FToAddresses)
        lines << Q(address);
    // Replaces the whole list, so addresses of a mailbox loaded earlier do not remain; an empty
    // list gives an empty memo.
    memToAddr->setPlainText(lines.join('\n'));
    UpdatePasswordNote();
    UpdateDeliverTo();
}

void TMBoxForm::UpdatePasswordNote()
{
    // Index 0 is None, the one choice without encryption.
    lblPlainPassword->setVisible(cbxSecurity->currentIndex() == 0);
}

// Writes the values the dialog has widgets for and leaves the rest of `box` alone. Problems also
// calls it while the user is typing, so the texts may be unfinished or out of range; the dialog
// itself is not changed.
void TMBoxForm::DialogToBox(settings::TMailboxSettings& box) const
{
    for (const auto& [key, field] : TextFields())
        settings::SetRowText(*settings::FindRow(mailboxes::MailboxRows(), key), box, Text(field));
    // A pin or a command is taken without the blanks around it.
    box.FCertificateSHA256 = host::Trim(box.FCertificateSHA256);
    box.FTokenCommand = host::Trim(box.FTokenCommand);
    box.FPasswordCommand = host::Trim(box.FPasswordCommand);
    box.FImapPasswordCommand = host::Trim(box.FImapPasswordCommand);
    box.FLmtpServer = host::Trim(box.FLmtpServer);
    box.FMaildirPath = host::Trim(box.FMaildirPath);
    box.FMdaCommand = host::Trim(box.FMdaCommand);
    box.FSecurity = static_cast<settings::TTlsMode>(cbxSecurity->currentIndex());
    // The POP3 server, the user names, the passwords and the IMAP folder are not trimmed in this
    // method, unlike the fields handled here.
    box.FImapServer = host::Trim(box.FImapServer);
    box.FImapCertificateSHA256 = host::Trim(box.FImapCertificateSHA256);
    box.FImapTokenCommand = host::Trim(box.FImapTokenCommand);
    box.FImapSecurity = static_cast<settings::TTlsMode>(cbxImapSecurity->currentIndex());
    // With nothing selected this stores Unknown rather than the way the box came with.
    box.FDeliverTo = ChosenWay();
    for (const auto& [key, check] : CheckBoxes())
        settings::SetRowFlag(*settings::FindRow(mailboxes::MailboxRows(), key), box, check->isChecked());
    // A blank line would end the list when the file is read again and hide
    // the addresses behind it, so blank lines are left out.
    box.FToAddresses.clear();
    // The list is rebuilt in the order of the lines, and an address entered twice is kept twice.
    for (const std::string& line : AddressLines()) {
        std::string address = host::Trim(line);
        if (!address.empty())
            box.FToAddresses.push_back(address);
    }
}

int TMBoxForm::Execute()
{
    // Cleared on each opening: btnOkClick sets it only after the checks have passed, so a
    // cancelled dialog must not report the change of an earlier one.
    FIdentityChanged = false;
    return exec();
}

void TMBoxForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as a return from the minimised state, is no new opening. Running
    // FormShow then would note the edited server and user ID as the old ones, and btnOkClick would
    // miss the change.
    if (event->spontaneous())
        return;
    // Sizes the fields of the chosen way take once polished count for the
    // placement: the layout settles before the window is centred.
    layout()->activate();
    support::PlaceWindow(this);
    // Comes after the placement and notes the values the user starts from.
    FormShow();
}

void TMBoxForm::FormShow()
{
    // These are the values btnOkClick compares with, so the mailbox must be loaded with
    // BoxToDialog before the dialog is shown.
    FOldServer = Text(edtPOP3Server);
    FOldUserID = Text(edtUserID);
    edtPOP3Server->setFocus(Qt::OtherFocusReason);
}

bool TMBoxForm::SectionExists(const std::string& name) const
{
    // A section counts as a mailbox only if it holds a POP3 server; a missing or empty entry means
    // the name is free. Without a ConfigIni no name is taken.
    return ConfigIni && !ConfigIni->ReadString(name, settings::kPOP3Server, "").empty();
}

void TMBoxForm::btnOkClick()
{
    // The checks run again with ShowErrors set, so a direct call with failing fields moves the
    // focus to the first of them and leaves the dialog open.
    if (!FieldsValid(true))
        return;
    // A mailbox is named after its login: user "ann" on server "pop.example.org" gives "ann -
    // pop.example.org". Changing either field therefore names another section.
    const std::string name = Text(edtUserID) + " - " + Text(edtPOP3Server);
    FIdentityChanged = Text(edtPOP3Server) != FOldServer || Text(edtUserID) != FOldUserID;
    // A change of letter case only still names the mailbox being modified.
    const bool itself = FModifyMode && host::SameText(name, FOldSection);
    // A new mailbox asks whenever the name is taken. A modified one asks only if it was changed to
    // the name of another: with the same fields FIdentityChanged is false, and from "Ann" to "ann"
    // on the same server it is true but `itself` prevents the question.
    if (SectionExists(name) && (!FModifyMode || FIdentityChanged) && !itself) {
        const std::string question =
            host::Format(support::GetLangString("sMBoxPresent", "Mail box \"%s\" is already exists. Overwrite?"),
                         {name});
        // The second button is the default, so Enter does not overwrite. Any answer but Yes
        // returns to the dialog with all entries kept.
        if (support::ShowMsgBox(question,
                                support::mb::IconQuestion | support::mb::YesNo | support::mb::DefButton2,
                                this) != support::id::Yes)
            return;
    }
    // Nothing is written to the settings here; the dialog just closes as accepted, and the caller
    // takes the values from it.
    accept();
}

}  // namespace fervane::dialogs
