#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace fervane::app {

// States of the notification-area icon.
enum class TTrayIconState { tsDisabled, tsEnabled, tsAnimated };

// The icon in the notification area: a still icon when idle, an animation at
// 100 ms per frame while delivering, a hint, a menu on the right button.
// Where the desktop has no notification area it keeps its state and texts
// without showing anything. A headless one never makes an icon (nor draws its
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
    bool Available() const;
    // A desktop notification of a problem (through the notification area's
    // message, which also asks for the user's attention); nothing headless or
    // where there is no notification area.
    void Notify(const QString& title, const QString& text);
    // The icon of the notification area; none when headless.
    QSystemTrayIcon* Icon() const { return FIcon; }

    std::function<void(TTrayIconState newState)> OnStateChanging;
    std::function<void()> OnDblClick;

    static constexpr int kFrameInterval = 100;

private:
    void NextFrame();
    void ShowIcon();

    QSystemTrayIcon* FIcon = nullptr;
    QTimer* FAnimation = nullptr;
    QString FHint;
    TTrayIconState FState = TTrayIconState::tsDisabled;
    int FFrame = 0;
};

}  // namespace fervane::app
