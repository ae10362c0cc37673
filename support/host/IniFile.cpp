#include "support/host/IniFile.h"

#include "support/host/Convert.h"
#include "support/host/Files.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::host {
namespace {

bool MakeFolders(const std::string& folder)
{
    if (folder.empty() || folder == "." || folder == "/")
        return true;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!MakeFolders(FolderOf(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A symbolic link (a managed dotfile) is followed, so the file it points at
// is replaced and the link stays.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

}  // namespace

IniFile::IniFile(std::string fileName, const TIoTable& io) : io_(&io), fileName_(std::move(fileName)) {}

int IniFile::ReadError() const
{
    std::string text;
    const int error = ReadWholeFile(fileName_, text);
    return error == ENOENT ? 0 : error;
}

bool IniFile::Identity::operator==(const Identity& other) const
{
    auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
}

bool IniFile::Look(const std::string& path, Identity& identity)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    identity = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

void IniFile::Refresh() const
{
    Identity now;
    if (!Look(fileName_, now)) {
        // No file: an empty document. One that cannot be looked at is not
        // taken for missing (it would be written over).
        const int error = errno == ENOENT ? 0 : errno;
        if (!held_ || held_->present || held_->readError != error) {
            Forget();
            held_.emplace(Held{});
            held_->readError = error;
            held_->doc.SetFileName(fileName_);
        }
        return;
    }
    if (held_ && held_->present && held_->identity == now)
        return;
    std::string text;
    const int error = ReadWholeFile(fileName_, text);
    Forget();  // edits left for the phase's end go with the old text
    held_.emplace(Held{});
    held_->doc.SetFileName(fileName_);
    if (error == ENOENT)
        return;  // gone since
    if (error != 0) {
        held_->readError = error;  // never written over (see Update)
        return;
    }
    // Identity taken before the read: a change during it is seen next time.
    held_->present = true;
    held_->identity = now;
    held_->doc = IniDocument::Parse(text);
    held_->doc.SetFileName(fileName_);
}

void IniFile::Forget() const
{
    held_.reset();
    pending_ = false;
    afterWrite_.clear();
}

const IniDocument& IniFile::Current() const
{
    if (!held_ || phases_ == 0)
        Refresh();
    return held_->doc;
}

void IniFile::BeginPhase()
{
    Refresh();
    ++phases_;
}

bool IniFile::EndPhase()
{
    if (phases_ > 0)
        --phases_;
    return !pending_ || Update([](IniDocument&) { return true; });
}

const IniDocument& IniFile::Document() const
{
    return Current();
}

IniDocument IniFile::Load() const
{
    return Current();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    return Current().ReadString(section, key, fallback);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const
{
    return Current().ReadInteger(section, key, fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const
{
    return Current().ReadBool(section, key, fallback);
}

bool IniFile::SectionExists(std::string_view section) const
{
    return Current().SectionExists(section);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const
{
    std::string value;
    return Current().Find(section, key, value);
}

std::vector<std::string> IniFile::ReadSections() const
{
    return Current().SectionNames();
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const
{
    return Current().KeyNames(section);
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const
{
    auto values = Current().SectionValues(section);
    for (auto& entry : values)
        entry.second = IniDocument::CutRead(std::move(entry.second));
    return values;
}

std::vector<std::string> IniFile::ReadNumberedList(std::string_view section, std::string_view name) const
{
    return Current().ReadNumberedList(section, name);
}

bool IniFile::Fail(const std::string& why)
{
    lastError_ = "Unable to write to " + fileName_ + (why.empty() ? std::string() : ": " + why);
    return false;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!IniDocument::ValidSection(section) || !IniDocument::ValidKey(key) || !IniDocument::ValidValue(value))
        return Fail("invalid section, key or value");
    return Update([&](IniDocument& doc) {
        doc.Set(section, key, value);
        return true;
    });
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    return Update([&](IniDocument& doc) { return doc.EraseKey(section, key); });
}

bool IniFile::EraseSection(std::string_view section)
{
    return Update([&](IniDocument& doc) { return doc.EraseSection(section); });
}

bool IniFile::WriteNumberedList(std::string_view section, std::string_view name,
                                const std::vector<std::string>& entries)
{
    if (!IniDocument::ValidSection(section) || !IniDocument::ValidKey(name))
        return Fail("invalid section or key");
    for (const std::string& entry : entries)
        if (!IniDocument::ValidValue(entry))
            return Fail("invalid value");
    return Update([&](IniDocument& doc) {
        doc.SetNumberedList(section, name, entries);
        return true;
    });
}

bool IniFile::Update(const std::function<bool(IniDocument&)>& edit, TWrite when, std::function<void()> written)
{
    Refresh();  // an edit by another program since the last look is kept
    // A file that exists but cannot be read is never overwritten with a
    // document that lacks its contents.
    if (held_->readError != 0)
        return Fail(std::strerror(held_->readError));
    IniDocument& doc = held_->doc;
    const std::uint64_t before = doc.Generation();
    const bool apply = edit(doc);
    const bool changed = doc.Generation() != before;
    if (!apply || doc.Refused()) {
        // Edits not to be written do not stay in the held document either.
        if (changed || doc.Refused())
            Forget();
        return apply ? Fail("invalid section, key or value") : true;
    }
    if (!changed && !pending_ && held_->present) {
        if (written)
            written();  // the file says so already
        return true;  // nothing changed on disk: no rewrite
    }
    if (written)
        afterWrite_.push_back(std::move(written));
    if (when == TWrite::AtPhaseEnd && phases_ > 0) {
        pending_ = true;
        return true;
    }
    if (!Save(doc))
        return false;
    pending_ = false;
    std::vector<std::function<void()>> actions = std::move(afterWrite_);
    afterWrite_.clear();
    for (const auto& action : actions)
        action();
    return true;
}

void IniFile::RemoveStaleTemporaries() const
{
    const std::string target = ResolveTarget(fileName_);
    const std::string folder = FolderOf(target);
    std::size_t slash = target.rfind('/');
    std::string prefix = ".";
    prefix += std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
    prefix += '.';
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The names mkstemp gives: the prefix and six more characters.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
        ::unlink(path.c_str());
}

bool IniFile::Save(const IniDocument& doc)
{
    if (WriteFile(doc))
        return true;
    // The file still holds what it held before (or, interrupted after the
    // rename, the new text): read again at the next look.
    Forget();
    return false;
}

bool IniFile::WriteFile(const IniDocument& doc)
{
    const std::string target = ResolveTarget(fileName_);
    const std::string folder = FolderOf(target);
    if (!MakeFolders(folder))
        return Fail(std::strerror(errno));
    std::size_t slash = target.rfind('/');
    // The temporary file is made through the I/O seam like every durable
    // write (mkstemp's names: the prefix and six characters).
    const std::string prefix = folder + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix;
        for (int i = 0; i < 6; ++i)
            temp += kLetters[random() % (sizeof kLetters - 1)];
        fd = CreateExclusive(temp, 0600, *io_);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Fail(std::strerror(errno));
    auto abandon = [&](const std::string& why) {
        io_->close(fd);
        io_->unlink(temp.c_str());
        return Fail(why);
    };
    if (::fchmod(fd, 0600) != 0)
        return abandon(std::strerror(errno));
    if (!WriteAll(fd, doc.Serialize(), *io_))
        return abandon(std::strerror(errno));
    if (faultHook_ && !faultHook_(WriteStage::TempWritten))
        return abandon("interrupted");
    if (io_->fsync(fd) != 0)
        return abandon(std::strerror(errno));
    if (io_->close(fd) != 0) {
        const int saved = errno;
        io_->unlink(temp.c_str());
        return Fail(std::strerror(saved));
    }
    if (faultHook_ && !faultHook_(WriteStage::BeforeRename)) {
        io_->unlink(temp.c_str());
        return Fail("interrupted");
    }
    if (io_->rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        io_->unlink(temp.c_str());
        return Fail(std::strerror(saved));
    }
    // The rename lasts only once the folder itself is on disk.
    SyncFolder(folder, *io_);
    if (faultHook_ && !faultHook_(WriteStage::Renamed))
        return Fail("interrupted");
    lastError_.clear();
    // The held document is the file now (a new inode): no parse at the next look.
    if (!Look(fileName_, held_->identity)) {
        held_.reset();  // read again at the next look; the edits are on disk
        return true;
    }
    held_->present = true;
    return true;
}

}  // namespace fervane::host
