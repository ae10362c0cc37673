#pragma once

#include "mailboxes/SetupForm.h"

namespace fervane::app {

// The settings object of a run without windows: a failed check or a refused
// write is printed on standard error as its message box would say it.
class THeadlessSetup : public mailboxes::TSetupForm {
public:
    using mailboxes::TSetupForm::TSetupForm;
    ~THeadlessSetup() override;

    void ReportProblem(const mailboxes::TSettingsProblem& problem) override;
    void ReportWriteError(const std::string& text) override;
};

}  // namespace fervane::app
