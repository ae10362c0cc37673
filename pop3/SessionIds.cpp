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
    FDeleted.clear();
    FDue.clear();
    FDeleteKnown = false;
    FTooLarge.clear();
    FLimit = 0;
    FTaken = 0;
    FAdmitted.clear();
}

void TSessionIds::SetKnown(const std::vector<std::string>& ids)
{
    FKnown.clear();
    FKnown.insert(ids.begin(), ids.end());
}

void TSessionIds::SetDue(const std::vector<std::string>& ids)
{
    FDue.clear();
    FDue.insert(ids.begin(), ids.end());
}

bool TSessionIds::TakeDueKey(const std::string& key)
{
    if (!Known(key) || !FDue.count(key))
        return false;
    FDeleted.push_back(key);
    return true;
}

void TSessionIds::Listed(const std::string& line, bool deleteKnown)
{
    FDeleteKnown = deleteKnown;
    auto entry = ParseListingLine(line);
    // A line without a valid message number names no message we may ask for.
    if (!entry || !FNumbers.insert(entry->Number).second)
        return;
    if (FSeenSet.insert(entry->Id).second)
        FSeen.push_back(entry->Id);
    else
        FRepeated.insert(entry->Id);
    if (Known(entry->Id)) {
        if (deleteKnown || FDue.count(entry->Id))
            FKnownListed.push_back(std::move(*entry));
        return;
    }
    // Every message of a repeated id is fetched: each is a message of its own.
    FFetch.push_back(std::move(*entry));
}

void TSessionIds::EndOfListing()
{
    for (TListingEntry& entry : FKnownListed) {
        if (!FRepeated.count(entry.Id))
            FDelete.push_back(std::move(entry));
        else if (FDeleteKnown)
            FFetch.push_back(std::move(entry));
        // else: kept on the server for a while; which copy was forwarded
        // cannot be told, so neither is deleted.
    }
    FKnownListed.clear();
    // With a limit the oldest come first: the lowest numbers, whatever the
    // order of the listing.
    if (FLimit > 0)
        std::stable_sort(FFetch.begin(), FFetch.end(),
                         [](const TListingEntry& a, const TListingEntry& b) { return a.Number < b.Number; });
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
    number = FDelete.front().Number;
    FDeleted.push_back(std::move(FDelete.front().Id));
    FDelete.pop_front();
    return true;
}

void TSessionIds::Settle(int number, bool taken)
{
    if (FAdmitted.erase(number) > 0 && taken)
        ++FTaken;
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
    // With a limit, the listed messages not handed out are left for the next
    // session (without one, none is left once the session ends).
    if (FLimit > 0 && !FFetch.empty()) {
        std::unordered_set<std::string> left;
        for (const TListingEntry& entry : FFetch)
            left.insert(entry.Id);
        std::erase_if(ids, [&left](const std::string& id) { return left.count(id) > 0; });
    }
    return ids;
}

}  // namespace fervane::pop3
