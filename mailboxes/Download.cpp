// The download of one mailbox: the account goes to the POP3 component, and
// hooks on its events store each message, list it and count its id as known.
//
// Nothing fetched may be lost at any stop. The server removes the messages
// marked with DELE only when it accepts QUIT, and the component goes on to
// DELE or to the next message (and at the end to QUIT) only after
// OnMessageLoaded returns. So by the time that hook returns, the message is
// complete on disk under its own name, listed in the mailbox's section on
// disk, and its id is in the mailbox's known-id file on disk. A failure on the
// way throws back into the component, which reports the error and ends the
// session at once, without QUIT: nothing marked is deleted, and the message
// that failed is neither left on disk nor listed.
#include "mailboxes/DeliveryHooks.h"
#include "mailboxes/KnownIds.h"
#include "mailboxes/MailboxLog.h"
#include "mailboxes/MessageStore.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SettingsKeys.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace fervane::mailboxes {

namespace {

constexpr const char* kCreateFailed = "Unable to create Message file!";

host::IniFile* ConfigFile()
{
    TSetupForm* setup = DeliveryHooks().Setup;
    return setup ? setup->ConfigIni.get() : nullptr;
}

std::string ErrorText(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

std::string Lower(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void TPOP3Box::StartDownload(pop3::GetMail& Mail)
{
    FBusy = true;
    Mail.SetMail_Server(FServer);
    TSetupForm* setup = DeliveryHooks().Setup;
    if (setup && setup->IsFailedServer(FServer)) {
        HookAddToLog("Mailbox skipped !");
        FBusy = false;
        return;
    }
    // A component still running another session would not start this one and
    // so never raise its OnDone: the cycle would wait for ever.
    if (Mail.Busy()) {
        FBusy = false;
        return;
    }
    Mail.Mail_Port = static_cast<std::uint16_t>(FPort & 0xFFFF);
    Mail.TimeoutConnect = FTimeout;
    Mail.TimeoutArp = FTimeout;
    Mail.User_ID = FUserID;
    Mail.User_Password = FPassword;
    Mail.Security = FSecurity;
    Mail.Certificate_SHA256 = FCertificateSHA256;
    Mail.Token_Command = FTokenCommand;
    Mail.Opt_Preview = FLeaveOnServer;
    Mail.Opt_DeleteKnown = !FLeaveOnServer;  // stored before an interrupted QUIT

    FSavedOnMessageData = Mail.OnMessageData;
    FSavedOnMessageLoaded = Mail.OnMessageLoaded;
    FSavedOnDone = Mail.OnDone;
    Mail.OnMessageData = [this](pop3::GetMail& sender, const std::string& line) { DoMessageData(sender, line); };
    Mail.OnMessageLoaded = [this](pop3::GetMail& sender) { DoMessageLoaded(sender); };
    Mail.OnDone = [this](pop3::GetMail& sender) { DoDownloadDone(sender); };

    FMessageStream.Abort();

    // The ids this mailbox has fetched before; none when it has no file yet.
    // The list never carries ids of another mailbox into this session.
    FKnownIdsFile = KnownIdsFileName(DisplayName());
    FStoredIds.clear();
    LoadKnownIds(FKnownIdsFile, Mail.UID_List);

    FSession = &Mail;
    Mail.SetMail_Action(pop3::TGetMailAction::Get_Mail);
}

void TPOP3Box::DoMessageData(pop3::GetMail& sender, const std::string& line)
{
    if (!FMessageStream.IsOpen()) {
        FMessageFile = NewMessageFileName();
        if (!FMessageStream.Open(FMessageFile))
            throw std::runtime_error(kCreateFailed);
    }
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line).append("\r\n");
    if (!FMessageStream.Append(bytes)) {
        const int error = FMessageStream.Error();
        FMessageStream.Abort();
        throw std::runtime_error("Unable to write Message file! " + FMessageFile + ": " + ErrorText(error));
    }
    if (FSavedOnMessageData)
        FSavedOnMessageData(sender, line);
}

void TPOP3Box::DoMessageLoaded(pop3::GetMail& sender)
{
    // A message without a single line still gets its (empty) file.
    if (!FMessageStream.IsOpen()) {
        FMessageFile = NewMessageFileName();
        if (!FMessageStream.Open(FMessageFile))
            throw std::runtime_error(kCreateFailed);
    }
    if (!FMessageStream.Finish())
        throw std::runtime_error("Unable to write Message file! " + FMessageFile + ": "
                                 + ErrorText(FMessageStream.Error()));

    // Listed on disk before its name appears: one key, the next number of the
    // waiting list (the list on disk always equals the one in memory). A stop
    // in between leaves a key whose file is missing (dropped from the list
    // with a log line) and a part file (swept at start-up), never a message
    // file that no list names; its id is not known yet, so it is fetched
    // again.
    FMessages.push_back(FMessageFile);
    host::IniFile* ini = ConfigFile();
    const std::string section = DisplayName();
    if (ini && !section.empty()
        && !ini->WriteString(section, std::string(kMessage) + " " + std::to_string(FMessages.size() - 1),
                             FMessageFile)) {
        FMessages.pop_back();
        FMessageStream.Abort();
        throw std::runtime_error("Unable to list Message file! " + FMessageFile + ": " + ini->LastError());
    }
    if (!FMessageStream.Commit()) {
        const std::string why = ErrorText(FMessageStream.Error());
        FMessages.pop_back();
        if (ini && !section.empty())
            ini->WriteNumberedList(section, kMessage, FMessages);  // else dropped as missing later
        throw std::runtime_error("Unable to write Message file! " + FMessageFile + ": " + why);
    }

    const std::string& id = sender.Msg_UniqueID;
    if (!id.empty()) {
        if (!AppendKnownId(FKnownIdsFile, id)) {
            const std::string why = ErrorText(errno);
            // Unknown, the message would be fetched again: take it back
            // (unless the list cannot be put back, then it stays, listed).
            FMessages.pop_back();
            if (!ini || section.empty() || ini->WriteNumberedList(section, kMessage, FMessages))
                host::DeleteFile(FMessageFile);
            else
                FMessages.push_back(FMessageFile);
            throw std::runtime_error("Unable to write the list of known messages " + FKnownIdsFile + ": " + why);
        }
        FStoredIds.push_back(id);
    }

    if (FUseLog)
        WriteLog(*this, LogRecord("Message downloaded", sender.Msg_Subject, sender.Msg_From, sender.Received_Bytes));
    sender.Opt_Delete = !FLeaveOnServer;
    if (FSavedOnMessageLoaded)
        FSavedOnMessageLoaded(sender);
}

void TPOP3Box::DoDownloadDone(pop3::GetMail& sender)
{
    FBusy = false;
    // A session that ended in the middle of a message leaves no part of it.
    FMessageStream.Abort();

    // After a complete session UID_List is exactly what the server listed
    // (which includes every message stored). A session that broke off left it
    // as loaded: the ids stored meanwhile are known all the same.
    std::unordered_set<std::string> present;
    for (const std::string& id : sender.UID_List)
        present.insert(Lower(id));
    for (const std::string& id : FStoredIds)
        if (present.insert(Lower(id)).second)
            sender.UID_List.push_back(id);
    FStoredIds.clear();
    SaveKnownIds(FKnownIdsFile, sender.UID_List);  // a failure is passed over: appends kept the ids

    pop3::GetMail& session = sender;  // the hook running now is replaced below
    if (FSavedOnDone)
        FSavedOnDone(session);
    session.OnMessageData = std::move(FSavedOnMessageData);
    session.OnMessageLoaded = std::move(FSavedOnMessageLoaded);
    session.OnDone = std::move(FSavedOnDone);
    FSavedOnMessageData = nullptr;
    FSavedOnMessageLoaded = nullptr;
    FSavedOnDone = nullptr;
    FSession = nullptr;

    SaveToIni(ConfigFile());
}

}  // namespace fervane::mailboxes
