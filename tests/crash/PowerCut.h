#pragma once

// The states a power cut may leave, computed from the record of a run
// (FERVANE_RECORD, see support/host/FaultInjection.h) under the rules of a
// file system that orders nothing by itself:
//  - the bytes of a write are durable once the file is fsynced or the file
//    system is synced (syncfs);
//  - a folder entry (a file created, renamed, linked, removed, a folder made)
//    is durable once its folder is fsynced or the file system is synced; the
//    fsync of a file also makes the entries that name it durable;
//  - anything not durable yet may or may not be on disk after the cut, each
//    write and each entry on its own.
// Folders the run did not make itself are taken as durable.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fervane::crash {

struct RecordedCall {
    std::string op;  // open write fsync syncfs rename unlink close mkdir
    long long result = -1;
    long long fd = -1;  // the flags for open
    long long offset = 0;
    std::string path, path2, data;
};

// The calls of a record file, in order; a torn last record is left out.
std::vector<RecordedCall> ReadRecord(const std::string& file);

// A file tree: path -> content of every regular file, and the folders.
struct FileTree {
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
};

// Every regular file and folder under `root` (absolute paths).
FileTree ScanTree(const std::string& root);

class PowerCutModel {
public:
    // `before`: what was on disk (durable) when the recorded run started.
    PowerCutModel(const FileTree& before, const std::vector<RecordedCall>& calls);

    // Writes and entries not yet durable after the first `cut` calls.
    std::size_t PendingAt(std::size_t cut) const;

    // The state after the first `cut` calls: what is durable, plus each
    // pending write or entry with probability one half when `random` is
    // given (none without).
    FileTree StateAt(std::size_t cut, std::mt19937* random = nullptr) const;

private:
    const FileTree& before_;
    const std::vector<RecordedCall>& calls_;
};

// Replaces everything under `root` with `tree` (paths under `root` only).
bool Materialize(const std::string& root, const FileTree& tree);

}  // namespace fervane::crash
