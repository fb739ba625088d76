/*
 * Turns asynchronous signals into an ordinary window close through one process-wide pipe, created
 * by the first install and kept from then on; the reading side is set up before the handlers are
 * armed.
 */
#include "app/gui/CloseSignals.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

// The signal handler only writes a byte; the window's thread reads it.
int closePipe[2] = {-1, -1};

void CloseSignalHandler(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(closePipe[1], &byte, 1);
}

} // namespace

void InstallCloseSignals(QWidget& window)
{
    if (closePipe[0] < 0) {
        // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining loop
        // below stops once the pipe is empty.
        if (::pipe2(closePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
    }
    auto* notifier = new QSocketNotifier(closePipe[0], QSocketNotifier::Read, &window);
    QPointer<QWidget> target(&window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [target] {
        char bytes[16];
        // Several signals may have queued bytes; emptying the pipe merges them into one close.
        while (::read(closePipe[0], bytes, sizeof bytes) > 0) {
        }
        if (target)
            target->close();
    });
    ArmCloseSignals();
}

void ArmCloseSignals()
{
    if (closePipe[1] < 0)
        return;
    struct sigaction action {};
    action.sa_handler = CloseSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace qv
