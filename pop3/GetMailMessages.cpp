// The messages, one after another: the preview (TOP), the retrieval (RETR),
// the deletion (DELE) and the size limit, then QUIT.
#include "pop3/GetMail.h"

#include <algorithm>
#include <climits>

namespace fervane::pop3 {

void GetMail::StartMessagePhase()
{
    FCurrent = 0;
    FNextNumber = 0;
    FWindow.clear();
    ClearMessageMembers();
    Msg_Size = 0;
    RequestNextOrQuit();
}

// The next listed message to ask for, in listing order; `number` and `id`
// stay as they are when there is none, or when the messages admitted fill
// Max_Messages. One over the size limit by its LIST size is only reported,
// so it is not admitted.
bool GetMail::NextListed(int& number, std::string& id)
{
    if (!FIds.MayAdmit())
        return false;
    if (FUidlMode) {
        TListingEntry entry;
        if (!FIds.NextToFetch(entry))
            return false;
        number = entry.Number;
        id = std::move(entry.Id);
    } else {
        if (FNextNumber >= Msg_Count)
            return false;
        number = ++FNextNumber;
        id.clear();
    }
    if (Size_Limit <= 0 || ListedSize(number) <= Size_Limit)
        FIds.Admit(number);
    return true;
}

bool GetMail::NextMessage()
{
    std::string id;
    if (!NextListed(FCurrent, id))
        return false;
    Msg_UniqueID = std::move(id);
    if (!FUidlMode)
        FHeaderKey.Begin();
    return true;
}

void GetMail::ClearMessageMembers()
{
    Msg_Lines.clear();
    FReader.LinesCleared();
    Msg_From.clear();
    Msg_Subject.clear();
    Msg_Date.clear();
    Msg_To.clear();
    Received_Bytes = 0;
    Msg_LinePiece = false;
}

long long GetMail::ListedSize(int number) const
{
    auto listed = FListSizes.find(number);
    return listed != FListSizes.end() ? listed->second : 0;
}

// How a listed message is asked for. Without TOP (refused, or missing from
// the capabilities) it is fetched at once, without a preview. One over the
// size limit by its LIST size is not fetched: its header alone names it in
// the host's report where TOP works (`forReport`), else nothing is asked
// (Done) and it is reported as it stands.
GetMail::TState GetMail::FirstRequest(long long listedSize, bool& forReport) const
{
    forReport = false;
    if (Size_Limit <= 0 || listedSize <= Size_Limit)
        return Opt_Preview && !FNoTop ? TState::Top : TState::Retr;
    if (FNoTop)
        return TState::Done;
    forReport = true;
    return TState::Top;
}

std::string GetMail::CommandFor(TState state, int number)
{
    const std::string n = std::to_string(number);
    switch (state) {
    case TState::Top:
        return "TOP " + n + " 0";
    case TState::Dele:
        return "DELE " + n;
    default:
        return "RETR " + n;
    }
}

// The next command for the current message, once the reply before it is in:
// lock-step it is asked now; through the window it goes behind the commands
// in flight, and the next reply due is taken up.
void GetMail::Follow(TState state)
{
    if (!FPipelining) {
        Ask(CommandFor(state, FCurrent), state);
        return;
    }
    if (!QueueLine(CommandFor(state, FCurrent)))
        return;
    FWindow.push_back({state, FCurrent, Msg_UniqueID, Msg_Size, false, false, false});
    WindowStepDone();
}

// The current message is done with (its last reply is in): the next one is
// asked for, then the known ones deleted, then QUIT.
void GetMail::RequestNextOrQuit()
{
    if (FPipelining) {
        WindowStepDone();
        return;
    }
    while (NextMessage()) {
        Msg_Number = FCurrent;
        Msg_Size = ListedSize(FCurrent);
        bool forReport = false;
        const TState first = FirstRequest(Msg_Size, forReport);
        if (first != TState::Done) {
            FTopForReport = forReport;
            Ask(CommandFor(first, FCurrent), first);
            return;
        }
        Received_Bytes = 0;
        if (!ReportTooLarge())
            return;
    }
    // Messages stored by an earlier session that ended before its QUIT
    // are safe here; the server may now let them go.
    if (int number = 0; FIds.NextToDelete(number)) {
        Ask(CommandFor(TState::Dele, number), TState::Dele);
    } else {
        SendQuit(TState::Quit);
    }
}

void GetMail::StateTop(const std::string& line)
{
    if (ReplyStatus(line) == TReplyStatus::Negative) {
        // TOP is optional (RFC 1939): the rest of the session goes without
        // a preview, and this message is fetched at once (or, over the size
        // limit, reported without its header).
        FNoTop = true;
        if (!FTopForReport) {
            Follow(TState::Retr);
            return;
        }
        FTopForReport = false;
        PassTooLarge();
        return;
    }
    if (!PositiveStatus(line))
        return;
    OpenReply();
    if (FTopForReport) {  // too large by its LIST size, which stands
        FReader.Begin();
        SetState(TState::Header);
        return;
    }
    std::string size = ReplySizeText(line);
    Info(GetMailInfo::Message_Size, size);
    if (FAborted)
        return;
    Received_Bytes = 0;
    // A size in the TOP reply is the server's own word for this message;
    // only a reply without one takes the size from the LIST reply.
    auto value = ParseDecimal(size, LLONG_MAX);
    if (value) {
        Msg_Size = *value;
    } else {
        Msg_Size = ListedSize(FCurrent);
    }
    FReader.Begin();
    SetState(TState::Header);
}

void GetMail::StateHeader(std::string& line)
{
    if (Unstuff(line) == TMultiLine::Data) {
        FReader.PreviewLine(line);
        if (KeyedByHeader())
            FHeaderKey.Line(line);
        Received_Bytes += static_cast<long long>(line.size());
        return;
    }
    FReplyOpen = false;
    FReader.PreviewEnd();
    const bool forReport = FTopForReport;
    FTopForReport = false;
    if (KeyedByHeader()) {
        Msg_UniqueID = FHeaderKey.Key();
        FIds.Seen(Msg_UniqueID);
        if (FIds.Known(Msg_UniqueID)) {
            // Fetched in an earlier session: not retrieved again (and, due
            // for deletion, deleted).
            FIds.Settle(FCurrent, false);
            const bool due = FIds.TakeDueKey(Msg_UniqueID);
            ClearMessageMembers();
            Msg_Size = 0;
            if (due)
                Follow(TState::Dele);
            else
                RequestNextOrQuit();
            return;
        }
    }
    if (forReport || TooLargeBySize()) {
        Received_Bytes = 0;  // nothing of the message itself came
        PassTooLarge();
        return;
    }
    if (OnHeadersLoaded)
        OnHeadersLoaded(*this);
    if (FAborted)
        return;
    ClearMessageMembers();
    Msg_Size = 0;
    if (Opt_Delete || Opt_Skip)
        FIds.Settle(FCurrent, false);
    if (Opt_Delete) {
        Opt_Delete = false;
        Follow(TState::Dele);
    } else if (Opt_Skip) {
        Opt_Skip = false;
        RequestNextOrQuit();
    } else {
        Follow(TState::Retr);
    }
}

void GetMail::StateRetr(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    Info(GetMailInfo::Message_Size, ReplySizeText(line));
    if (FAborted)
        return;
    Received_Bytes = 0;
    Msg_AlreadyKnown = false;
    FMessageBytes = 0;
    OpenReply();
    FReader.Begin();
    SetState(TState::Message);
}

void GetMail::StateMessage(std::string& line)
{
    bool continuation = false;
    if (MessageEnds(line, continuation)) {
        FReader.End();
        FinishMessage();
        return;
    }
    Received_Bytes += static_cast<long long>(line.size()) + 2;
    Info(GetMailInfo::Bytes_Received, std::to_string(Received_Bytes));
    if (FAborted)
        return;
    if (!continuation)
        Unstuff(line);
    if (KeyedByHeader() && Msg_UniqueID.empty())
        FHeaderKey.Line(line);  // no preview gave the key
    if (PassedSizeLimit(line.size() + 2))
        return;
    if (OnMessageData)
        OnMessageData(*this, line);
    if (FAborted || continuation)
        return;
    FReader.Line(line);
}

void GetMail::FinishMessage()
{
    if (KeyedByHeader() && Msg_UniqueID.empty()) {
        Msg_UniqueID = FHeaderKey.Key();
        FIds.Seen(Msg_UniqueID);
        Msg_AlreadyKnown = FIds.Known(Msg_UniqueID);
    }
    FIds.Settle(FCurrent, !Msg_AlreadyKnown);
    if (OnMessageLoaded)
        OnMessageLoaded(*this);
    if (FAborted)
        return;
    ClearMessageMembers();
    if (Opt_Delete) {
        Opt_Delete = false;
        Follow(TState::Dele);
    } else {
        RequestNextOrQuit();
    }
}

void GetMail::StateDele(const std::string& line)
{
    if (PositiveStatus(line))
        RequestNextOrQuit();
}

void GetMail::StateQuit(const std::string& line)
{
    if (!PositiveStatus(line))
        return;
    UID_List = FIds.SessionIds();
    Deleted_List = FIds.DeletedIds();
    Msg_LeftOver = FUidlMode ? static_cast<int>(FIds.LeftOver()) : std::max(0, Msg_Count - FNextNumber);
    EndAfterQuit();
}

std::string GetMail::SkippedName() const
{
    return Msg_UniqueID.empty() ? "message " + std::to_string(FCurrent) : Msg_UniqueID;
}

bool GetMail::TooLargeBySize() const { return Size_Limit > 0 && Msg_Size > Size_Limit; }

void GetMail::RaiseTooLarge()
{
    if (!Msg_UniqueID.empty())
        FIds.TooLarge(Msg_UniqueID);
    FIds.Settle(FCurrent, false);
    if (OnMessageTooLarge)
        OnMessageTooLarge(*this);
}

// A message not fetched for its size: the host is told, and the members are
// cleared for the next message; false when the host's handler ended the
// session.
bool GetMail::ReportTooLarge()
{
    RaiseTooLarge();
    if (FAborted || FWindingDown)
        return false;
    ClearMessageMembers();
    Msg_Size = 0;
    return true;
}

// ... and the session goes on.
void GetMail::PassTooLarge()
{
    if (ReportTooLarge())
        RequestNextOrQuit();
}

// Counts `bytes` more of the current message; when they take it past the
// size limit, the host is told, and the rest of the message is read past.
bool GetMail::PassedSizeLimit(size_t bytes)
{
    FMessageBytes += static_cast<long long>(bytes);
    if (Size_Limit <= 0 || FMessageBytes <= Size_Limit)
        return false;
    Msg_Size = ListedSize(FCurrent);
    RaiseTooLarge();
    if (FAborted || FWindingDown)
        return true;
    FSkippedBytes = 0;
    SetState(TState::Skip);
    return true;
}

void GetMail::StateSkip(const std::string& line)
{
    bool continuation = false;
    if (MessageEnds(line, continuation)) {
        FReader.End();
        ClearMessageMembers();
        Msg_Size = 0;
        RequestNextOrQuit();  // no DELE: the message stays on the server
        return;
    }
    FSkippedBytes += static_cast<long long>(line.size()) + 2;
    if (FSkippedBytes > MaxSkipBytes)
        Fail(GetMailError::Message_Too_Large, SkippedName(), true);
}

}  // namespace fervane::pop3
