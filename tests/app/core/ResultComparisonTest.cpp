// The rows that change, on the embedded Firebird 3 and the Firebird 4 server: new definitions that keep the rows
// (however they are written), one that changes the values of a field a
// dependant reads, one that adds rows, NULLs and duplicates counted as a
// multiset, column and type changes, blobs, the limit, progress and
// cancellation, and a select that would write.

#include "app/core/ResultComparison.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Script = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer, M blob sub_type text, N numeric(9,2));
insert into T values (1, 'one', 10, 'memo one', 1.5);
insert into T values (2, 'two', null, null, 2);
insert into T values (3, 'two', null, null, 2);
insert into T values (4, null, 5, 'x', null);
insert into T values (5, 'five  ', 50, null, 5.25);
create table LOG_T (ID integer);
create table BIG (ID integer not null, S varchar(20));
commit;
set term ^;
execute block as declare i integer = 0; begin while (i < 10000) do begin
  insert into BIG values (:i, 'row ' || mod(:i, 97)); i = i + 1; end end^
create procedure WRITES returns (ID integer, A varchar(10), B integer) as begin
  insert into LOG_T values (1);
  for select ID, A, B from T into :ID, :A, :B do suspend; end^
set term ;^
create view V (ID, A, B) as select ID, A, B from T;
create view V2 (ID, B) as select ID, B from V;
create view V_AB (A, B) as select A, B from T;
create view V_M (ID, M, N) as select ID, M, N from T;
create view VB (ID, S) as select ID, S from BIG;
set term ^;
create procedure P returns (X varchar(10)) as begin for select A from V into :X do suspend; end^
set term ;^
)SQL";

using TValues = std::vector<std::optional<std::string>>;

// One database a server, read by every case; nothing is written.
class ResultComparisonTest : public OnEveryServer {
protected:
    void SetUp() override
    {
        const TestDatabase& file = SuiteDatabase(Script);
        catalogue_ = std::make_unique<TViewCatalogue>();
        TpKDXDatabase& db = *catalogue_->pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(file.Name());
        db.DBParams().Assign(file.ConnectParams());
        db.Open();
    }
    void TearDown() override { catalogue_->pKDXDatabase1->Close(); }

    TOutcomeOf<TResultReport> Run(const std::string& view, const std::string& text,
                                  TResultComparison::TOptions options = {})
    {
        TResultComparison comparison(*catalogue_);
        return comparison.Compare(view, text, options);
    }
    TResultReport Report(const std::string& view, const std::string& text, TResultComparison::TOptions options = {})
    {
        return ValueOf(Run(view, text, options));
    }
    static const TDependantRows& Dependant(const TResultReport& report, const std::string& name)
    {
        for (const auto& d : report.dependants)
            if (d.dependant.Name == name)
                return d;
        ADD_FAILURE() << "no dependant " << name;
        return report.dependants.front();
    }
    static std::vector<TValues> Rows(const std::vector<TRowExample>& examples)
    {
        std::vector<TValues> rows;
        for (const auto& e : examples)
            rows.push_back(e.values);
        return rows;
    }

    std::unique_ptr<TViewCatalogue> catalogue_;
};

TEST_P(ResultComparisonTest, ChangesThatKeepTheRows)
{
    const char* const texts[] = {
        "CREATE VIEW V (ID, A, B) AS select ID, A, B from T",
        // Other ways to the same multiset; the server's order inside does not matter.
        "CREATE VIEW V (ID, A, B) AS select ID, A, B from T where A is null "
        "union all select ID, A, B from T where A is not null",
        "CREATE VIEW V (ID, A, B) AS select t.ID, t.A, t.B from T t join T u on u.ID = t.ID order by 1 desc",
        // No column list: the select names them; a comment at the end, a check option, a ";".
        "CREATE VIEW V AS select ID, A, B from T -- every row\n",
        "create view v (id, a, b) as\nselect ID, A, B from T with check option;\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const TResultReport report = Report("V", text);
        EXPECT_TRUE(report.Same());
        EXPECT_TRUE(report.columnChanges.empty());
        EXPECT_EQ(report.rows.currentRows, 5);
        EXPECT_EQ(report.rows.newRows, 5);
        EXPECT_EQ(report.rows.columns, (std::vector<std::string>{"ID", "A", "B"}));
        ASSERT_EQ(report.dependants.size(), 2u);  // P and V2
        for (const auto& d : report.dependants) {
            ASSERT_TRUE(d.rows);
            EXPECT_FALSE(d.rows->Differs()) << d.dependant.Name;
        }
    }
    const TResultReport report = Report("V", texts[0]);
    EXPECT_EQ(report.currentColumns, (std::vector<TResultColumn>{{"ID", "INTEGER", false},
                                                                 {"A", "VARCHAR(10) CHARACTER SET WIN1251", true},
                                                                 {"B", "INTEGER", true}}));
}

TEST_P(ResultComparisonTest, ChangedValuesOfAFieldADependantReads)
{
    const char* const doubled = "CREATE VIEW V (ID, A, B) AS select ID, A, cast(B * 2 as integer) from T";
    const TResultReport report = Report("V", doubled);
    EXPECT_TRUE(report.Differs());
    EXPECT_TRUE(report.columnChanges.empty());
    // NULL * 2 is still NULL: rows 2 and 3 stay. Texts are shown without their trailing blanks.
    EXPECT_EQ(report.rows.onlyCurrent, 3);
    EXPECT_EQ(report.rows.onlyNew, 3);
    EXPECT_EQ(Rows(report.rows.currentExamples),
              (std::vector<TValues>{{"1", "one", "10"}, {"4", std::nullopt, "5"}, {"5", "five", "50"}}));
    EXPECT_EQ(Rows(report.rows.newExamples),
              (std::vector<TValues>{{"1", "one", "20"}, {"4", std::nullopt, "10"}, {"5", "five", "100"}}));
    // V2 reads B and sees it change; the procedure reads only A, which stays.
    const TDependantRows& v2 = Dependant(report, "V2");
    EXPECT_EQ(v2.dependant.Fields, (std::vector<std::string>{"B", "ID"}));
    ASSERT_TRUE(v2.rows);
    EXPECT_EQ(v2.rows->onlyCurrent, 3);
    EXPECT_EQ(v2.rows->columns, (std::vector<std::string>{"ID", "B"}));
    const TDependantRows& p = Dependant(report, "P");
    ASSERT_TRUE(p.rows);
    EXPECT_FALSE(p.rows->Differs());
    EXPECT_EQ(p.rows->currentRows, 5);

    // The examples asked for, each side, counted all the same.
    const TResultReport one = Report("V", doubled, {1, 0});
    EXPECT_EQ(one.rows.currentExamples.size(), 1u);
    EXPECT_EQ(one.rows.onlyNew, 3);
}

TEST_P(ResultComparisonTest, AddedRows)
{
    const TResultReport report =
        Report("V", "CREATE VIEW V (ID, A, B) AS select ID, A, B from T union all "
                    "select ID + 10, A, B from T where ID = 1");
    EXPECT_EQ(report.rows.currentRows, 5);
    EXPECT_EQ(report.rows.newRows, 6);
    EXPECT_EQ(report.rows.onlyCurrent, 0);
    EXPECT_EQ(report.rows.onlyNew, 1);
    EXPECT_EQ(Rows(report.rows.newExamples), (std::vector<TValues>{{"11", "one", "10"}}));
    // The procedure's projection: 'one' once more.
    const TDependantRows& p = Dependant(report, "P");
    EXPECT_EQ(p.rows->onlyNew, 1);
    EXPECT_EQ(Rows(p.rows->newExamples), (std::vector<TValues>{{"one"}}));
}

TEST_P(ResultComparisonTest, NullsEqualNullsAndDuplicatesCount)
{
    struct Case {
        const char* select;
        int64_t onlyCurrent, onlyNew;
        std::vector<TRowExample> current, changed;
    } cases[] = {
        {"select A, B from T", 0, 0, {}, {}},
        // ('two', NULL) twice becomes once.
        {"select distinct A, B from T", 1, 0, {{{"two", std::nullopt}, 1}}, {}},
        // ... or four times: one row of example, two rows more.
        {"select A, B from T union all select A, B from T where B is null", 0, 2, {}, {{{"two", std::nullopt}, 2}}},
        // An empty text is not NULL.
        {"select coalesce(A, ''), B from T", 1, 1, {{{std::nullopt, "5"}, 1}}, {{{"", "5"}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        const TResultReport report = Report("V_AB", std::string("CREATE VIEW V_AB (A, B) AS ") + c.select);
        EXPECT_EQ(report.rows.onlyCurrent, c.onlyCurrent);
        EXPECT_EQ(report.rows.onlyNew, c.onlyNew);
        auto same = [](const std::vector<TRowExample>& a, const std::vector<TRowExample>& b) {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].values != b[i].values || a[i].count != b[i].count)
                    return false;
            return true;
        };
        EXPECT_TRUE(same(report.rows.currentExamples, c.current));
        EXPECT_TRUE(same(report.rows.newExamples, c.changed));
    }
}

TEST_P(ResultComparisonTest, ColumnsThatChange)
{
    // Wider and other types holding the same values: the columns differ, the rows
    // do not (trailing blanks of a CHAR, 10 and 10.00).
    const TResultReport typed =
        Report("V", "CREATE VIEW V (ID, A, B) AS select ID, cast(A as char(20)), cast(B as numeric(18,2)) from T");
    ASSERT_EQ(typed.columnChanges.size(), 2u);
    EXPECT_EQ(typed.columnChanges[0].name, "A");
    EXPECT_EQ(typed.columnChanges[0].current, "VARCHAR(10) CHARACTER SET WIN1251");
    EXPECT_EQ(typed.columnChanges[0].changed, "CHAR(20) CHARACTER SET WIN1251");
    EXPECT_EQ(typed.columnChanges[1].changed, "NUMERIC(18,2)");
    EXPECT_FALSE(typed.rows.Differs());
    EXPECT_TRUE(typed.Differs());

    // Letter case is a change.
    EXPECT_EQ(Report("V", "CREATE VIEW V (ID, A, B) AS select ID, upper(A), B from T").rows.onlyNew, 4);

    // B goes, C comes: the rows are compared on ID and A; V2 has lost B.
    const TResultReport renamed = Report("V", "CREATE VIEW V (ID, A, C) AS select ID, A, B from T");
    ASSERT_EQ(renamed.columnChanges.size(), 2u);
    EXPECT_EQ(renamed.columnChanges[0].name, "B");
    EXPECT_TRUE(renamed.columnChanges[0].changed.empty());
    EXPECT_EQ(renamed.columnChanges[1].name, "C");
    EXPECT_TRUE(renamed.columnChanges[1].current.empty());
    EXPECT_EQ(renamed.rows.columns, (std::vector<std::string>{"ID", "A"}));
    EXPECT_FALSE(renamed.rows.Differs());
    const TDependantRows& v2 = Dependant(renamed, "V2");
    EXPECT_EQ(v2.missing, std::vector<std::string>{"B"});
    EXPECT_FALSE(v2.rows);

    // The same columns in another order.
    EXPECT_TRUE(Report("V", "CREATE VIEW V (A, ID, B) AS select A, ID, B from T").reordered);
}

TEST_P(ResultComparisonTest, BlobsByTheirDigestAndNumbersByValue)
{
    EXPECT_TRUE(Report("V_M", "CREATE VIEW V_M (ID, M, N) AS select ID, M, N from T").Same());
    const TResultReport report = Report("V_M", "CREATE VIEW V_M (ID, M, N) AS select ID, M || '!', N * 1 from T");
    // The rows whose memo was not NULL; N * 1 keeps every value.
    EXPECT_EQ(report.rows.onlyCurrent, 2);
    EXPECT_EQ(Rows(report.rows.currentExamples),
              (std::vector<TValues>{{"1", "memo one", "1.50"}, {"4", "x", std::nullopt}}));
    EXPECT_EQ(Rows(report.rows.newExamples),
              (std::vector<TValues>{{"1", "memo one!", "1.50"}, {"4", "x!", std::nullopt}}));
}

TEST_P(ResultComparisonTest, ALimitStopsItAndSaysSo)
{
    const TResultReport same = Report("V", "CREATE VIEW V (ID, A, B) AS select ID, A, B from T", {10, 2});
    EXPECT_FALSE(same.Complete());
    EXPECT_FALSE(same.Same());
    EXPECT_FALSE(same.Differs());
    EXPECT_EQ(same.rows.currentRows, 2);
    // Sorted by ID first: the first row already differs.
    const TResultReport differs =
        Report("V", "CREATE VIEW V (ID, A, B) AS select ID, A, cast(B * 2 as integer) from T", {10, 2});
    EXPECT_FALSE(differs.Complete());
    EXPECT_TRUE(differs.Differs());
    EXPECT_EQ(differs.rows.onlyCurrent, 1);
}

TEST_P(ResultComparisonTest, ProgressAndCancellation)
{
    const std::string text = "CREATE VIEW VB (ID, S) AS select ID, S from BIG";
    TResultComparison comparison(*catalogue_);
    std::vector<int64_t> reported;
    comparison.OnProgress = [&](int64_t rows) { reported.push_back(rows); };
    const TResultReport report = ValueOf(comparison.Compare("VB", text, {}));
    EXPECT_TRUE(report.Same());
    EXPECT_EQ(report.rows.currentRows, 10000);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GE(reported.back(), 16384);

    comparison.OnProgress = [&](int64_t) { comparison.Cancel(); };
    const auto cancelled = comparison.Compare("VB", text, {});
    EXPECT_FALSE(cancelled.Succeeded);
    EXPECT_EQ(cancelled.Message, TResultComparison::CancelledText);
    // The connection goes on.
    EXPECT_TRUE(ValueOf(comparison.Compare("V", "CREATE VIEW V (ID, A, B) AS select ID, A, B from T", {})).Same());
}

TEST_P(ResultComparisonTest, RefusalsAndNothingWritten)
{
    // The snapshot is read-only: a select through a procedure that writes fails, and nothing is written.
    const auto writes = Run("V", "CREATE VIEW V (ID, A, B) AS select ID, A, B from WRITES");
    EXPECT_FALSE(writes.Succeeded);
    EXPECT_NE(writes.Message.find("read-only"), std::string::npos) << writes.Message;
    EXPECT_EQ(catalogue_->pKDXDatabase1->QueryValueAsString("select count(*) from LOG_T", 0), "0");

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"select ID, A, B from T", "The new text does not start with CREATE VIEW name [(columns)] AS"},
        {"CREATE VIEW V2 (ID, B) AS select ID, B from T", "The new text defines view V2, not V"},
        {"CREATE VIEW V (ID, A) AS select ID, A, B from T", "less columns"},
        {"CREATE VIEW V (ID, A, B) AS select ID, A, NOPE from T", "NOPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto outcome = Run("V", c.text);
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_NE(outcome.Message.find(c.message), std::string::npos) << outcome.Message;
    }
}

QV_ON_EVERY_SERVER(ResultComparisonTest);

namespace {
using LongColumnNames = OnEveryServer;
}

// Two columns whose names are as long as the server takes and differ only in
// their last letter (the Firebird 3 client's descriptor fields hold 31 bytes of
// them): each compared by its whole name.
TEST_P(LongColumnNames, AreComparedByTheirWholeNames)
{
    const std::string first = LongestName(Major(), "\xD1", 'A'), second = LongestName(Major(), "\xD1", 'B');
    const auto file = NewDatabase("create table T (ID integer, X integer, Y integer);\n"
                                  "insert into T values (1, 10, 20);\ncommit;\n"
                                  "create view V (ID, \"" + first + "\", \"" + second + "\") as select ID, X, Y from T;\n",
                                  {}, "WIN1251");
    EngineSession s(*file);
    TResultComparison comparison(s.catalogue);
    // A text without column list: the names come from the select's own columns.
    const auto same = ValueOf(comparison.Compare(
        "V", "CREATE VIEW V AS select ID, X as \"" + first + "\", Y as \"" + second + "\" from T", {}));
    EXPECT_EQ(same.rows.columns, (std::vector<std::string>{"ID", first, second}));
    EXPECT_FALSE(same.rows.Differs());
    const auto swapped = ValueOf(comparison.Compare(
        "V", "CREATE VIEW V AS select ID, Y as \"" + first + "\", X as \"" + second + "\" from T", {}));
    EXPECT_EQ(swapped.rows.onlyNew, 1);
}

QV_ON_EVERY_SERVER(LongColumnNames);

namespace {
using NewTypeValues = OnEveryServer;
}

// Firebird 4's types read through the session's legacy binding are rounded
// (DECFLOAT as a double), cut short (INT128 beyond BIGINT) or shifted into the
// session's zone: a comparison of them must not call different values the same.
TEST_P(NewTypeValues, AreComparedExactly)
{
    const auto file = NewDatabase(
        "create table T (ID integer, D decfloat(34), I int128, N numeric(18,2), Z time with time zone);\n"
        "insert into T values (1, 1.000000000000000000000000000000001, 170141183460469231731687303715884105727, "
        "5.25, time '08:00 +03:00');\ncommit;\n"
        "create view V (ID, D, I, N, Z) as select ID, D, I, N, Z from T;\n",
        {}, "WIN1251");
    EngineSession s(*file);
    TResultComparison comparison(s.catalogue);
    struct Case {
        const char* text;
        bool differs;
        const char* change;  // a column change the report names, if any
    } cases[] = {
        {"CREATE VIEW V (ID, D, I, N, Z) AS select ID, D, I, N, Z from T", false, nullptr},
        {"CREATE VIEW V (ID, D, I, N, Z) AS select ID, cast(1 as decfloat(34)), I, N, Z from T", true,
         "Changed column D: DECFLOAT -> DECFLOAT NOT NULL"},
        {"CREATE VIEW V (ID, D, I, N, Z) AS select ID, D, I - 1, N, Z from T", true, nullptr},
        {"CREATE VIEW V (ID, D, I, N, Z) AS select ID, D, I, N, time '08:00 +04:00' from T", true,
         "Changed column Z: TIME WITH TIME ZONE -> TIME WITH TIME ZONE NOT NULL"},
        // Widened to INT128 with the same values: the type change is told, the rows are the same.
        {"CREATE VIEW V (ID, D, I, N, Z) AS select ID, D, I, cast(N as numeric(38,2)), Z from T", false,
         "Changed column N: NUMERIC(18,2) -> NUMERIC(38,2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto report = ValueOf(comparison.Compare("V", c.text, {}));
        EXPECT_EQ(report.rows.Differs(), c.differs);
        EXPECT_TRUE(report.rows.complete);
        std::string changes;
        for (const auto& change : report.columnChanges)
            changes += change.Text() + "\n";
        if (c.change)
            EXPECT_NE(changes.find(c.change), std::string::npos) << changes;
        else
            EXPECT_EQ(changes, "");
    }
}

QV_ON_FIREBIRD4(NewTypeValues);

} // namespace
