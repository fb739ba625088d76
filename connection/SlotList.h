#pragma once
// Registries of related objects: ordered slots that may be empty. Adding reuses
// the object's own slot or the first empty one, removing empties a slot (so the
// slot numbers that others remember stay valid), walks visit filled slots in order.
//
// A dataset registers every blob stream it keeps, so a registry can hold tens of
// thousands of links: adding, finding and removing cost the same whatever the
// size. An index from object to slot answers "its own slot"; the empty slots are
// marked in a tree of 64-bit words (a bit per slot, then a bit per word that has
// an empty slot, and so on), so the first empty slot is found in at most six
// word steps for any int-sized list.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qv {

template <typename T>
class TSlotList {
public:
    // The slot already holding item, else the first empty slot, else a new one.
    int Add(T* item)
    {
        if (!item)
            return -1;
        int found = Find(item);
        if (found >= 0)
            return found;
        const long empty = empty_.First();
        size_t slot;
        if (empty >= 0) {
            slot = static_cast<size_t>(empty);
            empty_.Clear(slot);
            slots_[slot] = item;
        } else {
            slot = slots_.size();
            slots_.push_back(item);
            empty_.Grow(slots_.size());
        }
        where_.emplace(item, static_cast<int>(slot));
        return static_cast<int>(slot);
    }

    int Find(const T* item) const
    {
        const auto it = where_.find(item);
        return it == where_.end() ? -1 : it->second;
    }

    // Empties the slot and answers what it held (nullptr for an empty or bad slot).
    T* Take(int index)
    {
        if (index < 0 || static_cast<size_t>(index) >= slots_.size())
            return nullptr;
        T* item = slots_[index];
        if (!item)
            return nullptr;
        slots_[index] = nullptr;
        where_.erase(item);
        empty_.Set(static_cast<size_t>(index));
        return item;
    }

    T* At(int index) const
    {
        return index >= 0 && static_cast<size_t>(index) < slots_.size() ? slots_[index] : nullptr;
    }
    int Count() const { return static_cast<int>(slots_.size()); }
    int FilledCount() const { return static_cast<int>(where_.size()); }

    // Visits filled slots in order. The visitor may add or remove entries: each
    // slot is read when it is reached. Runs of 64 empty slots are passed in one step.
    template <typename F>
    void ForEach(F&& visit) const
    {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (T* item = slots_[i])
                visit(item);
            else if (i % 64 == 0 && i + 64 <= slots_.size() && empty_.WordFull(i / 64))
                i += 63;
        }
    }

private:
    // Bits over slot numbers, in levels: level 0 has a bit per slot, each level
    // above a bit per word of the one below that has any bit set.
    class TBitTree {
    public:
        long First() const
        {
            if (levels_.empty() || levels_.back()[0] == 0)
                return -1;
            size_t at = 0;
            for (size_t level = levels_.size(); level-- > 0;)
                at = at * 64 + static_cast<size_t>(std::countr_zero(levels_[level][at]));
            return static_cast<long>(at);
        }
        void Set(size_t bit)
        {
            for (auto& words : levels_) {
                const bool was = words[bit / 64] != 0;
                words[bit / 64] |= uint64_t{1} << (bit % 64);
                if (was)
                    return;
                bit /= 64;
            }
        }
        void Clear(size_t bit)
        {
            for (auto& words : levels_) {
                words[bit / 64] &= ~(uint64_t{1} << (bit % 64));
                if (words[bit / 64] != 0)
                    return;
                bit /= 64;
            }
        }
        // Room for `bits` bits, the new ones clear.
        void Grow(size_t bits)
        {
            size_t words = (bits + 63) / 64;
            for (size_t level = 0;; ++level) {
                if (level == levels_.size()) {
                    // A new top: its bits say which words below already hold any.
                    levels_.emplace_back(words, 0);
                    if (level > 0)
                        for (size_t w = 0; w < levels_[level - 1].size(); ++w)
                            if (levels_[level - 1][w])
                                levels_[level][w / 64] |= uint64_t{1} << (w % 64);
                } else if (levels_[level].size() < words) {
                    levels_[level].resize(words, 0);
                }
                if (words == 1)
                    break;
                words = (words + 63) / 64;
            }
        }
        bool WordFull(size_t word) const { return levels_[0][word] == ~uint64_t{0}; }

    private:
        std::vector<std::vector<uint64_t>> levels_;
    };

    std::vector<T*> slots_;
    std::unordered_map<const T*, int> where_;
    TBitTree empty_;
};

} // namespace qv
