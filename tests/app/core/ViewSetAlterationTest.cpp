// Several views in one alteration: a column renamed in a view and in the view
// built on it, the same file short of the dependant's statement, a statement
// that does not compile, a cycle that only the set makes, the order whatever the
// file's, a group reverted from the change history, and the command line.
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewHistory.h"
#include "app/core/ViewSetAlteration.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// BIG_ORDERS reads ORDER_VIEW's TOTAL, BIG_COUNT reads BIG_ORDERS; a trigger on
// BIG_ORDERS, a procedure reading ORDER_VIEW, descriptions and privileges.
const char* const Orders = R"SQL(
create table ORDERS (ID integer not null primary key, CUSTOMER_ID integer, TOTAL numeric(12,2));
create table LOG_T (ID integer);
create table CUSTOMERS (ID integer, NAME varchar(20));
insert into ORDERS values (1, 1, 2500);
insert into ORDERS values (2, 2, 50);
insert into ORDERS values (3, 1, 1200);
commit;
create view ORDER_VIEW (ID, CUSTOMER_ID, TOTAL) as select ID, CUSTOMER_ID, TOTAL from ORDERS;
create view BIG_ORDERS (ID, TOTAL) as select ID, TOTAL from ORDER_VIEW where TOTAL > 1000;
create view BIG_COUNT (N) as select count(*) from BIG_ORDERS;
create view CUSTOMER_VIEW (ID, NAME) as select ID, NAME from CUSTOMERS;
set term ^ ;
create trigger BIG_ORDERS_BI for BIG_ORDERS active before insert position 3 as begin insert into LOG_T values (new.ID); end^
create procedure P_IDS returns (ID integer) as begin for select ID from ORDER_VIEW into :ID do suspend; end^
set term ; ^
comment on view ORDER_VIEW is 'every order';
comment on view BIG_ORDERS is 'the big ones';
grant select on ORDER_VIEW to PUBLIC;
grant select on BIG_ORDERS to ALICE;
grant select on BIG_COUNT to BOB;
grant select on ORDER_VIEW to procedure P_IDS;
)SQL";

// Only the view's own column name changes: the third column is still read from ORDERS.TOTAL but is
// now called AMOUNT. Applied alone this text is refused, because BIG_ORDERS still reads
// ORDER_VIEW's TOTAL.
const std::string NewOrderView =
    "CREATE VIEW ORDER_VIEW (ID, CUSTOMER_ID, AMOUNT) AS select ID, CUSTOMER_ID, TOTAL from ORDERS";
// This text compiles only against the new ORDER_VIEW, since the old one has no AMOUNT. Neither
// text can therefore go in without the other.
const std::string NewBigOrders =
    "CREATE VIEW BIG_ORDERS (ID, AMOUNT) AS select ID, AMOUNT from ORDER_VIEW where AMOUNT > 1000";
const std::string NothingChanged = "Nothing was changed: the whole alteration was rolled back.";

// Members are constructed in the order they are declared, and recorded is built from session and
// history, so it has to stay last. Destruction runs the other way, so recorded goes before the two
// it was built from.
struct Recorded {
    explicit Recorded(const TestDatabase& file)
        : session(file), history(HistoryDir()), recorded(session.catalogue, session.engine, history)
    {
    }
    EngineSession session;
    TViewHistory history;
    TRecordedAlteration recorded;
};

// Each case on the embedded Firebird 3 and the Firebird 4 server.
using ViewSetAlterationOn = OnEveryServer;

} // namespace

// Splitting works on text alone, so this is a plain TEST that runs once and not once per server.
TEST(ViewSetAlteration, ScriptSplitsAtTerminatorsOutsideLiteralsAndComments)
{
    const auto statements = TViewSetAlteration::SplitScript(
        "-- a rename\n"
        "CREATE VIEW A (X) AS select ';' from RDB$DATABASE;\n"
        "/* ; */ CREATE VIEW \"B;\" (X) AS select 1 from RDB$DATABASE;\n"
        "-- the terminator changes\n"
        "SET TERM ^ ;\n"
        "CREATE VIEW C (X) AS select 2 from RDB$DATABASE -- ;\n^\n"
        "SET TERM ; ^\n"
        "  -- only a comment ;\n"
        "CREATE VIEW D (X) AS select 3 from RDB$DATABASE");
    // The two SET TERM lines only switch the terminator and are not returned as statements. The
    // last statement counts although no terminator follows it.
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0].text, "CREATE VIEW A (X) AS select ';' from RDB$DATABASE");
    EXPECT_EQ(statements[0].line, 2);
    EXPECT_EQ(statements[1].text, "CREATE VIEW \"B;\" (X) AS select 1 from RDB$DATABASE");
    // A comment inside a statement stays in its text, unlike one before it. The line break between
    // that comment and the ^ is trimmed.
    EXPECT_EQ(statements[2].text, "CREATE VIEW C (X) AS select 2 from RDB$DATABASE -- ;");
    EXPECT_EQ(statements[3].line, 10);  // the comment before it is not part of it
    const auto set = TViewSetAlteration::ViewTexts(
        TViewSetAlteration::SplitScript("CREATE VIEW \"b;\" AS select 1 from RDB$DATABASE;\ncommit;"), 3);
    // A failed result still carries the views that were recognised, so both the value and the
    // error lines are checked. The quoted name keeps its lower case and its semicolon.
    EXPECT_FALSE(set);
    ASSERT_EQ(set.Value.size(), 1u);
    EXPECT_EQ(set.Value[0].view, "b;");
    EXPECT_EQ(set.ErrorLines,
              std::vector<std::string>{"[Error]:The statement at line 2 is not a CREATE VIEW statement: commit"});
}

TEST_P(ViewSetAlterationOn, RenameAcrossAViewBuiltOnItInEitherOrder)
{
    for (const bool dependantFirst : {true, false}) {
        SCOPED_TRACE(dependantFirst ? "dependant first" : "view first");
        // Each round needs its own database, because the first one leaves the views already
        // renamed.
        const auto file = NewDatabase(Orders);
        const Snapshot before = TakeSnapshot(*file);
        std::vector<TViewSetAlteration::TViewText> set{{"BIG_ORDERS", NewBigOrders}, {"ORDER_VIEW", NewOrderView}};
        if (!dependantFirst)
            std::swap(set[0], set[1]);
        {
            Recorded r(*file);
            const auto outcome = r.recorded.Apply(set);
            ASSERT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
            // The message reads the same in both rounds, so it does not follow the order of the
            // set. It names only the views that were given a new text; BIG_COUNT appears in Order
            // below because it reads BIG_ORDERS and has to be rebuilt with it.
            EXPECT_EQ(outcome.Message, "Successfull recompile views BIG_ORDERS, ORDER_VIEW");
            // The order is the views', not the file's.
            EXPECT_EQ(outcome.Order, (std::vector<std::string>{"ORDER_VIEW", "BIG_ORDERS", "BIG_COUNT"}));
            EXPECT_EQ(outcome.HistoryNote, "");
            // One entry per view, marked as one group.
            const std::vector<THistoryEntry> entries = ValueOf(r.history.List(r.recorded.DatabaseKey(), ""));
            // BIG_COUNT is rebuilt but keeps its text, so it gets no entry: two entries for three
            // views in the order.
            ASSERT_EQ(entries.size(), 2u);
            // Without this check two entries both left at 0 would pass the comparison below as one
            // group.
            EXPECT_NE(entries[0].group, 0);
            EXPECT_EQ(entries[0].group, entries[1].group);
        }
        // Both views work under the new name, and so do the view on them, the
        // trigger, the procedure; nothing their users see has changed.
        EXPECT_EQ(SnapshotRows(*file, "select ID, AMOUNT from BIG_ORDERS order by ID"),
                  (std::vector<std::string>{"1|2500", "3|1200"}));
        // Of the totals 2500, 50 and 1200 two are above 1000, so N is 2. P_IDS reads ORDER_VIEW,
        // which has no such condition, and returns all three rows.
        EXPECT_EQ(SnapshotRows(*file, "select N from BIG_COUNT"), std::vector<std::string>{"2"});
        EXPECT_EQ(SnapshotRows(*file, "select count(*) from P_IDS"), std::vector<std::string>{"3"});
        EXPECT_EQ(SnapshotDifference(Kept(before), Kept(TakeSnapshot(*file))), "");
    }
}

TEST_P(ViewSetAlterationOn, RefusalsChangeNothing)
{
    // All the cases share one database. That works only because each must leave it as it was,
    // which the snapshot at the end of the loop body confirms before the next case starts.
    const auto file = NewDatabase(Orders);
    const Snapshot before = TakeSnapshot(*file);
    // In the cycle case ORDER_VIEW comes to read CUSTOMER_VIEW, which comes to read BIG_ORDERS,
    // which already reads ORDER_VIEW. The third link is in the database and not in the set, so the
    // new texts alone do not show the loop.
    struct Case {
        const char* what;
        std::vector<TViewSetAlteration::TViewText> set;
        std::vector<std::string> lines;  // the error list, or its first lines
    } cases[] = {
        {"the dependant's statement left out", {{"ORDER_VIEW", NewOrderView}},
         {"[Error]: Object \"BIG_ORDERS\" dependence  from destroyed field \"TOTAL\""}},
        {"the second statement does not compile",
         {{"ORDER_VIEW", NewOrderView},
          {"BIG_ORDERS", "CREATE VIEW BIG_ORDERS (ID, AMOUNT) AS select ID, AMOUNT frm ORDER_VIEW"}},
         {"[Error]:The text of view BIG_ORDERS does not compile:"}},
        // Each alone reads nothing that reads it; together ORDER_VIEW reads itself.
        {"a cycle only the set makes",
         {{"ORDER_VIEW", "CREATE VIEW ORDER_VIEW (ID, CUSTOMER_ID, TOTAL) AS select o.ID, o.CUSTOMER_ID, o.TOTAL "
                         "from ORDERS o where exists (select 1 from CUSTOMER_VIEW c where c.ID = o.CUSTOMER_ID)"},
          {"CUSTOMER_VIEW", "CREATE VIEW CUSTOMER_VIEW (ID, NAME) AS select ID, 'big' from BIG_ORDERS"}},
         {"[Error]:Circular View dependencies not allowed", NothingChanged}},
        {"the same view twice", {{"ORDER_VIEW", NewOrderView}, {"ORDER_VIEW", NewOrderView}},
         {"[Error]:View ORDER_VIEW is redefined twice"}},
        {"a view that does not exist", {{"NO_VIEW", "CREATE VIEW NO_VIEW (X) AS select 1 from RDB$DATABASE"}},
         {"[Error]:View NO_VIEW does not exist", NothingChanged}},
    };
    for (const auto& c : cases) {
        {
            EngineSession s(*file);
            // The set goes straight to TViewSetAlteration, with no change history involved.
            const auto outcome = TViewSetAlteration(s.engine).Apply(c.set);
            EXPECT_FALSE(outcome.Succeeded) << c.what;
            // The loop below indexes ErrorLines by the expected lines, so a shorter list has to
            // stop the test here. Further lines, such as those after "does not compile:", are not
            // compared.
            ASSERT_GE(outcome.ErrorLines.size(), c.lines.size()) << c.what << "\n" << Joined(outcome.ErrorLines);
            for (size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(outcome.ErrorLines[i], c.lines[i]) << c.what;
        }
        // The full snapshots are compared, not their Kept part: after a refusal even the view
        // texts must be the same.
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "") << c.what;
    }
}

TEST_P(ViewSetAlterationOn, GroupRevertedFromTheHistory)
{
    const auto file = NewDatabase(Orders);
    const Snapshot before = TakeSnapshot(*file);
    // Every call takes a new snapshot, so the same name gives the texts after the alteration and
    // later those after the revert.
    const auto sources = [&] { return TakeSnapshot(*file).at("sources"); };
    Recorded r(*file);
    ASSERT_TRUE(r.recorded.Apply({{"BIG_ORDERS", NewBigOrders}, {"ORDER_VIEW", NewOrderView}}).Succeeded);
    // If the alteration had left the texts alone, finding them equal to the old ones after the
    // revert would prove nothing.
    ASSERT_NE(sources(), before.at("sources"));
    const std::vector<THistoryEntry> entries = ValueOf(r.history.List(r.recorded.DatabaseKey(), ""));
    ASSERT_FALSE(entries.empty());
    // Any entry of the alteration leads to the whole group, so the first one listed is enough to
    // find both views.
    const auto reverted = r.recorded.RevertGroup(ValueOf(r.history.Group(entries.front().group)));
    EXPECT_TRUE(reverted.Succeeded) << Joined(reverted.ErrorLines);
    // The Kept comparison cannot stand in for this one: it also finds no difference after a
    // rename, when the texts have changed.
    EXPECT_EQ(sources(), before.at("sources"));
    EXPECT_EQ(SnapshotDifference(Kept(before), Kept(TakeSnapshot(*file))), "");
    EXPECT_EQ(SnapshotRows(*file, "select TOTAL from BIG_ORDERS order by ID"),
              (std::vector<std::string>{"2500", "1200"}));
}

TEST_P(ViewSetAlterationOn, CommandLineApply)
{
    const auto file = NewDatabase(Orders);
    const Snapshot before = TakeSnapshot(*file);
    // The dependant comes first on purpose, so the order has to be worked out from the views. The
    // text reaches the program as its input, which the "-" argument stands for.
    const std::string script = "/* TOTAL becomes AMOUNT */\n" + NewBigOrders + ";\n" + NewOrderView + ";\n";
    const std::string history = "QV_HISTORY_DIR=" + HistoryDir();
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "apply", "-", "--dry-run"}, script, out, {history}), 0) << out;
    EXPECT_NE(out.find("The alteration of views BIG_ORDERS, ORDER_VIEW would succeed"), std::string::npos) << out;
    // BIG_COUNT is not in the script, yet the dry run lists its drop, because it stands on
    // BIG_ORDERS.
    EXPECT_NE(out.find("DROP VIEW BIG_COUNT;"), std::string::npos) << out;
    EXPECT_LT(out.find("ALTER VIEW ORDER_VIEW"), out.find(NewBigOrders)) << out;
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
    // The dry run changed nothing, so BIG_ORDERS still reads TOTAL and ORDER_VIEW alone is refused
    // with exit code 1.
    EXPECT_EQ(RunCli(*file, {file->Name(), "apply", "-"}, NewOrderView + ";", out, {history}), 1);
    EXPECT_NE(out.find("[Error]: Object \"BIG_ORDERS\" dependence  from destroyed field \"TOTAL\""), std::string::npos)
        << out;
    // The same script now runs for real. It starts from the original views, as neither run before
    // it changed them.
    EXPECT_EQ(RunCli(*file, {file->Name(), "apply", "-", "--json"}, script, out, {history}), 0) << out;
    EXPECT_NE(out.find("\"order\": [\n        \"ORDER_VIEW\",\n        \"BIG_ORDERS\",\n        \"BIG_COUNT\"\n    ]"),
              std::string::npos)
        << out;
    // AMOUNT exists in BIG_ORDERS only once the script has been applied; both of its rows, 2500
    // and 1200, are counted.
    EXPECT_EQ(SnapshotRows(*file, "select count(*) from BIG_ORDERS where AMOUNT > 0"), std::vector<std::string>{"2"});
}

QV_ON_EVERY_SERVER(ViewSetAlterationOn);
