// The walk's own texts: clauses found at the top level only.
#include "tests/hostile/ViewVariants.h"

#include <gtest/gtest.h>

using namespace qv::test;

namespace {

// One select and the text each rewrite must give for it, compared character by character, line
// breaks included.
struct Case {
    std::string select;
    // A WHERE added at the very end starts on a new line, out of reach of a -- comment that closes
    // the select.
    std::string where;   // WithWhereOneEqualsOne
    // The rows that select a bare * expect none, since Firebird takes no further column after it.
    std::string column;  // WithColumnAtEnd ("" for none)
};

TEST(ViewVariants, ClausesAtTheTopLevelOnly)
{
    // Putting "1 = 1 AND" in front needs no parentheses: AND binds tighter than OR, so "1 = 1 AND
    // a > 1 or a < 0" still means "a > 1 or a < 0". In the UNION row only the first query gets the
    // WHERE, but both get ", 0", as their column counts must stay equal.
    const Case cases[] = {
        {"select a from t", "select a from t\nWHERE 1 = 1", "select a \n, 0\nfrom t"},
        {"select a from t where a > 1 or a < 0", "select a from t where 1 = 1 AND a > 1 or a < 0",
         "select a \n, 0\nfrom t where a > 1 or a < 0"},
        {"select a, count(*) from t group by a", "select a, count(*) from t WHERE 1 = 1\ngroup by a",
         "select a, count(*) \n, 0\nfrom t group by a"},
        // FROM and WHERE inside parentheses, strings, quoted names and comments count for nothing.
        {"select substring(s from 2), (select max(b) from u where b > 0) from t -- where\n",
         "select substring(s from 2), (select max(b) from u where b > 0) from t -- where\n\nWHERE 1 = 1",
         "select substring(s from 2), (select max(b) from u where b > 0) \n, 0\nfrom t -- where\n"},
        {"select 'from x where' as \"where\" from t", "select 'from x where' as \"where\" from t\nWHERE 1 = 1",
         "select 'from x where' as \"where\" \n, 0\nfrom t"},
        {"select a from t union all select b from u",
         "select a from t WHERE 1 = 1\nunion all select b from u", "select a \n, 0\nfrom t union all select b \n, 0\nfrom u"},
        {"with c as (select a from t where a > 0) select c.a from c",
         "with c as (select a from t where a > 0) select c.a from c\nWHERE 1 = 1",
         "with c as (select a from t where a > 0) select c.a \n, 0\nfrom c"},
        {"select * from t where x = 0 plan (t natural)", "select * from t where 1 = 1 AND x = 0 plan (t natural)", ""},
        {"select * from test where mod(id, 3)=0 with check option",
         "select * from test where 1 = 1 AND mod(id, 3)=0 with check option", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithWhereOneEqualsOne(c.select).value_or("<none>"), c.where) << c.select;
        EXPECT_EQ(WithColumnAtEnd(c.select).value_or(""), c.column) << c.select;
    }
    // The comment and line break after the clause must not hide it.
    EXPECT_TRUE(HasCheckOption("select * from test with check option -- the end\n"));
    EXPECT_FALSE(HasCheckOption("select 'with check option' from t"));
}

} // namespace
