#include "support/host/Paths.h"

#include <cstdlib>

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

std::string UserFolder(const char* xdgVariable, const char* fallbackBelowHome)
{
    std::string folder = Env(xdgVariable);
    if (folder.empty() || folder.front() != '/')  // relative XDG values are ignored
        folder = Env("HOME") + "/" + fallbackBelowHome;
    return WithoutTrailingSlash(folder);
}

}  // namespace

void InitProgramHome(const std::string& commandLineHome)
{
    Locations& where = Current();
    std::string chosen = commandLineHome.empty() ? Env("FERVANE_HOME") : commandLineHome;
    if (!chosen.empty()) {
        where.home = WithoutTrailingSlash(chosen);
        where.config = where.home;
        where.portable = true;
    } else {
        where.home = UserFolder("XDG_DATA_HOME", ".local/share") + "/fervane";
        where.config = UserFolder("XDG_CONFIG_HOME", ".config");
        where.portable = false;
    }
    where.ready = true;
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
