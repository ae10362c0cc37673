#pragma once

#include "settings/TlsMode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fervane::settings {

// Where a mailbox's messages go: forwarded by SMTP to its destination
// addresses, put into a folder of an IMAP account, written into a local
// Maildir, handed to a local delivery program, or given to an LMTP server
// for the destination addresses. Unknown: the file
// names neither; such a mailbox fails its check, so nothing of it is
// delivered anywhere (its mail stays stored) until the user chooses, and a
// save leaves the stored value as it was written.
enum class TDeliverTo { Smtp = 0, Imap = 1, Unknown = 2, Maildir = 3, Mda = 4, Lmtp = 5 };

// The settings of one mailbox (its section of the configuration file).
struct TMailboxSettings {
    std::string FServer;
    std::int32_t FPort = 0;
    std::int32_t FTimeout = 0;
    std::string FUserID;
    std::string FPassword;  // plain text in memory, scrambled in the file
    bool FLeaveOnServer = false;
    std::vector<std::string> FToAddresses;
    bool FUseLog = false;
    // Secure connection: the keys are stored only when they differ from the
    // plain default, so a mailbox without TLS keeps its section as it was.
    TTlsMode FSecurity = TTlsMode::None;
    std::string FCertificateSHA256;
    std::string FTokenCommand;
    // A command whose first line of output is the POP3 password (a password
    // manager); set, it takes the place of FPassword.
    std::string FPasswordCommand;
    // Delivery into an IMAP folder instead of SMTP forwarding ("Deliver To").
    TDeliverTo FDeliverTo = TDeliverTo::Smtp;
    std::string FImapServer;
    std::int32_t FImapPort = 0;  // 0: 993 with TLS, 143 otherwise
    TTlsMode FImapSecurity = TTlsMode::Implicit;
    std::string FImapUser;
    std::string FImapPassword;   // plain text in memory, stored like FPassword
    std::string FImapFolder = "INBOX";
    std::string FImapCertificateSHA256;
    std::string FImapTokenCommand;
    std::string FImapPasswordCommand;  // as FPasswordCommand, for the IMAP account
    // With FLeaveOnServer: a message is deleted from the server once it was
    // forwarded at least this many days ago (0: never).
    std::int32_t FDeleteAfterDays = 0;
    // At most this many new messages fetched per session (0: all).
    std::int32_t FMaxMessagesPerSession = 0;
    // The Maildir of "Deliver To=Maildir", as written ("~" is expanded when
    // a message is delivered).
    std::string FMaildirPath;
    // The delivery program of "Deliver To=MDA": a command line run without a
    // shell, %F standing for the envelope sender, %T for the destination.
    std::string FMdaCommand;
    // The LMTP server of "Deliver To=LMTP": host:port, or the path of a Unix
    // socket.
    std::string FLmtpServer;
    // Port and time-out are values the user entered (the mailbox dialog):
    // saving then replaces a stored number that could not be used, which
    // other saves leave as it stands (the default serves in memory only).
    bool FNumbersEntered = false;

    bool operator==(const TMailboxSettings&) const = default;
};

}  // namespace fervane::settings
