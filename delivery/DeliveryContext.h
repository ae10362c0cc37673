#pragma once

#include <functional>
#include <string>

namespace fervane::host {
class IniFile;
}
namespace fervane::pop3 {
class GetMail;
}
namespace fervane::smtp {
class SendMail;
}

namespace fervane::mailboxes {
class TSetupForm;
}

namespace fervane::delivery {

class TPasswordCommands;

// What a download hands on to the component's user. The download session
// owns the POP3 component's message handlers while it runs; these are the
// notices it passes on (each may be unset).
struct TDownloadNotices {
    // A line of the message being stored.
    std::function<void(pop3::GetMail&, const std::string&)> MessageData;
    // A new message stored under its part name (not one known before).
    std::function<void(pop3::GetMail&)> MessageLoaded;
    // Every message of the session is stored; QUIT comes next.
    std::function<void(pop3::GetMail&)> BeforeQuit;
    // A message over the size limit not reported before: the warning.
    std::function<void(pop3::GetMail&)> MessageTooLarge;
    // The session has ended; its handlers are off the component already.
    std::function<void(pop3::GetMail&)> Done;
};

// What the mailboxes need from the main window and the setup object while
// they download and forward: the settings and the configuration file, the
// log window and the error log, and the texts that name the program. The
// main window builds one and hands it to each step of a cycle; tests build
// their own. Whatever is left unset does nothing (the texts then come from
// the program's version data).
struct TDeliveryContext {
    // The setup object: "Main Options" reads, ConfigIni, FailedServers.
    mailboxes::TSetupForm* Setup = nullptr;
    // A line of the log window.
    std::function<void(const std::string& text)> AddToLog;
    // An error-log entry; `withSubject` adds the current subject line.
    std::function<void(const std::string& text, bool withSubject)> LogError;
    // Messages of a download safely stored (durable, listed, known).
    std::function<void(int count)> MessagesStored;
    // The application title, the four-part program version, the main window's
    // caption.
    std::function<std::string()> ApplicationTitle;
    std::function<std::string()> ProgramVersion;
    std::function<std::string()> MainCaption;
    // The SMTP component's notice and error reports are shown (false) or
    // held back (true) from now on: mailing the warnings shows nothing.
    std::function<void(bool quiet)> QuietSmtpReports;
    // What a download passes on.
    TDownloadNotices Download;
    // A send of the forwarding ended (the component's done notice).
    std::function<void(smtp::SendMail&)> SendDone;
    // A warning for the postmaster about a message that was not delivered:
    // the problem, then the message's subject, sender, destination and size
    // ("N bytes"). Unset: none is written.
    std::function<void(const std::string& problem, const std::string& subject, const std::string& from,
                       const std::string& to, const std::string& size)>
        Warn;
    // A password is about to go without encryption to the `protocol` server
    // `server` (the window warns once per phase and server).
    std::function<void(const std::string& protocol, const std::string& server)> PlainPassword;
    // The subject of the message a delivery into a folder is at, for the
    // error log's entries; empty once it is done.
    std::function<void(const std::string& subject)> FolderSubject;
    // True once the user has stopped the cycle: a forwarding tries no
    // further message.
    std::function<bool()> Stopped;
    // The passwords from commands for the phase now running (its owner
    // forgets them at the phase's end). Unset: every ask runs its command.
    TPasswordCommands* Passwords = nullptr;
    // A server failed for the rest of the phase: `text` is what a mailbox
    // passed over for it shows.
    std::function<void(const std::string& text)> ServerFailed;

    // Calls through the members above.
    void Log(const std::string& text) const;
    void Error(const std::string& text, bool withSubject) const;
    // Log and Error without the subject: a failure of the store.
    void StoreError(const std::string& text) const;
    void Stored(int count) const;
    bool StopAsked() const;
    void Warning(const std::string& problem, const std::string& subject, const std::string& from,
                 const std::string& to, const std::string& size) const;
    void SetFolderSubject(const std::string& subject) const;
    // Unset: the version data's "ProductName" / four-part version / the
    // title, " v" and the two-part version.
    std::string Title() const;
    std::string Version() const;
    std::string Caption() const;
    // The setup object's configuration file; null without either.
    host::IniFile* ConfigIni() const;
    // Puts what the password command `commandLine` gives in this phase into
    // `password`; false, with `error` saying why (the command's exit status
    // or its time-out, never what it wrote), when it gives none.
    bool PasswordFromCommand(const std::string& commandLine, std::string& password, std::string& error) const;
    // `server` fails for the rest of the phase (the failed-server list), and
    // `text` says why in the log window and the error log, once.
    void FailServer(const std::string& server, const std::string& text) const;
};

}  // namespace fervane::delivery
