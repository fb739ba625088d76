#include "dataset/ResidentPages.h"

#include "dataset/PageChoice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qv {

namespace {

constexpr size_t LargePage = 2u << 20;
// What the helper makes resident at a time.
constexpr size_t StretchBytes = 2u << 20;

// What each kind of page has cost lately, for the whole process: the memory the
// system hands out is the same for every thread.
std::mutex choiceMutex;
TPageChoice& Choice()
{
    static TPageChoice choice;
    return choice;
}

std::atomic<bool> unsupported{false};

bool Populate(char* from, char* to)
{
#if defined(__linux__)
    constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    if (unsupported.load(std::memory_order_relaxed))
        return false;
    if (madvise(from, static_cast<size_t>(to - from), populateWrite) == 0)
        return true;
    if (errno == EINVAL)
        unsupported.store(true, std::memory_order_relaxed);
#else
    (void)from;
    (void)to;
#endif
    return false;
}

void AdviseKind(char* base, size_t length, bool large)
{
#if defined(__linux__)
    madvise(base, length, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)base;
    (void)length;
    (void)large;
#endif
}

} // namespace

TResidentPages::TResidentPages()
{
    std::lock_guard lock(choiceMutex);
    Choice().BeginBlock();
    large_ = Choice().Large();
}

void TResidentPages::Advise(char* base, size_t length) { AdviseKind(base, length, large_); }

bool TResidentPages::Stretch(size_t from, size_t to)
{
    // Whole large pages, so each stretch measures the kind of page it asked for.
    from &= ~(LargePage - 1);
    to = std::min(length_, (to + LargePage - 1) & ~(LargePage - 1));
    if (to <= from)
        return true;
    bool large;
    {
        std::lock_guard lock(choiceMutex);
        large = Choice().Large();
    }
    if (large != large_) {
        // The whole mapping at once, so it stays one mapping that can be remapped.
        large_ = large;
        AdviseKind(base_, length_, large_);
    }
    const auto began = std::chrono::steady_clock::now();
    if (!Populate(base_ + from, base_ + to))
        return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::lock_guard lock(choiceMutex);
    Choice().Measured(large, to - from, seconds);
    return true;
}

bool TResidentPages::MakeResident(char* base, size_t length, size_t from, size_t to)
{
    base_ = base;
    length_ = length;
    return Stretch(from, to);
}

TResidentPages::~TResidentPages()
{
    if (!worker_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void TResidentPages::Ahead(char* base, size_t length, size_t from, size_t to)
{
    if (worker_.joinable()) {
        std::lock_guard lock(mutex_);
        if (held_) {
            base_ = base;
            length_ = length;
            done_ = from;
            target_ = to;
            held_ = false;
        } else if (to > target_) {
            target_ = to;
        } else {
            return;
        }
        wake_.notify_one();
        return;
    }
    base_ = base;
    length_ = length;
    done_ = from;
    target_ = to;
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        Stretch(from, to);  // no thread to be had: the fetching thread does it
    }
}

size_t TResidentPages::Hold()
{
    if (!worker_.joinable())
        return static_cast<size_t>(-1);
    std::unique_lock lock(mutex_);
    held_ = true;
    idle_.wait(lock, [this] { return !working_; });
    return done_;
}

void TResidentPages::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (!held_ && done_ < target_); });
        if (quit_)
            return;
        const size_t from = done_, to = std::min(target_, from + StretchBytes);
        working_ = true;
        lock.unlock();
        const bool made = Stretch(from, to);
        lock.lock();
        working_ = false;
        idle_.notify_all();
        if (!made) {
            // The system cannot: rows fault their pages in as they are written.
            held_ = true;
            target_ = done_;
            wake_.wait(lock, [this] { return quit_; });
            return;
        }
        done_ = std::max(done_, std::min(length_, (to + LargePage - 1) & ~(LargePage - 1)));
    }
}

} // namespace qv
