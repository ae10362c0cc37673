/*
 * Replays recorded file calls on a small model of a disk and works out which file trees could
 * remain if the power failed after any of them. The model keeps two views, what the running
 * program sees and what is surely on disk, with ordered lists of pending changes between them.
 * Writes and folder changes enter the live view and a pending list; fsync and syncfs move them to
 * the durable view. A state is built by replaying from the starting tree up to the cut, then
 * letting chance decide each change still pending. The result can be written out as real files for
 * the program to run on.
 */
#include "tests/crash/PowerCut.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fervane::crash {
namespace {

namespace fs = std::filesystem;

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".". Repeated calls therefore end at a
// name of one character, which the upward walk in StateAt uses as its stop.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "a/b/" and "a/b" name one folder.
std::string Trimmed(std::string path)
{
    // The size check keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Writes like pwrite: bytes past the end grow the file, and a gap is filled with zeros. "ab" with
// "xy" put at offset 4 becomes "ab", two zero bytes, "xy". A negative offset counts as 0.
void Put(std::string& content, long long offset, const std::string& data)
{
    const std::size_t at = std::size_t(std::max(0LL, offset));
    if (content.size() < at + data.size())
        content.resize(at + data.size(), '\0');
    content.replace(at, data.size(), data);
}

// One change to a file's bytes: a write, or a cut to zero (O_TRUNC).
struct Change {
    bool truncate = false;
    long long offset = 0;
    std::string data;
};

// Applying every pending change in order to `durable` gives `live`. Code that changes `live` must
// also add to `pending`, or a later cut would miss the change.
struct Inode {
    std::string live, durable;
    std::vector<Change> pending;
};

// One change to the folders: a name set to an inode, a name removed, a
// rename (both at once), a folder made.
struct Entry {
    enum Kind { Set, Remove, Rename, Mkdir } kind = Set;
    std::string path, path2;
    // An index into Disk::inodes; -1 for a folder, which has no inode here, so the fsync of a file
    // never matches it.
    int inode = -1;
};

struct Disk {
    std::vector<Inode> inodes;
    // Names map to indexes, not contents, so a file keeps its data and pending writes through a
    // rename. Inodes are appended and not erased, which keeps the indexes valid.
    std::map<std::string, int> live, durable;
    std::vector<Entry> pending;
    // `pendingFolders` stays empty during the replay; StateAt fills it once the random choice is
    // made.
    std::set<std::string> durableFolders, pendingFolders;
    std::map<long long, int> fileOf;
    std::map<long long, std::string> folderOf;

    void Apply(const Entry& e)
    {
        switch (e.kind) {
        case Entry::Set:
            durable[e.path] = e.inode;
            break;
        case Entry::Remove:
            // The name is dropped only if it still means the same inode. When a file is unlinked
            // and made again, the new entry may become durable before the old removal, which must
            // then not take the new file away.
            if (auto it = durable.find(e.path); it != durable.end() && it->second == e.inode)
                durable.erase(it);
            break;
        case Entry::Rename:
            if (auto it = durable.find(e.path); it != durable.end() && it->second == e.inode)
                durable.erase(it);
            // Replaces whatever the target named. Until this entry is applied, the durable view
            // still shows the old file there, as after a power cut before the rename reached the
            // disk.
            durable[e.path2] = e.inode;
            break;
        case Entry::Mkdir:
            durableFolders.insert(e.path);
            break;
        }
    }

    // The pending entries that `durableNow` picks become durable, in order.
    template <typename Pick>
    void Settle(Pick durableNow)
    {
        // Entries not picked keep their order, because later ones may concern the same name and
        // the last one applied wins.
        std::vector<Entry> still;
        for (const Entry& e : pending) {
            if (durableNow(e))
                Apply(e);
            else
                still.push_back(e);
        }
        pending = std::move(still);
    }

    void SyncData(Inode& inode)
    {
        inode.durable = inode.live;
        inode.pending.clear();
    }

    void Run(const RecordedCall& call)
    {
        if (call.result < 0)
            return;  // a failed call changed nothing
        if (call.op == "open") {
            const int flags = int(call.fd);
            if (flags & O_DIRECTORY) {
                // The result of open is the descriptor, kept so that a later fsync of it is known
                // to be the fsync of a folder.
                folderOf[call.result] = Trimmed(call.path);
                return;
            }
            int inode;
            if (auto it = live.find(call.path); it != live.end()) {
                inode = it->second;
                if (flags & O_TRUNC) {
                    // The program sees the file empty at once, but the cut is pending like a
                    // write: the old bytes may still be on disk after a power failure.
                    inodes[std::size_t(inode)].live.clear();
                    inodes[std::size_t(inode)].pending.push_back({true, 0, {}});
                }
            } else {
                inode = int(inodes.size());
                inodes.emplace_back();
                live[call.path] = inode;
                if (flags & O_CREAT)
                    pending.push_back({Entry::Set, call.path, {}, inode});
                else  // made outside the recorded calls: taken as on disk
                    durable[call.path] = inode;
            }
            fileOf[call.result] = inode;
        } else if (call.op == "write") {
            const auto it = fileOf.find(call.fd);
            if (it == fileOf.end())
                return;
            Inode& inode = inodes[std::size_t(it->second)];
            Put(inode.live, call.offset, call.data);
            inode.pending.push_back({false, call.offset, call.data});
        } else if (call.op == "fsync") {
            if (auto it = fileOf.find(call.fd); it != fileOf.end()) {
                const int inode = it->second;
                SyncData(inodes[std::size_t(inode)]);
                // Besides the bytes, this settles the entries that carry this inode: its creation,
                // renames and removals, whatever folder they are in.
                Settle([inode](const Entry& e) { return e.inode == inode; });
            } else if (auto folder = folderOf.find(call.fd); folder != folderOf.end()) {
                const std::string& f = folder->second;
                // Paths are compared as text, so the folder must be spelled as in the entries. A
                // rename between two folders is settled whole by the fsync of either one.
                Settle([&f](const Entry& e) {
                    return FolderOf(e.path) == f || (e.kind == Entry::Rename && FolderOf(e.path2) == f);
                });
            }
        } else if (call.op == "syncfs") {
            for (Inode& inode : inodes)
                SyncData(inode);
            Settle([](const Entry&) { return true; });
        } else if (call.op == "rename") {
            const auto it = live.find(call.path);
            if (it == live.end())
                return;
            const int inode = it->second;
            live.erase(it);
            live[call.path2] = inode;
            pending.push_back({Entry::Rename, call.path, call.path2, inode});
        } else if (call.op == "unlink") {
            const auto it = live.find(call.path);
            if (it == live.end())
                return;
            // Recorded before the erase, which makes the iterator invalid.
            pending.push_back({Entry::Remove, call.path, {}, it->second});
            live.erase(it);
        } else if (call.op == "mkdir") {
            pending.push_back({Entry::Mkdir, Trimmed(call.path), {}, -1});
        } else if (call.op == "close") {
            // Closing makes nothing durable. It only forgets the descriptor, whose number the
            // system may give to the next open.
            fileOf.erase(call.fd);
            folderOf.erase(call.fd);
        }
    }
};

}  // namespace

// A record is a header line, "op result fd offset size", a tab, the path, a tab and the second
// path, followed by exactly `size` bytes of data. Going by size lets the data hold line breaks.
// Reading stops at the first incomplete or malformed record and keeps those before it.
std::vector<RecordedCall> ReadRecord(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RecordedCall> calls;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        const std::string head = text.substr(at, end - at);
        const std::size_t tab = head.find('\t');
        const std::size_t tab2 = tab == std::string::npos ? tab : head.find('\t', tab + 1);
        if (tab2 == std::string::npos)
            break;
        RecordedCall call;
        std::size_t size = 0;
        std::istringstream numbers(head.substr(0, tab));
        if (!(numbers >> call.op >> call.result >> call.fd >> call.offset >> size))
            break;
        call.path = head.substr(tab + 1, tab2 - tab - 1);
        call.path2 = head.substr(tab2 + 1);
        if (end + 1 + size > text.size())
            break;
        call.data = text.substr(end + 1, size);
        at = end + 1 + size;
        calls.push_back(std::move(call));
    }
    return calls;
}

// Symbolic links are left out, and an error while walking ends the scan with what was found so
// far. A root that cannot be read gives a tree with the root folder alone.
FileTree ScanTree(const std::string& root)
{
    FileTree tree;
    tree.folders.push_back(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        if (it->is_directory(error) && !it->is_symlink(error))
            tree.folders.push_back(path);
        else if (it->is_regular_file(error) && !it->is_symlink(error)) {
            std::ifstream in(path, std::ios::binary);
            tree.files[path] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

// Both arguments are kept as references, so they must outlive the model; a temporary passed here
// would leave it dangling.
PowerCutModel::PowerCutModel(const FileTree& before, const std::vector<RecordedCall>& calls)
    : before_(before), calls_(calls)
{
}

namespace {

// Starts with every file of `before` both live and durable, then runs the first `cut` calls. A
// `cut` beyond the end means all of them.
Disk Replay(const FileTree& before, const std::vector<RecordedCall>& calls, std::size_t cut)
{
    Disk disk;
    for (const auto& [path, content] : before.files) {
        disk.live[path] = disk.durable[path] = int(disk.inodes.size());
        disk.inodes.push_back({content, content, {}});
    }
    disk.durableFolders.insert(before.folders.begin(), before.folders.end());
    for (std::size_t i = 0; i < std::min(cut, calls.size()); ++i)
        disk.Run(calls[i]);
    return disk;
}

}  // namespace

std::size_t PowerCutModel::PendingAt(std::size_t cut) const
{
    const Disk disk = Replay(before_, calls_, cut);
    std::size_t pending = disk.pending.size();
    for (const Inode& inode : disk.inodes)
        pending += inode.pending.size();
    return pending;
}

FileTree PowerCutModel::StateAt(std::size_t cut, std::mt19937* random) const
{
    Disk disk = Replay(before_, calls_, cut);
    // Without a generator this is false each time, so nothing pending is kept. With one, the draws
    // come in a fixed order, so the same seed gives the same state again.
    auto coin = [random] { return random && (*random)() % 2 == 0; };
    disk.Settle([&](const Entry&) { return coin(); });
    for (const Entry& e : disk.pending)
        if (e.kind == Entry::Mkdir)
            disk.pendingFolders.insert(e.path);
    FileTree tree;
    for (const std::string& folder : disk.durableFolders)
        tree.folders.push_back(folder);
    std::sort(tree.folders.begin(), tree.folders.end());
    for (const auto& [path, inodeIndex] : disk.durable) {
        // A file in a folder whose own entry is not on disk is not there.
        bool reachable = true;
        // Walks up through the parents. For "/h/m/tmp/x" it looks up "/h/m/tmp", "/h/m" and "/h";
        // if the making of "/h/m" was not kept, the file is left out even though its own entry is
        // durable.
        for (std::string f = FolderOf(path); reachable && f.size() > 1; f = FolderOf(f))
            reachable = !disk.pendingFolders.count(f);
        if (!reachable)
            continue;
        const Inode& inode = disk.inodes[std::size_t(inodeIndex)];
        std::string content = inode.durable;
        // Each change is drawn on its own but applied in order. With "aaa" written at 0 and "bbb"
        // at 3, keeping only the second gives three zero bytes and then "bbb".
        for (const Change& change : inode.pending) {
            if (!coin())
                continue;
            if (change.truncate)
                content.clear();
            else
                Put(content, change.offset, change.data);
        }
        tree.files[path] = std::move(content);
    }
    return tree;
}

bool Materialize(const std::string& root, const FileTree& tree)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error))
        fs::remove_all(entry.path(), error);
    // The trailing slash keeps "/t/ab" from passing as a path under "/t/a". The root folder itself
    // does not match and is skipped; it was emptied above, not removed.
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    for (const std::string& folder : tree.folders)
        if (folder.starts_with(prefix))
            fs::create_directories(folder, error);
    for (const auto& [path, content] : tree.files) {
        if (!path.starts_with(prefix))
            continue;
        fs::create_directories(FolderOf(path), error);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        if (!out)
            return false;
        // A FileTree holds no permissions, so every file gets read and write for its owner only.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
    }
    return true;
}

}  // namespace fervane::crash
