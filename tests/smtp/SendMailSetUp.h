#pragma once

#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"

namespace fervane::smtp {

// A SendMail aimed at a scripted server with short time-outs, sender a@x,
// recipient r@y and the one text line "L1".
inline void AimAt(SendMail& mail, const fixtures::ScriptedServer& server)
{
    mail.SetSMTP_Server(server.host());
    mail.SetSMTP_Port(server.port());
    mail.TimeoutConnect = 5;
    mail.TimeoutArp = 5;
    mail.FROM_Address = "a@x";
    mail.TO_Address = "r@y";
    mail.MailText = {"L1"};
}

}  // namespace fervane::smtp
