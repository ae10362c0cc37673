#pragma once

// A stand-in for the notification area of a desktop that takes tray icons over
// the session bus: the watcher service with one registered host (the panel),
// served on its own thread and bus connection so that the program's blocking
// questions to it are answered while the test's thread waits.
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

private:
    QThread FThread;
    TWatcherObject* FObject;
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
