// The choice between large and ordinary pages for the record cache's next
// stretch: tried both, kept to the cheaper, the other tried again after a while
// (twice as long each time it loses), and a new block trying large pages first.
#include "dataset/PageChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

constexpr size_t MB = 1u << 20;

// One stretch: what the choice asked for must be `expectLarge`; it then cost
// `msPerMB` milliseconds a megabyte.
struct Stretch {
    bool expectLarge;
    double msPerMB;
};

constexpr bool L = true, S = false;

std::vector<Stretch> Repeat(bool large, double cost, int times)
{
    return std::vector<Stretch>(static_cast<size_t>(times), Stretch{large, cost});
}

std::vector<Stretch> Join(std::initializer_list<std::vector<Stretch>> parts)
{
    std::vector<Stretch> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(PageChoiceTest, KeepsToTheCheaperKindAndTriesTheOtherLessOftenEachTimeItLoses)
{
    struct Case {
        std::string name;
        std::vector<Stretch> stretches;
    };
    const std::vector<Case> cases = {
        // Memory the host must back again: large pages cost seven times more.
        {"fresh memory",
         Join({{{L, 2.0}, {S, 0.3}}, Repeat(S, 0.3, 8), {{L, 2.0}}, Repeat(S, 0.3, 16), {{L, 2.1}},
               Repeat(S, 0.3, 32), {{L, 1.9}}, Repeat(S, 0.3, 64)})},
        // Memory still backed: large pages cost a tenth.
        {"reused memory", Join({{{L, 0.05}, {S, 0.3}}, Repeat(L, 0.05, 16), {{S, 0.3}}, Repeat(L, 0.05, 32)})},
        // Fresh first, then backed memory comes back: the next try of large pages wins.
        {"fresh, then reused",
         Join({{{L, 2.0}, {S, 0.3}}, Repeat(S, 0.3, 8), {{L, 0.05}}, Repeat(L, 0.05, 8), {{S, 0.3}}})},
        // Large pages turn dear while in use: ordinary ones at once, large tried again after 8.
        {"reused, then fresh",
         Join({{{L, 0.05}, {S, 0.3}}, Repeat(L, 0.05, 3), {{L, 2.0}}, Repeat(S, 0.3, 8), {{L, 2.0}}, Repeat(S, 0.3, 16)})},
    };
    for (const Case& c : cases) {
        TPageChoice choice;
        choice.BeginBlock();
        for (size_t i = 0; i < c.stretches.size(); ++i) {
            const Stretch& s = c.stretches[i];
            ASSERT_EQ(choice.Large(), s.expectLarge) << c.name << ", stretch " << i;
            choice.Measured(s.expectLarge, 4 * MB, s.msPerMB * 4 / 1000);
        }
    }
}

TEST(PageChoiceTest, ANewBlockTriesLargePagesFirstAndExploresSoonAgain)
{
    TPageChoice choice;
    choice.BeginBlock();
    for (const Stretch& s : Join({{{L, 2.0}, {S, 0.3}}, Repeat(S, 0.3, 8), {{L, 2.0}}, Repeat(S, 0.3, 5)}))
        choice.Measured(s.expectLarge, 4 * MB, s.msPerMB * 4 / 1000);
    EXPECT_FALSE(choice.Large());
    EXPECT_NEAR(choice.CostPerMB(false), 0.0003, 1e-9);

    // The next block starts where freed memory may be backed again.
    choice.BeginBlock();
    EXPECT_TRUE(choice.Large());
    choice.Measured(true, 4 * MB, 0.008);  // lost again
    for (int i = 0; i < 16; ++i) {
        ASSERT_FALSE(choice.Large()) << i;
        choice.Measured(false, 4 * MB, 0.0012);
    }
    EXPECT_TRUE(choice.Large()) << "tried again after twice the first interval";
    // Nothing made resident tells nothing.
    choice.Measured(true, 0, 1.0);
    EXPECT_TRUE(choice.Large());
}

} // namespace
