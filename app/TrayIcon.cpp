#include "app/TrayIcon.h"

#include "support/ui/IconArt.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace fervane::app {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kBusTimeout = 2000;

QDBusMessage HostQuestion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return get;
}

// Qt takes the icon over the session bus when a watcher with a registered
// host is there at start-up; the same question here tells which kind of
// notification area the icon lives in.
bool BusPanelPresent(const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    const QDBusMessage reply = bus.call(HostQuestion(), QDBus::Block, kBusTimeout);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

}  // namespace

TTrayIcon::TTrayIcon(QObject* parent, bool headless) : QObject(parent)
{
    FAnimation = new QTimer(this);
    FAnimation->setInterval(kFrameInterval);
    connect(FAnimation, &QTimer::timeout, this, &TTrayIcon::NextFrame);
    if (headless)
        return;  // no icon, so no frames to show: the animation stays off
    FStatusNotifier = BusPanelPresent(QDBusConnection::sessionBus());
    FHostPresent = FStatusNotifier;
    FIcon = new QSystemTrayIcon(this);
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A bus panel sends a click as Trigger; a docked icon sends Trigger
        // and, on a double-click, DoubleClick as well.
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && OnActivated)
            OnActivated();
    });
    // A click on a problem's notification asks for the window as well.
    connect(FIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (OnActivated)
            OnActivated();
    });
    ShowIcon();
    WatchTray();
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::WatchTray()
{
    if (FStatusNotifier) {
        // The watcher leaving, or its hosts changing, asks whether a panel
        // still shows the icon.
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TTrayIcon::HostsChanged);
        for (const char* name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(name), this,
                        SLOT(HostsChanged()));
        return;
    }
    // A docked icon: the X11 platform reports each change of the tray window
    // (a panel arriving, leaving or replaced) through its native interface.
    // That interface is a QObject whose class header is not public.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(EmbeddingChanged()));
}

void TTrayIcon::HostsChanged()
{
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(HostQuestion(), kBusTimeout),
                                             this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answered;
        const bool present = !reply.isError() && reply.value().variant().toBool();
        const bool shown = FHostPresent;
        FHostPresent = present;
        if (shown && !present)
            TrayGone();
    });
}

void TTrayIcon::EmbeddingChanged()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        TrayGone();
}

void TTrayIcon::TrayGone()
{
    if (OnTrayGone)
        OnTrayGone();
}

bool TTrayIcon::Available() const
{
    if (!FIcon)
        return false;
    return FStatusNotifier ? FHostPresent : QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayIcon::Animating() const
{
    return FAnimation->isActive();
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
        if (FIcon && !FStatusNotifier)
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
    case TTrayIconState::tsAnimated:
        FIcon->setIcon(FStatusNotifier ? support::TrayBusyIcon() : support::AnimationFrame(FFrame));
        break;
    case TTrayIconState::tsEnabled: FIcon->setIcon(support::TrayIdleIcon()); break;
    case TTrayIconState::tsDisabled: FIcon->setIcon(QIcon()); break;  // no disabled icon
    }
    // Active from the first icon to exit. On X11 shown also while no
    // notification area is there yet: a panel that starts later (as at login)
    // docks it.
    if (!FIcon->isVisible() && !FIcon->icon().isNull()
        && (QGuiApplication::platformName() == QStringLiteral("xcb") || QSystemTrayIcon::isSystemTrayAvailable()))
        FIcon->show();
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
    // A docked icon shows the message as a balloon beside it for the time
    // given, so it gets the usual few seconds. A bus panel hands the text to
    // the desktop's notification server, which reads markup in the body: a
    // server's reply such as "550 <anna@example.org>: ..." must reach the
    // user as it stands, not lose the address as an unknown tag.
    if (Available())
        FIcon->showMessage(title, FStatusNotifier ? text.toHtmlEscaped() : text, QSystemTrayIcon::Critical,
                           FStatusNotifier ? kAttentionTime : kMessageTime);
}

void TTrayIcon::SetPopupMenu(QMenu* menu)
{
    if (FIcon)
        FIcon->setContextMenu(menu);
}

}  // namespace fervane::app
