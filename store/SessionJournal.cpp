#include "store/SessionJournal.h"

#include "settings/SettingsKeys.h"
#include "store/ForwardedIds.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "store/SafeFileName.h"
#include "store/StoredPaths.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <unordered_set>

namespace fervane::store {
namespace {

constexpr std::string_view kMagic = "fervane session journal 1";
constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kTemporarySuffix = ".journal.tmp";

// A record names files of the Mailbox folder only: it never makes the
// program rename or list anything else.
bool InMailboxFolder(const host::THostContext& context, const std::string& file)
{
    const std::string folder = MailboxFolder(context);
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0
        && file.find('/', folder.size()) == std::string::npos && host::NameOf(file) != "."
        && host::NameOf(file) != "..";
}

// The file a record's entry names. An absolute entry of a Mailbox folder
// elsewhere was written (by an older version) for the home this record lies
// in before it was copied or moved: its file is the one of that name here,
// under its own name or still under its part name.
std::optional<std::string> EntryFile(const host::THostContext& context, const std::string& entry)
{
    if (!entry.empty() && entry.front() == '/' && !InMailboxFolder(context, entry)) {
        const std::string here = SameFileInThisHome(entry, context);
        return InMailboxFolder(context, here) ? std::optional<std::string>(here) : std::nullopt;
    }
    return ResolveStoredPath(entry, context);
}

std::string Why()
{
    return errno != 0 ? std::string(std::strerror(errno)) : std::string("unknown error");
}

}  // namespace

std::string JournalFileName(const std::string& section, const host::THostContext& context)
{
    return context.home + "/" + SafeFileName(section) + std::string(kSuffix);
}

bool WriteJournal(const TSessionJournal& journal, const host::THostContext& context)
{
    // One line per entry: an id that would break its line cannot be recorded.
    for (const TJournalEntry& entry : journal.entries)
        if (entry.id.find_first_of(std::string("\r\n\0", 3)) != std::string::npos
            || entry.file.find_first_of(std::string("\t\r\n\0", 4)) != std::string::npos) {
            errno = EINVAL;
            return false;
        }
    if (journal.section.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    std::string text(kMagic);
    text += '\n';
    text += journal.section;
    text += '\n';
    for (const TJournalEntry& entry : journal.entries) {
        text += StoredPath(entry.file, context);
        text += '\t';
        text += entry.id;
        text += '\n';
    }
    const std::string path = JournalFileName(journal.section, context);
    host::ForceFolders(host::FolderOf(path));
    if (host::WriteFileAtomically(path, text, 0600, context.io))
        return true;
    // The rename may have happened before the folder sync failed: a record
    // of messages that are then thrown away must not be completed later.
    const int saved = errno;
    context.io.unlink(path.c_str());
    errno = saved;
    return false;
}

bool ReadJournal(const std::string& path, TSessionJournal& journal, const host::THostContext& context)
{
    journal = TSessionJournal{};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != kMagic || !std::getline(in, journal.section)
        || journal.section.empty())
        return false;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return false;
        const std::optional<std::string> file = EntryFile(context, line.substr(0, tab));
        if (!file || !InMailboxFolder(context, *file))
            return false;
        journal.entries.push_back({*file, line.substr(tab + 1)});
    }
    return !in.bad();
}

bool ApplyJournal(const TSessionJournal& journal, host::IniFile* ini, bool fromMemory,
                  std::vector<std::string>& listed, std::string& error, const host::THostContext& context)
{
    // Their own names first: the waiting list never names a part file.
    std::vector<const TJournalEntry*> present;
    bool renamed = false;
    for (const TJournalEntry& entry : journal.entries) {
        if (!InMailboxFolder(context, entry.file))
            continue;
        // The part file takes its own name; where that fails, the message was
        // renamed by an earlier pass (the name is there), or it was forwarded
        // and removed since (neither is there).
        const std::string part = PartFileName(entry.file);
        if (context.io.renameNoReplace(part.c_str(), entry.file.c_str()) == 0) {
            renamed = true;
        } else if (errno == EEXIST) {
            // renamed before; the part file left beside it is no message
        } else if (errno != ENOENT) {
            error = "Unable to write Message file! " + entry.file + ": " + Why();
            return false;
        } else if (!host::FileExists(entry.file)) {
            continue;
        }
        present.push_back(&entry);
    }
    if (renamed && !host::SyncFolder(MailboxFolder(context), context.io)) {
        error = "Unable to write Message file! " + MailboxFolder(context) + ": " + Why();
        return false;
    }

    auto append = [&present](std::vector<std::string>& list) {
        std::unordered_set<std::string> known(list.begin(), list.end());
        for (const TJournalEntry* entry : present)
            if (known.insert(entry->file).second)
                list.push_back(entry->file);
    };
    if (ini) {
        const bool written = ini->Update([&](host::IniDocument& doc) {
            if (!fromMemory)
                listed = ReadStoredList(doc, journal.section, settings::kMessage, context).paths;
            append(listed);
            WriteStoredList(doc, journal.section, settings::kMessage, listed, context);
            return true;  // no rewrite when the file already says so
        });
        if (!written) {
            error = "Unable to list Message file! " + (present.empty() ? journal.section : present.front()->file)
                + ": " + ini->LastError();
            return false;
        }
    } else {
        append(listed);
    }

    const std::string idsFile = KnownIdsFileName(journal.section, context);
    std::vector<std::string> ids;
    LoadKnownIds(idsFile, ids);
    // Exactly as listed: ids that differ only in letter case name two messages.
    std::unordered_set<std::string> known(ids.begin(), ids.end());
    std::vector<TStoredId> unknown;
    for (const TJournalEntry* entry : present)
        if (!entry->id.empty() && known.insert(entry->id).second)
            unknown.push_back({journal.recordFiles ? StoredPath(entry->file, context) : std::string(), entry->id,
                               entry->subject});
    if (!AppendStoredIds(idsFile, unknown, context.io)) {
        error = "Unable to write the list of known messages " + idsFile + ": " + Why();
        return false;
    }
    return true;
}

int RecoverSessionJournals(host::IniFile& ini, const host::THostContext& context)
{
    for (const std::string& path : host::RegularFilesEndingIn(context.home, kTemporarySuffix))
        host::DeleteFile(path, context.io);
    int completed = 0;
    for (const std::string& path : host::RegularFilesEndingIn(context.home, kSuffix)) {
        TSessionJournal journal;
        if (!ReadJournal(path, journal, context)) {
            // Not a record this program wrote whole: it names nothing that
            // may be completed (records are written atomically).
            continue;
        }
        std::vector<std::string> listed;
        std::string error;
        if (ApplyJournal(journal, &ini, false, listed, error, context) && host::DeleteFile(path, context.io))
            ++completed;
    }
    return completed;
}

}  // namespace fervane::store
