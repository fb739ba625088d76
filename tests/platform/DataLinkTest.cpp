// Data sources and data links: what controls are told, the buffer window they
// share, and holding notifications back with DisableControls.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "platform/DataSource.h"

using namespace qv;
using qv::test::TMemDataSet;

namespace {

std::unique_ptr<TMemDataSet> Numbers(int rows)
{
    auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::Column>{{"N", ftInteger}});
    for (int i = 1; i <= rows; ++i)
        ds->AddRow({TVariant(i)});
    return ds;
}

// A control that writes down what it is told, and can read the rows it shows.
class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> Events;

    // The values of the records in this link's window, in order.
    std::vector<int> Rows()
    {
        std::vector<int> rows;
        const int saved = ActiveRecord();
        for (int i = 0; i < RecordCount(); ++i) {
            SetActiveRecord(i);
            rows.push_back(DataSet()->FieldByName("N").AsInteger());
        }
        SetActiveRecord(saved);
        return rows;
    }

protected:
    void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
    void RecordChanged(TField* field) override { Events.push_back(field ? "field " + field->FieldName() : "record"); }
    void DataSetChanged() override { Events.push_back("dataset"); }
    void DataSetScrolled(int distance) override { Events.push_back("scroll " + std::to_string(distance)); }
    void LayoutChanged() override { Events.push_back("layout"); }
};

using Events = std::vector<std::string>;

} // namespace

TEST(DataLinks, StateRecordAndActiveNotifications)
{
    std::vector<TDataSetState> states;  // outlives the dataset, which closes when destroyed
    auto ds = Numbers(3);
    TDataSource source(ds.get());
    TRecordingLink link;
    link.SetDataSource(&source);
    source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };

    ds->Open();
    EXPECT_EQ(link.Events, (Events{"active", "dataset"}));
    link.Events.clear();
    ds->Next();
    EXPECT_EQ(link.Events, (Events{"scroll 1"})) << "a one-record window moves with every record";
    link.Events.clear();
    ds->Edit();
    ds->FieldByName("N").SetAsInteger(20);
    ds->Post();
    EXPECT_EQ(link.Events, (Events{"editing", "record", "field N", "not editing", "dataset"}));
    link.Events.clear();
    ds->Close();
    EXPECT_EQ(link.Events, (Events{"inactive"}));
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive}));

    // A disabled data source keeps its links inactive.
    ds->Open();
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(link.DataSet(), ds.get());
}

TEST(DataLinks, SeveralControlsShareTheBufferWindow)
{
    auto ds = Numbers(10);
    TDataSource source(ds.get());
    TRecordingLink grid, navigator;
    grid.SetBufferCount(4);
    grid.SetDataSource(&source);
    navigator.SetDataSource(&source);
    ds->Open();
    EXPECT_EQ(ds->BufferCount(), 4);
    EXPECT_EQ(grid.Rows(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(navigator.Rows(), (std::vector<int>{1}));

    // Walk down past the window and back up: the grid scrolls only at its edges.
    struct Step {
        int move;
        std::vector<int> gridRows;
        int gridActive;
        std::string gridEvent;
    } steps[] = {
        {1, {1, 2, 3, 4}, 1, "scroll 0"},
        {2, {1, 2, 3, 4}, 3, "scroll 0"},
        {1, {2, 3, 4, 5}, 3, "scroll 1"},
        {3, {5, 6, 7, 8}, 3, "scroll 3"},
        {-3, {5, 6, 7, 8}, 0, "scroll 0"},
        {-1, {4, 5, 6, 7}, 0, "scroll -1"},
        {-2, {2, 3, 4, 5}, 0, "scroll -2"},
    };
    for (const Step& step : steps) {
        grid.Events.clear();
        navigator.Events.clear();
        ds->MoveBy(step.move);
        EXPECT_EQ(grid.Rows(), step.gridRows) << "after move " << step.move;
        EXPECT_EQ(grid.ActiveRecord(), step.gridActive);
        EXPECT_EQ(grid.Events, Events{step.gridEvent});
        EXPECT_EQ(navigator.Rows(), std::vector<int>{ds->FieldByName("N").AsInteger()});
        EXPECT_EQ(navigator.ActiveRecord(), 0);
    }
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), 2) << "painting rows leaves the current record current";

    ds->Last();
    EXPECT_EQ(grid.Rows(), (std::vector<int>{7, 8, 9, 10}));
    EXPECT_EQ(grid.ActiveRecord(), 3);

    // A bigger window fills from both sides; a smaller one keeps the current record.
    grid.SetBufferCount(6);
    EXPECT_EQ(grid.Rows(), (std::vector<int>{5, 6, 7, 8, 9, 10}));
    grid.SetBufferCount(2);
    EXPECT_EQ(grid.Rows(), (std::vector<int>{9, 10}));
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), 10);
    ds->First();
    EXPECT_EQ(grid.Rows(), (std::vector<int>{1, 2}));

    // Inserting shows the new record in place in the window.
    ds->Next();
    ds->Insert();
    ds->FieldByName("N").SetAsInteger(99);
    EXPECT_EQ(grid.Rows(), (std::vector<int>{1, 99}));
    ds->Post();
    EXPECT_EQ(grid.Rows(), (std::vector<int>{1, 99}));
    ds->Next();
    EXPECT_EQ(grid.Rows(), (std::vector<int>{99, 2}));
}

TEST(DataLinks, DisableControlsHoldsNotificationsBack)
{
    auto ds = Numbers(5);
    TDataSource source(ds.get());
    TRecordingLink link;
    link.SetDataSource(&source);
    ds->Open();
    link.Events.clear();

    ds->DisableControls();
    ds->DisableControls();
    ds->Next();
    ds->Edit();
    ds->FieldByName("N").SetAsInteger(7);
    ds->Post();
    ds->Last();
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->EnableControls();
    EXPECT_TRUE(link.Events.empty());
    ds->EnableControls();
    EXPECT_EQ(link.Events, (Events{"dataset"})) << "one refresh when the last enable comes";
    EXPECT_FALSE(ds->ControlsDisabled());

    // Closing while disabled: the links learn it when controls come back.
    link.Events.clear();
    ds->DisableControls();
    ds->Close();
    EXPECT_TRUE(link.Active());
    ds->EnableControls();
    EXPECT_EQ(link.Events, (Events{"inactive"}));
}

TEST(DataLinks, ControlsGuardEnablesOnEveryWayOut)
{
    auto ds = Numbers(3);
    TDataSource source(ds.get());
    TRecordingLink link;
    link.SetDataSource(&source);
    ds->Open();
    link.Events.clear();
    {
        TControlsDisabled controls(*ds);
        ds->Next();
        EXPECT_TRUE(ds->ControlsDisabled());
    }
    EXPECT_FALSE(ds->ControlsDisabled());
    EXPECT_EQ(link.Events, (Events{"dataset"}));

    // An error inside: the controls come back and the error goes on.
    EXPECT_THROW(
        {
            TControlsDisabled controls(*ds);
            throw std::runtime_error("inside");
        },
        std::runtime_error);
    EXPECT_FALSE(ds->ControlsDisabled());

    // Enable lets them go at once, and only once.
    {
        TControlsDisabled outer(*ds);
        TControlsDisabled controls(*ds);
        controls.Enable();
        EXPECT_TRUE(ds->ControlsDisabled()) << "the outer guard still holds them";
    }
    EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(DataLinks, ControlsGuardKeepsTheFirstError)
{
    // A control that fails when it is refreshed.
    class TFailingLink : public TDataLink {
    public:
        bool failing = false;

    protected:
        void DataSetChanged() override
        {
            if (failing)
                throw std::logic_error("refresh failed");
        }
    };
    auto ds = Numbers(3);
    TDataSource source(ds.get());
    TFailingLink link;
    link.SetDataSource(&source);
    ds->Open();
    link.failing = true;
    try {
        TControlsDisabled controls(*ds);
        ds->Next();
        throw std::runtime_error("the operation failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the operation failed");
    }
    EXPECT_FALSE(ds->ControlsDisabled());
    // On the normal way out the refresh's own failure reaches the caller.
    EXPECT_THROW({ TControlsDisabled controls(*ds); }, std::logic_error);
    EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(DataLinks, ObjectsGoingAwayDetachCleanly)
{
    auto ds = Numbers(3);
    auto source = std::make_unique<TDataSource>(ds.get());
    auto link = std::make_unique<TRecordingLink>();
    link->SetBufferCount(3);
    link->SetDataSource(source.get());
    ds->Open();
    EXPECT_EQ(ds->BufferCount(), 3);
    link.reset();
    EXPECT_EQ(ds->BufferCount(), 1) << "the window shrinks with the links";
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), 1);

    TRecordingLink other;
    other.SetDataSource(source.get());
    ds.reset();  // the dataset goes first
    EXPECT_FALSE(other.Active());
    EXPECT_EQ(source->DataSet(), nullptr);
    source.reset();  // then the data source
    EXPECT_EQ(other.DataSource(), nullptr);
}
