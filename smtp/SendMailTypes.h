#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The command values, notice codes and error codes of the SMTP component, and
// the one place where socket error numbers are turned into its error codes.
namespace fervane::smtp {

// The longest address a command may carry: a path is at most 256 octets with
// its angle brackets (RFC 5321 4.5.3.1.3).
inline constexpr std::size_t kAddressLimit = 254;

// Whether a name may stand in EHLO and HELO: a domain or an address literal
// (letters, digits and - . _ : [ ]), at most 255 characters.
inline bool GreetingNameFits(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':' || c == '['
            || c == ']';
    });
}

// Whether a text holds CR, LF or NUL: such an address or login must never
// reach a command line, where it could add commands of its own.
inline bool HasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

enum class TMailAction { None = 0, Send_Mail = 1, Cancel_SendMail = 2 };

enum class SendMailInfo {
    Connected = 0,
    Reply_Received = 1,
    Data_Sent = 2,
    Disconnected = 3,
    Message_Sent = 4,
    Sending_Attachment = 5,
    Attachment_Size = 6,
    Attachment_Bytes = 7,
    Recipient_Refused = 8,
    Sending_Recipient = 9,
    Text_Size = 10,
    Sending_Message = 11,
    Attachment_Failed = 12,
    Busy = 13,
    Connecting = 14,
    Resolving = 15,
};

enum class SendMailError {
    No_Error = 0,
    Winsock_Not_Initialized = 1,
    Network_Down = 2,
    Invalid_Address = 3,
    Internal_Error = 4,
    General_Winsock_Error = 5,
    Connection_Aborted = 6,
    Connection_Reset = 7,
    Timed_Out = 8,
    Out_Of_Sockets = 9,
    Network_Unreachable = 10,
    Address_Not_Available = 11,
    Connection_Refused = 12,
    Unexpected_Response = 13,
    Cancelled = 14,
    Unknown_Error = 15,
    Resolution_Error = 16,
    Premature_Disconnect = 17,
    Destination_Error = 18,
    Host_Unreachable = 19,
    Recipient_Rejected = 20,
    // The secure connection failed (TLS, certificate, STARTTLS refused or not
    // offered, text slipped in before the handshake); the text says why.
    TLS_Failed = 21,
    // The server refused the login (AUTH), or offers no mechanism we speak.
    Login_Rejected = 22,
    // The token command gave no access token; the text says why.
    Token_Failed = 23,
};

// Failures after which the server is not asked again in the same phase: it
// was not found, did not answer (or never ended its reply), refused the login,
// or no access token could be had for it.
inline bool EndsThePhase(SendMailError error)
{
    switch (error) {
    case SendMailError::Invalid_Address:
    case SendMailError::Resolution_Error:
    case SendMailError::Timed_Out:
    case SendMailError::Login_Rejected:
    case SendMailError::Token_Failed: return true;
    default: return false;
    }
}

// The error code and its event text for a non-zero socket error number (the
// Winsock numbering the socket layer reports).
struct TMappedSocketError {
    SendMailError error;
    std::string text;
};
TMappedSocketError MapSocketError(std::uint32_t socketError);

}  // namespace fervane::smtp
