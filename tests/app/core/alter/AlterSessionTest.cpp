// The alteration's transaction and its one statement runner, on the embedded
// Firebird 3 and the Firebird 4 server: every observer sees every statement, one
// can hold a statement back or make it fail, and the transaction ends as the
// session's kind says.
#include "app/core/alter/AlterSession.h"

#include "platform/Exceptions.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Schema = R"SQL(
create table T (ID integer, A varchar(10));
insert into T values (1, 'one');
commit;
create view V (ID) as select ID from T;
)SQL";

bool Exists(const TestDatabase& file, const std::string& view)
{
    return SnapshotRows(file, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = '" + view + "'").size() == 1;
}

using AlterSession = OnEveryServer;

} // namespace

TEST_P(AlterSession, EveryObserverSeesEveryStatementInOrder)
{
    const auto file = NewDatabase(Schema);
    EngineSession s(*file);
    TStatementObservers observers;
    std::vector<std::string> first, second;
    auto a = observers.Subscribe([&](TStatementUse, const std::string& text) {
        first.push_back(text);
        return true;
    });
    std::optional<TStatementObservers::TSubscription> b = observers.Subscribe([&](TStatementUse use, const std::string& text) {
        second.push_back(text);
        // The second holds back what creates W; the first still sees it.
        return !(use == TStatementUse::Execute && text.find(" W ") != std::string::npos);
    });
    {
        TAlterSession session(s.catalogue, *s.engine.qryDDL, observers, TAlterSession::TStart::Snapshot);
        EXPECT_TRUE(session.Execute("create view X (ID) as select ID from T"));
        EXPECT_FALSE(session.Execute("create view W (ID) as select ID from T"));
        EXPECT_EQ(session.Read("select count(*) from T"), (TCatalogueReader::TRows{{"1"}}));
        const auto described = session.Prepare("select ID, A || '!' from T");
        ASSERT_TRUE(described);
        ASSERT_EQ(described->size(), 2u);
        EXPECT_EQ((*described)[0].relation, "T");  // taken as it is
        EXPECT_EQ((*described)[1].relation, "");   // an expression
        b.reset();  // a subscription that ends sees nothing more
        session.Commit();
    }
    const std::vector<std::string> all{"create view X (ID) as select ID from T", "create view W (ID) as select ID from T",
                                       "select count(*) from T", "select ID, A || '!' from T", "COMMIT"};
    EXPECT_EQ(first, all);
    EXPECT_EQ(second, std::vector<std::string>(all.begin(), all.end() - 1));
    EXPECT_TRUE(Exists(*file, "X"));
    EXPECT_FALSE(Exists(*file, "W"));
}

TEST_P(AlterSession, HeldBackAndFailingStatements)
{
    const auto file = NewDatabase(Schema);
    EngineSession s(*file);
    TStatementObservers observers;
    auto hold = observers.Subscribe([&](TStatementUse use, const std::string& text) {
        if (text.find("RAISE") != std::string::npos)
            throw EDatabaseError("injected");
        return use == TStatementUse::Execute;
    });
    {
        TAlterSession session(s.catalogue, *s.engine.qryDDL, observers, TAlterSession::TStart::Snapshot);
        EXPECT_TRUE(session.Read("select ID from T").empty());
        EXPECT_FALSE(session.Prepare("select ID from T"));
        EXPECT_FALSE(session.Probe("select count(*) from T"));
        EXPECT_THROW(session.Execute("create view RAISE (ID) as select ID from T"), EDatabaseError);
        session.Execute("create view X (ID) as select ID from T");
        // A commit held back is a rollback.
        session.Commit();
        EXPECT_FALSE(session.Transaction().Active());
    }
    EXPECT_FALSE(Exists(*file, "X"));
}

TEST_P(AlterSession, ItsTransactionEndsAsItsKindSays)
{
    const auto file = NewDatabase(Schema);
    EngineSession s(*file);
    TStatementObservers observers;
    TKDXTransaction& tr = *s.catalogue.pKDXTransaction2;
    // A snapshot session ended without a commit leaves nothing, and takes no part
    // in what the transaction held before it.
    tr.StartTransaction();
    s.engine.qryDDL->SetSQLText("create view LEFT_OVER (ID) as select ID from T");
    s.engine.qryDDL->ExecQuery();
    {
        TAlterSession session(s.catalogue, *s.engine.qryDDL, observers, TAlterSession::TStart::Snapshot);
        EXPECT_TRUE(session.Read("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'LEFT_OVER'").empty());
        session.Execute("create view X (ID) as select ID from T");
    }
    EXPECT_FALSE(tr.Active());
    EXPECT_FALSE(Exists(*file, "X"));
    EXPECT_FALSE(Exists(*file, "LEFT_OVER"));
    // A joined one leaves the transaction to its owner, started or not.
    tr.StartTransaction();
    {
        TAlterSession session(s.catalogue, *s.engine.qryDDL, observers, TAlterSession::TStart::Join);
        session.Execute("create view Y (ID) as select ID from T");
    }
    ASSERT_TRUE(tr.Active());
    tr.Commit();
    EXPECT_TRUE(Exists(*file, "Y"));
    {
        TAlterSession session(s.catalogue, *s.engine.qryDDL, observers, TAlterSession::TStart::Join);
        EXPECT_TRUE(session.Transaction().Active());
    }
    EXPECT_TRUE(tr.Active());
    tr.Rollback();
}

QV_ON_EVERY_SERVER(AlterSession);
