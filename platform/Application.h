#pragma once
// Application-wide services the layer needs without depending on the windows:
// asking the application to terminate, the handler for errors that escape an
// event handler (timer ticks), and the box for a failure held as a message. All
// are hooks the window installs; the defaults suit a headless program.

#include <exception>
#include <functional>
#include <string>

namespace qv {

using TTerminateHook = std::function<void()>;
using TExceptionHook = std::function<void(std::exception_ptr)>;

// Asks the application to end its message loop. The default posts a quit to the
// running QCoreApplication, if any; it never ends the process on the spot.
void TerminateApplication();
// An empty hook restores the default.
void SetTerminateApplicationHook(TTerminateHook hook);

// Shows an error that escaped an event handler. The default passes the message to
// ShowMessage (PlatformDialogs).
void HandleApplicationException(std::exception_ptr error);
void SetApplicationExceptionHook(TExceptionHook hook);

// Shows a failure the caller holds as a message (an operation's outcome) in the
// box an escaping error gets. The default passes it to ShowMessage.
using TErrorHook = std::function<void(const std::string& message)>;
void ShowApplicationError(const std::string& message);
void SetApplicationErrorHook(TErrorHook hook);

} // namespace qv
