#include "support/host/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fervane::host {
namespace {

struct TLocations {
    std::string home;
    std::string config;
    bool portable = false;
    bool ready = false;
};

TLocations& Current()
{
    static TLocations locations;
    return locations;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool Absolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// The user's home folder: $HOME, else (unset, empty or relative, as under
// some cron daemons and service managers) the one the password database
// names. Empty when neither gives an absolute path.
std::string UserHome()
{
    const std::string home = Env("HOME");
    if (Absolute(home))
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (std::size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && Absolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

// $`xdgVariable` when absolute (relative XDG values are ignored), else the
// fallback below the user's home; empty when there is no home either.
std::string UserFolder(const char* xdgVariable, const char* fallbackBelowHome)
{
    std::string folder = Env(xdgVariable);
    if (!Absolute(folder)) {
        const std::string home = UserHome();
        if (home.empty())
            return {};
        folder = WithoutTrailingSlash(home);
        if (folder != "/")
            folder.append("/");
        folder.append(fallbackBelowHome);
    }
    return WithoutTrailingSlash(folder);
}

}  // namespace

bool InitProgramHome(const std::string& commandLineHome)
{
    TLocations& where = Current();
    std::string chosen = commandLineHome.empty() ? Env("FERVANE_HOME") : commandLineHome;
    bool found = true;
    if (!chosen.empty()) {
        where.home = WithoutTrailingSlash(chosen);
        where.config = where.home;
        where.portable = true;
    } else {
        const std::string data = UserFolder("XDG_DATA_HOME", ".local/share");
        where.config = UserFolder("XDG_CONFIG_HOME", ".config");
        where.portable = false;
        found = !data.empty() && !where.config.empty();
        // Never the root of the file system: without a home the caller refuses
        // to run, and anything that asks anyway gets a relative name.
        where.home = data;
        where.home.append(data.empty() ? "fervane" : "/fervane");
        if (where.config.empty())
            where.config.assign(1, '.');
    }
    where.ready = true;
    return found;
}

const std::string& ProgramHome()
{
    if (!Current().ready)
        InitProgramHome({});
    return Current().home;
}

std::string UserConfigHome()
{
    return UserFolder("XDG_CONFIG_HOME", ".config");
}

const std::string& ConfigFolder()
{
    if (!Current().ready)
        InitProgramHome({});
    return Current().config;
}

bool PortableMode()
{
    if (!Current().ready)
        InitProgramHome({});
    return Current().portable;
}

namespace {

// Clears the group and other bits of the entry `name` in the folder `dirFd`
// when it is a folder or a regular file of ours. Never follows a link.
// Returns 1 when the mode was changed, 0 when it was private already or
// is not ours to change, -1 when the change failed.
int MakeEntryPrivate(int dirFd, const char* name, bool folder)
{
    struct stat info {};
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != ::geteuid())
        return 0;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return 0;
    if ((info.st_mode & 077) == 0)
        return 0;
    return ::fchmodat(dirFd, name, info.st_mode & 07700, 0) == 0 ? 1 : -1;
}

}  // namespace

std::string MakeProgramHomePrivate()
{
    const std::string& home = ProgramHome();
    const int homeFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0)
        return {};  // not made yet: it is made private when it is made
    int changed = 0;
    int failed = 0;
    auto count = [&](int result) {
        changed += result > 0;
        failed += result < 0;
    };
    struct stat info {};
    if (::fstat(homeFd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        count(::fchmod(homeFd, info.st_mode & 07700) == 0 ? 1 : -1);
    const int listFd = ::dup(homeFd);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing && listFd >= 0)
        ::close(listFd);
    while (listing) {
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        count(MakeEntryPrivate(homeFd, name.c_str(), true));
        if (name != "Log")
            continue;
        const int logFd = ::openat(homeFd, "Log", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* logs = logFd >= 0 ? ::fdopendir(logFd) : nullptr;
        if (!logs && logFd >= 0)
            ::close(logFd);
        while (logs) {
            const dirent* log = ::readdir(logs);
            if (!log)
                break;
            count(MakeEntryPrivate(::dirfd(logs), log->d_name, false));
        }
        if (logs)
            ::closedir(logs);
    }
    if (listing)
        ::closedir(listing);
    ::close(homeFd);
    if (changed == 0 && failed == 0)
        return {};
    if (changed == 0)
        return "Program home could not be made private: " + home + " (" + std::to_string(failed)
               + " entries keep their modes)";
    std::string line = "Program home made private: " + home + " (folders 0700, log files 0600)";
    if (failed > 0)
        line += "; " + std::to_string(failed) + " entries could not be changed";
    return line;
}

std::string WithHomeExpanded(const std::string& path)
{
    if (path != "~" && !path.starts_with("~/"))
        return path;
    const std::string home = WithoutTrailingSlash(UserHome());
    if (home.empty())
        return {};
    return home + path.substr(1);
}

}  // namespace fervane::host
