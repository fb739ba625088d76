#pragma once
// Helpers shared by the connection tests: a Qt event loop for the timers, and
// waiting on it for something to happen (bounded, never asserted on).

#include "client/KDXError.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qv::test {

// One QCoreApplication per test program, so the components' timers can fire.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "connection-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};

// Runs the event loop until done() answers true or a generous limit passes.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The client error number raised by f, or -1 when it raises none (or another kind).
template <typename F>
int ClientErrorOf(F&& f)
{
    try {
        f();
    } catch (const EKDXClientError& e) {
        return e.ErrorCode;
    } catch (...) {
        return -2;
    }
    return -1;
}

} // namespace qv::test
