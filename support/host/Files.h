#pragma once

#include "support/host/Paths.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Files and folders: the small set of services the store and the logs rely on,
// and the durable-write helpers that keep a stop or a crash from leaving torn
// files behind.
namespace fervane::host {

// The system calls that every durable write goes through. The helpers below
// and the store take the table to use; tests hand in a table of their own
// whose entries make the N-th call fail (a full disk, a crash between steps).
struct TIoTable {
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, const void* data, size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;           // replaces the target
    std::function<int(const char* from, const char* to)> renameNoReplace;  // fails with EEXIST
    std::function<int(const char* path)> unlink;
    std::function<int(int fd)> close;
    // Everything written to the file system that holds `fd`, made durable at
    // once (one flush for a batch of files instead of one per file).
    std::function<int(int fd)> syncfs;
};

// A table of the real calls, with the faults of FERVANE_FAULT and the
// FERVANE_RECORD recording (FaultInjection.h).
TIoTable RealIo();
// The process-wide table: the one the program runs with, and the default of
// every helper. ResetIo() puts the real calls back into it.
TIoTable& Io();
void ResetIo();

// True when something (file, folder, other) exists under the path.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// Removes a file. Callers mostly ignore the result; false when it could not
// be removed (a missing file counts as removed).
bool DeleteFile(const std::string& path, const TIoTable& io = Io());

// Moves or renames a file; never replaces an existing target (false then).
bool MoveFile(const std::string& from, const std::string& to, const TIoTable& io = Io());

// Creates the folder and every missing parent, private to the user (0700).
// True when the folder exists afterwards.
bool ForceFolders(const std::string& path);

// The size of the file in bytes, -1 when it cannot be opened.
int64_t FileSize(const std::string& path);

// Writes every byte, retrying short writes and EINTR. False on failure.
bool WriteAll(int fd, std::string_view data, const TIoTable& io = Io());

// fsync of a folder, so that a new, renamed or removed entry in it survives a
// crash. False when the folder cannot be opened or synced.
bool SyncFolder(const std::string& folder, const TIoTable& io = Io());

// syncfs of the file system that holds the folder: every file written there
// so far (and its folder entry) is on disk. False when it cannot be done.
bool SyncFileSystem(const std::string& folder, const TIoTable& io = Io());

// The regular files (no links, folders or others) directly in `folder` whose
// names end in `suffix` (and are longer than it), as full paths.
std::vector<std::string> RegularFilesEndingIn(const std::string& folder, std::string_view suffix);

// The names of the entries of `folder` (of any kind) that begin with
// `prefix`; nothing when the folder cannot be read. One listing, no status
// call per entry.
std::vector<std::string> NamesStartingWith(const std::string& folder, std::string_view prefix);

// The folder part of a path ("a/b/c.eml" -> "a/b"; "c" -> ".").
std::string FolderOf(const std::string& path);

// The file name part of a path ("a/b/c.eml" -> "c.eml").
std::string NameOf(const std::string& path);

// Creates a new file with O_EXCL (never opens an existing one), for writing,
// with the given mode. Returns the descriptor or -1 (errno set).
int CreateExclusive(const std::string& path, mode_t mode = 0600, const TIoTable& io = Io());

// The whole content of the file at `path` into `text`: 0 when read, ENOENT
// when there is no file, another errno when it cannot be read.
int ReadWholeFile(const std::string& path, std::string& text);

// Replaces the file at `path` with `data` so that a crash leaves either the
// old or the new content: temporary file, fsync, rename, fsync of the folder.
bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600,
                         const TIoTable& io = Io());

// A folder only this user may enter (mode 0700) under the program home, for
// files of a run that must not sit in the shared /tmp (postmaster warnings).
// Created on demand; its mode is put right when it differs. Ends in "/";
// empty when it cannot be made safe (missing, not a folder, a symlink, or
// owned by someone else).
std::string PrivateFolder(const std::string& home = ProgramHome());

}  // namespace fervane::host
