/*
 * Finds the window a dialog belongs over and centres the dialog there, falling back to the primary
 * screen when there is no visible owner; the position is then clamped to that screen's free area.
 */
#include "support/ui/WindowPlacement.h"

#include <QGuiApplication>

#include <algorithm>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace fervane::support {

QWidget* VisibleOwner(QWidget* owner)
{
    QWidget* window = owner ? owner->window() : nullptr;
    if (!window || !window->isVisible() || window->isMinimized())
        return nullptr;
    return window;
}

void PlaceWindow(QWidget* window)
{
    QWidget* parent = VisibleOwner(window->parentWidget());
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QPoint centre = parent ? parent->frameGeometry().center() : area.center();
    QRect frame = window->frameGeometry();
    frame.moveCenter(centre);
    // Inside the free area; a window larger than it keeps its top-left corner visible.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    // QRect's bottom() is top + height - 1, hence the + 1: in an area from 0 to 1079, a frame 400
    // high gets a top of at most 680.
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    window->move(frame.topLeft());
}

}  // namespace fervane::support
