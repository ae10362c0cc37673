/*
 * Gives the main section and the stored settings their names, so that the code that reads, writes
 * and checks them shares one spelling. The texts are what stands in users' configuration files: if
 * one is changed, an entry written under the old text is no longer found.
 */
#pragma once

// The sections and keys of the configuration file.
namespace fervane::mailboxes {

// LoadMailboxes takes the other sections of the file as mailboxes and leaves out this one.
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

// Keys of a mailbox section (named by the mailbox's DisplayName).
inline constexpr const char* kPOP3Server = "POP3 Server";
inline constexpr const char* kPOP3Port = "POP3 Port";
inline constexpr const char* kPOP3Timeout = "POP3 Timeout";
inline constexpr const char* kUserID = "User ID";
inline constexpr const char* kUserPassword = "User Password";
inline constexpr const char* kLeaveMessagesOnServer = "Leave Messages On Server";
inline constexpr const char* kUseLogFile = "Use LOG file";
// Numbered lists: "To Address 0", "To Address 1", ...; "Message 0", ...
inline constexpr const char* kToAddress = "To Address";
// When a mailbox is renamed, StoreMailbox adds the old section's list to the new one's, leaving
// out entries already there.
inline constexpr const char* kMessage = "Message";

}  // namespace fervane::mailboxes
