#pragma once

#include <functional>
#include <string>

namespace fervane::mailboxes {

class TSetupForm;

// What the mailboxes need from the main window and the setup object while
// they download and forward: the settings and the configuration file, the
// log window and the error log, and the texts that name the program. The main
// window installs them once at start-up; a hook left unset does nothing (the
// text hooks then answer from the program's version data).
struct TDeliveryHooks {
    // The setup object: "Main Options" reads, ConfigIni, FailedServers.
    TSetupForm* Setup = nullptr;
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
};

// The hooks of this program (one set; tests install their own and reset them).
TDeliveryHooks& DeliveryHooks();

// Calls through the hooks; each does nothing when its hook is unset.
void HookAddToLog(const std::string& text);
void HookLogError(const std::string& text, bool withSubject);
// Unset: the version data's "ProductName" / four-part version / the title,
// " v" and the two-part version.
std::string HookApplicationTitle();
std::string HookProgramVersion();
std::string HookMainCaption();

}  // namespace fervane::mailboxes
