#pragma once

// Stand-ins for the bus services of a desktop whose panel takes tray icons
// over the session bus: the watcher with one registered host (the panel) and
// the notification server. Both are served on their own thread and bus
// connection, so that the program's blocking questions to them are answered
// while the test's thread waits.
#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace fervane::app {

class TWatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    bool HostRegistered() const { return FHost; }
    QStringList Items() const;
    int ProtocolVersion() const { return 0; }

    std::atomic<bool> FHost{true};
    mutable QMutex FLock;
    QStringList FItems;  // "service path" of each registration, in order

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString&) {}
};

// What the notification server was last asked to show.
struct TSentNotification {
    QString summary;
    QString body;
    int urgency = -1;
    int timeout = 0;
};

class TNotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    mutable QMutex FLock;
    QList<TSentNotification> FShown;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

class TWatcherStandIn {
public:
    explicit TWatcherStandIn(const QString& busAddress);
    ~TWatcherStandIn();

    // The registrations so far ("service path").
    QStringList Items() const { return FObject->Items(); }
    // The panel quits (false) or comes back (true), and the watcher says so.
    void SetHost(bool registered);
    // The watcher itself leaves the bus, or comes back.
    void Leave();
    void Return();
    // The notifications shown so far; the user clicking the last one.
    QList<TSentNotification> Notifications() const;
    void ClickNotification();

private:
    QThread FThread;
    TWatcherObject* FObject;
    TNotificationsObject* FNotifications;
    QDBusConnection FBus;
};

// Counts the bus signals it is connected to and keeps the first argument of
// the last one.
class TSignalCounter : public QObject {
    Q_OBJECT
public:
    int Count = 0;
    QString Last;
public slots:
    void Seen(const QDBusMessage& message);
};

}  // namespace fervane::app
