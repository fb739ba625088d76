/*
 * Drives OnTimer from a QTimer. Both setters store their value and then call Update, which alone
 * decides whether the timer runs.
 */
#include "platform/Timer.h"

#include "platform/Application.h"

#include <QTimer>

#include <algorithm>
#include <exception>

namespace qv {

TTimer::TTimer() : timer_(std::make_unique<QTimer>())
{
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Fire(); });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned milliseconds)
{
    interval_ = milliseconds;
    Update();
}

bool TTimer::Running() const { return timer_->isActive(); }

void TTimer::Update()
{
    // Starting a running timer restarts its countdown, so setting even the same interval delays
    // the next tick. QTimer takes an int, hence the cap.
    if (enabled_ && interval_ > 0)
        timer_->start(static_cast<int>(std::min<unsigned>(interval_, 0x7fffffff)));
    else
        timer_->stop();
}

void TTimer::Fire()
{
    if (!OnTimer)
        return;
    try {
        OnTimer();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

} // namespace qv
