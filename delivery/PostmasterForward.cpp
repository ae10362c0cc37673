// The postmaster's mailing of the queued warnings.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "delivery/ForwardingSteps.h"
#include "delivery/SendSession.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "store/StoredPaths.h"
#include "support/host/Files.h"

#include <algorithm>
#include <optional>

namespace fervane::delivery {
namespace {

// The lines of a text file (CR LF, LF or CR ends a line; a last line break
// adds no empty line). Nothing when the file cannot be read.
std::vector<std::string> LoadLines(const std::string& path)
{
    std::string text;
    if (host::ReadWholeFile(path, text) != 0)
        return {};
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// The refused message the warning carries: the file recorded next to it,
// when it is still there; else "".
std::string AttachmentOf(const TDeliveryContext& context, const std::string& warning)
{
    const std::vector<std::string> lines = LoadLines(store::WarningAttachmentFileName(warning));
    if (lines.empty() || lines.front().empty())
        return {};
    const std::optional<std::string> file = store::ResolveStoredPath(lines.front());
    if (!file)
        context.Log("The message \"" + lines.front()
                    + "\" is not attached to the warning: a stored path must not lead out of the program home.");
    if (!file || !host::FileExists(*file))
        return {};
    return *file;
}

// A failure of the connection or the session rather than a refusal of this
// warning: the warnings after it would meet the same.
bool ServerFailed(smtp::SendMailError error)
{
    using E = smtp::SendMailError;
    switch (error) {
    case E::Winsock_Not_Initialized:
    case E::Network_Down:
    case E::Invalid_Address:
    case E::Connection_Aborted:
    case E::Connection_Reset:
    case E::Timed_Out:
    case E::Out_Of_Sockets:
    case E::Network_Unreachable:
    case E::Address_Not_Available:
    case E::Connection_Refused:
    case E::Resolution_Error:
    case E::Premature_Disconnect:
    case E::Host_Unreachable:
    case E::TLS_Failed:
    case E::Login_Rejected:
    case E::Token_Failed: return true;
    default: return false;
    }
}

// The warning and what it carries are done with.
void DropWarning(const std::string& warning)
{
    host::DeleteFile(warning);
    host::DeleteFile(store::WarningAttachmentFileName(warning));
}

}  // namespace

void ForwardWarnings(const TDeliveryContext& context, mailboxes::TPostmaster& box, smtp::SendMail& sender,
                     std::int32_t& count)
{
    // A server that refused the login (or could not be had) in this cycle is
    // not tried again for the warnings: they wait for the next cycle.
    box.FBusy = false;
    mailboxes::TSetupForm* setup = StartSmtpPhase(context, sender, !box.FMessages.empty(), nullptr);
    if (!setup)
        return;
    box.FBusy = true;
    const bool keepUndelivered = setup->ReadKeepUndelivered();

    // Mailing the warnings shows nothing in the logs and so cannot raise new
    // warnings: the SMTP reports are held back meanwhile.
    TSendSession session(context, sender, TSendSession::TReports::Quiet);

    const std::string caption = context.Caption();
    // The warning's From: names a mailbox that takes replies, the
    // postmaster's own (else the login, when it is an address); the envelope
    // sender stays empty, as for every notification, so that a warning that
    // cannot be delivered raises no bounce of its own.
    const std::string postmaster = setup->ReadPostmasterEmail();
    std::string fromAddress = smtp::SplitRecipient(postmaster).address;
    if (fromAddress.find('@') == std::string::npos) {
        const std::string login = setup->ReadSMTPUser();
        fromAddress = login.find('@') != std::string::npos ? login : std::string();
    }
    const std::size_t total = box.FMessages.size();
    std::vector<std::string> kept;  // not accepted: tried again in the next phase
    std::size_t next = 0;  // the first warning not tried
    for (std::size_t index = 0; index < total && index < box.FMessages.size(); ++index) {
        if (context.StopAsked())
            break;  // the rest stay queued
        next = index + 1;
        const std::string warning = box.FMessages[index];
        const std::vector<std::string> text = LoadLines(warning);
        if (text.empty()) {
            // Nothing to tell (an empty or unreadable file): not sent.
            DropWarning(warning);
            continue;
        }
        // The component forgets the recipients of a failed send, so each
        // try is prepared whole.
        auto send = [&](const std::string& attached, const std::string& note) {
            sender.ResetMessageFields();
            sender.ListTo.push_back(postmaster);
            sender.FROM_Name = caption;
            sender.FROM_Header_Address = fromAddress;
            sender.Subject = "Automated Warning Notification.";
            sender.Headers.push_back("X-Sender: " + caption);
            sender.MailText = text;
            sender.Last_Error = smtp::SendMailError::No_Error;
            if (!note.empty())
                sender.MailText.push_back(note);
            if (!attached.empty())
                sender.Attachments.push_back(attached);
            session.SendAndWait();
        };
        const std::string attachment = AttachmentOf(context, warning);
        if (attachment.empty())
            send({}, {});
        else
            send(attachment, "The undelivered message is attached (" + host::NameOf(attachment) + ").");
        bool carried = !attachment.empty();
        if (carried && !sender.Message_Accepted && sender.Last_Error == smtp::SendMailError::Recipient_Rejected
            && sender.Refused_For_Good.empty()) {
            // The warning was refused for its content (a message too large
            // for the server, say): it goes without the message, which stays
            // where it is.
            carried = false;
            host::DeleteFile(store::WarningAttachmentFileName(warning));
            send({}, "The undelivered message is kept in " + attachment + ".");
        }
        if (!sender.Message_Accepted) {
            kept.push_back(warning);
            // The server cannot be reached (or logged in to) now: the rest
            // wait for the next phase rather than each meeting the same
            // failure, time-out included.
            if (smtp::EndsThePhase(sender.Last_Error))
                setup->AddFailedServer(sender.SMTP_Server());
            if (ServerFailed(sender.Last_Error))
                break;
            continue;
        }
        ++count;
        DropWarning(warning);
        // The postmaster has the message now; without "Keep Undelivered" it
        // need not stay.
        if (carried && !keepUndelivered)
            host::DeleteFile(attachment);
    }
    // Those not tried (after a failure of the server, or queued meanwhile)
    // stay queued behind.
    kept.insert(kept.end(), box.FMessages.begin() + static_cast<std::ptrdiff_t>(std::min(next, box.FMessages.size())),
                box.FMessages.end());
    box.FMessages = std::move(kept);
    store::ResetTempFileCounter();
    box.FBusy = false;
}

}  // namespace fervane::delivery
