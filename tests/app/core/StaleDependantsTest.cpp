// Dependants left with old column types after ALTER VIEW: found on every
// connection character set, refreshed down the chain, and nothing reported when
// the types did not change; on the embedded Firebird 3 and the Firebird 4
// server, where Firebird 4's own types are told apart from their legacy forms.
#include "app/core/StaleDependants.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"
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

void Connect(TKDXDatabase& db, TKDXTransaction& tr, const TestDatabase& file, const std::string& charset,
             int dialect = 3, const std::string& user = "SYSDBA")
{
    TStringList params = file.Server().LoginParams();
    if (user != "SYSDBA")
        params = {"user_name=" + user, "password=" + file.Password(user)};
    params.push_back("lc_ctype=" + charset);
    db.SetDBName(file.Name());
    db.DBParams().Assign(params);
    db.SetSQLDialect(dialect);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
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

using StaleDependants = OnEveryServer;
using StaleDependantsFirebird4 = OnEveryServer;

} // namespace

TEST_P(StaleDependants, FoundOnEveryConnectionCharsetAndOnlyWhenTypesChanged)
{
    const auto altered = NewDatabase(std::string(Schema) + WidenV);
    // Same dependants; V altered without touching a column type.
    const auto unchanged = NewDatabase(std::string(Schema) +
                                       "alter view V (ID, NAME, U, AMT, MEMO) as select ID, NAME, U, AMT, MEMO from T "
                                       "where ID > 0;");
    for (const char* charset : {"WIN1251", "UTF8", "NONE"}) {
        SCOPED_TRACE(charset);
        {
            TKDXDatabase db;
            TKDXTransaction tr;
            Connect(db, tr, *unchanged, charset);
            TStaleDependants stale(db);
            EXPECT_TRUE(ValueOf(stale.Find("V")).empty());
        }
        TKDXDatabase db;
        TKDXTransaction tr;
        Connect(db, tr, *altered, charset);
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

TEST_P(StaleDependants, RefreshRecompilesTheChainAndKeepsGrantsAndData)
{
    const auto file = NewDatabase(std::string(Schema) + WidenV);
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, *file, "WIN1251");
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

TEST_P(StaleDependants, RefreshStatementsUseTheirOwnTextAndQuotedNames)
{
    const auto file = NewDatabase(std::string(Schema) + WidenV);
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, *file, "WIN1251");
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

TEST_P(StaleDependants, RefreshKeepsWhatAStarReadWhenTheViewsColumnsMoved)
{
    // V1's columns swapped by hand behind the dependants' backs: compiled again from
    // their texts as stored, the server would expand each star by position and S.VID
    // would read V1.NAME. Written out by name, they keep reading what they read; a
    // star whose view is read again beside it is refused rather than changed.
    const auto file = NewDatabase(R"(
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
    Connect(db, tr, *file, "UTF8");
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

TEST_P(StaleDependants, RefreshInADialect1Database)
{
    // Names are upper-cased there, never quoted.
    const auto file = NewDatabase(R"(
create table T (ID integer, NAME varchar(10));
create view v1 as select ID, NAME from T;
create view v2 as select NAME from v1;
commit;
alter view v1 (ID, NAME) as select ID, cast(NAME as varchar(40)) from T;
)",
                                  TestDatabaseOptions{1, "WIN1251", 8192});
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, *file, "WIN1251", 1);
    TStaleDependants stale(db);
    ASSERT_EQ(Names(ValueOf(stale.Find("V1"))), std::vector<std::string>{"V2"});
    EXPECT_EQ(Names(ValueOf(stale.Refresh("V1"))), std::vector<std::string>{"V2"});
    EXPECT_TRUE(ValueOf(stale.Find("V1")).empty());
}

TEST_P(StaleDependants, RefreshStatementsKeepTheLettersOfNamesInDialect1OverUtf8)
{
    // Dialect 1 upper-cases names by the connection's code page. Over UTF8 a
    // single-byte table would turn the bytes of "г" into another letter, and the
    // statement would name an object that does not exist.
    const auto file = NewDatabase(R"(
create table T (ID integer);
create view "вид_г" (ID) as select ID from T;
create table TC (ID integer, "поле_г" computed by ((select first 1 ID from "вид_г")));
)",
                                  TestDatabaseOptions{3, "UTF8", 8192}, "UTF8");
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, *file, "UTF8", 1);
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

// Firebird 4 types SUM of NUMERIC(18,2), INTEGER times NUMERIC(15,2) and
// CURRENT_TIMESTAMP with its own types, which the session binds to their legacy
// forms: a describe shows an INT128 as a BIGINT. A dependant created on Firebird
// 4 (with INT128 and a zoned timestamp already) is not stale; one left with the
// NUMERIC(18,2) of a view that now gives INT128 is, and its refresh gives it the
// INT128; one that selects the column as it is shares its domain and follows at
// once. INT128 and the zoned types came with Firebird 4: its server only.
TEST_P(StaleDependantsFirebird4, ItsTypesAreToldFromTheirLegacyForms)
{
    const auto file = NewDatabase(R"(
create table ORDERS (ID integer, QTY integer, PRICE numeric(15,2));
insert into ORDERS values (1, 2, 15.5);
commit;
create view ORDER_VIEW (ID, TOTAL) as select ID, cast(QTY * PRICE as numeric(18,2)) from ORDERS;
create view BIG_ORDERS (ID, TOTAL) as select ID, TOTAL + 0 from ORDER_VIEW where TOTAL > 20;
create view PLAIN (ID, TOTAL) as select ID, TOTAL from ORDER_VIEW;
create view SUMS (S, STAMP) as select sum(TOTAL), max(CURRENT_TIMESTAMP) from ORDER_VIEW;
create table TC (ID integer, BIGGEST computed by ((select max(TOTAL) from ORDER_VIEW)));
commit;
)");
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, *file, "WIN1251");
    TStaleDependants stale(db);
    EXPECT_TRUE(ValueOf(stale.Find("ORDER_VIEW")).empty());

    file->RunScript("alter view ORDER_VIEW (ID, TOTAL) as select ID, QTY * PRICE from ORDERS;");
    const auto found = ValueOf(stale.Find("ORDER_VIEW"));
    // SUMS's sum and zoned maximum were INT128 and zoned from the start: not stale.
    EXPECT_EQ(ColumnTypes(*file, "PLAIN"), (std::vector<std::string>{"ID|8", "TOTAL|26"}));
    ASSERT_EQ(Names(found), (std::vector<std::string>{"BIG_ORDERS", "TC.BIGGEST"}));
    for (const auto& dependant : found) {
        SCOPED_TRACE(dependant.relation);
        EXPECT_TRUE(dependant.error.empty()) << dependant.error;
        ASSERT_EQ(dependant.columns.size(), 1u);
        EXPECT_EQ(dependant.columns[0].stored, "NUMERIC(18,2)");
        EXPECT_EQ(dependant.columns[0].current, "NUMERIC(38,2)");
    }
    // Nothing of the checks' compiles stays behind.
    EXPECT_EQ(ColumnTypes(*file, "BIG_ORDERS"), (std::vector<std::string>{"ID|8", "TOTAL|16"}));

    // A user who may read the views but not alter them cannot have a dependant
    // compiled again: what a describe shows is all there is (it cannot tell the
    // NUMERIC(18,2) left in BIG_ORDERS from an INT128); nothing is said not to
    // compile, and the types Firebird 4 gave SUMS from the start are not taken
    // for changes.
    file->RunScript("grant select on BIG_ORDERS to READER; grant select on PLAIN to READER; "
                    "grant select on SUMS to READER; grant select on TC to READER; "
                    "grant select on ORDER_VIEW to READER; grant select on ORDERS to READER;");
    {
        TKDXDatabase readerDb;
        TKDXTransaction readerTr;
        Connect(readerDb, readerTr, *file, "WIN1251", 3, "READER");
        TStaleDependants reader(readerDb);
        for (const auto& dependant : ValueOf(reader.Find("ORDER_VIEW"))) {
            EXPECT_TRUE(dependant.error.empty()) << dependant.relation << ": " << dependant.error;
            EXPECT_TRUE(dependant.relation == "BIG_ORDERS" || dependant.relation == "TC") << dependant.relation;
        }
    }

    EXPECT_EQ(Names(ValueOf(stale.Refresh("ORDER_VIEW"))), (std::vector<std::string>{"BIG_ORDERS", "TC.BIGGEST"}));
    EXPECT_TRUE(ValueOf(stale.Find("ORDER_VIEW")).empty());
    EXPECT_EQ(ColumnTypes(*file, "BIG_ORDERS"), (std::vector<std::string>{"ID|8", "TOTAL|26"}));
    EXPECT_EQ(Scalar(db, "select TOTAL from BIG_ORDERS"), "31");
}

QV_ON_EVERY_SERVER(StaleDependants);
QV_ON_FIREBIRD4(StaleDependantsFirebird4);
