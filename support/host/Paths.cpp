#include "support/host/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fervane::host {
namespace {

struct Locations {
    std::string home;
    std::string config;
    bool portable = false;
    bool ready = false;
};

Locations& Current()
{
    static Locations locations;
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
    Locations& where = Current();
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

}  // namespace fervane::host
