/*
 * Catches Qt's messages with one process-wide handler and passes them as text to a sink that may
 * be set much later. The handler and the sink setter share one record under one mutex: while it
 * has no sink, warnings queue in it, and setting a sink takes the queue out and delivers it in
 * order. Sinks are called outside the lock.
 */
#include "support/host/QtMessages.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <deque>
#include <mutex>

namespace fervane::host {
namespace {

constexpr std::size_t kKeptMessages = 32;

struct TRoute {
    std::mutex lock;
    TQtMessageSink sink;
    std::deque<std::string> kept;
    bool installed = false;
};

// Never destroyed: Qt speaks during the process's exit too, after static
// objects are gone.
TRoute& Route()
{
    static TRoute* const route = new TRoute;
    return *route;
}

void Handle(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string text = "Qt: " + message.toStdString();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    TRoute& route = Route();
    TQtMessageSink sink;
    {
        const std::lock_guard<std::mutex> guard(route.lock);
        if (!route.sink) {
            // Until there is a sink only warnings are kept, so that chatter
            // cannot push them out.
            const bool warning = type == QtWarningMsg || type == QtCriticalMsg;
            if (warning && route.kept.size() < kKeptMessages)
                route.kept.push_back(text);
            return;
        }
        // Copied so that the call below runs without the lock: a sink that makes Qt speak comes
        // back into Handle, which would block on a mutex its own thread holds.
        sink = route.sink;
    }
    sink(text);
}

}  // namespace

void RouteQtMessages()
{
    TRoute& route = Route();
    const std::lock_guard<std::mutex> guard(route.lock);
    if (route.installed)
        return;
    route.installed = true;
    qInstallMessageHandler(Handle);
}

void SetQtMessageSink(TQtMessageSink sink)
{
    TRoute& route = Route();
    std::deque<std::string> kept;
    {
        const std::lock_guard<std::mutex> guard(route.lock);
        route.sink = sink;
        if (sink)
            kept.swap(route.kept);
    }
    for (const std::string& text : kept)
        sink(text);
}

}  // namespace fervane::host
