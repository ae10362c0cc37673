#include "pop3/SessionIds.h"

#include <algorithm>

namespace fervane::pop3 {

void TSessionIds::Clear()
{
    FKnown.clear();
    FSeen.clear();
    FSeenSet.clear();
    FNumbers.clear();
    FRepeated.clear();
    FKnownListed.clear();
    FFetch.clear();
    FDelete.clear();
    FTooLarge.clear();
}

void TSessionIds::SetKnown(const std::vector<std::string>& ids)
{
    FKnown.clear();
    FKnown.insert(ids.begin(), ids.end());
}

void TSessionIds::Listed(const std::string& line, bool deleteKnown)
{
    auto entry = ParseListingLine(line);
    // A line without a valid message number names no message we may ask for.
    if (!entry || !FNumbers.insert(entry->Number).second)
        return;
    if (FSeenSet.insert(entry->Id).second)
        FSeen.push_back(entry->Id);
    else
        FRepeated.insert(entry->Id);
    if (Known(entry->Id)) {
        if (deleteKnown)
            FKnownListed.push_back(std::move(*entry));
        return;
    }
    // Every message of a repeated id is fetched: each is a message of its own.
    FFetch.push_back(std::move(*entry));
}

void TSessionIds::EndOfListing()
{
    for (TListingEntry& entry : FKnownListed) {
        if (FRepeated.count(entry.Id))
            FFetch.push_back(std::move(entry));
        else
            FDelete.push_back(entry.Number);
    }
    FKnownListed.clear();
}

bool TSessionIds::NextToFetch(TListingEntry& entry)
{
    if (FFetch.empty())
        return false;
    entry = std::move(FFetch.front());
    FFetch.pop_front();
    return true;
}

bool TSessionIds::NextToDelete(int& number)
{
    if (FDelete.empty())
        return false;
    number = FDelete.front();
    FDelete.pop_front();
    return true;
}

void TSessionIds::Seen(const std::string& id)
{
    if (FSeenSet.insert(id).second)
        FSeen.push_back(id);
}

std::vector<std::string> TSessionIds::SessionIds() const
{
    std::vector<std::string> ids = FSeen;
    if (!FTooLarge.empty())
        std::erase_if(ids, [this](const std::string& id) { return FTooLarge.count(id) > 0; });
    return ids;
}

}  // namespace fervane::pop3
