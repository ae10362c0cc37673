#include "mailboxes/SettingsTable.h"

#include "mailboxes/AddressChecks.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"

namespace fervane::mailboxes {
namespace {

using K = settings::TSettingKind;
using Problem = std::optional<settings::TProblemText>;
using S = settings::TSettings;
using M = settings::TMailboxSettings;

bool IntegerIn(const std::string& text, settings::TNumberRange range)
{
    std::int32_t value = 0;
    return host::TryStrToInt(text, value) && range.Holds(value);
}

Problem Fails(bool passed, const char* langKey, const char* text)
{
    return passed ? Problem() : settings::TProblemText{langKey, text};
}

// The size limit at the moment of use: a field that holds no number or one
// out of range gives 1024.
std::int32_t SizeLimitDefault(const S& s)
{
    const std::int32_t entered = host::StrToIntDef(s.MessageSizeLimit, 1024);
    return settings::kSizeLimitRange.Holds(entered) ? entered : 1024;
}

const settings::TSettingRow<S> kMainOptionRows[] = {
    {.key = settings::kDeliveryInterval, .kind = K::Number, .member = &S::DeliveryInterval, .fallback = "5",
     .range = settings::kIntervalRange},
    {.key = settings::kSMTPServer, .kind = K::Text, .member = &S::SMTPServer,
     .check = [](const S& s) { return Fails(!s.SMTPServer.empty(), "sESmtpMustSpec", "SMTP server must be specified!"); },
     .control = "edtSMTPServer"},
    {.key = settings::kSMTPPort, .kind = K::Number, .member = &S::SMTPPort, .fallback = "25", .range = settings::kPortRange,
     .fallbackOf = [](const S& s) { return settings::DefaultPort(s.SMTPSecurity, true); },
     .check = [](const S& s) { return Fails(IntegerIn(s.SMTPPort, settings::kPortRange), "sESmtpPortInt", "SMTP port must be integer value!"); },
     .control = "edtSMTPPort", .resetOnFailure = true},
    {.key = settings::kSMTPTimeout, .kind = K::Number, .member = &S::SMTPTimeout, .fallback = "60", .range = settings::kTimeoutRange,
     .check = [](const S& s) {
         return Fails(IntegerIn(s.SMTPTimeout, settings::kTimeoutRange), "sETimeoutInt",
                      "Timeout must be integer value between 1 and 600 !");
     },
     .control = "edtSMTPTimeout", .resetOnFailure = true},
    {.key = settings::kSMTPSecurity, .kind = K::Security, .member = &S::SMTPSecurity, .smtp = true},
    {.key = settings::kSMTPUser, .kind = K::Text, .member = &S::SMTPUser, .optional = true},
    {.key = settings::kSMTPPassword, .kind = K::Password, .member = &S::SMTPPassword, .optional = true},
    {.key = settings::kSMTPCertificateSHA256, .kind = K::Text, .member = &S::SMTPCertificateSHA256, .optional = true},
    {.key = settings::kSMTPTokenCommand, .kind = K::Text, .member = &S::SMTPTokenCommand, .optional = true},
    {.key = settings::kSMTPEnvelopeSender, .kind = K::Text, .member = &S::SMTPEnvelopeSender, .optional = true,
     .check = [](const S& s) {
         return Fails(AddressFits(s.SMTPEnvelopeSender), "sEEnvelopeSender",
                      "SMTP envelope sender must be one address of at most 254 characters!");
     },
     .page = settings::TSetupPage::tstAdvanced, .control = "edtEnvelopeSender"},
    {.key = settings::kHELOName, .kind = K::Text, .member = &S::HELOName, .optional = true,
     .check = [](const S& s) {
         return Fails(HeloNameFits(s.HELOName), "sEHeloName",
                      "HELO name must be one host name (no blanks) of at most 255 characters!");
     },
     .page = settings::TSetupPage::tstAdvanced, .control = "edtHeloName"},
    {.key = settings::kWarnPostmaster, .kind = K::Flag, .member = &S::WarnPostmaster, .fallback = "0"},
    {.key = settings::kBackupMessages, .kind = K::Flag, .member = &S::BackupMessages, .fallback = "0"},
    {.key = settings::kSendAsAttachment, .kind = K::Flag, .member = &S::SendAsAttachment, .fallback = "0"},
    {.key = settings::kPostmasterEmail, .kind = K::Text, .member = &S::PostmasterEmail,
     .check = [](const S& s) {
         if (s.WarnPostmaster && s.PostmasterEmail.empty())
             return Fails(false, "sEEmailMustSpec", "Postmaster e-mail must be specified!");
         return Fails(AddressFits(s.PostmasterEmail), "sEEmailTooLong",
                      "Postmaster e-mail must be one address of at most 254 characters!");
     },
     .page = settings::TSetupPage::tstAdvanced, .control = "edtEmail"},
    {.key = settings::kLogErrorsToFile, .kind = K::Flag, .member = &S::LogErrorsToFile, .fallback = "1"},
    {.key = settings::kPreventLargeMessages, .kind = K::Flag, .member = &S::PreventLargeMessages, .fallback = "0"},
    {.key = settings::kMessageSizeLimit, .kind = K::Number, .member = &S::MessageSizeLimit, .fallback = "1024",
     .range = settings::kSizeLimitRange, .fallbackOf = SizeLimitDefault,
     .check = [](const S& s) {
         return Fails(!s.PreventLargeMessages || IntegerIn(s.MessageSizeLimit, settings::kSizeLimitRange), "sESizeInt",
                      "Message size must be integer value between 10 and 51200 !");
     },
     .page = settings::TSetupPage::tstAdvanced, .control = "edtLargeSize", .resetOnFailure = true},
    {.key = settings::kKeepUndelivered, .kind = K::Flag, .member = &S::KeepUndelivered, .fallback = "0"},
    {.key = settings::kSendImmediately, .kind = K::Flag, .member = &S::SendImmediately, .fallback = "0"},
};

const char* const kMainOptionChecks[] = {settings::kSMTPServer,      settings::kSMTPPort,           settings::kSMTPTimeout, settings::kMessageSizeLimit,
                                         settings::kPostmasterEmail, settings::kSMTPEnvelopeSender, settings::kHELOName};

const settings::TSettingRow<M> kMailboxRows[] = {
    {.key = settings::kPOP3Server, .kind = K::Text, .member = &M::FServer},
    {.key = settings::kPOP3Port, .kind = K::Number, .member = &M::FPort, .fallback = "110", .range = settings::kPortRange,
     .fallbackOf = [](const M& m) { return settings::DefaultPort(m.FSecurity, false); }},
    {.key = settings::kPOP3Timeout, .kind = K::Number, .member = &M::FTimeout, .fallback = "60", .range = settings::kTimeoutRange},
    {.key = settings::kUserID, .kind = K::Text, .member = &M::FUserID},
    {.key = settings::kUserPassword, .kind = K::Password, .member = &M::FPassword},
    {.key = settings::kLeaveMessagesOnServer, .kind = K::Flag, .member = &M::FLeaveOnServer, .fallback = "0"},
    {.key = settings::kUseLogFile, .kind = K::Flag, .member = &M::FUseLog, .fallback = "1"},
    {.key = settings::kToAddress, .kind = K::List, .member = &M::FToAddresses},
    {.key = settings::kPOP3Security, .kind = K::Security, .member = &M::FSecurity},
    {.key = settings::kPOP3CertificateSHA256, .kind = K::Text, .member = &M::FCertificateSHA256, .optional = true},
    {.key = settings::kPOP3TokenCommand, .kind = K::Text, .member = &M::FTokenCommand, .optional = true},
};

}  // namespace

std::span<const settings::TSettingRow<settings::TSettings>> MainOptionRows() { return kMainOptionRows; }
std::span<const char* const> MainOptionChecks() { return kMainOptionChecks; }
std::span<const settings::TSettingRow<settings::TMailboxSettings>> MailboxRows() { return kMailboxRows; }

}  // namespace fervane::mailboxes
