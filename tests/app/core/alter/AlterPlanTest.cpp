// A set of new texts checked before anything is sent: each fault one line.
#include "app/core/alter/AlterPlan.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

using AlterPlan = OnEveryServer;

TEST_P(AlterPlan, FaultsThatNeedNoServer)
{
    const auto file = NewDatabase("create table T (ID integer);\ncommit;\ncreate view V (ID) as select ID from T;\n");
    EngineSession s(*file);
    const std::string good = "CREATE VIEW V (ID) AS select ID from T";
    struct Case {
        std::vector<TViewText> set;
        std::vector<std::string> lines;
    } cases[] = {
        {{{"V", good}, {"V", good}}, {"[Error]:View V is redefined twice"}},
        {{{"V", "CREATE VIEW V (ID) AS\nselect ID" + std::string(1, '\0') + " from T"}},
         {"[Error]:The new text of view V holds a NUL byte at line 2, column 10 (byte 32)"}},
        {{{"V", "CREATE VIEW V (ID) AS select '\x1A' from T"}},
         {"[Error]:The text of view V holds characters that the connection's character set cannot hold"}},
        {{{"V", "CREATE VIEW W (ID) AS select ID from T"}}, {"[Error]:The text is not a CREATE VIEW statement of view V"}},
        {{{"V", "CREATE VIEW \"v\" (ID) AS select ID from T"}},
         {"[Error]:The text is not a CREATE VIEW statement of view V"}},
        // Statements of a file name their lines.
        {{{"V", good, 2}, {"V", good, 5}}, {"[Error]:View V is redefined twice (the statement at line 5)"}},
        {{{"my view", "CREATE VIEW my_view AS select 1 from T"}, {"V", "drop view V"}},
         {"[Error]:The text is not a CREATE VIEW statement of view \"my view\"",
          "[Error]:The text is not a CREATE VIEW statement of view V"}},
    };
    // Faults are collected and not cut off at the first: the last case gives one line for each of
    // its two views, in the order of the set.
    for (const auto& c : cases) {
        const auto plan = TAlterPlan::Make(c.set, s.catalogue);
        EXPECT_FALSE(plan);
        EXPECT_EQ(plan.ErrorLines, c.lines);
    }
    // Where something else is refused, a view that does not exist is named too, in the file's order.
    const auto both = TAlterPlan::Make({{"V9", "CREATE VIEW V9 AS select 1 from T", 3}, {"V", good, 7}, {"V", good, 9}},
                                       s.catalogue, [](const std::string& view) { return view == "V"; });
    // The callback knows only V, so V9 is reported. For the repeated view the line named is that
    // of the second statement, 9 and not 7.
    EXPECT_EQ(both.ErrorLines, (std::vector<std::string>{"[Error]:View V9 does not exist (the statement at line 3)",
                                                         "[Error]:View V is redefined twice (the statement at line 9)"}));
    // W is not in the database, but no callback is passed here, so its existence is not checked
    // and the plan is made. Unquoted w matches W.
    const auto plan = TAlterPlan::Make({{"W", "create view w as select 1 from T"}, {"V", good}}, s.catalogue);
    ASSERT_TRUE(plan) << Joined(plan.ErrorLines);
    // The views are named in a different order from the set, which gave W first.
    EXPECT_EQ(plan.Value.Views(), "views V, W");
    ASSERT_NE(plan.Value.Find("W"), nullptr);
    EXPECT_TRUE(plan.Value.Find("W")->definition->Complete());
    // A plan for a single view says "view", not "views".
    EXPECT_EQ(TAlterPlan::Recompile("V").Views(), "view V");
}

QV_ON_EVERY_SERVER(AlterPlan);
