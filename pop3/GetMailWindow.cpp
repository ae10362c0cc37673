// The message phase with a server that offers PIPELINING (RFC 2449): the
// commands for the next messages go out while earlier replies still arrive,
// at most WindowCommands of them, all queued in one write; the replies come
// in the order of the commands, and each is read by the same state handler
// as in the lock-step dialogue, with the members of its own message.
//
// What a command depends on still waits for the reply it depends on: the
// RETR after a preview, and the DELE of a message, which goes out only once
// the host has had the whole message (OnMessageLoaded). QUIT, which makes the
// deletions take effect, goes out only when every reply is in, after
// OnBeforeQuit. After an error with commands still in flight, RSET and QUIT
// go out together and the connection is closed (see WindDown): the server
// carries them out in order, so nothing marked is removed.
#include "pop3/GetMail.h"

namespace fervane::pop3 {

// Adds the first commands of the next listed messages, then the DELEs of
// known ones, while the window has room. A message over the size limit by its
// LIST size where TOP is not had takes an entry without a command, so that
// it is reported in its turn, between the messages around it.
void GetMail::FillWindow()
{
    while (!FAborted && !FClosePending && FWindow.size() < WindowCommands) {
        TWindowEntry entry;
        if (NextListed(entry.Number, entry.Id)) {
            entry.Size = ListedSize(entry.Number);
            entry.State = FirstRequest(entry.Size, entry.ForReport);
            entry.First = true;
        } else if (FIds.NextToDelete(entry.Number)) {
            entry.State = TState::Dele;
            entry.Known = true;
        } else {
            break;
        }
        if (entry.State != TState::Done) {
            if (!QueueLine(CommandFor(entry.State, entry.Number)))
                return;
        }
        FWindow.push_back(std::move(entry));
    }
    // One write for these commands and a follow-up queued just before them;
    // what the socket does not take now goes out in the event loop.
    if (!FAborted && PendingData() > 0) {
        FlushData();
        CheckSocketError();
    }
}

// The reply of the front entry is complete: the window is refilled and the
// next reply due is taken up; QUIT when none is due.
void GetMail::WindowStepDone()
{
    if (!FWindow.empty())
        FWindow.pop_front();
    while (!FAborted && !FWindingDown) {
        FillWindow();
        if (FAborted || FWindingDown)
            return;
        if (FWindow.empty()) {
            SendQuit(TState::Quit);
            return;
        }
        const TWindowEntry& head = FWindow.front();
        TakeUp(head);
        if (head.State != TState::Done) {
            SetState(head.State);
            return;
        }
        Received_Bytes = 0;
        if (!ReportTooLarge())
            return;
        FWindow.pop_front();
    }
}

// The members name the message whose reply comes next, as the lock-step
// dialogue had them when it asked for that reply.
void GetMail::TakeUp(const TWindowEntry& entry)
{
    if (entry.Known)
        return;  // a message of an earlier session: the last one stays named
    FCurrent = entry.Number;
    Msg_Number = entry.Number;
    Msg_UniqueID = entry.Id;
    Msg_Size = entry.Size;
    FTopForReport = entry.ForReport;
    if (entry.First && !FUidlMode)
        FHeaderKey.Begin();
}

}  // namespace fervane::pop3
