// What differs between the servers the layer supports, on each of them
// (embedded Firebird 3, Firebird 3 server, Firebird 4 server): the version read
// at attach; the types Firebird 4 gives ordinary expressions and columns, which
// every statement prepares with and a dataset of shown values reads exactly;
// set_bind and the other newer items from the parameter lines; and names longer
// than a Firebird 3 client's descriptor fields, read whole by datasets and their
// key lookups.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/pKDXDataInfo.h"
#include "dataset/pKDXDataSet.h"
#include "sql/KDXQuery.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

struct Names {
    std::string table, key, value, view;
};

Names LongNames(int major)
{
    return {LongestName(major, "Т", 'T'), LongestName(major, "К", 'K'), LongestName(major, "З", 'V'),
            LongestName(major, "В", 'V')};
}

// Wide enough that the server's answer with every name whole does not fit one
// reply: the names come in several requests.
constexpr int WideColumns = 70;

std::string WideColumn(int major, int i)
{
    const std::string number = std::to_string(1000 + i).substr(1);
    return major >= 4 ? Repeat("Ш", 60) + number : Repeat("Ш", 13) + "_" + number;
}

std::string Schema(int major)
{
    const Names n = LongNames(major);
    std::string wide = "create table WIDE (ID integer";
    for (int i = 0; i < WideColumns; ++i)
        wide += ", " + Quoted(WideColumn(major, i)) + " integer";
    wide += ");\ninsert into WIDE (ID) values (1);\n";
    std::string schema = R"(
create table ITEMS (ID integer not null primary key, QTY integer, PRICE numeric(15,2), BIG bigint, MOMENT timestamp);
insert into ITEMS values (1, 3, 2.50, 4611686018427387904, '2024-01-02 08:00:00');
insert into ITEMS values (2, 4, 1.25, 1, '2024-01-03 09:30:00');
)" + std::string("create table ") + Quoted(n.table) + " (" + Quoted(n.key) + " integer not null primary key, " +
                         Quoted(n.value) + " varchar(10));\ninsert into " + Quoted(n.table) + " values (1, 'один');\n" +
                         "create view " + Quoted(n.view) + " as select * from " + Quoted(n.table) + ";\n" + wide;
    if (major >= 4)
        schema += R"(
create table NEWTYPES (ID integer not null primary key, I128 int128, D34 decfloat(34), T_TZ time with time zone,
  TS_TZ timestamp with time zone, N38 numeric(38,2));
insert into NEWTYPES values (1, 170141183460469231731687303715884105727, 1.000000000000000000000000000000001,
  time '08:00 +03:00', timestamp '2024-01-02 08:00 Europe/Moscow', 123456789012345678901234567890123456.78);
create view NEWTYPES_V as select * from NEWTYPES;
)";
    return schema;
}

class ServerVersions : public ::testing::TestWithParam<TFirebird> {
protected:
    TestServer& Server() { return SharedServer(GetParam()); }
    int Major() { return Server().MajorVersion(); }
    // One UTF8 database per server for the whole program.
    TestDatabase& File()
    {
        static std::map<TFirebird, std::unique_ptr<TestDatabase>> files;
        auto& file = files[GetParam()];
        if (!file)
            file = std::make_unique<TestDatabase>(Server(), Schema(Major()),
                                                  TestDatabase::Options{.charset = "UTF8"}, "UTF8");
        return *file;
    }
    void Connect(TKDXDatabase& db, TKDXTransaction& tr, const TStringList& extra = {})
    {
        ConnectTo(db, tr, File(), extra);
        tr.StartTransaction();
    }
    void Prepare(TKDXQuery& q, const std::string& sql, bool asText = false)
    {
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.NewTypesAsText = asText;
        q.SetSQLText(sql);
        q.Prepare();
    }
    void OpenData(TpKDXDataSet& ds, const std::string& sql)
    {
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
        ds.SetNewTypesAsText(true);
        ds.SetSelectSQLText(sql);
        ds.Open();
    }
    bool Firebird4() { return Major() >= 4; }

    TKDXDatabase db;
    TKDXTransaction tr;
};

TEST_P(ServerVersions, VersionIsReadAtAttach)
{
    Connect(db, tr);
    const TFirebirdVersion& v = db.Version();
    EXPECT_TRUE(v.Firebird) << v.Text;
    EXPECT_EQ(v.Major, Major()) << v.Text;
    EXPECT_EQ(v.Minor, 0);
    EXPECT_GT(v.Release, 0);
    EXPECT_EQ(db.QueryValueAsString("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database", 0),
              v.Short());
    EXPECT_EQ(db.ServerKind(), TKDXDatabase::TServerKind::SystemTablesProtected);
    EXPECT_EQ(db.MaxNameLength(), Firebird4() ? 63 : 31);
    tr.Commit();
    db.Close();
    EXPECT_TRUE(db.Version().Text.empty());
}

// A dialect 1 database, attached in dialect 3 as the window does, binds the same way.
TEST_P(ServerVersions, DialectOneDatabasesBindToo)
{
    TestDatabase file(Server(), "create table T (N numeric(15,2));\ninsert into T values (2.5);\n",
                      TestDatabase::Options{.dialect = 1});
    ConnectTo(db, tr, file);
    EXPECT_EQ(db.SQLDialect(), 1);
    tr.StartTransaction();
    TKDXQuery q;
    Prepare(q, "select sum(N * N), sum(N), max(current_timestamp) from T");
    EXPECT_EQ(q.Fields(2).SQLType(), SQL_TIMESTAMP);  // WITH TIME ZONE on Firebird 4, bound
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsDouble(), 6.25);  // dialect 1 multiplies NUMERIC as DOUBLE PRECISION
    EXPECT_EQ(q.Fields(1).AsDouble(), 2.5);
}

// Expressions Firebird 4 types as INT128 and WITH TIME ZONE prepare, and read as
// Firebird 3 reads them: the session binds them the legacy way.
TEST_P(ServerVersions, EveryStatementPreparesWithTheTypesItCanRead)
{
    Connect(db, tr);
    TKDXQuery q;
    Prepare(q, "select QTY * PRICE, (select sum(PRICE) from ITEMS), CURRENT_TIMESTAMP, CURRENT_TIME "
               "from ITEMS where ID = 1");
    EXPECT_EQ(q.Fields(0).SQLType(), SQL_INT64);
    EXPECT_EQ(q.Fields(0).SQLScale(), -2);
    EXPECT_EQ(q.Fields(1).SQLType(), SQL_INT64);
    EXPECT_EQ(q.Fields(2).SQLType(), SQL_TIMESTAMP);
    EXPECT_EQ(q.Fields(3).SQLType(), SQL_TYPE_TIME);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsCurrency(), 75000);
    EXPECT_EQ(q.Fields(1).AsCurrency(), 37500);
}

// A dataset of shown values reads every value exactly: on Firebird 4 the new
// types as text, on Firebird 3 its own types as before.
TEST_P(ServerVersions, ShownValuesAreExact)
{
    Connect(db, tr);
    TpKDXDataSet ds;
    OpenData(ds, "select ID, QTY * PRICE as TOTAL, BIG * 2 as DOUBLED from ITEMS where ID = 2");
    // NUMERIC(38,2) on Firebird 4, as the server writes it; NUMERIC(18,2) before.
    EXPECT_EQ(ds.FieldByName("TOTAL").AsString(), Firebird4() ? "5.00" : "5");
    EXPECT_EQ(ds.FieldByName("DOUBLED").AsString(), "2");
    ds.Close();
    if (!Firebird4()) {
        // Nothing to bind: the types stay Firebird 3's.
        OpenData(ds, "select QTY * PRICE as TOTAL from ITEMS");
        EXPECT_EQ(ds.FieldByName("TOTAL").DataType(), ftBCD);
        return;
    }
    OpenData(ds, "select BIG * 2 as DOUBLED from ITEMS where ID = 1");
    EXPECT_EQ(ds.FieldByName("DOUBLED").AsString(), "9223372036854775808");  // beyond BIGINT
    ds.Close();
    OpenData(ds, "select * from NEWTYPES_V");
    const std::pair<const char*, const char*> expected[] = {
        {"I128", "170141183460469231731687303715884105727"},
        {"D34", "1.000000000000000000000000000000001"},
        {"T_TZ", "08:00:00.0000 +03:00"},
        {"TS_TZ", "2024-01-02 08:00:00.0000 Europe/Moscow"},
        {"N38", "123456789012345678901234567890123456.78"},
    };
    for (const auto& [field, text] : expected)
        EXPECT_EQ(ds.FieldByName(field).AsString(), text) << field;
}

// What the legacy binding cannot hold fails loudly at fetch, naming the columns,
// instead of showing a wrong value; a statement keeps the binding it was
// prepared with, whatever others are prepared with afterwards.
class NewTypes : public ServerVersions {};

TEST_P(NewTypes, BindingIsPerStatement)
{
    Connect(db, tr);
    const std::string sql = "select I128, D34, T_TZ from NEWTYPES_V";
    TKDXQuery before, shown, after;
    Prepare(before, sql);
    Prepare(shown, sql, true);
    Prepare(after, sql);
    for (TKDXQuery* q : {&before, &after}) {
        EXPECT_EQ(q->Fields(0).SQLType(), SQL_INT64);
        EXPECT_EQ(q->Fields(1).SQLType(), SQL_DOUBLE);
        EXPECT_EQ(q->Fields(2).SQLType(), SQL_TYPE_TIME);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shown.Fields(i).SQLType(), SQL_VARYING) << i;
    shown.ExecQuery();
    EXPECT_EQ(shown.Fields(1).AsString(), "1.000000000000000000000000000000001");
    try {
        before.ExecQuery();
        ADD_FAILURE() << "an INT128 beyond BIGINT was read as BIGINT";
    } catch (const EKDXInterBaseError& e) {
        // The error names the columns the legacy binding reads as BIGINT or DOUBLE PRECISION.
        EXPECT_NE(std::string(e.what()).find("(the client cannot read them): I128, D34;"), std::string::npos)
            << e.what();
    }
    TKDXQuery legacy;
    Prepare(legacy, "select D34 from NEWTYPES_V");
    legacy.ExecQuery();
    EXPECT_EQ(legacy.Fields(0).AsDouble(), 1.0);  // the rounding a shown value never gets
}

// The user's set_bind line beats the layer's legacy binding, also after a
// statement bound to text; servers before Firebird 4 ignore it.
TEST_P(ServerVersions, SetBindFromTheParameterLines)
{
    Connect(db, tr, {"set_bind=decfloat to varchar; int128 to legacy"});
    if (!Firebird4()) {
        TKDXQuery q;
        Prepare(q, "select QTY from ITEMS");
        EXPECT_EQ(q.Fields(0).SQLType(), SQL_LONG);
        return;
    }
    const auto check = [&] {
        TKDXQuery q;
        Prepare(q, "select D34, N38 / 1000000000000000000000 from NEWTYPES_V");
        EXPECT_EQ(q.Fields(0).SQLType(), SQL_VARYING);
        EXPECT_EQ(q.Fields(1).SQLType(), SQL_INT64);
        q.ExecQuery();
        EXPECT_EQ(q.Fields(0).AsString(), "1.000000000000000000000000000000001");
    };
    check();
    TKDXQuery shown;
    Prepare(shown, "select I128 from NEWTYPES_V", true);
    EXPECT_EQ(shown.Fields(0).SQLType(), SQL_VARYING);
    check();
}

// A rule the server refuses fails the attach; the Firebird 4 messages the
// Firebird 3 client has no text for show their number and SQLSTATE.
TEST_P(ServerVersions, RefusedSetBindNamesTheServersError)
{
    try {
        Connect(db, tr, {"set_bind=int128 to nothing"});
        EXPECT_FALSE(Firebird4()) << "Firebird 4 took the rule";
        return;  // an older server ignores the item
    } catch (const EKDXInterBaseError& e) {
        ASSERT_TRUE(Firebird4()) << e.what();
        const std::string text = e.what();
        EXPECT_EQ(text.find("unknown ISC error"), std::string::npos) << text;
        EXPECT_NE(text.find("Engine error 335545259 (SQLSTATE 42000)"), std::string::npos) << text;
        EXPECT_NE(text.find("Token unknown"), std::string::npos) << text;
    }
    EXPECT_FALSE(db.Connected());
}

// Newer connection items typed as parameter lines reach the server.
TEST_P(ServerVersions, NewerConnectionItemsReachTheServer)
{
    Connect(db, tr, {"session_time_zone=+05:00", "decfloat_round=ceiling", "isc_dpb_decfloat_traps=Invalid_operation"});
    if (!Firebird4())
        return;  // Firebird 3 knows none of them and ignores them: the attach above worked
    EXPECT_EQ(db.QueryValueAsString("select rdb$get_context('SYSTEM', 'SESSION_TIMEZONE') from rdb$database", 0),
              "+05:00");
    TKDXQuery q;
    Prepare(q, "select cast(1 as decfloat(16)) / 3, cast(1 as decfloat(16)) / 0 from rdb$database", true);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), "0.3333333333333333333333333333333334");  // rounded up
    EXPECT_EQ(q.Fields(1).AsString(), "Infinity");            // division by zero not trapped
}

// Newer transaction items typed as parameter lines reach the server; a server
// that does not know one refuses the transaction (unlike a connection item).
TEST_P(ServerVersions, NewerTransactionItemsReachTheServer)
{
    Connect(db, tr);
    TKDXTransaction other;
    other.SetDefaultDatabase(&db);
    other.TRParams().Assign({"read", "read_committed", "read_consistency", "wait", "lock_timeout=7"});
    if (!Firebird4()) {
        try {
            other.StartTransaction();
            ADD_FAILURE() << "read_consistency was taken";
        } catch (const EKDXInterBaseError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid format for transaction parameter block"), std::string::npos)
                << e.what();
        }
        other.TRParams().Assign({"read", "read_committed", "rec_version", "wait", "lock_timeout=7"});
    }
    other.StartTransaction();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&other);
    q.SetSQLText("select MON$ISOLATION_MODE, MON$LOCK_TIMEOUT from MON$TRANSACTIONS "
                 "where MON$TRANSACTION_ID = current_transaction");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), Firebird4() ? 4 : 2);  // read committed: read consistency, record version
    EXPECT_EQ(q.Fields(1).AsInteger(), 7);
}

// Names as long as each server allows come whole into field names, origins and
// the key lookup a dataset makes on open (before, a Firebird 4 view of 63
// Cyrillic characters failed on open with "Malformed string").
TEST_P(ServerVersions, LongNamesComeWhole)
{
    Connect(db, tr);
    const Names n = LongNames(Major());
    TpKDXDataSet ds;
    OpenData(ds, "select * from " + Quoted(n.view));
    ASSERT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.Fields(0).FieldName(), n.key);
    EXPECT_EQ(ds.Fields(1).FieldName(), n.value);
    EXPECT_EQ(ds.FieldRelationName(ds.Fields(1)), n.view);
    EXPECT_EQ(ds.FieldColumnName(ds.Fields(1)), n.value);
    EXPECT_EQ(ds.FieldByName(n.value).AsString(), "один");
    ds.Close();

    OpenData(ds, "select * from " + Quoted(n.table));
    const TField* key = ds.FindFieldByOrigin(n.table + "." + n.key);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(GetTableInfo(db, n.table).PrimaryKeyFields, n.key);
    ds.Close();

    OpenData(ds, "select * from WIDE");
    ASSERT_EQ(ds.FieldCount(), WideColumns + 1);
    for (int i = 0; i < WideColumns; ++i)
        EXPECT_EQ(ds.Fields(i + 1).FieldName(), WideColumn(Major(), i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Firebirds, ServerVersions, ::testing::ValuesIn(AllFirebirds()),
                         [](const auto& info) { return ParamName(info.param); });
// Servers with the types Firebird 4 added (none where QV_TEST_FIREBIRDS leaves them out).
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NewTypes);
INSTANTIATE_TEST_SUITE_P(Firebirds, NewTypes, ::testing::ValuesIn(FirebirdsFrom(4)),
                         [](const auto& info) { return ParamName(info.param); });

} // namespace
