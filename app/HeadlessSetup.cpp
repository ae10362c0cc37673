#include "app/HeadlessSetup.h"

#include "support/ui/MsgBox.h"

namespace fervane::app {

THeadlessSetup::~THeadlessSetup()
{
    FormDestroy();  // so that a refused last save is still said
}

void THeadlessSetup::ReportProblem(const mailboxes::TSettingsProblem& problem)
{
    const int icon = problem.warning ? support::mb::IconExclamation : support::mb::IconStop;
    support::AnswerUnseen(problem.text, icon | support::mb::Ok);
}

void THeadlessSetup::ReportWriteError(const std::string& text)
{
    support::AnswerUnseen(text, support::mb::IconStop | support::mb::Ok);
}

}  // namespace fervane::app
