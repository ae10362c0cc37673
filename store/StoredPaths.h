#pragma once

#include "support/host/HostContext.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::host {
class IniDocument;
}

// How the store's records name its files: the waiting lists in the
// configuration file ("Message N"), the commit records of downloads and the
// message a warning carries. A file of the home is named relative to it
// ("Mailbox/21Dec26000.eml"), so a home that is copied, restored or moved
// goes on with its own files. Older versions wrote absolute paths; they are
// still read. Each routine takes the home from its context (the running
// program's by default).
namespace fervane::store {

// The form `path` takes in a record: relative to the home when it lies in
// it, else as it is (so an entry in recorded form already stays as it is).
std::string StoredPath(const std::string& path, const host::THostContext& context = host::ProcessHost());

// The file a recorded entry names; nothing when the entry is refused. A
// relative entry is resolved against the home only, and refused when a ".."
// in it leads out. An absolute one is taken as it is, with one exception: a
// file of a store folder ("/old/home/Mailbox/x.eml") that is gone while this
// home's folder of that name holds a file of that name is taken as this
// home's (the home was copied or moved with its records).
std::optional<std::string> ResolveStoredPath(const std::string& entry,
                                             const host::THostContext& context = host::ProcessHost());

// For an absolute path of a store folder of some home ("<home>/Mailbox/x.eml"),
// the file of that name in the same folder of this home; "" for any other
// path. Says nothing of whether either file is there.
std::string SameFileInThisHome(const std::string& path, const host::THostContext& context = host::ProcessHost());

// A numbered list of files in a section: the files its entries name, in
// their order, and the entries refused, as they are written.
struct TStoredList {
    std::vector<std::string> paths;
    std::vector<std::string> refused;
};
TStoredList ReadStoredList(const host::IniDocument& doc, std::string_view section, std::string_view name,
                           const host::THostContext& context = host::ProcessHost());

// Writes the list anew, each file once in its recorded form. The entries of
// the list there that are refused on reading stay behind them as they are:
// they are the user's to mend, never the program's to drop.
void WriteStoredList(host::IniDocument& doc, std::string_view section, std::string_view name,
                     const std::vector<std::string>& paths, const host::THostContext& context = host::ProcessHost());

}  // namespace fervane::store
