#pragma once
// Registries of related objects: ordered slots that may be empty. Adding reuses
// the object's own slot or the first empty one, removing empties a slot (so the
// slot numbers that others remember stay valid), walks visit filled slots in order.

#include <cstddef>
#include <vector>

namespace qv {

template <typename T>
class TSlotList {
public:
    // The slot already holding item, else the first empty slot, else a new one.
    int Add(T* item)
    {
        int found = Find(item);
        if (found >= 0)
            return found;
        for (size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i]) {
                slots_[i] = item;
                return static_cast<int>(i);
            }
        slots_.push_back(item);
        return static_cast<int>(slots_.size() - 1);
    }

    int Find(const T* item) const
    {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] == item)
                return static_cast<int>(i);
        return -1;
    }

    // Empties the slot and answers what it held (nullptr for an empty or bad slot).
    T* Take(int index)
    {
        if (index < 0 || static_cast<size_t>(index) >= slots_.size())
            return nullptr;
        T* item = slots_[index];
        slots_[index] = nullptr;
        return item;
    }

    T* At(int index) const
    {
        return index >= 0 && static_cast<size_t>(index) < slots_.size() ? slots_[index] : nullptr;
    }
    int Count() const { return static_cast<int>(slots_.size()); }
    int FilledCount() const
    {
        int n = 0;
        for (T* item : slots_)
            n += item != nullptr;
        return n;
    }

    // Visits filled slots in order. The visitor may add or remove entries: each
    // slot is read when it is reached.
    template <typename F>
    void ForEach(F&& visit) const
    {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (T* item = slots_[i])
                visit(item);
    }

private:
    std::vector<T*> slots_;
};

} // namespace qv
