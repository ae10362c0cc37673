#pragma once

#include <QObject>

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
// without showing anything.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* parent = nullptr);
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

    std::function<void(TTrayIconState newState)> OnStateChanging;
    std::function<void()> OnDblClick;

    static constexpr int kFrameInterval = 100;

private:
    void NextFrame();
    void ShowIcon();

    QSystemTrayIcon* FIcon = nullptr;
    QTimer* FAnimation = nullptr;
    TTrayIconState FState = TTrayIconState::tsDisabled;
    int FFrame = 0;
};

}  // namespace fervane::app
