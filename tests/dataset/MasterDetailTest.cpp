// Master-detail links, dataset containers and the busy cursor on a real embedded
// database: details follow their master at once or once it rests (the wait timer
// driven by the owning thread's event loop), circular links are refused, and
// containers route steps, errors and user events along their chains.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/DSContainer.h"
#include "dataset/pKDXDataSet.h"
#include "platform/ScreenCursor.h"
#include "tests/connection/ConnectionTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// Initializing a namespace-scope constant registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// 50 masters; master m has m mod 3 + 1 details; master 7 has a twin linking value.
const char* const Schema = R"(
create table MASTERS (ID integer not null primary key, LINK integer, FLAG boolean);
create table DETAILS (ID integer not null primary key, MASTER_ID integer, NAME varchar(20));
create table SUBS (ID integer not null primary key, DETAIL_ID integer);
set term ^ ;
execute block as declare m integer = 1; declare d integer = 1; declare k integer; begin
  while (m <= 50) do begin
    insert into MASTERS values (:m, iif(:m = 8, 7, :m), true);
    k = 0;
    while (k <= mod(:m, 3)) do begin
      insert into DETAILS values (:d, :m, 'd' || :d);
      insert into SUBS values (:d, :d);
      d = d + 1; k = k + 1;
    end
    m = m + 1;
  end
end^
set term ; ^
)";

// The detail is linked by name: its parameter MASTER_ID takes the value of the master field with
// that name. The fixture prepares both datasets but leaves them closed and unlinked, and each test
// chooses the detail conditions and the link.
class MasterDetailTest : public ::testing::Test {
protected:
    // The database file is built once for the suite, while each test connects to it anew in SetUp.
    static void SetUpTestSuite() { file_ = new EmbeddedDatabase(Schema); }
    static void TearDownTestSuite()
    {
        delete file_;
        file_ = nullptr;
    }

    void SetUp() override
    {
        ConnectEmbedded(db, tr, file_->Path());
        master.Name = "master";
        detail.Name = "detail";
        for (TpKDXDataSet* ds : {&master, &detail}) {
            ds->SetDatabase(&db);
            ds->SetTransaction(&tr);
        }
        // The alias gives LINK the name of the detail's parameter. Rows 7 and 8 both carry 7
        // there, so they share one set of details.
        master.SetSelectSQLText("select ID, LINK as MASTER_ID, FLAG from MASTERS order by ID");
        detail.SetSelectSQLText("select ID, NAME from DETAILS where MASTER_ID = :MASTER_ID order by ID");
        // Counting opens shows whether a master step reopened the detail, which the rows alone
        // cannot show when the linking value repeats.
        detail.AfterOpen = [this](TDataSet&) { ++detailOpens; };
    }
    void TearDown() override
    {
        // The link goes first, so closing the master cannot act on the detail any more. The
        // datasets close before their transaction ends, and the transaction ends before the
        // connection closes.
        detail.SetDataSource(nullptr);
        detail.Close();
        master.Close();
        if (tr.Active())
            tr.Rollback();
        db.Close();
    }

    std::vector<int> DetailIds()
    {
        // The walk starts with First and ends with it, so the result does not depend on the
        // current record and the detail is left on its first row.
        std::vector<int> ids;
        for (detail.First(); !detail.Eof(); detail.Next())
            ids.push_back(detail.FieldByName("ID").AsInteger());
        detail.First();
        return ids;
    }

    // Members are destroyed in reverse order, so the source goes before the datasets, and these go
    // before the transaction and the database they use.
    TKDXDatabase db;
    TKDXTransaction tr;
    TpKDXDataSet master, detail;
    TDataSource masterSource{&master};
    int detailOpens = 0;
    IsoFormatSettings isoTexts_;
    static inline EmbeddedDatabase* file_ = nullptr;
};

TEST_F(MasterDetailTest, DetailFollowsItsMaster)
{
    detail.SetDetailConditions(dcForceOpen);
    detail.SetDataSource(&masterSource);
    // Linking to a closed master opens nothing; dcForceOpen takes effect when the master opens.
    EXPECT_FALSE(detail.Active());
    master.Open();
    ASSERT_TRUE(detail.Active());
    // Master m has m mod 3 + 1 details numbered in sequence: master 1 gets 1 and 2, master 2 gets
    // 3 to 5, and master 3 gets 6.
    EXPECT_EQ(DetailIds(), (std::vector<int>{1, 2}));  // master 1

    master.Next();
    EXPECT_EQ(DetailIds(), (std::vector<int>{3, 4, 5}));  // master 2
    master.Next();
    EXPECT_EQ(DetailIds(), (std::vector<int>{6}));  // master 3

    // The same linking value on the next master row reopens nothing.
    master.Locate("ID", TVariant(int32_t{7}), 0);
    // Taken after the move to master 7, so the count already includes the reopening for that row.
    const int opens = detailOpens;
    master.Next();
    EXPECT_EQ(master.FieldByName("ID").AsInteger(), 8);
    EXPECT_EQ(detailOpens, opens);

    // A closed master closes its detail; opening it opens the detail again.
    master.Close();
    EXPECT_FALSE(detail.Active());
    master.Open();
    EXPECT_TRUE(detail.Active());
    EXPECT_EQ(DetailIds(), (std::vector<int>{1, 2}));

    // Without dcForceOpen a closed detail stays closed.
    master.Close();
    detail.SetDetailConditions(0);
    master.Open();
    EXPECT_FALSE(detail.Active());
}

TEST_F(MasterDetailTest, WaitingDetailReopensOnceAfterTheMasterRests)
{
    detail.SetDetailConditions(dcForceOpen | dcWaitEndMasterScroll);
    EXPECT_EQ(detail.DetailConditions(), TDetailConditions{dcForceOpen | dcWaitEndMasterScroll});
    detail.SetDataSource(&masterSource);
    master.Open();
    // The opening hangs on a timer, so it cannot happen until events are processed.
    ASSERT_TRUE(ProcessEventsUntil([&] { return detail.Active(); }));
    EXPECT_EQ(DetailIds(), (std::vector<int>{1, 2}));

    detailOpens = 0;
    // No events are processed during these 49 steps, so the timer cannot fire however long they
    // take. The detail still shows the rows of master 1 while the master reaches 50.
    for (int i = 0; i < 49; ++i)
        master.Next();
    EXPECT_EQ(master.FieldByName("ID").AsInteger(), 50);
    EXPECT_EQ(detailOpens, 0);  // still waiting
    EXPECT_TRUE(detail.MasterReopenPending());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !detail.MasterReopenPending(); }));
    EXPECT_EQ(detailOpens, 1);
    // Masters 1 to 48 take 96 details, 6 for each three masters, and master 49 takes 97 and 98, so
    // 99 to 101 belong to master 50.
    EXPECT_EQ(DetailIds(), (std::vector<int>{99, 100, 101}));  // master 50
    // Nothing else is pending.
    QElapsedTimer quiet;
    quiet.start();
    // Events keep running for 400 ms, so a second timer left over from one of the steps would show
    // up as another open.
    ProcessEventsUntil([&] { return quiet.elapsed() > 400; });
    EXPECT_EQ(detailOpens, 1);
}

TEST_F(MasterDetailTest, ChangesSettleAPendingWaitAndRefreshTheMaster)
{
    detail.SetUpdateSQL({"update DETAILS set NAME = ?NAME where ID = ?OLD_ID"});
    detail.SetRefreshSQL({"select ID, NAME from DETAILS where ID = ?ID"});
    master.SetRefreshSQL({"select ID, LINK as MASTER_ID, FLAG from MASTERS where ID = ?ID"});
    detail.SetDetailConditions(dcForceOpen | dcWaitEndMasterScroll | dcForceMasterRefresh);
    detail.SetDataSource(&masterSource);
    master.Open();
    // The first opening must settle completely, or its own wait could be mistaken for the one
    // started by the steps below.
    ASSERT_TRUE(ProcessEventsUntil([&] { return detail.Active() && !detail.MasterReopenPending(); }));

    // Editing right after the master moved edits the rows of the master's new record.
    master.Next();
    master.Next();
    EXPECT_TRUE(detail.MasterReopenPending());
    // Edit does not wait for the timer: it reopens the detail at once, and the row being edited is
    // 6, the one detail of master 3. Otherwise the change would go to a row of master 1.
    detail.Edit();
    EXPECT_FALSE(detail.MasterReopenPending());
    EXPECT_EQ(detail.FieldByName("ID").AsInteger(), 6);
    detail.Cancel();

    int masterRefreshes = 0;
    master.AfterRefresh = [&](TDataSet&) { ++masterRefreshes; };
    // dcForceMasterRefresh makes a refresh of the detail refresh the master too, exactly once, and
    // the master keeps its record.
    detail.Refresh();
    EXPECT_EQ(masterRefreshes, 1);
    EXPECT_EQ(master.FieldByName("ID").AsInteger(), 3);
}

TEST_F(MasterDetailTest, ChainOfWaitingDetailsReopensInOnePass)
{
    TpKDXDataSet sub;
    sub.Name = "sub";
    sub.SetDatabase(&db);
    sub.SetTransaction(&tr);
    // This parameter takes the detail's ID, which makes a chain of three: master, detail, sub.
    // SUBS holds one row per detail with the same number.
    sub.SetSelectSQLText("select ID from SUBS where DETAIL_ID = :ID");
    TDataSource detailSource{&detail};
    detail.SetDetailConditions(dcForceOpen | dcWaitEndMasterScroll);
    sub.SetDetailConditions(dcForceOpen | dcWaitEndMasterScroll);
    detail.SetDataSource(&masterSource);
    sub.SetDataSource(&detailSource);
    master.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return sub.Active() && !sub.MasterReopenPending(); }));

    master.Next();
    master.Next();
    // The wait is for the middle dataset alone. The bottom one is checked right after without
    // further event processing, so a timer of its own would still be pending.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !detail.MasterReopenPending(); }));
    // The middle dataset's reopen took the bottom one along: no second wait.
    EXPECT_FALSE(sub.MasterReopenPending());
    EXPECT_EQ(detail.FieldByName("ID").AsInteger(), 6);
    EXPECT_EQ(sub.FieldByName("ID").AsInteger(), 6);
    // The local source is destroyed at the end of this body, before the dataset that uses it, so
    // the link is removed first.
    sub.SetDataSource(nullptr);
}

TEST_F(MasterDetailTest, RefusedLinksAndUnsupportedParameterTypes)
{
    TDataSource detailSource{&detail};
    TDataSource ownSource{&master};
    // A source that leads back to the same dataset is the shortest circle. The next attempt needs
    // two links: the detail already follows the master, which then tries to follow the detail.
    EXPECT_EQ(ClientErrorOf([&] { master.SetDataSource(&ownSource); }), ceCircularReference);
    detail.SetDataSource(&masterSource);
    try {
        master.SetDataSource(&detailSource);
        FAIL() << "a circle was accepted";
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceCircularReference);
        EXPECT_STREQ(e.what(), "Circular references not permitted.");
    }
    // Both refusals must leave the master without a source and not with a half-made link.
    EXPECT_EQ(master.DataSource(), nullptr);

    // A parameter named like a master boolean field.
    detail.SetSelectSQLText("select ID from DETAILS where MASTER_ID = :FLAG");
    detail.SetDetailConditions(dcForceOpen);
    // Opening the master forces the detail open, which tries to take its parameter from a boolean
    // field. The error comes out of the master's Open.
    EXPECT_EQ(ClientErrorOf([&] { master.Open(); }), ceNotSupported);
}

TEST_F(MasterDetailTest, ContainersRouteAlongTheirChain)
{
    // This container lives on the heap so that it can be destroyed while the others still refer to
    // it.
    auto top = std::make_unique<TDataSetsContainer>();
    TDataSetsContainer middle, bottom;
    top->Name = "top";
    middle.Name = "middle";
    bottom.Name = "bottom";
    bottom.SetMasterContainer(&middle);
    middle.SetMasterContainer(top.get());
    // The top would become a child of its own descendant, so the call is refused and the top stays
    // without a master.
    EXPECT_THROW(top->SetMasterContainer(&bottom), Exception);
    EXPECT_EQ(top->MasterContainer(), nullptr);

    // Joining the bottom container also enters the dataset in the lists of the containers above
    // it.
    master.SetContainer(&bottom);
    for (TDataSetsContainer* c : {top.get(), &middle, &bottom})
        EXPECT_EQ(c->DataSets(), (std::vector<TpKDXDataSet*>{&master})) << c->Name;

    std::vector<std::string> heard;
    for (TDataSetsContainer* c : {top.get(), &middle, &bottom})
        c->OnDataSetEvent = [&heard, c](TpKDXDataSet&, TKindDataSetEvent e) {
            heard.push_back(c->Name + ":" + std::to_string(e));
        };
    // An inactive container stays silent but does not break the chain: the top still hears each
    // step first and the bottom after it.
    middle.Active = false;
    master.Open();
    EXPECT_EQ(heard, (std::vector<std::string>{"top:0", "bottom:0", "top:1", "bottom:1", "top:15", "bottom:15"}));
    heard.clear();
    master.Next();
    master.Close();
    EXPECT_EQ(heard, (std::vector<std::string>{"top:14", "bottom:14", "top:15", "bottom:15", "top:2", "bottom:2",
                                               "top:3", "bottom:3"}));

    // Every handler sees the action chosen before it.
    std::vector<TDataAction> seen;
    top->OnDataSetError = [&](TpKDXDataSet&, TKindDataSetError, EDatabaseError&, TDataAction& a) {
        seen.push_back(a);
        a = daRetry;
    };
    bottom.OnDataSetError = [&](TpKDXDataSet&, TKindDataSetError, EDatabaseError&, TDataAction& a) {
        seen.push_back(a);
        a = daAbort;
    };
    EDatabaseError error("refused");
    TDataAction action = daFail;
    // The notification starts at the bottom, yet the top handler runs first. It receives daFail
    // and sets daRetry, the bottom one receives daRetry and sets daAbort, and the caller gets
    // daAbort as the last choice.
    bottom.NotifyDataSetError(master, kdePostError, error, action);
    EXPECT_EQ(seen, (std::vector<TDataAction>{daFail, daRetry}));
    EXPECT_EQ(action, daAbort);

    // Leaving and joining repeat up the chain; a destroyed container lets go.
    detail.SetContainer(&middle);
    EXPECT_EQ(top->DataSets().size(), 2u);
    EXPECT_EQ(bottom.DataSets().size(), 1u);
    {
        TpKDXDataSet passing;
        // Joining at the bottom raises the count at the top to 3. The destructor of the dataset
        // takes it out of the whole chain again.
        passing.SetContainer(&bottom);
        EXPECT_EQ(top->DataSets().size(), 3u);
    }
    EXPECT_EQ(top->DataSets().size(), 2u);
    EXPECT_EQ(middle.DataSets().size(), 2u);
    // Destroying a container clears the reference its child holds, so unlinking the middle one
    // again afterwards is harmless.
    top.reset();
    EXPECT_EQ(middle.MasterContainer(), nullptr);
    middle.SetMasterContainer(nullptr);
    // Detaching the bottom also takes its master dataset out of the middle's list, which leaves
    // the detail alone there.
    bottom.SetMasterContainer(nullptr);
    EXPECT_EQ(middle.DataSets(), (std::vector<TpKDXDataSet*>{&detail}));
    {
        TDataSetsContainer shortLived;
        // A dataset belongs to one container at a time, so this move takes it out of the middle.
        // When the new container goes out of scope, the dataset is left with none.
        detail.SetContainer(&shortLived);
    }
    EXPECT_EQ(detail.Container(), nullptr);
    EXPECT_TRUE(middle.DataSets().empty());
}

TEST_F(MasterDetailTest, UserEventsByName)
{
    TDataSetsContainer upper, lower;
    lower.SetMasterContainer(&upper);
    // The owner name is the first half of the receiver's full name, here Form1.master and
    // Form1.detail, which the receiver mask is compared with.
    master.OwnerName = detail.OwnerName = "Form1";
    master.SetContainer(&lower);
    detail.SetContainer(&lower);
    std::vector<std::string> containerHeard, datasetHeard;
    upper.OnUserEvent = [&](void*, TpKDXDataSet& r, const std::string& name, TVariant& info) {
        containerHeard.push_back("upper:" + r.Name + ":" + name);
        // The value is passed by reference, so what a handler stores here reaches the caller of
        // the broadcast.
        info = TVariant(int32_t{42});
    };
    lower.OnUserEvent = [&](void*, TpKDXDataSet& r, const std::string& name, TVariant&) {
        containerHeard.push_back("lower:" + r.Name + ":" + name);
    };
    for (TpKDXDataSet* ds : {&master, &detail})
        ds->OnUserEvent = [&](void*, TpKDXDataSet& r, const std::string& name, TVariant&) {
            datasetHeard.push_back(r.Name + ":" + name);
        };
    // Event names are compared without regard to case and may use wildcards, so this list accepts
    // open and RefreshAll but neither Other nor close. The master has no list and hears all of
    // them.
    detail.ReceiveEvents = {"OPEN", "refresh*"};

    // "open" opens the datasets that accept it, and only they hear it; no container does.
    TVariant info;
    // An empty receiver mask addresses both datasets.
    upper.BroadcastUserEvent(nullptr, "", "open", info);
    EXPECT_TRUE(master.Active());
    EXPECT_TRUE(detail.Active());
    EXPECT_EQ(datasetHeard, (std::vector<std::string>{"master:open", "detail:open"}));
    EXPECT_TRUE(containerHeard.empty());

    // Other names go up the receiver's container chain, top first; the mask picks receivers.
    datasetHeard.clear();
    // The mask ignores case and fits Form1.detail but not Form1.master.
    upper.BroadcastUserEvent(nullptr, "form1.det*", "RefreshAll", info);
    EXPECT_EQ(datasetHeard, (std::vector<std::string>{"detail:RefreshAll"}));
    EXPECT_EQ(containerHeard, (std::vector<std::string>{"upper:detail:RefreshAll", "lower:detail:RefreshAll"}));
    EXPECT_EQ(info, TVariant(int32_t{42}));
    datasetHeard.clear();
    upper.BroadcastUserEvent(nullptr, "", "Other", info);  // the detail does not accept it
    EXPECT_EQ(datasetHeard, (std::vector<std::string>{"master:Other"}));
    // The detail stays open because its list does not include close. No data source links it to
    // the master here, so the master's closing does not reach it either.
    upper.BroadcastUserEvent(nullptr, "*", "close", info);
    EXPECT_TRUE(detail.Active());
    EXPECT_FALSE(master.Active());
}

TEST_F(MasterDetailTest, BusyCursorIsRestoredOnEveryPath)
{
    int depth = 0, pushes = 0, lowest = 0;
    std::vector<TCursor> shapes;
    // The hooks replace the real cursor with counters. Depth must return to 0 when the calls are
    // balanced, and lowest records a restore without a matching push, which a later push would
    // hide.
    SetScreenCursorHooks(
        [&](TCursor shape) {
            ++depth;
            ++pushes;
            shapes.push_back(shape);
        },
        [&] { lowest = std::min(lowest, --depth); });
    // The hooks refer to local variables. Declared after them, this object is destroyed first and
    // removes the hooks, even when the test leaves early.
    struct Unhook {
        ~Unhook() { SetScreenCursorHooks(nullptr, nullptr); }
    } unhook;

    master.SQLScreenCursor = crSQLWait;
    master.Open();
    master.Last();
    master.Reopen(true);
    // Without this check a depth of 0 would also pass if the cursor had never been changed.
    EXPECT_GT(pushes, 0);
    EXPECT_EQ(depth, 0);

    // A select that does not prepare.
    master.Close();
    master.SetSelectSQLText("select ID from NO_SUCH_TABLE");
    const int before = pushes;
    // The count must rise before the failure, which shows that the cursor was set and then
    // restored while the exception passed through.
    EXPECT_THROW(master.Open(), EKDXError);
    EXPECT_GT(pushes, before);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(lowest, 0);
    for (TCursor shape : shapes)
        EXPECT_EQ(shape, crSQLWait);
}

} // namespace
