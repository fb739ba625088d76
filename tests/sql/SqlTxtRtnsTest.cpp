/*
 * Checks helpers that work on the text of a statement: normalizing it, finding its WHERE and FROM
 * parts, listing tables and sort items, and building new statements from those pieces. Most tests
 * are tables of input and exact output, so blanks and line breaks in the results count as well.
 * Positions are 1-based, with 0 for "not found", and need 1 taken off before they are used with
 * substr.
 */
#include "sql/SqlTxtRtns.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Has one WHERE in the main query and one in a subquery, with an ORDER BY behind both, so that
// counting, nesting and the end of a condition can be tested on one text.
const std::string kSubquerySelect =
    "SELECT * FROM T WHERE A = 1 AND B IN (SELECT C FROM D WHERE E = 2) ORDER BY A";

TEST(NormalizeSQL, CasesBlanksOperatorsLiteralsComments)
{
    // A non-empty result starts with a blank, so each word has one before it, even the first. Runs
    // of blanks and line breaks shrink to one blank, but inside a literal they stay, as in 'a\n
    // b'. Letters are raised to upper case except in literals, quoted names and words led by a
    // marker, such as :MyParam.
    const std::pair<std::string, std::string> cases[] = {
        {"select * /* all\ncolumns */ from t where a = 'x y'", " SELECT * FROM T WHERE A = 'x y'"},
        {" select  1\r\n\r\nfrom t", " SELECT 1 FROM T"},
        {"a<=b||c", " A <= B || C"},
        {"a<b", " A < B"},
        {"a<>b and c!=d", " A <> B AND C != D"},
        {"a=:b", " A =  :b"}, // both the operator and the marker rule insert a blank
        {"where x = :MyParam and y=1", " WHERE X = :MyParam AND Y = 1"},
        {"where x = ?My_P", " WHERE X = ?My_P"},
        {"from t @Where_Part%#x", " FROM T @Where_Part%#x"},
        {"select \"My Col\", 'It''s' from t", " SELECT \"My Col\" , 'It''s' FROM T"},
        {"select 'a\n  b' from t", " SELECT 'a\n  b' FROM T"},
        {"select 1 /* open", " SELECT 1 "},          // an unterminated comment runs to the end
        {"select 'open", " SELECT 'open"},           // an unterminated literal is copied
        {"select \xE0\xC0 from t", " SELECT \xE0\xC0 FROM T"}, // only ASCII letters change
        {"select\tx", " SELECT\tX"},                 // a tab is an ordinary character
        // The server's other comment and quoting: a line comment goes, a q-string stays whole.
        {"select a -- it's a note\nfrom t where x = :x", " SELECT A FROM T WHERE X = :x"},
        {"select a--b\r\nfrom t", " SELECT A FROM T"},
        {"select 1 -- to the end", " SELECT 1 "},
        {"select q'{it's :x}', Q'!a!' from t", " SELECT Q'{it's :x}' , Q'!a!' FROM T"},
        {"select seq'x' from t", " SELECT SEQ'x' FROM T"},    // the q of a name
        {"select q'{open from t", " SELECT Q'{open from t"},  // no end: a q and an ordinary literal
        {"", ""},
    };
    // The '@' argument names a further marker character: the word after it keeps its case, as
    // @Where_Part%#x shows.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeSQL(in, '@'), out) << in;
}

TEST(WhereClauses, CountAndExtract)
{
    EXPECT_EQ(WhereCount(kSubquerySelect), 2);
    std::string lower = kSubquerySelect;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(WhereCount(lower), 1); // later ones are matched with exact case
    EXPECT_EQ(WhereCount("SELECT 1 FROM T"), 0);
    EXPECT_EQ(WhereCount("select * from t\r\nwhere a = 1"), 1);
    EXPECT_EQ(WhereCount("select * from t\nwhere a = 1"), 1);

    const WhereClause first = GetWhereClause(kSubquerySelect, 1);
    // "SELECT * FROM T WHERE" is 21 characters long, so the condition starts at 22, with the blank
    // after the keyword included.
    EXPECT_EQ(first.Start, 22u);
    EXPECT_EQ(first.Condition, " A = 1 AND B IN (SELECT C FROM D WHERE E = 2) ");
    // End is the position of the last character, not one past it: 22 + 46 - 1 = 67.
    EXPECT_EQ(first.End, first.Start + first.Condition.size() - 1);
    EXPECT_EQ(kSubquerySelect.substr(first.Start - 1, first.Condition.size()), first.Condition);

    // Clauses are numbered in the order of their WHERE in the text, whatever their depth. The
    // inner condition stops before the ")" that closes its subquery.
    const WhereClause second = GetWhereClause(kSubquerySelect, 2);
    EXPECT_EQ(second.Condition, " E = 2");
    EXPECT_EQ(kSubquerySelect.substr(second.Start - 1, second.Condition.size()), " E = 2");

    // A number above the count, like number 0, gives zeros and an empty condition. Since real
    // positions start at 1, a Start of 0 can't be mistaken for a match.
    const WhereClause none = GetWhereClause(kSubquerySelect, 3);
    EXPECT_EQ(none.Start, 0u);
    EXPECT_EQ(none.Condition, "");
    EXPECT_EQ(none.End, 0u);
    EXPECT_EQ(GetWhereClause(kSubquerySelect, 0).Start, 0u);
}

TEST(WhereClauses, ConditionEnds)
{
    // GROUP BY, PLAN and ORDER BY end a condition, even directly after a ")" with no blank
    // between. They must stand as words: C_ORDER contains ORDER and ends nothing. A condition that
    // is only a blank is returned as that blank.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT A FROM T WHERE B = 1 GROUP BY A", " B = 1 "},
        {"SELECT A FROM T WHERE B = 1 PLAN (T NATURAL) ORDER BY A", " B = 1 "},
        {"SELECT A FROM T WHERE (B = 1)ORDER BY A", " (B = 1)"},
        {"SELECT A FROM T WHERE B = 1 AND C_ORDER = 2", " B = 1 AND C_ORDER = 2"},
        {"SELECT A FROM T WHERE ", " "},
        // A ")" closing the subquery ends its condition even when a later "(" follows.
        {"SELECT * FROM (SELECT X FROM Y WHERE Z = 1) Q WHERE W IN (1)", " Z = 1"},
    };
    for (const auto& [text, condition] : cases)
        EXPECT_EQ(GetWhereClause(text, 1).Condition, condition) << text;
}

TEST(FromClause, RangeAndCountQuery)
{
    const std::string text = "SELECT A, (SELECT MAX(X) FROM Y) FROM T WHERE B = 1";
    std::size_t from = 0, to = 0;
    GetFromRange(text, from, to);
    // The FROM inside the parentheses is passed over. The outer one has offset 33, so position 34,
    // and the range runs to 40, the blank before WHERE.
    EXPECT_EQ(from, 34u);
    EXPECT_EQ(to, 40u);

    // Odd starting values show whether the call writes at all. Without a SELECT both stay as they
    // were, so a caller has to set them first; a SELECT without FROM sets both to 0.
    std::size_t keptFrom = 7, keptTo = 9;
    GetFromRange("UPDATE T SET A = 1", keptFrom, keptTo); // no select: left as set
    EXPECT_EQ(keptFrom, 7u);
    EXPECT_EQ(keptTo, 9u);
    GetFromRange("SELECT 1", keptFrom, keptTo);
    EXPECT_EQ(keptFrom, 0u);
    EXPECT_EQ(keptTo, 0u);

    // The count query takes the FROM part and the condition in their own spelling and leaves out
    // what follows them. WHERE has two blanks behind it because the condition brings its own
    // leading blank. Without a FROM part the result is empty, so a caller must test for that
    // before running it.
    const std::pair<std::string, std::string> cases[] = {
        {text, "Select Count(*) FROM T\r\n WHERE  B = 1"},
        {"SELECT A, COUNT(*) FROM T WHERE B = 1 GROUP BY A ORDER BY A", "Select Count(*) FROM T\r\n WHERE  B = 1 "},
        {"select a from t\r\norder by a", "Select Count(*) from t"},
        {"select a from t\nwhere b = 2", "Select Count(*) from t\r\n WHERE  b = 2"},
        {"SELECT 1", ""},
        {"UPDATE T SET A = 1", ""},
    };
    for (const auto& [select, count] : cases)
        EXPECT_EQ(MakeCountQuery(select), count) << select;
}

TEST(ModifiedTable, InsertUpdateDelete)
{
    // A bare name is returned in upper case, a quoted one without its quotes and otherwise
    // unchanged, blanks included. In "t(a)" the name ends at the parenthesis. Other statements and
    // ones cut off before the name give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"update orders set a = 1", "ORDERS"},
        {"update \"Orders\" set a = 1", "Orders"},
        {"delete from customers where id = 1", "CUSTOMERS"},
        {"delete from \"My T\" where id = 1", "My T"},
        {"insert into t(a) values(1)", "T"},
        {"insert into \"t\" (a) values (1)", "t"},
        {"select * from t", ""},
        {"", ""},
        {"update", ""},
        {"delete from", ""},
    };
    for (const auto& [text, table] : cases)
        EXPECT_EQ(GetModifiedTable(text), table) << text;
    EXPECT_EQ(GetModifiedTable(" INSERT INTO \"T\" VALUES ( 1 )", true), "T");
}

TEST(FromClause, TablesAndAliases)
{
    using List = std::vector<std::string>;
    // Each JOIN counts as a separator and its ON condition is dropped, so what remains is the
    // table with its alias, in the case of the text.
    EXPECT_EQ(GetTablesList("select * from A a join B b on a.id = b.id left join C on c.x = a.x where 1 = 1"),
              (List{"A a", "B b", "C"}));
    // A subquery in parentheses disappears together with its alias Q, and the table Y inside it
    // must not be listed. The next line has it in first place, where no empty entry may be left
    // over.
    EXPECT_EQ(GetTablesList("SELECT * FROM T1, T2 X, (SELECT 1 FROM Y) Q, T3 ORDER BY 1"),
              (List{"T1", "T2 X", "T3"}));
    EXPECT_EQ(GetTablesList("SELECT * FROM (SELECT 1 FROM Y) Q, T3"), (List{"T3"}));
    EXPECT_EQ(GetTablesList("select * from proc(1)"), (List{"proc(1)"})); // ")" last: left as it is
    EXPECT_EQ(GetTablesList("select *\r\nfrom A\r\njoin B on a.x=b.x\r\nwhere x = 1"), (List{"A", "B"}));
    EXPECT_EQ(GetTablesList("select * from A left outer join B on A.X = B.X"), (List{"A", "B"}));
    EXPECT_EQ(GetTablesList("  "), List{});
    EXPECT_EQ(GetTablesList("select 1"), List{});

    const std::string select = "SELECT * FROM CUSTOMERS CU, ORDERS O";
    EXPECT_EQ(AliasToTable(select, "C"), "CUSTOMERS"); // only a blank before the alias is asked for
    EXPECT_EQ(AliasToTable(select, "O"), "ORDERS");
    // An unknown alias comes back as given, so the result alone doesn't show whether a table was
    // found.
    EXPECT_EQ(AliasToTable(select, "X"), "X");
    // Only the part before the dot is replaced. A name without a dot, or with an unknown alias as
    // in Z.A.B, is returned unchanged.
    EXPECT_EQ(FullFieldName(select, "O.ID"), "ORDERS.ID");
    EXPECT_EQ(FullFieldName(select, "ID"), "ID");
    EXPECT_EQ(FullFieldName(select, "Z.A.B"), "Z.A.B");
}

TEST(FromClause, JoinsAndParenthesesHelpers)
{
    EXPECT_EQ(JoinsToCommas("A"), "A");
    // JOIN becomes a comma and the text from ON up to the next comma goes; the blank before JOIN
    // stays, hence "A a ,".
    EXPECT_EQ(JoinsToCommas("A a JOIN B b ON a.x = b.x, C"), "A a , B b, C");
    EXPECT_EQ(RemoveParenthesized("A, (B), C"), "A, C");
    // An item in first place leaves the comma that followed it, so whoever splits the result has
    // to cope with an empty first entry.
    EXPECT_EQ(RemoveParenthesized("(B) x, C"), ", C");
    // Parentheses are matched by depth: the ")" after C doesn't end the item, and the comma before
    // D is not a separator. The alias x goes with its item.
    EXPECT_EQ(RemoveParenthesized("A, (B (C), D) x, E, (F) y, G"), "A, E, G");
    EXPECT_EQ(RemoveParenthesized("A, (B"), "A, (B"); // no matching ")"
}

TEST(OrderBy, ItemsAndDirections)
{
    using Items = std::vector<OrderByItem>;
    // The flag is true for ascending, which is also the default without a direction. Quotes are
    // removed from the name, and in the cases below a COLLATE clause and a blank after the dot go
    // too.
    EXPECT_EQ(GetOrderInfo("SELECT * FROM T ORDER BY \"A\".NAME desc, B"),
              (Items{{"A.NAME", false}, {"B", true}}));
    EXPECT_EQ(GetOrderInfo("SELECT * FROM T ORDER BY NAME COLLATE PXW_CYRL ASC, X ASC"),
              (Items{{"NAME", true}, {"X", true}}));
    EXPECT_EQ(GetOrderInfo("select * from t\r\norder by a desc\r\n"), (Items{{"a", false}}));
    EXPECT_EQ(GetOrderInfo("select * from t\norder by t. a"), (Items{{"t.a", true}}));
    // No ORDER BY gives an empty optional rather than an empty list, and ORDER without BY counts
    // as none.
    EXPECT_FALSE(GetOrderInfo("SELECT * FROM T").has_value());
    EXPECT_FALSE(GetOrderInfo("SELECT * FROM T ORDER X").has_value());
}

TEST(AddWhereCondition, KeepsTheMeaningOfBothConditions)
{
    // With a condition present, old and new are each put in parentheses: without them, Z = 3 and X
    // = 1 OR Y = 2 would also let through rows where only Y = 2 holds. A blank condition is simply
    // replaced, with no parentheses. Without a WHERE, one is inserted before GROUP BY or ORDER BY.
    // The GROUP BY inside the IN subquery must not be taken for the end of the condition.
    const std::pair<std::string, std::string> cases[] = {
        // An OR on the existing side must not escape the new condition.
        {"SELECT * FROM T WHERE X = 1 OR Y = 2", "SELECT * FROM T WHERE \r\n    (Z = 3) and \r\n    (X = 1 OR Y = 2)"},
        {"SELECT * FROM T WHERE X = 1 OR Y = 2 ORDER BY A",
         "SELECT * FROM T WHERE \r\n    (Z = 3) and \r\n    (X = 1 OR Y = 2) ORDER BY A"},
        {"SELECT * FROM T\r\nWHERE\r\n  X IN (SELECT A FROM B GROUP BY A)\r\nGROUP BY X",
         "SELECT * FROM T\r\nWHERE\r\r\n    (Z = 3) and \r\n    (X IN (SELECT A FROM B GROUP BY A))\r\nGROUP BY X"},
        {"SELECT * FROM T WHERE ", "SELECT * FROM T WHERE \r\n    Z = 3"},
        {"SELECT * FROM T", "SELECT * FROM T WHERE \r\n    Z = 3"},
        {"SELECT A FROM T GROUP BY A", "SELECT A FROM T  WHERE \r\n    Z = 3\r\n    GROUP BY A"},
        {"SELECT A FROM T ORDER BY A", "SELECT A FROM T  WHERE \r\n    Z = 3\r\n    ORDER BY A"},
    };
    for (const auto& [select, result] : cases)
        EXPECT_EQ(AddWhereCondition(select, "Z = 3"), result) << select;
    // A new condition of only blanks and line breaks leaves the statement as it was, so no WHERE
    // without a condition is produced.
    EXPECT_EQ(AddWhereCondition("SELECT * FROM T", "  \r\n"), "SELECT * FROM T");
}

} // namespace
