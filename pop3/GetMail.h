#pragma once

#include "net/StarSocket.h"
#include "net/TlsSession.h"
#include "net/TokenCommand.h"
#include "pop3/Attachment.h"
#include "pop3/GetMailTypes.h"
#include "pop3/HeaderKey.h"
#include "pop3/MessageReader.h"
#include "pop3/Pop3Reply.h"
#include "pop3/SessionIds.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fervane::pop3 {

// The POP3 client component: logs in with USER/PASS, lists the messages by
// UIDL (or counts them with STAT), previews, fetches, deletes and quits, and
// reports everything through its events; OnDone always comes last.
//
// Use: set Mail_Server, Mail_Port, the time-outs, User_ID, User_Password and
// Opt_Preview (and Security, Certificate_SHA256, Token_Command for a secure
// login); fill UID_List with the ids already known; install handlers;
// SetMail_Action(Get_Mail); keep the event loop running until OnDone; then
// UID_List holds exactly the ids the server listed in this session, but for
// those of messages over the size limit (which stay unknown).
//
// Every line of a retrieved message reaches OnMessageData as the server sent
// it with only the POP3 byte-stuffing undone (a leading ".." becomes "."), so
// a host that writes each line with CR LF stores the message byte for byte.
// Decoded text goes only into Msg_From, Msg_To, Msg_Subject, Msg_Date,
// Msg_UIDL, Msg_ID, Msg_Lines and the part files.
class GetMail : public net::TStarSocket {
public:
    using TGetMailInfoEvent = std::function<void(GetMail& sender, GetMailInfo info, const std::string& addinfo)>;
    using TGetMailErrorEvent = std::function<void(GetMail& sender, GetMailError error, const std::string& addinfo)>;
    using TGetMessageEvent = std::function<void(GetMail& sender)>;
    using TGetHeadersEvent = std::function<void(GetMail& sender)>;
    using TAttachmentEvent = std::function<void(GetMail& sender, TMIMEAttachmentPtr attachment)>;
    using TGMDataEvent = std::function<void(GetMail& sender, const std::string& data)>;
    using TNotifyEvent = std::function<void(GetMail& sender)>;

    // Command lines are cut to this many characters before CR LF is added.
    static constexpr size_t MaxCommandLength = 253;
    // A server line longer than this without CR LF, outside a message (a
    // status line, a listing), ends the session with Unexpected_Response, so
    // a broken server cannot fill the memory.
    static constexpr size_t MaxLineLength = 16 * 1024 * 1024;
    // A line of a message is never held longer than this: a longer one
    // reaches OnMessageData in pieces of about this size (Msg_LinePiece), so
    // a message of any line length is stored byte for byte.
    static constexpr size_t MessagePieceLength = 1024 * 1024;
    // What the PASS line of the Data_Sent notice carries instead of the
    // password; the same for every password, whatever its length.
    static constexpr const char* PasswordMask = "********";

    GetMail();
    ~GetMail() override;

    // --- Published properties --------------------------------------------
    bool Opt_Delete = false;   // one-shot: DELE the message just loaded
    bool Opt_Preview = false;  // TOP n 0 before each message
    bool Opt_Skip = false;     // one-shot, in OnHeadersLoaded: do not retrieve
    // Listed messages whose ids are already known (stored earlier, e.g. by a
    // session that broke off before its QUIT) are deleted in this session.
    bool Opt_DeleteKnown = false;
    // Known ids whose messages are deleted when the server lists them, also
    // without Opt_DeleteKnown: mail kept on the server only for a while. An
    // id listed for more than one message is not deleted.
    std::vector<std::string> Due_List;
    // At most this many new messages are fetched in a session (0: all), the
    // lowest message numbers first; the rest stay unknown, for the next one.
    // Messages that turn out known, too large or skipped do not count.
    int Max_Messages = 0;
    // Without UIDL, each message is known by a key made from its header (see
    // THeaderKey): from the preview when there is one, else from the start
    // of the retrieved message. A message whose key is in UID_List is then
    // not retrieved again (or, retrieved only to learn its key, is marked
    // Msg_AlreadyKnown), and UID_List ends up holding the keys of this
    // session, as it holds the listed ids with UIDL: for hosts that leave
    // the messages on the server, and for those that delete them, where a
    // session stopped before its QUIT leaves the stored ones there.
    bool Opt_HeaderKeys = false;
    // A check of the account: after the login only STAT (its count in
    // Msg_Count, with the Message_Count notice), then QUIT. Nothing is
    // listed, fetched or marked, and UID_List stays as the host filled it.
    bool Opt_CheckOnly = false;
    // Messages larger than this many bytes (0: no limit) are neither stored
    // nor deleted: one over it by its LIST (or TOP) size is not fetched, one
    // whose bytes pass it while it arrives is read to its end without being
    // handed on. Either way OnMessageTooLarge tells the host once, and the
    // session goes on with the next message.
    long long Size_Limit = 0;
    // Bounds of every multi-line reply that is not a message (UIDL, LIST,
    // CAPA, TOP): a reply past one of them fails the session as for a
    // time-out (Timed_Out), so an endless listing cannot fill the memory or
    // hold the session. A million ids are well inside them.
    size_t MaxReplyLines = 2'000'000;
    size_t MaxReplyBytes = 256 * 1024 * 1024;
    int MaxReplySeconds = 30 * 60;
    // What the rest of a message not handed on may take (one past the size
    // limit, or one whose storing failed) before the session gives up
    // reading it: RSET and QUIT go out at once and the connection is closed.
    long long MaxSkipBytes = 1024LL * 1024 * 1024;
    TGetMailAction Mail_Action() const { return TGetMailAction::None; }
    void SetMail_Action(TGetMailAction action);
    std::string User_ID;
    std::string User_Password;  // sent with PASS, never passed to an event
    // Secure transport: None (plain, USER/PASS), StartTls (STLS after CAPA,
    // CAPA again, then the login), Implicit (TLS from the connect: POP3S).
    settings::TTlsMode Security = settings::TTlsMode::None;
    // Optional: the SHA-256 fingerprint of the server's certificate, which is
    // then accepted exactly when it matches (for a server's own certificate).
    std::string Certificate_SHA256;
    // Optional: a command whose output is an OAuth2 access token; with it the
    // login is AUTH XOAUTH2 instead of USER/PASS, over TLS only.
    std::string Token_Command;
    int TokenTimeoutMs = 30000;

    TGetMailInfoEvent OnMailInfo;
    TGetMailErrorEvent OnMailError;
    TNotifyEvent OnDone;
    TGetMessageEvent OnMessageLoaded;
    TGetHeadersEvent OnHeadersLoaded;
    TAttachmentEvent OnAttachmentGetLocation;
    TAttachmentEvent OnAttachmentStored;
    TGMDataEvent OnMessageData;
    // A message over Size_Limit: Msg_Number, Msg_UniqueID and Msg_Size (the
    // size the server gave) name it, Received_Bytes says how much of it came
    // before it passed the limit (0 when it was not fetched). Whatever
    // OnMessageData handed on of it is not part of a message: the host
    // discards it. No DELE goes out for it.
    TGetMessageEvent OnMessageTooLarge;
    // Runs just before QUIT goes out. The server removes the messages marked
    // with DELE only when it accepts QUIT, so a host that defers the disk
    // flushes of the messages it stored makes them durable here, once per
    // session. A throw ends the session with RSET before the QUIT (nothing
    // marked is removed), reported like a throw from OnMessageLoaded.
    TNotifyEvent OnBeforeQuit;

    bool WinsockStarted() const { return GetWinsockStarted(); }
    const std::string& Version() const { return FVersion; }
    void SetVersion(const std::string&) {}  // read-only

    // --- Public members ----------------------------------------------------
    std::string Msg_From;
    std::string Msg_To;
    std::string Msg_Subject;
    long long Received_Bytes = 0;
    long long Msg_Size = 0;
    std::vector<std::string> UID_List;  // compared exactly: "abc" and "ABC" are two messages
    std::string Msg_Date;
    std::string Msg_UIDL;
    std::string Msg_ID;
    int Msg_Number = 0;
    // True while OnMessageData carries a piece of a line longer than
    // MessagePieceLength: no line end follows the piece; the line goes on in the
    // next call, and its last piece comes with this false, as a line does.
    bool Msg_LinePiece = false;
    // The unique id that the UIDL listing gave the message being fetched
    // (empty without UIDL), so a host can count it as known as soon as the
    // message is safely stored, before the session's QUIT.
    std::string Msg_UniqueID;
    // In OnMessageLoaded: the message was retrieved only to learn its header
    // key (Opt_HeaderKeys without a preview), and that key is known: a copy
    // of it is stored already.
    bool Msg_AlreadyKnown = false;
    int Msg_Count = 0;
    // After a session that ended with QUIT: the known ids whose messages were
    // deleted (Opt_DeleteKnown or Due_List), and how many new messages
    // Max_Messages left for the next session.
    std::vector<std::string> Deleted_List;
    int Msg_LeftOver = 0;
    // Header and text lines of the current message, at most
    // TMessageReader::MsgLinesMaxBytes of them.
    std::vector<std::string> Msg_Lines;
    GetMailError Last_Error = GetMailError::No_Error;
    // The server's own negative status line ("-ERR ...") that ended the
    // session; empty when no refusal did. The error event of a refused login
    // says only "Access Denied".
    std::string Last_Reply;
    TMIMEAttachment Attachment;

    bool Busy() const { return FBusy; }

    void HostResolved() override;

private:
    // The dialogue, one handler per state:
    //   Greeting -> User -> Pass -> Uidl --listing--> [List] -> (message phase) | QuitNothing
    //                                  Uidl --refused--> Stat -> [List] -> (message phase) | QuitNothing
    //   List only when previewing: the sizes that a bare TOP reply leaves out
    //   message phase: [Top -> Header] -> Retr -> Message -> [Dele] -> next ... -> Quit
    //   Done: nothing more is read (error, or the session has ended)
    //   with a token command: Token (waiting for its result, no connection yet) -> Greeting
    //   Greeting -> Capa -> User | Auth; with STLS: Greeting -> Capa -> Stls ->
    //   (handshake) TlsWait -> Capa -> User | Auth
    //   over the size limit by LIST: [Top -> Header ->] report, next (no RETR)
    //   a message over the size limit: Message --passed--> Skip --"."--> next
    //   after an error (see WindDown): [Drain] -> [Rset] -> QuitAfterError -> Done
    //   a server whose (last) CAPA names PIPELINING gets the message phase
    //   through the window (GetMailWindow.cpp): the same states, each taken
    //   up as the reply of its command comes
    enum class TState { Token, Greeting, Capa, Stls, TlsWait, User, Pass, Auth, Uidl, Stat, List, Top, Header, Retr, Message,
                        Dele, Quit, QuitNothing, Skip, Drain, Rset, QuitAfterError, Done };

    void SetState(TState state) { FState = state; }
    void HandleLine(std::string& line);
    void StateGreeting(const std::string& line);
    void StateCapa(const std::string& line);
    void StateStls(const std::string& line);
    void StateAuth(const std::string& line);
    void TlsDone();
    void SendCapa();
    void Login();
    void LoggedIn();
    void UnexpectedUnlessEmpty(const std::string& line);
    bool PositiveStatus(const std::string& line, GetMailError refusal = GetMailError::Unexpected_Response);
    void StateUser(const std::string& line);
    void StatePass(const std::string& line);
    void StateUidl(const std::string& line);
    void StateStat(const std::string& line);
    void StateList(std::string& line);
    void StateTop(const std::string& line);
    void StateHeader(std::string& line);
    void StateRetr(const std::string& line);
    void StateMessage(std::string& line);
    void StateDele(const std::string& line);
    void StateQuit(const std::string& line);
    void StateQuitNothing(const std::string& line);
    void StateSkip(const std::string& line);
    void StateDrain(const std::string& line);
    void StateRset(const std::string& line);
    void StateQuitAfterError(const std::string& line);

    void StartSession();
    void TokenReady(const net::TTokenResult& token);
    void Connect();
    void CancelSession();
    void SocketConnected();
    void SocketClosed();
    void FinishClose();
    void SocketTimedOut();
    void ReadLines();
    void DoneNotice(net::TMessage& message);

    bool QueueLine(const std::string& command, const std::string& shown = {});
    void SendLine(const std::string& command, const std::string& shown = {});
    void Ask(const std::string& command, TState next);
    bool CheckSocketError();
    void Fail(GetMailError code, const std::string& text, bool atOnce = false);
    void WindDown(GetMailError code, bool atOnce);
    void SendRsetOrQuit();
    void SendAndClose(const std::string& first);
    void Guarded(const std::function<void()>& step);
    bool ReplyBoundPassed(const std::string& line);
    void OpenReply();
    bool OptionalReplyRefused(const std::string& line, bool& accepted);
    void TakeLinePiece();
    bool MessageEnds(const std::string& line, bool& continuation);
    std::string SkippedName() const;
    bool TooLargeBySize() const;
    void RaiseTooLarge();
    bool ReportTooLarge();
    void PassTooLarge();
    bool PassedSizeLimit(size_t bytes);
    void AbortSession();
    void EndAfterQuit();
    void Info(GetMailInfo info, const std::string& addinfo = {});

    void EndOfListing();
    void ListSizesOrStart();
    void StartMessagePhase();
    bool NextListed(int& number, std::string& id);
    bool NextMessage();
    long long ListedSize(int number) const;
    TState FirstRequest(long long listedSize, bool& forReport) const;
    static std::string CommandFor(TState state, int number);
    void Follow(TState state);
    void RequestNextOrQuit();
    void FinishMessage();
    void SendQuit(TState next);
    void ClearMessageMembers();
    bool KeyedByHeader() const { return !FUidlMode && Opt_HeaderKeys; }

    // The window of a pipelining server: one entry per command whose reply is
    // due, in the order the replies come, with what names its message.
    struct TWindowEntry {
        TState State = TState::Done;  // Top, Retr or Dele; Done: no command (see FillWindow)
        int Number = 0;
        std::string Id;       // Msg_UniqueID while its reply is read
        long long Size = 0;   // Msg_Size then
        bool ForReport = false;  // the TOP of a message over the size limit
        bool First = false;      // the first command of its message
        bool Known = false;      // the DELE of a message stored in an earlier session
    };
    // At most this many entries: the commands in flight stay a few hundred
    // bytes, well inside what any socket takes without blocking.
    static constexpr size_t WindowCommands = 32;
    void FillWindow();
    void WindowStepDone();
    void TakeUp(const TWindowEntry& entry);
    bool CommandsInFlight() const { return FPipelining && FWindow.size() > 1; }

    std::string FVersion = "GetMail 1.3.13";
    bool FBusy = false;
    bool FAborted = false;
    bool FQuitSent = false;
    bool FInProgress = false;
    bool FClosePending = false;  // the server closed while a line was handled
    bool FUidlMode = false;
    bool FListAccepted = false;  // the server's "+OK" to LIST has come
    bool FCapaAccepted = false;  // the server's "+OK" to CAPA has come
    bool FCapaTop = false;       // ... and it names TOP
    bool FCapaPipelining = false;  // ... and PIPELINING
    bool FPipelining = false;    // the message phase runs through the window
    bool FNoTop = false;         // TOP refused or not offered: RETR without preview
    bool FTopForReport = false;  // the TOP asks the header of a message over the size limit
    bool FGreeted = false;       // the server's greeting was positive
    bool FLoggedIn = false;      // the login was accepted (messages may be marked)
    bool FReplyOpen = false;     // a multi-line reply is arriving
    bool FInLongLine = false;    // the front of the current line went out as a piece
    bool FWindingDown = false;   // an error was reported; RSET/QUIT under way
    bool FSocketGone = false;    // the idle countdown has closed the connection
    size_t FReplyLines = 0;      // of the multi-line reply arriving
    size_t FReplyBytes = 0;
    long long FReplyStartMs = 0;
    long long FSkippedBytes = 0;  // of a message not handed on
    long long FMessageBytes = 0;  // of the current message, unstuffed, with line ends
    std::string FPiece;               // the piece of a long line being handed on
    std::optional<int> FRestoreIdle;  // TimeoutIdle before a wind-down shortened it
    net::TTokenCommand FTokenCommand;  // runs before the connection, without waiting
    std::string FToken;          // the access token of this session
    std::string FAuthResponse;   // too long for the AUTH line: sent after the first "+"
    TState FState = TState::Done;
    int FCurrent = 0;
    int FNextNumber = 0;  // without UIDL: the last message number asked for
    std::deque<TWindowEntry> FWindow;
    TLineSplitter FSplitter;
    TMessageReader FReader;
    THeaderKey FHeaderKey;

    TSessionIds FIds;  // the ids known, listed and seen in this session
    // Message sizes from the LIST reply, by message number; empty when the
    // server refused LIST or the session does not preview.
    std::unordered_map<int, long long> FListSizes;
};

}  // namespace fervane::pop3
