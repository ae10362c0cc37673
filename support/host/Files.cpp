/*
 * Wraps file system calls in a table of functions and builds on it the steps of a durable write:
 * exclusive creation, full write, fsync, rename, folder sync. Each entry of the real table first
 * asks FaultBeforeCall, then acts, then hands the outcome to RecordCall. Helpers with an io
 * parameter go through the table they are given; lookups, listings and plain reads call the system
 * directly. Failures come back as false, -1 or an empty result, or as the errno itself from
 * ReadWholeFile.
 */
#include "support/host/Files.h"

#include "support/host/FaultInjection.h"
#include "support/host/Paths.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::host {
namespace {

// A move to another file system (a Backup folder linked to another disk): copy
// under O_EXCL, make the copy durable, then remove the original.
int CopyAcross(const char* from, const char* to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat info;
    const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 0777) : 0600;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return -1;
    }
    bool copied = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        // A write may take only part: of 65536 bytes read, 40000 written leave 25536 for the next
        // turn.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                copied = false;
                break;
            }
            done += put;
        }
        if (!copied)
            break;
    }
    copied = copied && ::fsync(out) == 0;
    const int saved = errno;
    copied = ::close(out) == 0 && copied;
    ::close(in);
    // A partial copy must not stay: the source is still there, and the leftover would make the
    // next move fail with EEXIST.
    if (!copied) {
        ::unlink(to);
        errno = saved != 0 ? saved : EIO;
        return -1;
    }
    // The new name goes to disk before the old one is removed; in the other order a power cut
    // could lose both.
    SyncFolder(FolderOf(to));
    return ::unlink(from);
}

// -1 with errno set when a fault is injected into this call (see
// FaultInjection.h; nothing happens without FERVANE_FAULT), else 0. An
// injected fault stands for the result of the system call, so the program
// handles it as it would a real one (EXDEV takes the copy path below).
int Injected(TIoCall call)
{
    const int error = FaultBeforeCall(call);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

int RealRenameNoReplace(const char* from, const char* to)
{
    if (Injected(TIoCall::Rename) == 0 && ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EXDEV)
        return CopyAcross(from, to);
    // These three say that the kernel or the file system does not know the flag; any other error,
    // EEXIST among them, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target just the same.
    if (::link(from, to) == 0)
        return ::unlink(from);
    if (errno != EPERM && errno != EOPNOTSUPP)
        return -1;
    // Nor hard links: one thread and one running copy, so a check suffices.
    struct stat info;
    if (::lstat(to, &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace

// A fault is asked for ahead of each call and the record made after it, so a call that a kill
// prevents leaves no record.
TIoTable RealIo()
{
    TIoTable io;
    io.open = [](const char* path, int flags, mode_t mode) {
        const int fd = Injected(TIoCall::Open) ? -1 : ::open(path, flags, mode);
        RecordCall("open", fd, flags, 0, path);
        return fd;
    };
    io.write = [](int fd, const void* data, size_t size) -> ssize_t {
        const ssize_t written = Injected(TIoCall::Write) ? -1 : ::write(fd, data, size);
        if (Recording()) {
            // With O_APPEND the landing place is known only afterwards: 50 bytes that end at
            // offset 350 were written at 300.
            const off_t end = written > 0 ? ::lseek(fd, 0, SEEK_CUR) : 0;
            RecordCall("write", written, fd, written > 0 ? end - written : 0, nullptr, nullptr, data,
                       written > 0 ? size_t(written) : 0);
        }
        return written;
    };
    io.fsync = [](int fd) {
        const int result = Injected(TIoCall::Fsync) ? -1 : ::fsync(fd);
        RecordCall("fsync", result, fd, 0, nullptr);
        return result;
    };
    io.rename = [](const char* from, const char* to) {
        const int result = Injected(TIoCall::Rename) ? -1 : ::rename(from, to);
        RecordCall("rename", result, -1, 0, from, to);
        return result;
    };
    io.renameNoReplace = [](const char* from, const char* to) {
        // The fault check is inside RealRenameNoReplace, where an injected EXDEV can still lead to
        // the copy; asking here too would count the move twice.
        const int result = RealRenameNoReplace(from, to);
        RecordCall("rename", result, -1, 0, from, to);
        return result;
    };
    io.unlink = [](const char* path) {
        const int result = Injected(TIoCall::Unlink) ? -1 : ::unlink(path);
        RecordCall("unlink", result, -1, 0, path);
        return result;
    };
    // A failed close still releases the descriptor, as the real one does.
    io.close = [](int fd) {
        if (Injected(TIoCall::Close)) {
            const int saved = errno;
            ::close(fd);
            RecordCall("close", -1, fd, 0, nullptr);
            errno = saved;
            return -1;
        }
        const int result = ::close(fd);
        RecordCall("close", result, fd, 0, nullptr);
        return result;
    };
    io.syncfs = [](int fd) {
        const int result = Injected(TIoCall::Syncfs) ? -1 : ::syncfs(fd);
        RecordCall("syncfs", result, fd, 0, nullptr);
        return result;
    };
    return io;
}

TIoTable& Io()
{
    static TIoTable table = RealIo();
    return table;
}

void ResetIo()
{
    // Assigns into the same object, so streams and callers holding the reference from Io() get the
    // new entries too.
    Io() = RealIo();
}

bool FileExists(const std::string& path)
{
    // lstat looks at the entry itself, so a symlink whose target is gone still counts as existing.
    struct stat info;
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool FolderExists(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path, const TIoTable& io)
{
    if (path.empty())
        return false;
    return io.unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool MoveFile(const std::string& from, const std::string& to, const TIoTable& io)
{
    if (from.empty() || to.empty())
        return false;
    return io.renameNoReplace(from.c_str(), to.c_str()) == 0;
}

bool ForceFolders(const std::string& path)
{
    if (path.empty())
        return false;
    if (FolderExists(path))
        return true;
    std::string folder = path;
    // FolderOf("a/b/") would be "a/b", the same folder, so trailing slashes go first; a lone "/"
    // stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string parent = FolderOf(folder);
    // Parents come first: "a/b/c" goes up through "a/b" to "a", whose parent "." ends the
    // recursion; an existing folder ends it sooner.
    if (parent != folder && parent != "." && !ForceFolders(parent))
        return false;
    const int made = ::mkdir(folder.c_str(), 0700);
    RecordCall("mkdir", made, -1, 0, folder.c_str());
    if (made != 0 && errno != EEXIST)
        return false;
    // EEXIST may mean that another process made the folder meanwhile, or that a file has the name;
    // this check tells which.
    return FolderExists(folder);
}

int64_t FileSize(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    const int64_t size = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : -1;
    ::close(fd);
    return size;
}

bool WriteAll(int fd, std::string_view data, const TIoTable& io)
{
    while (!data.empty()) {
        const ssize_t written = io.write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            // A write of 0 bytes sets no errno and could repeat forever, so it is turned into an
            // error.
            errno = EIO;
            return false;
        }
        data.remove_prefix(size_t(written));
    }
    return true;
}

bool SyncFolder(const std::string& folder, const TIoTable& io)
{
    // A folder is synced through a descriptor of its own; O_DIRECTORY makes the open fail on
    // anything else.
    const int fd = io.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool synced = io.fsync(fd) == 0;
    io.close(fd);
    return synced;
}

bool SyncFileSystem(const std::string& folder, const TIoTable& io)
{
    const int fd = io.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool synced = io.syncfs(fd) == 0;
    io.close(fd);
    return synced;
}

std::vector<std::string> RegularFilesEndingIn(const std::string& folder, std::string_view suffix)
{
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // With the suffix ".eml", "1.eml" passes and a file named just ".eml" does not.
        if (name.size() <= suffix.size() || !name.ends_with(suffix))
            continue;
        std::string path = prefix + std::string(name);
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            found.push_back(std::move(path));
    }
    ::closedir(dir);
    return found;
}

std::vector<std::string> NamesStartingWith(const std::string& folder, std::string_view prefix)
{
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(prefix) && name != "." && name != "..")
            found.emplace_back(name);
    }
    ::closedir(dir);
    return found;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/x" the cut below would leave an empty string.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CreateExclusive(const std::string& path, mode_t mode, const TIoTable& io)
{
    return io.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

int ReadWholeFile(const std::string& path, std::string& text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[65536];
    int error = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // ENOENT is kept for a missing file, so one met while reading is passed on as EIO; on an
        // error text holds what was read so far.
        if (got < 0)
            error = errno == ENOENT ? EIO : errno;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode, const TIoTable& io)
{
    const std::string temporary = path + ".tmp";
    // CreateExclusive fails on an existing name, so a leftover would block every later save.
    io.unlink(temporary.c_str());  // a left-over of an earlier crash
    const int fd = CreateExclusive(temporary, mode, io);
    if (fd < 0)
        return false;
    // The data must be on disk before the rename; otherwise a crash could leave the name pointing
    // at an empty or partial file.
    const bool written = WriteAll(fd, data, io) && io.fsync(fd) == 0;
    const bool closed = io.close(fd) == 0;
    if (!written || !closed || io.rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        io.unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    // A false from here comes after the rename: the new content already has the name, but may not
    // survive a power cut.
    return SyncFolder(FolderOf(path), io);
}

std::string PrivateFolder(const std::string& home)
{
    const std::string folder = home + "/Temp";
    // Also turns down an empty home, which would put the folder at the root as "/Temp".
    if (!ForceFolders(home))
        return {};
    const int made = ::mkdir(folder.c_str(), 0700);
    RecordCall("mkdir", made, -1, 0, folder.c_str());
    if (made != 0 && errno != EEXIST)
        return {};
    struct stat info;
    // EEXIST let through whatever already had the name, so the entry is checked now: lstat shows a
    // symlink as a link, which S_ISDIR refuses.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    // The mask takes in the setuid, setgid and sticky bits, so 0755 and 01700 are both set to
    // 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder + "/";
}

}  // namespace fervane::host
