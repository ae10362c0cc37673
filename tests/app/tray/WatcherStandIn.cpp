#include "WatcherStandIn.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace fervane::app {
namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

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

TWatcherStandIn::TWatcherStandIn(const QString& busAddress)
    : FObject(new TWatcherObject),
      FBus(QDBusConnection::connectToBus(busAddress, QStringLiteral("watcher-stand-in")))
{
    FThread.start();
    FObject->moveToThread(&FThread);
    FBus.registerObject(kPath, FObject, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    Return();
}

TWatcherStandIn::~TWatcherStandIn()
{
    FBus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(FBus.name());
    FThread.quit();
    FThread.wait();
    delete FObject;
}

void TWatcherStandIn::SetHost(bool registered)
{
    FObject->FHost = registered;
    FBus.send(QDBusMessage::createSignal(kPath, kService,
                                         registered ? QStringLiteral("StatusNotifierHostRegistered")
                                                    : QStringLiteral("StatusNotifierHostUnregistered")));
}

void TWatcherStandIn::Leave()
{
    FBus.unregisterService(kService);
}

void TWatcherStandIn::Return()
{
    FBus.registerService(kService);
}

void TSignalCounter::Seen(const QDBusMessage& message)
{
    ++Count;
    if (!message.arguments().isEmpty())
        Last = message.arguments().first().toString();
}

}  // namespace fervane::app
