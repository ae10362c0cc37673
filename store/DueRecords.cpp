#include "store/DueRecords.h"

#include "store/MessageStore.h"
#include "support/host/Files.h"

#include <string_view>

namespace fervane::store {
namespace {

constexpr std::string_view kRecordSuffix = ".rcpt";

// Folder and name, so that a record found by the listing and one named by a
// message path compare alike however the path was written.
std::string Key(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

}  // namespace

bool TDueRecords::MayHave(const std::string& messagePath)
{
    const std::string record = DueRecipientsFileName(messagePath);
    const std::string folder = host::FolderOf(record);
    auto listed = FListed.find(folder);
    if (listed == FListed.end()) {
        // Entries of any kind count: whatever bears a record's name is read
        // as one. A listing without entries (the folder could not be read)
        // rules nothing out.
        const std::vector<std::string> names = host::NamesStartingWith(folder, "");
        for (const std::string& name : names)
            if (name.ends_with(kRecordSuffix))
                FPresent.insert(Key(folder, name));
        listed = FListed.emplace(folder, !names.empty()).first;
    }
    return !listed->second || FPresent.contains(Key(folder, host::NameOf(record)));
}

void TDueRecords::Written(const std::string& messagePath)
{
    const std::string record = DueRecipientsFileName(messagePath);
    FPresent.insert(Key(host::FolderOf(record), host::NameOf(record)));
}

void TDueRecords::Removed(const std::string& messagePath)
{
    const std::string record = DueRecipientsFileName(messagePath);
    FPresent.erase(Key(host::FolderOf(record), host::NameOf(record)));
}

}  // namespace fervane::store
