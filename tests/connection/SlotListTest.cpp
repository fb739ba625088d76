// The registries' slot order: adding reuses the object's own slot or the first
// empty one, removing empties a slot, walks visit filled slots in order. Every
// sequence is checked step by step against a plain list scanned from the start,
// which is what the order means; the long ones cross the 64- and 4096-slot
// boundaries where the empty-slot index gains a level.
#include "connection/SlotList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace qv;

namespace {

struct Item {
    int id;
};

// The order as a plain scan gives it.
class ScannedSlots {
public:
    int Add(Item* item)
    {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] == item)
                return static_cast<int>(i);
        for (size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i]) {
                slots_[i] = item;
                return static_cast<int>(i);
            }
        slots_.push_back(item);
        return static_cast<int>(slots_.size() - 1);
    }
    Item* Take(int index)
    {
        if (index < 0 || static_cast<size_t>(index) >= slots_.size())
            return nullptr;
        Item* item = slots_[index];
        slots_[index] = nullptr;
        return item;
    }
    std::vector<Item*> slots_;
};

std::vector<Item*> Walk(const TSlotList<Item>& list)
{
    std::vector<Item*> seen;
    list.ForEach([&](Item* item) { seen.push_back(item); });
    return seen;
}

std::vector<Item*> Filled(const ScannedSlots& model)
{
    std::vector<Item*> seen;
    for (Item* item : model.slots_)
        if (item)
            seen.push_back(item);
    return seen;
}

// One step: add item n (n >= 0) or take slot s (written as ~s).
struct Step {
    static Step Add(int item) { return {item}; }
    static Step Take(int slot) { return {~slot}; }
    int code;
};

void RunAgainstModel(const std::vector<Step>& steps, std::vector<Item>& items, const std::string& name)
{
    TSlotList<Item> list;
    ScannedSlots model;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.code >= 0) {
            Item* item = &items[static_cast<size_t>(step.code)];
            ASSERT_EQ(list.Add(item), model.Add(item)) << name << ", step " << i << ": add " << step.code;
        } else {
            const int slot = ~step.code;
            ASSERT_EQ(list.Take(slot), model.Take(slot)) << name << ", step " << i << ": take " << slot;
        }
        ASSERT_EQ(list.Count(), static_cast<int>(model.slots_.size())) << name << ", step " << i;
    }
    const std::vector<Item*> filled = Filled(model);
    EXPECT_EQ(Walk(list), filled) << name;
    EXPECT_EQ(list.FilledCount(), static_cast<int>(filled.size())) << name;
    for (size_t s = 0; s < model.slots_.size(); ++s) {
        EXPECT_EQ(list.At(static_cast<int>(s)), model.slots_[s]) << name << ", slot " << s;
        if (Item* item = model.slots_[s]) {
            EXPECT_EQ(list.Find(item), static_cast<int>(s)) << name;
        }
    }
}

TEST(SlotListTest, AddAndTakeKeepTheScannedOrder)
{
    std::vector<Item> items(10000);
    for (size_t i = 0; i < items.size(); ++i)
        items[i].id = static_cast<int>(i);
    using S = Step;
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    std::vector<Case> cases = {
        {"appends in order", {S::Add(0), S::Add(1), S::Add(2)}},
        {"an item already held keeps its slot", {S::Add(0), S::Add(1), S::Take(0), S::Add(1), S::Add(2)}},
        {"the first empty slot, not the last emptied", {S::Add(0), S::Add(1), S::Add(2), S::Add(3), S::Take(2),
                                                        S::Take(0), S::Add(4), S::Add(5), S::Add(6)}},
        {"taking an empty, a negative or a missing slot", {S::Add(0), S::Take(0), S::Take(0), S::Take(-1), S::Take(7),
                                                           S::Add(1), S::Add(2)}},
        {"an item comes back to the first empty slot", {S::Add(0), S::Add(1), S::Take(1), S::Take(0), S::Add(1)}},
        {"emptied to nothing, then refilled", {S::Add(0), S::Add(1), S::Take(1), S::Take(0), S::Add(2), S::Add(3),
                                               S::Add(4)}},
    };
    // Across the index's level boundaries: fill 5000, empty slots at and around
    // them, refill: each add must find the lowest.
    {
        std::vector<Step> steps;
        for (int i = 0; i < 5000; ++i)
            steps.push_back(S::Add(i));
        for (int slot : {4097, 4095, 4096, 64, 63, 0, 4999, 128, 4032})
            steps.push_back(S::Take(slot));
        for (int i = 5000; i < 5012; ++i)
            steps.push_back(S::Add(i));
        cases.push_back({"level boundaries", steps});
    }
    // Whole runs of 64 empty, as a closed dataset leaves its blob streams' slots.
    {
        std::vector<Step> steps;
        for (int i = 0; i < 300; ++i)
            steps.push_back(S::Add(i));
        for (int slot = 64; slot < 256; ++slot)
            steps.push_back(S::Take(slot));
        steps.push_back(S::Take(299));
        steps.push_back(S::Add(300));
        cases.push_back({"empty runs", steps});
    }
    // Random adds and takes over up to ten thousand slots.
    {
        std::mt19937 random(31);
        std::vector<Step> steps;
        int next = 0;
        for (int i = 0; i < 40000 && next < 10000; ++i) {
            if (random() % 3 != 0)
                steps.push_back(S::Add(next++));
            else
                steps.push_back(S::Take(static_cast<int>(random() % static_cast<unsigned>(next + 1))));
        }
        cases.push_back({"random", steps});
    }
    for (const Case& c : cases)
        RunAgainstModel(c.steps, items, c.name);
}

TEST(SlotListTest, AWalkReadsEachSlotWhenItReachesIt)
{
    std::vector<Item> items(200);
    TSlotList<Item> list;
    for (int i = 0; i < 150; ++i)
        list.Add(&items[static_cast<size_t>(i)]);
    for (int slot = 10; slot < 140; ++slot)
        list.Take(slot);
    // Taking a slot not yet reached hides it; filling one not yet reached shows it.
    std::vector<int> seen;
    list.ForEach([&](Item* item) {
        seen.push_back(static_cast<int>(item - items.data()));
        if (item == &items[0]) {
            list.Take(145);
            EXPECT_EQ(list.Add(&items[199]), 10);
        }
    });
    std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 199, 140, 141, 142, 143, 144, 146, 147, 148, 149};
    EXPECT_EQ(seen, expected);
}

} // namespace
