/*
 * Turns settings problems and failed writes into message boxes owned by DialogWindow().
 */
#include "dialogs/SetupMessages.h"

#include "support/ui/MsgBox.h"

namespace fervane::dialogs {

TSetupMessages::~TSetupMessages()
{
    // In the base destructor these overrides would no longer be reached; here they are, though
    // DialogWindow() already yields null.
    FormDestroy();  // so that a refused last save is still shown
}

void TSetupMessages::ReportProblem(const mailboxes::TSettingsProblem& problem)
{
    const int icon = problem.warning ? support::mb::IconExclamation : support::mb::IconStop;
    support::ShowMsgBox(problem.text, icon | support::mb::Ok, DialogWindow());
}

void TSetupMessages::ReportWriteError(const std::string& text)
{
    support::ShowMsgBox(text, support::mb::IconStop | support::mb::Ok, DialogWindow());
}

}  // namespace fervane::dialogs
