/*
 * Serves the watcher and the notification server from objects living on FThread, while the test's
 * thread reads what they recorded. Calls from the bus append to FItems and FShown under each
 * object's lock, and the readers return copies taken under the same lock. SetHost, Leave, Return
 * and ClickNotification act in the other direction, sending signals or changing who owns the
 * watcher's name.
 */
#include "WatcherStandIn.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace fervane::app {
namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

QStringList TWatcherObject::Items() const
{
    QMutexLocker lock(&FLock);
    return FItems;
}

void TWatcherObject::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
{
    // An item names its bus name (its object at the usual path) or a path on
    // the caller's connection.
    const QString entry = service.startsWith(u'/') ? message.service() + u' ' + service
                                                   : service + QStringLiteral(" /StatusNotifierItem");
    QMutexLocker lock(&FLock);
    FItems << entry;
}

uint TNotificationsObject::Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                                  const QStringList&, const QVariantMap& hints, int timeout)
{
    QMutexLocker lock(&FLock);
    FShown << TSentNotification{summary, body, hints.value(QStringLiteral("urgency"), -1).toInt(), timeout};
    // The id is the new length of the list, so the first is 1. Each call appends, even one meant
    // to replace an earlier notification.
    return uint(FShown.size());
}

TWatcherStandIn::TWatcherStandIn(const QString& busAddress)
    : FObject(new TWatcherObject),
      FNotifications(new TNotificationsObject),
      FBus(QDBusConnection::connectToBus(busAddress, QStringLiteral("watcher-stand-in")))
{
    FThread.start();
    FObject->moveToThread(&FThread);
    FNotifications->moveToThread(&FThread);
    FBus.registerObject(kPath, FObject, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    FBus.registerObject(kNotificationsPath, FNotifications, QDBusConnection::ExportAllSlots);
    FBus.registerService(kNotifications);
    // The watcher's name is claimed last, when its object can already answer.
    Return();
}

TWatcherStandIn::~TWatcherStandIn()
{
    FBus.unregisterObject(kPath);
    FBus.unregisterObject(kNotificationsPath);
    QDBusConnection::disconnectFromBus(FBus.name());
    // The thread has to end before the objects are deleted, or a slot could still be running on
    // one of them.
    FThread.quit();
    FThread.wait();
    delete FObject;
    delete FNotifications;
}

QList<TSentNotification> TWatcherStandIn::Notifications() const
{
    QMutexLocker lock(&FNotifications->FLock);
    return FNotifications->FShown;
}

void TWatcherStandIn::ClickNotification()
{
    QDBusMessage clicked =
        QDBusMessage::createSignal(kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"));
    // The count equals the id Notify returned for the last entry; "default" is the action of a
    // click on the notification itself.
    clicked << uint(Notifications().size()) << QStringLiteral("default");
    FBus.send(clicked);
}

void TWatcherStandIn::SetHost(bool registered)
{
    // Set before the signal goes out, so a program that reads the property on hearing it gets the
    // new value.
    FObject->FHost = registered;
    FBus.send(QDBusMessage::createSignal(kPath, kService,
                                         registered ? QStringLiteral("StatusNotifierHostRegistered")
                                                    : QStringLiteral("StatusNotifierHostUnregistered")));
}

void TWatcherStandIn::Leave()
{
    // Only the name goes; the objects stay registered, so Return just has to claim it again.
    FBus.unregisterService(kService);
}

void TWatcherStandIn::Return()
{
    FBus.registerService(kService);
}

void TSignalCounter::Seen(const QDBusMessage& message)
{
    ++Count;
    // A signal without arguments is counted but leaves Last as it was.
    if (!message.arguments().isEmpty())
        Last = message.arguments().first().toString();
}

}  // namespace fervane::app
