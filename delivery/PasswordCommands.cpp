#include "delivery/PasswordCommands.h"

#include "delivery/DeliveryContext.h"
#include "mailboxes/SetupForm.h"
#include "smtp/SendMail.h"
#include "support/host/Convert.h"
#include "support/host/EventLoop.h"

namespace fervane::delivery {

TPasswordCommands::TPasswordCommands(int limitMs) : FLimitMs(limitMs), FCommand(net::TCommandOutput::Password) {}

TPasswordCommands::~TPasswordCommands() { Forget(); }

const net::TTokenResult& TPasswordCommands::Ask(const std::string& commandLine)
{
    const std::string line = host::Trim(commandLine);
    if (const auto known = FOutcomes.find(line); known != FOutcomes.end())
        return known->second;
    net::TTokenResult outcome;
    if (FCommand.Running()) {
        // Asked from an event handled while another command of the phase
        // runs: that one is not disturbed, and this ask is not remembered.
        static const net::TTokenResult kBusy{false, {}, "another password command is still running"};
        return kBusy;
    }
    bool done = false;
    FCancelled = false;
    FCommand.Start(line, FLimitMs, [&](const net::TTokenResult& result) {
        outcome = result;
        done = true;
    });
    // The callback always comes (the command's own limit bounds it) unless
    // Cancel or Forget came first.
    while (!done && !FCancelled)
        host::WaitMessage();
    if (!done)
        outcome.Error = "the password command was stopped";
    net::TTokenResult& kept = FOutcomes[line];
    kept = outcome;
    net::WipeSecret(outcome.Token);
    return kept;
}

void TPasswordCommands::Forget()
{
    Cancel();
    for (auto& [line, outcome] : FOutcomes)
        net::WipeSecret(outcome.Token);
    FOutcomes.clear();
}

void TPasswordCommands::Cancel()
{
    if (!FCommand.Running())
        return;
    FCommand.Cancel();
    FCancelled = true;
}

bool SmtpPasswordFromCommand(const TDeliveryContext& context, smtp::SendMail& mail,
                             const mailboxes::TSetupForm& setup)
{
    if (mail.SMTP_User.empty() || !mail.Token_Command.empty())
        return true;
    const std::string command = setup.ReadSMTPPasswordCommand();
    if (host::Trim(command).empty())
        return true;
    std::string why;
    if (context.PasswordFromCommand(command, mail.SMTP_Password, why))
        return true;
    if (context.StopAsked())
        return false;  // stopped while the command ran: nothing failed
    context.FailServer(mail.SMTP_Server(), "ERROR !!! SMTP server " + mail.SMTP_Server() + ": " + why
                                               + "; nothing goes through it in this phase.");
    return false;
}

}  // namespace fervane::delivery
