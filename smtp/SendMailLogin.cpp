// The login: AUTH PLAIN or LOGIN for a user, XOAUTH2 or OAUTHBEARER for an
// access token, each as the server's EHLO offers it.
#include "smtp/SendMail.h"

#include "smtp/SmtpCapabilities.h"

#include "net/SaslAuth.h"

#include <utility>

namespace fervane::smtp {
namespace {

// RFC 5321 4.5.3.1: a command line is at most 512 octets with its CR LF.
constexpr std::size_t kCommandLineLimit = 512;

}  // namespace

void SendMail::StartLogin()
{
    if (FLoggedIn || (SMTP_User.empty() && FToken.empty())) {
        StartTransaction();
        return;
    }
    auto offers = [this](std::string_view mechanism) { return OffersLogin(FCapabilities, mechanism); };
    if (!FToken.empty()) {
        if (!TlsEstablished()) {
            Fail(SendMailError::Token_Failed, SendMailError::Token_Failed, "an access token is sent over TLS only",
                 TFailEnd::Quit);
            return;
        }
        if (offers("XOAUTH2")) {
            SendAuth("XOAUTH2", net::SaslXOAuth2(SMTP_User, FToken));
        } else if (offers("OAUTHBEARER")) {
            SendAuth("OAUTHBEARER", net::SaslOAuthBearer(SMTP_User, FToken, Mail_Server(), Mail_Port));
        } else {
            Fail(SendMailError::Login_Rejected, SendMailError::Login_Rejected,
                 "the server offers no OAuth2 login (XOAUTH2 or OAUTHBEARER)", TFailEnd::Quit);
        }
        return;
    }
    if (offers("PLAIN")) {
        SendAuth("PLAIN", net::SaslPlain(SMTP_User, SMTP_Password));
    } else if (offers("LOGIN")) {
        FMechanism = "LOGIN";
        SetState(TSmtpState::Await_Auth_User);
        SendCommand("AUTH LOGIN");
    } else {
        Fail(SendMailError::Login_Rejected, SendMailError::Login_Rejected,
             "the server offers neither AUTH PLAIN nor AUTH LOGIN", TFailEnd::Quit);
    }
}

// The AUTH command line keeps to the 512 octets of any command (RFC 4954
// section 4): an initial response that does not fit is left off and sent
// alone after the server's first 334, as an answer line (which may be up to
// 12288 octets long).
void SendMail::SendAuth(const std::string& mechanism, std::string response)
{
    FMechanism = mechanism;
    SetState(TSmtpState::Await_Auth);
    const std::string command = "AUTH " + mechanism;
    FInitialResponse.clear();
    if (command.size() + 1 + response.size() + 2 > kCommandLineLimit) {
        FInitialResponse = std::move(response);
        SendCommand(command);
        return;
    }
    SendCommand(command + " " + response, command + " " + net::SecretMask, true);
}

void SendMail::OnAuth(const TSmtpReply& reply)
{
    const std::string& line = reply.LastLine();
    if (reply.Last.Positive()) {
        const bool challenge = reply.Last.code == 334;
        switch (FState) {
        case TSmtpState::Await_Auth_User:
            if (!challenge)
                break;
            SetState(TSmtpState::Await_Auth_Pass);
            SendCommand(net::EncodeBase64(SMTP_User), net::SecretMask, true);
            return;
        case TSmtpState::Await_Auth_Pass:
            if (!challenge)
                break;
            SetState(TSmtpState::Await_Auth);
            SendCommand(net::EncodeBase64(SMTP_Password), net::SecretMask, true);
            return;
        default:
            if (challenge && !FInitialResponse.empty()) {
                SendCommand(std::exchange(FInitialResponse, {}), net::SecretMask, true);
                return;
            }
            if (challenge) {
                // A refused token: the challenge carries the reason; the
                // answer lets the server end the exchange with its refusal.
                if (FMechanism == "XOAUTH2")
                    SendCommand("");
                else if (FMechanism == "OAUTHBEARER")
                    SendCommand("AQ==");
                else
                    SendCommand("*");  // cancels the exchange (RFC 4954)
                return;
            }
            if (reply.Last.code == 235) {
                FLoggedIn = true;
                StartTransaction();
                return;
            }
            break;
        }
        Last_Reply = JoinReplyLines({line});
    } else if (Last_Reply.empty()) {
        Last_Reply = JoinReplyLines({line});
    }
    Fail(SendMailError::Login_Rejected, SendMailError::Login_Rejected, Last_Reply, TFailEnd::Quit);
}

}  // namespace fervane::smtp
