// The postmaster's mailing of the queued warnings.
#include "mailboxes/POP3Box.h"

#include "mailboxes/DeliveryHooks.h"
#include "mailboxes/ForwardingSteps.h"
#include "mailboxes/MessageStore.h"
#include "mailboxes/SetupForm.h"
#include "smtp/SendMail.h"
#include "support/host/Files.h"

#include <fstream>
#include <iterator>

namespace fervane::mailboxes {
namespace {

// The lines of a text file (CR LF, LF or CR ends a line; a last line break
// adds no empty line). Nothing when the file cannot be read.
std::vector<std::string> LoadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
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

}  // namespace

void TPostmaster::Forward(smtp::SendMail& sender, std::int32_t& count)
{
    TSetupForm* setup = DeliveryHooks().Setup;
    if (FMessages.empty() || !setup) {
        FBusy = false;
        return;
    }
    FBusy = true;
    sender.SetSMTP_Server(setup->ReadSMTPServer());
    // A server that refused the login (or could not be had) in this cycle is
    // not tried again for the warnings: they wait for the next cycle.
    if (setup->IsFailedServer(sender.SMTP_Server())) {
        FBusy = false;
        return;
    }
    SetSmtpPortAndTimeouts(sender, *setup);

    // Mailing the warnings shows nothing in the logs and so cannot raise new
    // warnings: the notice and error handlers are off meanwhile.
    FSavedOnSendDone = sender.OnDone;
    FSavedOnMailError = sender.OnMailError;
    FSavedOnMailInfo = sender.OnMailInfo;
    sender.OnDone = [this](smtp::SendMail& mail) { DoSendDone(mail); };
    sender.OnMailError = nullptr;
    sender.OnMailInfo = nullptr;

    const std::string caption = HookMainCaption();
    const std::size_t total = FMessages.size();
    std::size_t tried = total;
    for (std::size_t index = 0; index < total && index < FMessages.size(); ++index) {
        const std::string warning = FMessages[index];
        FSending = true;
        ResetMessageFields(sender);
        sender.ListTo.push_back(setup->ReadPostmasterEmail());
        sender.FROM_Name = caption;
        sender.Subject = "Automated Warning Notification.";
        sender.Headers.push_back("X-Sender: " + caption);
        sender.MailText = LoadLines(warning);
        sender.Last_Error = smtp::SendMailError::No_Error;
        if (!sender.MailText.empty()) {
            SendAndWait(sender, FSending);
            if (sender.Message_Accepted)
                ++count;
        }
        FSending = false;
        if (smtp::EndsThePhase(sender.Last_Error)) {
            // Not sent through a server that cannot be had: this warning and
            // the rest wait for the next cycle.
            setup->AddFailedServer(sender.SMTP_Server());
            tried = index;
            break;
        }
        host::DeleteFile(warning);  // tried once, accepted or not
    }
    if (tried < FMessages.size()) {
        FMessages.erase(FMessages.begin(), FMessages.begin() + static_cast<std::ptrdiff_t>(tried));
    } else {
        ClearWarnings();
        ResetTempFileCounter();
    }

    sender.OnDone = FSavedOnSendDone;
    sender.OnMailError = FSavedOnMailError;
    sender.OnMailInfo = FSavedOnMailInfo;
    FSavedOnSendDone = nullptr;
    FSavedOnMailError = nullptr;
    FSavedOnMailInfo = nullptr;
    FBusy = false;
}

}  // namespace fervane::mailboxes
