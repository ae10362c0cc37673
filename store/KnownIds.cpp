/*
 * Keeps a mailbox's list of fetched message ids as a text file, one id per line. Loading cuts the
 * text with NextIdFileLine and leaves out empty lines and lines that IdFileRecordKind claims.
 * Adding goes from AppendKnownId through AppendKnownIds to AppendToIdFile, which does the write
 * and the syncs, while SaveKnownIds replaces the whole file.
 */
#include "store/KnownIds.h"

#include "store/SafeFileName.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace fervane::store {

namespace {

// A line break or NUL inside an id would split it or cut the file's lines.
bool StorableId(const std::string& id)
{
    // The length 3 is given because a plain literal would end at its NUL, which then would not be
    // searched for.
    return !id.empty() && id.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::string KnownIdsFileName(const std::string& displayName, const host::THostContext& context)
{
    return context.home + "/" + SafeFileName(displayName) + ".uid";
}

bool LoadKnownIds(const std::string& path, std::vector<std::string>& ids)
{
    ids.clear();
    std::string text;
    if (host::ReadWholeFile(path, text) != 0)
        return false;
    std::string_view rest = text;
    for (std::string_view line; NextIdFileLine(rest, line);)
        if (!line.empty() && !IdFileRecordKind(line))
            ids.emplace_back(line);
    return true;
}

bool NextIdFileLine(std::string_view& rest, std::string_view& line)
{
    if (rest.empty())
        return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    // A last line without LF takes all that remains: "a\r\nb" gives "a", then "b", then false.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return true;
}

bool AppendKnownId(const std::string& path, const std::string& id, const host::TIoTable& io)
{
    // Refused here because the batch call passes over such an id and still returns true.
    if (!StorableId(id)) {
        errno = EINVAL;
        return false;
    }
    return AppendKnownIds(path, {id}, io);
}

bool AppendKnownIds(const std::string& path, const std::vector<std::string>& ids, const host::TIoTable& io)
{
    // Each line starts with a line break of its own: a torn earlier append
    // (a stop in the middle of a write) then only leaves a broken line of its
    // own, which names no real id, instead of gluing two ids together.
    std::string text;
    for (const std::string& id : ids)
        if (StorableId(id))
            text.append("\n").append(id);
    if (text.empty())
        return true;
    text += '\n';
    // The ids "a" and "b" become "\na\nb\n"; the empty lines this leaves between appends are
    // skipped on loading.
    return AppendToIdFile(path, text, true, true, io);
}

bool AppendToIdFile(const std::string& path, const std::string& text, bool sync, bool create,
                    const host::TIoTable& io)
{
    // Looked up before the open, since O_CREAT makes the file and a later check could not tell
    // whether its folder needs a sync.
    const bool existed = !create || host::FileExists(path);
    const int fd = io.open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return !create && errno == ENOENT;
    bool ok = host::WriteAll(fd, text, io) && (!sync || io.fsync(fd) == 0);
    // A close after an earlier failure may change errno, so the first cause is put back; a close
    // that is itself the failure keeps its own.
    const int saved = errno;
    if (io.close(fd) != 0 && ok)
        ok = false;
    else
        errno = saved;
    if (ok && sync && !existed)
        ok = host::SyncFolder(host::FolderOf(path), io);
    return ok;
}

char IdFileRecordKind(std::string_view line)
{
    // A record starts with a space, a kind letter and a tab; anything else, such as a line of two
    // characters, counts as an id.
    if (line.size() < 3 || line[0] != ' ' || line[2] != '\t')
        return 0;
    return line[1] == 's' || line[1] == 'f' || line[1] == 'd' ? line[1] : 0;
}

bool SaveKnownIds(const std::string& path, const std::vector<std::string>& ids, const host::TIoTable& io)
{
    host::ForceFolders(host::FolderOf(path));
    std::string text;
    for (const std::string& id : ids) {
        if (!StorableId(id))
            continue;
        text += id;
        text += '\n';
    }
    return host::WriteFileAtomically(path, text, 0600, io);
}

int SweepKnownIdTemporaries(const host::THostContext& context)
{
    int removed = 0;
    for (const std::string& path : host::RegularFilesEndingIn(context.home, ".uid.tmp"))
        if (host::DeleteFile(path, context.io))
            ++removed;
    return removed;
}

}  // namespace fervane::store
