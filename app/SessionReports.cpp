// The main window's reports of the mail components' events: each notice in
// the program's own words in the log window, each error also in the error log
// and, for most, in a warning for the postmaster; servers that cannot be
// reached are marked for the rest of the phase; large messages are refused.
#include "app/QuorForm.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "support/Version.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "support/host/Paths.h"

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fervane::app {
namespace {

// The texts from here to kTokenFailed serve both Pop3ErrorText and SmtpError, so changing one
// changes the reports of both protocols.
const char* const kNetworkDown =
    "ERROR !!! The network is down. Make sure that you have established a connection to the network.";
const char* const kNotInitialized = "ERROR !!! The winsock interface could not be initialized.";
const char* const kTimedOut = "ERROR !!! The connection attempt to the server timed out.";
const char* const kOutOfSockets = "ERROR !!! The winsock is out of sockets.";
const char* const kUnexpected = "ERROR !!! An unexpected response was received from the mail server.";
const std::string kTlsFailed = "ERROR !!! The secure connection to the server failed: ";
const std::string kTokenFailed = "ERROR !!! No access token for the login: ";
// How the POP3 component reports a failure of the handler that stores a message.
const char* const kFailureInHook = "Unknown Error: ";

// Maps a POP3 error to its log line. An empty result means nothing to report, and
// GetMail1MailError stops on it. With no default label, a compiler that checks enum switches can
// point out an enumerator without a text.
std::string Pop3ErrorText(pop3::GetMailError error, const std::string& addinfo)
{
    using E = pop3::GetMailError;
    switch (error) {
    case E::No_Error: return {};
    case E::Winsock_Not_Initialized: return kNotInitialized;
    case E::Network_Down:
    case E::Network_Unreachable:
    case E::Address_Not_Available:
    case E::Host_Unreachable: return kNetworkDown;
    case E::Invalid_Address:
    case E::Resolution_Error: return "ERROR !!! Fervane could not find your POP3 mail server.";
    case E::Internal_Error:
    case E::General_Winsock_Error: return "ERROR !!! An unexpected error occured";
    // The prefix is cut off and the rest shown: "Unknown Error: No space left" becomes "ERROR !!!
    // No space left". The prefix alone, or other text, gives the general line.
    case E::Unknown_Error:
        // A failure of the store (disk full, read-only home) says what failed.
        if (addinfo.rfind(kFailureInHook, 0) == 0 && addinfo.size() > std::strlen(kFailureInHook))
            return "ERROR !!! " + addinfo.substr(std::strlen(kFailureInHook));
        return "ERROR !!! An unexpected error occured";
    case E::Connection_Aborted:
    case E::Connection_Reset:
    case E::Premature_Disconnect:
        return "ERROR !!! The connection was unexpectedly closed by the remote server";
    case E::Timed_Out:
        // A reply that keeps flowing past its bounds fails the server as a
        // silent one does, but says what happened.
        if (addinfo.rfind(pop3::kEndlessReplyText, 0) == 0)
            return "ERROR !!! " + addinfo;
        return kTimedOut;
    case E::Out_Of_Sockets: return kOutOfSockets;
    case E::Connection_Refused:
        return "ERROR !!! The mail server refused the connection. Make sure that you have entered the "
               "correct value in setup for your POP3 server.";
    case E::Unexpected_Response: return kUnexpected;
    case E::Cancelled: return "ERROR !!! The downloading of mail was canceled.";
    case E::Access_Denied:
        return "ERROR !!! The server rejected the login either because the user ID or password you "
               "specified is incorrect, or your account is being accessed by another program.";
    case E::Message_Too_Large: return "ERROR !!! \"" + addinfo + "\" too large message.";
    case E::TLS_Failed: return kTlsFailed + addinfo;
    case E::Token_Failed: return kTokenFailed + addinfo;
    }
    return {};
}

// One row of SmtpError's table: the log line, and whether SendMail1MailError also writes the
// postmaster a warning. An empty text means nothing to report.
struct TSmtpErrorRow {
    std::string text;
    bool warning = false;
};

// Failures to find, reach or keep the connection are logged without a warning; refusals by the
// server after that, TLS and token failures, cancelling and internal errors ask for one. The
// server argument is the protocol name for the text, not a host.
TSmtpErrorRow SmtpError(smtp::SendMailError error, const std::string& addinfo, const std::string& server)
{
    using E = smtp::SendMailError;
    switch (error) {
    case E::No_Error: return {};
    case E::Winsock_Not_Initialized: return {kNotInitialized, false};
    case E::Network_Down:
    case E::Network_Unreachable:
    case E::Address_Not_Available:
    case E::Host_Unreachable: return {kNetworkDown, false};
    case E::Invalid_Address:
    case E::Resolution_Error: return {"ERROR !!! Fervane could not find your " + server + " mail server.", false};
    case E::Internal_Error:
        // A stored message that cannot be opened or read says so, with its file.
        if (!addinfo.empty())
            return {"ERROR !!! " + addinfo, true};
        [[fallthrough]];
    case E::General_Winsock_Error:
    case E::Unknown_Error: return {"ERROR !!! An unexpected error occured.", true};
    case E::Connection_Aborted:
    case E::Connection_Reset:
    case E::Premature_Disconnect:
        return {"ERROR !!! The connection was unexpectedly closed by the remote server.", false};
    // "Connection timed out" is the usual Linux text for ETIMEDOUT and adds nothing, so it counts
    // like an empty addinfo. Other details are quoted as a reply that ran on.
    case E::Timed_Out:
        if (addinfo.empty() || addinfo == "Connection timed out")
            return {kTimedOut, false};
        return {"ERROR !!! The " + server + " server's reply did not end: " + addinfo, false};
    case E::Out_Of_Sockets: return {kOutOfSockets, false};
    case E::Connection_Refused:
        return {"ERROR !!! The mail server refused the connection. Make sure that you have entered the "
                "correct value in setup for your " + server + " server.",
                false};
    // SMTP replies starting with 4 or 5 are temporary and permanent refusals, so "550 no such
    // user" reads as a refused message and "250 ok" as an unexpected response.
    case E::Unexpected_Response:
        // The text is the server's own reply.
        if (!addinfo.empty() && (addinfo[0] == '4' || addinfo[0] == '5'))
            return {"ERROR !!! The server refused the message: " + addinfo, true};
        if (!addinfo.empty())
            return {"ERROR !!! An unexpected response was received from the mail server: " + addinfo, true};
        return {kUnexpected, true};
    case E::Cancelled: return {"ERROR !!! The sending of mail was canceled.", true};
    case E::Destination_Error: return {"ERROR !!! No recipients were specified for the message.", true};
    case E::Recipient_Rejected: return {"ERROR !!! Recipient rejected.", true};
    case E::TLS_Failed: return {kTlsFailed + addinfo, true};
    case E::Login_Rejected:
        return {"ERROR !!! The SMTP server rejected the login: check the SMTP user and password (or token) "
                "in setup. The server said: " + addinfo,
                true};
    case E::Token_Failed: return {kTokenFailed + addinfo, true};
    }
    return {};
}

// Servers that were not found or did not answer in time.
template <typename Code>
bool MarksServerFailed(Code code)
{
    // The enumerators' numbers are compared, so inserting or reordering values in the error enum
    // silently changes which failures mark a server. SendMail1MailError asks smtp::EndsThePhase
    // instead.
    const int value = static_cast<int>(code);
    return value == 3 || value == 8 || value == 16;
}

// The whole text as a 32-bit integer, or nothing.
bool ParseWhole(const std::string& text, int32_t& value)
{
    // from_chars takes no leading plus, so one is stepped over: "+12" gives 12. Trailing
    // characters and numbers beyond 32 bits fail. After a false result the value must not be used,
    // since "12x" has already stored 12.
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, failure] = std::from_chars(begin, end, value);
    return failure == std::errc() && stop == end && begin != end;
}

}  // namespace

// Warns once for each pair of protocol and server. The pair is kept as one text, such as "POP3
// host", so the same host still gets its own warning as an SMTP server.
void TQuorForm::WarnPlainPassword(const std::string& protocol, const std::string& server)
{
    const std::string key = protocol + " " + server;
    if (std::find(FPlainPasswordWarned.begin(), FPlainPasswordWarned.end(), key) != FPlainPasswordWarned.end())
        return;
    FPlainPasswordWarned.push_back(key);
    AddToLog("Warning: the password is sent without encryption to the " + protocol + " server " + server
             + " (no secure connection is set).");
}

void TQuorForm::GetMail1MailInfo(pop3::GetMail& sender, pop3::GetMailInfo info, const std::string& addinfo)
{
    using I = pop3::GetMailInfo;
    switch (info) {
    case I::Connected:
        AddToLog("Connected");
        if (sender.Security == settings::TTlsMode::None && sender.Token_Command.empty()
            && !sender.User_Password.empty())
            WarnPlainPassword("POP3", sender.Mail_Server());
        break;
    case I::Disconnected: AddToLog("Disconnected"); break;
    case I::Getting_List: AddToLog("Getting message list"); break;
    case I::Logged_In: AddToLog("Logged in to server."); break;
    case I::Logging_In: AddToLog("Logging in"); break;
    case I::Resolving: AddToLog("Resolving " + addinfo); break;
    case I::Connecting: AddToLog("Connecting to [" + addinfo + "]"); break;
    case I::Message_Count: {
        int32_t announced = 0;
        // A readable count is added to FPhaseCount, so 3 and then 4 make 7; an unreadable one sets
        // it to -1, which also keeps the total out of the log. The sum is formed in 64 bits
        // because signed 32-bit overflow is undefined.
        if (ParseWhole(addinfo, announced))
            FPhaseCount = static_cast<int32_t>(static_cast<int64_t>(FPhaseCount) + announced);
        else
            FPhaseCount = -1;
        if (FPhaseCount >= 1)
            AddToLog("Total Messages: " + addinfo);
        break;
    }
    case I::UIDL_Support:
        if (addinfo == "0")
            AddToLog("The server does not support UIDL.");
        break;
    // Listed without action instead of under a default label, so the compiler can still point out
    // a new event that has no case.
    case I::Message_Size:
    case I::Bytes_Received:
    case I::Data_Sent:
    case I::Busy: break;
    }
}

// No_Error has an empty text, so it clears FLastError and ends there. Any other failure with a
// text replaces FLastError and goes to both logs.
void TQuorForm::GetMail1MailError(pop3::GetMail& sender, pop3::GetMailError error, const std::string& addinfo)
{
    FLastError = Pop3ErrorText(error, addinfo);
    if (FLastError.empty())
        return;
    if (MarksServerFailed(error) && FSetup)
        FSetup->AddFailedServer(sender.Mail_Server());
    // This one failure is logged without a warning. For the others, an empty Msg_Subject makes
    // WriteWarning leave out the message's details, and the letter then names just the mailbox and
    // the problem.
    if (error != pop3::GetMailError::Winsock_Not_Initialized)
        WriteWarning(FLastError, CurrentMailboxName(), sender.Msg_Subject, sender.Msg_From, sender.Msg_To,
                     std::to_string(sender.Received_Bytes) + " bytes");
    AddToLog(FLastError);
    LogError(FLastError, false);
}

void TQuorForm::GetMail1HeadersLoaded(pop3::GetMail& sender)
{
    // The limit in bytes, where 0 or less means none. The setting counts units of 1024 bytes and
    // is widened before multiplying to avoid overflow. A setting of 100 gives 102400: a message of
    // exactly that size passes, one of 102401 bytes is refused.
    int64_t limit = 0;
    if (FSetup && FSetup->ReadPreventLargeMessages())
        limit = int64_t(FSetup->ReadMessageSizeLimit()) * 1024;
    if (limit <= 0 || limit >= sender.Msg_Size)
        return;
    // The handler returns nothing, so the refusal travels back to the component through this flag
    // on the sender.
    sender.Opt_Skip = true;
    const std::string text = "ERROR !!! Too large message!";
    WriteWarning(text, CurrentMailboxName(), sender.Msg_Subject, sender.Msg_From, sender.Msg_To,
                 std::to_string(sender.Msg_Size) + " bytes");
    AddToLog(text);
    LogError(text, false);
}

// A message over the size limit, which the component neither stored nor
// deleted (the mailbox calls this once per message, not every session). A
// message whose header could not be read is named by its number and id.
void TQuorForm::GetMail1MessageTooLarge(pop3::GetMail& sender)
{
    const std::string text = "ERROR !!! Too large message!";
    std::string subject = sender.Msg_Subject;
    // WriteWarning drops sender, recipient and size along with an empty subject, so a substitute
    // is built: number 7 with id abc gives "(message 7, id abc)", without an id "(message 7)".
    if (subject.empty()) {
        subject = "(message " + std::to_string(sender.Msg_Number);
        if (!sender.Msg_UniqueID.empty())
            subject += ", id " + sender.Msg_UniqueID;
        subject += ")";
    }
    // The larger figure is reported: with Msg_Size 0 and 5000 bytes received, the letter says 5000
    // bytes.
    const long long size = std::max(sender.Msg_Size, sender.Received_Bytes);
    WriteWarning(text, CurrentMailboxName(), subject, sender.Msg_From, sender.Msg_To,
                 std::to_string(size) + " bytes");
    AddToLog(text);
    LogError(text, false);
}

void TQuorForm::SendMail1MailInfo(smtp::SendMail& sender, smtp::SendMailInfo info, const std::string& addinfo)
{
    using I = smtp::SendMailInfo;
    switch (info) {
    case I::Connected:
        AddToLog("Connected");
        // Unlike the POP3 check this also requires a user name, since SMTP can be used without a
        // login.
        if (sender.Security == settings::TTlsMode::None && sender.Token_Command.empty() && !sender.SMTP_User.empty()
            && !sender.SMTP_Password.empty())
            WarnPlainPassword("SMTP", sender.SMTP_Server());
        break;
    case I::Disconnected: AddToLog("Disconnected"); break;
    case I::Message_Sent: AddToLog("Message sent"); break;
    case I::Sending_Attachment: AddToLog("Sending attachment " + addinfo); break;
    case I::Recipient_Refused: AddToLog("Recipient " + addinfo + " Rejected!"); break;
    case I::Sending_Recipient: AddToLog("To: " + addinfo); break;
    case I::Sending_Message: AddToLog("Sending Message"); break;
    case I::Connecting: AddToLog("Connecting to [" + addinfo + "]"); break;
    case I::Resolving: AddToLog("Resolving " + addinfo); break;
    case I::Reply_Received:
    case I::Data_Sent:
    case I::Attachment_Size:
    case I::Attachment_Bytes:
    case I::Text_Size:
    case I::Attachment_Failed:
    case I::Busy: break;
    }
}

// Takes the same steps as GetMail1MailError, but SmtpError decides whether a warning is due, and
// LogError gets true where the POP3 handlers pass false.
void TQuorForm::SendMail1MailError(smtp::SendMail& sender, smtp::SendMailError error, const std::string& addinfo)
{
    // The same component speaks to an LMTP server: its errors name that one.
    const TSmtpErrorRow row = SmtpError(error, addinfo, sender.Lmtp ? "LMTP" : "SMTP");
    FLastError = row.text;
    // The table's short text is replaced when the server gave a reason: for recipient R the line
    // ends "Recipient rejected: R: 550 unknown user". The warning flag still comes from the table.
    if (error == smtp::SendMailError::Recipient_Rejected && !sender.Last_Reply.empty())
        FLastError = "ERROR !!! Recipient rejected: " + addinfo + ": " + sender.Last_Reply;
    if (FLastError.empty())
        return;
    // An LMTP server is marked under its own name by its delivery.
    if (smtp::EndsThePhase(error) && FSetup && !sender.Lmtp)
        FSetup->AddFailedServer(sender.SMTP_Server());
    if (row.warning) {
        // The size stays -1 when no mailbox is current or it has no sending file. FBoxIndex is
        // checked at both ends before Items is asked.
        std::string size = "-1";
        if (FSetup && FBoxIndex >= 0 && FBoxIndex < FSetup->Boxes.Count()) {
            const mailboxes::TPOP3Box* box = FSetup->Boxes.Items(FBoxIndex);
            if (!box->FSendingFile.empty())
                size = std::to_string(store::FileSizeOf(box->FSendingFile));
        }
        // "To :" names the recipients; the server's words are in the problem.
        std::string to = addinfo;
        // For a rejected recipient addinfo names that one recipient. For other errors it is a
        // detail text, so it is cleared and the full list joined instead: A and B give "A, B".
        if (error != smtp::SendMailError::Recipient_Rejected) {
            to.clear();
            for (const std::string& recipient : sender.Recipients())
                to += (to.empty() ? "" : ", ") + recipient;
        }
        WriteWarning(FLastError, CurrentMailboxName(), sender.Subject,
                     sender.FROM_Name + " <" + sender.FROM_Address + ">", to, size + " bytes");
    }
    AddToLog(FLastError);
    LogError(FLastError, true);
}

// Builds the postmaster's letter, stores it in a temporary file and queues its path. Callers need
// not check the setup, the option or the postmaster box first. A failure in here leaves FLastError
// as the caller set it.
void TQuorForm::WriteWarning(const std::string& problem, const std::string& mailbox, const std::string& subject,
                             const std::string& from, const std::string& to, const std::string& size)
{
    if (!FSetup || !FSetup->ReadWarnPostmaster() || !FSetup->Postmaster)
        return;
    const std::string caption = Caption();
    std::vector<std::string> lines = {
        "",
        "This is automated notification from " + caption,
        "",
        "======================= WARNING !!! =======================",
        "",
        "Mailbox : [" + mailbox + "]",
        "Local time : " + host::TimeStamp(),
        "",
        "There is a problem with mail delivery!",
        problem,
    };
    // An empty subject stands for no message to describe. A caller that wants the sender and size
    // shown must pass some subject, as GetMail1MessageTooLarge does.
    if (!subject.empty()) {
        lines.insert(lines.end(), {"", "Undelivered message :", "Subject : " + subject, "From : " + from,
                                   "To : " + to, "Size : " + size});
    }
    lines.insert(lines.end(), {"", std::string(51, '_'),
                               caption + " " + support::VersionInfoString("LegalCopyright")});
    std::string content;
    for (const std::string& line : lines)
        content += line + "\r\n";

    // A warning that cannot be stored is lost: that much is said.
    auto failed = [this](const std::string& where, int error) {
        // The failure is logged and not passed to WriteWarning, which would try to store another
        // letter and could repeat without end.
        const std::string text = "ERROR !!! Unable to store the warning to the postmaster: " +
                                 std::string(error ? std::strerror(error) : "unknown error") + " (" + where + ")";
        AddToLog(text);
        LogError(text, false);
    };
    // Cleared so that an errno left by an earlier call is not given as the reason; if it is still
    // 0 after a failure, the text says "unknown error".
    errno = 0;
    const std::string path = store::NewTempFileName();
    if (path.empty()) {
        // Read before PrivateFolder, which may change errno.
        const int error = errno;
        const std::string folder = host::PrivateFolder();
        failed(folder.empty() ? host::ProgramHome() : folder, error);
        return;
    }
    // NewTempFileName has created the file for us (exclusively, mode 0600).
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        failed(path, errno);
        return;
    }
    const bool written = host::WriteAll(fd, content);
    // Kept now because close and DeleteFile may overwrite errno before the failure is reported.
    const int error = errno;
    ::close(fd);
    // A partly written letter is deleted and not queued.
    if (!written) {
        host::DeleteFile(path);
        failed(path, error);
        return;
    }
    // Reached with the content written and the file closed. The queue gets the path, not the text,
    // so the file must stay in place.
    FSetup->Postmaster->QueueWarning(path);
}

}  // namespace fervane::app
