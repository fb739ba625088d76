// The faults the hostile schemas found, each on the smallest schema that shows
// it, with the outcome a DBA expects: a success that leaves every dependant
// meaning what it meant, or a refusal that names the reason and changes
// nothing. A test whose fault is not mended yet is disabled () and
// names the fault; turning it on is part of mending it.
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/hostile/SchemaServer.h"
#include "tests/hostile/SchemaWalk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace qv::test;

namespace {

// One schema on one server: a database holding it, fresh for the test.
class Schema {
public:
    Schema(TFirebird kind, const std::string& script, const std::string& charset = "NONE")
        : server_(SchemaServer(kind))
    {
        TSchema schema = ParseSchema("reproduction", script);
        schema.Charset = charset;
        loaded_ = server_->Load(schema);
        db_ = loaded_->Fresh();
    }
    Schema(TFirebird kind, const TSchema& schema) : server_(SchemaServer(kind))
    {
        loaded_ = server_->Load(schema);
        db_ = loaded_->Fresh();
    }

    TCliAnswer Cli(const std::vector<std::string>& args, const std::string& input = {}) const
    {
        std::vector<std::string> all{db_->Name()};
        all.insert(all.end(), args.begin(), args.end());
        return RunCli(*server_, all, input);
    }
    // A file for `apply`.
    static std::string File(const std::string& text)
    {
        const std::string path = TempPath(".sql");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The rows of a query, or its error's first line.
    std::vector<std::string> Rows(const std::string& sql) const
    {
        try {
            return SnapshotRows(db_->Name(), sql, db_->Password());
        } catch (const std::exception& e) {
            const std::string what = e.what();
            return {"error: " + what.substr(0, what.find('\n'))};
        }
    }
    Snapshot Metadata() const { return TakeSnapshot(db_->Name(), db_->Password()); }
    // Runs a script with isql on a fresh copy of the schema; its exit status.
    int IsqlOnCopy(const std::string& script, std::string& output) const
    {
        return loaded_->Fresh()->Isql(script, output);
    }

private:
    std::unique_ptr<TSchemaServer> server_;
    std::unique_ptr<TSchemaDatabase> loaded_;
    std::unique_ptr<TSchemaDatabase> db_;
};

class Reproduction : public testing::TestWithParam<TFirebird> {};

const char* const StarByPosition = R"SQL(
CREATE TABLE T1 (ID INTEGER, NAME VARCHAR(10));
INSERT INTO T1 VALUES (1, 'one');
CREATE VIEW V1 AS SELECT ID AS VID, NAME FROM T1;
CREATE VIEW TEST AS SELECT * FROM V1;
)SQL";

// Issue 28, 1: TEST selects * from V1, whose columns change order; compiled
// again from its stored text, the server would expand the star by position.
// The star is written out as the columns it stood for, by name.
TEST_P(Reproduction, AStarDependantKeepsReadingTheColumnsByName)
{
    Schema schema(GetParam(), StarByPosition);
    const auto alter = schema.Cli({"alter", "V1", "-"}, "CREATE VIEW V1 (NAME, VID) AS SELECT NAME, ID FROM T1");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select vid, name from test"), std::vector<std::string>{"1|one"});
    EXPECT_EQ(schema.Rows("select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                          "rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'TEST' and rf.RDB$FIELD_NAME = 'VID'"),
              std::vector<std::string>{"8"})
        << "TEST.VID stays an INTEGER";
}

// Issue 28, 2: V2 (a union of stars) keeps the columns it had when V1 gains
// one, as the server alone does (the stars written out, the count matches).
TEST_P(Reproduction, AColumnAddedUnderAUnionOfStars)
{
    Schema schema(GetParam(), R"SQL(
create table t1 (n integer);
insert into t1 values (1);
insert into t1 values (2);
create view v1 as select a.* from t1 a where a.rdb$db_key = (select b.rdb$db_key from t1 b where n = 1);
create view v2 as select * from v1 union all select * from v1;
)SQL");
    const auto alter = schema.Cli({"alter", "V1", "-"},
                                  "CREATE VIEW V1 (N, N10) AS select a.n, a.n * 10 from t1 a where a.rdb$db_key = "
                                  "(select b.rdb$db_key from t1 b where n = 2)");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select * from v2"), (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(schema.Rows("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'V2'"),
              std::vector<std::string>{"N"});
}

// Issue 28, 3: a reserved word as a dependant's column: quoted in the
// recompile of "View Sum" and in show, so the server takes both back.
TEST_P(Reproduction, AReservedWordAsTheColumnOfADependant)
{
    Schema schema(GetParam(), R"SQL(
CREATE TABLE "VIEW_TEST_DATA" ("COL1" INTEGER, "COL2" INTEGER, "COL3" INTEGER, "COL4" INTEGER);
INSERT INTO "VIEW_TEST_DATA" VALUES (1, 2, 3, 4);
CREATE VIEW "VIEW_TEST" AS SELECT "COL1" AS "ROW", "COL2" AS "A", "COL3" AS "B", "COL4" AS "C" FROM "VIEW_TEST_DATA";
CREATE VIEW "View Sum" ("ROW", "Total") AS SELECT "ROW", "A" + "B" + "C" FROM "VIEW_TEST";
)SQL");
    const auto shown = schema.Cli({"show", "VIEW_TEST"});
    ASSERT_EQ(shown.ExitStatus, 0) << shown.Raw;
    std::string output;
    EXPECT_EQ(schema.IsqlOnCopy(AsAlterView(shown.Definition) + ";\nCOMMIT;\n", output), 0) << output;
    EXPECT_NE(schema.Cli({"show", "View Sum"}).Definition.find("\"ROW\""), std::string::npos);
    const auto alter = schema.Cli({"alter", "VIEW_TEST", "-"}, shown.Definition);
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select \"ROW\", \"Total\" from \"View Sum\""), std::vector<std::string>{"1|9"});
}

// Every header form the server takes, with names the server reads only
// quoted (a reserved word, lower case, blanks, Cyrillic) in the view and in its
// dependant: the dry run's script runs through isql, the alteration succeeds,
// and what `show` prints afterwards is taken back by the server.
TEST_P(Reproduction, HeaderFormsAndNamesThroughAlterShowAndTheDryRun)
{
    const char* const script = R"SQL(
CREATE TABLE "Данные" (ID INTEGER, "ROW" INTEGER, "lower" INTEGER);
INSERT INTO "Данные" VALUES (1, 2, 3);
CREATE VIEW "Вид" AS SELECT ID, "ROW", "lower" FROM "Данные";
CREATE VIEW "Вид Sum" ("ROW", "Total") AS SELECT "ROW", "lower" + ID FROM "Вид";
)SQL";
    const char* const select = " SELECT ID, \"ROW\", \"lower\" FROM \"Данные\" WHERE 1 = 1";
    for (const std::string header : {"CREATE VIEW \"Вид\" AS", "create or alter view \"Вид\" (ID, \"ROW\", \"lower\") as",
                                     "RECREATE VIEW /* the view */ \"Вид\" -- its columns\n(\"ID\", \"ROW\", \"lower\")\nAS",
                                     "ALTER VIEW \"Вид\" AS"}) {
        Schema schema(GetParam(), script, "UTF8");
        const std::string text = header + select;
        const auto trial = schema.Cli({"check", "--dry-run", "Вид", "-"}, text);
        ASSERT_EQ(trial.ExitStatus, 0) << header << "\n" << trial.Raw;
        std::string output;
        EXPECT_EQ(schema.IsqlOnCopy(trial.Script, output), 0) << header << "\n" << output << trial.Script;
        const auto alter = schema.Cli({"alter", "Вид", "-"}, text);
        ASSERT_EQ(alter.ExitStatus, 0) << header << "\n" << alter.Raw;
        // The rows are read on a WIN1251 connection: the name in its bytes.
        EXPECT_EQ(schema.Rows("select \"ROW\", \"Total\" from \"\xC2\xE8\xE4 Sum\""), std::vector<std::string>{"2|4"})
            << header;
        for (const char* view : {"Вид", "Вид Sum"}) {
            const auto shown = schema.Cli({"show", view});
            ASSERT_EQ(shown.ExitStatus, 0) << shown.Raw;
            EXPECT_EQ(schema.Cli({"check", view, "-"}, shown.Definition).ExitStatus, 0) << header << "\n" << shown.Definition;
            EXPECT_EQ(schema.IsqlOnCopy(AsAlterView(shown.Definition) + ";\nCOMMIT;\n", output), 0)
                << header << "\n" << output;
        }
    }
}

// Issue 28, 4: apply recreates PHONE_BOOK (the rename of LAST_NAME) with its
// column's description.
TEST_P(Reproduction, ApplyKeepsEveryColumnDescription)
{
    if (GetParam() == TFirebird::Server4)
        GTEST_SKIP() << "Firebird 3's employee.sql does not load on Firebird 4";
    TSchema employee = EmployeeSchema();
    employee.Script += "\nCREATE VIEW PHONE_BOOK (LAST_NAME, PHONE_EXT) AS SELECT last_name, phone_ext FROM phone_list;\n"
                       "COMMENT ON COLUMN PHONE_BOOK.PHONE_EXT IS 'Four digits, no prefix';\n";
    Schema schema(GetParam(), employee);
    const auto apply = schema.Cli(
        {"apply", Schema::File("CREATE VIEW PHONE_BOOK (LAST_NAME, PHONE_EXT) AS SELECT surname, phone_ext FROM "
                               "phone_list;\nCREATE VIEW PHONE_LIST (EMP_NO, FIRST_NAME, SURNAME, PHONE_EXT, LOCATION, "
                               "PHONE_NO) AS SELECT emp_no, first_name, last_name, phone_ext, location, phone_no FROM "
                               "employee, department WHERE employee.dept_no = department.dept_no;\n")});
    EXPECT_EQ(apply.ExitStatus, 0) << apply.Raw;
    EXPECT_EQ(schema.Rows("select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'PHONE_BOOK' "
                          "and RDB$FIELD_NAME = 'PHONE_EXT'"),
              std::vector<std::string>{"Four digits, no prefix"});
}

// Issue 28, 5: the stand-in for BIG_ORDERS would remove the only use of
// TOTAL's implicit domain the server counts, and the routines typed by it
// would be left on a deleted domain. The server refuses the same change; so
// does the tool, naming the routines.
TEST_P(Reproduction, RoutinesTypedByAViewColumnAreNotLeftOnADeletedDomain)
{
    Schema schema(GetParam(), R"SQL(
CREATE TABLE ORDERS (ID INTEGER, QTY INTEGER, PRICE NUMERIC(15,2));
INSERT INTO ORDERS VALUES (1, 2, 15.5);
CREATE VIEW ORDER_VIEW (ID, QTY, TOTAL) AS SELECT ID, QTY, QTY * PRICE FROM ORDERS;
CREATE VIEW BIG_ORDERS (ID, TOTAL) AS SELECT ID, TOTAL FROM ORDER_VIEW WHERE TOTAL > 20;
SET TERM ^ ;
CREATE PROCEDURE TOT_OF RETURNS (T TYPE OF COLUMN ORDER_VIEW.TOTAL) AS BEGIN T = 1; SUSPEND; END^
CREATE FUNCTION TOT_F RETURNS TYPE OF COLUMN ORDER_VIEW.TOTAL AS BEGIN RETURN 1; END^
SET TERM ; ^
)SQL");
    const Snapshot before = schema.Metadata();
    const auto alter =
        schema.Cli({"alter", "ORDER_VIEW", "-"}, "CREATE VIEW ORDER_VIEW (ID, QTY, TOTAL) AS SELECT ID, QTY, PRICE FROM ORDERS");
    EXPECT_EQ(alter.ExitStatus, 1) << alter.Raw;
    EXPECT_TRUE(Holds(alter.Errors, "TOT_OF") && Holds(alter.Errors, "TOT_F")) << Joined(alter.Errors);
    EXPECT_EQ(SnapshotDifference(before, schema.Metadata()), "");
    EXPECT_EQ(schema.Rows("select cast(T as varchar(20)) from tot_of"), std::vector<std::string>{"1.00"});
    EXPECT_EQ(schema.Rows("select cast(tot_f() as varchar(20)) from rdb$database"), std::vector<std::string>{"1.00"});
}

const char* const GrantOption = R"SQL(
CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, CUSTOMER VARCHAR(40), QTY INTEGER, PRICE NUMERIC(15,2));
INSERT INTO ORDERS VALUES (1, 'Alpha', 2, 15.5);
CREATE VIEW ORDER_VIEW (ID, CUSTOMER, QTY, TOTAL) AS SELECT ID, CUSTOMER, QTY, QTY * PRICE FROM ORDERS;
CREATE VIEW BIG_ORDERS (ID, CUSTOMER, TOTAL) AS SELECT ID, CUSTOMER, TOTAL FROM ORDER_VIEW WHERE TOTAL > 20;
CREATE VIEW BIG_NAMES (CUSTOMER) AS SELECT CUSTOMER FROM BIG_ORDERS;
GRANT SELECT ON BIG_NAMES TO USER3 WITH GRANT OPTION;
)SQL";

const char* const Rename = "CREATE VIEW ORDER_VIEW (ID, CUSTOMER, QTY, AMOUNT) AS SELECT ID, CUSTOMER, QTY, QTY * PRICE "
                           "FROM ORDERS;\nCREATE VIEW BIG_ORDERS (ID, CUSTOMER, TOTAL) AS SELECT ID, CUSTOMER, AMOUNT "
                           "FROM ORDER_VIEW WHERE AMOUNT > 20;\n";

// Issue 28, 6: apply recreates BIG_NAMES and gives USER3's privilege back
// with its grant option.
TEST_P(Reproduction, ApplyKeepsGrantOptions)
{
    Schema schema(GetParam(), GrantOption);
    const auto apply = schema.Cli({"apply", Schema::File(Rename)});
    EXPECT_EQ(apply.ExitStatus, 0) << apply.Raw;
    EXPECT_EQ(schema.Rows("select RDB$GRANT_OPTION from RDB$USER_PRIVILEGES where RDB$USER = 'USER3' "
                          "and RDB$RELATION_NAME = 'BIG_NAMES'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(schema.Rows("select CUSTOMER from BIG_NAMES"), std::vector<std::string>{"Alpha"});
}

// Issue 28, 7: DROP and CREATE expose a rename to the embedded engine's own
// crash damage, so the rename drops only what the server forces: within one
// transaction it counts a column's users by their dependency rows, which a
// view's new definition replaces only at the commit, and lets go of them only
// for views being dropped (a stand-in does not help). ORDER_VIEW, which gives
// TOTAL up, is altered; BIG_ORDERS, which held TOTAL, and BIG_NAMES, built on
// it, are dropped and created again, everything of theirs given back.
TEST_P(Reproduction, ARenameDropsOnlyWhatTheServerForces)
{
    Schema schema(GetParam(), std::string(GrantOption) + "COMMENT ON COLUMN BIG_NAMES.CUSTOMER IS 'who';\n");
    const Snapshot before = schema.Metadata();
    const auto trial = schema.Cli({"apply", Schema::File(Rename), "--dry-run"});
    EXPECT_EQ(trial.ExitStatus, 0) << trial.Raw;
    for (const char* kept : {"DROP VIEW ORDER_VIEW", "CREATE VIEW ORDER_VIEW"})
        EXPECT_EQ(trial.Script.find(kept), std::string::npos) << trial.Script;
    EXPECT_NE(trial.Script.find("ALTER VIEW ORDER_VIEW"), std::string::npos) << trial.Script;
    EXPECT_NE(trial.Script.find("DROP VIEW BIG_NAMES"), std::string::npos) << trial.Script;
    EXPECT_EQ(SnapshotDifference(before, schema.Metadata()), "");
    const auto apply = schema.Cli({"apply", Schema::File(Rename)});
    ASSERT_EQ(apply.ExitStatus, 0) << apply.Raw;
    EXPECT_EQ(schema.Rows("select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'BIG_NAMES'"),
              std::vector<std::string>{"who"});
    EXPECT_EQ(schema.Rows("select CUSTOMER from BIG_NAMES"), std::vector<std::string>{"Alpha"});
}

// Issue 28, smaller: a dependant's text that ends with a "--" comment gets its
// terminator on a line of its own in the dry run's script.
TEST_P(Reproduction, TheDryRunScriptRunsAfterATrailingComment)
{
    Schema schema(GetParam(), "create table A (ID integer, X varchar(10));\n"
                              "create view VA (ID, X) as select ID, X from A;\n"
                              "create view VA7 (ID) as select ID from VA -- the ids\n;\n");
    const auto trial = schema.Cli({"check", "--dry-run", "VA", "-"}, "CREATE VIEW VA (ID, X) AS select ID, X from A where 1 = 1");
    ASSERT_EQ(trial.ExitStatus, 0) << trial.Raw;
    std::string output;
    EXPECT_EQ(schema.IsqlOnCopy(trial.Script, output), 0) << output << trial.Script;
}

// Issue 28, smaller: apply's refusals of a statement name its line, as the README says.
TEST_P(Reproduction, ApplyNamesTheLineOfTheStatementItRefuses)
{
    Schema schema(GetParam(), GrantOption);
    const std::pair<std::string, std::string> cases[] = {
        {"-- one view\n\nCREATE VIEW V9 (A) AS SELECT 1 FROM RDB$DATABASE;\n", "line 3"},
        {"-- twice\nCREATE VIEW BIG_NAMES (CUSTOMER) AS SELECT CUSTOMER FROM BIG_ORDERS;\n\n"
         "CREATE VIEW BIG_NAMES (CUSTOMER) AS SELECT CUSTOMER FROM BIG_ORDERS;\n",
         "line 4"},
    };
    for (const auto& [file, line] : cases) {
        const auto apply = schema.Cli({"apply", Schema::File(file)});
        EXPECT_EQ(apply.ExitStatus, 1) << apply.Raw;
        EXPECT_TRUE(Holds(apply.Errors, line)) << Joined(apply.Errors);
    }
}

// Issue 28, smaller: each lost field is one line, however many rows the
// dependency queries give for it; a CHECK constraint is named by itself, not
// by its internal triggers.
TEST_P(Reproduction, EachLostFieldIsOneLineNamingItsOwner)
{
    Schema schema(GetParam(), std::string(GrantOption) +
                                  "create table LIMITS (N integer);\n"
                                  "alter table LIMITS add constraint CK_LIMITS check (N <= (select max(QTY) from ORDER_VIEW));\n");
    const auto total = schema.Cli({"check", "ORDER_VIEW", "-"},
                                  "CREATE VIEW ORDER_VIEW (ID, CUSTOMER, QTY) AS SELECT ID, CUSTOMER, QTY FROM ORDERS");
    EXPECT_EQ(total.Errors, (std::vector<std::string>{"[Error]: Object \"BIG_ORDERS\" dependence  from destroyed field \"TOTAL\""}));
    const auto qty = schema.Cli({"check", "ORDER_VIEW", "-"},
                                "CREATE VIEW ORDER_VIEW (ID, CUSTOMER, TOTAL) AS SELECT ID, CUSTOMER, QTY * PRICE FROM ORDERS");
    EXPECT_EQ(qty.Errors, (std::vector<std::string>{"[Error]: Object \"CK_LIMITS\" dependence  from destroyed field \"QTY\""}));
}

// Found by the walk (Firebird's QA suite, core_1725): a view whose text has a
// PLAN clause that Firebird 3 refuses in a select alone ("index TEST_Y cannot
// be used in the specified plan") but takes as a definition.
TEST_P(Reproduction, AViewWithAPlanClause)
{
    Schema schema(GetParam(), R"SQL(
create table test(id int primary key, x int, y int);
create index test_x on test(x);
create descending index test_y on test(y);
insert into test values (1, 2, 3);
commit;
create view v_init as select count(*) as cnt from test group by x rows 1;
create view v_worker as select count(*) as cnt from test group by y plan (TEST ORDER TEST_Y) union all select cnt from v_init;
create view v_top as select cnt from v_worker;
)SQL");
    const auto shown = schema.Cli({"show", "V_WORKER"});
    const auto alter = schema.Cli({"alter", "V_WORKER", "-"}, shown.Definition);
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
}

// Found by the walk: a dependant whose name starts with a digit (or with $ or
// _, or holds #) is quoted when it is compiled again.
TEST_P(Reproduction, ADependantNamedWithALeadingDigit)
{
    Schema schema(GetParam(), R"SQL(
create table T (ID integer, A varchar(10));
insert into T values (1, 'a');
create view V (ID, A) as select ID, A from T;
create view "1ST" ("$X", "_Y", "A#B") as select ID, A, ID from V;
)SQL");
    const auto alter = schema.Cli({"alter", "V", "-"}, "CREATE VIEW V (ID, A) AS select ID, A from T where 1 = 1");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select \"$X\", \"_Y\", \"A#B\" from \"1ST\""), std::vector<std::string>{"1|a|1"});
}

// Issue 28, the circular check: V reads T's plain columns only; T's computed
// field that counts V's rows makes no cycle.
TEST_P(Reproduction, AComputedFieldTheViewDoesNotReadMakesNoCycle)
{
    Schema schema(GetParam(), "create table T (ID integer, A integer);\n"
                              "insert into T values (1, 10);\ncommit;\n"
                              "create view V (ID, A) as select ID, A from T;\ncommit;\n"
                              "alter table T add N computed by ((select count(*) from V));\n");
    const auto alter = schema.Cli({"alter", "V", "-"}, "CREATE VIEW V (ID, A) AS select ID, A from T where 1 = 1");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select N from T"), std::vector<std::string>{"1"});
}

// Issue 28: a table's computed field that reads the view is refreshed in the
// same transaction when the view's column changes type, as Refresh stale does
// in the window.
TEST_P(Reproduction, AComputedFieldReadingTheViewFollowsItsNewType)
{
    Schema schema(GetParam(), "create table ITEMS (ID integer, PRICE numeric(10,2), QTY integer);\n"
                              "insert into ITEMS values (1, 2.5, 4);\n"
                              "create view ITEM_V (ID, AMOUNT) as select ID, PRICE * QTY from ITEMS;\n"
                              "create table BASKET (ID integer, ITEM_AMOUNT computed by ((select max(AMOUNT) from ITEM_V)));\n"
                              "insert into BASKET (ID) values (1);\n");
    const auto alter = schema.Cli({"alter", "ITEM_V", "-"},
                                  "CREATE VIEW ITEM_V (ID, AMOUNT) AS select ID, cast(PRICE * QTY as double precision) "
                                  "from ITEMS");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    const std::string type = "select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
                             "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = ";
    EXPECT_EQ(schema.Rows(type + "'BASKET' and rf.RDB$FIELD_NAME = 'ITEM_AMOUNT'"),
              schema.Rows(type + "'ITEM_V' and rf.RDB$FIELD_NAME = 'AMOUNT'"));
}

INSTANTIATE_TEST_SUITE_P(Firebirds, Reproduction, testing::ValuesIn(CoreFirebirds()),
                         [](const testing::TestParamInfo<TFirebird>& info) { return ParamName(info.param); });

const char* const WordsOfFirebird4 = R"SQL(
create table PHONES (ID integer, EXT varchar(10), KIND varchar(10));
insert into PHONES values (1, '123', 'desk');
create view V_PHONES (ID, EXT, KIND) as select ID, EXT, KIND from PHONES;
create view V_PHONES_TOP ("ID", "LOCAL") as select ID, EXT from V_PHONES where ID < 10;
create view V_PHONES_WIN ("WINDOW", "RDB$GET_CONTEXT") as select KIND, ID from V_PHONES;
)SQL";

void ExpectWordsOfFirebird4Quoted(TFirebird kind)
{
    Schema schema(kind, WordsOfFirebird4);
    const auto alter = schema.Cli({"alter", "V_PHONES", "-"},
                                  "CREATE VIEW V_PHONES (ID, EXT, KIND) AS select ID, EXT, KIND from PHONES where 1 = 1");
    EXPECT_EQ(alter.ExitStatus, 0) << alter.Raw;
    EXPECT_EQ(schema.Rows("select \"LOCAL\" from V_PHONES_TOP"), std::vector<std::string>{"123"});
}

// Issue 29, 3: a column named LOCAL or WINDOW in a view built on the altered
// one. Firebird 3 takes them unquoted; Firebird 4 reserves them.
TEST(ReservedWords, WordsFirebird4ReservesOnFirebird3)
{
    ExpectWordsOfFirebird4Quoted(TFirebird::Embedded3);
}

TEST(ReservedWords, WordsFirebird4ReservesOnFirebird4)
{
    ExpectWordsOfFirebird4Quoted(TFirebird::Server4);
}

} // namespace
