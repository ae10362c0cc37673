// The listing: UIDL (or STAT where the server has no UIDL), the known ids and
// header keys against it, and LIST for the sizes.
#include "pop3/GetMail.h"

namespace fervane::pop3 {

void GetMail::stateUidl(const std::string& line)
{
    if (line.empty())
        return;
    if (!FUidlMode) {
        // The status line of the reply to UIDL.
        switch (ReplyStatus(line)) {
        case TReplyStatus::Positive:
            Info(GetMailInfo::Getting_List);
            OpenReply();
            FUidlMode = true;
            Info(GetMailInfo::UIDL_Support, "1");
            FQueue.clear();
            FRepeatedIds.clear();
            FKnownListed.clear();
            FDeleteKnown.clear();
            FListedNumbers.clear();
            FKnownIds.clear();
            FKnownIds.insert(UID_List.begin(), UID_List.end());
            return;
        case TReplyStatus::Negative:
            Info(GetMailInfo::UIDL_Support, "0");
            if (FAborted)
                return;
            FKnownIds.clear();
            if (Opt_HeaderKeys)
                FKnownIds.insert(UID_List.begin(), UID_List.end());
            Ask("STAT", TState::Stat);
            return;
        case TReplyStatus::Other:
            Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
            return;
        }
    }
    if (line == ".") {
        FReplyOpen = false;
        EndOfListing();
    } else {
        ListingLine(line);
    }
}

void GetMail::ListingLine(const std::string& line)
{
    std::string text = line;
    Unstuff(text);
    auto entry = ParseListingLine(text);
    // A line without a valid message number names no message we may ask for.
    if (!entry || !FListedNumbers.insert(entry->Number).second)
        return;
    if (FSeenSet.insert(entry->Id).second)
        FSeenIds.push_back(entry->Id);
    else
        FRepeatedIds.insert(entry->Id);
    if (FKnownIds.count(entry->Id)) {
        if (Opt_DeleteKnown)
            FKnownListed.push_back(std::move(*entry));
        return;
    }
    // Every message of a repeated id is fetched: each is a message of its own.
    FQueue.push_back(std::move(*entry));
}

void GetMail::ReplaceUidList()
{
    UID_List = FSeenIds;
    // A message over the size limit was neither stored nor deleted: it stays
    // unknown, so it is weighed again (and never deleted as known).
    if (!FTooLargeIds.empty())
        std::erase_if(UID_List, [this](const std::string& id) { return FTooLargeIds.count(id) > 0; });
}

void GetMail::NoteSeenKey(const std::string& key)
{
    if (FSeenSet.insert(key).second)
        FSeenIds.push_back(key);
}

void GetMail::EndOfListing()
{
    // A known id names the one message that was stored under it, unless the
    // server lists it for more than one: which of those was stored cannot be
    // told, so each is fetched again and deleted only after its own copy is
    // stored (a message twice is better than one lost).
    for (TListingEntry& entry : FKnownListed) {
        if (FRepeatedIds.count(entry.Id))
            FQueue.push_back(std::move(entry));
        else
            FDeleteKnown.push_back(entry.Number);
    }
    FKnownListed.clear();
    Msg_Count = static_cast<int>(FQueue.size());
    if (Msg_Count > 0) {
        Info(GetMailInfo::Message_Count, std::to_string(Msg_Count));
        if (!FAborted)
            ListSizesOrStart();
        return;
    }
    Info(GetMailInfo::Message_Count, "0");
    if (FAborted)
        return;
    if (!FDeleteKnown.empty()) {
        RequestNextOrQuit();  // deletes the known messages, then QUIT
        return;
    }
    ReplaceUidList();
    SendQuit(TState::QuitNothing);
}

void GetMail::stateStat(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    if (auto count = StatCount(line)) {
        Msg_Count = *count;
        Info(GetMailInfo::Message_Count, std::to_string(*count));
        if (FAborted)
            return;
    }
    if (Msg_Count > 0) {
        ListSizesOrStart();
    } else {
        ReplaceUidList();
        SendQuit(TState::QuitNothing);
    }
}

// One LIST gives every size beforehand: for the size limit (a message over it
// is not fetched at all), and for a preview, since many servers answer TOP
// with a bare "+OK".
void GetMail::ListSizesOrStart()
{
    if (!Opt_Preview && Size_Limit <= 0) {
        StartMessagePhase();
        return;
    }
    FListSizes.clear();
    FListAccepted = false;
    Ask("LIST", TState::List);
}

void GetMail::stateList(std::string& line)
{
    if (!FListAccepted) {
        // LIST is optional for us: without it the sizes stay unknown.
        if (OptionalReplyRefused(line, FListAccepted))
            StartMessagePhase();
        return;
    }
    if (Unstuff(line) == TMultiLine::Terminator) {
        FReplyOpen = false;
        StartMessagePhase();
        return;
    }
    // Lines that name no message or size are passed over.
    if (auto entry = ParseScanLine(line))
        FListSizes.emplace(entry->Number, entry->Size);
}

void GetMail::stateQuitNothing(const std::string&)
{
    // The reply to this QUIT is not examined.
    EndAfterQuit();
}

}  // namespace fervane::pop3
