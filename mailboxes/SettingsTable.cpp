/*
 * Describes each key of the configuration file as one table row: the member that holds its value,
 * its kind, and where needed a fallback, range, check, dialog control and help text. Code that
 * loads, saves or checks settings gets the tables as spans and walks them or looks up a row by its
 * key. The order of the checks is kept apart from the order of the rows, in two lists of keys. A
 * check looks at the whole settings object, so it can depend on other members, and gives back
 * nothing when the value passes, else a language key with an English text.
 */
#include "mailboxes/SettingsTable.h"

#include "mailboxes/AddressChecks.h"
#include "net/TlsSession.h"
#include "net/TokenCommand.h"
#include "settings/DeliverTo.h"
#include "settings/SecuritySetting.h"
#include "settings/SettingsKeys.h"
#include "support/host/Convert.h"

#include <algorithm>
#include <string_view>

namespace fervane::mailboxes {

using namespace settings;

namespace {

using K = TSettingKind;
using Problem = std::optional<TProblemText>;
using S = TSettings;
using M = TMailboxSettings;

// Zero has to be in the range: it is the fallback and means that no message is deleted for its
// age.
constexpr TNumberRange kDeleteAfterDaysRange{0, 3650};
// Zero is the fallback here too and means no limit, so the lower bound must let it through.
constexpr TNumberRange kMaxMessagesRange{0, 1000000};

// Number settings are held as the text that was entered, so a check has to convert them before it
// can compare them with a range.
bool IntegerIn(const std::string& text, TNumberRange range)
{
    std::int32_t value = 0;
    // The conversion comes first, so the initial 0 is not mistaken for an entry when the text is
    // no number. With bounds of 1 and 600, "60" passes, "700" fails at the range and "sixty" at
    // the conversion.
    return host::TryStrToInt(text, value) && range.Holds(value);
}

// Turns the outcome of a test into the result of a check. Callers pass the condition that should
// hold, not the one that is wrong, which is why many checks below begin with a negated "does not
// apply" part.
Problem Fails(bool passed, const char* langKey, const char* text)
{
    // Problem() gives this arm the optional type, to which the other arm converts; std::nullopt
    // and a TProblemText would have no common type.
    return passed ? Problem() : TProblemText{langKey, text};
}

// The size limit at the moment of use: a field that holds no number or one
// out of range gives 1024.
std::int32_t SizeLimitDefault(const S& s)
{
    // Text that is no number becomes 1024 at this step, so the range test below deals with both
    // kinds of bad entry.
    const std::int32_t entered = host::StrToIntDef(s.MessageSizeLimit, 1024);
    // The check's message gives the bounds as 10 and 51200: an entry of 5 therefore yields 1024,
    // while 2048 stays 2048.
    return kSizeLimitRange.Holds(entered) ? entered : 1024;
}

// A command line splits into words (its quotes closed).
Problem CommandFits(const std::string& command, const char* langKey, const char* text)
{
    // The words are not used afterwards; only whether the split succeeds counts.
    std::vector<std::string> words;
    return Fails(net::SplitCommandLine(command, words), langKey, text);
}

// Designated initializers must follow the order in which TSettingRow declares its members, and a
// member left out keeps its default. Where a row has fallbackOf, its default is worked out from
// the settings object: the SMTP port depends on SMTPSecurity, so with STARTTLS it is 587.
// ReadSMTPPort reads the security before the port for this reason.
const TSettingRow<S> kMainOptionRows[] = {
    {.key = kDeliveryInterval, .kind = K::Number, .member = &S::DeliveryInterval, .fallback = "5",
     .range = kIntervalRange,
     .help = "Minutes from one delivery to the next while the program runs (not used by `deliver_once`)."},
    {.key = kSMTPServer, .kind = K::Text, .member = &S::SMTPServer,
     .check = [](const S& s) { return Fails(!s.SMTPServer.empty(), "sESmtpMustSpec", "SMTP server must be specified!"); },
     .control = "edtSMTPServer",
     .help = "The server every message is forwarded through, and the postmaster's warnings. Required unless "
             "no mailbox has `Deliver To=SMTP` and `Warn Postmaster` is 0.",
     .values = "a host name or address"},
    {.key = kSMTPPort, .kind = K::Number, .member = &S::SMTPPort, .fallback = "25", .range = kPortRange,
     .fallbackOf = [](const S& s) { return DefaultPort(s.SMTPSecurity, true); },
     .check = [](const S& s) { return Fails(IntegerIn(s.SMTPPort, kPortRange), "sESmtpPortInt", "SMTP port must be integer value!"); },
     .control = "edtSMTPPort",
     .help = "Without the key the port follows `SMTP Security`: 25, 587 with STARTTLS, 465 with TLS."},
    {.key = kSMTPTimeout, .kind = K::Number, .member = &S::SMTPTimeout, .fallback = "60", .range = kTimeoutRange,
     .check = [](const S& s) {
         // Tests the text as entered, so "0" or "601" is reported to the user instead of being
         // quietly moved to the nearest bound.
         return Fails(IntegerIn(s.SMTPTimeout, kTimeoutRange), "sETimeoutInt",
                      "Timeout must be integer value between 1 and 600 !");
     },
     .control = "edtSMTPTimeout",
     .help = "Seconds the SMTP server may stay silent before the session counts as failed; also the time-out of "
             "the IMAP delivery (lookup, connect, each reply)."},
    {.key = kSMTPSecurity, .kind = K::Security, .member = &S::SMTPSecurity, .smtp = true,
     .help = "`STARTTLS`: plain connection, then STARTTLS (port 587); `TLS`: TLS from the first byte (port 465). "
             "An unknown value counts as `STARTTLS`, never as plain text."},
    {.key = kSMTPUser, .kind = K::Text, .member = &S::SMTPUser, .optional = true,
     .help = "Login at the SMTP server (AUTH PLAIN or LOGIN); absent: no login.",
     .values = "text"},
    {.key = kSMTPPassword, .kind = K::Password, .member = &S::SMTPPassword, .optional = true,
     .help = "The password of `SMTP User`."},
    {.key = kSMTPPasswordCommand, .kind = K::Text, .member = &S::SMTPPasswordCommand, .optional = true,
     .check = [](const S& s) {
         // The command is split but not started. A wrong program name or a failing password
         // manager therefore passes here and shows only when the password is needed.
         return CommandFits(s.SMTPPasswordCommand, "sEPassCommand", "The password command has a quote that is not closed!");
     },
     .control = "edtSMTPPasswordCommand",
     .help = "A command run without a shell (a password manager) whose first line of output is the password of "
             "`SMTP User`, used instead of `SMTP Password`. Run once per phase; never stored or logged. A failure "
             "or a run past 30 seconds fails the SMTP server for that phase: the messages wait.",
     .values = "a command line"},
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
         // The name becomes the single argument of an EHLO or HELO command, where a blank would
         // cut it short.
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
         // The number matters only while large messages are held back, so with that option off
         // even "abc" passes. SizeLimitDefault gives 1024 for such an entry.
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

// The order decides which problem the user sees first, since MainOptionsValid reports one and
// stops. The SMTP server has to stay in front, because MainOptionChecks(false) leaves it out by
// skipping one entry. A new row with a check needs its key in this list too, or MainOptionsValid
// does not make the check.
constexpr const char* kMainOptionChecks[] = {kSMTPServer,      kSMTPPort,           kSMTPTimeout, kMessageSizeLimit,
                                         kPostmasterEmail, kSMTPEnvelopeSender, kHELOName,    kSMTPPasswordCommand};

// The IMAP keys are checked only for a mailbox that delivers into a folder.
bool ByImap(const M& m) { return m.FDeliverTo == TDeliverTo::Imap; }

// An LMTP server is host:port ([address]:port for IPv6) or the full path of
// a Unix socket.
bool LmtpServerFits(const M& m)
{
    // A half-filled LMTP server must not hold back a mailbox that delivers into a Maildir, so the
    // field is not looked at for other ways of delivery.
    if (m.FDeliverTo != TDeliverTo::Lmtp)
        return true;
    // Trimming first keeps a blank at either end from hiding the leading slash or counting as a
    // blank inside the name.
    const std::string server = host::Trim(m.FLmtpServer);
    // A Unix socket address has 108 bytes for the path, one of them for the closing NUL, so 107
    // bytes pass and 108 fail. A lone "/" is not taken as a path; it has no colon either and fails
    // further down.
    if (server.size() > 1 && server.front() == '/')
        return server.size() < 108;  // what a Unix socket address holds
    // The last colon is the one before the port, as an IPv6 address has colons of its own: in
    // "[::1]:24" it is found at index 5, which leaves "24" as the port.
    const std::size_t colon = server.rfind(':');
    // Refuses a name without a port ("mail"), a port without a host (":24") and a blank anywhere
    // in the text.
    if (colon == std::string::npos || colon == 0 || server.find_first_of(" \t") != std::string::npos)
        return false;
    std::int32_t port = 0;
    // Everything after the colon must be a number, so "localhost:24" passes and "localhost:lmtp"
    // fails. Port 0 is refused separately, whatever kPortRange allows, because nothing can be
    // reached at it.
    return host::TryStrToInt(server.substr(colon + 1), port) && kPortRange.Holds(port) && port > 0;
}

// A Maildir is named by its full path or one in the user's home; a relative
// one would depend on the folder the program was started in.
bool MaildirPathFits(const M& m)
{
    // As with the LMTP server, a blank before the slash or tilde does not spoil a good path.
    const std::string path = host::Trim(m.FMaildirPath);
    // The first test lets mailboxes with another way of delivery pass. For a Maildir,
    // "/home/user/Maildir", "~" and "~/Maildir" pass, while "Maildir", "~user/Maildir" and a lone
    // "/" fail. An empty field fails as well, so a missing path needs no check of its own.
    return m.FDeliverTo != TDeliverTo::Maildir || (path.size() > 1 && path.front() == '/') || path == "~"
           || path.starts_with("~/");
}

// A folder name goes into a quoted string of the APPEND command: no line
// break or other control character, and of a length servers take.
bool FolderFits(const std::string& folder)
{
    // The limit counts bytes, not characters: 128 accented letters of two bytes each in UTF-8 make
    // 256 and are refused.
    if (folder.empty() || folder.size() > kImapFolderLimit)
        return false;
    // The cast is needed where char is signed. Bytes of a UTF-8 sequence would be negative there
    // (0xC3 is -61), count as less than 0x20 and make names with letters outside ASCII fail.
    return std::none_of(folder.begin(), folder.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An empty pin fits because pinning a certificate is optional. For other text NormalizeFingerprint
// decides, its empty result meaning that the text is no fingerprint.
bool PinFits(const std::string& pin)
{
    return host::Trim(pin).empty() || !net::NormalizeFingerprint(host::Trim(pin)).empty();
}

// The POP3 and IMAP ports follow their own security through different functions, since the port
// numbers differ: TLS means 995 for POP3 but 993 for IMAP. The IMAP security row sets smtp
// although no SMTP is involved; in SecurityText the flag of that name selects the word STARTTLS,
// which IMAP uses, over the POP3 word STLS.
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
     .help = "The destinations, one per key: `To Address 0`, `To Address 1`, ... At least one is required with "
             "`Deliver To=SMTP` and `LMTP`, and with `MDA` when `MDA Command` holds `%T`; not used otherwise.",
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
    {.key = kPOP3PasswordCommand, .kind = K::Text, .member = &M::FPasswordCommand, .optional = true,
     .check = [](const M& m) {
         // Unlike the IMAP password command, this one is tested whatever the way of delivery,
         // because mail is fetched over POP3 in each case.
         return CommandFits(m.FPasswordCommand, "sEPassCommand", "The password command has a quote that is not closed!");
     },
     .control = "edtPasswordCommand",
     .help = "A command run without a shell (a password manager) whose first line of output is the POP3 password, "
             "used instead of `User Password`. Run once per phase; never stored or logged. A failure or a run past "
             "30 seconds fails the mailbox's login for that phase: no connection is made, and no other mailbox runs the "
             "same command again in it.",
     .values = "a command line"},
    {.key = kDeliverTo, .kind = K::DeliverTo, .member = &M::FDeliverTo, .fallback = "SMTP", .omitDefault = true,
     .check = [](const M& m) {
         // A text that names no known way is kept apart as Unknown instead of being taken for
         // SMTP, so a typing error does not send mail along a way the user did not choose.
         return Fails(m.FDeliverTo != TDeliverTo::Unknown, "sEDeliverTo",
                      "Deliver To must be SMTP, IMAP, Maildir, MDA or LMTP; until it is, nothing of this mailbox is "
                      "delivered!");
     },
     .control = "cbxDeliverTo",
     .help = "`SMTP`: forward every message to the `To Address` destinations through the SMTP server; `IMAP`: put "
             "it byte for byte into `IMAP Folder` of the IMAP account instead (the destinations are not used); "
             "`Maildir`: write it into the local Maildir `Maildir Path`, with LF line ends, nothing added; "
             "`MDA`: give it to the local delivery program `MDA Command`; `LMTP`: give it to the LMTP server "
             "`LMTP Server` for the `To Address` destinations. "
             "Letter case does not count. Any other value is refused: the mailbox's mail stays stored and nothing "
             "of it is delivered until the value is mended.",
     .values = "`SMTP`, `IMAP`, `Maildir`, `MDA` or `LMTP`"},
    {.key = kIMAPServer, .kind = K::Text, .member = &M::FImapServer, .optional = true,
     .check = [](const M& m) {
         // The form "not by IMAP, or the condition holds" recurs in the IMAP rows: a mailbox that
         // delivers another way passes with these fields empty. Trimming makes a field of blanks
         // count as empty.
         return Fails(!ByImap(m) || !host::Trim(m.FImapServer).empty(), "sEImapMustSpec",
                      "IMAP server must be specified!");
     },
     .control = "edtImapServer",
     .help = "The IMAP server of the account the messages go into; required with `Deliver To=IMAP`. Its lookup, "
             "connect and every reply are bounded by `SMTP Timeout` of `[Main Options]`.",
     .values = "a host name or address"},
    {.key = kIMAPPort, .kind = K::Number, .member = &M::FImapPort, .fallback = "993", .range = kPortRange,
     .fallbackOf = [](const M& m) { return DefaultImapPort(m.FImapSecurity); }, .omitDefault = true,
     .control = "edtImapPort",
     .help = "Without the key: 993 with `IMAP Security=TLS`, 143 otherwise."},
    {.key = kIMAPSecurity, .kind = K::Security, .member = &M::FImapSecurity, .fallback = "TLS", .smtp = true,
     .help = "`TLS`: TLS from the first byte (port 993), the default, unlike `POP3 Security`; `STARTTLS`: plain "
             "connection, then STARTTLS (port 143), never a plain fallback; `None`: plain text throughout. An "
             "unknown value counts as `STARTTLS`, never as plain text."},
    {.key = kIMAPUser, .kind = K::Text, .member = &M::FImapUser, .optional = true,
     .check = [](const M& m) {
         // The user is needed even when a token replaces the password, since XOAUTH2 sends the
         // account name together with the token.
         return Fails(!ByImap(m) || !host::Trim(m.FImapUser).empty(), "sEImapUserMustSpec",
                      "IMAP user must be specified!");
     },
     .control = "edtImapUser",
     .help = "The login name at the IMAP server (LOGIN, or the account of the token); required with "
             "`Deliver To=IMAP`.",
     .values = "text"},
    {.key = kIMAPPassword, .kind = K::Password, .member = &M::FImapPassword, .optional = true,
     .check = [](const M& m) {
         // One of three sources is enough: the stored password, a token command or a password
         // command. The password is not trimmed, as blanks can be part of it, whereas a command
         // made of blanks counts as missing.
         return Fails(!ByImap(m) || !m.FImapPassword.empty() || !host::Trim(m.FImapTokenCommand).empty()
                          || !host::Trim(m.FImapPasswordCommand).empty(),
                      "sEImapPassMustSpec", "IMAP password must be specified!");
     },
     .control = "edtImapPassword",
     .help = "The password of `IMAP User` (often an app password of the provider); not needed with `IMAP Token "
             "Command` or `IMAP Password Command`."},
    {.key = kIMAPPasswordCommand, .kind = K::Text, .member = &M::FImapPasswordCommand, .optional = true,
     .check = [](const M& m) {
         // Without IMAP delivery an empty string is tested in place of the command, so an open
         // quote left in the unused field has no bearing on the result.
         return CommandFits(!ByImap(m) ? std::string() : m.FImapPasswordCommand, "sEPassCommand",
                            "The password command has a quote that is not closed!");
     },
     .control = "edtImapPasswordCommand",
     .help = "As `POP3 Password Command`, for `IMAP User`: used instead of `IMAP Password`.",
     .values = "a command line"},
    {.key = kIMAPFolder, .kind = K::Text, .member = &M::FImapFolder, .fallback = "INBOX", .omitDefault = true,
     .check = [](const M& m) {
         // The fallback INBOX plays no part here: the check sees the member as it stands, so a
         // field that was emptied is reported.
         return Fails(!ByImap(m) || FolderFits(m.FImapFolder), "sEImapFolder",
                      "IMAP folder must be a name of 1 to 255 bytes without line breaks or other control "
                      "characters!");
     },
     .control = "edtImapFolder",
     .help = "The folder the messages go into, as the account names it (`INBOX`, `Archive/Old mail`); created "
             "once when the server says it is missing. No flag is set: the messages arrive unseen.",
     .values = "a folder name (UTF-8)"},
    {.key = kIMAPCertificateSHA256, .kind = K::Text, .member = &M::FImapCertificateSHA256, .optional = true,
     .check = [](const M& m) {
         // A mistyped pin is reported rather than passed over, since the user relies on it to
         // narrow the accepted certificates to one. An empty field passes and pins nothing.
         return Fails(!ByImap(m) || PinFits(m.FImapCertificateSHA256), "sECertPin",
                      "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits)!");
     },
     .control = "edtImapCertificate",
     .help = "Accept exactly this certificate (a server's own, self-signed one) and no other.",
     .values = "64 hex digits (`:` allowed)"},
    {.key = kIMAPTokenCommand, .kind = K::Text, .member = &M::FImapTokenCommand, .optional = true,
     .check = [](const M& m) {
         // Whoever reads an access token can use it like a password, so a token command together
         // with plain text is refused. Without a command, security None is accepted.
         return Fails(!ByImap(m) || host::Trim(m.FImapTokenCommand).empty() || m.FImapSecurity != TTlsMode::None,
                      "sEImapTokenTls", "An IMAP token command needs IMAP security TLS or STARTTLS!");
     },
     .control = "edtImapTokenCommand",
     .help = "OAuth2 helper run without a shell; its standard output is the access token, sent with AUTHENTICATE "
             "XOAUTH2 or OAUTHBEARER instead of LOGIN (TLS only).",
     .values = "a command line"},
    {.key = kDeleteAfterDays, .kind = K::Number, .member = &M::FDeleteAfterDays, .fallback = "0",
     .range = kDeleteAfterDaysRange, .omitDefault = true,
     .help = "With `Leave Messages On Server=1`: delete a message from the server once it was forwarded at least "
             "this many days ago (0: never). Messages refused for good count as forwarded once they are kept in "
             "`Undelivered/`. Messages forwarded while the key was 0 (or by an older version) count from the first "
             "download with the key set."},
    {.key = kMaxMessagesPerSession, .kind = K::Number, .member = &M::FMaxMessagesPerSession, .fallback = "0",
     .range = kMaxMessagesRange, .omitDefault = true,
     .help = "Fetch at most this many new messages in one session, the oldest (lowest numbers) first; the rest "
             "follow in the next cycles (0: all)."},
    {.key = kMaildirPath, .kind = K::Text, .member = &M::FMaildirPath, .optional = true,
     .check = [](const M& m) {
         // MaildirPathFits looks at the way of delivery itself, so no such condition is needed
         // here.
         return Fails(MaildirPathFits(m), "sEMaildirPath",
                      "Maildir path must be a full path or begin with ~/ (the home folder)!");
     },
     .control = "edtMaildirPath",
     .help = "The Maildir the messages go into with `Deliver To=Maildir`; required then. Made, with `tmp/`, "
             "`new/` and `cur/` (mode 0700), when missing. Each message is written into `tmp/` under a name of "
             "its own, made durable, then moved into `new/`; only once `new/` is on disk does it count as "
             "delivered (then backup or delete, as after an SMTP acceptance). A full disk or a Maildir that "
             "cannot be written keeps the message waiting and ends the mailbox's phase.",
     .values = "a full path, or one beginning with `~/`"},
    {.key = kMdaCommand, .kind = K::Text, .member = &M::FMdaCommand, .optional = true,
     .check = [](const M& m) {
         // This check has two different messages to give, hence the separate returns; an empty
         // Problem means that the value passes.
         if (m.FDeliverTo != TDeliverTo::Mda)
             return Problem();
         // This has to come before the quote test: a command of blanks has no open quote, and the
         // user should be told that the command is missing.
         if (host::Trim(m.FMdaCommand).empty())
             return Fails(false, "sEMdaMustSpec", "MDA command must be specified!");
         // The placeholders %F and %T are still unreplaced at this point, and only the quoting is
         // tested. DestinationProblemOf looks for %T by itself to find out whether the mailbox
         // needs destinations.
         return CommandFits(m.FMdaCommand, "sEMdaCommand", "The MDA command has a quote that is not closed!");
     },
     .control = "edtMdaCommand",
     .help = "The local delivery program of `Deliver To=MDA`; required then. Run without a shell, its words split "
             "as a shell would (quotes, backslashes; nothing expanded); `%F` stands for the envelope sender, `%T` "
             "for a destination (with `%T` it runs once per `To Address`). The message comes on its standard input "
             "with LF line ends. Exit status 0 delivers it; 75 (EX_TEMPFAIL) keeps it waiting; any other status "
             "refuses it for good (kept in `Undelivered/`, the postmaster warned). What it writes goes into the log.",
     .values = "a command line"},
    {.key = kLmtpServer, .kind = K::Text, .member = &M::FLmtpServer, .optional = true,
     .check = [](const M& m) {
         // The same message serves for an empty field, a missing or bad port and a socket path
         // that is too long, as LmtpServerFits tells only yes or no.
         return Fails(LmtpServerFits(m), "sELmtpServer",
                      "LMTP server must be host:port or the full path of a Unix socket!");
     },
     .control = "edtLmtpServer",
     .help = "The LMTP server of `Deliver To=LMTP`; required then: `host:port` (`[address]:port` for IPv6) or the "
             "full path of a Unix socket. Each `To Address` gets its own reply after the end of data; a destination "
             "refused for now is tried again, one refused for good is reported, as with SMTP. Bounded by "
             "`SMTP Timeout`.",
     .values = "`host:port` or a full path"},
};

// The way of delivery leads the list, so an unknown one is reported before any detail that depends
// on it. DestinationProblemOf uses the whole list for a mailbox that does not deliver by SMTP,
// whichever other way is chosen. A check added here must therefore pass by itself when its own way
// of delivery is not in use.
const char* const kMailboxChecks[] = {kDeliverTo,           kIMAPServer,          kIMAPUser,
                                      kIMAPPassword,        kIMAPFolder,          kIMAPCertificateSHA256,
                                      kIMAPTokenCommand,    kIMAPPasswordCommand, kMaildirPath,
                                      kMdaCommand,          kLmtpServer,          kPOP3PasswordCommand};

}  // namespace

// The spans refer to the constant arrays above without copying them. Those arrays last until the
// program ends, so a pointer to a row, such as the one MainOptionsValid gets from FirstProblem,
// stays valid after the call.
std::span<const TSettingRow<TSettings>> MainOptionRows() { return kMainOptionRows; }
std::span<const char* const> MainOptionChecks() { return kMainOptionChecks; }
std::span<const TSettingRow<TMailboxSettings>> MailboxRows() { return kMailboxRows; }
std::span<const char* const> MailboxChecks() { return kMailboxChecks; }

// TSetupForm passes the result of UsesSmtp, which is also true when the postmaster is to be warned
// or no mailbox exists yet, so the server is asked for in those cases too.
std::span<const char* const> MainOptionChecks(bool smtpUsed)
{
    // The SMTP server leads the list; the rest holds whatever delivers.
    static_assert(std::string_view(kMainOptionChecks[0]) == kSMTPServer);
    // Of the eight keys, subspan(1) leaves seven, beginning with the SMTP port. The time-out has
    // to stay among them, because IMAP and LMTP deliveries are bounded by it as well.
    return smtpUsed ? std::span<const char* const>(kMainOptionChecks)
                    : std::span<const char* const>(kMainOptionChecks).subspan(1);
}

}  // namespace fervane::mailboxes
