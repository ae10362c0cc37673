/*
 * Hands over a function that sends a language event straight to the top-level widgets, hidden ones
 * included, before it returns.
 */
#include "support/ui/LanguageNotice.h"

#include "support/Language.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace fervane::support {
namespace {

void NotifyWindows()
{
    // The cast gives null without an application object and for one without widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        QEvent event(static_cast<QEvent::Type>(kLanguageChangedEvent));
        QCoreApplication::sendEvent(window, &event);
    }
}

}  // namespace

void TellWindowsOfLanguageChanges() { SetLanguageNotice(NotifyWindows); }

}  // namespace fervane::support
