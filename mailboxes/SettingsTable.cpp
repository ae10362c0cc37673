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

constexpr TNumberRange kDeleteAfterDaysRange{0, 3650};
constexpr TNumberRange kMaxMessagesRange{0, 1000000};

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
     .range = kIntervalRange,
     .help = "Minutes from one delivery to the next while the program runs (not used by `deliver_once`)."},
    {.key = kSMTPServer, .kind = K::Text, .member = &S::SMTPServer,
     .check = [](const S& s) { return Fails(!s.SMTPServer.empty(), "sESmtpMustSpec", "SMTP server must be specified!"); },
     .control = "edtSMTPServer",
     .help = "The server every message is forwarded through. Required.",
     .values = "a host name or address"},
    {.key = kSMTPPort, .kind = K::Number, .member = &S::SMTPPort, .fallback = "25", .range = kPortRange,
     .fallbackOf = [](const S& s) { return DefaultPort(s.SMTPSecurity, true); },
     .check = [](const S& s) { return Fails(IntegerIn(s.SMTPPort, kPortRange), "sESmtpPortInt", "SMTP port must be integer value!"); },
     .control = "edtSMTPPort",
     .help = "Without the key the port follows `SMTP Security`: 25, 587 with STARTTLS, 465 with TLS."},
    {.key = kSMTPTimeout, .kind = K::Number, .member = &S::SMTPTimeout, .fallback = "60", .range = kTimeoutRange,
     .check = [](const S& s) {
         return Fails(IntegerIn(s.SMTPTimeout, kTimeoutRange), "sETimeoutInt",
                      "Timeout must be integer value between 1 and 600 !");
     },
     .control = "edtSMTPTimeout",
     .help = "Seconds the SMTP server may stay silent before the session counts as failed."},
    {.key = kSMTPSecurity, .kind = K::Security, .member = &S::SMTPSecurity, .smtp = true,
     .help = "`STARTTLS`: plain connection, then STARTTLS (port 587); `TLS`: TLS from the first byte (port 465). "
             "An unknown value counts as `STARTTLS`, never as plain text."},
    {.key = kSMTPUser, .kind = K::Text, .member = &S::SMTPUser, .optional = true,
     .help = "Login at the SMTP server (AUTH PLAIN or LOGIN); absent: no login.",
     .values = "text"},
    {.key = kSMTPPassword, .kind = K::Password, .member = &S::SMTPPassword, .optional = true,
     .help = "The password of `SMTP User`."},
    {.key = kSMTPCertificateSHA256, .kind = K::Text, .member = &S::SMTPCertificateSHA256, .optional = true,
     .help = "Accept exactly this certificate (a server's own, self-signed one) and no other.",
     .values = "64 hex digits (`:` allowed)"},
    {.key = kSMTPTokenCommand, .kind = K::Text, .member = &S::SMTPTokenCommand, .optional = true,
     .help = "OAuth2 helper run without a shell; its standard output is the access token (AUTH XOAUTH2 or "
             "OAUTHBEARER, TLS only).",
     .values = "a command line"},
    {.key = kSMTPEnvelopeSender, .kind = K::Text, .member = &S::SMTPEnvelopeSender, .optional = true,
     .check = [](const S& s) { return EnvelopeSenderProblem(s.SMTPEnvelopeSender); },
     .page = TSetupPage::tstAdvanced, .control = "edtEnvelopeSender",
     .help = "The reverse path (`MAIL FROM`) of every forwarded message instead of its `From:` address; the "
             "message itself is not changed.",
     .values = "one address"},
    {.key = kHELOName, .kind = K::Text, .member = &S::HELOName, .optional = true,
     .check = [](const S& s) {
         return Fails(HeloNameFits(s.HELOName), "sEHeloName",
                      "HELO name must be one host name (no blanks) of at most 255 characters!");
     },
     .page = TSetupPage::tstAdvanced, .control = "edtHeloName",
     .help = "The name given in EHLO/HELO; absent: this computer's fully qualified name, else the connection's "
             "address.",
     .values = "a host name (no blanks)"},
    {.key = kWarnPostmaster, .kind = K::Flag, .member = &S::WarnPostmaster, .fallback = "0",
     .help = "Mail `Postmaster Email` a warning about every delivery problem."},
    {.key = kBackupMessages, .kind = K::Flag, .member = &S::BackupMessages, .fallback = "0",
     .help = "Keep forwarded messages in `Backup/` instead of deleting them."},
    {.key = kSendAsAttachment, .kind = K::Flag, .member = &S::SendAsAttachment, .fallback = "0",
     .help = "Forward each message as the attachment of a short covering message instead of as it is."},
    {.key = kPostmasterEmail, .kind = K::Text, .member = &S::PostmasterEmail,
     .check = [](const S& s) { return PostmasterProblem(s.WarnPostmaster, s.PostmasterEmail); },
     .page = TSetupPage::tstAdvanced, .control = "edtEmail",
     .help = "Where the warnings go; required while `Warn Postmaster` is 1.",
     .values = "one address"},
    {.key = kLogErrorsToFile, .kind = K::Flag, .member = &S::LogErrorsToFile, .fallback = "1",
     .help = "Write every error to `Log/error.log`."},
    {.key = kPreventLargeMessages, .kind = K::Flag, .member = &S::PreventLargeMessages, .fallback = "0",
     .help = "Leave messages larger than `Message Size Limit` on the server, unfetched."},
    {.key = kMessageSizeLimit, .kind = K::Number, .member = &S::MessageSizeLimit, .fallback = "1024",
     .range = kSizeLimitRange, .fallbackOf = SizeLimitDefault,
     .check = [](const S& s) {
         return Fails(!s.PreventLargeMessages || IntegerIn(s.MessageSizeLimit, kSizeLimitRange), "sESizeInt",
                      "Message size must be integer value between 10 and 51200 !");
     },
     .page = TSetupPage::tstAdvanced, .control = "edtLargeSize",
     .help = "The limit of `Prevent Large Messages`, in KB (1024 bytes)."},
    {.key = kKeepUndelivered, .kind = K::Flag, .member = &S::KeepUndelivered, .fallback = "0",
     .help = "Keep messages refused for good in `Undelivered/` also after the postmaster was warned about them."},
    {.key = kSendImmediately, .kind = K::Flag, .member = &S::SendImmediately, .fallback = "0",
     .help = "Forward the messages a download phase fetched in the same cycle; otherwise cycles take turns at "
             "downloading and forwarding."},
    {.key = kDesktopNotifications, .kind = K::Flag, .member = &S::DesktopNotifications, .fallback = "1",
     .help = "Tell the desktop about undelivered messages and mailboxes that keep failing."},
};

const char* const kMainOptionChecks[] = {kSMTPServer,      kSMTPPort,           kSMTPTimeout, kMessageSizeLimit,
                                         kPostmasterEmail, kSMTPEnvelopeSender, kHELOName};

const TSettingRow<M> kMailboxRows[] = {
    {.key = kPOP3Server, .kind = K::Text, .member = &M::FServer,
     .help = "The POP3 server of the mailbox. Required.",
     .values = "a host name or address"},
    {.key = kPOP3Port, .kind = K::Number, .member = &M::FPort, .fallback = "110", .range = kPortRange,
     .fallbackOf = [](const M& m) { return DefaultPort(m.FSecurity, false); },
     .help = "Without the key: 110, or 995 with `POP3 Security=TLS`."},
    {.key = kPOP3Timeout, .kind = K::Number, .member = &M::FTimeout, .fallback = "60", .range = kTimeoutRange,
     .help = "Seconds the POP3 server may stay silent before the session counts as failed."},
    {.key = kUserID, .kind = K::Text, .member = &M::FUserID,
     .help = "The login name at the POP3 server.",
     .values = "text"},
    {.key = kUserPassword, .kind = K::Password, .member = &M::FPassword,
     .help = "The login password."},
    {.key = kLeaveMessagesOnServer, .kind = K::Flag, .member = &M::FLeaveOnServer, .fallback = "0",
     .help = "Do not delete fetched messages on the server; the ids already seen are kept in `<mailbox>.uid`."},
    {.key = kUseLogFile, .kind = K::Flag, .member = &M::FUseLog, .fallback = "1",
     .help = "Write what the mailbox fetches and forwards to `Log/<mailbox>.log`."},
    {.key = kToAddress, .kind = K::List, .member = &M::FToAddresses,
     .help = "The destinations, one per key: `To Address 0`, `To Address 1`, ... At least one is required.",
     .values = "`local-part@domain`, optionally `|Display Name`"},
    {.key = kPOP3Security, .kind = K::Security, .member = &M::FSecurity,
     .help = "`STLS`: plain connection, then STLS (port 110); `TLS`: TLS from the first byte (port 995). An "
             "unknown value counts as `STLS`, never as plain text."},
    {.key = kPOP3CertificateSHA256, .kind = K::Text, .member = &M::FCertificateSHA256, .optional = true,
     .help = "Accept exactly this certificate (a server's own, self-signed one) and no other.",
     .values = "64 hex digits (`:` allowed)"},
    {.key = kPOP3TokenCommand, .kind = K::Text, .member = &M::FTokenCommand, .optional = true,
     .help = "OAuth2 helper run without a shell; its standard output is the access token, sent with AUTH XOAUTH2 "
             "instead of USER/PASS (TLS only).",
     .values = "a command line"},
    {.key = kDeleteAfterDays, .kind = K::Number, .member = &M::FDeleteAfterDays, .fallback = "0",
     .range = kDeleteAfterDaysRange, .optional = true,
     .help = "With `Leave Messages On Server=1`: delete a message from the server once it was forwarded at least "
             "this many days ago (0: never). Messages refused for good count as forwarded once they are kept in "
             "`Undelivered/`. Messages forwarded while the key was 0 (or by an older version) count from the first "
             "download with the key set."},
    {.key = kMaxMessagesPerSession, .kind = K::Number, .member = &M::FMaxMessagesPerSession, .fallback = "0",
     .range = kMaxMessagesRange, .optional = true,
     .help = "Fetch at most this many new messages in one session, the oldest (lowest numbers) first; the rest "
             "follow in the next cycles (0: all)."},
};

}  // namespace

std::span<const TSettingRow<TSettings>> MainOptionRows() { return kMainOptionRows; }
std::span<const char* const> MainOptionChecks() { return kMainOptionChecks; }
std::span<const TSettingRow<TMailboxSettings>> MailboxRows() { return kMailboxRows; }

}  // namespace fervane::mailboxes
