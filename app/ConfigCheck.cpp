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

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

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
    if (!result)
        loop.exec();
    return result.value_or(delivery::TConnectionResult{false, "no result", {}, false});
}

void PrintResult(std::FILE* out, const std::string& label, const delivery::TConnectionResult& result)
{
    std::fprintf(out, "%s: %s%s\n", label.c_str(), result.ok ? "ok - " : "failed - ", result.words.c_str());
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
         settings::EveryProblem(mailboxes::MainOptionRows(), mailboxes::MainOptionChecks(), setup.Settings))
        lines.push_back(where + "[" + settings::kMainOptions + "] " + Quoted(row->key) + ": " +
                        settings::ProblemWords(problem));
    const mailboxes::TBoxSections& sections = setup.lbxBoxes;
    for (std::size_t i = 0; i < sections.Items.size(); ++i) {
        const std::string& section = sections.Items[i];
        const mailboxes::TPOP3Box* box = sections.Objects[i];
        if (!box)
            continue;
        const std::string name = box->DisplayName();
        // A mailbox is known by its section's name, "user ID - POP3 server";
        // one named otherwise would be looked up under the other name and
        // found empty.
        if (name.empty()) {
            lines.push_back(where + "[" + section + "]: a mailbox section needs " + Quoted(settings::kUserID) +
                            " and " + Quoted(settings::kPOP3Server));
            continue;
        }
        if (!host::SameText(section, name)) {
            lines.push_back(where + "[" + section + "]: a mailbox section is named after its " +
                            Quoted(settings::kUserID) + " and " + Quoted(settings::kPOP3Server) +
                            ": call it [" + name + "]");
            continue;
        }
        if (const std::optional<std::string> problem = mailboxes::TSetupForm::DestinationProblemOf(*box))
            lines.push_back(where + "[" + section + "]: " + *problem);
    }
    if (sections.Items.empty())
        lines.push_back(where + "no mailbox: add a section [user ID - POP3 server]");
    if (!lines.empty())
        lines.push_back("to mend it: " + HowToConfigure());
    return lines;
}

int CheckServers(mailboxes::TSetupForm& setup, std::FILE* out, int limitSeconds)
{
    int code = 0;
    for (const auto& box : setup.Boxes) {
        const delivery::TConnectionResult result = RunTest(delivery::AccountOf(*box), limitSeconds);
        PrintResult(out, "POP3 " + box->DisplayName(), result);
        if (!result.ok)
            code |= kExitMailboxFailed;
    }
    const delivery::TServerAccount smtp = delivery::SmtpAccountOf(setup.Settings);
    const delivery::TConnectionResult result = RunTest(smtp, limitSeconds);
    PrintResult(out, "SMTP " + smtp.Server, result);
    if (!result.ok)
        code |= kExitSendFailed;
    return code;
}

}  // namespace fervane::app
