#pragma once
// A timer that fires on the event loop of the thread that created it.
//
// It runs only while enabled with a positive interval, so "enabled, interval 0"
// stays silent instead of firing on every pass of the loop. An exception that
// escapes OnTimer is handed to the application's handler for unhandled errors:
// it must never unwind through the event loop.

#include <functional>
#include <memory>

class QTimer;

namespace qv {

class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    // Whether the underlying timer is counting (enabled with a positive interval).
    bool Running() const;

    std::function<void()> OnTimer;

private:
    void Update();
    void Fire();

    std::unique_ptr<QTimer> timer_;
    bool enabled_ = false;
    unsigned interval_ = 0;
};

} // namespace qv
