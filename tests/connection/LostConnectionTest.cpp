// A connection whose server goes away: the private server on loopback is
// stopped under open attachments, transactions and statements.
#include "sql/KDXQuery.h"
#include "connection/pKDXDatabase.h"
#include "platform/Application.h"
#include "platform/PlatformDialogs.h"
#include "tests/connection/ConnectionTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// One server and one database file for the whole program.
class LostConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file_ = new EmbeddedDatabase("create table T (ID integer);\ncommit;\n");
        server_ = new FirebirdServer;
        server_->Start();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete file_;
    }
    void SetUp() override
    {
        if (!server_->Running())
            server_->Start();
        db.SetDBName(server_->DatabaseName(file_->Path()));
        db.DBParams().Assign({"user_name=SYSDBA", "password=" + server_->Password()});
        db.SetSQLDialect(3);
        tr.SetDefaultDatabase(&db);
        SetTerminateApplicationHook([this] { ++terminations; });
        SetShowMessageHook([this](const std::string& m) { messages.push_back(m); });
    }
    void TearDown() override
    {
        SetTerminateApplicationHook(nullptr);
        SetShowMessageHook(nullptr);
    }

    static EmbeddedDatabase* file_;
    static FirebirdServer* server_;
    TpKDXDatabase db;
    TpKDXTransaction tr;
    int terminations = 0;
    std::vector<std::string> messages;
};
EmbeddedDatabase* LostConnectionTest::file_ = nullptr;
FirebirdServer* LostConnectionTest::server_ = nullptr;

} // namespace

TEST_F(LostConnectionTest, CloseAfterTheServerWentAwayCleansUpWithoutError)
{
    db.Open();
    tr.StartTransaction();
    TKDXQuery st;
    st.SetDatabase(&db);
    st.SetTransaction(&tr);
    st.SetSQLText("select ID from T");
    st.ExecQuery();
    ASSERT_TRUE(st.Prepared());
    std::vector<std::string> ends;
    TKDXBase link;
    link.OnTransactionEnding = [&](TKDXBase*) { ends.push_back("ending"); };
    link.OnTransactionEnded = [&](TKDXBase*) { ends.push_back("ended"); };
    link.SetTransaction(&tr);

    server_->Stop();
    EXPECT_NO_THROW(db.SetConnected(false));
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Handle(), 0u);
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(tr.State(), tsIdle);
    EXPECT_FALSE(st.Prepared());
    EXPECT_EQ(st.Handle(), 0u);
    EXPECT_FALSE(st.Open());
    // The transaction's links were told of the end all the same.
    EXPECT_EQ(ends, (std::vector<std::string>{"ending", "ended"}));
    EXPECT_EQ(terminations, 0);
    // The statement reports a closed database rather than touching a dead handle.
    EXPECT_EQ(ClientErrorOf([&] { st.ExecQuery(); }), ceDatabaseClosed);
}

TEST_F(LostConnectionTest, HandlerChoosesTheActionAndSeesTheError)
{
    std::vector<int> seen;
    std::string message;
    db.OnLostConnect = [&](TpKDXDatabase* sender, const EKDXError& e, TOnLostConnectActions& actions) {
        EXPECT_EQ(sender, &db);
        seen.push_back(actions);
        message = e.what();
        actions = seen.size() == 1 ? lcaIgnore : lcaTerminate;
    };
    db.Open();
    server_->Stop();
    // lcaIgnore: nothing is done, the (dead) connection stays.
    EXPECT_FALSE(db.ConnectionAlive(lcaClose));
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(message.empty());
    // lcaTerminate: cleaned up, and the application is asked to end.
    EXPECT_FALSE(db.ConnectionAlive(lcaRestore));
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(seen, (std::vector<int>{lcaClose, lcaRestore}));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(db.RestoreTimer().Enabled());
    EXPECT_FALSE(db.ConnectionAlive(lcaClose));  // not connected: false, no handler
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(LostConnectionTest, RestoreTimerReconnectsOnceTheServerIsBack)
{
    db.OnLostConnect = [](TpKDXDatabase*, const EKDXError&, TOnLostConnectActions& actions) { actions = lcaRestore; };
    std::vector<std::string> restoreErrors;
    db.OnErrorRestoreConnect = [&](TpKDXDatabase*, const EKDXError& e, TOnLostConnectActions& actions) {
        EXPECT_EQ(actions, lcaIgnore);
        restoreErrors.push_back(e.what());
    };
    int restored = 0;
    db.AfterRestoreConnect = [&] { ++restored; };
    db.SetWaitForRestoreConnect(200);
    db.Open();
    tr.StartTransaction();

    server_->Stop();
    db.Close();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(tr.Active());
    EXPECT_TRUE(db.RestoreTimer().Enabled());

    // While the server is away a tick fails and reports it; the timer goes on.
    db.RestoreTimerTick();
    EXPECT_EQ(restoreErrors.size(), 1u);
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(db.RestoreTimer().Enabled());

    server_->Start();
    EXPECT_TRUE(ProcessEventsUntil([&] { return restored > 0; }));
    EXPECT_EQ(restored, 1);
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(db.RestoreTimer().Enabled());
    EXPECT_EQ(db.QueryValueAsString("select count(*) from T", 0), "0");
    db.Close();
}

TEST_F(LostConnectionTest, RestoreErrorHandlerCanTerminate)
{
    db.OnErrorRestoreConnect = [](TpKDXDatabase*, const EKDXError&, TOnLostConnectActions& actions) {
        actions = lcaTerminate;
    };
    server_->Stop();
    db.RestoreTimer().SetEnabled(true);
    db.RestoreTimerTick();
    EXPECT_EQ(terminations, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Unable to complete network request"), std::string::npos) << messages[0];
    db.RestoreTimer().SetEnabled(false);
}

TEST_F(LostConnectionTest, ForcedCommitThatTheEngineRefusesEndsInactive)
{
    db.Open();
    TKDXTransaction plain;
    plain.SetDefaultDatabase(&db);
    plain.StartTransaction();
    tr.StartTransaction();
    server_->Stop();
    // Without force the failure is raised and the transaction stays as it was.
    EXPECT_THROW(plain.Commit(), EKDXInterBaseError);
    EXPECT_TRUE(plain.Active());
    EXPECT_EQ(plain.State(), tsCommitEnding);
    // Forced: no error, and the transaction is over whatever the engine said.
    EXPECT_NO_THROW(plain.EndTransaction(TACommit, true));
    EXPECT_FALSE(plain.Active());
    EXPECT_EQ(plain.State(), tsIdle);
    EXPECT_NO_THROW(tr.EndTransaction(TACommit, true));
    EXPECT_FALSE(tr.Active());
    // A plain database's forced close clears the handle too.
    TKDXDatabase& base = db;
    EXPECT_NO_THROW(base.TKDXDatabase::ForceClose());
    EXPECT_FALSE(db.Connected());
}
