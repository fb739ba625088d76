/*
 * Routes quit requests, escaped exceptions and failure messages each through a replaceable hook,
 * falling back to a queued Qt quit or a message box while that hook is empty. The hooks are
 * process-wide and have no lock, so setting one must not overlap a call from another thread.
 */
#include "platform/Application.h"

#include "platform/PlatformDialogs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <stdexcept>
#include <utility>

namespace qv {

namespace {

TTerminateHook& TerminateHook()
{
    // Built on first use, so a static initializer elsewhere can install a hook whatever the
    // initialization order.
    static TTerminateHook hook;
    return hook;
}

TExceptionHook& ExceptionHook()
{
    static TExceptionHook hook;
    return hook;
}

TErrorHook& ErrorHook()
{
    static TErrorHook hook;
    return hook;
}

} // namespace

void TerminateApplication()
{
    if (TerminateHook()) {
        TerminateHook()();
        return;
    }
    // Queued, so a request made before the loop runs still ends it.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void SetTerminateApplicationHook(TTerminateHook hook) { TerminateHook() = std::move(hook); }

void HandleApplicationException(std::exception_ptr error)
{
    if (!error)
        return;
    if (ExceptionHook()) {
        ExceptionHook()(error);
        return;
    }
    // Rethrowing gives access to the exception's type; only those derived from std::exception
    // carry a text to show.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Unknown error.");
    }
}

void SetApplicationExceptionHook(TExceptionHook hook) { ExceptionHook() = std::move(hook); }

void ShowApplicationError(const std::string& message)
{
    if (ErrorHook())
        ErrorHook()(message);
    else
        ShowMessage(message);
}

void SetApplicationErrorHook(TErrorHook hook) { ErrorHook() = std::move(hook); }

} // namespace qv
