// Editing through the extended dataset against real databases: generated modify
// statements on a table with a primary key, statements of modified fields only,
// generator keys, new-record defaults, in-place insertion, cached updates applied
// (and failing), and protected editing with a second attachment on a server
// holding the row.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/pKDXDataSet.h"
#include "platform/DateTime.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Schema = R"(
create generator GEN_T;
set generator GEN_T to 100;
create table T (ID integer not null primary key, NAME varchar(20), BORN date, NOTE varchar(20),
  TWICE computed by (ID * 2));
insert into T (ID, NAME) values (1, 'a');
insert into T (ID, NAME) values (2, 'b');
insert into T (ID, NAME) values (3, 'c');
insert into T (ID, NAME) values (4, 'd');
insert into T (ID, NAME) values (5, 'e');
insert into T (ID, NAME) values (6, 'f');
)";

std::string Joined(const TStringList& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class PEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = std::make_unique<EmbeddedDatabase>(Schema);
        ConnectEmbedded(db, tr, file_->Path());
        ds.Name = "ds";
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
        ds.SetSelectSQLText("select ID, NAME, BORN, NOTE, TWICE from T order by ID");
        ds.AutoUpdateOptions.SetUpdateTableName("T");
        ds.AutoUpdateOptions.KeyFields = "ID";
    }
    void TearDown() override
    {
        ds.Close();
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }
    // Opens with every statement generated from the table.
    void OpenGenerated()
    {
        ds.Open();
        ds.RewriteModifySQLs();
    }
    std::string Ids()
    {
        std::string ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids += (ids.empty() ? "" : ",") + ds.FieldByName("ID").AsString();
        return ids;
    }

    std::unique_ptr<EmbeddedDatabase> file_;
    TKDXDatabase db;
    TKDXTransaction tr;
    TpKDXDataSet ds;
};

TEST_F(PEditTest, GeneratedStatementsForATableWithAPrimaryKey)
{
    ds.Open();
    EXPECT_EQ(ds.GenerateModifySQL("T", "ID", 0),
              "Update T Set\r\n     ID=?NEW_ID\r\n     ,NAME=?NEW_NAME\r\n     ,BORN=?NEW_BORN\r\n"
              "     ,NOTE=?NEW_NOTE\r\nwhere T.ID=?OLD_ID");
    EXPECT_EQ(ds.GenerateModifySQL("T", "ID", 1),
              "Insert into T(\r\n     ID\r\n     ,NAME\r\n     ,BORN\r\n     ,NOTE\r\n)\r\n"
              "values (\r\n     ?NEW_ID\r\n     ,?NEW_NAME\r\n     ,?NEW_BORN\r\n     ,?NEW_NOTE\r\n)");
    EXPECT_EQ(ds.GenerateModifySQL("T", "ID", 2), "Delete from T\r\nwhere T.ID=?OLD_ID");
    EXPECT_NE(ds.GenerateModifySQL("T", "ID", 3).find("T.ID=?OLD_ID"), std::string::npos);
    // Keys that are no fields, or a table that is not the fields', give nothing.
    EXPECT_EQ(ds.GenerateModifySQL("T", "NOPE", 0), "");
    EXPECT_EQ(ds.GenerateModifySQL("OTHER", "ID", 0), "");

    // The key comes from the primary key when none is named; empty texts are filled.
    ds.Close();
    ds.AutoUpdateOptions.KeyFields.clear();
    ds.SetUpdateSQL({"update T set NAME = ?NAME where ID = ?OLD_ID"});
    OpenGenerated();
    EXPECT_EQ(ds.AutoUpdateOptions.KeyFields, "ID");
    EXPECT_EQ(Joined(ds.UpdateSQL()), "update T set NAME = ?NAME where ID = ?OLD_ID\n");  // kept
    EXPECT_EQ(Joined(ds.DeleteSQL()), "Delete from T\nwhere T.ID=?OLD_ID\n");

    // The generated statements carry a full round trip.
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("A");
    ds.Post();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(7);
    ds.FieldByName("NAME").SetAsString("g");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("TWICE").AsInteger(), 14);  // refreshed after post
    ds.First();
    ds.Next();
    ds.Delete();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID in (1, 2, 7) order by ID"), "1|A;7|g");
}

TEST_F(PEditTest, GeneratorNameFollowsTheFirstTableName)
{
    TAutoUpdateOptions options;
    options.SetUpdateTableName("CUSTOMER");
    EXPECT_EQ(options.GeneratorName, "GEN_CUSTOMER");
    options.SetUpdateTableName("ORDERS");
    EXPECT_EQ(options.GeneratorName, "GEN_CUSTOMER");
}

TEST_F(PEditTest, UpdateOfModifiedFieldsOnly)
{
    ds.AutoUpdateOptions.UpdateOnlyModifiedFields = true;
    OpenGenerated();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("z");
    ds.Post();
    EXPECT_EQ(Joined(ds.UpdateSQL()), "Update T Set\n     NAME=?NEW_NAME\nwhere T.ID=?OLD_ID\n");
    // Setting a field to the value it has changes nothing: no statement runs.
    ds.Next();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("b");
    ds.Post();
    EXPECT_EQ(Joined(ds.UpdateSQL()), "No Action\n");
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select NAME from T where ID <= 2 order by ID"), "z;b");
}

TEST_F(PEditTest, ModifiedFieldsOnlyComparesATextUpToItsEnd)
{
    // The record's text slot first holds a long value; the row then changes
    // elsewhere to a short one and is read again into the same slot, which keeps
    // the long value's bytes after the short one's end.
    ds.AutoUpdateOptions.UpdateOnlyModifiedFields = true;
    OpenGenerated();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("a much longer name");
    ds.Post();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText("update T set NAME = 'x', NOTE = 'y' where ID = 1");
    q.ExecQuery();
    ds.Refresh();
    ASSERT_EQ(ds.FieldByName("NAME").AsString(), "x");
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("x");
    ds.FieldByName("NOTE").SetAsString("z");
    ds.Post();
    EXPECT_EQ(Joined(ds.UpdateSQL()), "Update T Set\n     NOTE=?NEW_NOTE\nwhere T.ID=?OLD_ID\n");
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select NAME, NOTE from T where ID = 1"), "x|z");
}

TEST_F(PEditTest, GeneratorKeysAtInsertOrAtPost)
{
    ds.AutoUpdateOptions.SelectGenID = true;
    ds.AutoUpdateOptions.GenBeforePost = false;
    OpenGenerated();
    ds.Append();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 101);  // as soon as the insert starts
    ds.FieldByName("NAME").SetAsString("x");
    ds.Post();

    ds.AutoUpdateOptions.GenBeforePost = true;
    ds.Append();
    EXPECT_TRUE(ds.FieldByName("ID").IsNull());
    ds.FieldByName("NAME").SetAsString("y");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 102);

    // A key set by hand is kept.
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(50);
    ds.Post();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID > 6 order by ID"), "50|<null>;101|x;102|y");
}

TEST_F(PEditTest, AnAutoIncrementKeyTakesTheGeneratorValueToo)
{
    // A persistent auto-increment field over the INTEGER key is a numeric field like any other.
    ds.NewField<TAutoIncField>("ID");
    ds.NewField<TKDXStringField>("NAME", 20);
    ds.AutoUpdateOptions.SelectGenID = true;
    ds.AutoUpdateOptions.GenBeforePost = false;
    OpenGenerated();
    ds.Append();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 101);
    ds.FieldByName("NAME").SetAsString("auto");
    ds.Post();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID > 6"), "101|auto");
}

TEST_F(PEditTest, DefaultExpressionsFillNewRecords)
{
    OpenGenerated();
    ds.FieldByName("BORN").DefaultExpression = " today ";
    ds.FieldByName("NOTE").DefaultExpression = "as written";
    ds.FieldByName("NAME").DefaultExpression = "NULL";
    ds.Append();
    EXPECT_EQ(ds.FieldByName("BORN").AsDateTime(), std::floor(Now()));
    EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "as written");
    EXPECT_TRUE(ds.FieldByName("NAME").IsNull());
    ds.FieldByName("BORN").DefaultExpression = "tomorrow";
    ds.Cancel();
    ds.Append();
    EXPECT_EQ(ds.FieldByName("BORN").AsDateTime(), std::floor(Now()) + 1);
    ds.Cancel();
}

TEST_F(PEditTest, InsertInPlaceMovesTheFollowingRecordsDown)
{
    OpenGenerated();
    ds.SetRecNo(5);
    ds.Insert();
    ds.FieldByName("ID").SetAsInteger(45);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(Ids(), "1,2,3,4,45,5,6");

    // Cancel returns to the record the insert stood before.
    ds.SetRecNo(3);
    ds.Insert();
    ds.FieldByName("ID").SetAsInteger(25);
    ds.Cancel();
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);

    // A refused post puts the records back where they were.
    ds.Insert();
    ds.FieldByName("ID").SetAsInteger(6);  // duplicate key
    TDataAction seen = daRetry;
    ds.OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) { seen = action; };
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    EXPECT_EQ(seen, daFail);
    ds.Cancel();
    EXPECT_EQ(Ids(), "1,2,3,4,45,5,6");

    // Append posts at the end, with or without the append option.
    ds.SetRecNo(2);
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(99);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 8);
    ds.Options |= poAppendMode;
    ds.SetRecNo(2);
    ds.Insert();
    ds.FieldByName("ID").SetAsInteger(98);
    ds.Post();
    EXPECT_EQ(Ids(), "1,2,3,4,45,5,6,99,98");
}

TEST_F(PEditTest, FailedReReadAfterAPostDoesNotLeaveItHalfDone)
{
    ds.SetRefreshSQL({"select ID, NAME, BORN, NOTE, TWICE from T where ID = ?OLD_ID and 1 / (ID - ID) = 0"});
    OpenGenerated();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(7);
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    // The row was inserted: the dataset counts it once and no second post is pending.
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Ids(), "1,2,3,4,5,6,7");
    ds.Last();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("seven");
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    EXPECT_EQ(ds.State(), dsBrowse);
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID >= 6 order by ID"), "6|f;7|seven");
}

TEST_F(PEditTest, RefusedDeleteGoesThroughTheDatasetsOwnHandler)
{
    ds.SetDeleteSQL({"delete from T where ID = ?OLD_ID and 1 / (ID - ID) = 0"});  // fails when run
    OpenGenerated();
    int calls = 0;
    ds.OnDeleteError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
        ++calls;
        EXPECT_EQ(action, daFail);
        action = daAbort;
    };
    EXPECT_THROW(ds.Delete(), EAbort);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(Ids(), "1,2,3,4,5,6");
}

TEST_F(PEditTest, CachedUpdatesAppliedCommittedAndKeptWhenApplyFails)
{
    ds.SetCachedUpdates(true);
    OpenGenerated();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("A");
    ds.Post();
    ds.Next();
    ds.Delete();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(1);  // duplicate key: this one fails on apply
    ds.Post();
    EXPECT_EQ(ds.PendingUpdates(), 3);

    // The failure reaches the caller; every change stays pending in the cache.
    EXPECT_THROW(ds.ApplyCachedUpdates(), EKDXInterBaseError);
    tr.Rollback();  // nothing of the failed apply stays on the server
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.PendingUpdates(), 3);
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID <= 2 order by ID"), "1|a;2|b");

    // A handler may skip the failing record; the others are applied and committed.
    std::vector<TUpdateKind> failed;
    ds.OnUpdateError = [&](TKDXCustomDataSet&, EKDXError&, TUpdateKind kind, TKDXUpdateAction& action) {
        failed.push_back(kind);
        action = uaSkipUpdate;
    };
    ds.ApplyCachedUpdates();
    ds.CommitCachedUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(failed, std::vector<TUpdateKind>{ukInsert});
    EXPECT_EQ(ds.PendingUpdates(), 0);
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID <= 2 order by ID"), "1|A");
    EXPECT_EQ(Ids(), "1,3,4,5,6,1");

    // OnUpdateRecord may apply a change itself; fields then read the record being applied.
    std::string seen;
    ds.OnUpdateRecord = [&](TKDXCustomDataSet& d, TUpdateKind, TKDXUpdateAction& action) {
        seen += d.FieldByName("NAME").AsString();
        action = uaAppliedUpdate;
    };
    ds.SetRecNo(3);
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("handled");
    ds.Post();
    ds.First();
    ds.ApplyCachedUpdates();
    EXPECT_EQ(seen, "handled");
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 4"), "d");
}

TEST_F(PEditTest, AutoCommitAppliesEachCachedChangeAtOnce)
{
    ds.SetCachedUpdates(true);
    ds.AutoCommit = true;
    OpenGenerated();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("now");
    ds.Post();
    EXPECT_EQ(ds.PendingUpdates(), 0);
    EXPECT_EQ(ds.UpdateStatus(), usUnmodified);
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 1"), "now");
    ds.Delete();
    EXPECT_EQ(OnServer(db, "select count(*) from T"), "5");
    EXPECT_EQ(Ids(), "2,3,4,5,6");
}

TEST_F(PEditTest, InsertedThenDeletedRecordStaysHiddenAfterCommit)
{
    ds.SetCachedUpdates(true);
    OpenGenerated();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(20);
    ds.Post();
    ds.Delete();
    ds.ApplyCachedUpdates();
    ds.CommitCachedUpdates();
    EXPECT_EQ(Ids(), "1,2,3,4,5,6");
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select count(*) from T"), "6");
}

// Two attachments through a server: one holds the row, the other edits it.
class ProtectedEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file_ = new EmbeddedDatabase(Schema);
        server_ = new FirebirdServer;
        server_->Start();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete file_;
    }
    static void Connect(TKDXDatabase& db, TKDXTransaction& tr)
    {
        db.SetDBName(server_->DatabaseName(file_->Path()));
        db.DBParams().Assign({"user_name=SYSDBA", "password=" + server_->Password(), "lc_ctype=WIN1251"});
        db.SynchronizeTime = false;
        tr.SetDefaultDatabase(&db);
        tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
        db.Open();
    }
    static inline EmbeddedDatabase* file_ = nullptr;
    static inline FirebirdServer* server_ = nullptr;
};

TEST_F(ProtectedEditTest, EditOfARowHeldElsewhereReportsTheDeadlockOrRetries)
{
    TKDXDatabase db, other;
    TKDXTransaction tr, otherTr;
    Connect(db, tr);
    Connect(other, otherTr);
    TKDXQuery holder;
    holder.SetDatabase(&other);
    holder.SetTransaction(&otherTr);
    holder.SetSQLText("update T set NOTE = 'held' where ID = 1");
    otherTr.StartTransaction();
    holder.ExecQuery();

    TpKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText("select ID, NAME from T order by ID");
    ds.SetUpdateSQL({"update T set NAME = ?NAME where ID = ?OLD_ID"});
    ds.SetRefreshSQL({"select ID, NAME from T where ID = ?OLD_ID"});
    ds.Open();
    // Without protection the conflict shows at post: the edit stays open, the cache as edited.
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("late");
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "a");

    ds.Options |= poProtectedEdit;
    std::string message;
    try {
        ds.Edit();
    } catch (const Exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Update record error: Deadlock detected");
    EXPECT_EQ(ds.State(), dsBrowse);

    // The handler frees the row and asks for another try: the edit goes ahead.
    int calls = 0;
    ds.OnLockError = [&](TDataSet&, TLockStatus status, std::string&, TDataAction& action) {
        ++calls;
        EXPECT_EQ(status, lockDeadlock);
        otherTr.Rollback();
        action = daRetry;
    };
    ds.Edit();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("NAME").SetAsString("mine");
    ds.Post();
    EXPECT_EQ(ds.UpdateStatus(), usModified);  // still locked by this transaction
    tr.CommitRetaining();
    EXPECT_EQ(ds.UpdateStatus(), usUnmodified);  // the end of the transaction released it
    EXPECT_TRUE(ds.Active());
    tr.Commit();
    EXPECT_EQ(OnServer(other, "select NAME from T where ID = 1"), "mine");

    // A row that no longer exists.
    ds.SetUpdateSQL({"update T set NAME = ?NAME where ID = -1"});
    tr.StartTransaction();
    ds.Open();
    message.clear();
    ds.OnLockError = [&](TDataSet&, TLockStatus, std::string& text, TDataAction&) { message = text; };
    EXPECT_THROW(ds.Edit(), Exception);
    EXPECT_EQ(message, "Update record error: Record does not exist");
    ds.Close();
    tr.Rollback();
    db.Close();
    other.Close();
}

TEST_F(ProtectedEditTest, AKindTheUserMayNotChangeIsWithdrawnSilently)
{
    const std::string password = "p" + std::to_string(std::random_device{}() % 1000000);
    TKDXDatabase admin;
    TKDXTransaction adminTr;
    Connect(admin, adminTr);
    TKDXQuery ddl;
    ddl.SetDatabase(&admin);
    ddl.SetTransaction(&adminTr);
    ddl.ParamCheck = false;
    for (const std::string& sql : {"create user READER password '" + password + "'", std::string("grant select on T to READER")}) {
        adminTr.StartTransaction();
        ddl.SetSQLText(sql);
        ddl.ExecQuery();
        adminTr.Commit();
    }

    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(server_->DatabaseName(file_->Path()));
    db.DBParams().Assign({"user_name=READER", "password=" + password, "lc_ctype=WIN1251"});
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    db.Open();
    TpKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText("select ID, NAME from T order by ID");
    ds.SetUpdateSQL({"update T set NAME = ?NAME where ID = ?OLD_ID"});
    ds.SetDeleteSQL({"delete from T where ID = ?OLD_ID"});
    ds.Open();
    EXPECT_THROW(ds.Edit(), EAbort);
    EXPECT_EQ(ds.AllowedUpdateKinds, UpdateKindBit(ukInsert) | UpdateKindBit(ukDelete));
    EXPECT_FALSE(ds.EditAllowed());
    EXPECT_THROW(ds.Delete(), EAbort);
    EXPECT_EQ(ds.AllowedUpdateKinds, UpdateKindBit(ukInsert));
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.Close();
    tr.Rollback();
    db.Close();

    adminTr.StartTransaction();
    ddl.SetSQLText("drop user READER");
    ddl.ExecQuery();
    adminTr.Commit();
    admin.Close();
}

} // namespace
