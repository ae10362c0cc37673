#include "store/StoredPaths.h"

#include "support/host/Files.h"
#include "support/host/IniDocument.h"

#include <algorithm>
#include <unordered_set>

namespace fervane::store {
namespace {

// The folders of the store directly under a home.
constexpr std::string_view kStoreFolders[] = {"Mailbox", "Backup", "Undelivered", "Warnings"};

// Whether a component of the path is "..", or with `orDot` also ".".
bool HasDotComponent(std::string_view path, bool orDot)
{
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part == ".." || (orDot && part == "."))
            return true;
        at = end + 1;
    }
    return false;
}

// The part of `path` below the home, when the path lies in it (by its
// spelling: a ".." that leads out again does not count); else "".
std::string_view BelowHome(std::string_view path, const std::string& home)
{
    if (home.empty() || path.size() <= home.size() + 1 || path.compare(0, home.size(), home) != 0
        || path[home.size()] != '/')
        return {};
    const std::string_view rest = path.substr(home.size() + 1);
    return HasDotComponent(rest, false) ? std::string_view() : rest;
}

// A relative entry with a ".." in it: refused, wherever it would lead.
bool Refused(std::string_view entry)
{
    return !entry.empty() && entry.front() != '/' && HasDotComponent(entry, false);
}

}  // namespace

std::string StoredPath(const std::string& path, const host::THostContext& context)
{
    const std::string_view rest = BelowHome(path, context.home);
    return rest.empty() ? path : std::string(rest);
}

std::string SameFileInThisHome(const std::string& path, const host::THostContext& context)
{
    if (path.empty() || path.front() != '/' || path.back() == '/' || HasDotComponent(path, true))
        return {};
    const std::string folder = host::NameOf(host::FolderOf(path));
    if (std::find(std::begin(kStoreFolders), std::end(kStoreFolders), folder) == std::end(kStoreFolders))
        return {};
    return context.home + "/" + folder + "/" + host::NameOf(path);
}

std::optional<std::string> ResolveStoredPath(const std::string& entry, const host::THostContext& context)
{
    if (entry.empty())
        return entry;  // names no file, as before
    if (entry.front() == '/') {
        if (!BelowHome(entry, context.home).empty() || host::FileExists(entry))
            return entry;
        const std::string here = SameFileInThisHome(entry, context);
        return !here.empty() && host::FileExists(here) ? here : entry;
    }
    if (Refused(entry))
        return std::nullopt;
    // A home given as a relative path made older versions record relative
    // paths that begin with it ("data/Mailbox/x.eml" for the home "data");
    // what this version records names a file of a folder of the home.
    const std::string_view rest = BelowHome(entry, context.home);
    if (rest.find('/') != std::string_view::npos && context.home.front() != '/')
        return entry;
    return context.home + "/" + entry;
}

TStoredList ReadStoredList(const host::IniDocument& doc, std::string_view section, std::string_view name,
                           const host::THostContext& context)
{
    TStoredList list;
    for (std::string& entry : doc.ReadNumberedList(section, name)) {
        if (std::optional<std::string> path = ResolveStoredPath(entry, context))
            list.paths.push_back(std::move(*path));
        else
            list.refused.push_back(std::move(entry));
    }
    return list;
}

void WriteStoredList(host::IniDocument& doc, std::string_view section, std::string_view name,
                     const std::vector<std::string>& paths, const host::THostContext& context)
{
    std::vector<std::string> entries;
    entries.reserve(paths.size());
    std::unordered_set<std::string> written;
    for (const std::string& path : paths)
        if (std::string entry = StoredPath(path, context); written.insert(entry).second)
            entries.push_back(std::move(entry));
    for (std::string& entry : doc.ReadNumberedList(section, name))
        if (Refused(entry) && written.insert(entry).second)
            entries.push_back(std::move(entry));
    doc.SetNumberedList(section, name, entries);
}

}  // namespace fervane::store
