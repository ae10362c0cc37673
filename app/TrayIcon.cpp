#include "app/TrayIcon.h"

#include "support/ui/IconArt.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace fervane::app {

TTrayIcon::TTrayIcon(QObject* parent, bool headless) : QObject(parent)
{
    FAnimation = new QTimer(this);
    FAnimation->setInterval(kFrameInterval);
    connect(FAnimation, &QTimer::timeout, this, &TTrayIcon::NextFrame);
    if (headless)
        return;  // no icon, so no frames to show: the animation stays off
    FIcon = new QSystemTrayIcon(this);
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick && OnDblClick)
            OnDblClick();
    });
    ShowIcon();
    // Active from start-up to exit, where there is a notification area.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        FIcon->show();
}

TTrayIcon::~TTrayIcon() = default;

bool TTrayIcon::Available() const
{
    return FIcon && QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetState(TTrayIconState state)
{
    if (state == FState)
        return;
    if (OnStateChanging)
        OnStateChanging(state);
    FState = state;
    if (state == TTrayIconState::tsAnimated) {
        FFrame = 1;  // each animation starts from the first frame
        if (FIcon)
            FAnimation->start();
    } else {
        FAnimation->stop();
        FFrame = 0;
    }
    ShowIcon();
}

void TTrayIcon::NextFrame()
{
    FFrame = FFrame % support::kAnimationFrames + 1;
    ShowIcon();
}

void TTrayIcon::ShowIcon()
{
    if (!FIcon)
        return;
    switch (FState) {
    case TTrayIconState::tsAnimated: FIcon->setIcon(support::AnimationFrame(FFrame)); break;
    case TTrayIconState::tsEnabled: FIcon->setIcon(support::ApplicationIcon()); break;
    case TTrayIconState::tsDisabled: FIcon->setIcon(QIcon()); break;  // no disabled icon
    }
}

void TTrayIcon::SetHint(const QString& hint)
{
    FHint = hint;
    if (FIcon)
        FIcon->setToolTip(hint);
}

QString TTrayIcon::Hint() const
{
    return FHint;
}

void TTrayIcon::Notify(const QString& title, const QString& text)
{
    if (Available())
        FIcon->showMessage(title, text, QSystemTrayIcon::Critical);
}

void TTrayIcon::SetPopupMenu(QMenu* menu)
{
    if (FIcon)
        FIcon->setContextMenu(menu);
}

}  // namespace fervane::app
