#pragma once

#include "mailboxes/SetupForm.h"

#include <string>

class QWidget;

namespace fervane::dialogs {

// The settings object that shows its problems in message boxes: a failed
// check as an error (a warning as such), a refused write as an error. The
// setup dialog builds on it; a headless run uses it alone (the boxes are
// printed then).
class TSetupMessages : public mailboxes::TSetupForm {
public:
    using mailboxes::TSetupForm::TSetupForm;
    ~TSetupMessages() override;

    void ReportProblem(const mailboxes::TSettingsProblem& problem) override;
    void ReportWriteError(const std::string& text) override;
    // The window that owns the message boxes.
    virtual QWidget* DialogWindow() const { return nullptr; }
};

}  // namespace fervane::dialogs
