// Editing through the buffered dataset against a real embedded database: edit,
// insert, delete, cancel and refresh checked on the server, OLD_ and NEW_
// parameters, posts the server refuses, "No Action", the update transaction and
// AutoCommit, blobs posted across transactions, and cached updates recorded,
// reverted and cancelled.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "platform/Conversions.h"
#include "platform/DataSource.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Schema = R"(
create table T (ID integer not null primary key, NAME varchar(20), STAMP varchar(40), CODE varchar(3),
  constraint NAME_NOT_BAD check (NAME is null or NAME <> 'bad'));
set term ^ ;
create trigger T_BIU for T before insert or update as begin new.STAMP = 'by trigger ' || coalesce(new.NAME, '-'); end^
set term ; ^
create table B (ID integer not null primary key, MEMO blob sub_type text);
insert into T (ID, NAME) values (1, 'one');
insert into T (ID, NAME) values (2, 'two');
insert into T (ID, NAME) values (3, 'three');
insert into B values (1, 'first text');
create table ALLT (ID integer not null, S smallint, I integer, B bigint, N2 numeric(9,2), N4 numeric(18,4),
  N6 numeric(18,6), F float, D double precision, DT date, TM time, TS timestamp, C char(5), V varchar(10),
  FLAG boolean, MEMO blob sub_type text);
insert into ALLT values (1, -7, 100000, 9007199254740993, -12.34, 123456789.1234, 1.000001, 1.5, 2.25,
  '2024-02-29', '13:45:10.1230', '2024-02-29 13:45:10.1230', 'ab', 'cd  ', true, 'memo');
insert into ALLT (ID) values (2);
create table D (ID integer not null primary key, T_ID integer, NAME varchar(20));
insert into D values (10, 1, 'x');
insert into D values (11, 1, 'y');
)";

template <class Error>
std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

class EditTest : public DataSetOnFileTest<TKDXDataSet> {
protected:
    // Every test changes rows: a fresh database for each.
    void SetUp() override
    {
        CreateFile(Schema);
        DataSetOnFileTest::SetUp();
    }
    void TearDown() override
    {
        DataSetOnFileTest::TearDown();
        TearDownTestSuite();
    }
    // A dataset over T with every modify statement and the refresh statement.
    void OpenT(TKDXCustomDataSet& d)
    {
        d.SetSelectSQLText("select ID, NAME, STAMP from T order by ID");
        d.SetUpdateSQL({"update T set ID = ?NEW_ID, NAME = ?NAME where ID = ?OLD_ID"});
        d.SetInsertSQL({"insert into T (ID, NAME) values (?ID, ?NEW_NAME)"});
        d.SetDeleteSQL({"delete from T where ID = ?OLD_ID"});
        d.SetRefreshSQL({"select ID, NAME, STAMP from T where ID = ?ID"});
        d.Open();
        d.FetchAllRecords();  // counts below are of the whole table
    }
    std::string Names()
    {
        std::string names;
        for (ds.First(); !ds.Eof(); ds.Next())
            names += (names.empty() ? "" : ",") + ds.FieldByName("NAME").AsString();
        return names;
    }
};

TEST_F(EditTest, EditInsertDeleteReachTheServerAndRefreshAfterPostReadsTriggerValues)
{
    OpenT(ds);
    ds.Next();  // ID 2
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("TWO");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("STAMP").AsString(), "by trigger TWO");  // re-read after post
    EXPECT_EQ(ds.UpdateStatus(), usUnmodified);

    ds.Append();
    ds.FieldByName("ID").SetAsInteger(10);
    ds.FieldByName("NAME").SetAsString("ten");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("STAMP").AsString(), "by trigger ten");
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.CachedCount(), 4);

    ds.First();  // ID 1
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.DeletedCount(), 1);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T order by ID"), "2|TWO;3|three;10|ten");
    EXPECT_EQ(Names(), "TWO,three,ten");
}

TEST_F(EditTest, OldAndNewParametersAddressTheRowAsTheServerHasIt)
{
    OpenT(ds);
    // The key changes in the edit: OLD_ID still finds the row.
    ds.Edit();
    ds.FieldByName("ID").SetAsInteger(100);
    ds.Post();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID from T order by ID"), "2;3;100");
    // A later delete addresses the row by its posted key, not by the key before the edit.
    ds.Delete();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID from T order by ID"), "2;3");

    // For the insert statement OLD_ reads the record itself.
    ds.Close();
    ds.SetInsertSQL({"insert into T (ID, NAME) values (?OLD_ID, ?OLD_NAME)"});
    ds.Open();
    ds.Insert();
    ds.FieldByName("ID").SetAsInteger(7);
    ds.FieldByName("NAME").SetAsString("seven");
    ds.Post();
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 7"), "seven");
}

TEST_F(EditTest, RefusedPostLeavesTheRecordInEditWithTheServersMessage)
{
    OpenT(ds);
    struct Case {
        const char* what;
        bool insert;
        int id;
        const char* name;
        const char* message;  // part of the server's message
        const char* update;   // another update statement, when the case needs one
    };
    const Case cases[] = {
        {"duplicate key on edit", false, 2, "x", "PRIMARY or UNIQUE KEY", nullptr},
        {"check constraint on edit", false, 1, "bad", "NAME_NOT_BAD", nullptr},
        {"value too long for its column", false, 1, "longer", "truncation",
         "update T set CODE = ?NAME where ID = ?OLD_ID"},
        {"duplicate key on insert", true, 3, "x", "PRIMARY or UNIQUE KEY", nullptr},
    };
    const TStringList update = ds.UpdateSQL();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ds.SetUpdateSQL(c.update ? TStringList{c.update} : update);
        ds.First();
        if (c.insert)
            ds.Insert();
        else
            ds.Edit();
        ds.FieldByName("ID").SetAsInteger(c.id);
        ds.FieldByName("NAME").SetAsString(c.name);
        const std::string message = MessageOf<EKDXInterBaseError>([&] { ds.Post(); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(ds.State(), c.insert ? dsInsert : dsEdit);
        EXPECT_EQ(ds.CachedCount(), 3);
        ds.Cancel();
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
        EXPECT_EQ(ds.RecordCount(), 3);
    }
    EXPECT_EQ(Names(), "one,two,three");
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T order by ID"), "1|one;2|two;3|three");
}

TEST_F(EditTest, FailedReReadAfterAPostIsRaisedOnceThePostIsComplete)
{
    OpenT(ds);
    ds.SetRefreshSQL({"select ID, NAME, STAMP from T where ID = ?ID and 1 / (ID - ID) = 0"});
    int afterPost = 0;
    ds.AfterPost = [&](TDataSet&) { ++afterPost; };
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(10);
    ds.FieldByName("NAME").SetAsString("ten");
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    // The row was inserted: the dataset counts it once and no second post is pending.
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(afterPost, 1);
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(Names(), "one,two,three,ten");
    ds.Last();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("TEN");
    EXPECT_THROW(ds.Post(), EKDXInterBaseError);
    EXPECT_EQ(ds.State(), dsBrowse);
    // Outside a post the failure reaches the caller at once.
    EXPECT_THROW(ds.Refresh(), EKDXInterBaseError);
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select ID, NAME from T where ID >= 3 order by ID"), "3|three;10|TEN");
}

TEST_F(EditTest, MissingStatementsRefuseTheMatchingChange)
{
    // Only a select: nothing can be changed, not even one field.
    ds.SetSelectSQLText("select ID, NAME from T order by ID");
    ds.Open();
    EXPECT_FALSE(ds.CanModify());
    EXPECT_EQ(MessageOf<EKDXClientError>([&] { ds.FieldByName("NAME").SetAsString("x"); }),
              "DataSet not in Edit or Insert mode");
    EXPECT_EQ(MessageOf<EKDXClientError>([&] { ds.Refresh(); }), "Cannot refresh row. (No refresh query).");

    // Only an insert statement: edit and delete are refused without a message.
    ds.Close();
    ds.SetInsertSQL({"insert into T (ID, NAME) values (?ID, ?NAME)"});
    ds.Open();
    ds.FetchAllRecords();
    EXPECT_THROW(ds.Edit(), EAbort);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_THROW(ds.Delete(), EAbort);
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(EditTest, NoActionPostsWithoutRunningAnything)
{
    ds.SetSelectSQLText("select ID, NAME from T order by ID");
    ds.SetUpdateSQL({"No Action"});
    ds.Open();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("changed");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed");
    EXPECT_EQ(ds.UpdateStatus(), usModified);
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 1"), "one");
}

TEST_F(EditTest, AutoCommitRetainsASharedTransactionAndCommitsASeparateOne)
{
    ds.AutoCommit = true;
    OpenT(ds);
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("uno");
    ds.Post();
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(tr.Active());
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 1"), "uno");

    TKDXTransaction updates;
    updates.SetDefaultDatabase(&db);
    updates.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    updates.TimeoutAction = TACommit;
    ds.SetUpdateTransaction(&updates);
    ds.Next();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("dos");
    ds.Post();
    EXPECT_FALSE(updates.Active());  // started for the post, committed after it
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(OnServer(db, "select NAME from T where ID = 2"), "dos");
    ds.Close();
}

TEST_F(EditTest, BlobPostedInAnotherTransactionIsCopiedByContent)
{
    TKDXTransaction updates;
    updates.SetDefaultDatabase(&db);
    updates.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    ds.SetSelectSQLText("select ID, MEMO from B");
    ds.SetUpdateSQL({"update B set MEMO = ?MEMO where ID = ?OLD_ID"});
    ds.SetInsertSQL({"insert into B (ID, MEMO) values (?ID, ?MEMO)"});
    ds.SetUpdateTransaction(&updates);
    ds.Open();
    // Unchanged blob: the id read in the select's transaction is not valid in the other.
    ds.Edit();
    ds.FieldByName("ID").SetAsInteger(1);
    ds.Post();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(2);
    ds.FieldByName("MEMO").SetAsString("second text");
    ds.Post();
    updates.Commit();
    EXPECT_EQ(OnServer(db, "select ID, MEMO from B order by ID"), "1|first text;2|second text");
}

TEST_F(EditTest, EveryColumnTypeReachesTheServerUnchanged)
{
    // The record goes back as a new row through parameters filled from the cache.
    const std::string columns = "S, I, B, N2, N4, N6, F, D, DT, TM, TS, C, V, FLAG, MEMO";
    ds.SetSelectSQLText("select ID, " + columns + " from ALLT order by ID");
    ds.SetUpdateSQL({"insert into ALLT (ID, " + columns +
                     ") values (?NEW_ID, ?S, ?I, ?B, ?N2, ?N4, ?N6, ?F, ?D, ?DT, ?TM, ?TS, ?C, ?V, ?FLAG, ?MEMO)"});
    ds.Open();
    for (int id : {1, 2}) {
        ds.Locate("ID", TVariant(int32_t{id}), 0);
        ds.Edit();
        ds.FieldByName("ID").SetAsInteger(id + 10);
        ds.Post();
    }
    tr.CommitRetaining();
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        const std::string select = "select " + columns + " from ALLT where ID = ";
        EXPECT_EQ(OnServer(db, select + std::to_string(id + 10)), OnServer(db, select + std::to_string(id)));
    }
}

TEST_F(EditTest, RefreshOfARowDeletedElsewhereHidesIt)
{
    ds.Options |= poRefreshDeletedRecord;
    int afterDelete = 0;
    ds.AfterDelete = [&](TDataSet&) { ++afterDelete; };
    OpenT(ds);
    ExecuteElsewhere(file_->Path(), "delete from T where ID = 1");
    EXPECT_THROW(ds.Refresh(), EAbort);
    EXPECT_EQ(afterDelete, 1);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    // Without the option the record simply stays.
    ds.Options &= ~poRefreshDeletedRecord;
    ds.Refresh();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "two");
}

TEST_F(EditTest, DetailRefreshTakesTheMastersValueForASelectParameter)
{
    TKDXDataSet master;
    master.SetDatabase(&db);
    master.SetTransaction(&tr);
    master.SetSelectSQLText("select ID from T order by ID");
    master.Open();
    TDataSource source{&master};
    // The detail's own ID column has the name of the select parameter that links it.
    ds.SetSelectSQLText("select ID, T_ID, NAME from D where T_ID = :ID order by ID");
    ds.SetRefreshSQL({"select ID, T_ID, NAME from D where T_ID = :ID and ID = :OLD_ID"});
    ds.SetDataSource(&source);
    ds.Open();
    ASSERT_EQ(ds.FieldByName("ID").AsInteger(), 10);
    ExecuteElsewhere(file_->Path(), "update D set NAME = 'changed' where ID = 10");
    ds.Refresh();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed");
    ds.Close();
    ds.SetDataSource(nullptr);
    master.Close();
}

TEST_F(EditTest, CachedChangesAreRecordedRevertedAndCancelledInTheCache)
{
    ds.SetCachedUpdates(true);
    OpenT(ds);
    EXPECT_EQ(ClientErrorOf([&] { ds.SetCachedUpdates(true); }), -1);  // unchanged value: no error

    // Edit twice and revert: the values fetched from the server return.
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("a");
    ds.Post();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("b");
    ds.Post();
    EXPECT_EQ(ds.PendingUpdates(), 1);
    EXPECT_EQ(VarToStr(ds.FieldByName("NAME").OldValue()), "one");
    ds.RevertRecord();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "one");
    EXPECT_EQ(ds.PendingUpdates(), 0);
    EXPECT_FALSE(ds.HasPendingUpdates());

    // Insert then delete before applying: nothing pending, the record hidden.
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(9);
    ds.Post();
    EXPECT_EQ(ds.PendingUpdates(), 1);
    ds.Delete();
    EXPECT_EQ(ds.PendingUpdates(), 0);
    EXPECT_EQ(ds.RecordCount(), 3);

    // Every kind of change, then cancel all of them.
    ds.First();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("uno");
    ds.Post();
    ds.Next();
    ds.Delete();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(4);
    ds.FieldByName("NAME").SetAsString("four");
    ds.Post();
    EXPECT_EQ(Names(), "uno,three,four");
    // What the cache shows follows UpdateRecordTypes.
    const TKDXUpdateRecordTypes shown = ds.UpdateRecordTypes();
    ds.SetUpdateRecordTypes(UpdateRecordType(cusDeleted));
    EXPECT_EQ(Names(), "two");
    ds.SetUpdateRecordTypes(UpdateRecordType(cusModified) | UpdateRecordType(cusInserted));
    EXPECT_EQ(Names(), "uno,four");
    ds.SetUpdateRecordTypes(shown);
    ds.CancelCachedUpdates();
    EXPECT_EQ(ds.PendingUpdates(), 0);
    EXPECT_EQ(Names(), "one,two,three");
    tr.CommitRetaining();
    EXPECT_EQ(OnServer(db, "select NAME from T order by ID"), "one;two;three");

    // Switching the mode off while open undoes what was recorded.
    ds.First();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("gone");
    ds.Post();
    ds.SetCachedUpdates(false);
    ds.First();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "one");
    EXPECT_EQ(ClientErrorOf([&] { ds.SetCachedUpdates(true); }), ceSQLOpen);
}

} // namespace
