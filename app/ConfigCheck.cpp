/*
 * Checks a loaded configuration in two independent steps. ConfigurationProblems inspects the file
 * and its values without connecting anywhere and returns lines to print. CheckServers logs in to
 * the servers one after the other; each login goes through RunTest, which waits in a local event
 * loop until the asynchronous test reports, and its outcome is printed and merged into the exit
 * code.
 */
#include "app/ConfigCheck.h"

#include "app/CommandLine.h"
#include "delivery/ConnectionTest.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SettingsTable.h"
#include "mailboxes/SetupForm.h"
#include "settings/SettingsKeys.h"
#include "support/host/Convert.h"
#include "support/host/Files.h"

#include <QEventLoop>

#include <optional>

namespace fervane::app {
namespace {

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// Runs one connection test to its result; the test bounds itself.
delivery::TConnectionResult RunTest(const delivery::TServerAccount& account, int limitSeconds)
{
    delivery::TConnectionTest test;
    test.LimitSeconds = limitSeconds;
    std::optional<delivery::TConnectionResult> result;
    QEventLoop loop;
    test.Start(account, [&](const delivery::TConnectionResult& r) {
        result = r;
        loop.quit();
    });
    // The callback may already have run inside Start. Its quit() would then have had no effect on
    // a loop not yet running, and exec() would wait for a result that has already come.
    if (!result)
        loop.exec();
    // The fallback covers a loop that ends without a result, as when the application quits.
    return result.value_or(delivery::TConnectionResult{false, "no result", {}, false});
}

void PrintResult(std::FILE* out, const std::string& label, const delivery::TConnectionResult& result)
{
    std::fprintf(out, "%s: %s%s\n", label.c_str(), result.ok ? "ok - " : "failed - ", result.words.c_str());
    // Flushed so that each line shows while the next server is still being tested.
    std::fflush(out);
}

}  // namespace

std::string HowToConfigure()
{
    return "run fervane without --headless to open Setup, or write the file after the README's sample "
           "configuration, then try it with fervane --check";
}

std::vector<std::string> ConfigurationProblems(mailboxes::TSetupForm& setup, const std::string& configFile)
{
    if (!host::FileExists(configFile))
        return {"no configuration file " + configFile + ": " + HowToConfigure()};
    std::vector<std::string> lines;
    const std::string where = configFile + ": ";
    for (const auto& [row, problem] :
         settings::EveryProblem(mailboxes::MainOptionRows(), setup.MainOptionCheckKeys(), setup.Settings))
        lines.push_back(where + "[" + settings::kMainOptions + "] " + Quoted(row->key) + ": " +
                        settings::ProblemWords(problem));
    for (const auto& box : setup.Boxes) {
        const std::string section = setup.SectionOf(box.get());
        // At most one line per mailbox: a bad section name hides a destination problem until it is
        // mended.
        if (const std::optional<std::string> problem = mailboxes::TSetupForm::SectionNameProblemOf(section, *box))
            lines.push_back(where + *problem);
        else if (const std::optional<std::string> unusable = mailboxes::TSetupForm::DestinationProblemOf(*box))
            lines.push_back(where + "[" + section + "]: " + *unusable);
    }
    if (setup.Boxes.Empty())
        lines.push_back(where + "no mailbox: add a section [user ID - POP3 server]");
    // Added only after real problems, since callers read an empty list as a usable configuration.
    // One problem therefore gives two lines.
    if (!lines.empty())
        lines.push_back("to mend it: " + HowToConfigure());
    return lines;
}

int CheckServers(mailboxes::TSetupForm& setup, std::FILE* out, int limitSeconds)
{
    // Failures are merged as bits, not summed: two failed POP3 servers stay 1 instead of becoming
    // 2, which means a sending failure; with SMTP failing too the code is 3.
    int code = 0;
    for (const auto& box : setup.Boxes) {
        const delivery::TConnectionResult result = RunTest(delivery::AccountOf(*box), limitSeconds);
        PrintResult(out, "POP3 " + box->DisplayName(), result);
        if (!result.ok)
            code |= kExitMailboxFailed;
        // The destination is tested even when the POP3 login failed, so one run shows both faults.
        if (box->FDeliverTo == settings::TDeliverTo::Lmtp) {
            const delivery::TConnectionResult lmtp =
                RunTest(delivery::LmtpAccountOf(*box, setup.ReadSMTPTimeout()), limitSeconds);
            PrintResult(out, "LMTP " + box->DisplayName(), lmtp);
            if (!lmtp.ok)
                code |= kExitSendFailed;
            continue;
        }
        // Mailboxes with other destinations get just their POP3 line here.
        if (box->FDeliverTo != settings::TDeliverTo::Imap)
            continue;
        // The folder's account is where the mail is sent: its failure is one of sending.
        const delivery::TConnectionResult imap =
            RunTest(delivery::ImapAccountOf(*box, setup.ReadSMTPTimeout()), limitSeconds);
        PrintResult(out, "IMAP " + box->DisplayName(), imap);
        if (!imap.ok)
            code |= kExitSendFailed;
    }
    if (!setup.UsesSmtp())
        return code;
    // The SMTP account comes from the common settings, so it is tested once, however many
    // mailboxes use it.
    const delivery::TServerAccount smtp = delivery::SmtpAccountOf(setup.Settings);
    const delivery::TConnectionResult result = RunTest(smtp, limitSeconds);
    PrintResult(out, "SMTP " + smtp.Server, result);
    if (!result.ok)
        code |= kExitSendFailed;
    return code;
}

}  // namespace fervane::app
