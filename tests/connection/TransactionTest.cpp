// TKDXTransaction over one and two embedded database files.
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "tests/connection/ConnectionTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// Registering from a namespace-scope initializer puts the environment in place before the tests
// run. GoogleTest takes ownership, so the pointer is not deleted here.
const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// ID is a primary key, so a test that inserts the same ID twice into one file must first delete or
// roll back the earlier row.
const char* const Script = "create table T (ID integer not null primary key, NAME varchar(20));\ncommit;\n";

// Creating the two files is done once per suite, while the connections and tr are new for each
// test. SetUp only configures them: each test chooses which databases tr covers and opens them
// itself. Exec leaves its work pending in tr, and Rows looks from outside tr, so comparing the two
// shows what has been committed.
class TransactionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fileA_ = new EmbeddedDatabase(Script);
        fileB_ = new EmbeddedDatabase(Script);
    }
    static void TearDownTestSuite()
    {
        delete fileA_;
        delete fileB_;
    }
    void SetUp() override
    {
        for (auto [db, file] : {std::pair{&a, fileA_}, std::pair{&b, fileB_}}) {
            db->SetDBName(file->Path());
            db->DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
            db->SetSQLDialect(3);
            db->SynchronizeTime = false;
        }
        // With read_committed and rec_version tr reads the latest committed version of a row, and
        // with nowait a lock conflict fails at once instead of hanging the test.
        tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    }
    void TearDown() override
    {
        // Leave both files empty for the next test.
        for (TKDXDatabase* db : {&a, &b}) {
            // Some tests never open b, and one ends with a closed; the delete needs a connection.
            if (!db->Connected())
                db->Open();
            db->QueryValue("delete from T", -1);
        }
    }

    // Runs a statement in tr on db.
    void Exec(TKDXDatabase& db, const std::string& sql)
    {
        // The statement is gone when Exec returns, but its changes stay pending until the caller
        // ends tr.
        TKDXQuery st;
        st.SetDatabase(&db);
        st.SetTransaction(&tr);
        st.SetSQLText(sql);
        st.ExecQuery();
    }
    // Reads a count committed data only, through the database's own transaction.
    static int Rows(TKDXDatabase& db) { return static_cast<int>(db.QueryValue("select count(*) from T", 0).IntegerValue() / 10000); }

    static EmbeddedDatabase* fileA_;
    static EmbeddedDatabase* fileB_;
    TKDXDatabase a, b;
    // Declared after a and b, so it is destroyed before the databases it refers to.
    TKDXTransaction tr;
};
EmbeddedDatabase* TransactionTest::fileA_ = nullptr;
EmbeddedDatabase* TransactionTest::fileB_ = nullptr;

} // namespace

TEST_F(TransactionTest, OneTransactionSpansTwoDatabases)
{
    tr.SetDefaultDatabase(&a);
    tr.AddDatabase(&b);
    a.Open();
    b.Open();
    tr.StartTransaction();
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(tr.State(), tsActive);
    Exec(a, "insert into T values (1, 'a')");
    Exec(b, "insert into T values (1, 'b')");
    EXPECT_EQ(Rows(a), 0);  // not yet committed
    // One commit covers both files: each count becomes 1.
    tr.Commit();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(tr.State(), tsIdle);
    EXPECT_EQ(Rows(a), 1);
    EXPECT_EQ(Rows(b), 1);

    // ID 1 is already committed in both files, so this round uses ID 2. A rollback that missed one
    // file would leave a count of 2 there.
    tr.StartTransaction();
    Exec(a, "insert into T values (2, 'a')");
    Exec(b, "insert into T values (2, 'b')");
    tr.Rollback();
    EXPECT_EQ(Rows(a), 1);
    EXPECT_EQ(Rows(b), 1);
}

TEST_F(TransactionTest, StartRefusals)
{
    // Must come before SetDefaultDatabase, while tr has no database at all.
    EXPECT_EQ(ClientErrorOf([&] { tr.StartTransaction(); }), ceNoDatabasesInTransaction);
    // A database that is not connected: error 12 and no TransactionStarting.
    tr.SetDefaultDatabase(&a);
    int starting = 0;
    TKDXBase link;
    link.OnTransactionStarting = [&](TKDXBase*) { ++starting; };
    link.SetTransaction(&tr);
    EXPECT_EQ(ClientErrorOf([&] { tr.StartTransaction(); }), ceDatabaseClosed);
    EXPECT_EQ(starting, 0);
    EXPECT_EQ(ClientErrorOf([&] { tr.Commit(); }), ceNotInTransaction);

    a.Open();
    tr.TRParams().Assign({"write", "autocommit"});
    // The parameters are checked before the links are notified, so starting is still 0 after this
    // refusal.
    EXPECT_EQ(ClientErrorOf([&] { tr.StartTransaction(); }), ceTPBConstantNotSupported);
    EXPECT_EQ(starting, 0);
    tr.TRParams().Assign({"write", "nowait"});
    tr.StartTransaction();
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(ClientErrorOf([&] { tr.StartTransaction(); }), ceInTransaction);
    // The parameters are locked while the transaction is active; the refused Add must also leave
    // the list at its two lines.
    EXPECT_EQ(ClientErrorOf([&] { tr.TRParams().Add("read"); }), ceInTransaction);
    EXPECT_EQ(tr.TRParams().Lines(), (TStringList{"write", "nowait"}));
    EXPECT_EQ(ClientErrorOf([&] { tr.SetTimeout(-5); }), ceTimeoutNegative);
}

TEST_F(TransactionTest, RetainingFormsKeepTheTransactionAndItsNumber)
{
    tr.SetDefaultDatabase(&a);
    a.Open();
    std::vector<int> states;
    TKDXBase link;
    // The state is captured inside the event because it is transient: once the call returns, tr is
    // back at tsActive or tsIdle.
    link.OnTransactionEnding = [&](TKDXBase* l) { states.push_back(l->Transaction()->State()); };
    link.SetTransaction(&tr);

    tr.SetActive(true);
    const int64_t id = tr.TransactionID();
    EXPECT_GT(id, 0);
    Exec(a, "insert into T values (1, 'x')");
    tr.CommitRetaining();
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(tr.State(), tsActive);
    EXPECT_EQ(tr.TransactionID(), id);
    EXPECT_EQ(Rows(a), 1);  // committed, though the transaction goes on

    Exec(a, "insert into T values (2, 'y')");
    // Undoes only the work since CommitRetaining: row 2 goes and row 1 stays, so the count is 1.
    tr.RollbackRetaining();
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(Rows(a), 1);

    tr.SetActive(false);  // rolls back
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(tr.TransactionID(), 0);
    tr.SetActive(false);  // inactive: nothing
    // Three entries for four ending calls: the second SetActive(false) found tr inactive and
    // raised no event.
    EXPECT_EQ(states, (std::vector<int>{tsCommitRetainingEnding, tsRollbackRetainingEnding, tsRollbackEnding}));

    // A new transaction has a new number.
    tr.StartTransaction();
    EXPECT_GT(tr.TransactionID(), id);
    tr.Commit();
}

TEST_F(TransactionTest, DisconnectEndsTransactionsWithTheirTimeoutAction)
{
    struct Case {
        TTransactionAction action;
        int rowsAfter;
    };
    // The action decides whether the one inserted row survives the disconnect: both commit forms
    // leave 1 row, both rollback forms leave 0.
    for (Case c : {Case{TARollback, 0}, Case{TACommit, 1}, Case{TACommitRetaining, 1}, Case{TARollbackRetaining, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.action));
        tr.SetDefaultDatabase(&a);
        a.Open();
        tr.TimeoutAction = c.action;
        tr.StartTransaction();
        Exec(a, "insert into T values (1, 'x')");
        // The retaining forms end for good: a transaction left open would make
        // the detach fail.
        a.Close();
        EXPECT_FALSE(a.Connected());
        EXPECT_FALSE(tr.Active());
        a.Open();
        EXPECT_EQ(Rows(a), c.rowsAfter);
        // Clears the row a commit form left behind, so the next case can insert ID 1 again and
        // counts from zero.
        a.QueryValue("delete from T", -1);
        a.Close();
    }
}

TEST_F(TransactionTest, ReleaseStatementHandlesFreesEveryStatementOfTheTransaction)
{
    tr.SetDefaultDatabase(&a);
    a.Open();
    tr.StartTransaction();
    TKDXQuery first, second;
    for (TKDXQuery* st : {&first, &second}) {
        st->SetDatabase(&a);
        st->SetTransaction(&tr);
        st->SetSQLText("select ID from T");
        st->Prepare();
        EXPECT_NE(st->Handle(), 0u);
    }
    // Only the handles go; tr stays active, which lets second run again below without a new start.
    tr.ReleaseStatementHandles();
    EXPECT_EQ(first.Handle(), 0u);
    EXPECT_FALSE(second.Prepared());
    // A statement is usable again afterwards.
    second.ExecQuery();
    EXPECT_TRUE(second.Prepared());
    tr.Commit();
}

TEST_F(TransactionTest, IdleTimeoutEndsTheTransactionForced)
{
    tr.SetDefaultDatabase(&a);
    a.Open();
    int timeouts = 0;
    tr.OnTimeout = [&](void*) { ++timeouts; };
    tr.TimeoutAction = TACommit;
    tr.StartTransaction();
    Exec(a, "insert into T values (1, 'x')");  // clears the idle flag
    // Ticks are called by hand to avoid waiting. The first finds the flag cleared by Exec and
    // spares the transaction; the second finds no activity since and ends it with TimeoutAction.
    tr.IdleTimerTick();
    EXPECT_TRUE(tr.Active());
    tr.IdleTimerTick();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(Rows(a), 1);

    tr.StartTransaction();
    tr.SetTimeout(50);
    // Here the real timer does the work, so events must be processed. The target is 2 because the
    // manual ticks already counted one timeout.
    EXPECT_TRUE(ProcessEventsUntil([&] { return timeouts == 2; }));
    EXPECT_FALSE(tr.Active());
    tr.SetTimeout(0);
}

TEST_F(TransactionTest, DestroyingATransactionEndsItAndFreesItsLinks)
{
    a.Open();
    int freed = 0;
    TKDXBase link;
    link.OnTransactionFree = [&](TKDXBase*) { ++freed; };
    {
        // The inner block forces the destructor to run while a is still open and link still
        // exists. st is declared later than local and so is destroyed first.
        TKDXTransaction local;
        local.SetDefaultDatabase(&a);
        local.TimeoutAction = TACommit;
        link.SetTransaction(&local);
        local.StartTransaction();
        TKDXQuery st;
        st.SetDatabase(&a);
        st.SetTransaction(&local);
        st.SetSQLText("insert into T values (5, 'kept')");
        st.ExecQuery();
    }
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(link.Transaction(), nullptr);
    // The fixture's tr was never given a database in this test, so it adds nothing to the count.
    EXPECT_EQ(a.Transactions().FilledCount(), 1);  // the internal transaction only
    EXPECT_EQ(Rows(a), 1);  // ended with its TimeoutAction
}
