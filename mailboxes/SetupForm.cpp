#include "mailboxes/SetupForm.h"

#include "mailboxes/AddressChecks.h"
#include "mailboxes/ConfigFileName.h"
#include "mailboxes/KnownIds.h"
#include "mailboxes/MessageStore.h"
#include "mailboxes/NumberSettings.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/Password.h"
#include "mailboxes/SecuritySetting.h"
#include "mailboxes/SettingsKeys.h"
#include "support/Language.h"
#include "support/ui/MsgBox.h"
#include "support/host/Convert.h"
#include "support/host/FStream.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace fervane::mailboxes {
namespace {

bool IntegerIn(const std::string& text, std::int32_t low, std::int32_t high)
{
    std::int32_t value = 0;
    return host::TryStrToInt(text, value) && value >= low && value <= high;
}

// The values a numeric key of "Main Options" may take.
TNumberRange RangeOf(std::string_view key)
{
    if (key == kSMTPPort)
        return kPortRange;
    if (key == kSMTPTimeout)
        return kTimeoutRange;
    if (key == kDeliveryInterval)
        return kIntervalRange;
    if (key == kMessageSizeLimit)
        return kSizeLimitRange;
    return {INT32_MIN + 1, INT32_MAX - 1};  // any number
}

}  // namespace

TSetupForm::TSetupForm(std::string configFile) : configFile_(std::move(configFile))
{
    sedInterval.MinValue = 1;
    sedInterval.MaxValue = 360;
    sedInterval.SetValue(5);
    edtSMTPPort.Text = "25";
    edtSMTPTimeout.Text = "60";
    edtLargeSize.Text = "1024";
    cbxLogErrors.Checked = true;
    Postmaster = std::make_unique<TPostmaster>();
    LoadSettings();
}

TSetupForm::~TSetupForm()
{
    FormDestroy();
}

void TSetupForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    SaveSettings();
    Postmaster.reset();  // the warnings not yet mailed stay kept for a later run
    FailedServers.clear();
    lbxBoxes.Clear();
    Boxes.ClearItems();
    ConfigIni.reset();
}

bool TSetupForm::OpenIni()
{
    if (ConfigIni)
        return true;
    std::string path = configFile_.empty() ? ConfigFilePath() : configFile_;
    if (path.empty())
        return false;
    ConfigIni = std::make_unique<host::IniFile>(path);
    ConfigIni->RemoveStaleTemporaries();
    return true;
}

void TSetupForm::LoadSettings()
{
    if (!OpenIni())
        return;
    const host::IniDocument doc = ConfigIni->Load();
    auto integer = [&](const char* key, int fallback) {
        return host::IntToStr(ReadNumberSetting(doc, kMainOptions, key, fallback, RangeOf(key)));
    };
    sedInterval.SetValue(ReadNumberSetting(doc, kMainOptions, kDeliveryInterval, 5, kIntervalRange));
    edtSMTPServer.Text = doc.ReadString(kMainOptions, kSMTPServer, "");
    edtSMTPSecurity.Text =
        SecurityText(ParseSecurity(doc.ReadString(kMainOptions, kSMTPSecurity, "")), true);
    edtSMTPUser.Text = doc.ReadString(kMainOptions, kSMTPUser, "");
    edtSMTPPassword.Text = LoadPassword(doc, kMainOptions, kSMTPPassword);
    edtSMTPCertificate.Text = doc.ReadString(kMainOptions, kSMTPCertificateSHA256, "");
    edtSMTPTokenCommand.Text = doc.ReadString(kMainOptions, kSMTPTokenCommand, "");
    edtEnvelopeSender.Text = doc.ReadString(kMainOptions, kSMTPEnvelopeSender, "");
    edtHeloName.Text = doc.ReadString(kMainOptions, kHELOName, "");
    edtSMTPPort.Text = integer(kSMTPPort, DefaultPort(ParseSecurity(edtSMTPSecurity.Text), true));
    edtSMTPTimeout.Text = integer(kSMTPTimeout, 60);
    cbxWarnPostmaster.Checked = doc.ReadBool(kMainOptions, kWarnPostmaster, false);
    cbxBackupMess.Checked = doc.ReadBool(kMainOptions, kBackupMessages, false);
    cbxSendAsAttach.Checked = doc.ReadBool(kMainOptions, kSendAsAttachment, false);
    edtEmail.Text = doc.ReadString(kMainOptions, kPostmasterEmail, "");
    cbxLogErrors.Checked = doc.ReadBool(kMainOptions, kLogErrorsToFile, true);
    cbxLargeMess.Checked = doc.ReadBool(kMainOptions, kPreventLargeMessages, false);
    edtLargeSize.Text = integer(kMessageSizeLimit, 1024);
    cbxKeepUndelivered.Checked = doc.ReadBool(kMainOptions, kKeepUndelivered, false);
    cbxSendImm.Checked = doc.ReadBool(kMainOptions, kSendImmediately, false);
    LoadMailboxes();
    UpdateControls();
}

bool TSetupForm::SaveSettings()
{
    // The mailboxes are saved on their own: a box that needs mending does
    // not hold back the main options.
    if (!OpenIni() || !MainOptionsValid(false))
        return false;
    bool written = ConfigIni->Update([&](host::IniDocument& doc) {
        auto number = [&](const char* key, const std::string& text) {
            std::int32_t value = 0;
            // A value the file holds but that could not be used was replaced
            // by its default in memory only: the file keeps what the user
            // wrote until the user confirms values in the dialog.
            if (!FSavingEntered && NumberSettingRefused(doc, kMainOptions, key, RangeOf(key)))
                return;
            // The checks passed, so only a size limit that is switched off can
            // hold text that is no number: the stored value then stays.
            if (host::TryStrToInt(text, value))
                doc.Set(kMainOptions, key, std::to_string(value));
        };
        auto boolean = [&](const char* key, const TCheckControl& box) {
            doc.Set(kMainOptions, key, box.Checked ? "1" : "0");
        };
        number(kDeliveryInterval, std::to_string(sedInterval.Value()));
        doc.Set(kMainOptions, kSMTPServer, edtSMTPServer.Text);
        number(kSMTPPort, edtSMTPPort.Text);
        number(kSMTPTimeout, edtSMTPTimeout.Text);
        auto optional = [&](const char* key, const std::string& value) {
            if (value.empty())
                doc.EraseKey(kMainOptions, key);
            else
                doc.Set(kMainOptions, key, value);
        };
        const net::TTlsMode security = ParseSecurity(edtSMTPSecurity.Text);
        optional(kSMTPSecurity, security == net::TTlsMode::None ? std::string() : SecurityText(security, true));
        optional(kSMTPUser, edtSMTPUser.Text);
        optional(kSMTPPassword, edtSMTPPassword.Text.empty() ? std::string() : ScramblePassword(edtSMTPPassword.Text));
        optional(kSMTPCertificateSHA256, edtSMTPCertificate.Text);
        optional(kSMTPTokenCommand, edtSMTPTokenCommand.Text);
        optional(kSMTPEnvelopeSender, edtEnvelopeSender.Text);
        optional(kHELOName, edtHeloName.Text);
        boolean(kWarnPostmaster, cbxWarnPostmaster);
        boolean(kBackupMessages, cbxBackupMess);
        boolean(kSendAsAttachment, cbxSendAsAttach);
        doc.Set(kMainOptions, kPostmasterEmail, edtEmail.Text);
        boolean(kLogErrorsToFile, cbxLogErrors);
        boolean(kPreventLargeMessages, cbxLargeMess);
        number(kMessageSizeLimit, edtLargeSize.Text);
        boolean(kKeepUndelivered, cbxKeepUndelivered);
        boolean(kSendImmediately, cbxSendImm);
        // The mailboxes go in the same rewrite of the file.
        for (const auto& box : Boxes)
            box->SaveToDocument(doc);
        return true;
    });
    if (!written)
        ReportWriteError(ConfigIni->LastError());
    return written;
}

bool TSetupForm::SaveEnteredSettings()
{
    FSavingEntered = true;
    const bool saved = SaveSettings();
    FSavingEntered = false;
    return saved;
}

void TSetupForm::LoadMailboxes()
{
    if (!OpenIni())
        return;
    const host::IniDocument doc = ConfigIni->Load();
    ++lbxBoxes.UpdateCount;
    lbxBoxes.Clear();
    Boxes.ClearItems();
    for (const std::string& name : doc.SectionNames())
        if (!host::SameText(name, kMainOptions))
            lbxBoxes.Add(name);
    for (std::size_t i = 0; i < lbxBoxes.Items.size(); ++i) {
        auto box = std::make_unique<TPOP3Box>();
        box->LoadFromDocument(doc, lbxBoxes.Items[i]);
        lbxBoxes.Objects[i] = box.get();
        Boxes.Add(std::move(box));
    }
    --lbxBoxes.UpdateCount;
}

bool TSetupForm::SaveMailboxes()
{
    if (!OpenIni())
        return false;
    bool written = ConfigIni->Update([&](host::IniDocument& doc) {
        for (const auto& box : Boxes)
            box->SaveToDocument(doc);
        return true;
    });
    if (!written)
        ReportWriteError(ConfigIni->LastError());
    return written;
}

bool TSetupForm::SettingsValid(bool ShowErrors)
{
    if (!MainOptionsValid(ShowErrors) || !DestinationsValid(ShowErrors))
        return false;
    if (Boxes.Empty() && ShowErrors)
        support::ShowMsgBox(support::GetLangString("sEBoxesMustSpec", "Mail Boxes are not specified!"),
                            support::mb::IconExclamation | support::mb::Ok, DialogWindow());
    return true;
}

bool TSetupForm::MainOptionsValid(bool ShowErrors)
{
    struct Check {
        bool passed;
        const char* key;
        const char* text;
        TSetupPage page;
        const char* control;
        TEditControl* field;
        const char* reset;  // nullptr: the field keeps its text
    };
    const Check checks[] = {
        {!edtSMTPServer.Text.empty(), "sESmtpMustSpec", "SMTP server must be specified!", TSetupPage::tstMain,
         "edtSMTPServer", &edtSMTPServer, nullptr},
        {IntegerIn(edtSMTPPort.Text, 1, 65535), "sESmtpPortInt", "SMTP port must be integer value!",
         TSetupPage::tstMain, "edtSMTPPort", &edtSMTPPort, "25"},
        {IntegerIn(edtSMTPTimeout.Text, 1, 600), "sETimeoutInt",
         "Timeout must be integer value between 1 and 600 !", TSetupPage::tstMain, "edtSMTPTimeout",
         &edtSMTPTimeout, "60"},
        {!cbxLargeMess.Checked || IntegerIn(edtLargeSize.Text, 10, 51200), "sESizeInt",
         "Message size must be integer value between 10 and 51200 !", TSetupPage::tstAdvanced, "edtLargeSize",
         &edtLargeSize, "1024"},
        {!cbxWarnPostmaster.Checked || !edtEmail.Text.empty(), "sEEmailMustSpec",
         "Postmaster e-mail must be specified!", TSetupPage::tstAdvanced, "edtEmail", &edtEmail, nullptr},
        {AddressFits(edtEmail.Text), "sEEmailTooLong",
         "Postmaster e-mail must be one address of at most 254 characters!", TSetupPage::tstAdvanced, "edtEmail",
         &edtEmail, nullptr},
        {AddressFits(edtEnvelopeSender.Text), "sEEnvelopeSender",
         "SMTP envelope sender must be one address of at most 254 characters!", TSetupPage::tstAdvanced,
         "edtEnvelopeSender", &edtEnvelopeSender, nullptr},
        {HeloNameFits(edtHeloName.Text), "sEHeloName",
         "HELO name must be one host name (no blanks) of at most 255 characters!", TSetupPage::tstAdvanced,
         "edtHeloName", &edtHeloName, nullptr},
    };
    for (const Check& check : checks) {
        if (check.passed)
            continue;
        if (ShowErrors) {
            support::ShowMsgBox(support::GetLangString(check.key, check.text),
                                support::mb::IconStop | support::mb::Ok, DialogWindow());
            if (check.reset)
                check.field->Text = check.reset;
            ShowField(check.page, check.control);
        }
        return false;
    }
    return true;
}

// A mailbox without a destination (none listed, or only blank lines) would
// fetch mail that can go nowhere and waits for ever; an address too long for
// a command could never be sent to.
bool TSetupForm::DestinationsValid(bool ShowErrors)
{
    for (const auto& box : Boxes) {
        for (const std::string& entry : box->FToAddresses) {
            if (DestinationFits(entry))
                continue;
            if (ShowErrors) {
                support::ShowMsgBox(
                    host::Format(support::GetLangString("sEBoxAddrTooLong",
                                                        "Mailbox \"%s\" has a destination address longer than 254 "
                                                        "characters! Correct it in its settings."),
                                 {box->DisplayName()}),
                    support::mb::IconStop | support::mb::Ok, DialogWindow());
                ShowField(TSetupPage::tstPOP3, "lbxBoxes");
            }
            return false;
        }
        if (std::any_of(box->FToAddresses.begin(), box->FToAddresses.end(),
                        [](const std::string& address) { return !host::Trim(address).empty(); }))
            continue;
        if (ShowErrors) {
            support::ShowMsgBox(host::Format(support::GetLangString("sEBoxAddrMustSpec",
                                                                    "Mailbox \"%s\" has no destination address! "
                                                                    "Enter one in its settings."),
                                             {box->DisplayName()}),
                                support::mb::IconStop | support::mb::Ok, DialogWindow());
            ShowField(TSetupPage::tstPOP3, "lbxBoxes");
        }
        return false;
    }
    return true;
}

bool TSetupForm::CanDeliver()
{
    return SettingsValid(false) && !Boxes.Empty() && !DialogVisible();
}

bool TSetupForm::HasPending()
{
    if (!CanDeliver())
        return false;
    bool pending = false;
    for (const auto& box : Boxes)
        pending = box->HasMessages(ConfigIni.get()) || pending;  // every box reloads itself
    return pending;
}

namespace {

std::string ReadText(const host::IniFile* ini, const char* key, const std::string& fallback)
{
    return ini ? ini->ReadString(kMainOptions, key, fallback) : fallback;
}

std::int32_t ReadNumber(const host::IniFile* ini, const char* key, std::int32_t fallback)
{
    return ini ? ReadNumberSetting(*ini, kMainOptions, key, fallback, RangeOf(key)) : fallback;
}

bool ReadFlag(const host::IniFile* ini, const char* key, const TCheckControl& box)
{
    return ini ? ini->ReadBool(kMainOptions, key, box.Checked) : box.Checked;
}

}  // namespace

std::string TSetupForm::ReadSMTPServer() const { return ReadText(ConfigIni.get(), kSMTPServer, edtSMTPServer.Text); }
std::int32_t TSetupForm::ReadSMTPPort() const
{
    return ReadNumber(ConfigIni.get(), kSMTPPort, DefaultPort(ReadSMTPSecurity(), true));
}
net::TTlsMode TSetupForm::ReadSMTPSecurity() const
{
    return ParseSecurity(ReadText(ConfigIni.get(), kSMTPSecurity, edtSMTPSecurity.Text));
}
std::string TSetupForm::ReadSMTPUser() const { return ReadText(ConfigIni.get(), kSMTPUser, edtSMTPUser.Text); }
std::string TSetupForm::ReadSMTPPassword() const
{
    if (!ConfigIni)
        return edtSMTPPassword.Text;
    return LoadPassword(ConfigIni->Load(), kMainOptions, kSMTPPassword, edtSMTPPassword.Text);
}
std::string TSetupForm::ReadSMTPCertificateSHA256() const
{
    return ReadText(ConfigIni.get(), kSMTPCertificateSHA256, edtSMTPCertificate.Text);
}
std::string TSetupForm::ReadSMTPTokenCommand() const
{
    return ReadText(ConfigIni.get(), kSMTPTokenCommand, edtSMTPTokenCommand.Text);
}
std::string TSetupForm::ReadSMTPEnvelopeSender() const
{
    return host::Trim(ReadText(ConfigIni.get(), kSMTPEnvelopeSender, edtEnvelopeSender.Text));
}
std::string TSetupForm::ReadHELOName() const
{
    return host::Trim(ReadText(ConfigIni.get(), kHELOName, edtHeloName.Text));
}
std::int32_t TSetupForm::ReadSMTPTimeout() const { return ReadNumber(ConfigIni.get(), kSMTPTimeout, 60); }
bool TSetupForm::ReadWarnPostmaster() const { return ReadFlag(ConfigIni.get(), kWarnPostmaster, cbxWarnPostmaster); }
bool TSetupForm::ReadBackupMessages() const { return ReadFlag(ConfigIni.get(), kBackupMessages, cbxBackupMess); }
bool TSetupForm::ReadSendAsAttachment() const
{
    return ReadFlag(ConfigIni.get(), kSendAsAttachment, cbxSendAsAttach);
}
std::string TSetupForm::ReadPostmasterEmail() const { return ReadText(ConfigIni.get(), kPostmasterEmail, edtEmail.Text); }
bool TSetupForm::ReadPreventLargeMessages() const
{
    return ReadFlag(ConfigIni.get(), kPreventLargeMessages, cbxLargeMess);
}
std::int32_t TSetupForm::ReadMessageSizeLimit() const
{
    std::int32_t fallback = host::StrToIntDef(edtLargeSize.Text, 1024);
    if (!kSizeLimitRange.Holds(fallback))
        fallback = 1024;
    return ReadNumber(ConfigIni.get(), kMessageSizeLimit, fallback);
}
bool TSetupForm::ReadKeepUndelivered() const
{
    return ReadFlag(ConfigIni.get(), kKeepUndelivered, cbxKeepUndelivered);
}
bool TSetupForm::ReadSendImmediately() const { return ReadFlag(ConfigIni.get(), kSendImmediately, cbxSendImm); }

void TSetupForm::AddFailedServer(const std::string& host)
{
    if (!IsFailedServer(host))
        FailedServers.push_back(host);
}

bool TSetupForm::IsFailedServer(const std::string& host) const
{
    for (const std::string& failed : FailedServers)
        if (host::SameText(failed, host))
            return true;
    return false;
}

TPOP3Box* TSetupForm::SelectedBox() const
{
    if (lbxBoxes.ItemIndex < 0 || lbxBoxes.ItemIndex >= static_cast<int>(lbxBoxes.Objects.size()))
        return nullptr;
    return lbxBoxes.Objects[static_cast<std::size_t>(lbxBoxes.ItemIndex)];
}

void TSetupForm::UpdateControls()
{
    edtEmail.Enabled = lblEmail.Enabled = cbxWarnPostmaster.Checked;
    edtLargeSize.Enabled = lblKb.Enabled = cbxLargeMess.Checked;
    btnModify.Enabled = btnDelete.Enabled = SelectedBox() != nullptr;
}

std::string TSetupForm::SectionOf(const TPOP3Box* box) const
{
    for (std::size_t i = 0; i < lbxBoxes.Objects.size(); ++i)
        if (lbxBoxes.Objects[i] == box && box)
            return lbxBoxes.Items[i];
    return box ? box->DisplayName() : std::string();
}

namespace {

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// An existing file of the new name is never replaced (the old one then
// stays), and a failure is passed over.
void TSetupForm::MoveMailboxFile(const std::string& from, const std::string& to)
{
    if (from == to || !FileExists(from) || FileExists(to))
        return;
    if (std::rename(from.c_str(), to.c_str()) == 0 && edits_)
        edits_->moved.emplace_back(from, to);
}

void TSetupForm::BeginEdits()
{
    edits_.reset();
    if (OpenIni())
        edits_ = std::make_unique<EditSession>(EditSession{ConfigIni->Load(), {}, {}});
}

void TSetupForm::EndEdits(bool keep)
{
    if (!edits_)
        return;
    std::unique_ptr<EditSession> session = std::move(edits_);
    if (keep) {
        for (const std::string& log : session->deletedLogs)
            std::remove(log.c_str());
        return;
    }
    // Cancel: the file as it was (only when a mailbox was changed, so that
    // an untouched file is not rewritten), the files moved back, and the
    // values in memory read again, so that nothing entered is saved later.
    if (ConfigIni->Load().Serialize() != session->before.Serialize()) {
        for (const auto& box : Boxes)
            box->FLogStream.reset();
        if (!ConfigIni->Update([&](host::IniDocument& doc) {
                doc = session->before;
                return true;
            }))
            ReportWriteError(ConfigIni->LastError());
    }
    for (auto move = session->moved.rbegin(); move != session->moved.rend(); ++move)
        if (FileExists(move->second) && !FileExists(move->first))
            std::rename(move->second.c_str(), move->first.c_str());
    LoadSettings();
}

bool TSetupForm::StoreMailbox(TPOP3Box& edited, TPOP3Box* modified, bool identityChanged)
{
    if (!OpenIni() || edited.DisplayName().empty())
        return false;
    const std::string newName = edited.DisplayName();
    edited.FNumbersEntered = true;  // the user's values, written as they are
    const bool renamed = modified && identityChanged;
    const std::string oldSection = renamed ? SectionOf(modified) : std::string();
    const std::string oldName = renamed ? modified->DisplayName() : std::string();
    bool written = ConfigIni->Update([&](host::IniDocument& doc) {
        if (!renamed || oldSection.empty())
            return edited.SaveToDocument(doc, TMessageList::Keep);
        // The waiting messages of both sections go into the new one. A change
        // of letter case only names the same section: it is read before the
        // erasure and written again under the new name.
        std::vector<std::string> messages = doc.ReadNumberedList(newName, kMessage);
        for (const std::string& message : doc.ReadNumberedList(oldSection, kMessage))
            if (std::find(messages.begin(), messages.end(), message) == messages.end())
                messages.push_back(message);
        doc.EraseSection(oldSection);
        edited.FMessages = messages;
        return edited.SaveToDocument(doc, TMessageList::Write);
    });
    if (!written) {
        ReportWriteError(ConfigIni->LastError());
    } else if (renamed) {
        modified->FLogStream.reset();  // it names the old file
        MoveMailboxFile(MailboxLogPath(oldName), MailboxLogPath(newName));
        // A change of letter case only is the same account: its known ids go
        // along, or mail left on the server would be fetched again.
        if (host::SameText(oldName, newName))
            MoveMailboxFile(KnownIdsFileName(oldName), KnownIdsFileName(newName));
    }
    LoadMailboxes();
    if (!written)
        return false;
    // Port and time-out belong to the server, not to the single mailbox. The
    // port goes only to the mailboxes that reach the server the same way: a
    // server answers plain connections on one port and TLS on another.
    for (const auto& box : Boxes) {
        if (host::SameText(box->FServer, edited.FServer)) {
            if (box->FSecurity == edited.FSecurity)
                box->FPort = edited.FPort;
            box->FTimeout = edited.FTimeout;
            box->FNumbersEntered = true;
        }
    }
    return SaveMailboxes();
}

bool TSetupForm::DeleteMailbox(TPOP3Box* box)
{
    if (!box || !OpenIni())
        return false;
    const std::string section = SectionOf(box);
    const std::string name = box->DisplayName();
    bool erased = ConfigIni->EraseSection(section);
    if (!erased)
        ReportWriteError(ConfigIni->LastError());
    else {
        box->FLogStream.reset();
        if (!name.empty() && !edits_) {
            std::remove(MailboxLogPath(name).c_str());
        } else if (!name.empty()) {
            // Within a showing the log is put aside, so that Cancel can bring
            // it back; OK removes it.
            const std::string aside = MailboxLogPath(name) + ".deleted";
            std::remove(aside.c_str());
            MoveMailboxFile(MailboxLogPath(name), aside);
            edits_->deletedLogs.push_back(aside);
        }
    }
    LoadMailboxes();
    return erased;
}

void TSetupForm::ShowField(TSetupPage page, const std::string& control)
{
    ActivePage = page;
    FocusedControl = control;
}

void TSetupForm::ReportWriteError(const std::string& text)
{
    support::ShowMsgBox(text, support::mb::IconStop | support::mb::Ok, DialogWindow());
}

}  // namespace fervane::mailboxes
