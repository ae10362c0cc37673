#pragma once

#include <cstdint>
#include <string>

// The command values, notices and error codes of the POP3 component, and the
// one place where socket error numbers become its error codes.
namespace fervane::pop3 {

enum class TGetMailAction { None = 0, Get_Mail = 1, Cancel_GetMail = 2 };

// Notices of OnMailInfo. Value 5 is not used.
enum class GetMailInfo {
    Connected = 0,
    Disconnected = 1,
    Message_Count = 2,
    Message_Size = 3,
    Bytes_Received = 4,
    Data_Sent = 6,
    Getting_List = 7,
    UIDL_Support = 8,
    Busy = 9,
    Logged_In = 10,
    Logging_In = 11,
    Resolving = 12,
    Connecting = 13,
};

// Errors of OnMailError; the code of the failure that ended a session stays
// in Last_Error.
enum class GetMailError {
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
    Host_Unreachable = 18,
    Access_Denied = 19,
    Message_Too_Large = 20,
    // The secure connection failed (TLS refused, a certificate check, STLS
    // refused, text slipped in before the handshake); the text says why.
    TLS_Failed = 21,
    // The token command gave no access token; the text says why.
    Token_Failed = 22,
};

// The start of the text of a Timed_Out error for a multi-line reply that went
// past its bounds (lines, bytes or time) rather than falling silent.
inline constexpr const char* kEndlessReplyText = "The server's reply does not end: ";

// An error code with the text its event carries.
struct TGetMailFailure {
    GetMailError Code = GetMailError::No_Error;
    std::string Text;
};

// Maps a non-zero Winsock error number to the component's error and text.
TGetMailFailure MapSocketError(std::uint16_t code);

}  // namespace fervane::pop3
