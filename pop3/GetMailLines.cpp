// The lines of a session: what the server sends, read and split into lines,
// each handed to the dispatch with the host's throws caught; the bounds on
// replies and on the lines of a message; the commands that go out.
#include "pop3/GetMail.h"

#include <chrono>
#include <exception>

namespace fervane::pop3 {

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void GetMail::ReadLines()
{
    if (FInProgress || FAborted)
        return;
    char buffer[16384];
    std::string line;
    while (!FAborted) {
        int n = 0;
        if (!FClosePending) {
            n = ReceiveData(buffer, static_cast<int>(sizeof buffer));
            if (CheckSocketError())
                return;
            if (n > 0)
                FSplitter.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
        while (!FAborted && FSplitter.NextLine(line)) {
            if (FReplyOpen && ReplyBoundPassed(line))
                break;
            Guarded([&] { HandleLine(line); });
        }
        // A message keeps its long lines, in pieces; nothing else may hold one.
        const bool inMessage = FState == TState::Message || FState == TState::Skip || FState == TState::Drain;
        if (!FAborted && inMessage && FSplitter.PartialSize() > MessagePieceLength)
            Guarded([&] { TakeLinePiece(); });
        if (!FAborted && !inMessage && FSplitter.PartialSize() > MaxLineLength) {
            Fail(GetMailError::Unexpected_Response, "Unexpected response: line too long", true);
            return;
        }
        if (FClosePending) {
            if (!FAborted)
                FinishClose();
            return;
        }
        if (n <= 0)
            return;
    }
}

// Runs a step that may call the host; a throw from the host ends the session.
void GetMail::Guarded(const std::function<void()>& step)
{
    FInProgress = true;
    try {
        step();
    } catch (const std::exception& e) {
        FInProgress = false;
        Fail(GetMailError::Unknown_Error, std::string("Unknown Error: ") + e.what());
    } catch (...) {
        FInProgress = false;
        Fail(GetMailError::Unknown_Error, "Unknown Error");
    }
    FInProgress = false;
}

void GetMail::OpenReply()
{
    FReplyOpen = true;
    FReplyLines = 0;
    FReplyBytes = 0;
    FReplyStartMs = NowMs();
    FInLongLine = false;
}

// The status line of a listing the session can do without (CAPA, LIST): +OK
// opens the reply and sets `accepted`; true for -ERR, when the session goes
// on without it; an empty line is passed over, any other ends the session.
bool GetMail::OptionalReplyRefused(const std::string& line, bool& accepted)
{
    if (ReplyStatus(line) == TReplyStatus::Negative)
        return true;
    if (PositiveStatus(line)) {
        accepted = true;
        OpenReply();
    }
    return false;
}

// A multi-line reply other than a message past its bounds fails the session
// as a time-out would; true then.
bool GetMail::ReplyBoundPassed(const std::string& line)
{
    if (FState == TState::Message || FState == TState::Skip || FState == TState::Drain)
        return false;
    ++FReplyLines;
    FReplyBytes += line.size() + 2;
    std::string bound;
    if (FReplyLines > MaxReplyLines)
        bound = "more than " + std::to_string(MaxReplyLines) + " lines";
    else if (FReplyBytes > MaxReplyBytes)
        bound = "more than " + std::to_string(MaxReplyBytes) + " bytes";
    else if (NowMs() - FReplyStartMs > static_cast<long long>(MaxReplySeconds) * 1000)
        bound = "more than " + std::to_string(MaxReplySeconds) + " seconds";
    if (bound.empty())
        return false;
    Fail(GetMailError::Timed_Out, std::string(kEndlessReplyText) + bound, true);
    return true;
}

// True for the "." that ends a message (or a reply read past). The end of a
// line whose front went out in pieces (`continuation`) is data, whatever it
// holds, and has no byte-stuffing.
bool GetMail::MessageEnds(const std::string& line, bool& continuation)
{
    continuation = FInLongLine;
    FInLongLine = false;
    if (continuation || line != ".")
        return false;
    FReplyOpen = false;
    return true;
}

// The front of a line longer than MessagePieceLength, in a message or in a
// reply being read past.
void GetMail::TakeLinePiece()
{
    std::string& piece = FPiece;  // its capacity serves every piece
    if (!FSplitter.TakePartial(piece))
        return;
    const bool front = !FInLongLine;
    FInLongLine = true;
    if (FState != TState::Message) {
        FSkippedBytes += static_cast<long long>(piece.size());
        if (FSkippedBytes <= MaxSkipBytes)
            return;
        if (FState == TState::Skip)
            Fail(GetMailError::Message_Too_Large, SkippedName(), true);
        else
            SendAndClose(FLoggedIn ? "RSET" : "");
        return;
    }
    Received_Bytes += static_cast<long long>(piece.size());
    Info(GetMailInfo::Bytes_Received, std::to_string(Received_Bytes));
    if (FAborted)
        return;
    if (front && piece[0] == '.')
        piece.erase(0, 1);  // the byte-stuffing of the line's start
    if (PassedSizeLimit(piece.size()))
        return;
    Msg_LinePiece = true;
    if (OnMessageData)
        OnMessageData(*this, piece);
    Msg_LinePiece = false;
    // The reader gets the front of the line; it never changes what is stored.
    if (!FAborted && front)
        FReader.Line(piece);
}

// Puts a command line in the send queue without writing it yet; false when
// nothing may go out (the session has ended, the server has closed).
bool GetMail::QueueLine(const std::string& command, const std::string& shown)
{
    if (FAborted || FClosePending)  // nothing goes to a server that has closed
        return false;
    std::string line = command.substr(0, MaxCommandLength) + "\r\n";
    Info(GetMailInfo::Data_Sent, shown.empty() ? line : shown.substr(0, MaxCommandLength) + "\r\n");
    if (FAborted)
        return false;
    QueueData(line);
    return true;
}

void GetMail::SendLine(const std::string& command, const std::string& shown)
{
    if (!QueueLine(command, shown))
        return;
    FlushData();  // the rest, if any, goes out in the event loop
    CheckSocketError();
}

// A command whose reply `next` handles.
void GetMail::Ask(const std::string& command, TState next)
{
    SendLine(command);
    if (!FAborted)
        SetState(next);
}

void GetMail::SendQuit(TState next)
{
    if (OnBeforeQuit && !FClosePending) {
        try {
            OnBeforeQuit(*this);
        } catch (const std::exception& e) {
            Fail(GetMailError::Unknown_Error, std::string("Unknown Error: ") + e.what());
        } catch (...) {
            Fail(GetMailError::Unknown_Error, "Unknown Error");
        }
        if (FAborted || FWindingDown)  // not stored: the QUIT must not commit
            return;
    }
    FQuitSent = !FClosePending;
    Ask("QUIT", next);
}

}  // namespace fervane::pop3
