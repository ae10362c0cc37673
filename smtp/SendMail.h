#pragma once

#include "net/StarSocket.h"
#include "net/TlsSession.h"
#include "net/TokenCommand.h"
#include "smtp/BlockFile.h"
#include "smtp/DataWriter.h"
#include "smtp/MessageComposer.h"
#include "smtp/MessageFields.h"
#include "smtp/SendMailTypes.h"
#include "smtp/SmtpReply.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::smtp {

// SendMail: the asynchronous SMTP client through which the program submits
// every message. The host fills the message fields (TMessageFields), assigns
// Send_Mail to the action and keeps its event loop running; progress and
// errors arrive through OnMailInfo and OnMailError, and OnDone comes exactly
// once per Send_Mail, after every other event of that send. Afterwards
// Message_Accepted says whether the server took the message, Last_Error why
// not; Last_Error is Recipient_Rejected when the server refused the message
// for good (a 5xx refusal of every recipient, or a 5xx reply to the end of
// data), so that it must not be sent again as it is. A 4xx refusal leaves
// another code: the message may go through later. Only a well-formed reply of
// the kind the step asks for moves the dialogue on (2yz, 354 to DATA, 334 in a
// login); anything else ends the send as a failure, and the message is not
// taken. Last_Reply holds the server's own lines of the refusal or unexpected
// reply (cleaned, joined by " / "), also the text of the error event.
//
// A send that ends on a refusal while the connection is sound says QUIT before
// it closes. QuitSession() ends a kept connection with QUIT at the end of a
// phase. A reply is bounded in lines, bytes and time: one without end fails
// the send as a time-out does. The reply to the end of data is awaited at
// least DataEndWaitSeconds (the idle time-out if longer).
//
// When the session greets with EHLO and the server offers PIPELINING, MAIL
// FROM, every RCPT TO and DATA go out in one write and the replies are read in
// order (RFC 2920); the events and outcomes are those of the command-by-command
// dialogue, except that a refusal of DATA after every recipient was refused is
// the expected end and no error of its own. Command by command, a send whose
// every recipient was refused sends RSET instead of DATA.
//
// On a kept connection with PIPELINING, the host may hand over the message
// after this one (OnPrepareNext) when this one's end of data is queued: its
// MAIL FROM, RCPT TO (and DATA) then go out in the same write, behind the end
// of data, and its replies wait until that message's own send reads them. Its
// content goes only with its own send, after this one's outcome was handled:
// the server never holds more than one message the host has not yet heard
// of. The events of those commands come with that send, as if sent then. A
// refusal of this one's end of data then ends only this send: the connection
// stays for the next message. A send whose fields differ from what was handed
// over drops the connection (the server discards the open transaction) and
// connects anew; a QuitSession just closes it: no QUIT can follow a DATA the
// server took. When the connection breaks before the server answered any of
// the envelope sent ahead, the send goes again on a new connection.
//
// With CHUNKING a stored message goes as one "BDAT <octets> LAST" (RFC 3030):
// no periods doubled, no 354 awaited; the octets are counted in a first pass
// over the open file. With PIPELINING too, MAIL FROM, RCPT TO, BDAT and the
// content leave in one write. A composed message goes with DATA (its Date:
// and Message-ID: are made as it is written).
//
// Nothing waits inside a call: the token command's result, the socket's
// replies and its room for more content each come as a notice from the event
// loop, and the content is read from its file only as the socket takes it
// (at most kQueueBound bytes queued, and one block more).
class SendMail : public net::TStarSocket, public TMessageFields {
public:
    using TSendMailInfoEvent = std::function<void(SendMail& sender, SendMailInfo info, const std::string& addinfo)>;
    using TSendMailErrorEvent = std::function<void(SendMail& sender, SendMailError error, const std::string& addinfo)>;
    using TSendMailEvent = std::function<void(SendMail& sender, std::string& data)>;
    using TNotifyEvent = std::function<void(SendMail& sender)>;

    // The dialogue with the server, one state per step: most await a reply;
    // Await_Token awaits the token command, Await_Tls the handshake,
    // Send_Content the socket's room for more content.
    enum class TSmtpState {
        Idle,             // no connection in use
        Await_Token,      // the token command runs; the connect follows
        Await_Greeting,   // connected; the greeting comes
        Await_Helo,       // HELO sent (or a kept connection reused)
        Await_Tls,        // TLS handshake running (implicit TLS or after STARTTLS)
        Await_Ehlo,       // EHLO sent; the capabilities come
        Await_StartTls,   // STARTTLS sent
        Await_Auth,       // AUTH sent (PLAIN, XOAUTH2, OAUTHBEARER) or its last step
        Await_Auth_User,  // AUTH LOGIN sent; the user name is asked for
        Await_Auth_Pass,  // the user name sent; the password is asked for
        Await_Mail_From,  // MAIL FROM sent
        Await_Rcpt,       // a RCPT TO sent
        Await_Data,       // DATA sent
        Send_Content,     // DATA taken: the content is queued as the socket takes it
        Await_Data_End,   // the content and "." sent
        Await_Empty_End,  // every recipient refused, yet DATA took: a lone "." sent
        Await_Rset,       // every recipient refused: RSET sent instead of DATA
        Kept_Open,        // message done; the connection waits for the next send (and holds
                          // the replies to the next envelope when it went ahead)
        Await_Quit,       // QUIT sent
        Quit_Answered,    // QUIT answered; the connection is being closed
    };

    SendMail();
    ~SendMail() override;

    // Published properties.
    const std::string& SMTP_Server() const { return Mail_Server(); }
    void SetSMTP_Server(std::string_view value) { SetMail_Server(value); }
    std::uint16_t SMTP_Port() const { return Mail_Port; }
    void SetSMTP_Port(std::uint16_t port) { Mail_Port = port; }
    TMailAction Action() const { return TMailAction::None; }
    void SetAction(TMailAction action);
    bool WinsockStarted() const { return GetWinsockStarted(); }
    std::string Version() const { return "SendMail 1.3.9"; }
    void SetVersion(std::string_view) {}
    bool KeepConnectionOpen = false;
    // A check of the server: greeting, EHLO, TLS and the login as for a
    // message, then QUIT instead of MAIL FROM. No recipient or content is
    // needed, nothing is sent; Last_Error stays No_Error when all went well.
    bool Check_Only = false;

    // LMTP instead of SMTP (RFC 2033): the session greets with LHLO (never
    // HELO), and after the end of data the server replies once for each
    // recipient it took at RCPT TO, in their order. Each of those replies
    // decides for its recipient: 2yz took the message, 4yz and 5yz put the
    // recipient into Refused_For_Now or Refused_For_Good (with the events of
    // a refusal at RCPT TO). Message_Accepted when at least one took it;
    // Last_Error is Recipient_Rejected when none took it and every refusal
    // was for good. Should the connection break, the time run out or a reply
    // come that is none, while some of these replies are still due, those
    // recipients are refused for now: nothing unconfirmed counts as
    // delivered. No CHUNKING and no envelope ahead; Mail_Server may be the
    // full path of a Unix socket. TLS and a login are not used.
    bool Lmtp = false;
    // The last send failed before its transaction began: the server could
    // not be reached, or refused the greeting, EHLO/LHLO, TLS or the login.
    bool Failed_Before_Mail = false;

    // The session greets with EHLO; only a plain session without login falls
    // back to HELO, and only when the server refuses EHLO for good (5xx).
    // Offered SIZE and 8BITMIME add SIZE= and (for 8-bit content)
    // BODY=8BITMIME to MAIL FROM. The greeting names HELO_Name when set, else
    // the host's fully qualified name, else the local address of the
    // connection as a literal ("[192.0.2.1]", "[IPv6:2001:db8::1]").
    std::string HELO_Name;
    // The reverse path of MAIL FROM when set (FROM_Address is then used in the
    // From: header only).
    std::string Envelope_Sender;

    // Secure transport and login. StartTls asks for STARTTLS and greets again
    // inside TLS; Implicit speaks TLS from the connect. A user logs in with
    // AUTH PLAIN or LOGIN, a token command's token with AUTH XOAUTH2 or
    // OAUTHBEARER (over TLS only).
    settings::TTlsMode Security = settings::TTlsMode::None;
    std::string Certificate_SHA256;  // optional pinned server certificate
    std::string SMTP_User;
    std::string SMTP_Password;       // never passed to an event
    std::string Token_Command;
    int TokenTimeoutMs = 30000;

    // The stored message already open (DirectMessage's file): taken by the
    // send instead of a new open of DirectMessage. ResetMessageFields closes it.
    TBlockFile Direct_File;

    // The message after the current one, as the host will fill the fields for
    // its own send; File is its open stored file (null for a composed one).
    struct TNextMessage {
        TMessageFields Fields;
        std::string Envelope_Sender;
        const TBlockFile* File = nullptr;
    };
    // Asked when the current send's end of data is about to be queued on a
    // kept connection with PIPELINING; false when no message follows.
    std::function<bool(SendMail& sender, TNextMessage& next)> OnPrepareNext;

    TSendMailInfoEvent OnMailInfo;
    TSendMailErrorEvent OnMailError;
    TSendMailEvent OnFeedData;
    TNotifyEvent OnDone;

    // Public members for the hosts.
    SendMailError Last_Error = SendMailError::No_Error;
    std::string Last_Reply;  // the server's lines that ended the send; empty when none did
    bool Message_Accepted = false;
    // The recipients of the last send that the server refused at RCPT TO,
    // each with the server's reply (its lines cleaned and joined, as in Last_Reply): for now
    // (4xx) and for good (5xx). Both are emptied when a send starts.
    struct TRefusedRecipient {
        std::string Address;
        std::string Reply;
    };
    std::vector<TRefusedRecipient> Refused_For_Now;
    std::vector<TRefusedRecipient> Refused_For_Good;
    int DataEndWaitSeconds = 600;
    void AbortSession();
    // Ends a kept connection: QUIT, its reply awaited (bounded by the idle
    // time-out), then the close. Busy() meanwhile; no OnDone, no other event.
    // Nothing when no kept connection is open.
    void QuitSession();
    // The envelope recipients of the last send, primary first.
    const std::vector<std::string>& Recipients() const { return FEnvelope; }
    void ClearAttachments() { Attachments.clear(); }
    // Empties what a host fills for one message: the recipient lists,
    // Headers, MailText, the sender and primary recipient fields, the
    // attachments, DirectMessage and Envelope_Sender; Subject stays.
    void ResetMessageFields();

    bool Busy() const { return FBusy; }
    TSmtpState State() const { return FState; }
    // What the server's last EHLO reply offered (its lines after the code);
    // empty after HELO.
    const std::vector<std::string>& Capabilities() const { return FCapabilities; }

    void HostResolved() override;

    // The most content bytes the socket's queue is filled to; the next fill
    // waits for its writable notice. A step of content may add one block.
    static constexpr std::size_t kQueueBound = 256 * 1024;

private:
    class TContentWriter final : public TContentSink {
    public:
        explicit TContentWriter(SendMail& owner) : FOwner(owner) {}
        bool Aborted() const override { return FOwner.Stopped(); }
        void SendContent(std::string_view content) override { FOwner.SendContent(content); }
        void Notice(SendMailInfo info, const std::string& addinfo) override { FOwner.Info(info, addinfo); }
        void FailContent(SendMailError error, const std::string& text) override;
        bool FeedData(std::string& data) override;

    private:
        SendMail& FOwner;
    };
    // How a failed send ends: the connection dropped at once, or (when it is
    // still sound) QUIT first.
    enum class TFailEnd { Abort, Quit };

    // Session (SendMail.cpp)
    void StartSend();
    void TokenDone(const net::TTokenResult& token);
    void Connect();
    bool FixRecipients();
    bool CheckSocketError();
    bool Stopped() const { return FAborted || FConnectionLost; }
    void Info(SendMailInfo info, std::string_view addinfo);
    void Error(SendMailError error, const std::string& addinfo);
    void Fail(SendMailError lastError, SendMailError event, const std::string& text, TFailEnd end = TFailEnd::Abort);
    void DropMessage();
    void PostDone();
    void DoneNotice();
    void SocketConnect();
    void SocketClose();
    void SocketTimeout();
    void TlsDone();
    void QuitAfterFailure();
    void EndQuietly();
    void SetState(TSmtpState state);

    // Replies and their dispatch (SendMailDialogue.cpp)
    void SocketRead();
    bool HandleLines(const std::vector<std::string>& lines);
    void HandleReply(const std::string& line);
    void Dispatch(const TSmtpReply& reply);
    void FailUnending(const std::string& lastReply, const std::string& text);
    bool ReplyOverdue();
    int ReplySeconds() const;
    bool Expected(const TSmtpReply& reply) const;
    void Refused(const TSmtpReply& reply);
    void OnGreeting(const TSmtpReply& reply);
    void SendEhlo();
    void OnEhlo(const TSmtpReply& reply);
    void OnStartTls(const TSmtpReply& reply);
    void OnHelo(const TSmtpReply& reply);
    void OnMailFrom(const TSmtpReply& reply);
    void OnRcpt(const TSmtpReply& reply);
    void OnData(const TSmtpReply& reply);
    void OnDataEnd(const TSmtpReply& reply);
    void OnLmtpDataEnd(const TSmtpReply& reply);
    bool SettleUnanswered();
    void EndTransaction();
    void OnQuit(const TSmtpReply& reply);
    void EndWithoutRecipients();
    bool EveryRecipientRefused() const { return FRefusedForGood + FRefusedForNow == FEnvelope.size(); }
    bool NeedsEhlo() const;

    // Login (SendMailLogin.cpp)
    void StartLogin();
    void SendAuth(const std::string& mechanism, std::string response);
    void OnAuth(const TSmtpReply& reply);

    // The next message's envelope ahead, and BDAT's count (SendMailAhead.cpp)
    void QueueNextEnvelope();
    bool TakeAhead();
    void DropAhead() { FAhead = {}; FAheadUnanswered = false; }
    bool Holding() const { return FState == TSmtpState::Kept_Open && FAhead.Sent; }
    void Reconnect();
    void ReconnectLater();
    static constexpr net::WPARAM kReconnectNotice = 1;  // WM_DONE's parameter: connect anew for the send
    bool CountChunk();
    bool ChunkOverrun(bool last);

    // Envelope and content (SendMailContent.cpp)
    void StartTransaction();
    void OpenConnection();
    void RaiseDataEndWait();
    std::string MailFromCommand();
    void SendEnvelope();
    void SendNextRecipient();
    void SendCommand(std::string line, const std::string& shown = {}, bool whole = false);
    bool PrepareCommand(std::string& line, const std::string& shown = {}, bool whole = false);
    void WriteCommands(std::string_view lines);
    void StartContent(std::string commands = {});
    void FillQueue();
    void QueueContent();
    void SocketWrite();
    void SendContent(std::string_view content);

    TSmtpState FState = TSmtpState::Idle;
    bool FBusy = false;
    bool FAborted = false;
    bool FConnectionLost = false;  // the server closed or the time-out struck
    bool FDonePosted = false;
    bool FBeginTls = false;            // STARTTLS accepted: the handshake starts after the reply
    bool FLoggedIn = false;            // AUTH done on this connection
    std::vector<std::string> FCapabilities;  // EHLO reply lines (text after the code)
    bool FOffersPipelining = false;    // the last EHLO of this connection listed PIPELINING
    bool FOffersSize = false;          // ... SIZE (RFC 1870)
    bool FOffers8BitMime = false;      // ... 8BITMIME (RFC 6152)
    bool FOffersChunking = false;      // ... CHUNKING (RFC 3030)
    bool FSentSize = false;            // this send's MAIL FROM carried SIZE=
    bool FChunking = false;            // this send's content goes as one BDAT LAST
    std::uint64_t FChunkSize = 0;      // its octets, counted before the BDAT line
    std::uint64_t FChunkSent = 0;      // ... of them queued so far
    std::size_t FOutCommands = 0;      // command bytes at the front of FOut
    // The envelope of the next message, sent behind this one's end of data.
    struct TAhead {
        bool Sent = false;
        bool Data = false;  // DATA went with it (without CHUNKING)
        bool SentSize = false;
        std::string MailLine;  // without CR LF
        std::string ReversePath;
        std::vector<std::string> Recipients;
        std::string DirectMessage;
        std::vector<std::string> Headers;
        std::uint64_t FileId = 0;
    };
    TAhead FAhead;
    bool FAheadUnanswered = false;     // this send's envelope went ahead; no reply to it read yet
    bool FPipelined = false;           // this send's envelope and DATA went out in one write
    std::string FToken;                // access token of this send
    net::TTokenCommand FTokenCommand;  // runs the token command
    std::string FMechanism;            // the AUTH mechanism in use
    std::string FInitialResponse;      // too long for the AUTH line: sent after the first 334

    TReplyAssembler FReplies;
    std::vector<std::string> FHeldLines;  // lines received with DATA's reply, read after the content
    std::chrono::steady_clock::time_point FReplyWaitStart{};
    bool FQuitOnly = false;        // QuitSession: no send runs
    std::size_t FRepliesBeforeQuit = 0;  // pipelined replies still due before QUIT's
    bool FDataEndWait = false;     // TimeoutIdle raised for the reply to the end of data
    int FSavedTimeoutIdle = -1;
    std::vector<std::string> FEnvelope;  // primary recipient first
    std::size_t FNextRecipient = 0;
    std::string FLastRecipient;
    std::size_t FRefusedForGood = 0;   // recipients refused with 5xx
    std::size_t FRefusedForNow = 0;    // recipients refused with 4xx
    bool FOpening = false;             // connecting or greeting: no transaction began yet
    // LMTP: the recipients RCPT TO took, in order, and how many of their
    // replies to the end of data were read, and how many of those took it.
    std::vector<std::string> FTaken;
    std::size_t FTakenAnswered = 0;
    std::size_t FTakenDelivered = 0;

    TBlockFile FDirectFile;  // the stored message, opened when the send starts
    std::unique_ptr<TContentSource> FSource;  // the content still to queue
    TContentWriter FSink{*this};
    std::string FOut;       // content gathered for one large write
    TDataWriter FWriter{FOut};
};

}  // namespace fervane::smtp
