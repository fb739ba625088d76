// The dataset framework driven through an in-memory dataset: opening, state and
// events, navigation over the buffer window, bookmarks, searching, filtering,
// editing and calculated fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemDataSet.h"

using namespace qv;
using qv::test::TMemDataSet;

namespace {

// ID, NAME; rows 1..n named "Name1".."Namen".
std::unique_ptr<TMemDataSet> People(int rows)
{
    auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::Column>{{"ID", ftInteger}, {"NAME", ftString, 10}});
    // IDs start at 1, so in a fresh dataset the ID equals the record number. Tests that call
    // SetRecNo and then check Id depend on this until they insert, delete or filter.
    for (int i = 1; i <= rows; ++i)
        ds->AddRow({TVariant(i), TVariant("Name" + std::to_string(i))});
    return ds;
}

using Log = std::vector<std::string>;

// Records every dataset event by name, in a log the handlers share (they may
// outlive the test's variables: a dataset closes, with events, when destroyed).
std::shared_ptr<Log> LogEvents(TDataSet& ds)
{
    auto out = std::make_shared<Log>();
    // Builds one handler for each name. The handler captures the shared pointer by value, so the
    // log lives as long as the last handler that writes to it.
    auto on = [out](const char* name) { return [out, name](TDataSet&) { out->push_back(name); }; };
    // Assigning replaces whatever handler was there, so a second call on the same dataset starts a
    // new log and the earlier one stops growing.
    ds.BeforeOpen = on("BeforeOpen"), ds.AfterOpen = on("AfterOpen");
    ds.BeforeClose = on("BeforeClose"), ds.AfterClose = on("AfterClose");
    ds.BeforeInsert = on("BeforeInsert"), ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit"), ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost"), ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel"), ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete"), ds.AfterDelete = on("AfterDelete");
    ds.BeforeScroll = on("BeforeScroll"), ds.AfterScroll = on("AfterScroll");
    ds.BeforeRefresh = on("BeforeRefresh"), ds.AfterRefresh = on("AfterRefresh");
    ds.OnNewRecord = on("OnNewRecord");
    return out;
}

int Id(TDataSet& ds) { return ds.FieldByName("ID").AsInteger(); }

} // namespace

TEST(DataSetOpen, EventsAndStatesInOrder)
{
    auto ds = People(3);
    auto logged = LogEvents(*ds);
    Log& log = *logged;
    ds->Open();
    // Opening lands on the first record, which is reported by an after-scroll with no
    // before-scroll ahead of it.
    EXPECT_EQ(log, (Log{"BeforeOpen", "AfterOpen", "AfterScroll"}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldCount(), 2);
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(Id(*ds), 1);

    log.clear();
    ds->Close();
    EXPECT_EQ(log, (Log{"BeforeClose", "AfterClose"}));
    EXPECT_EQ(ds->State(), dsInactive);
    EXPECT_EQ(ds->FieldCount(), 0) << "default fields go with the close";

    // An empty dataset opens without an after-scroll, at both ends.
    auto empty = People(0);
    auto emptyLog = LogEvents(*empty);
    empty->Open();
    EXPECT_EQ(*emptyLog, (Log{"BeforeOpen", "AfterOpen"}));
    EXPECT_TRUE(empty->Bof() && empty->Eof() && empty->IsEmpty());
    EXPECT_EQ(empty->RecordCount(), 0);
}

TEST(DataSetOpen, FailuresLeaveTheDatasetUsable)
{
    auto ds = People(2);
    ds->Name = "qryPeople";
    // Moving and counting need an open dataset, and on a closed one both throw instead of doing
    // nothing.
    EXPECT_THROW(ds->Next(), EDatabaseError);
    EXPECT_THROW(ds->RecordCount(), EDatabaseError);

    ds->FailOpen = true;
    try {
        ds->Open();
        FAIL() << "open should fail";
    } catch (const EDatabaseError& e) {
        // The dataset's Name is put in front of the error text, which tells a user which of
        // several datasets failed.
        EXPECT_EQ(e.Message(), "qryPeople: Select failed");
    }
    // A failed open has to fall back to inactive, or the second Open below would not start from a
    // closed dataset.
    EXPECT_FALSE(ds->Active());
    ds->FailOpen = false;
    ds->Open();
    EXPECT_EQ(Id(*ds), 1);

    try {
        ds->FieldByName("MISSING");
        FAIL() << "unknown field";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "qryPeople: Field 'MISSING' not found");
    }
    // Comparing addresses shows that both lookups reach the same field object, not merely fields
    // with equal values.
    EXPECT_EQ(&ds->FieldByName("name"), ds->FindField("NAME")) << "names compare without letter case";
    ds->Next();
    EXPECT_EQ(Id(*ds), 2);

    ds->Close();
    // The default fields went with the close, so this adds a field to an empty list. It has no
    // open record to read from, hence the throw.
    auto& persistent = ds->NewField<TIntegerField>("ID");
    EXPECT_THROW(persistent.AsInteger(), EDatabaseError) << "reading a field of a closed dataset";
}

TEST(DataSetOpen, PersistentFieldsAreCheckedAgainstTheDefinitions)
{
    auto ds = People(1);
    // The wrong type is accepted here and found only by Open, which compares the persistent fields
    // with the column definitions.
    ds->NewField<TStringField>("ID", 5);  // ID is an integer column
    EXPECT_THROW(ds->Open(), EDatabaseError);
    EXPECT_FALSE(ds->Active());
    // A persistent field can be found while the dataset is closed, so the wrong one is taken out
    // before a field of the right type is added.
    auto removed = ds->RemoveField(ds->FieldByName("ID"));
    ds->NewField<TIntegerField>("ID");
    ds->Open();
    // NAME gets no field, because default fields are not created once a persistent one exists.
    EXPECT_EQ(ds->FieldCount(), 1) << "only the persistent fields";
    EXPECT_EQ(Id(*ds), 1);
    ds->Close();
    EXPECT_EQ(ds->FieldCount(), 1) << "persistent fields stay after close";
}

TEST(DataSetNavigation, BothWaysWithEndFlagsAndNumbers)
{
    auto ds = People(5);
    ds->Open();
    EXPECT_EQ(ds->RecordCount(), 5);
    std::vector<int> seen;
    // Eof turns on only when Next finds no further record, not on arrival at the last one. That is
    // why the loop still sees record 5, and why RecNo stays 5 afterwards.
    for (; !ds->Eof(); ds->Next())
        seen.push_back(Id(*ds));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ds->RecNo(), 5);

    seen.clear();
    for (ds->Last(); !ds->Bof(); ds->Prior())
        seen.push_back(Id(*ds));
    EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(ds->RecNo(), 1);

    // The result is the distance really moved: from record 1, ten steps are asked for and four
    // reach record 5. Running into the end also sets Eof.
    EXPECT_EQ(ds->MoveBy(10), 4) << "stops at the last record";
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(-2), -2);
    EXPECT_EQ(Id(*ds), 3);
    ds->SetRecNo(2);
    EXPECT_EQ(Id(*ds), 2);
    EXPECT_EQ(ds->RecNo(), 2);
}

TEST(DataSetNavigation, ScrollEventsOnlyWhenTheCursorCanMove)
{
    auto ds = People(2);
    ds->Open();
    auto logged = LogEvents(*ds);
    Log& log = *logged;
    ds->Next();
    EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll"}));
    log.clear();
    ds->Next();  // reaches the end flag
    ds->Next();  // already at the end: nothing moves
    // The first Next finds no third record but still turns Eof on, which counts as a scroll. The
    // second finds Eof already set and fires only BeforeScroll, so that event alone does not mean
    // the cursor moved.
    EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll", "BeforeScroll"}));
}

TEST(DataSetBookmarks, TakeGoCompareAndValidate)
{
    auto ds = People(6);
    ds->Open();
    ds->MoveBy(2);
    const TBookmark third = ds->GetBookmark();
    ds->Last();
    const TBookmark last = ds->GetBookmark();
    EXPECT_EQ(ds->CompareBookmarks(third, last), -1);
    EXPECT_EQ(ds->CompareBookmarks(last, third), 1);
    EXPECT_EQ(ds->CompareBookmarks(third, third), 0);
    // An empty bookmark compared with a real one gives 1, the same result as a later record
    // compared with an earlier one.
    EXPECT_EQ(ds->CompareBookmarks(TBookmark{}, third), 1);

    ds->GotoBookmark(third);
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_TRUE(ds->BookmarkValid(third));
    ds->Delete();
    // After the delete, record number 3 is the one with ID 4, yet the bookmark is invalid. It
    // stands for the record itself, not for its position.
    EXPECT_FALSE(ds->BookmarkValid(third));
    EXPECT_THROW(ds->GotoBookmark(third), EDatabaseError);
    EXPECT_EQ(Id(*ds), 4) << "a failed goto leaves a usable cursor";
}

TEST(DataSetSearch, LocateWithOptions)
{
    // With twelve rows, "Name1" is also the start of Name10, Name11 and Name12, so the partial-key
    // cases show that the first match in record order wins.
    auto ds = People(12);
    ds->Open();
    struct Case {
        const char* key;
        TLocateOptions options;
        int expectedId;  // 0: not found
    } cases[] = {
        {"Name7", 0, 7},
        {"name7", 0, 0},
        {"name7", loCaseInsensitive, 7},
        {"Name1", loPartialKey, 1},
        {"NAME1", loCaseInsensitive | loPartialKey, 1},
        {"Name12", 0, 12},
        {"Name", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts each case from record 5. Finding Name1 from there shows that the search also
        // covers records before the current one. The move comes before LogEvents, so its scroll
        // events do not reach the new log.
        ds->SetRecNo(5);
        auto logged = LogEvents(*ds);
        Log& log = *logged;
        const bool found = ds->Locate("NAME", TVariant(c.key), c.options);
        EXPECT_EQ(found, c.expectedId != 0) << c.key;
        EXPECT_EQ(Id(*ds), c.expectedId ? c.expectedId : 5) << c.key << ": not found stays where it was";
        // BeforeScroll fires before the outcome is known, and AfterScroll follows only when a
        // record was found.
        EXPECT_EQ(log, (found ? Log{"BeforeScroll", "AfterScroll"} : Log{"BeforeScroll"})) << c.key;
    }
    // Several key fields go in one list parted by semicolons, with the values in the same order. A
    // record must match on all of them: 9 with Name9 is found, 9 with Name8 is not.
    EXPECT_TRUE(ds->Locate("ID;NAME", TVarArray{TVariant(9), TVariant("Name9")}, 0));
    EXPECT_FALSE(ds->Locate("ID;NAME", TVarArray{TVariant(9), TVariant("Name8")}, 0));
    EXPECT_TRUE(ds->Locate("ID", TVariant("11"), 0)) << "key text against an integer field";
    EXPECT_EQ(Id(*ds), 11);
    EXPECT_THROW(ds->Locate("NOPE", TVariant(1), 0), EDatabaseError);
    ds->BeforeScroll = ds->AfterScroll = nullptr;
}

TEST(DataSetSearch, LookupReturnsValuesWithoutMoving)
{
    auto ds = People(8);
    ds->Open();
    ds->SetRecNo(3);
    auto logged = LogEvents(*ds);
    Log& log = *logged;
    EXPECT_EQ(ds->Lookup("ID", {TVariant(6)}, "NAME"), TVarArray{TVariant("Name6")});
    // The values come back in the order of the result list, whatever the column order. When no
    // record matches, the array is empty, as the next check shows.
    EXPECT_EQ(ds->Lookup("ID", {TVariant(6)}, "NAME;ID"), (TVarArray{TVariant("Name6"), TVariant(6)}));
    EXPECT_TRUE(ds->Lookup("ID", {TVariant(60)}, "NAME").empty());
    EXPECT_EQ(Id(*ds), 3);
    EXPECT_TRUE(log.empty()) << "lookup fires no scroll events";
}

TEST(DataSetFilter, OnFilterRecordDecidesWhatIsSeen)
{
    auto ds = People(7);
    // While the filter runs, the fields read the record being judged, not the current one. Of the
    // IDs 1 to 7 this accepts 2, 4 and 6, which gives the count of 3 below.
    ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
        EXPECT_EQ(d.State(), dsFilter);
        accept = d.FieldByName("ID").AsInteger() % 2 == 0;
    };
    ds->Open();
    ds->SetFiltered(true);
    EXPECT_EQ(ds->RecordCount(), 3);
    std::vector<int> seen;
    for (ds->First(); !ds->Eof(); ds->Next())
        seen.push_back(Id(*ds));
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6}));
    seen.clear();
    for (ds->Last(); !ds->Bof(); ds->Prior())
        seen.push_back(Id(*ds));
    EXPECT_EQ(seen, (std::vector<int>{6, 4, 2}));
    EXPECT_FALSE(ds->Locate("ID", TVariant(3), 0)) << "hidden records are not found";

    ds->OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
    ds->SetFiltered(true);
    EXPECT_TRUE(ds->IsEmpty());
    // With no visible record a field reads as null and does not throw, unlike a field of a closed
    // dataset.
    EXPECT_TRUE(ds->FieldByName("ID").IsNull());
    ds->SetFiltered(false);
    EXPECT_EQ(Id(*ds), 1);
    EXPECT_EQ(ds->RecordCount(), 7);
}

TEST(DataSetEditing, EditPostAndCancelWithTheirEvents)
{
    auto ds = People(3);
    ds->Open();
    ds->Next();
    auto logged = LogEvents(*ds);
    Log& log = *logged;
    ds->Edit();
    EXPECT_EQ(ds->State(), dsEdit);
    ds->FieldByName("NAME").SetAsString("Bob");
    EXPECT_TRUE(ds->Modified());
    // During an edit the field keeps the value from before the change next to the new one.
    EXPECT_EQ(ds->FieldByName("NAME").OldValue(), TVariant("Name2"));
    ds->Post();
    EXPECT_EQ(log, (Log{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Bob");

    log.clear();
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("Carl");
    ds->Cancel();
    EXPECT_EQ(log, (Log{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
    // Cancel goes back to the last posted value, "Bob", not to the "Name2" the test began with.
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Bob");

    // Moving while editing posts the change first.
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("Dora");
    ds->Next();
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Dora");
    EXPECT_THROW(ds->FieldByName("NAME").SetAsString("x"), EDatabaseError) << "not editing";
}

TEST(DataSetEditing, InsertAppendDeleteAndPositions)
{
    auto ds = People(3);
    ds->Open();
    ds->SetRecNo(2);
    auto logged = LogEvents(*ds);
    Log& log = *logged;
    ds->Insert();
    // An insert leaves the current record for a new one, so scroll events appear among the insert
    // events. OnNewRecord comes before AfterInsert, so default values set there are in place when
    // AfterInsert runs.
    EXPECT_EQ(log, (Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
    EXPECT_TRUE(ds->FieldByName("ID").IsNull());
    ds->FieldByName("ID").SetAsInteger(10);
    ds->Post();
    EXPECT_EQ(Id(*ds), 10);
    EXPECT_EQ(ds->RecNo(), 2) << "inserted before the record that was current";

    ds->Insert();
    ds->Cancel();
    EXPECT_EQ(Id(*ds), 10) << "a cancelled insert returns to the record it stood before";

    ds->Append();
    ds->FieldByName("ID").SetAsInteger(20);
    ds->Post();
    // The IDs now run 1, 10, 2, 3, 20, so the appended record is number 5.
    EXPECT_EQ(ds->RecNo(), 5);

    // Fills the fields in order and posts at once, so the count rises without a call to Post.
    ds->AppendRecord({TVariant(30), TVariant("Thirty")});
    EXPECT_EQ(ds->RecordCount(), 6);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Thirty");

    log.clear();
    ds->First();
    ds->Delete();
    // The first two entries come from First and the other four from Delete. Deleting brings
    // another record under the cursor, so it reports a scroll as well.
    EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll", "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
    EXPECT_EQ(Id(*ds), 10);
    ds->Last();
    ds->Delete();
    EXPECT_EQ(Id(*ds), 20) << "deleting the last record moves to the one before";
    // Works because a delete leaves the cursor on a remaining record while there is one, so the
    // next Delete has something to act on.
    while (!ds->IsEmpty())
        ds->Delete();
    EXPECT_THROW(ds->Delete(), EDatabaseError);
    ds->Edit();  // an empty dataset edits by inserting
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName("ID").SetAsInteger(1);
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(DataSetEditing, PostErrorsGoToTheErrorEvent)
{
    auto ds = People(1);
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("x");
    ds->FailPost = true;
    int calls = 0;
    ds->OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
        ++calls;
        // The first failure makes calls 1 and keeps FailPost on, so the retry fails too. The
        // second makes calls 2 and turns it off, so the third attempt succeeds: two handler calls,
        // three attempts.
        static_cast<TMemDataSet&>(d).FailPost = calls < 2;
        action = daRetry;
    };
    ds->Post();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ds->PostAttempts, 3);
    EXPECT_EQ(ds->State(), dsBrowse);

    ds->Edit();
    ds->FieldByName("NAME").SetAsString("y");
    ds->FailPost = true;
    // With daAbort the caller gets EAbort in place of the original error. Without a handler, as
    // further down, the EDatabaseError itself comes through.
    ds->OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsEdit) << "a failed post keeps editing";
    ds->OnPostError = nullptr;
    // Posts again without a new Edit, which works because the failed post left the dataset in
    // dsEdit. FailPost is still on, so this attempt fails as well.
    EXPECT_THROW(ds->Post(), EDatabaseError);
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "x");
}

TEST(DataSetEditing, RequiredAndReadOnlyFields)
{
    auto ds = People(1);
    ds->NewField<TIntegerField>("ID").Required = true;
    ds->NewField<TStringField>("NAME", 10).ReadOnly = true;
    ds->Open();
    EXPECT_THROW(ds->FieldByName("NAME").SetAsString("x"), EDatabaseError);
    ds->Append();
    try {
        // Required is checked when the record is posted, not when it is appended, so the empty ID
        // goes unnoticed until here.
        ds->Post();
        FAIL() << "required field";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'ID' must have a value");
    }
    EXPECT_EQ(ds->State(), dsInsert);
    // The failed post left the new record pending. Cancel drops it, and the count is back to 1.
    ds->Cancel();
    EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(DataSetCalcFields, CalculatedAndLookupFields)
{
    auto cities = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::Column>{{"CODE", ftInteger}, {"CITY", ftString, 12}});
    cities->AddRow({TVariant(1), TVariant("Oslo")});
    cities->AddRow({TVariant(2), TVariant("Lima")});
    cities->Open();
    // Parks the lookup dataset on Lima, CODE 2, so the check after the loop can tell whether the
    // lookups moved it.
    cities->Last();

    TMemDataSet ds({{"ID", ftInteger}, {"CODE", ftInteger}});
    ds.AddRow({TVariant(1), TVariant(2)});
    ds.AddRow({TVariant(2), TVariant(1)});
    ds.AddRow({TVariant(3), TVariant(7)});
    ds.NewField<TIntegerField>("ID");
    ds.NewField<TIntegerField>("CODE");
    auto& twice = ds.NewField<TIntegerField>("TWICE");
    twice.SetFieldKind(fkCalculated);
    auto& city = ds.NewField<TStringField>("CITY", 12);
    city.SetFieldKind(fkLookup);
    // A plain pointer to a dataset declared before ds, and so destroyed after it.
    city.LookupDataSet = cities.get();
    // KeyFields names the field in this dataset and LookupKeyFields the one it is matched with in
    // cities. The CITY of the matching record becomes the value.
    city.KeyFields = "CODE";
    city.LookupKeyFields = "CODE";
    city.LookupResultField = "CITY";
    int calcs = 0;
    ds.OnCalcFields = [&](TDataSet& d) {
        ++calcs;
        EXPECT_EQ(d.State(), dsCalcFields);
        d.FieldByName("TWICE").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
    };
    ds.Open();
    // The two non-stored fields take 19 bytes: one extra byte each, plus 4 for the integer and 13
    // for a string of 12 characters.
    EXPECT_EQ(ds.CalcFieldsSize(), (1 + 4) + (1 + 13));
    std::vector<std::string> rows;
    for (; !ds.Eof(); ds.Next())
        rows.push_back(twice.AsString() + " " + city.AsString());
    // ID 1 has CODE 2 and gives "2 Lima", ID 2 has CODE 1 and gives "4 Oslo". CODE 7 matches no
    // city, and the null reads as empty text.
    EXPECT_EQ(rows, (std::vector<std::string>{"2 Lima", "4 Oslo", "6 "}));
    EXPECT_TRUE(city.IsNull()) << "no matching city";
    EXPECT_EQ(cities->FieldByName("CODE").AsInteger(), 2) << "the lookup dataset stays where it was";

    ds.First();
    ds.Edit();
    const int before = calcs;
    ds.FieldByName("ID").SetAsInteger(21);
    // Asks only for more calls than before, since the exact number of recalculations is not part
    // of what is promised.
    EXPECT_GT(calcs, before);
    EXPECT_EQ(twice.AsInteger(), 42) << "recalculated when a field changes";
    ds.AutoCalcFields = false;
    ds.FieldByName("ID").SetAsInteger(5);
    // With AutoCalcFields off, the new ID of 5 leaves the old 42 in place until Post brings the
    // record in again and gives 10.
    EXPECT_EQ(twice.AsInteger(), 42);
    ds.Post();
    EXPECT_EQ(twice.AsInteger(), 10) << "recalculated when the record is read again";
}

TEST(DataSetBlobs, MemoContentThroughStreams)
{
    TMemDataSet ds({{"ID", ftInteger}, {"NOTE", ftMemo}});
    ds.AddRow({TVariant(1), TVariant("first note")});
    ds.AddRow({TVariant(2), TVariant::Null()});
    ds.Open();
    // The reference is kept across moves and edits. It is one field object that reads whichever
    // record is current.
    TField& note = ds.FieldByName("NOTE");
    EXPECT_TRUE(note.IsBlob());
    EXPECT_EQ(note.AsString(), "first note");
    EXPECT_EQ(note.Text(), "first note");
    // DisplayText gives a fixed placeholder for a memo, while Text above gives the content.
    EXPECT_EQ(note.DisplayText(), "(MEMO)");
    EXPECT_THROW(note.SetAsString("x"), EDatabaseError) << "writing outside edit";
    ds.Next();
    EXPECT_TRUE(note.IsNull());
    EXPECT_EQ(note.Value(), TVariant::Null());
    ds.Edit();
    note.SetAsString("second");
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    // Looks at the stored row directly, by zero-based row and column, so it proves that the post
    // reached the data and not just the edit buffer.
    EXPECT_EQ(ds.RowBlob(1, 1), "second");
    EXPECT_FALSE(ds.RowIsNull(1, 1));
    ds.Edit();
    // Empties the memo without posting. Cancel must bring "second" back, so memo changes may not
    // reach the stored row before Post.
    note.SetAsString("");
    ds.Cancel();
    EXPECT_EQ(note.AsString(), "second");
}
