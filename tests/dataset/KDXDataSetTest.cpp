// The buffered dataset against a real embedded database: navigation, the record
// cache and fetching on demand, bookmarks, locate and lookup, filtering, reopening,
// unidirectional mode, every column type read through fields, and the reaction to
// the end of the read transaction.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "platform/FormatSettings.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>

using namespace qv;
using namespace qv::test;

namespace {

// Row 1 of ALLTYPES fills its columns except BIN; row 2 gives just ID and VNN, so its other
// columns are NULL. B holds 2^53 + 1, a value a double cannot represent, and V ends in two blanks
// to show trimming. In T, GRP is ID mod 3: rows 3, 6, 9 have 0, rows 1, 4, 7, 10 have 1 and rows
// 2, 5, 8 have 2. BIG is long enough to tell a partly filled cache from a full one. The set term
// lines let the block contain semicolons.
const char* const Schema = R"(
create domain D_BOOLEAN as smallint;
create table ALLTYPES (
  ID integer not null primary key,
  S smallint, I integer, B bigint,
  N2 numeric(9,2), N18 numeric(18,2),
  F float, D double precision,
  DT date, TM time, TS timestamp,
  C char(10), V varchar(10), VNN varchar(10) default '' not null,
  MEMO blob sub_type text character set WIN1251, BIN blob sub_type binary,
  FLAG boolean, YESNO D_BOOLEAN);
insert into ALLTYPES values (1, -7, 100000, 9007199254740993, 12.34, 12.34, 1.5, 2.25,
  '2024-02-29', '13:45:10.1230', '2024-02-29 13:45:10.1230', 'ab', 'ab  ', 'x', 'memo text', null, true, 1);
insert into ALLTYPES (ID, VNN) values (2, '');
create table T (ID integer not null primary key, NAME varchar(20), GRP integer);
create table BIG (ID integer not null primary key);
set term ^ ;
execute block as declare i integer = 1; begin
  while (i <= 10) do begin insert into T values (:i, 'name' || :i, mod(:i, 3)); i = i + 1; end
  i = 1;
  while (i <= 100000) do begin insert into BIG values (:i); i = i + 1; end
end^
set term ; ^
)";

class DataSetTest : public DataSetOnFileTest<TKDXDataSet> {
protected:
    // GoogleTest calls this once before the first test of the suite, so the tests share one file.
    // A test that posts and commits changes would alter the rows the others count on.
    static void SetUpTestSuite() { CreateFile(Schema); }

    // GoogleTest builds a new fixture object for each test, so this member is in place before the
    // body runs. Expected texts such as 2024-02-29 depend on it.
    IsoFormatSettings isoTexts_;
};

TEST_F(DataSetTest, NavigatesBothWaysWithRecordNumbersAndBookmarks)
{
    OpenOn("select ID, NAME from T order by ID");
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "name1");
    ds.Next();
    ds.Next();
    // Two steps from record 1 reach ID 3, and the bookmark taken here serves for the comparisons
    // and the jump back further down.
    EXPECT_EQ(ds.Fields(0).AsInteger(), 3);
    const TBookmark third = ds.GetBookmark();
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 10);
    EXPECT_EQ(ds.RecordCount(), 10);
    ds.Prior();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 9);
    const TBookmark ninth = ds.GetBookmark();
    // Comparison follows row order: 3 before 9 gives -1, and swapping the arguments gives 1. An
    // empty bookmark sorts after a filled one, and two empty ones are equal.
    EXPECT_EQ(ds.CompareBookmarks(third, ninth), -1);
    EXPECT_EQ(ds.CompareBookmarks(ninth, third), 1);
    EXPECT_EQ(ds.CompareBookmarks({}, third), 1);
    EXPECT_EQ(ds.CompareBookmarks(third, {}), -1);
    EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
    EXPECT_TRUE(ds.BookmarkValid(third));
    // This bookmark is put together by hand instead of coming from GetBookmark, and it matches
    // none of the ten rows.
    EXPECT_FALSE(ds.BookmarkValid(TBookmark{10, 0, 0, 0}));
    ds.GotoBookmark(third);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 3);
    ds.First();
    // Stepping back from the first record raises no error: Bof becomes true and record 1 stays
    // current.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.Fields(0).AsInteger(), 1);
    // Record numbers at and beyond both ends.
    ds.SetRecNo(0);
    EXPECT_EQ(ds.RecNo(), 1);
    // Out-of-range numbers are clamped rather than refused: 0 leads to record 1 and 1000 to record
    // 10, the last one.
    ds.SetRecNo(1000);
    EXPECT_EQ(ds.RecNo(), 10);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 10);
}

TEST_F(DataSetTest, FetchesOnDemandAndFetchAllKeepsTheCurrentRecord)
{
    int scrolls = 0;
    // The handler is attached before opening, so the count also takes in scrolls from opening and
    // from the moves; it is reset before the part that checks it.
    ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
    OpenOn("select ID from BIG order by ID");
    // Opening reads a first portion of the 100000 rows. The exact size is left open here, with
    // fewer than 100 as the bound.
    EXPECT_LT(ds.CachedCount(), 100);
    EXPECT_EQ(ds.RecordCount(), ds.CachedCount());  // counting does not fetch
    // MoveBy is relative: 40 steps on from record 1 give record 41, still within the bound on
    // cached rows.
    ds.MoveBy(40);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 41);
    EXPECT_LT(ds.CachedCount(), 100);
    // Fetching the rest appends to the cache and may move its memory, yet record 41 must stay
    // current and readable.
    ds.FetchAllRecords();
    EXPECT_EQ(ds.CachedCount(), 100000);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 41);
    // The cache is trimmed to the records held after the end of data.
    EXPECT_EQ(ds.CacheAllocated(), static_cast<size_t>(100000) * static_cast<size_t>(ds.RecordSize()));
    ds.SetRecNo(99999);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 99999);

    // While scroll events are disabled navigation fires none.
    scrolls = 0;
    // One disable is followed by two enables. The surplus call must leave the counter at 0, so
    // that the Next after the check fires exactly one event.
    ds.DisableScrollEvents();
    ds.First();
    ds.Next();
    ds.EnableScrollEvents();
    ds.EnableScrollEvents();  // not below 0
    EXPECT_EQ(scrolls, 0);
    ds.Next();
    EXPECT_EQ(scrolls, 1);
}

// An empty result is at its end from the start, has record number 0 and accepts Next without an
// error.
TEST_F(DataSetTest, EmptyResultAnswersEndAndKeepsOneSpareRecord)
{
    OpenOn("select ID, NAME from T where ID < 0");
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    // The spare record gives the fields something to read: NAME answers NULL although there is no
    // current row.
    EXPECT_EQ(ds.CacheAllocated(), static_cast<size_t>(ds.RecordSize()));
    EXPECT_TRUE(ds.FieldByName("NAME").IsNull());
    // With an insert statement ten spare records stay for inserts.
    ds.Close();
    ds.SetInsertSQL({"insert into T (ID, NAME) values (:ID, :NAME)"});
    ds.Open();
    // The insert statement is assigned while the dataset is closed, and the larger reserve shows
    // up at the next Open even though the result is still empty.
    EXPECT_EQ(ds.CacheAllocated(), static_cast<size_t>(10 * ds.RecordSize()));
}

// Zero and negative sizes are replaced by 32 instead of raising an error, while a positive value
// such as 7 is stored unchanged.
TEST_F(DataSetTest, BufferChunksBelowOneStoresTheDefault)
{
    for (int value : {0, -5}) {
        ds.SetBufferChunks(value);
        EXPECT_EQ(ds.BufferChunks(), 32);
    }
    ds.SetBufferChunks(7);
    EXPECT_EQ(ds.BufferChunks(), 7);
}

TEST_F(DataSetTest, LocateWithEveryOption)
{
    OpenOn("select ID, NAME, GRP from T order by ID");
    // One search per entry. The keys pair up with the semicolon-separated field names by position,
    // and the options are bit flags, with 0 meaning an exact match.
    struct Case {
        std::string fields;
        TVarArray keys;
        TLocateOptions options;
        int expected;  // ID found, 0 for none
    };
    // The wildcard *e1? finds name10 and not name1, because the question mark needs one more
    // character after the 1. The partial key name1 fits both names and stops at the first. With
    // two fields both keys must match: row 5 has GRP 2, so asking for GRP 1 with NAME5 finds
    // nothing. A NULL key finds nothing either, since no name is NULL.
    const Case cases[] = {
        {"ID", {TVariant(int32_t{7})}, 0, 7},
        {"NAME", {TVariant("NAME4")}, 0, 0},
        {"NAME", {TVariant("NAME4")}, loCaseInsensitive, 4},
        {"NAME", {TVariant("name1")}, loPartialKey, 1},
        {"NAME", {TVariant("name1")}, 0, 1},
        {"NAME", {TVariant("*e1?")}, loWildcards, 10},
        {"GRP;NAME", {TVariant(int32_t{2}), TVariant("NAME5")}, loCaseInsensitive, 5},
        {"GRP;NAME", {TVariant(int32_t{1}), TVariant("NAME5")}, loCaseInsensitive, 0},
        {"NAME", {TVariant::Null()}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields + " " + std::to_string(c.options));
        // Starting from record 2 makes a miss recognizable, as no case expects ID 2. It also shows
        // that the search covers rows before the current one, because two cases must find ID 1.
        ds.SetRecNo(2);
        const bool found = ds.LocateWithOptions(c.fields, c.keys, c.options);
        EXPECT_EQ(found, c.expected != 0);
        // Not found leaves the previous record current.
        EXPECT_EQ(ds.FieldByName("ID").AsInteger(), c.expected ? c.expected : 2);
    }
}

TEST_F(DataSetTest, CaseInsensitiveLocateFoldsCyrillic)
{
    // Row 3 holds "moskva" in lower-case WIN1251 letters; the key is upper case.
    OpenOn("select ID, case when ID = 3 then '\xEC\xEE\xF1\xEA\xE2\xE0' else NAME end as NAME from T order by ID");
    // In WIN1251 these capital letters differ from the small ones by 0x20 per byte, all above the
    // ASCII range. An exact comparison therefore fails, and folding limited to ASCII would fail as
    // well.
    EXPECT_FALSE(ds.Locate("NAME", TVariant("\xCC\xCE\xD1\xCA\xC2\xC0"), 0));
    EXPECT_TRUE(ds.Locate("NAME", TVariant("\xCC\xCE\xD1\xCA\xC2\xC0"), loCaseInsensitive));
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
    // The key is the first three letters of the six, so folding must also work when just the
    // beginning of the text is compared.
    EXPECT_TRUE(ds.Locate("NAME", TVariant("\xCC\xCE\xD1"), loCaseInsensitive | loPartialKey));
}

TEST_F(DataSetTest, LocateFiresAfterScrollOnlyWhenFound)
{
    OpenOn("select ID, NAME from T order by ID");
    int before = 0, after = 0;
    ds.BeforeScroll = [&](TDataSet&) { ++before; };
    ds.AfterScroll = [&](TDataSet&) { ++after; };
    // A successful Locate fires each of the two scroll events once. After the failed one the
    // after-scroll count is still 1 and record 3 is still current.
    EXPECT_TRUE(ds.Locate("NAME", TVariant("NAME3"), loCaseInsensitive));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(ds.Locate("NAME", TVariant("none"), 0));
    EXPECT_EQ(after, 1);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
    // LocateWithOptions keeps its after-scroll step quiet.
    EXPECT_TRUE(ds.LocateWithOptions("ID", {TVariant(int32_t{5})}, 0));
    EXPECT_EQ(after, 1);

    // A scroll event that fails leaves the controls enabled.
    ds.BeforeScroll = [](TDataSet&) { throw std::runtime_error("no scrolling now"); };
    EXPECT_THROW(ds.Locate("NAME", TVariant("NAME2"), 0), std::runtime_error);
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_THROW(ds.LocateWithOptions("NAME", {TVariant("NAME2")}, 0), std::runtime_error);
    EXPECT_FALSE(ds.ControlsDisabled());
    // The throwing before-scroll handler has to go first, or the next Locate would fail there and
    // never reach the after-scroll handler.
    ds.BeforeScroll = nullptr;
    ds.AfterScroll = [](TDataSet&) { throw std::runtime_error("no scrolling now"); };
    EXPECT_THROW(ds.Locate("NAME", TVariant("NAME2"), loCaseInsensitive), std::runtime_error);
    EXPECT_FALSE(ds.ControlsDisabled());
    // The after-scroll event runs when the move is already done, so its exception does not take
    // the record back: the dataset stands on ID 2, not on ID 3 or 5 from before.
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
}

TEST_F(DataSetTest, InSortedLocateBisectsAndNearestStopsAtTheInsertionPoint)
{
    // loInSorted relies on rows ordered by the key, hence the order by. The result holds the even
    // numbers 2 to 100000, which leaves each odd number as a gap to search for.
    OpenOn("select ID from BIG where mod(ID, 2) = 0 order by ID");
    EXPECT_TRUE(ds.LocateWithOptions("ID", {TVariant(int32_t{77778})}, loInSorted));
    EXPECT_EQ(ds.Fields(0).AsInteger(), 77778);
    // With loNearest a miss still moves the dataset. 1001 is absent, so the call returns false and
    // stops at 1002, the first row not below the key.
    EXPECT_FALSE(ds.LocateWithOptions("ID", {TVariant(int32_t{1001})}, loInSorted | loNearest));
    EXPECT_EQ(ds.Fields(0).AsInteger(), 1002);
    // The first row is the edge of the bisection, where a wrong lower bound would miss it.
    EXPECT_TRUE(ds.LocateWithOptions("ID", {TVariant(int32_t{2})}, loInSorted));
    EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(DataSetTest, LookupReturnsResultFieldsAndKeepsTheRecord)
{
    OpenOn("select ID, NAME from T order by ID");
    ds.SetRecNo(4);
    // Lookup reads NAME from row 8 and returns one value per result field, while record 4 stays
    // current. The size is asserted first because the element is read right after.
    const TVarArray found = ds.Lookup("ID", {TVariant(int32_t{8})}, "NAME");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(VarToStr(found[0]), "name8");
    // A key that is not found gives an empty array, which differs from an array holding one NULL.
    EXPECT_TRUE(ds.Lookup("ID", {TVariant(int32_t{99})}, "NAME").empty());
    EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetTest, FilterEventHidesRecords)
{
    OpenOn("select ID, GRP from T order by ID");
    // The handler reads GRP of the row being tested, not of the row that is current for the user,
    // and accepts rows 3, 6 and 9.
    ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("GRP").AsInteger() == 0; };
    ds.SetFiltered(true);
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(ds.Fields(0).AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{3, 6, 9}));
    // Moving backwards has to skip hidden rows too: Last stops at 9 instead of 10, and Prior goes
    // to 6 past rows 8 and 7.
    ds.Last();
    ds.Prior();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 6);
    // Turning the filter off from row 6 leads to the first record of the full result and does not
    // keep the current row.
    ds.SetFiltered(false);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 1);
}

TEST_F(DataSetTest, ReopenRunsTheSelectWithNewParameters)
{
    ds.SetSelectSQLText("select ID, NAME from T where GRP = :G order by ID");
    // The parameters are reached by name before the first Open, so the statement is prepared
    // first.
    ds.Prepare();
    ds.SelectParams().ByName("G")->SetAsInteger(1);
    ds.Open();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 1);
    int opens = 0;
    // Attached after the first Open, so the counter sees just what Reopen does.
    ds.AfterOpen = [&](TDataSet&) { ++opens; };
    ds.SelectParams().ByName("G")->SetAsInteger(2);
    // With G = 2 the rows are 2, 5 and 8. Reopen must execute the select with the new value, since
    // rows 1, 4, 7 and 10 are still cached from G = 1.
    ds.Reopen(true);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.Last();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 8);
    // Nothing cached: a plain close and open.
    ds.SelectParams().ByName("G")->SetAsInteger(7);
    // No row has GRP 7, so this result is empty. The next Reopen starts from that empty dataset
    // and must still find rows 3, 6 and 9.
    ds.Reopen();
    EXPECT_TRUE(ds.IsEmpty());
    ds.SelectParams().ByName("G")->SetAsInteger(0);
    ds.Reopen();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 3);
}

TEST_F(DataSetTest, FilterStateReadsTextAsBrowsingDoes)
{
    // The filter state reads the cached row in place and into one reused buffer:
    // padding, trailing blanks and NULL after a longer value must read as AsString
    // does, through ReadString and through the in-place ReadFieldText alike.
    OpenOn("select ID, C, V from ALLTYPES order by ID");
    // The old content is longer than the stored texts, so a read that copies without setting the
    // length would leave its tail visible.
    std::string reused = "a longer value left over";
    // The view may point into the cached row or into the shared buffer, so it is copied into a
    // string before another read can change either. A false result stands for NULL.
    const auto inPlace = [&](const TField& field) {
        std::string_view text;
        return ds.ReadFieldText(field, reused, text) ? std::string(text) : std::string("<null>");
    };
    std::vector<std::string> filtered, filteredInPlace;
    ds.OnFilterRecord = [&](TDataSet& d, bool& accept) {
        for (const char* name : {"C", "V"}) {
            // The in-place read comes before ReadString because both use the same buffer, and each
            // must meet what the previous read left there.
            filteredInPlace.push_back(inPlace(d.FieldByName(name)));
            d.FieldByName(name).ReadString(reused);
            filtered.push_back(reused);
        }
        accept = true;
    };
    ds.SetFiltered(true);
    // Switching the filter on already runs the handler. Clearing the lists leaves just the calls
    // made by the loop, so they line up with what the loop collects.
    filtered.clear();
    filteredInPlace.clear();
    std::vector<std::string> browsed, browsedInPlace;
    for (ds.First(); !ds.Eof(); ds.Next())
        for (const char* name : {"C", "V"}) {
            browsed.push_back(ds.FieldByName(name).AsString());
            browsedInPlace.push_back(inPlace(ds.FieldByName(name)));
        }
    // Two rows with two columns give four entries in the order C, V, C, V. Entry 1 is V of row 1,
    // trimmed from two trailing blanks, and entry 3 is V of row 2, where NULL reads as an empty
    // text.
    ASSERT_EQ(browsed.size(), 4u);
    EXPECT_EQ(browsed[1], "ab");
    EXPECT_EQ(browsed[3], "");
    EXPECT_EQ(filtered, browsed);
    // Row 2 holds NULL in both: ReadFieldText tells NULL apart from an empty text.
    std::vector<std::string> expectedInPlace = browsed;
    expectedInPlace[2] = expectedInPlace[3] = "<null>";
    EXPECT_EQ(filteredInPlace, expectedInPlace);
    EXPECT_EQ(browsedInPlace, expectedInPlace);
}

TEST_F(DataSetTest, UniDirectionalKeepsTwoRecords)
{
    // The mode is chosen before opening, since an open dataset refuses to change it, as the last
    // check shows.
    ds.SetUniDirectional(true);
    OpenOn("select ID from BIG order by ID");
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i, ds.Next())
        seen.push_back(ds.Fields(0).AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    // The bound is two records however many rows have gone by, so earlier rows can no longer be
    // reached.
    EXPECT_LE(ds.CacheAllocated(), static_cast<size_t>(2 * ds.RecordSize()));
    // Last has to run through all 100000 rows, and the memory must not grow with them: three
    // records is the limit afterwards.
    ds.Last();
    EXPECT_EQ(ds.Fields(0).AsInteger(), 100000);
    EXPECT_LE(ds.CacheAllocated(), static_cast<size_t>(3 * ds.RecordSize()));
    EXPECT_EQ(ClientErrorOf([&] { ds.SetUniDirectional(false); }), ceSQLOpen);
}

TEST_F(DataSetTest, StopFetchingEndsFetchAllQuietly)
{
    // Record numbers count from 0 and the event comes after the row is stored. Stopping at number
    // 4 therefore keeps that row and leaves five in the cache.
    ds.AfterFetchRecord = [](TKDXQuery&, int recordNumber, bool& stop) { stop = recordNumber == 4; };
    OpenOn("select ID from BIG order by ID");
    ds.FetchAllRecords();
    EXPECT_EQ(ds.CachedCount(), 5);
    // Stopped before the server fetch: nothing more arrives.
    ds.Close();
    ds.AfterFetchRecord = nullptr;
    // Here the event comes before the fetch with the number of rows already held. At 3 it stops
    // the fourth row from being read, so three remain.
    ds.BeforeFetchRecord = [](TKDXQuery&, int fetched, bool& stop) { stop = fetched >= 3; };
    ds.Open();
    ds.FetchAllRecords();
    EXPECT_EQ(ds.CachedCount(), 3);
}

TEST_F(DataSetTest, EveryColumnTypeReadsThroughFields)
{
    OpenOn("select * from ALLTYPES order by ID");
    EXPECT_EQ(ds.FieldByName("S").AsInteger(), -7);
    EXPECT_EQ(ds.FieldByName("S").DataType(), ftSmallint);
    EXPECT_EQ(ds.FieldByName("I").AsInteger(), 100000);
    // The cast to a reference throws if the field has another class, so it also checks which class
    // the column gets.
    auto& big = dynamic_cast<TKDXBCDField&>(ds.FieldByName("B"));
    // As a double this value would become 9007199254740992. The text and the 64-bit integer show
    // that reading does not pass through floating point.
    EXPECT_EQ(big.AsString(), "9007199254740993");
    EXPECT_EQ(big.AsInt64(), INT64_C(9007199254740993));
    EXPECT_EQ(ds.FieldByName("N2").DataType(), ftFloat);
    EXPECT_DOUBLE_EQ(ds.FieldByName("N2").AsFloat(), 12.34);
    // A currency value is an integer scaled by 10000, so 12.34 reads as 123400. The narrower N2 is
    // a float field instead.
    EXPECT_EQ(ds.FieldByName("N18").AsCurrency(), 123400);
    EXPECT_EQ(ds.FieldByName("N18").AsString(), "12.34");
    EXPECT_DOUBLE_EQ(ds.FieldByName("F").AsFloat(), 1.5);
    EXPECT_DOUBLE_EQ(ds.FieldByName("D").AsFloat(), 2.25);
    EXPECT_EQ(ds.FieldByName("DT").AsString(), "2024-02-29");
    EXPECT_EQ(ds.FieldByName("TM").AsString(), "13:45:10");
    // Date-times count in days, so the tolerance of 1e-9 is under a tenth of a millisecond and
    // still catches a lost .123 second.
    EXPECT_NEAR(ds.FieldByName("TS").AsDateTime(), EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 123), 1e-9);
    EXPECT_EQ(ds.FieldByName("C").AsString(), "ab");
    EXPECT_EQ(ds.FieldByName("V").AsString(), "ab");
    EXPECT_EQ(ds.FieldByName("MEMO").AsString(), "memo text");
    EXPECT_TRUE(ds.FieldByName("BIN").IsNull());
    EXPECT_TRUE(ds.FieldByName("FLAG").AsBoolean());
    EXPECT_EQ(ds.FieldByName("YESNO").DataType(), ftBoolean);  // domain named BOOLEAN
    EXPECT_EQ(ds.FieldByName("YESNO").AsString(), "true");
    EXPECT_EQ(ds.FieldOrigin(ds.FieldByName("V")), "ALLTYPES.V");
    EXPECT_EQ(ds.FindFieldByColumn("MEMO"), &ds.FieldByName("MEMO"));

    ds.Next();  // a row of NULLs
    for (const char* name : {"S", "I", "B", "N2", "N18", "F", "D", "DT", "TM", "TS", "C", "V", "MEMO", "FLAG"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ds.FieldByName(name).IsNull());
        EXPECT_TRUE(ds.FieldByName(name).Value().IsNull());
    }
    // An empty text in a NOT NULL column must not be taken for NULL, although V beside it is NULL
    // and both read as an empty string.
    EXPECT_FALSE(ds.FieldByName("VNN").IsNull());
    EXPECT_EQ(ds.FieldByName("VNN").AsString(), "");

    // Without trimming a CHAR keeps its blanks; a VARCHAR is trimmed either way.
    ds.Close();
    ds.Options &= ~poTrimCharFields;
    ds.Open();
    // The column is char(10), so the two letters come back with eight blanks after them.
    EXPECT_EQ(ds.FieldByName("C").AsString(), "ab        ");
    EXPECT_EQ(ds.FieldByName("V").AsString(), "ab");
}

TEST_F(DataSetTest, WritingFieldsFollowsTheColumnRules)
{
    ds.SetUpdateSQL({"No Action"});  // editable; nothing is posted here
    OpenOn("select ID, N2, V, VNN, I, MEMO from ALLTYPES order by ID");
    auto& i = dynamic_cast<TKDXIntegerField&>(ds.FieldByName("I"));
    // As a time field the integer counts seconds and is shown and entered as hours and minutes.
    i.IsTimeField = true;
    // A blob stream for writing is refused while the dataset is merely browsing. The same call
    // works further down, after Edit.
    EXPECT_EQ(ClientErrorOf([&] { ds.CreateBlobStream(ds.FieldByName("MEMO"), TBlobStreamMode::bmWrite)->WriteAll("x"); }),
              ceNotEditing);
    ds.Edit();
    struct RoundCase {
        double written, stored;
    };
    // Values are rounded to the two decimals of the column, and an exact half goes to the even
    // digit: 0.125 becomes 0.12 and 0.375 becomes 0.38. The double nearest to -1.005 lies slightly
    // closer to zero than the half, so it becomes -1.0.
    for (const RoundCase& c : {RoundCase{0.125, 0.12}, RoundCase{0.375, 0.38}, RoundCase{-1.005, -1.0}}) {
        ds.FieldByName("N2").SetAsFloat(c.written);
        EXPECT_DOUBLE_EQ(ds.FieldByName("N2").AsFloat(), c.stored) << c.written;
    }
    // An empty text is stored as NULL in a nullable column. VNN cannot hold NULL and has an empty
    // default, so there it stays an empty text.
    ds.FieldByName("V").SetAsString("");
    EXPECT_TRUE(ds.FieldByName("V").IsNull());
    ds.FieldByName("VNN").SetAsString("");  // NOT NULL with default ''
    EXPECT_FALSE(ds.FieldByName("VNN").IsNull());
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the display drops the seconds. Entering
    // 1:02 gives 3720, and hours may pass 24, so 100:00 is 360000.
    i.SetAsInteger(3725);
    EXPECT_EQ(i.DisplayText(), "01:02");
    i.SetText("1:02");
    EXPECT_EQ(i.AsInteger(), 3720);
    i.SetText("100:00");
    EXPECT_EQ(i.AsInteger(), 360000);
    EXPECT_EQ(i.DisplayText(), "100:00");
    auto memo = ds.CreateBlobStream(ds.FieldByName("MEMO"), TBlobStreamMode::bmWrite);
    memo->WriteAll("new text");
    EXPECT_EQ(ds.FieldByName("MEMO").AsString(), "new text");
    // Cancel discards the edits, so the row in the shared file stays as the other tests expect it.
    ds.Cancel();
}

TEST_F(DataSetTest, BadInputRaisesAndLeavesTheDatasetUsable)
{
    EXPECT_THROW(ds.First(), EDatabaseError);  // closed
    EXPECT_EQ(ClientErrorOf([&] { ds.Open(); }), ceEmptyQuery);
    ds.SetSelectSQLText("select NOPE from T");
    // Errors found by the server arrive as another exception class than the client's own checks,
    // and the failed Open leaves the dataset closed.
    EXPECT_THROW(ds.Open(), EKDXInterBaseError);
    EXPECT_FALSE(ds.Active());
    OpenOn("select ID, NAME from T order by ID");
    EXPECT_THROW(ds.FieldByName("NOPE"), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("NAME").AsInteger(), EConvertError);
    // The statement and the database cannot be changed while the dataset is open, and the refusal
    // leaves the current record readable.
    EXPECT_EQ(ClientErrorOf([&] { ds.SetSelectSQLText("select 1 from T"); }), ceSQLOpen);
    EXPECT_EQ(ClientErrorOf([&] { ds.SetDatabase(nullptr); }), ceSQLOpen);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "name1");

    // A persistent text field shorter than its column.
    ds.Close();
    ds.SetSelectSQLText("select C from ALLTYPES");
    ds.Prepare();
    // The field allows 5 characters and the column is char(10). Reading fails because of the
    // declared sizes, although the longest text stored there has just two letters.
    ds.NewField<TKDXStringField>("C", 5);
    ds.Open();
    EXPECT_EQ(ClientErrorOf([&] { ds.FieldByName("C").AsString(); }), ceFieldSizeTooSmall);
    try {
        ds.FieldByName("C").AsString();
    } catch (const EKDXClientError& e) {
        EXPECT_STREQ(e.what(), "Field Size too small. Field ds.C");
    }
    ds.Close();
    // The field was created by hand, so it is taken out by hand as well, once the dataset is
    // closed.
    ds.RemoveField(ds.FieldByName("C"));

    TKDXDataSet lone;
    lone.SetSelectSQLText("select ID from T");
    // A missing database and an assigned but unopened one give different error codes, so callers
    // can tell the two apart.
    EXPECT_EQ(ClientErrorOf([&] { lone.Open(); }), ceDatabaseNotAssigned);
    TKDXDatabase closed;
    lone.SetDatabase(&closed);
    EXPECT_EQ(ClientErrorOf([&] { lone.Open(); }), ceDatabaseClosed);
}

TEST_F(DataSetTest, TransactionEndClosesOrKeepsTheDataset)
{
    OpenOn("select ID from BIG order by ID");
    // A real commit ends the read transaction and closes the dataset, whose remaining rows could
    // no longer be fetched. CommitRetaining keeps the transaction context, so the dataset stays
    // open.
    tr.Commit();
    EXPECT_FALSE(ds.Active());
    ds.Open();  // starts the transaction again
    EXPECT_TRUE(ds.Active());
    tr.CommitRetaining();
    EXPECT_TRUE(ds.Active());

    ds.Close();
    ds.SetCachedUpdates(true);
    ds.Open();
    ds.Next();
    // With cached updates the dataset survives the commit by holding its whole result: all 100000
    // rows are in the cache afterwards, and record 2 is still current.
    tr.Commit();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.CachedCount(), 100000);
    EXPECT_EQ(ds.Fields(0).AsInteger(), 2);
}

TEST_F(DataSetTest, RowsStoredIntoUsedSlotsReadBackExactly)
{
    // A one-way cache stores each row over the record two rows back: a shorter
    // text must not show the end of a longer one, and scaled numbers keep their
    // exact currency form, negative and at the edge of their scale.
    ds.SetUniDirectional(true);
    // The casts in the first select fix the column types for the whole union. Long and short
    // texts, NULL and an empty text alternate so that each reused record held something different:
    // abc goes over the long text, NULL over x, and q over a NULL.
    OpenOn("select cast('a much longer text' as varchar(30)) V, cast(-123456789012.5 as numeric(18,1)) N1, "
           "cast(-0.0001 as numeric(18,4)) N4 from rdb$database union all "
           "select 'x', 922337203685477.5, 0.0009 from rdb$database union all "
           "select 'abc', -0.1, -99999999999999.9999 from rdb$database union all "
           "select null, 0, 12.345 from rdb$database union all "
           "select '', null, null from rdb$database union all "
           "select 'q', 99999999999999999.9, 0 from rdb$database");
    // Each entry holds the text, whether it is NULL, and N1 and N4 scaled by 10000. For example
    // 922337203685477.5 becomes 9223372036854775000, just under the largest 64-bit integer, and
    // -0.0001 becomes -1.
    const std::vector<std::tuple<std::string, bool, TCurrency, TCurrency>> expected = {
        {"a much longer text", false, -1234567890125000, -1},
        {"x", false, 9223372036854775000, 9},
        {"abc", false, -1000, -999999999999999999},
        {"", true, 0, 123450},
        {"", false, 0, 0},
        {"q", false, 0, 0},  // beyond the currency range: 0, as the statement reads it
    };
    size_t row = 0;
    for (; !ds.Eof(); ds.Next(), ++row) {
        // A surplus row must end the test here, before it indexes past the expected list; the
        // check after the loop catches missing rows.
        ASSERT_LT(row, expected.size());
        const auto& [text, textNull, n1, n4] = expected[row];
        SCOPED_TRACE(row);
        EXPECT_EQ(ds.FieldByName("V").AsString(), text);
        // NULL and empty both read as an empty text, so this flag alone tells rows 4 and 5 apart.
        EXPECT_EQ(ds.FieldByName("V").IsNull(), textNull);
        EXPECT_EQ(ds.FieldByName("N1").AsCurrency(), n1);
        EXPECT_EQ(ds.FieldByName("N4").AsCurrency(), n4);
    }
    EXPECT_EQ(row, expected.size());
}

} // namespace
