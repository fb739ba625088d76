// Column types an alteration changes, told before they are committed: on every
// server a cast written differently changes the view and the views built on
// it; on Firebird 4 the same texts give INT128 and zoned timestamps, which a
// Firebird 3 client cannot read, and a view restored from a Firebird 3 backup
// changes as soon as it is redefined. check, check --dry-run and alter of such
// texts succeed, each lists the columns whose type changes with their old and
// new types and the CAST that keeps the old one, and nothing is rewritten.
#include "app/core/alter/TypeChanges.h"

#include "app/core/DryRun.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// The lines of the output that are notes, in order.
std::vector<std::string> NoteLines(const std::string& output)
{
    std::vector<std::string> notes;
    for (const auto& line : SplitLines(output))
        if (line.rfind("[Note]:", 0) == 0)
            notes.push_back(line);
    return notes;
}

// The stored view source, as the server keeps it.
std::string SourceOf(const TestDatabase& file, const std::string& view)
{
    const auto rows = SnapshotRows(file, "select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = '" +
                                             view + "'");
    return rows.empty() ? std::string() : rows.front();
}

} // namespace

TEST(TypeChanges, SelectExpressionsWithoutTheirAliases)
{
    const TServerNames names(TServerNames::TKeywords::Firebird4);
    using TList = std::vector<std::string>;
    struct Case {
        const char* select;
        std::optional<TList> expressions;
    } cases[] = {
        {"select ID, QTY * PRICE from ORDERS", TList{"ID", "QTY * PRICE"}},
        {"SELECT FIRST 5 SKIP (1 + 1) DISTINCT a.ID, sum(a.X) AS S, max(Y) M, 'x,y' z from T a group by 1",
         TList{"a.ID", "sum(a.X)", "max(Y)", "'x,y'"}},
        {"select case when A > 1 then 'big' else 'small' end, B collate WIN1251_UA, C is null, D + (select 1 from X) "
         "from T",
         TList{"case when A > 1 then 'big' else 'small' end", "B collate WIN1251_UA", "C is null",
               "D + (select 1 from X)"}},
        {"with C as (select A, B from T) select C.A, C.B \"Name, quoted\" from C", TList{"C.A", "C.B"}},
        {"select CURRENT_TIMESTAMP, cast(X as varchar(10)) from RDB$DATABASE",
         TList{"CURRENT_TIMESTAMP", "cast(X as varchar(10))"}},
        // The server's positions: a star, or every branch of a union types the column.
        {"select * from T", std::nullopt},
        {"select a.*, B from T a", std::nullopt},
        {"select A from T union all select B from U", std::nullopt},
        {"select 1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TTypeChanges::SelectExpressions(c.select, names), c.expressions) << c.select;
}

// On every server: a wider cast changes the view and the views built on it that
// the alteration compiles again; no warning, the types being Firebird 3's.
using TypeChangesOn = OnEveryServer;

TEST_P(TypeChangesOn, EveryColumnWhoseTypeChangesIsToldByCheckDryRunAndAlter)
{
    const auto file = NewDatabase(EveryDependant);
    const std::vector<std::string> told{"[Note]: Column V.B changes type: INTEGER becomes BIGINT",
                                        "[Note]: Column V2B.B changes type: INTEGER becomes BIGINT",
                                        "[Note]: Column V3.B changes type: INTEGER becomes BIGINT"};
    const Snapshot before = TakeSnapshot(*file);
    for (const char* command : {"check", "--dry-run"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{file->Name(), "check", "V", "-"};
        if (std::string(command) == "--dry-run")
            args.insert(args.begin() + 2, command);
        std::string out;
        EXPECT_EQ(RunCli(*file, args, WiderV, out), 0) << out;
        EXPECT_EQ(NoteLines(out), told) << out;
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
    }
    // The window's alteration: the same notes on the outcome.
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("V", WiderV);
        ASSERT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
        EXPECT_EQ(outcome.Notes, told);
    }
    // Defined again as it is now: nothing changes type, nothing is told.
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "V", "-"}, WiderV, out), 0) << out;
    EXPECT_TRUE(NoteLines(out).empty()) << out;
}

QV_ON_EVERY_SERVER(TypeChangesOn);

// Firebird 4's types: INT128 (a NUMERIC(38,x) too), zoned timestamps.
using TypeChangesFirebird4 = OnEveryServer;

// ORDER_VIEW's columns as Firebird 3 typed them (cast so on Firebird 4), and views and a
// computed field built on it.
const char* const Orders = R"SQL(
create table ORDERS (ID integer not null primary key, QTY integer, PRICE numeric(15,2), BIG bigint,
                     AMOUNT numeric(18,2));
insert into ORDERS values (1, 2, 15.5, 10, 100.25);
insert into ORDERS values (2, 3, 1.25, 20, 1.75);
commit;
create view ORDER_VIEW (ID, QTY, TOTAL, STAMP) as
  select ID, QTY, cast(QTY * PRICE as numeric(18,2)), cast('2024-01-02 10:00' as timestamp) from ORDERS;
create view BIG_ORDERS (ID, TOTAL, STAMP) as select ID, TOTAL, STAMP from ORDER_VIEW where ID > 0;
create table TC (ID integer, MOST computed by ((select max(TOTAL) from ORDER_VIEW)));
)SQL";

// check, check --dry-run (its script run by isql on a copy) and alter of texts
// whose columns Firebird 4 types anew: each succeeds, tells the changes with the
// CAST that keeps the old type, and the alteration keeps the text as written.
TEST_P(TypeChangesFirebird4, CheckDryRunAndAlterOfTextsWithItsNewTypes)
{
    const std::string head = "CREATE VIEW ORDER_VIEW (ID, QTY, TOTAL, STAMP) AS select ID, QTY, ";
    struct Case {
        std::string text;
        std::string column, from, to;  // the column whose type changes, "(an INT128)" aside
        std::string expression;      // what the CAST writes out
        int code;                    // its RDB$FIELD_TYPE afterwards
        std::string shown;           // its value in row 1, as the Data page shows it
    } cases[] = {
        {head + "QTY * PRICE, cast('2024-01-02 10:00' as timestamp) from ORDERS", "TOTAL", "NUMERIC(18,2)",
         "NUMERIC(38,2)", "QTY * PRICE", 26, "31.00"},
        {"CREATE VIEW ORDER_VIEW (ID, QTY, TOTAL, STAMP) AS select ID, QTY, sum(AMOUNT), "
         "cast('2024-01-02 10:00' as timestamp) from ORDERS group by ID, QTY",
         "TOTAL", "NUMERIC(18,2)", "NUMERIC(38,2)", "sum(AMOUNT)", 26, "100.25"},
        {head + "BIG * 2, cast('2024-01-02 10:00' as timestamp) from ORDERS", "TOTAL", "NUMERIC(18,2)", "INT128",
         "BIG * 2", 26, "20"},
        {head + "cast(QTY * PRICE as numeric(18,2)), CURRENT_TIMESTAMP from ORDERS", "STAMP", "TIMESTAMP",
         "TIMESTAMP WITH TIME ZONE", "CURRENT_TIMESTAMP", 29, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto file = NewDatabase(Orders);
        const auto scriptCopy = file->Copy();
        const std::string shownTo = c.code == 26 && c.to != "INT128" ? c.to + " (an INT128)" : c.to;
        const std::vector<std::string> told{
            "[Note]: Column ORDER_VIEW." + c.column + " changes type: " + c.from + " becomes " + shownTo,
            "[Note]: Programs with a Firebird 3 client cannot read ORDER_VIEW." + c.column + " as " + c.to +
                ": CAST(" + c.expression + " AS " + c.from + ") in the text of ORDER_VIEW keeps " + c.from,
            "[Note]: Column BIG_ORDERS." + c.column + " changes type: " + c.from + " becomes " + shownTo,
            "[Note]: Programs with a Firebird 3 client cannot read BIG_ORDERS." + c.column + " as " + c.to +
                ": it takes its type from ORDER_VIEW." + c.column};
        const Snapshot before = TakeSnapshot(*file);
        std::string out;
        EXPECT_EQ(RunCli(*file, {file->Name(), "check", "ORDER_VIEW", "-"}, c.text, out), 0) << out;
        EXPECT_EQ(NoteLines(out), told) << out;
        // The notes in the JSON document, too.
        EXPECT_EQ(RunCli(*file, {file->Name(), "--json", "check", "ORDER_VIEW", "-"}, c.text, out), 0) << out;
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                             out.substr(out.find('{'), out.rfind('}') - out.find('{') + 1)))
                                     .object();
        ASSERT_EQ(json["notes"].toArray().size(), static_cast<int>(told.size())) << out;
        EXPECT_EQ(json["notes"].toArray()[1].toString().toStdString(), told[1]);

        // The dry run's statements, run by isql-fb (a Firebird 3 client), make the alteration.
        TDryRun::TTrialOutcome trial;
        {
            EngineSession s(*file);
            trial = TDryRun(s.catalogue, s.engine).Run("ORDER_VIEW", c.text);
        }
        ASSERT_TRUE(trial.Succeeded) << Joined(trial.ErrorLines);
        EXPECT_EQ(trial.Notes, told);
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
        scriptCopy->RunScript(trial.Script);

        EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "ORDER_VIEW", "-"}, c.text, out), 0) << out;
        EXPECT_EQ(NoteLines(out), told) << out;
        for (const TestDatabase* altered : {file.get(), scriptCopy.get()}) {
            const auto types = ColumnTypes(*altered, "BIG_ORDERS");
            EXPECT_TRUE(Holds(types, c.column + "|" + std::to_string(c.code))) << Joined(types);
        }
        // Nothing rewritten: the text is stored as written, no CAST added.
        EXPECT_EQ(Trim(SourceOf(*file, "ORDER_VIEW")), c.text.substr(c.text.find("select ")));
        // The Data page reads the new types exactly.
        if (!c.shown.empty()) {
            EngineSession s(*file);
            s.catalogue.OpenViewData("ORDER_VIEW");
            EXPECT_EQ(s.catalogue.qryViewData->FieldByName(c.column).AsString(), c.shown);
            s.catalogue.ReleaseViewData();
        }
    }
}

// The CAST the warning suggests keeps the old type: nothing changes, nothing is told.
TEST_P(TypeChangesFirebird4, TheSuggestedCastKeepsTheOldType)
{
    const auto file = NewDatabase(Orders);
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "ORDER_VIEW", "-"},
                     "CREATE VIEW ORDER_VIEW (ID, QTY, TOTAL, STAMP) AS select ID, QTY, CAST(QTY * PRICE AS "
                     "NUMERIC(18,2)), CAST(CURRENT_TIMESTAMP AS TIMESTAMP) from ORDERS",
                     out),
              0)
        << out;
    EXPECT_TRUE(NoteLines(out).empty()) << out;
    EXPECT_EQ(ColumnTypes(*file, "BIG_ORDERS"), (std::vector<std::string>{"ID|8", "TOTAL|16", "STAMP|35"}));
}

// A database restored from a Firebird 3 backup keeps the types Firebird 3 gave
// its views: ORDER_VIEW's QTY * PRICE is a NUMERIC(18,2). Redefined from its own
// text on Firebird 4, it and the views built on it become INT128, which
// programs with a Firebird 3 client then cannot read: the alteration says so
// first, and with the CAST written out they keep NUMERIC(18,2).
TEST_P(TypeChangesFirebird4, AViewRestoredFromAFirebird3BackupIsToldBeforeItChanges)
{
    const std::string backup = TempPath(".fbk");
    {
        EmbeddedDatabase firebird3(R"SQL(
create table ORDERS (ID integer not null primary key, QTY integer, PRICE numeric(15,2));
insert into ORDERS values (1, 2, 15.5);
commit;
create view ORDER_VIEW (ID, QTY, TOTAL) as select ID, QTY, QTY * PRICE from ORDERS;
create view BIG_ORDERS (ID, TOTAL) as select ID, TOTAL from ORDER_VIEW where TOTAL > 20;
)SQL");
        std::string out;
        ASSERT_EQ(RunProgram({"gbak", "-b", "-user", "SYSDBA", firebird3.Path(), backup}, "", &out), 0) << out;
    }
    const auto file = NewDatabase();
    std::string out;
    ASSERT_EQ(RunProgram({"gbak", "-rep", backup, file->Name()}, "", &out, Server().LoginEnvironment()), 0) << out;
    ASSERT_EQ(ColumnTypes(*file, "BIG_ORDERS"), (std::vector<std::string>{"ID|8", "TOTAL|16"}));

    // Its own text, as show gives it.
    ASSERT_EQ(RunCli(*file, {file->Name(), "show", "ORDER_VIEW"}, "", out), 0) << out;
    const std::string own = out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "check", "ORDER_VIEW", "-"}, own, out), 0) << out;
    EXPECT_EQ(NoteLines(out),
              (std::vector<std::string>{
                  "[Note]: Column ORDER_VIEW.TOTAL changes type: NUMERIC(18,2) becomes NUMERIC(38,2) (an INT128)",
                  "[Note]: Programs with a Firebird 3 client cannot read ORDER_VIEW.TOTAL as NUMERIC(38,2): "
                  "CAST(QTY * PRICE AS NUMERIC(18,2)) in the text of ORDER_VIEW keeps NUMERIC(18,2)",
                  "[Note]: Column BIG_ORDERS.TOTAL changes type: NUMERIC(18,2) becomes NUMERIC(38,2) (an INT128)",
                  "[Note]: Programs with a Firebird 3 client cannot read BIG_ORDERS.TOTAL as NUMERIC(38,2): it "
                  "takes its type from ORDER_VIEW.TOTAL"}))
        << out;
    // isql-fb, a Firebird 3 client, reads the views before...
    EXPECT_NE(file->Query("select TOTAL from BIG_ORDERS;").find("31.00"), std::string::npos);
    // ... and with the CAST the check suggests, still after.
    const std::string cast = ReplaceStr(own, "QTY * PRICE", "CAST(QTY * PRICE AS NUMERIC(18,2))");
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "ORDER_VIEW", "-"}, cast, out), 0) << out;
    EXPECT_TRUE(NoteLines(out).empty()) << out;
    EXPECT_NE(file->Query("select TOTAL from BIG_ORDERS;").find("31.00"), std::string::npos);
    // Altered as it was, its dependants are unreadable to that client: what the warning said.
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "ORDER_VIEW", "-"}, own, out), 0) << out;
    EXPECT_EQ(NoteLines(out).size(), 4u) << out;
    try {
        file->Query("select TOTAL from BIG_ORDERS;");
        ADD_FAILURE() << "a Firebird 3 client read an INT128";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Data type unknown"), std::string::npos) << e.what();
    }
}

QV_ON_FIREBIRD4(TypeChangesFirebird4);
