// The stars of a stored view text written out by name: which stars stand for a
// relation whose columns change, in every place a select can stand, and where
// they cannot be written out.
#include "app/core/alter/StarExpansion.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(StarExpansion, WritesOutTheStarsOverAChangedRelation)
{
    // V1 was (VID, NAME), VA (ID, X, Y), "my view" ("Id", "ROW"); B and T do not change.
    const TStarExpansion::TColumns changed{{"V1", {"VID", "NAME"}}, {"VA", {"ID", "X", "Y"}}, {"my view", {"Id", "ROW"}}};
    struct Case {
        const char* text;
        const char* written;  // nullptr: unchanged
    } cases[] = {
        {"SELECT * FROM V1", "SELECT VID, NAME FROM V1"},
        {"select distinct * from v1 where vid > 0", "select distinct VID, NAME from v1 where vid > 0"},
        {"select first 5 skip (1 + 1) * from V1", "select first 5 skip (1 + 1) VID, NAME from V1"},
        // alias.*, beside other columns and a table's star; the qualifier as written.
        {"select va.*, b.Z from VA va left join B b on b.ID = va.ID",
         "select va.ID, va.X, va.Y, b.Z from VA va left join B b on b.ID = va.ID"},
        {"select * from VA as a, B", "select a.ID, a.X, a.Y, B.* from VA as a, B"},
        {"select \"Va\".* from VA \"Va\" join T on T.ID = \"Va\".ID",
         "select \"Va\".ID, \"Va\".X, \"Va\".Y from VA \"Va\" join T on T.ID = \"Va\".ID"},
        // Unions, derived tables, common table expressions, subqueries: each select where it stands.
        {"select * from VA where Y > 0 union select * from VA where Y <= 0",
         "select ID, X, Y from VA where Y > 0 union select ID, X, Y from VA where Y <= 0"},
        {"select d.* from (select * from VA) d", "select d.* from (select ID, X, Y from VA) d"},
        {"with c as (select * from VA) select c.* from c", "with c as (select ID, X, Y from VA) select c.* from c"},
        {"select * from T where exists (select * from V1 where VID = T.ID)",
         "select * from T where exists (select VID, NAME from V1 where VID = T.ID)"},
        {"select * from (select * from VA) x join V1 on V1.VID = x.ID",
         "select x.*, V1.VID, V1.NAME from (select ID, X, Y from VA) x join V1 on V1.VID = x.ID"},
        // Names written as the server takes them.
        {"select * from \"my view\"", "select \"Id\", \"ROW\" from \"my view\""},
        // A common table expression named like a changed view is not the view.
        {"with V1 as (select 1 as K from rdb$database) select * from V1", nullptr},
        // Nothing over a changed relation, COUNT(*), a product, comments and literals.
        {"select * from T", nullptr},
        {"select count(*), 2 * 3 from V1 /* select * from V1 */ where 'select * from V1' <> ''", nullptr},
        {"select b.* from VA a join B b on b.ID = a.ID", nullptr},
    };
    for (const auto& c : cases) {
        const auto result = TStarExpansion::WriteOut(c.text, changed, TServerNames(TServerNames::TKeywords::Firebird3));
        EXPECT_EQ(result.text, c.written ? c.written : c.text) << c.text;
        EXPECT_EQ(result.changed, c.written != nullptr) << c.text;
        EXPECT_TRUE(result.problems.empty()) << c.text;
    }
}

TEST(StarExpansion, SaysWhereAStarCannotBeWrittenOut)
{
    const TStarExpansion::TColumns changed{{"V1", {"ID", "NAME"}}};
    for (const char* text : {"select * from V1 natural join T", "select * from V1 join T using (ID)",
                             "select * from V1, (select 1 as K from rdb$database)"}) {
        const auto result = TStarExpansion::WriteOut(text, changed, TServerNames());
        EXPECT_EQ(result.problems.size(), 1u) << text;
        EXPECT_FALSE(result.changed) << text;
    }
}
