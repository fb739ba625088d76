#pragma once
// Small scoped guards for temporary modes that must end on every path.

namespace qv {

// Raises a counter for the life of the guard (events held back while it is above 0).
class TCounterGuard {
public:
    explicit TCounterGuard(int& counter) : counter_(counter) { ++counter_; }
    ~TCounterGuard() { --counter_; }
    TCounterGuard(const TCounterGuard&) = delete;
    TCounterGuard& operator=(const TCounterGuard&) = delete;

private:
    int& counter_;
};

} // namespace qv
