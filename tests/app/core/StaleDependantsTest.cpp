// Dependants left with old column types after ALTER VIEW: found on every
// connection character set, refreshed down the chain, and nothing reported when
// the types did not change.
#include "app/core/StaleDependants.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qv;
using namespace qv::test;

namespace {

// Views two deep on V (one with a name that needs quoting, one with CHECK
// OPTION), a view column that is an expression, a computed field reading V and
// a view reading that field, and dependants whose columns the change leaves alone.
const char* const Schema = R"(
create table T (ID integer not null primary key, NAME varchar(10), U varchar(5) character set UTF8,
                AMT numeric(9,2), MEMO blob sub_type text);
create view V (ID, NAME, U, AMT, MEMO) as select ID, NAME, U, AMT, MEMO from T;
create view "v2 low" as select ID, NAME, U, AMT, AMT * 2 as A2, MEMO from V;
create view V3 as select NAME from "v2 low";
create view VOK as select ID, MEMO from V where ID > 0 with check option;
create table TC (ID integer, C computed by ((select first 1 NAME from V)), E computed by (ID + 1));
create view VC as select C from TC;
commit;
insert into T values (1, 'abc', 'xy', 1.25, 'memo');
insert into TC (ID) values (1);
grant select on "v2 low" to PUBLIC;
)";

const char* const WidenV =
    "alter view V (ID, NAME, U, AMT, MEMO) as select ID, cast(NAME as varchar(30)), "
    "cast(U as varchar(8) character set UTF8), cast(AMT as numeric(15,4)), MEMO from T;";

void Connect(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path, const std::string& charset,
             int dialect = 3)
{
    ConnectEmbedded(db, tr, path, dialect);
    db.Close();
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=" + charset});
    db.Open();
}

std::vector<std::string> Names(const std::vector<TStaleDependant>& list)
{
    std::vector<std::string> names;
    for (const auto& d : list)
        names.push_back(d.field.empty() ? d.relation : d.relation + "." + d.field);
    std::sort(names.begin(), names.end());
    return names;
}

const TStaleColumn* Column(const TStaleDependant& d, const std::string& name)
{
    for (const auto& c : d.columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string Scalar(TKDXDatabase& db, const std::string& sql)
{
    return TrimRight(db.QueryValueAsString(sql, 0));
}

} // namespace

TEST(StaleDependants, FoundOnEveryConnectionCharsetAndOnlyWhenTypesChanged)
{
    EmbeddedDatabase altered(std::string(Schema) + WidenV);
    // Same dependants; V altered without touching a column type.
    EmbeddedDatabase unchanged(std::string(Schema) +
                               "alter view V (ID, NAME, U, AMT, MEMO) as select ID, NAME, U, AMT, MEMO from T "
                               "where ID > 0;");
    for (const char* charset : {"WIN1251", "UTF8", "NONE"}) {
        SCOPED_TRACE(charset);
        {
            TKDXDatabase db;
            TKDXTransaction tr;
            Connect(db, tr, unchanged.Path(), charset);
            TStaleDependants stale(db);
            EXPECT_TRUE(ValueOf(stale.Find("V")).empty());
        }
        TKDXDatabase db;
        TKDXTransaction tr;
        Connect(db, tr, altered.Path(), charset);
        TStaleDependants stale(db);
        const auto found = ValueOf(stale.Find("V"));
        // V3 and VC read columns that are themselves stale: they follow once those are refreshed.
        ASSERT_EQ(Names(found), (std::vector<std::string>{"TC.C", "v2 low"}));
        const auto& view = found[0].relation == "v2 low" ? found[0] : found[1];
        EXPECT_TRUE(view.error.empty()) << view.error;
        ASSERT_EQ(view.columns.size(), 4u);  // NAME, U, AMT, A2; ID and MEMO unchanged
        ASSERT_NE(Column(view, "AMT"), nullptr);
        EXPECT_EQ(Column(view, "AMT")->stored, "NUMERIC(9,2)");
        EXPECT_EQ(Column(view, "AMT")->current, "NUMERIC(18,4)");
        ASSERT_NE(Column(view, "U"), nullptr);
        EXPECT_EQ(Column(view, "U")->stored, "VARCHAR(5) CHARACTER SET UTF8");
    }
}

TEST(StaleDependants, RefreshRecompilesTheChainAndKeepsGrantsAndData)
{
    EmbeddedDatabase file(std::string(Schema) + WidenV);
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, file.Path(), "WIN1251");
    TStaleDependants stale(db);

    const auto refreshed = ValueOf(stale.Refresh("V"));
    // VC's column shares the computed field's domain: refreshing the field refreshes it too.
    EXPECT_EQ(Names(refreshed), (std::vector<std::string>{"TC.C", "V3", "v2 low"}));
    EXPECT_TRUE(ValueOf(stale.Find("V")).empty());
    // A second refresh has nothing left to do.
    EXPECT_TRUE(ValueOf(stale.Refresh("V")).empty());

    EXPECT_EQ(Scalar(db, "select f.RDB$FIELD_LENGTH from RDB$RELATION_FIELDS rf join RDB$FIELDS f "
                         "on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                         "where rf.RDB$RELATION_NAME = 'VC' and rf.RDB$FIELD_NAME = 'C'"),
              "30");
    EXPECT_EQ(Scalar(db, "select C from VC"), "abc");
    EXPECT_EQ(Scalar(db, "select A2 from \"v2 low\""), "2.5");
    EXPECT_EQ(Scalar(db, "select count(*) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME = 'v2 low' "
                         "and RDB$USER = 'PUBLIC'"),
              "1");
}

TEST(StaleDependants, RefreshStatementsUseTheirOwnTextAndQuotedNames)
{
    EmbeddedDatabase file(std::string(Schema) + WidenV);
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, file.Path(), "WIN1251");
    TStaleDependants stale(db);
    TStaleDependant view;
    view.relation = "v2 low";
    EXPECT_EQ(stale.RefreshStatement(view),
              "ALTER VIEW \"v2 low\" (ID, NAME, U, AMT, A2, MEMO) AS\n"
              "select ID, NAME, U, AMT, AMT * 2 as A2, MEMO from V");
    TStaleDependant field;
    field.kind = TStaleDependant::TKind::ComputedField;
    field.relation = "TC";
    field.field = "C";
    EXPECT_EQ(stale.RefreshStatement(field), "ALTER TABLE TC ALTER C COMPUTED BY ((select first 1 NAME from V))");
}

TEST(StaleDependants, RefreshKeepsWhatAStarReadWhenTheViewsColumnsMoved)
{
    // V1's columns swapped by hand behind the dependants' backs: compiled again from
    // their texts as stored, the server would expand each star by position and S.VID
    // would read V1.NAME. Written out by name, they keep reading what they read; a
    // star whose view is read again beside it is refused rather than changed.
    EmbeddedDatabase file(R"(
create table T1 (ID integer, NAME varchar(10));
insert into T1 values (1, 'one');
create view V1 as select ID as VID, NAME from T1;
create view S as select * from V1;
create view SA as select a.*, 7 as X from V1 a where a.VID > 0;
create view SD as select v.*, v.VID as VID2 from V1 v;
commit;
alter view V1 (NAME, VID) as select cast(NAME as varchar(20)), ID from T1;
)");
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, file.Path(), "UTF8");
    TStaleDependants stale(db);
    ASSERT_EQ(Names(ValueOf(stale.Find("V1"))), (std::vector<std::string>{"S", "SA", "SD"}));

    const auto refused = stale.Refresh("V1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Message.find("View SD would"), std::string::npos) << refused.Message;
    EXPECT_EQ(Scalar(db, "select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = 'S'"),
              "select * from V1");

    TKDXQuery drop;
    drop.SetDatabase(&db);
    drop.SetTransaction(&tr);
    drop.SetSQLText("drop view SD");
    tr.StartTransaction();
    drop.ExecQuery();
    tr.Commit();
    EXPECT_EQ(Names(ValueOf(stale.Refresh("V1"))), (std::vector<std::string>{"S", "SA"}));
    EXPECT_EQ(Scalar(db, "select VID || '|' || NAME from S"), "1|one");
    EXPECT_EQ(Scalar(db, "select VID || '|' || NAME || '|' || X from SA"), "1|one|7");
    EXPECT_TRUE(ValueOf(stale.Find("V1")).empty());
}

TEST(StaleDependants, RefreshInADialect1Database)
{
    // Names are upper-cased there, never quoted.
    EmbeddedDatabase file(R"(
create table T (ID integer, NAME varchar(10));
create view v1 as select ID, NAME from T;
create view v2 as select NAME from v1;
commit;
alter view v1 (ID, NAME) as select ID, cast(NAME as varchar(40)) from T;
)",
                          EmbeddedDatabase::Options{1, "WIN1251", 8192});
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, file.Path(), "WIN1251", 1);
    TStaleDependants stale(db);
    ASSERT_EQ(Names(ValueOf(stale.Find("V1"))), std::vector<std::string>{"V2"});
    EXPECT_EQ(Names(ValueOf(stale.Refresh("V1"))), std::vector<std::string>{"V2"});
    EXPECT_TRUE(ValueOf(stale.Find("V1")).empty());
}

TEST(StaleDependants, RefreshStatementsKeepTheLettersOfNamesInDialect1OverUtf8)
{
    // Dialect 1 upper-cases names by the connection's code page. Over UTF8 a
    // single-byte table would turn the bytes of "г" into another letter, and the
    // statement would name an object that does not exist.
    EmbeddedDatabase file(R"(
create table T (ID integer);
create view "вид_г" (ID) as select ID from T;
create table TC (ID integer, "поле_г" computed by ((select first 1 ID from "вид_г")));
)",
                          EmbeddedDatabase::Options{3, "UTF8", 8192}, "UTF8");
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, file.Path(), "UTF8", 1);
    TStaleDependants stale(db);
    TStaleDependant view;
    view.relation = "вид_г";
    EXPECT_EQ(stale.RefreshStatement(view), "ALTER VIEW вид_г (ID) AS\nselect ID from T");
    TStaleDependant field;
    field.kind = TStaleDependant::TKind::ComputedField;
    field.relation = "TC";
    field.field = "поле_г";
    EXPECT_EQ(stale.RefreshStatement(field), "ALTER TABLE TC ALTER поле_г COMPUTED BY ((select first 1 ID from \"вид_г\"))");
}
