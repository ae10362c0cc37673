#pragma once

#include "support/ui/MsgBox.h"
#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fervane::dialogs::testing {

// A program home in a temporary folder, a configuration file in it, and the
// message boxes answered from a queue (Ok / the default when it is empty)
// and recorded.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        host::InitProgramHome(dir_.path().toStdString());
        support::SetMsgBoxAnswerer([this](const support::TMsgBoxRequest& request) {
            boxes_.push_back(request);
            if (answers_.empty())
                return support::DefaultButton(request.flags);
            int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    void TearDown() override { support::SetMsgBoxAnswerer({}); }

    std::string Home() const { return dir_.path().toStdString(); }
    std::string IniPath() const { return Home() + "/fervane.ini"; }
    void Put(const std::string& path, const std::string& text) const
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    void PutIni(const std::string& text) const { Put(IniPath(), text); }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Ini() const { return Read(IniPath()); }
    static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes_)
            texts.push_back(box.text);
        return texts;
    }

    QTemporaryDir dir_;
    std::vector<support::TMsgBoxRequest> boxes_;
    std::deque<int> answers_;
};

// Runs `act` once `dialog` is on screen (inside its modal loop). Should the
// dialog still be open two seconds later, it is rejected, so that a failing
// test cannot hang in exec(); one that never shows is given up after that.
inline void WhenShown(QDialog* dialog, std::function<void()> act)
{
    auto* poll = new QTimer(dialog);  // goes with the dialog
    auto tries = std::make_shared<int>(0);
    auto done = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, [=] {
        ++*tries;
        if (!*done && dialog->isVisible()) {
            *done = true;
            act();
        }
        const bool overdue = *tries > 200;
        if ((*done && !dialog->isVisible()) || overdue) {
            if (overdue && dialog->isVisible()) {
                ADD_FAILURE() << "dialog still open";
                dialog->reject();
            }
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

}  // namespace fervane::dialogs::testing
