#pragma once

// The unique-id bookkeeping of one POP3 session, without I/O: which listed
// messages to fetch, which known ones to delete, how many new messages the
// session may take, and the ids the session ends with. Ids are compared exactly (a unique id is a string, letter case
// counts) through hash sets, so long listings cost linear time.

#include "pop3/Pop3Reply.h"

#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

namespace fervane::pop3 {

class TSessionIds {
public:
    // A new session: nothing known, listed or seen.
    void Clear();
    // The ids stored already (the host's list at the listing's start).
    void SetKnown(const std::vector<std::string>& ids);
    bool Known(const std::string& id) const { return FKnown.count(id) > 0; }
    // Known ids whose messages are deleted when listed, also where the
    // session does not delete known ones (mail left on the server for a
    // while). Such an id listed for more than one message is left alone.
    void SetDue(const std::vector<std::string>& ids);
    // A known header key that is due (no UIDL): its message, recognised by
    // its preview, is deleted; the key counts as deleted.
    bool TakeDueKey(const std::string& key);

    // One line of the UIDL listing, unstuffed. A line without a valid message
    // number, or with a number listed before, names nothing. A known id is
    // not fetched; with `deleteKnown` its message is deleted after the
    // listing, unless the id is listed for more than one message.
    void Listed(const std::string& line, bool deleteKnown);
    // A known id names the one message that was stored under it, unless the
    // server lists it for more than one: which of those was stored cannot be
    // told, so each is fetched again and deleted only after its own copy is
    // stored (a message twice is better than one lost).
    void EndOfListing();

    size_t ToFetch() const { return FFetch.size(); }
    bool NextToFetch(TListingEntry& entry);
    bool HasToDelete() const { return !FDelete.empty(); }
    bool NextToDelete(int& number);
    // The ids of the known messages handed out by NextToDelete, in order.
    const std::vector<std::string>& DeletedIds() const { return FDeleted; }

    // At most `limit` new messages per session (0: no limit). A message
    // handed out to be fetched is admitted, and counts once it was taken;
    // one that turns out known, too large or skipped gives its place back,
    // so such messages never hold back the ones behind them.
    void SetLimit(size_t limit) { FLimit = limit; }
    bool MayAdmit() const { return FLimit == 0 || FTaken + FAdmitted.size() < FLimit; }
    void Admit(int number) { FAdmitted.insert(number); }
    void Settle(int number, bool taken);
    // Listed new messages not handed out (left for the next session).
    size_t LeftOver() const { return FFetch.size(); }

    // An id learnt later: a header key where there is no UIDL.
    void Seen(const std::string& id);
    // A message over the size limit is neither stored nor deleted: it stays
    // unknown, so it is weighed again (and never deleted as known).
    void TooLarge(const std::string& id) { FTooLarge.insert(id); }
    // Every id seen this session, once, in listing order, but those of
    // messages over the size limit and those left for the next session.
    std::vector<std::string> SessionIds() const;

private:
    std::unordered_set<std::string> FKnown;
    std::vector<std::string> FSeen;  // every id listed, once, in order
    std::unordered_set<std::string> FSeenSet;
    std::unordered_set<int> FNumbers;
    std::unordered_set<std::string> FRepeated;  // listed for more than one message
    std::deque<TListingEntry> FKnownListed;     // known, to delete unless repeated
    std::deque<TListingEntry> FFetch;           // in listing order
    std::deque<TListingEntry> FDelete;          // known listed messages
    std::vector<std::string> FDeleted;          // handed out of FDelete
    std::unordered_set<std::string> FDue;       // known, deleted when listed
    bool FDeleteKnown = false;                  // of the listing: every known one is deleted
    std::unordered_set<std::string> FTooLarge;
    size_t FLimit = 0;
    size_t FTaken = 0;
    std::unordered_set<int> FAdmitted;  // handed out, not yet taken or given back
};

}  // namespace fervane::pop3
