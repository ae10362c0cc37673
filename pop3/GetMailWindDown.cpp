// The end of a session after an error: RSET and QUIT where the connection
// allows them, the rest of a broken-into reply read past first.
#include "pop3/GetMail.h"

namespace fervane::pop3 {

namespace {

// How long the server gets to answer RSET and QUIT after an error: the
// error is reported already, and a server that is slow then holds nothing.
constexpr int kWindDownSeconds = 5;

}  // namespace

bool GetMail::CheckSocketError()
{
    if (FAborted)
        return false;
    if (LastSocketError == 0) {
        if (!FWindingDown)  // the error being wound down stays the session's
            Last_Error = GetMailError::No_Error;
        return false;
    }
    if (!TlsError().empty()) {
        Fail(GetMailError::TLS_Failed, TlsError());
        return true;
    }
    TGetMailFailure f = MapSocketError(LastSocketError);
    Fail(f.Code, f.Text);
    return true;
}

void GetMail::Fail(GetMailError code, const std::string& text, bool atOnce)
{
    if (FAborted)
        return;
    if (FWindingDown) {  // reported already; the connection is done with
        AbortSession();
        return;
    }
    Last_Error = code;
    if (OnMailError)
        OnMailError(*this, code, text);
    if (!FAborted)
        WindDown(code, atOnce);
}

// After an error the session still ends with QUIT where the connection
// allows it, but never so that the server removes a message that is not
// safely stored; the host's OnBeforeQuit does not run, so nothing of the
// session is committed by this QUIT (the host commits what it stored in its
// OnDone, as after a break-off). By the error:
// - before a positive greeting, a socket error, a time-out of the socket's
//   countdown (which has closed the connection), a failed TLS handshake or
//   certificate check, a token that could not be had, a refused QUIT: nothing
//   more is sent (there is no connection, or its bytes are not trusted);
// - before the login was accepted nothing can be marked: QUIT alone;
// - after it (a refused or garbled reply, a store that failed in a host
//   handler): RSET first, which un-marks every DELE of the session, and QUIT
//   only after its +OK; a -ERR to RSET ends the session without QUIT. The
//   messages stored so far count as known, so a later session deletes them;
// - an error in the middle of a message or preview (a store failure) reads
//   the rest of that reply first, within MaxSkipBytes: the server answers no
//   command before it has sent it all;
// - a reply past its bounds or a line too long (`atOnce`), or an error while
//   the replies of further pipelined commands are still due: the server is
//   not waited for again. RSET and QUIT go out in one write and the
//   connection is closed at once; a server carries out commands in order, so
//   the QUIT never takes effect without the RSET before it.
// The server gets kWindDownSeconds for each answer.
void GetMail::WindDown(GetMailError code, bool atOnce)
{
    using E = GetMailError;
    const bool talk = FGreeted && !FClosePending && !FSocketGone && !FQuitSent
                      && (code == E::Unexpected_Response || code == E::Access_Denied || code == E::Unknown_Error
                          || code == E::Timed_Out || code == E::Message_Too_Large);
    if (!talk) {
        AbortSession();
        return;
    }
    FWindingDown = true;
    const int idle = TimeoutIdle < 0 ? TimeoutConnect : TimeoutIdle;
    if (idle <= 0 || idle > kWindDownSeconds) {
        FRestoreIdle = TimeoutIdle;
        TimeoutIdle = kWindDownSeconds;
    }
    if (atOnce || code == E::Timed_Out || code == E::Message_Too_Large || CommandsInFlight()
        || (FReplyOpen && FState != TState::Message && FState != TState::Header)) {
        SendAndClose(FLoggedIn ? "RSET" : "");
        return;
    }
    if (FReplyOpen) {
        FSkippedBytes = 0;
        SetState(TState::Drain);
        return;
    }
    SendRsetOrQuit();
}

void GetMail::SendRsetOrQuit()
{
    if (FLoggedIn) {
        Ask("RSET", TState::Rset);
    } else {
        Ask("QUIT", TState::QuitAfterError);
    }
}

// `first` (if any) and QUIT in one write, then the connection is closed.
void GetMail::SendAndClose(const std::string& first)
{
    std::string bytes;
    if (!first.empty()) {
        Info(GetMailInfo::Data_Sent, first + "\r\n");
        bytes = first + "\r\n";
    }
    Info(GetMailInfo::Data_Sent, "QUIT\r\n");
    if (FAborted)
        return;
    QueueData(bytes + "QUIT\r\n");
    FlushData();
    AbortSession();
}

void GetMail::StateRset(const std::string& line)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        Ask("QUIT", TState::QuitAfterError);
        return;
    case TReplyStatus::Negative:
        EndAfterQuit();  // the marks may stand: no QUIT
        return;
    case TReplyStatus::Other:
        if (!line.empty())
            EndAfterQuit();
        return;
    }
}

void GetMail::StateQuitAfterError(const std::string&) { EndAfterQuit(); }

// The rest of a reply that an error broke into; nothing of it is handed on.
void GetMail::StateDrain(const std::string& line)
{
    bool continuation = false;
    if (MessageEnds(line, continuation)) {
        SendRsetOrQuit();
        return;
    }
    FSkippedBytes += static_cast<long long>(line.size()) + 2;
    if (FSkippedBytes > MaxSkipBytes)
        SendAndClose(FLoggedIn ? "RSET" : "");
}

}  // namespace fervane::pop3
