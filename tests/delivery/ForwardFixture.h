#pragma once

// A program home with a configuration file, a delivery context around the
// setup object, and an SMTP component whose "main window" handlers record
// what reaches them: the ground for tests of forwarding and of the postmaster.
// The helpers before the fixture serve the download tests as well.
#include "delivery/DeliveryContext.h"
#include "delivery/DeliverySteps.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "settings/SettingsKeys.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "support/host/FStream.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QDir>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fervane::delivery {

using fixtures::Script;
using fixtures::ScriptedServer;
using fixtures::WaitUntil;
using pop3::GetMail;
using pop3::GetMailError;

inline std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every file in the Mailbox folder (part files included), sorted.
inline std::vector<std::string> StoredFiles()
{
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(store::MailboxFolder())).entryList(QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

// The files a waiting list on disk names: its entries, the relative ones
// (all that this version writes) taken in the program home.
inline std::vector<std::string> InProgramHome(std::vector<std::string> entries)
{
    for (std::string& entry : entries)
        if (!entry.empty() && entry.front() != '/')
            entry = host::ProgramHome() + "/" + entry;
    return entries;
}

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class ForwardFixture : public ::testing::Test {
protected:
    static constexpr const char* kSection = "joe - pop.example.test";

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.path().toStdString() + "/home";
        host::InitProgramHome(home);
        store::ResetMessageNameCounters();
        store::ResetTempFileCounter();
        configFile = home + "/fervane.ini";
        host::IniFile ini(configFile);
        ASSERT_TRUE(ini.WriteString(settings::kMainOptions, settings::kSMTPServer, "127.0.0.1"));
        ASSERT_TRUE(ini.WriteString(settings::kMainOptions, settings::kSMTPTimeout, "20"));
        ASSERT_TRUE(ini.WriteString(settings::kMainOptions, settings::kPostmasterEmail, "postmaster@example.test"));
        ASSERT_TRUE(ini.WriteString(kSection, settings::kPOP3Server, "pop.example.test"));
        ASSERT_TRUE(ini.WriteString(kSection, settings::kUserID, "joe"));
        ASSERT_TRUE(ini.WriteString(kSection, settings::kUseLogFile, "1"));
        ASSERT_TRUE(
            ini.WriteNumberedList(kSection, settings::kToAddress, {"dest1@example.test", "dest2@example.test"}));
        setup = std::make_unique<mailboxes::TSetupForm>(configFile);

        context.Setup = setup.get();
        context.AddToLog = [this](const std::string& text) { logLines.push_back(text); };
        context.LogError = [this](const std::string& text, bool withSubject) {
            errorLog.push_back((withSubject ? "[subject " + mail.Subject + "] " : std::string()) + text);
        };
        context.ApplicationTitle = [] { return std::string("Fervane"); };
        context.ProgramVersion = [] { return std::string("1.2.3.4"); };
        context.MainCaption = [] { return std::string("Fervane v1.2"); };
        context.QuietSmtpReports = [this](bool quiet) { windowQuiet = quiet; };
        context.SendDone = [this](smtp::SendMail&) { ++windowDone; };

        // The main window's report handlers, which stay on the component
        // (quiet while the context says so).
        mail.OnMailError = [this](smtp::SendMail&, smtp::SendMailError error, const std::string& info) {
            if (!windowQuiet)
                windowErrors.push_back(std::to_string(static_cast<int>(error)) + " " + info);
        };
        mail.OnMailInfo = [this](smtp::SendMail&, smtp::SendMailInfo, const std::string&) {
            if (!windowQuiet)
                ++windowInfos;
        };
        mail.KeepConnectionOpen = true;  // as in the send phase

        box.FUserID = "joe";
        box.FServer = "pop.example.test";
    }

    void TearDown() override
    {
        mail.AbortSession();
        mail.CloseSocket();
        box.FLogStream.reset();
        setup.reset();
    }

    void SetOption(const char* key, const std::string& value)
    {
        ASSERT_TRUE(setup->ConfigIni->WriteString(settings::kMainOptions, key, value));
    }
    void UseServer(const std::string& host, quint16 port)
    {
        SetOption(settings::kSMTPServer, host);
        SetOption(settings::kSMTPPort, std::to_string(port));
    }

    // Stores message files in the Mailbox folder and lists them in the
    // mailbox's section, in this order.
    std::vector<std::string> StoreMessages(const std::vector<std::string>& contents)
    {
        std::vector<std::string> paths;
        for (const std::string& bytes : contents) {
            paths.push_back(store::NewMessageFileName());
            WriteFileBytes(paths.back(), bytes);
        }
        EXPECT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kMessage, paths));
        return paths;
    }
    std::vector<std::string> ListedOnDisk() const
    {
        return InProgramHome(setup->ConfigIni->ReadNumberedList(kSection, settings::kMessage));
    }
    std::vector<std::string> KeysOnDisk() const { return setup->ConfigIni->ReadSection(kSection); }

    QTemporaryDir dir;
    std::string home;
    std::string configFile;
    std::unique_ptr<mailboxes::TSetupForm> setup;
    TDeliveryContext context;
    smtp::SendMail mail;
    mailboxes::TPOP3Box box;
    std::int32_t count = 0;

    std::vector<std::string> logLines;
    std::vector<std::string> errorLog;
    std::vector<std::string> windowErrors;
    int windowDone = 0;
    int windowInfos = 0;
    bool windowQuiet = false;
};

}  // namespace fervane::delivery
