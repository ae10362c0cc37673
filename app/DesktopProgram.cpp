/*
 * Supplies the windowed implementations that RunProgram takes through TDesktopParts: the
 * application object, message boxes, the keyring and the main window. RunDesktopProgram passes it
 * the one shared parts object. TWindowOfRun ties the main window to the setup dialog through hooks
 * set on the form, and to later starts of the program through an instance channel that brings the
 * window forward.
 */
#include "app/DesktopProgram.h"

#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "dialogs/SetupDialog.h"
#include "settings/ConfigFileName.h"
#include "support/host/DesktopKeyring.h"
#include "support/host/InstanceChannel.h"
#include "support/ui/LanguageNotice.h"
#include "support/ui/MsgBox.h"

#include <QApplication>

namespace fervane::app {
namespace {

// What a later start asks: the main window comes to the front, over the
// notification area too; a dialog open over it stays on top.
void BringToFront(TMainWindow& window)
{
    if (window.Form().Closed())
        return;
    window.pmitShowMainClick();
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &window) {
        modal->raise();
        modal->activateWindow();
    }
}

class TWindowOfRun : public TDesktopWindow {
public:
    explicit TWindowOfRun(TQuorForm& form) : FWindow(form) {}

    std::unique_ptr<mailboxes::TSetupForm> MakeSetup() override
    {
        TQuorForm& form = FWindow.Form();
        auto dialog = std::make_unique<dialogs::TSetupDialog>(std::string(), &FWindow);
        // Both hooks keep a bare pointer to the dialog, which the caller owns through the returned
        // pointer: they may be called only while that dialog lives.
        form.ShowSetupDialog = [shown = dialog.get()](bool about) {
            if (about)
                shown->SelectPage(settings::TSetupPage::tstAbout);
            shown->Execute();
        };
        form.CloseSetupDialog = [shown = dialog.get()] { shown->CloseWithoutOk(); };
        return dialog;
    }

    void AnswerLaterStarts(const std::string& channelPath) override
    {
        // The old channel goes before a new one is made; an empty path just ends the answering.
        FChannel.reset();
        if (channelPath.empty())
            return;
        FChannel = std::make_unique<host::TInstanceChannel>([this] { BringToFront(FWindow); });
        FChannel->Listen(channelPath);
    }

    void Show() override { FWindow.show(); }

private:
    // Declared before FChannel and so destroyed after it: the channel's callback uses this window.
    TMainWindow FWindow;
    std::unique_ptr<host::TInstanceChannel> FChannel;
};

class TDesktop : public TDesktopParts {
public:
    // QApplication keeps the reference to argc, so the caller's argc and argv must outlive the
    // returned object.
    std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) const override
    {
        // The installed desktop entry's name: Wayland panels match windows to it.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.fervane.Fervane"));
        auto application = std::make_unique<QApplication>(argc, argv);
        // The main window may be hidden in the notification area; closing the last visible dialog
        // must not end the event loop then.
        QApplication::setQuitOnLastWindowClosed(false);
        support::TellWindowsOfLanguageChanges();
        return application;
    }

    int ShowMessage(const std::string& text, int flags) const override { return support::ShowMsgBox(text, flags); }

    std::unique_ptr<host::TKeyring> MakeKeyring() const override { return host::MakeDesktopKeyring("fervane"); }

    std::unique_ptr<TDesktopWindow> MakeWindow(TQuorForm& form) const override
    {
        return std::make_unique<TWindowOfRun>(form);
    }
};

}  // namespace

const TDesktopParts& DesktopParts()
{
    static const TDesktop parts;
    return parts;
}

int RunDesktopProgram(int argc, char** argv, const TStartHook& started)
{
    return RunProgram(argc, argv, started, &DesktopParts());
}

}  // namespace fervane::app
