/*
 * Passes what the delivery steps report or ask on to the callbacks and objects the context's owner
 * has set. Each is tested before use, so a step can run with none of them. Where an answer is
 * needed, an unset member has a fallback: version data for the texts, a one-time command run for a
 * password.
 */
#include "delivery/DeliveryContext.h"

#include "delivery/PasswordCommands.h"
#include "mailboxes/SetupForm.h"
#include "support/Version.h"

#include <optional>

namespace fervane::delivery {

void TDeliveryContext::Log(const std::string& text) const
{
    if (AddToLog)
        AddToLog(text);
}

void TDeliveryContext::Error(const std::string& text, bool withSubject) const
{
    if (LogError)
        LogError(text, withSubject);
}

void TDeliveryContext::StoreError(const std::string& text) const
{
    Log(text);
    Error(text, false);
}

void TDeliveryContext::Stored(int count) const
{
    if (MessagesStored)
        MessagesStored(count);
}

bool TDeliveryContext::StopAsked() const
{
    // Asked anew on each call; without a callback the answer is false and the work goes on.
    return Stopped && Stopped();
}

void TDeliveryContext::Warning(const std::string& problem, const std::string& subject, const std::string& from,
                               const std::string& to, const std::string& size) const
{
    if (Warn)
        Warn(problem, subject, from, to, size);
}

void TDeliveryContext::SetFolderSubject(const std::string& subject) const
{
    if (FolderSubject)
        FolderSubject(subject);
}

std::string TDeliveryContext::Title() const
{
    if (ApplicationTitle)
        return ApplicationTitle();
    return support::VersionInfoString("ProductName");
}

std::string TDeliveryContext::Version() const
{
    if (ProgramVersion)
        return ProgramVersion();
    return support::FileVersionText(0);
}

std::string TDeliveryContext::Caption() const
{
    if (MainCaption)
        return MainCaption();
    return support::VersionInfoString("ProductName") + " v" + support::FileVersionText(1);
}

host::IniFile* TDeliveryContext::ConfigIni() const
{
    // The setup object keeps ownership: the pointer is good only while it holds the file.
    return Setup ? Setup->ConfigIni.get() : nullptr;
}

bool TDeliveryContext::PasswordFromCommand(const std::string& commandLine, std::string& password,
                                           std::string& error) const
{
    std::optional<TPasswordCommands> once;
    // `once` is declared outside this expression so that it outlives `outcome`, which may refer
    // into it.
    TPasswordCommands& commands = Passwords ? *Passwords : once.emplace();
    const net::TTokenResult& outcome = commands.Ask(commandLine);
    if (!outcome.Ok) {
        // `password` keeps its earlier value on this path.
        error = outcome.Error;
        return false;
    }
    password = outcome.Token;
    return true;
}

void TDeliveryContext::FailServer(const std::string& server, const std::string& text) const
{
    // Listed before the callbacks run, so one that asks the setup object finds the server there
    // already.
    if (Setup)
        Setup->AddFailedServer(server);
    Log(text);
    Error(text, false);
    if (ServerFailed)
        ServerFailed(text);
}

}  // namespace fervane::delivery
