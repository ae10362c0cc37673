#pragma once

#include "settings/TlsMode.h"

#include <cstdint>
#include <string>

namespace fervane::settings {

// The program-wide settings ("Main Options"), as loaded or as entered. The
// numbers of text fields are kept as typed, so that a check can refuse
// them; the reads at the moment of use give them as numbers. The values
// here are the defaults of an empty file.
struct TSettings {
    std::int32_t DeliveryInterval = 5;  // minutes
    std::string SMTPServer;
    std::string SMTPPort = "25";
    std::string SMTPTimeout = "60";
    // Secure connection and login; the password in plain text (scrambled in
    // the file). Stored only when set, so a plain setup keeps its file.
    TTlsMode SMTPSecurity = TTlsMode::None;
    std::string SMTPUser;
    std::string SMTPPassword;
    std::string SMTPCertificateSHA256;
    std::string SMTPTokenCommand;
    std::string SMTPPasswordCommand;  // its first line of output is SMTPPassword
    std::string SMTPEnvelopeSender;
    std::string HELOName;
    bool WarnPostmaster = false;
    bool BackupMessages = false;
    bool SendAsAttachment = false;
    std::string PostmasterEmail;
    bool LogErrorsToFile = true;
    bool PreventLargeMessages = false;
    std::string MessageSizeLimit = "1024";  // units of 1024 bytes
    bool KeepUndelivered = false;
    bool SendImmediately = false;
    // Desktop notifications for failed deliveries and mailboxes that keep failing.
    bool DesktopNotifications = true;

    bool operator==(const TSettings&) const = default;
};

}  // namespace fervane::settings
