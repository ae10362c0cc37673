#pragma once

#include "app/FormView.h"

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace fervane::app {

// The icon in the notification area: a still icon when idle, a busy look while
// delivering, a hint, a menu on the right button; a click (or double-click)
// asks for the main window.
//
// Two kinds of notification area exist. A panel that docks the icon as a small
// window (XEmbed) paints each frame itself: there the delivery animates at
// 100 ms per frame. A panel that takes the icon over the session bus (a
// StatusNotifierItem host) gets every change as a signal followed by a read of
// all icon sizes: there a delivery shows one still "busy" icon instead.
//
// Where the desktop has no notification area it keeps its state and texts
// without showing anything; on X11 a panel that starts later still gets the
// icon. A headless one never makes an icon (nor draws its
// art or asks the desktop for a notification area): it keeps state and hint.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* parent = nullptr, bool headless = false);
    ~TTrayIcon() override;

    TTrayIconState State() const { return FState; }
    // Calls OnStateChanging only when the state really changes.
    void SetState(TTrayIconState state);
    void SetHint(const QString& hint);
    QString Hint() const;
    void SetPopupMenu(QMenu* menu);
    // The animation frame now shown (1..5), 0 when not animating.
    int Frame() const { return FFrame; }
    bool Animating() const;
    bool Available() const;
    // True where the panel takes the icon over the session bus.
    bool StatusNotifier() const { return FStatusNotifier; }
    // A desktop notification of a problem (through the notification area's
    // message, which also asks for the user's attention: on a bus panel the
    // item's status is NeedsAttention for kAttentionTime); nothing headless or
    // where there is no notification area.
    void Notify(const QString& title, const QString& text);
    // The icon of the notification area; none when headless.
    QSystemTrayIcon* Icon() const { return FIcon; }

    std::function<void(TTrayIconState newState)> OnStateChanging;
    // A click or double-click on the icon, or a click on its notification.
    std::function<void()> OnActivated;
    // The notification area went away (its panel quit or crashed).
    std::function<void()> OnTrayGone;

    static constexpr int kFrameInterval = 100;
    // How long a problem keeps the icon asking for attention, and the time
    // hint of its notification.
    static constexpr int kAttentionTime = 10 * 60 * 1000;
    static constexpr int kMessageTime = 10 * 1000;

private slots:
    void HostsChanged();
    void EmbeddingChanged();

private:
    void NextFrame();
    void ShowIcon();
    void WatchTray();
    void TrayGone();

    QSystemTrayIcon* FIcon = nullptr;
    QTimer* FAnimation = nullptr;
    QString FHint;
    TTrayIconState FState = TTrayIconState::tsDisabled;
    int FFrame = 0;
    bool FStatusNotifier = false;
    bool FHostPresent = false;  // a bus panel shows the icon
};

}  // namespace fervane::app
