#pragma once

// A program home with a fixed clock and locale, message boxes answered by
// the test, and the main window over a setup object read from a given
// configuration file: the ground of the main window's cycle and report tests.
#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "mailboxes/SetupForm.h"
#include "support/ui/MsgBox.h"
#include "support/host/DateTime.h"
#include "support/host/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fervane::app {

class WindowFixture : public ::testing::Test {
protected:
    // Writes `ini` as the configuration file, then builds the setup object
    // (`withSetup` runs on it before the window is made) and the window.
    void OpenWindow(const std::string& ini, support::TMsgBoxAnswerer answerer,
                    const std::function<void(mailboxes::TSetupForm&)>& withSetup = {})
    {
        ASSERT_TRUE(home_.isValid());
        host::InitProgramHome(home_.path().toStdString());
        host::SetFixedClock(QDateTime(QDate(1999, 12, 21), QTime(14, 3, 5)));
        host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
        support::SetMsgBoxAnswerer(std::move(answerer));
        std::ofstream(ConfigPath()) << ini;
        setup_ = std::make_unique<mailboxes::TSetupForm>(ConfigPath());
        if (withSetup)
            withSetup(*setup_);
        form_ = std::make_unique<TQuorForm>(TQuorForm::Options{false, false});
        window_ = std::make_unique<TMainWindow>(*form_);
        form_->SetSetupForm(setup_.get());
    }

    void TearDown() override
    {
        if (form_)
            form_->SetSetupForm(nullptr);
        window_.reset();
        form_.reset();
        setup_.reset();
        support::SetMsgBoxAnswerer({});
        host::SetFixedClock(std::nullopt);
        host::SetFixedLocale(std::nullopt);
    }

    std::string ConfigPath() const { return home_.path().toStdString() + "/fervane.ini"; }

    QTemporaryDir home_;
    std::unique_ptr<mailboxes::TSetupForm> setup_;
    std::unique_ptr<TQuorForm> form_;
    std::unique_ptr<TMainWindow> window_;  // shows the form
};

}  // namespace fervane::app
