/*
 * Keeps a mailbox's settings and its waiting message files in step with one configuration section.
 * Loading replaces the settings and both message lists from the document; saving writes the
 * settings and, on request, the waiting list. The variants that take a file check for it and for a
 * section name, then hand over to the document variants. The postmaster uses the same list as a
 * queue of warning files, filled at construction and by QueueWarning.
 */
#include "mailboxes/POP3Box.h"

#include "mailboxes/SettingsTable.h"
#include "settings/SettingsKeys.h"
#include "store/MessageStore.h"
#include "store/StoredPaths.h"
#include "support/host/FStream.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fervane::mailboxes {

TPOP3Box::TPOP3Box() = default;
TPOP3Box::~TPOP3Box() = default;

std::string TPOP3Box::DisplayName() const
{
    if (FUserID.empty() || FServer.empty())
        return {};
    // User "alice" on "pop.example.org" gives the section "alice - pop.example.org". The name
    // follows the fields, so after a change of either one a save goes to another section.
    return FUserID + " - " + FServer;
}

void TPOP3Box::SetToAddresses(const std::vector<std::string>& addresses)
{
    // Passing the box its own list is a no-op.
    if (&addresses != &FToAddresses)
        FToAddresses = addresses;
}

bool TPOP3Box::HasMessages(const host::IniFile* ini)
{
    LoadFromIni(ini, DisplayName());
    return !FMessages.empty();
}

void TPOP3Box::LoadFromIni(const host::IniFile* ini, const std::string& section)
{
    if (!ini || section.empty())
        return;
    LoadFromDocument(ini->Document(), section);  // the file as held: no copy, no parse for every key
}

void TPOP3Box::LoadFromDocument(const host::IniDocument& doc, const std::string& section)
{
    if (section.empty())
        return;
    settings::LoadRows(MailboxRows(), doc, section, static_cast<settings::TMailboxSettings&>(*this),
                       settings::TMissingKey::Default);
    store::TStoredList messages = store::ReadStoredList(doc, section, settings::kMessage);
    // The list in memory is replaced, not merged: a path added to FMessages but not yet saved is
    // lost by a reload.
    FMessages = std::move(messages.paths);
    FRefusedMessages = std::move(messages.refused);
}

bool TPOP3Box::SaveToDocument(host::IniDocument& doc, TMessageList messages) const
{
    const std::string section = DisplayName();
    if (section.empty())
        return false;
    settings::SaveRows(MailboxRows(), doc, section, static_cast<const settings::TMailboxSettings&>(*this),
                       FNumbersEntered);
    if (messages == TMessageList::Write)
        store::WriteStoredList(doc, section, settings::kMessage, FMessages);
    return !doc.Refused();
}

bool TPOP3Box::SaveToIni(host::IniFile* ini, TMessageList messages, bool atPhaseEnd) const
{
    if (!ini || DisplayName().empty())
        return false;
    return ini->Update(
        [this, messages](host::IniDocument& doc) {
            SaveToDocument(doc, messages);
            return true;
        },
        atPhaseEnd ? host::IniFile::TWrite::AtPhaseEnd : host::IniFile::TWrite::Now);
}

TPostmaster::TPostmaster()
{
    FUseLog = false;
    FMessages = store::KeptWarnings();  // those an earlier run could not mail
}

TPostmaster::~TPostmaster() = default;

void TPostmaster::QueueWarning(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    // Kept on disk until the server takes it; one that cannot be kept is
    // mailed from where it is.
    const std::string kept = store::KeepWarning(path);
    FMessages.push_back(kept.empty() ? path : kept);
}

bool TPostmaster::AttachToWarning(std::size_t index, const std::string& message)
{
    if (index >= FMessages.size())
        return false;
    // The record's name derives from the warning's current path in the queue, so the warning must
    // be queued first: QueueWarning may have moved it.
    return host::WriteFileAtomically(store::WarningAttachmentFileName(FMessages[index]),
                                     store::StoredPath(message) + "\n");
}

void TPostmaster::ClearWarnings()
{
    if (FMessages.empty())
        return;
    for (const std::string& path : FMessages)
        ::unlink(path.c_str());  // a file that cannot be deleted is passed over
    FMessages.clear();
}

}  // namespace fervane::mailboxes
