#pragma once

// The sections and keys of the configuration file.
namespace fervane::settings {

inline constexpr const char* kMainOptions = "Main Options";

inline constexpr const char* kDeliveryInterval = "Delivery interval";
inline constexpr const char* kSMTPServer = "SMTP Server";
inline constexpr const char* kSMTPPort = "SMTP Port";
inline constexpr const char* kSMTPTimeout = "SMTP Timeout";
inline constexpr const char* kWarnPostmaster = "Warn Postmaster";
inline constexpr const char* kBackupMessages = "Backup Messages";
inline constexpr const char* kSendAsAttachment = "Send As Attachment";
inline constexpr const char* kPostmasterEmail = "Postmaster Email";
inline constexpr const char* kLogErrorsToFile = "Log Errors To File";
inline constexpr const char* kPreventLargeMessages = "Prevent Large Messages";
inline constexpr const char* kMessageSizeLimit = "Message Size Limit";
inline constexpr const char* kKeepUndelivered = "Keep Undelivered";
inline constexpr const char* kSendImmediately = "Send immediately";
inline constexpr const char* kDesktopNotifications = "Desktop Notifications";
// Secure connection and login to the SMTP server (absent: plain, no login).
inline constexpr const char* kSMTPSecurity = "SMTP Security";  // None, STARTTLS, TLS
inline constexpr const char* kSMTPUser = "SMTP User";
inline constexpr const char* kSMTPPassword = "SMTP Password";  // scrambled like "User Password"
inline constexpr const char* kSMTPCertificateSHA256 = "SMTP Certificate SHA256";
inline constexpr const char* kSMTPTokenCommand = "SMTP Token Command";
inline constexpr const char* kSMTPPasswordCommand = "SMTP Password Command";
// The envelope: MAIL FROM of forwarded messages (absent: each message's From:
// address) and the name EHLO gives (absent: the host's own name or address).
inline constexpr const char* kSMTPEnvelopeSender = "SMTP Envelope Sender";
inline constexpr const char* kHELOName = "HELO Name";

// Keys of a mailbox section (named by the mailbox's DisplayName).
inline constexpr const char* kPOP3Server = "POP3 Server";
inline constexpr const char* kPOP3Port = "POP3 Port";
inline constexpr const char* kPOP3Timeout = "POP3 Timeout";
inline constexpr const char* kUserID = "User ID";
inline constexpr const char* kUserPassword = "User Password";
inline constexpr const char* kLeaveMessagesOnServer = "Leave Messages On Server";
inline constexpr const char* kUseLogFile = "Use LOG file";
// Secure connection and token login of a mailbox (absent: plain, USER/PASS).
inline constexpr const char* kPOP3Security = "POP3 Security";  // None, STLS, TLS
inline constexpr const char* kPOP3CertificateSHA256 = "POP3 Certificate SHA256";
inline constexpr const char* kPOP3TokenCommand = "POP3 Token Command";
inline constexpr const char* kPOP3PasswordCommand = "POP3 Password Command";
// Delivery into an IMAP folder (absent: SMTP forwarding to the destinations).
inline constexpr const char* kDeliverTo = "Deliver To";  // SMTP, IMAP, Maildir, MDA, LMTP
inline constexpr const char* kIMAPServer = "IMAP Server";
inline constexpr const char* kIMAPPort = "IMAP Port";
inline constexpr const char* kIMAPSecurity = "IMAP Security";  // TLS (default), STARTTLS, None
inline constexpr const char* kIMAPUser = "IMAP User";
inline constexpr const char* kIMAPPassword = "IMAP Password";  // scrambled like "User Password"
inline constexpr const char* kIMAPFolder = "IMAP Folder";
inline constexpr const char* kIMAPCertificateSHA256 = "IMAP Certificate SHA256";
inline constexpr const char* kIMAPTokenCommand = "IMAP Token Command";
inline constexpr const char* kIMAPPasswordCommand = "IMAP Password Command";
// How long mail left on the server stays there, and how much one session takes.
inline constexpr const char* kDeleteAfterDays = "Delete After Days";
inline constexpr const char* kMaxMessagesPerSession = "Max Messages Per Session";
// Delivery into a local Maildir ("Deliver To=Maildir").
inline constexpr const char* kMaildirPath = "Maildir Path";
// Delivery through a local program or an LMTP server.
inline constexpr const char* kMdaCommand = "MDA Command";
inline constexpr const char* kLmtpServer = "LMTP Server";
// Numbered lists: "To Address 0", "To Address 1", ...; "Message 0", ...
inline constexpr const char* kToAddress = "To Address";
inline constexpr const char* kMessage = "Message";

}  // namespace fervane::settings
