// The listing: UIDL (or STAT where the server has no UIDL), the known ids and
// header keys against it, and LIST for the sizes.
#include "pop3/GetMail.h"

namespace fervane::pop3 {

void GetMail::StateUidl(const std::string& line)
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
            FIds.SetKnown(UID_List);
            FIds.SetDue(Due_List);
            return;
        case TReplyStatus::Negative:
            Info(GetMailInfo::UIDL_Support, "0");
            if (FAborted)
                return;
            FIds.SetKnown(Opt_HeaderKeys ? UID_List : std::vector<std::string>{});
            FIds.SetDue(Opt_HeaderKeys ? Due_List : std::vector<std::string>{});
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
        std::string text = line;
        Unstuff(text);
        FIds.Listed(text, Opt_DeleteKnown);
    }
}

void GetMail::EndOfListing()
{
    FIds.EndOfListing();
    Msg_Count = static_cast<int>(FIds.ToFetch());
    if (Msg_Count > 0) {
        Info(GetMailInfo::Message_Count, std::to_string(Msg_Count));
        if (!FAborted)
            ListSizesOrStart();
        return;
    }
    Info(GetMailInfo::Message_Count, "0");
    if (FAborted)
        return;
    if (FIds.HasToDelete()) {
        RequestNextOrQuit();  // deletes the known messages, then QUIT
        return;
    }
    UID_List = FIds.SessionIds();
    SendQuit(TState::QuitNothing);
}

void GetMail::StateStat(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    if (auto count = StatCount(line)) {
        Msg_Count = *count;
        Info(GetMailInfo::Message_Count, std::to_string(*count));
        if (FAborted)
            return;
    }
    if (Opt_CheckOnly) {
        SendQuit(TState::QuitNothing);
        return;
    }
    if (Msg_Count > 0) {
        ListSizesOrStart();
    } else {
        UID_List = FIds.SessionIds();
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

void GetMail::StateList(std::string& line)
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

void GetMail::StateQuitNothing(const std::string&)
{
    // The reply to this QUIT is not examined.
    EndAfterQuit();
}

}  // namespace fervane::pop3
