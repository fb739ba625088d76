// A new view text read once: every header form the server takes, what the
// proof, the checks and the statements take from it.
#include "app/core/alter/ViewDefinition.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

using Names = std::vector<std::string>;

} // namespace

TEST(ViewDefinition, HeaderForms)
{
    struct Case {
        const char* text;
        const char* name;
        bool complete, columnList;
        Names columns;
        const char* select;  // as the server proves it
        Names reads;
    } cases[] = {
        {"CREATE VIEW V (ID, A) AS select ID, A from T", "V", true, true, {"ID", "A"}, " select ID, A from T", {"T"}},
        // Letter case: unquoted names as the server stores them, quoted ones as written.
        {"create view v(id, \"Mixed Case\") as select ID, A from T", "V", true, true, {"ID", "Mixed Case"},
         " select ID, A from T", {"T"}},
        {"CREATE VIEW \"my view\" (\"Id\") AS select ID from T", "my view", true, true, {"Id"}, " select ID from T",
         {"T"}},
        {"CREATE VIEW \"\xD0\x92\xD0\x98\xD0\x94_1\" (ID) AS select ID from T", "\xD0\x92\xD0\x98\xD0\x94_1", true, true,
         {"ID"}, " select ID from T", {"T"}},
        {"CREATE VIEW V AS select ID from T join U on U.ID = T.ID", "V", true, false, {},
         " select ID from T join U on U.ID = T.ID", {"T", "U"}},
        // Comments and line breaks anywhere in the header; a parenthesis inside a literal.
        {"/* new */ CREATE VIEW V -- the list\r\n(ID, A)\r\nAS select ID, 'f(1)' from T", "V", true, true,
         {"ID", "A"}, " select ID, 'f(1)' from T", {"T"}},
        // WITH CHECK OPTION belongs to the view, not to its select.
        {"CREATE VIEW V (ID) AS select ID from T where ID > 0 with check option", "V", true, true, {"ID"},
         " select ID from T where ID > 0 ", {"T"}},
        // A column list the tool cannot read: the server proves it by a temporary view.
        {"CREATE VIEW V (ID, A + 1) AS select ID, A from T", "V", false, true, {}, "", {"T"}},
        // The other statements that define a view, comments between their words.
        {"CREATE OR ALTER VIEW V (ID) AS select ID from T", "V", true, true, {"ID"}, " select ID from T", {"T"}},
        {"create /* or */ or -- alter\n alter view \"V\" as select ID from T", "V", true, false, {},
         " select ID from T", {"T"}},
        {"RECREATE VIEW \"ROW\" (\"LOCAL\") AS select ID from T", "ROW", true, true, {"LOCAL"}, " select ID from T",
         {"T"}},
        {"ALTER VIEW v1st AS select ID from T", "V1ST", true, false, {}, " select ID from T", {"T"}},
        // Trailing blanks of a quoted name are not part of it.
        {"CREATE VIEW \"my view  \" AS select 1 from T", "my view", true, false, {}, " select 1 from T", {"T"}},
    };
    for (const auto& c : cases) {
        const auto d = TViewDefinition::Parse(c.text, 3);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->Name(), c.name) << c.text;
        EXPECT_EQ(d->Complete(), c.complete) << c.text;
        EXPECT_EQ(d->HasColumnList(), c.columnList) << c.text;
        EXPECT_EQ(d->Columns(), c.columns) << c.text;
        EXPECT_EQ(d->Select(), c.select) << c.text;
        EXPECT_EQ(d->NamesRead(), c.reads) << c.text;
    }
    for (const char* text : {"CREATE TABLE V (ID integer)", "ALTER TABLE V ADD X integer", "CREATE OR VIEW V AS select 1",
                             "RECREATE OR ALTER VIEW V AS select 1", "CREATE VIEW", "",
                             "  -- CREATE VIEW V AS select 1 from RDB$DATABASE"})
        EXPECT_FALSE(TViewDefinition::Parse(text, 3)) << text;
}

TEST(ViewDefinition, StatementsRewriteTheHeaderOnly)
{
    struct Case {
        const char* text;
        const char* header;
        const char* statement;
    } cases[] = {
        {"CREATE VIEW V (ID) AS select 1 from T", "ALTER VIEW V ", "ALTER VIEW V (ID) AS select 1 from T"},
        {"create view V(ID) as select 1 from T", "ALTER VIEW V ", "ALTER VIEW V (ID) as select 1 from T"},
        // What comes before the header, and every blank and literal of the body, as written.
        {"\r\n  create view V\r\n(ID) as select 'a  (b)\r\n' from T", "CREATE VIEW ALT$VIEW_1 ",
         "\r\n  CREATE VIEW ALT$VIEW_1 \n(ID) as select 'a  (b)\r\n' from T"},
        {"CREATE VIEW \"my view\" AS select 1 from T", "ALTER VIEW \"my view\" ",
         "ALTER VIEW \"my view\" AS select 1 from T"},
        {"\n create or alter view V (ID) AS select 1 from T", "ALTER VIEW V ",
         "\n ALTER VIEW V (ID) AS select 1 from T"},
        {"RECREATE VIEW V AS select 1 from T", "CREATE VIEW V ", "CREATE VIEW V AS select 1 from T"},
    };
    for (const auto& c : cases) {
        const auto d = TViewDefinition::Parse(c.text, 3);
        ASSERT_TRUE(d) << c.text;
        const std::string statement = d->Statement(c.header);
        EXPECT_EQ(statement, c.statement) << c.text;
        // An error position in the body lies BodyStart() bytes on in the text.
        const size_t header = std::string(c.text).find_first_not_of("\r\n ") + std::string(c.header).size();
        EXPECT_EQ(statement.substr(header), d->Text().substr(d->BodyStart())) << c.text;
    }
}

TEST(ViewDefinition, NamesItsViewAsTheServerReadsIt)
{
    EXPECT_TRUE(TViewDefinition::Parse("create view v as select 1 from T", 3)->Names("V"));
    EXPECT_TRUE(TViewDefinition::Parse("CREATE VIEW \"my view\" AS select 1 from T", 3)->Names("my view"));
    // Quotes where none are needed still name the view.
    EXPECT_TRUE(TViewDefinition::Parse("CREATE VIEW \"V\" AS select 1 from T", 3)->Names("V"));
    // Another view, a longer name, another letter case inside quotes.
    EXPECT_FALSE(TViewDefinition::Parse("CREATE VIEW OTHER AS select 1 from T", 3)->Names("V"));
    EXPECT_FALSE(TViewDefinition::Parse("CREATE VIEW V2 AS select 1 from T", 3)->Names("V"));
    EXPECT_FALSE(TViewDefinition::Parse("CREATE VIEW \"v\" AS select 1 from T", 3)->Names("V"));
    EXPECT_FALSE(TViewDefinition::Parse("CREATE VIEW \"my view\" AS select 1 from T", 3)->Names("MY VIEW"));
}
