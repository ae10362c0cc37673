/*
 * Keeps, in one text file, which message ids are known and when their messages were forwarded.
 * LoadForwardedIds replays the lines in file order into one entry per id; UnrecordedIds,
 * StampForwarded and DueForDeletion then work on that vector. Downloads, forwardings and stamps
 * only append lines, so later lines refine earlier ones, and RewriteForwardedIds folds the result
 * back into at most one record for each id it keeps. An "f" line names a file and not an id, so it
 * takes effect only after the "s" line that ties the two together.
 */
#include "store/ForwardedIds.h"

#include "store/KnownIds.h"
#include "store/StoredPaths.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace fervane::store {
namespace {

constexpr std::size_t kSubjectBytes = 64;  // the list is read whole at each download: kept short

// An id that fits a line of its own and does not read as a record there (no
// listed id begins with a blank).
bool StorableId(std::string_view id)
{
    // The explicit length makes the NUL one of the characters searched for; a plain literal would
    // end before it.
    return !id.empty() && id.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos
        && !IdFileRecordKind(id);
}

// A subject as one field: no tab or line break, at most kSubjectBytes bytes
// (cut before a UTF-8 sequence that would not fit whole).
std::string SubjectField(std::string_view subject)
{
    std::string field(subject.substr(0, kSubjectBytes));
    // subject[field.size()] is the first byte left out; while it is a continuation byte the cut
    // lies inside a character. With a two-byte character at bytes 63 and 64, one byte is dropped
    // and 63 remain.
    if (subject.size() > kSubjectBytes)
        while (!field.empty() && (static_cast<unsigned char>(subject[field.size()]) & 0xC0) == 0x80)
            field.pop_back();
    for (char& c : field)
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return field;
}

// The next field of `rest` up to a tab (taken off, tab included); nothing
// when no tab follows.
std::optional<std::string_view> Field(std::string_view& rest)
{
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos)
        return std::nullopt;
    std::string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return field;
}

std::optional<std::int64_t> Number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole, non-negative number passes: "12x" stops from_chars early and "-5" is below
    // zero, so both give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0)
        return std::nullopt;
    return value;
}

// "<seconds>\t" taken off `rest`; 0 when it is not there.
std::int64_t Seconds(std::string_view& rest)
{
    const auto field = Field(rest);
    return field ? Number(*field).value_or(0) : 0;
}

// "<length>\t<id>\t": the id of exactly that length, followed by its tab.
std::optional<std::string_view> CountedId(std::string_view& rest)
{
    const auto length = Field(rest);
    const auto bytes = length ? Number(*length) : std::nullopt;
    // The length lets an id contain tabs: in "5\tab\tcd\tHello" the id is "ab\tcd" and "Hello" is
    // left in `rest`. The size test must come before the index, and the tab expected after the id
    // exposes a line torn inside it.
    if (!bytes || *bytes == 0 || static_cast<std::size_t>(*bytes) >= rest.size()
        || rest[static_cast<std::size_t>(*bytes)] != '\t')
        return std::nullopt;
    std::string_view id = rest.substr(0, static_cast<std::size_t>(*bytes));
    rest.remove_prefix(static_cast<std::size_t>(*bytes) + 1);
    return id;
}

void AddCountedId(std::string& text, const std::string& id, std::string_view subject)
{
    text.append(std::to_string(id.size())).append("\t").append(id).append("\t").append(SubjectField(subject));
}

std::string StoredRecord(const std::string& file, const std::string& id, std::string_view subject)
{
    // The leading line feed gives the record a line of its own even when a torn append left the
    // file without a line end; empty lines that result are skipped on loading.
    std::string text = "\n s\t" + file + "\t";
    AddCountedId(text, id, subject);
    return text;
}

std::string ForwardedRecord(const std::string& id, std::int64_t when, std::string_view subject)
{
    std::string text = "\n d\t" + std::to_string(when) + "\t";
    AddCountedId(text, id, subject);
    return text;
}

// A file name that fits its field: no tab, no line break.
bool StorableFile(const std::string& file)
{
    return !file.empty() && file.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string::npos;
}

}  // namespace

bool LoadForwardedIds(const std::string& path, std::vector<TKnownId>& ids)
{
    ids.clear();
    std::string text;
    if (host::ReadWholeFile(path, text) != 0)
        return false;
    // Keyed by views into `text`, which outlives both: no copy per line.
    std::unordered_map<std::string_view, std::size_t> byId;
    std::unordered_map<std::string_view, std::size_t> byFile;  // the latest "s" of each file not forwarded yet
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    byId.reserve(lines);
    byFile.reserve(lines / 2);
    ids.reserve(lines / 2);
    // Finds or adds the id's entry. The reference lasts only until the next new id, since
    // push_back may move the elements; the maps therefore hold indexes.
    auto entry = [&](std::string_view id) -> TKnownId& {
        auto [at, added] = byId.try_emplace(id, ids.size());
        if (added)
            ids.push_back({std::string(id), {}, {}, 0});
        return ids[at->second];
    };
    std::string_view rest = text;
    for (std::string_view line; NextIdFileLine(rest, line);) {
        const char kind = IdFileRecordKind(line);
        if (!kind) {
            if (!line.empty())
                entry(line);
            continue;
        }
        // A record that does not parse whole (torn by a stop) says nothing.
        std::string_view fields = line.substr(3);
        if (kind == 's') {
            const auto file = Field(fields);
            const auto id = file ? CountedId(fields) : std::nullopt;
            if (!id || file->empty())
                continue;
            TKnownId& known = entry(*id);
            known.file = std::string(*file);
            known.subject = std::string(fields);
            known.forwarded = 0;  // an id stored again is a message again
            // entry() has just put the id into byId, so this lookup adds nothing. A reused file
            // name now leads to the later id, and the next "f" goes to that one.
            byFile[*file] = byId[*id];
        } else if (kind == 'f') {
            const std::int64_t seconds = Seconds(fields);
            // What follows the seconds is the file name as a whole, so it is looked up without a
            // closing tab.
            const auto file = byFile.find(fields);
            if (seconds == 0 || file == byFile.end())
                continue;
            ids[file->second].forwarded = seconds;
            byFile.erase(file);  // a second send of the same message keeps the first time
        } else {
            const std::int64_t seconds = Seconds(fields);
            const auto id = seconds > 0 ? CountedId(fields) : std::nullopt;
            if (!id)
                continue;
            TKnownId& known = entry(*id);
            // A time already known stands, so a repeated "d" cannot postpone the deletion.
            if (known.forwarded == 0)
                known.forwarded = seconds;
            if (!fields.empty())
                known.subject = std::string(fields);
        }
    }
    return true;
}

bool AppendStoredIds(const std::string& path, const std::vector<TStoredId>& stored, const host::TIoTable& io)
{
    std::string text;
    for (const TStoredId& message : stored) {
        if (!StorableId(message.id))
            continue;
        text.append("\n").append(message.id);
        if (StorableFile(message.file))
            text += StoredRecord(message.file, message.id, message.subject);
    }
    if (text.empty())
        return true;
    text += '\n';
    return AppendToIdFile(path, text, true, true, io);
}

bool MarkForwarded(const std::string& section, const std::string& file, const host::THostContext& context)
{
    const std::string stored = StoredPath(file, context);
    // AppendStoredIds writes no "s" record for such a name, so an "f" would match nothing; leaving
    // it out counts as success.
    if (!StorableFile(stored))
        return true;
    const std::string text = "\n f\t" + std::to_string(ForwardingClock()) + "\t" + stored + "\n";
    return AppendToIdFile(KnownIdsFileName(section, context), text, false, false, context.io);
}

std::vector<std::string> UnrecordedIds(const std::vector<TKnownId>& ids, const std::vector<std::string>& waiting,
                                       const host::THostContext& context)
{
    std::unordered_set<std::string> waitingFiles;
    for (const std::string& path : waiting)
        waitingFiles.insert(StoredPath(path, context));
    std::unordered_set<std::string> recordedFiles;
    // An entry already forwarded does not vouch for a waiting file: the name may have been reused
    // by a message whose id is unknown.
    for (const TKnownId& known : ids)
        if (known.forwarded == 0 && !known.file.empty())
            recordedFiles.insert(known.file);
    for (const std::string& file : waitingFiles)
        if (!recordedFiles.count(file))
            return {};
    std::vector<std::string> unrecorded;
    // With A stored as m1, B without a file, C stored as m2 and only m1 waiting, B and C are
    // returned: nothing in the waiting list can still be theirs.
    for (const TKnownId& known : ids)
        if (known.forwarded == 0 && (known.file.empty() || !waitingFiles.count(known.file)))
            unrecorded.push_back(known.id);
    return unrecorded;
}

bool StampForwarded(const std::string& path, std::vector<TKnownId>& ids, const std::vector<std::string>& which,
                    std::int64_t when, const host::TIoTable& io)
{
    const std::unordered_set<std::string> stamp(which.begin(), which.end());
    std::string text;
    for (TKnownId& known : ids) {
        // Ids with a time keep it, and names in `which` that `ids` lacks are passed over, so
        // stamping the same ids again appends nothing.
        if (!stamp.count(known.id) || known.forwarded != 0 || !StorableId(known.id))
            continue;
        known.forwarded = when;
        text += ForwardedRecord(known.id, when, known.subject);
    }
    if (text.empty())
        return true;
    text += '\n';
    return AppendToIdFile(path, text, true, true, io);
}

bool SyncForwardedIds(const std::string& path, const host::TIoTable& io)
{
    const int fd = io.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT;
    bool ok = io.fsync(fd) == 0;
    // close() may overwrite errno, so the value from fsync is put back unless close itself is the
    // first failure; the caller then sees the error that made the result false.
    const int saved = errno;
    if (io.close(fd) != 0 && ok)
        ok = false;
    else
        errno = saved;
    return ok;
}

std::vector<std::string> DueForDeletion(const std::vector<TKnownId>& ids, std::int64_t now, int days)
{
    std::vector<std::string> due;
    if (days <= 0)
        return due;
    // Widened before multiplying, as an int would overflow from 24856 days on. Days are spans of
    // 86400 seconds, not calendar days: with 7 days, a message forwarded at 1000000 is due from
    // 1604800 on.
    const std::int64_t age = static_cast<std::int64_t>(days) * 24 * 60 * 60;
    for (const TKnownId& known : ids)
        if (known.forwarded > 0 && now - known.forwarded >= age)
            due.push_back(known.id);
    return due;
}

bool RewriteForwardedIds(const std::string& path, const std::vector<std::string>& keep, const host::TIoTable& io)
{
    std::vector<TKnownId> loaded;
    // The result is not needed: for a missing file `loaded` stays empty and the kept ids are
    // written as bare lines. It must not change after this, since `records` points into it.
    LoadForwardedIds(path, loaded);
    std::unordered_map<std::string, const TKnownId*> records;
    for (const TKnownId& known : loaded)
        records.emplace(known.id, &known);
    std::string text;
    for (const std::string& id : keep) {
        if (!StorableId(id))
            continue;
        text.append(id);
        const auto found = records.find(id);
        if (found != records.end()) {
            const TKnownId& known = *found->second;
            // A forwarded id needs only its time, so its file name is dropped here. One not yet
            // forwarded keeps its "s" record, without which a later "f" would find no id.
            if (known.forwarded > 0)
                text += ForwardedRecord(id, known.forwarded, known.subject);
            else if (StorableFile(known.file))
                text += StoredRecord(known.file, id, known.subject);
        }
        text += '\n';
    }
    host::ForceFolders(host::FolderOf(path));
    return host::WriteFileAtomically(path, text, 0600, io);
}

std::int64_t ForwardingClock() { return host::Now().toSecsSinceEpoch(); }

}  // namespace fervane::store
