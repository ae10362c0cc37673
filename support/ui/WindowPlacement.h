#pragma once

class QWidget;

namespace fervane::support {

// Centres a window being shown on its parent window while that is on
// screen (not hidden in the tray, not minimised), else on the screen's free
// area, and keeps it inside that area. Dialogs call it from their show
// event, after their size is known.
void PlaceWindow(QWidget* window);

// The window a message box or dialog may centre on: `owner`'s window while
// it is on screen, else none (the box then centres on the screen).
QWidget* VisibleOwner(QWidget* owner);

}  // namespace fervane::support
