#pragma once
// Which pages the record cache's next stretch of memory gets: large (2 MB) or
// ordinary (4 KB) ones, chosen by what each has cost on this machine lately.
//
// Neither is always cheaper. Memory the system has just had back from a freed
// cache is still backed, and large pages there cost a tenth of ordinary ones
// (853 MB: 0.04 s against 0.3 s). Memory that a virtual machine has reported
// free to its host must be backed again first, and large pages there cost three
// to seven times more (0.8-1.8 s), while ordinary pages, taken from smaller free
// blocks the host still backs, cost what they always do. Which kind a program
// gets depends on what freed memory how long ago, so the cache measures each
// stretch it makes resident and keeps to the cheaper kind, trying the other
// again now and then (more rarely each time it loses) in case the system's
// state has changed.
//
// Pure logic: the block does the mapping and the timing; this only chooses.

#include <cstddef>

namespace qv {

class TPageChoice {
public:
    // A new block begins: it tries large pages first (they win wherever memory is
    // backed), and explores again soon.
    void BeginBlock();
    // Whether the next stretch should be in large pages.
    bool Large() const { return nextLarge_; }
    // What the stretch just made resident cost; chooses the next one.
    void Measured(bool large, size_t bytes, double seconds);

    // Seconds per megabyte last seen for each kind, below 0 when not yet measured.
    double CostPerMB(bool large) const { return cost_[large]; }

private:
    double cost_[2] = {-1, -1};
    bool nextLarge_ = true;
    bool preferLarge_ = true;
    // Stretches until the other kind is tried again, and the interval to restart from.
    int untilExplore_ = 0;
    int exploreInterval_ = FirstInterval;
    static constexpr int FirstInterval = 8;
    static constexpr int LongestInterval = 256;
};

} // namespace qv
