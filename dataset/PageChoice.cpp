#include "dataset/PageChoice.h"

#include <algorithm>

namespace qv {

void TPageChoice::BeginBlock()
{
    nextLarge_ = true;
    exploreInterval_ = FirstInterval;
    untilExplore_ = exploreInterval_;
}

void TPageChoice::Measured(bool large, size_t bytes, double seconds)
{
    if (bytes == 0)
        return;
    const double perMB = seconds / (static_cast<double>(bytes) / (1u << 20));
    // The latest figure alone: the system's state changes within seconds, and the
    // two kinds differ tenfold either way, far beyond the noise of one stretch.
    cost_[large] = perMB;

    const bool exploring = large != preferLarge_;
    if (cost_[!large] < 0) {
        // The other kind has not been measured yet: try it next.
        nextLarge_ = !large;
        return;
    }
    const bool largeWins = cost_[true] <= cost_[false];
    if (largeWins != preferLarge_) {
        // The other kind is cheaper now: keep to it, and look back soon.
        preferLarge_ = largeWins;
        exploreInterval_ = FirstInterval;
        untilExplore_ = exploreInterval_;
    } else if (exploring) {
        // Tried and lost: wait longer before the next try.
        exploreInterval_ = std::min(exploreInterval_ * 2, LongestInterval);
        untilExplore_ = exploreInterval_;
    } else if (untilExplore_ > 0) {
        --untilExplore_;
    }
    nextLarge_ = untilExplore_ == 0 && !exploring ? !preferLarge_ : preferLarge_;
}

} // namespace qv
