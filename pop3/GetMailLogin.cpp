// The login: the greeting, CAPA (STLS for a secure session, and CAPA again
// inside TLS), then USER and PASS, or AUTH XOAUTH2 with the access token.
#include "pop3/GetMail.h"

#include "net/SaslAuth.h"
#include "support/host/Convert.h"

namespace fervane::pop3 {

void GetMail::StateGreeting(const std::string& line)
{
    if (!PositiveStatus(line, GetMailError::Access_Denied))
        return;
    FGreeted = true;
    SendCapa();
}

// Every session asks the capabilities (RFC 2449): a server that does not know
// CAPA answers -ERR and gets the lock-step dialogue, as does one whose list
// lacks PIPELINING.
void GetMail::SendCapa()
{
    FCapaAccepted = false;
    FCapaTop = false;
    FCapaPipelining = false;
    FPipelining = false;
    Ask("CAPA", TState::Capa);
}

void GetMail::StateCapa(const std::string& line)
{
    if (!FCapaAccepted) {
        if (!OptionalReplyRefused(line, FCapaAccepted))
            return;
        FNoTop = false;  // no list: TOP is tried, and STLS all the same
    } else {
        std::string text = line;
        if (Unstuff(text) == TMultiLine::Data) {
            const std::string name = text.substr(0, text.find(' '));
            FCapaTop = FCapaTop || host::SameText(name, "TOP");
            FCapaPipelining = FCapaPipelining || host::SameText(name, "PIPELINING");
            return;
        }
        FReplyOpen = false;
        FNoTop = !FCapaTop;  // a server that lists its capabilities names TOP if it has it
        FPipelining = FCapaPipelining;
    }
    if (Security == settings::TTlsMode::StartTls && !TlsEstablished()) {
        Ask("STLS", TState::Stls);
        return;
    }
    Login();
}

void GetMail::StateStls(const std::string& line)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        // Anything the server sent after its reply and before the handshake
        // could pose as a reply inside TLS: such a server is not trusted.
        if (FSplitter.PartialSize() > 0) {
            Fail(GetMailError::TLS_Failed, "the server sent data after its reply to STLS");
            return;
        }
        SetState(TState::TlsWait);
        StartTls({Mail_Server(), Certificate_SHA256});
        CheckSocketError();
        return;
    case TReplyStatus::Negative:
        Last_Reply = line;
        Fail(GetMailError::TLS_Failed, "the server refused STLS: " + line);
        return;
    case TReplyStatus::Other:
        UnexpectedUnlessEmpty(line);
        return;
    }
}

void GetMail::Login()
{
    if (!FToken.empty()) {
        if (!TlsEstablished()) {
            Fail(GetMailError::Token_Failed, "an access token is sent over TLS only");
            return;
        }
        Info(GetMailInfo::Logging_In);
        if (FAborted || FClosePending)
            return;
        // The initial response goes with the command only when the whole
        // line fits in 255 octets (RFC 5034); else it follows the server's
        // "+" on a line of its own, which the limit of commands does not cut.
        const std::string response = net::SaslXOAuth2(User_ID, FToken);
        std::string line = "AUTH XOAUTH2 " + response + "\r\n";
        FAuthResponse.clear();
        if (line.size() > 255) {
            FAuthResponse = response;
            line = "AUTH XOAUTH2\r\n";
        }
        Info(GetMailInfo::Data_Sent,
             FAuthResponse.empty() ? std::string("AUTH XOAUTH2 ") + PasswordMask + "\r\n" : line);
        if (FAborted)
            return;
        QueueData(line);
        FlushData();
        if (CheckSocketError())
            return;
        SetState(TState::Auth);
        return;
    }
    Ask("USER " + User_ID, TState::User);
}

void GetMail::StateAuth(const std::string& line)
{
    if ((line.rfind("+ ", 0) == 0 || line == "+") && !FAuthResponse.empty()) {
        Info(GetMailInfo::Data_Sent, std::string(PasswordMask) + "\r\n");
        if (FAborted)
            return;
        const std::string response = FAuthResponse + "\r\n";
        FAuthResponse.clear();
        QueueData(response);
        FlushData();
        CheckSocketError();
        return;
    }
    if (line.rfind("+ ", 0) == 0 || line == "+") {
        // A challenge after a refused token carries the server's reason; the
        // empty answer lets it end the exchange with -ERR.
        SendLine("");
        return;
    }
    if (PositiveStatus(line, GetMailError::Access_Denied))
        LoggedIn();
}

void GetMail::LoggedIn()
{
    FLoggedIn = true;
    Info(GetMailInfo::Logged_In, "Access Granted");
    if (FAborted)
        return;
    Msg_Count = 0;
    Ask(Opt_CheckOnly ? "STAT" : "UIDL", Opt_CheckOnly ? TState::Stat : TState::Uidl);
}

// An empty line where a status line is due is passed over; anything else
// that is neither +OK nor -ERR ends the session.
void GetMail::UnexpectedUnlessEmpty(const std::string& line)
{
    if (!line.empty())
        Fail(GetMailError::Unexpected_Response, "Unexpected response: " + line);
}

// True for +OK; -ERR, or any other non-empty line, ends the session. A
// -ERR that refuses the login (`refusal` Access_Denied) names no reply.
bool GetMail::PositiveStatus(const std::string& line, GetMailError refusal)
{
    switch (ReplyStatus(line)) {
    case TReplyStatus::Positive:
        return true;
    case TReplyStatus::Negative:
        Last_Reply = line;
        if (refusal == GetMailError::Access_Denied)
            Fail(refusal, "Access Denied");
        else
            Fail(refusal, "Unexpected response: " + line);
        return false;
    case TReplyStatus::Other:
        UnexpectedUnlessEmpty(line);
        return false;
    }
    return false;
}

void GetMail::StateUser(const std::string& line)
{
    if (!PositiveStatus(line, GetMailError::Access_Denied))
        return;
    Info(GetMailInfo::Logging_In);
    SendLine("PASS " + User_Password, std::string("PASS ") + PasswordMask);
    if (!FAborted)
        SetState(TState::Pass);
}

void GetMail::StatePass(const std::string& line)
{
    if (PositiveStatus(line, GetMailError::Access_Denied))
        LoggedIn();
}

}  // namespace fervane::pop3
