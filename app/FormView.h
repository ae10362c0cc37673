#pragma once

#include <string>

// What the delivery cycle shows on the desktop, for the main window to draw;
// a run without windows has no view and draws nothing.
namespace fervane::app {

// States of the notification-area icon.
enum class TTrayIconState { tsDisabled, tsEnabled, tsAnimated };

class TFormView {
public:
    virtual ~TFormView() = default;
    // What can be chosen now changed (a cycle began or ended, the settings).
    virtual void MenusChanged() = 0;
    // The icon's state, its hint and the status text changed.
    virtual void TrayStateChanged() = 0;
    // A message box over the window; the answer is the button's code.
    virtual int Ask(const std::string& text, int flags) = 0;
    // Closes every dialog and message box without its OK, and an open menu.
    virtual void CloseDialogs() = 0;
    // The close was accepted: the window goes.
    virtual void FormClosed() = 0;
};

}  // namespace fervane::app
