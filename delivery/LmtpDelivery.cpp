// Delivery of a mailbox's waiting messages to an LMTP server: the loop of the
// SMTP forwarding, on the component in LMTP mode.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "delivery/Disposal.h"
#include "delivery/ForwardLoop.h"
#include "delivery/LmtpServer.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "smtp/SendMail.h"
#include "support/host/Convert.h"
#include "support/host/EventLoop.h"

#include <string>

namespace fervane::delivery {

TLmtpAddress ParseLmtpServer(const std::string& server)
{
    TLmtpAddress address;
    const std::size_t colon = server.rfind(':');
    if (server.starts_with('/') || colon == std::string::npos) {
        address.Host = server;
        return address;
    }
    address.Host = server.substr(0, colon);
    if (address.Host.size() >= 2 && address.Host.front() == '[' && address.Host.back() == ']')
        address.Host = address.Host.substr(1, address.Host.size() - 2);
    std::int32_t port = 0;
    host::TryStrToInt(server.substr(colon + 1), port);
    address.Port = static_cast<std::uint16_t>(port);
    return address;
}

namespace {

// The component as this mailbox's phase uses it: its server, the SMTP
// time-out, no TLS and no login (LMTP has no keys for them).
void Configure(smtp::SendMail& lmtp, const mailboxes::TPOP3Box& box, const mailboxes::TSetupForm& setup)
{
    lmtp.Lmtp = true;
    lmtp.KeepConnectionOpen = true;
    const TLmtpAddress address = ParseLmtpServer(host::Trim(box.FLmtpServer));
    lmtp.SetMail_Server(address.Host);
    if (address.Port != 0)
        lmtp.SetSMTP_Port(address.Port);
    std::int32_t timeout = setup.ReadSMTPTimeout();
    if (timeout < 1)
        timeout = 60;
    lmtp.TimeoutConnect = timeout;
    lmtp.TimeoutArp = timeout;
    lmtp.Security = settings::TTlsMode::None;
    lmtp.SMTP_User.clear();
    lmtp.SMTP_Password.clear();
    lmtp.Certificate_SHA256.clear();
    lmtp.Token_Command.clear();
    lmtp.HELO_Name = setup.ReadHELOName();
}

// The connection kept for the mailbox's messages ends with QUIT (bounded by
// the idle time-out; Stop cancels it).
void EndSession(smtp::SendMail& lmtp)
{
    lmtp.QuitSession();
    while (lmtp.Busy())
        host::WaitMessage();
    lmtp.AbortSession();
    lmtp.CloseSocket();
}

}  // namespace

void DeliverByLmtp(const TDeliveryContext& context, mailboxes::TPOP3Box& box, smtp::SendMail& lmtp,
                   std::int32_t& count)
{
    const std::string section = LoadForPhase(context, box);
    if (!context.Setup || box.FMessages.empty())
        return;
    mailboxes::TSetupForm& setup = *context.Setup;
    // The server failed for an earlier mailbox of this phase.
    if (DestinationFailed(setup, box)) {
        context.Log("Mailbox skipped !");
        return;
    }
    Configure(lmtp, box, setup);
    TSendWay way;
    way.FailedKey = FailedLmtpServerKey(box);
    way.EndsOnOpening = true;
    SendWaiting(context, box, section, setup, lmtp, way, count);
    EndSession(lmtp);
}

}  // namespace fervane::delivery
