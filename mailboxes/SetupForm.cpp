#include "mailboxes/SetupForm.h"

#include "mailboxes/AddressChecks.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SettingsTable.h"
#include "settings/ConfigFileName.h"
#include "settings/SettingsKeys.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "support/Language.h"
#include "support/host/Convert.h"
#include "support/host/FStream.h"
#include "support/host/Format.h"
#include "support/host/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace fervane::mailboxes {

using namespace settings;

TSetupForm::TSetupForm(std::string configFile) : configFile_(std::move(configFile))
{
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
    if (!leaveFileAlone_)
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
    LoadRows(MainOptionRows(), ConfigIni->Document(), kMainOptions, Settings, TMissingKey::Default);
    LoadMailboxes();
    UpdateControls();
}

bool TSetupForm::SaveSettings()
{
    // The mailboxes are saved on their own: a box that needs mending does
    // not hold back the main options.
    if (!OpenIni() || !MainOptionsValid(false))
        return false;
    return WriteConfig(true);  // the mailboxes go in the same rewrite of the file
}

bool TSetupForm::WriteConfig(bool mainOptions)
{
    bool written = ConfigIni->Update([&](host::IniDocument& doc) {
        if (mainOptions)
            SaveRows(MainOptionRows(), doc, kMainOptions, Settings, FSavingEntered);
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
    const host::IniDocument& doc = ConfigIni->Document();  // nothing writes while the boxes are read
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
}

bool TSetupForm::SaveMailboxes()
{
    return OpenIni() && WriteConfig(false);
}

bool TSetupForm::SettingsValid(bool ShowErrors)
{
    if (!MainOptionsValid(ShowErrors) || !DestinationsValid(ShowErrors))
        return false;
    if (Boxes.Empty() && ShowErrors)
        ReportProblem({support::GetLangString("sEBoxesMustSpec", "Mail Boxes are not specified!"), true,
                       ActivePage, FocusedControl});
    return true;
}

bool TSetupForm::MainOptionsValid(bool ShowErrors)
{
    const auto failed = FirstProblem(MainOptionRows(), MainOptionCheckKeys(), Settings);
    if (!failed)
        return true;
    if (ShowErrors) {
        const auto& [row, problem] = *failed;
        ReportProblem({ProblemWords(problem), false, row->page, row->control});
        ShowField(row->page, row->control);
    }
    return false;
}

namespace {

// A problem of one mailbox's destinations: the box is named, the user sent
// to the list of mailboxes.
void ReportBoxProblem(TSetupForm& setup, const std::string& text)
{
    setup.ReportProblem({text, false, TSetupPage::tstPOP3, "lbxBoxes"});
    setup.ShowField(TSetupPage::tstPOP3, "lbxBoxes");
}

}  // namespace

bool TSetupForm::UsesSmtp() const
{
    if (Settings.WarnPostmaster || Boxes.Empty())
        return true;
    return std::any_of(Boxes.begin(), Boxes.end(),
                       [](const auto& box) { return box->FDeliverTo == TDeliverTo::Smtp; });
}

std::span<const char* const> TSetupForm::MainOptionCheckKeys() const { return MainOptionChecks(UsesSmtp()); }

std::optional<std::string> TSetupForm::DestinationProblemOf(const TPOP3Box& box)
{
    // The keys of the way it delivers; the destinations only where they are
    // used (SMTP, LMTP, and a delivery program given each one as %T).
    if (box.FDeliverTo != TDeliverTo::Smtp) {
        const auto failed = FirstProblem(MailboxRows(), MailboxChecks(), static_cast<const TMailboxSettings&>(box));
        if (failed)
            return host::Format(support::GetLangString("sEBoxImap", "Mailbox \"%s\": %s Correct it in its settings."),
                                {box.DisplayName(), ProblemWords(failed->second)});
        const bool usesDestinations = box.FDeliverTo == TDeliverTo::Lmtp
                                      || (box.FDeliverTo == TDeliverTo::Mda && box.FMdaCommand.find("%T") != std::string::npos);
        if (!usesDestinations)
            return std::nullopt;
    }
    // A mailbox without a destination (none listed, or only blank lines)
    // would fetch mail that can go nowhere and waits for ever; an entry that
    // is not an address would go into a RCPT command as it stands.
    for (const std::string& entry : box.FToAddresses) {
        const std::string trimmed = host::Trim(entry);
        const TAddressProblem problem = DestinationProblem(trimmed);
        if (problem == TAddressProblem::None || problem == TAddressProblem::Empty)
            continue;
        if (problem == TAddressProblem::TooLong)
            return host::Format(support::GetLangString("sEBoxAddrTooLong",
                                                       "Mailbox \"%s\" has a destination address longer than 254 "
                                                       "characters! Correct it in its settings."),
                                {box.DisplayName()});
        const settings::TProblemText reason = AddressProblemReason(problem);
        return host::Format(support::GetLangString("sEBoxAddrInvalid",
                                                   "Mailbox \"%s\" has a destination \"%s\" that is not an address "
                                                   "(%s)! Correct it in its settings."),
                            {box.DisplayName(), std::string(DestinationAddress(trimmed)),
                             support::GetLangString(reason.langKey, reason.text)});
    }
    if (std::any_of(box.FToAddresses.begin(), box.FToAddresses.end(),
                    [](const std::string& address) { return !host::Trim(address).empty(); }))
        return std::nullopt;
    return host::Format(support::GetLangString("sEBoxAddrMustSpec",
                                               "Mailbox \"%s\" has no destination address! Enter one in its "
                                               "settings."),
                        {box.DisplayName()});
}

std::optional<std::string> TSetupForm::SectionNameProblemOf(const std::string& section, const TPOP3Box& box)
{
    const std::string name = box.DisplayName();
    if (name.empty())
        return "Mailbox section [" + section + "] needs \"" + kUserID + "\" and \"" + kPOP3Server + "\"!";
    if (host::SameText(section, name))
        return std::nullopt;
    return "Mailbox section [" + section + "] must be named after its \"" + kUserID + "\" and \"" + kPOP3Server +
           "\": call it [" + name + "]!";
}

bool TSetupForm::DestinationsValid(bool ShowErrors)
{
    for (const auto& box : Boxes) {
        const std::optional<std::string> problem = DestinationProblemOf(*box);
        if (!problem)
            continue;
        if (ShowErrors)
            ReportBoxProblem(*this, *problem);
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

TSettings TSetupForm::ReadNow(std::initializer_list<const char*> keys) const
{
    TSettings now = Settings;
    for (const char* key : keys)
        ReadRowNow(*FindRow(MainOptionRows(), key), ConfigIni.get(), kMainOptions, now);
    return now;
}

std::string TSetupForm::ReadSMTPServer() const { return ReadNow({kSMTPServer}).SMTPServer; }
std::int32_t TSetupForm::ReadSMTPPort() const
{
    return host::StrToIntDef(ReadNow({kSMTPSecurity, kSMTPPort}).SMTPPort, 25);  // the port follows the security
}
std::int32_t TSetupForm::ReadSMTPTimeout() const { return host::StrToIntDef(ReadNow({kSMTPTimeout}).SMTPTimeout, 60); }
TTlsMode TSetupForm::ReadSMTPSecurity() const { return ReadNow({kSMTPSecurity}).SMTPSecurity; }
std::string TSetupForm::ReadSMTPUser() const { return ReadNow({kSMTPUser}).SMTPUser; }
std::string TSetupForm::ReadSMTPPassword() const { return ReadNow({kSMTPPassword}).SMTPPassword; }
std::string TSetupForm::ReadSMTPCertificateSHA256() const
{
    return ReadNow({kSMTPCertificateSHA256}).SMTPCertificateSHA256;
}
std::string TSetupForm::ReadSMTPTokenCommand() const { return ReadNow({kSMTPTokenCommand}).SMTPTokenCommand; }
std::string TSetupForm::ReadSMTPPasswordCommand() const
{
    return ReadNow({kSMTPPasswordCommand}).SMTPPasswordCommand;
}
std::string TSetupForm::ReadSMTPEnvelopeSender() const
{
    return host::Trim(ReadNow({kSMTPEnvelopeSender}).SMTPEnvelopeSender);
}
std::string TSetupForm::ReadHELOName() const { return host::Trim(ReadNow({kHELOName}).HELOName); }
bool TSetupForm::ReadWarnPostmaster() const { return ReadNow({kWarnPostmaster}).WarnPostmaster; }
bool TSetupForm::ReadBackupMessages() const { return ReadNow({kBackupMessages}).BackupMessages; }
bool TSetupForm::ReadSendAsAttachment() const { return ReadNow({kSendAsAttachment}).SendAsAttachment; }
std::string TSetupForm::ReadPostmasterEmail() const { return ReadNow({kPostmasterEmail}).PostmasterEmail; }
bool TSetupForm::ReadPreventLargeMessages() const { return ReadNow({kPreventLargeMessages}).PreventLargeMessages; }
std::int32_t TSetupForm::ReadMessageSizeLimit() const
{
    return host::StrToIntDef(ReadNow({kMessageSizeLimit}).MessageSizeLimit, 1024);
}
bool TSetupForm::ReadKeepUndelivered() const { return ReadNow({kKeepUndelivered}).KeepUndelivered; }
bool TSetupForm::ReadSendImmediately() const { return ReadNow({kSendImmediately}).SendImmediately; }
bool TSetupForm::ReadDesktopNotifications() const
{
    return ReadNow({kDesktopNotifications}).DesktopNotifications;
}

void TSetupForm::AddFailedServer(const std::string& host)
{
    if (IsFailedServer(host))
        return;
    FailedServers.push_back(host);
    failedIndex_.insert(host::LowerAscii(host));
}

bool TSetupForm::IsFailedServer(const std::string& host) const
{
    // The list is cleared from outside at each phase: the index follows it.
    if (failedIndex_.size() != FailedServers.size()) {
        failedIndex_.clear();
        for (const std::string& failed : FailedServers)
            failedIndex_.insert(host::LowerAscii(failed));
    }
    return failedIndex_.count(host::LowerAscii(host)) > 0;
}

TPOP3Box* TSetupForm::SelectedBox() const
{
    if (lbxBoxes.ItemIndex < 0 || lbxBoxes.ItemIndex >= static_cast<int>(lbxBoxes.Objects.size()))
        return nullptr;
    return lbxBoxes.Objects[static_cast<std::size_t>(lbxBoxes.ItemIndex)];
}

std::string TSetupForm::SectionOf(const TPOP3Box* box) const
{
    if (!box)
        return {};
    // Where each mailbox stands in the list, found again when the list changed.
    auto lookUp = [&]() -> const std::string* {
        const auto found = sectionIndex_.find(box);
        if (found == sectionIndex_.end() || found->second >= lbxBoxes.Objects.size() ||
            lbxBoxes.Objects[found->second] != box || found->second >= lbxBoxes.Items.size())
            return nullptr;
        return &lbxBoxes.Items[found->second];
    };
    if (const std::string* section = lookUp())
        return *section;
    sectionIndex_.clear();
    for (std::size_t i = 0; i < lbxBoxes.Objects.size(); ++i)
        sectionIndex_.emplace(lbxBoxes.Objects[i], i);  // the first entry of a mailbox counts
    if (const std::string* section = lookUp())
        return *section;
    return box->DisplayName();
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
        edits_ = std::make_unique<EditSession>(EditSession{ConfigIni->Load(), {}, {}, {}});
    if (edits_)
        edits_->passwords = KeyringSnapshot(edits_->before);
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
    // The keyring first: a password changed there leaves the file as it was.
    RestoreKeyringSnapshot(ConfigIni->Load(), session->passwords);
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
    const host::IniDocument before = renamed ? ConfigIni->Load() : host::IniDocument();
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
        if (!host::SameText(oldSection, newName))
            RemoveKeyringEntries(before, oldSection);  // the password went to the new name's entry
        modified->FLogStream.reset();  // it names the old file
        MoveMailboxFile(store::MailboxLogPath(oldName), store::MailboxLogPath(newName));
        // A change of letter case only is the same account: its known ids go
        // along, or mail left on the server would be fetched again.
        if (host::SameText(oldName, newName))
            MoveMailboxFile(store::KnownIdsFileName(oldName), store::KnownIdsFileName(newName));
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
    const host::IniDocument before = ConfigIni->Load();
    bool erased = ConfigIni->EraseSection(section);
    if (!erased)
        ReportWriteError(ConfigIni->LastError());
    else {
        RemoveKeyringEntries(before, section);
        box->FLogStream.reset();
        if (!name.empty() && !edits_) {
            std::remove(store::MailboxLogPath(name).c_str());
        } else if (!name.empty()) {
            // Within a showing the log is put aside, so that Cancel can bring
            // it back; OK removes it.
            const std::string aside = store::MailboxLogPath(name) + ".deleted";
            std::remove(aside.c_str());
            MoveMailboxFile(store::MailboxLogPath(name), aside);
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

void TSetupForm::ReportProblem(const TSettingsProblem&) {}

void TSetupForm::ReportWriteError(const std::string&) {}

}  // namespace fervane::mailboxes
