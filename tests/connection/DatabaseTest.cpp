// TKDXDatabase and its link TKDXBase on the embedded engine.
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "platform/PlatformDialogs.h"
#include "tests/connection/ConnectionTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const char* const Script =
    "create table T (ID integer not null primary key, NAME varchar(20), AMOUNT numeric(9,2));\n"
    "insert into T values (1, 'one', 12.5);\n"
    "insert into T values (2, null, null);\n"
    "insert into T values (3, 'three', 0);\n"
    "create view V as select ID, NAME from T;\n"
    "comment on view V is 'rows of T';\n"
    "commit;\n";

class DatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { file_ = new EmbeddedDatabase(Script); }
    static void TearDownTestSuite()
    {
        delete file_;
        file_ = nullptr;
    }
    void SetUp() override
    {
        db.SetDBName(file_->Path());
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        db.SetSQLDialect(3);
    }

    static EmbeddedDatabase* file_;
    TKDXDatabase db;
};
EmbeddedDatabase* DatabaseTest::file_ = nullptr;

// Records every notification a link receives, by name.
struct RecordingLink {
    explicit RecordingLink(std::vector<std::string>& log)
    {
        auto rec = [&log](const char* name) { return [&log, name](TKDXBase*) { log.push_back(name); }; };
        link.OnDatabaseConnecting = rec("DatabaseConnecting");
        link.OnDatabaseConnected = rec("DatabaseConnected");
        link.OnDatabaseDisconnecting = rec("DatabaseDisconnecting");
        link.OnDatabaseDisconnected = rec("DatabaseDisconnected");
        link.OnDatabaseFree = rec("DatabaseFree");
        link.OnTransactionStarting = rec("TransactionStarting");
        link.OnTransactionStarted = rec("TransactionStarted");
        link.OnTransactionEnding = rec("TransactionEnding");
        link.OnTransactionEnded = rec("TransactionEnded");
        link.OnTransactionFree = rec("TransactionFree");
    }
    TKDXBase link;
};

} // namespace

TEST_F(DatabaseTest, OpenAndCloseNotifyLinksAndEventsInOrder)
{
    std::vector<std::string> log;
    TKDXTransaction tr;
    db.SetDefaultTransaction(&tr);
    RecordingLink rec(log);
    rec.link.SetDatabase(&db);
    // A link without a transaction of its own takes the database's default one.
    EXPECT_EQ(rec.link.Transaction(), &tr);

    db.OnConnect = [&](void*) { log.push_back("OnConnect"); };
    db.BeforeDisconnect = [&](void*) { log.push_back("BeforeDisconnect"); };
    db.AfterDisconnect = [&](void*) { log.push_back("AfterDisconnect"); };

    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_NE(db.Handle(), 0u);
    tr.StartTransaction();
    db.SetConnected(false);
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(tr.Active());

    const std::vector<std::string> expected = {
        "DatabaseConnecting", "DatabaseConnected", "OnConnect",
        "TransactionStarting", "TransactionStarted",
        "BeforeDisconnect", "TransactionEnding", "TransactionEnded",
        "DatabaseDisconnecting", "DatabaseDisconnected", "AfterDisconnect"};
    EXPECT_EQ(log, expected);
}

TEST_F(DatabaseTest, ClientErrorsBeforeAnyEngineCall)
{
    // Closing a closed database, a missing name, negative timeout, bad dialects.
    EXPECT_EQ(ClientErrorOf([&] { db.SetConnected(false); }), ceDatabaseClosed);
    EXPECT_EQ(ClientErrorOf([&] { db.ForceClose(); }), ceDatabaseClosed);
    EXPECT_EQ(ClientErrorOf([&] { db.SetTimeout(-1); }), ceTimeoutNegative);
    EXPECT_EQ(ClientErrorOf([&] { db.SetSQLDialect(0); }), ceSQLDialectInvalid);
    TKDXDatabase unnamed;
    EXPECT_EQ(ClientErrorOf([&] { unnamed.Open(); }), ceDatabaseNameMissing);

    TKDXBase link;
    EXPECT_EQ(ClientErrorOf([&] { link.GetDBHandle(); }), ceDatabaseNotAssigned);
    EXPECT_EQ(ClientErrorOf([&] { link.GetTRHandle(); }), ceTransactionNotAssigned);
    link.SetDatabase(&db);
    EXPECT_EQ(ClientErrorOf([&] { link.GetDBHandle(); }), ceDatabaseClosed);

    // While connected: parameters, name and a second open are refused, unchanged.
    db.Open();
    EXPECT_EQ(*link.GetDBHandle(), db.Handle());
    const TStringList before = db.DBParams().Lines();
    EXPECT_EQ(ClientErrorOf([&] { db.DBParams().Add("sql_role_name=R"); }), ceDatabaseOpen);
    EXPECT_EQ(ClientErrorOf([&] { db.ConnectParams().SetUserName("OTHER"); }), ceDatabaseOpen);
    EXPECT_EQ(db.DBParams().Lines(), before);
    EXPECT_EQ(ClientErrorOf([&] { db.SetDBName("/elsewhere.fdb"); }), ceDatabaseOpen);
    EXPECT_EQ(db.DBName(), file_->Path());
    EXPECT_EQ(ClientErrorOf([&] { db.SetDBName(file_->Path()); }), -1);  // same name is no change
    EXPECT_EQ(ClientErrorOf([&] { db.Open(); }), ceDatabaseOpen);
    // A dialect above the database's own is refused only while connected.
    EXPECT_EQ(ClientErrorOf([&] { db.SetSQLDialect(4); }), ceSQLDialectInvalid);
    EXPECT_EQ(db.SQLDialect(), 3);
    db.Close();
    EXPECT_EQ(ClientErrorOf([&] { db.SetSQLDialect(4); }), -1);
}

TEST_F(DatabaseTest, FailedAttachRaisesTheEngineMessageAndLeavesNoHandle)
{
    db.SetDBName(file_->Path() + ".missing");
    try {
        db.Open();
        FAIL() << "attached a missing file";
    } catch (const EKDXInterBaseError& e) {
        EXPECT_LT(e.ErrorCode, 0);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Handle(), 0u);
    // A parameter line the block cannot take fails before the attach, too.
    db.SetDBName(file_->Path());
    db.DBParams().Add("journal=1");
    EXPECT_EQ(ClientErrorOf([&] { db.Open(); }), ceDPBConstantNotSupported);
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, NameLongerThanTheClientTakesIsRefusedNotWrapped)
{
    // The path and 65536 more characters: a 16-bit length wraps to the path alone.
    for (const std::size_t extra : {std::size_t{65536}, 32768 - file_->Path().size()}) {
        db.SetDBName(file_->Path() + std::string(extra, 'x'));
        EXPECT_EQ(ClientErrorOf([&] { db.Open(); }), ceDatabaseNameTooLong) << extra;
        EXPECT_FALSE(db.Connected());
    }
    // The longest name the client takes goes to the engine, which answers for it.
    db.SetDBName(file_->Path() + std::string(32767 - file_->Path().size(), 'x'));
    EXPECT_THROW(db.Open(), EKDXInterBaseError);
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, ConnectParamsReadAndWriteTheParameterLines)
{
    auto& cp = db.ConnectParams();
    EXPECT_EQ(cp.UserName(), "SYSDBA");
    EXPECT_EQ(cp.CharSet(), "WIN1251");
    cp.SetRoleName("READER");
    cp.SetPassword("pw");
    EXPECT_EQ(db.DBParams().Lines(),
              (TStringList{"user_name=SYSDBA", "lc_ctype=WIN1251", "sql_role_name=READER", "password=pw"}));
    cp.SetCharSet("");
    cp.SetPassword("");
    EXPECT_EQ(db.DBParams().Lines(), (TStringList{"user_name=SYSDBA", "sql_role_name=READER"}));
}

TEST_F(DatabaseTest, LoginPromptWritesUserAndPasswordOrCancels)
{
    db.UseLoginPrompt = true;
    std::string shownName, shownUser;
    SetLoginPromptHook([&](const std::string& name, std::string& user, std::string& password) {
        shownName = name;
        shownUser = user;
        user = "sysdba";
        password = "secret";
        return true;
    });
    db.Open();
    EXPECT_EQ(shownName, file_->Path());
    EXPECT_EQ(shownUser, "SYSDBA");
    EXPECT_EQ(db.DBParams().Lines(), (TStringList{"user_name=sysdba", "lc_ctype=WIN1251", "password=secret"}));
    db.Close();

    SetLoginPromptHook(nullptr);  // the headless default cancels
    EXPECT_EQ(ClientErrorOf([&] { db.Open(); }), ceOperationCancelled);
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, QueryValueResults)
{
    db.SynchronizeTime = false;
    db.Open();
    TKDXTransaction* internal = db.InternalTransaction();

    TVariant name = db.QueryValue("select NAME from T where ID = 1", 0);
    ASSERT_EQ(name.Type(), TVarType::String);
    EXPECT_EQ(name.StringValue(), "one");
    EXPECT_TRUE(db.QueryValue("select NAME from T where ID = 2", 0).IsNull());
    // numeric(9,2) is a scaled 32-bit integer: read as a double.
    EXPECT_DOUBLE_EQ(db.QueryValue("select AMOUNT from T where ID = 1", 0).DoubleValue(), 12.5);
    // count(*) is a 64-bit integer of scale 0: a currency variant.
    TVariant count = db.QueryValue("select count(*) from T", 0);
    ASSERT_EQ(count.Type(), TVarType::Currency);
    EXPECT_EQ(count.IntegerValue(), 3 * 10000);
    EXPECT_EQ(db.QueryValue("select ID, NAME from T where ID = 3", 1).StringValue(), "three");
    EXPECT_FALSE(internal->Active());

    // No row: the unfilled buffer's value, without an error.
    TVariant none = db.QueryValue("select ID from T where ID = 99", 0);
    ASSERT_EQ(none.Type(), TVarType::Integer);
    EXPECT_EQ(none.IntegerValue(), 0);

    // Failures come back as Boolean false with the internal transaction ended.
    for (const char* bad : {"selec ID from T", "select ID from NO_SUCH_TABLE", "insert into T values (1, 'dup', 0)"}) {
        TVariant v = db.QueryValue(bad, 0);
        ASSERT_EQ(v.Type(), TVarType::Boolean) << bad;
        EXPECT_FALSE(v.BooleanValue()) << bad;
        EXPECT_FALSE(internal->Active()) << bad;
    }
    EXPECT_FALSE(db.QueryValue("select ID from T where ID = 1", 5).BooleanValue());  // beyond the last column

    // As text: the description blob's content, NULL as empty text, failures as empty text.
    EXPECT_EQ(db.QueryValueAsString(
                  " Select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME='V'", 0),
              "rows of T");
    EXPECT_EQ(db.QueryValueAsString("select NAME from T where ID = 2", 0), "");
    EXPECT_EQ(db.QueryValueAsString("select AMOUNT from T where ID = 1", 0), "12.5");
    EXPECT_EQ(db.QueryValueAsString("selec 1", 0), "");
    // A statement that changes data is committed by the query.
    EXPECT_EQ(db.QueryValue("update T set NAME = 'uno' where ID = 1", 0).Type(), TVarType::Boolean);
    EXPECT_EQ(db.QueryValueAsString("select NAME from T where ID = 1", 0), "uno");
    db.QueryValue("update T set NAME = 'one' where ID = 1", -1);

    // Not connected: false, not an error.
    db.Close();
    EXPECT_FALSE(db.QueryValue("select 1 from RDB$DATABASE", 0).BooleanValue());
}

TEST_F(DatabaseTest, ServerClockDifferenceAndDatabaseInformation)
{
    db.Open();
    // Client and server share this machine's clock: well under a minute apart.
    EXPECT_LT(std::fabs(db.TimeDifference()), 1.0 / 1440);
    bool reported = false;
    EXPECT_EQ(db.DatabaseInfoValue(62, &reported), 3);
    EXPECT_TRUE(reported);
    EXPECT_EQ(db.DatabaseSQLDialect(), 3);

    const std::string table = db.QueryValueAsString("select RDB$RELATION_ID from RDB$RELATIONS where RDB$RELATION_NAME = 'T'", 0);
    ASSERT_FALSE(table.empty());
    db.QueryValue("select count(*) from T", 0);
    db.QueryValue("select NAME from T where ID = 2", 0);
    auto has = [&](const TStringList& lines, const std::string& prefix, int atLeast) {
        for (const auto& line : lines)
            if (line.rfind(prefix + "=", 0) == 0)
                return std::stoi(line.substr(prefix.size() + 1)) >= atLeast;
        return false;
    };
    EXPECT_TRUE(has(db.SequentialReadCounts(), table, 3));
    EXPECT_TRUE(has(db.IndexedReadCounts(), table, 1));
    db.Close();

    db.SynchronizeTime = false;
    db.Open();
    EXPECT_EQ(db.TimeDifference(), 0.0);
}

TEST(DatabaseDialectTest, ConnectingToADialect1DatabaseLowersTheDialect)
{
    EmbeddedDatabase file("create table D (X date);\ninsert into D values ('2020-05-17 10:30:00');\ncommit;\n",
                          {.dialect = 1});
    TKDXDatabase db;
    db.SetDBName(file.Path());
    db.DBParams().Add("user_name=SYSDBA");
    db.SetSQLDialect(3);
    db.Open();
    EXPECT_EQ(db.SQLDialect(), 1);
    EXPECT_EQ(db.DatabaseSQLDialect(), 1);
    EXPECT_EQ(ClientErrorOf([&] { db.SetSQLDialect(2); }), ceSQLDialectInvalid);
    // The clock query in dialect 1 uses DATE, which carries the time there.
    EXPECT_LT(std::fabs(db.TimeDifference()), 1.0 / 1440);
    TVariant d = db.QueryValue("select X from D", 0);
    ASSERT_EQ(d.Type(), TVarType::Date);
    EXPECT_NEAR(d.DoubleValue(), 43968 + 10.5 / 24, 1e-9);  // 2020-05-17 10:30
}

TEST_F(DatabaseTest, IdleTimeoutClosesOnTheSecondTickWithoutEngineCalls)
{
    int timeouts = 0;
    db.OnTimeout = [&](void*) { ++timeouts; };
    db.Open();
    db.IdleTimerTick();
    EXPECT_TRUE(db.Connected());
    db.DatabaseSQLDialect();  // an engine call clears the idle flag
    db.IdleTimerTick();
    EXPECT_TRUE(db.Connected());
    // So does an engine call made through a transaction that spans the database.
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    tr.CommitRetaining();
    db.IdleTimerTick();
    EXPECT_TRUE(db.Connected());
    db.IdleTimerTick();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(timeouts, 1);
    db.IdleTimerTick();  // not connected: nothing
    EXPECT_EQ(timeouts, 1);

    // The same through the real timer on the event loop.
    db.Open();
    db.SetTimeout(50);
    EXPECT_TRUE(ProcessEventsUntil([&] { return timeouts == 2; }));
    EXPECT_FALSE(db.Connected());
    db.SetTimeout(0);
}

TEST_F(DatabaseTest, DestructionFreesLinksAndUnhooksTransactions)
{
    std::vector<std::string> log;
    RecordingLink rec(log);
    TKDXTransaction tr;
    {
        TKDXDatabase local;
        local.SetDBName(file_->Path());
        local.DBParams().Add("user_name=SYSDBA");
        local.SetDefaultTransaction(&tr);
        rec.link.SetDatabase(&local);
        local.Open();
        tr.StartTransaction();
        // The internal transaction is left active and committed by the destructor.
        local.InternalTransaction()->StartTransaction();
        log.clear();
    }
    // Destruction force-closes (ending the transaction), then frees the links.
    EXPECT_EQ(log, (std::vector<std::string>{"TransactionEnding", "TransactionEnded", "DatabaseDisconnecting",
                                             "DatabaseDisconnected", "DatabaseFree"}));
    EXPECT_EQ(rec.link.Database(), nullptr);
    EXPECT_EQ(rec.link.Transaction(), nullptr);
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(tr.Databases().FilledCount(), 0);
    EXPECT_EQ(tr.DefaultDatabase(), nullptr);
}

TEST_F(DatabaseTest, RegistriesReuseEmptySlots)
{
    TKDXBase a, b, c;
    a.SetDatabase(&db);
    b.SetDatabase(&db);
    EXPECT_EQ(a.DatabaseSlot(), 0);
    EXPECT_EQ(b.DatabaseSlot(), 1);
    a.SetDatabase(nullptr);
    EXPECT_EQ(db.SQLObjects().At(0), nullptr);
    c.SetDatabase(&db);
    EXPECT_EQ(c.DatabaseSlot(), 0);
    EXPECT_EQ(db.AddSQLObject(&b), 1);  // already registered: its own slot

    // The internal transaction is registered from the start; a removed default
    // transaction is forgotten on both sides.
    TKDXTransaction tr;
    db.SetDefaultTransaction(&tr);
    int slot = db.FindTransaction(&tr);
    ASSERT_GE(slot, 0);
    EXPECT_GE(db.FindTransaction(db.InternalTransaction()), 0);
    db.RemoveTransaction(slot);
    EXPECT_EQ(db.DefaultTransaction(), nullptr);
    EXPECT_EQ(tr.FindDatabase(&db), -1);
}

TEST(DesignOptionsTest, OnlyOneDefaultDatabaseInTheProcess)
{
    TKDXDatabase a, b;
    EXPECT_EQ(a.DesignDBOptions(), TDesignDBOptions{ddoStoreConnected});
    a.SetDesignDBOptions(ddoIsDefaultDatabase | ddoStoreConnected);
    EXPECT_EQ(TKDXDatabase::DefaultDatabaseOfProcess(), &a);
    b.SetDesignDBOptions(ddoIsDefaultDatabase);
    EXPECT_EQ(TKDXDatabase::DefaultDatabaseOfProcess(), &b);
    EXPECT_EQ(a.DesignDBOptions(), TDesignDBOptions{ddoStoreConnected});
}

TEST_F(DatabaseTest, StoredConnectAndActiveTransactionHappenAtTheEndOfLoading)
{
    TKDXTransaction tr;
    db.SetDefaultTransaction(&tr);
    db.BeginLoading();
    tr.BeginLoading();
    db.SetConnected(true);
    tr.SetActive(true);
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(tr.Active());
    db.Loaded();
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(tr.Active());
    db.Close();

    // A check made before loading ends runs the pending connect first.
    db.BeginLoading();
    db.SetConnected(true);
    EXPECT_NO_THROW(db.CheckActive());
    EXPECT_TRUE(db.Connected());
}
