// The server's errors told apart by their engine codes, on errors the embedded
// Firebird 3 and the Firebird 4 server raise: a conflict with another
// transaction, an unknown column, a string too short for its value; and a text
// too long for the short read of a view's source, which the catalogue reads then
// take in full.
#include "app/core/alter/EngineErrors.h"

#include "client/KDXError.h"
#include "sql/KDXQuery.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

namespace {

// The error the statement raises in a transaction of its own.
template <class Check>
void ExpectError(TKDXDatabase& db, const std::string& sql, Check check)
{
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "concurrency"});
    tr.StartTransaction();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText(sql);
    try {
        q.ExecQuery();
        ADD_FAILURE() << "no error: " << sql;
    } catch (const EKDXInterBaseError& e) {
        check(e);
    }
    tr.Rollback();
}

using EngineErrors = OnEveryServer;

} // namespace

TEST_P(EngineErrors, ToldApartByCode)
{
    const auto file = NewDatabase("create table T (ID integer, A varchar(10));\ninsert into T values (1, 'one');\n");
    TKDXDatabase db, other;
    TKDXTransaction unused, holding;
    ConnectTo(db, unused, *file);
    ConnectTo(other, holding, *file);
    holding.StartTransaction();
    TKDXQuery hold;
    hold.SetDatabase(&other);
    hold.SetTransaction(&holding);
    hold.SetSQLText("update T set A = 'held' where ID = 1");
    hold.ExecQuery();

    ExpectError(db, "update T set A = 'mine' where ID = 1", [](const EKDXInterBaseError& e) {
        EXPECT_TRUE(IsConflict(e)) << e.what();
        EXPECT_FALSE(IsUnknownColumn(e));
        EXPECT_FALSE(IsTruncation(e));
    });
    ExpectError(db, "select NOPE from T", [](const EKDXInterBaseError& e) {
        EXPECT_TRUE(IsUnknownColumn(e)) << e.what();
        EXPECT_FALSE(IsConflict(e));
    });
    ExpectError(db, "select cast(A || A as varchar(3)) from T", [](const EKDXInterBaseError& e) {
        EXPECT_TRUE(IsTruncation(e)) << e.what();
        EXPECT_FALSE(IsConflict(e));
    });
    holding.Rollback();
    // The words alone are not the server's error.
    EXPECT_FALSE(IsConflict(EDatabaseError("deadlock")));
    EXPECT_FALSE(IsUnknownColumn(EDatabaseError("Column unknown")));
}

TEST_P(EngineErrors, AViewSourceLongerThanTheShortReadIsTakenWhole)
{
    // W's source is longer than the short string the reads try first.
    std::string columns;
    for (int i = 0; i < 700; ++i)
        columns += ", ID + " + std::to_string(i) + " as C" + std::to_string(i);
    const auto file = NewDatabase("create table T (ID integer);\ninsert into T values (1);\ncommit;\n"
                                  "create view V (ID) as select ID from T;\n"
                                  "create view W as select ID" + columns + " from V;\n");
    const std::string source = "select trim(RDB$RELATION_NAME), RDB$VIEW_SOURCE from RDB$RELATIONS where "
                               "RDB$RELATION_NAME = 'W'";
    const auto before = SnapshotRows(*file, source);
    ASSERT_GT(before.front().size(), 8191u);
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("V", "CREATE VIEW V (ID) AS select ID + 0 from T");
        EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
    }
    EXPECT_EQ(SnapshotRows(*file, source), before);
    EXPECT_EQ(SnapshotRows(*file, "select C699 from W"), std::vector<std::string>{"700"});
}

QV_ON_EVERY_SERVER(EngineErrors);
