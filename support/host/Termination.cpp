/*
 * Carries SIGTERM and SIGINT from signal context to the event loop: the signal handler sets a flag
 * and writes a byte to a pipe, and a socket notifier on that pipe calls the program's handler. The
 * pipe is made once, by whichever of the two installing functions runs first.
 */
#include "support/host/Termination.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace fervane::host {
namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_requested = 0;

extern "C" void NoteSignal(int)
{
    g_requested = 1;
    const char byte = 1;
    // Nothing to do on failure: the pipe is full, so a request is pending.
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void CatchTerminationSignals()
{
    if (g_pipe[0] >= 0)
        return;
    // Non-blocking at both ends: a full pipe cannot stall the signal handler, and the draining
    // loop ends once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void OnTerminationRequest(std::function<void()> handler)
{
    CatchTerminationSignals();
    if (g_pipe[0] < 0)
        return;
    static QSocketNotifier* notifier = nullptr;
    // One notifier at a time watches the pipe, so a new handler replaces the previous one.
    delete notifier;
    notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [handler] {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (handler)
            handler();
    });
}

bool TerminationRequested()
{
    return g_requested != 0;
}

}  // namespace fervane::host
