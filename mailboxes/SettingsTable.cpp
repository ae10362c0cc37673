#include "mailboxes/SettingsTable.h"

#include "mailboxes/AddressChecks.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"
#include "support/host/Convert.h"

namespace fervane::mailboxes {

using namespace settings;

namespace {

using K = TSettingKind;
using Problem = std::optional<TProblemText>;
using S = TSettings;
using M = TMailboxSettings;

bool IntegerIn(const std::string& text, TNumberRange range)
{
    std::int32_t value = 0;
    return host::TryStrToInt(text, value) && range.Holds(value);
}

Problem Fails(bool passed, const char* langKey, const char* text)
{
    return passed ? Problem() : TProblemText{langKey, text};
}

// The size limit at the moment of use: a field that holds no number or one
// out of range gives 1024.
std::int32_t SizeLimitDefault(const S& s)
{
    const std::int32_t entered = host::StrToIntDef(s.MessageSizeLimit, 1024);
    return kSizeLimitRange.Holds(entered) ? entered : 1024;
}

const TSettingRow<S> kMainOptionRows[] = {
    {.key = kDeliveryInterval, .kind = K::Number, .member = &S::DeliveryInterval, .fallback = "5",
     .range = kIntervalRange},
    {.key = kSMTPServer, .kind = K::Text, .member = &S::SMTPServer,
     .check = [](const S& s) { return Fails(!s.SMTPServer.empty(), "sESmtpMustSpec", "SMTP server must be specified!"); },
     .control = "edtSMTPServer"},
    {.key = kSMTPPort, .kind = K::Number, .member = &S::SMTPPort, .fallback = "25", .range = kPortRange,
     .fallbackOf = [](const S& s) { return DefaultPort(s.SMTPSecurity, true); },
     .check = [](const S& s) { return Fails(IntegerIn(s.SMTPPort, kPortRange), "sESmtpPortInt", "SMTP port must be integer value!"); },
     .control = "edtSMTPPort"},
    {.key = kSMTPTimeout, .kind = K::Number, .member = &S::SMTPTimeout, .fallback = "60", .range = kTimeoutRange,
     .check = [](const S& s) {
         return Fails(IntegerIn(s.SMTPTimeout, kTimeoutRange), "sETimeoutInt",
                      "Timeout must be integer value between 1 and 600 !");
     },
     .control = "edtSMTPTimeout"},
    {.key = kSMTPSecurity, .kind = K::Security, .member = &S::SMTPSecurity, .smtp = true},
    {.key = kSMTPUser, .kind = K::Text, .member = &S::SMTPUser, .optional = true},
    {.key = kSMTPPassword, .kind = K::Password, .member = &S::SMTPPassword, .optional = true},
    {.key = kSMTPCertificateSHA256, .kind = K::Text, .member = &S::SMTPCertificateSHA256, .optional = true},
    {.key = kSMTPTokenCommand, .kind = K::Text, .member = &S::SMTPTokenCommand, .optional = true},
    {.key = kSMTPEnvelopeSender, .kind = K::Text, .member = &S::SMTPEnvelopeSender, .optional = true,
     .check = [](const S& s) { return EnvelopeSenderProblem(s.SMTPEnvelopeSender); },
     .page = TSetupPage::tstAdvanced, .control = "edtEnvelopeSender"},
    {.key = kHELOName, .kind = K::Text, .member = &S::HELOName, .optional = true,
     .check = [](const S& s) {
         return Fails(HeloNameFits(s.HELOName), "sEHeloName",
                      "HELO name must be one host name (no blanks) of at most 255 characters!");
     },
     .page = TSetupPage::tstAdvanced, .control = "edtHeloName"},
    {.key = kWarnPostmaster, .kind = K::Flag, .member = &S::WarnPostmaster, .fallback = "0"},
    {.key = kBackupMessages, .kind = K::Flag, .member = &S::BackupMessages, .fallback = "0"},
    {.key = kSendAsAttachment, .kind = K::Flag, .member = &S::SendAsAttachment, .fallback = "0"},
    {.key = kPostmasterEmail, .kind = K::Text, .member = &S::PostmasterEmail,
     .check = [](const S& s) { return PostmasterProblem(s.WarnPostmaster, s.PostmasterEmail); },
     .page = TSetupPage::tstAdvanced, .control = "edtEmail"},
    {.key = kLogErrorsToFile, .kind = K::Flag, .member = &S::LogErrorsToFile, .fallback = "1"},
    {.key = kPreventLargeMessages, .kind = K::Flag, .member = &S::PreventLargeMessages, .fallback = "0"},
    {.key = kMessageSizeLimit, .kind = K::Number, .member = &S::MessageSizeLimit, .fallback = "1024",
     .range = kSizeLimitRange, .fallbackOf = SizeLimitDefault,
     .check = [](const S& s) {
         return Fails(!s.PreventLargeMessages || IntegerIn(s.MessageSizeLimit, kSizeLimitRange), "sESizeInt",
                      "Message size must be integer value between 10 and 51200 !");
     },
     .page = TSetupPage::tstAdvanced, .control = "edtLargeSize"},
    {.key = kKeepUndelivered, .kind = K::Flag, .member = &S::KeepUndelivered, .fallback = "0"},
    {.key = kSendImmediately, .kind = K::Flag, .member = &S::SendImmediately, .fallback = "0"},
    {.key = kDesktopNotifications, .kind = K::Flag, .member = &S::DesktopNotifications, .fallback = "1"},
};

const char* const kMainOptionChecks[] = {kSMTPServer,      kSMTPPort,           kSMTPTimeout, kMessageSizeLimit,
                                         kPostmasterEmail, kSMTPEnvelopeSender, kHELOName};

const TSettingRow<M> kMailboxRows[] = {
    {.key = kPOP3Server, .kind = K::Text, .member = &M::FServer},
    {.key = kPOP3Port, .kind = K::Number, .member = &M::FPort, .fallback = "110", .range = kPortRange,
     .fallbackOf = [](const M& m) { return DefaultPort(m.FSecurity, false); }},
    {.key = kPOP3Timeout, .kind = K::Number, .member = &M::FTimeout, .fallback = "60", .range = kTimeoutRange},
    {.key = kUserID, .kind = K::Text, .member = &M::FUserID},
    {.key = kUserPassword, .kind = K::Password, .member = &M::FPassword},
    {.key = kLeaveMessagesOnServer, .kind = K::Flag, .member = &M::FLeaveOnServer, .fallback = "0"},
    {.key = kUseLogFile, .kind = K::Flag, .member = &M::FUseLog, .fallback = "1"},
    {.key = kToAddress, .kind = K::List, .member = &M::FToAddresses},
    {.key = kPOP3Security, .kind = K::Security, .member = &M::FSecurity},
    {.key = kPOP3CertificateSHA256, .kind = K::Text, .member = &M::FCertificateSHA256, .optional = true},
    {.key = kPOP3TokenCommand, .kind = K::Text, .member = &M::FTokenCommand, .optional = true},
};

}  // namespace

std::span<const TSettingRow<TSettings>> MainOptionRows() { return kMainOptionRows; }
std::span<const char* const> MainOptionChecks() { return kMainOptionChecks; }
std::span<const TSettingRow<TMailboxSettings>> MailboxRows() { return kMailboxRows; }

}  // namespace fervane::mailboxes
