// Sorting the dataset's cached records against a real embedded WIN1251 database:
// several fields in both directions with NULLs, Cyrillic and letter case;
// refused sort items; moving one record; the order taken from ORDER BY and the
// bisecting lookup over it; sorting again after reopen; keeping a posted record
// in its sorted place.
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "platform/SystemMemory.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// WIN1251 bytes: Cyrillic capitals are 0xC0..0xDF and small letters 0xE0..0xFF,
// both in alphabet order, so comparing by character code keeps the alphabet and
// puts every capital before every small letter, as it does for Latin text.
const std::string Schema =
    "create table P (ID integer not null primary key, NAME varchar(20), GRP integer,\n"
    "  AMOUNT numeric(15,2), D double precision);\n"
    "create table N (ID integer not null primary key, NAME varchar(20));\n"
    "set term ^ ;\n"
    "execute block as declare i integer = 1; begin\n"
    "  while (i <= 40) do begin insert into N values (:i, 'n' || mod(:i * 7, 13)); i = i + 1; end\n"
    "end^\n"
    "set term ; ^\n";

// Inserted through the layer over a WIN1251 connection, so the bytes arrive as written.
const char* const Rows[] = {
    "insert into P values (1, '\xC1\xEE\xF0\xE8\xF1', 2, 10.50, 0.5)",
    "insert into P values (2, '\xE0\xED\xED\xE0', 1, -3.25, -2)",
    "insert into P values (3, '\xC0\xED\xED\xE0', 1, null, null)",
    "insert into P values (4, null, 2, 0, 1e10)",
    "insert into P values (5, 'Bob', 1, -100, -0.001)",
    "insert into P values (6, 'alice', null, 7, 3)",
    "insert into P values (7, '\xDF\xEA\xEE\xE2', 2, 10.5, -7.25)",
    "insert into P values (8, '\xC1\xEE\xF0', 1, null, 0)",
    "insert into P values (9, '\xFF\xED\xE0', null, 1000, null)",
    "insert into P values (10, '\xC0\xEB\xE5\xEA\xF1\xE0\xED\xE4\xF0', 2, -0.01, 100)",
    "insert into P values (11, '\xC0\xEB\xE5\xEA\xF1\xE0\xED\xE4\xF0\xE0', 1, 2, -100)"
};

const std::string AllColumns = "select ID, NAME, GRP, AMOUNT, D from P";

class SortTest : public DataSetOnFileTest<TKDXDataSet> {
protected:
    static void SetUpTestSuite()
    {
        CreateFile(Schema);
        TKDXDatabase db;
        TKDXTransaction tr;
        ConnectEmbedded(db, tr, file_->Path());
        tr.StartTransaction();
        TKDXQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        for (const char* row : Rows) {
            q.SetSQLText(row);
            q.ExecQuery();
        }
        tr.Commit();
        db.Close();
    }
    // IDs in the order of the cache, walking it through the dataset.
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        const TBookmark here = ds.GetBookmark();
        for (ds.First(); !ds.Eof(); ds.Next())
            ids.push_back(ds.FieldByName("ID").AsInteger());
        if (!here.empty())
            ds.GotoBookmark(here);
        return ids;
    }
    // Every cached record carries its own position as its record number.
    void ExpectRecordNumbersArePositions()
    {
        std::vector<char> record(static_cast<size_t>(ds.RecordSize()));
        for (int i = 0; i < ds.CachedCount(); ++i) {
            ds.ReadRecord(i, record.data());
            EXPECT_EQ(record::Number(record.data()), i) << "at position " << i;
        }
    }
};

TEST_F(SortTest, OrdersByFieldsInBothDirectionsWithNullsAndCyrillic)
{
    struct Case {
        const char* what;
        std::vector<TSortItem> fields;
        std::vector<bool> ascending;
        std::vector<int> ids;
        std::string names;
    };
    OpenOn(AllColumns + " order by ID");
    const std::vector<Case> cases = {
        {"text ascending: NULL, Latin capitals, small, Cyrillic capitals, small; prefix first",
         {"NAME"}, {true}, {4, 5, 6, 10, 11, 3, 8, 1, 7, 2, 9}, "NAME"},
        {"text descending: NULL last", {1}, {false}, {9, 2, 7, 1, 8, 3, 11, 10, 6, 5, 4}, "NAME"},
        {"integer ascending, then text descending", {TVariant("GRP"), &ds.FieldByName("NAME")}, {true, false},
         {9, 6, 2, 8, 3, 11, 5, 7, 1, 10, 4}, "GRP;NAME"},
        {"integer descending, then text ascending", {TVariant(int32_t{2}), "NAME"}, {false, true},
         {4, 10, 1, 7, 5, 11, 3, 8, 2, 6, 9}, "GRP;NAME"},
        {"numeric with negatives ascending, then ID descending", {"AMOUNT", "ID"}, {true, false},
         {8, 3, 5, 2, 10, 4, 11, 6, 7, 1, 9}, "AMOUNT;ID"},
        {"double descending, then ID", {"D", "ID"}, {false, true}, {4, 10, 6, 1, 8, 5, 2, 7, 11, 3, 9}, "D;ID"},
        {"integer alone, descending", {"ID"}, {false}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, "ID"},
        {"missing flag means ascending", {"ID"}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "ID"},
    };
    // With memory to spare an index is sorted; without, records are exchanged in
    // the cache. Both must give the same order.
    for (const bool shortOfMemory : {false, true}) {
    SCOPED_TRACE(shortOfMemory ? "records exchanged in place" : "index sorted");
    SetFreePhysicalMemoryProbe(shortOfMemory ? +[]() -> uint64_t { return 0; } : nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ds.SortRecords({"NAME", "ID"}, {true, true});
        ds.Locate("ID", TVariant(int32_t{7}), 0);
        ds.SortRecords(c.fields, c.ascending);
        EXPECT_EQ(Ids(), c.ids);
        EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 7) << "the current record stays current";
        EXPECT_TRUE(ds.Sorted());
        EXPECT_EQ(ds.SortedFieldNames(), c.names);
        ASSERT_EQ(ds.SortFieldCount(), static_cast<int>(c.fields.size()));
        const TSortFieldInfo first = ds.SortFieldInfo(1);
        EXPECT_EQ(first.IndexInFields, ds.FieldByName(first.FieldName).Index());
        EXPECT_EQ(first.SortPosition, 1);
        EXPECT_EQ(first.Ascending, c.ascending.empty() || c.ascending[0]);
        ExpectRecordNumbersArePositions();
    }
    }
    SetFreePhysicalMemoryProbe(nullptr);
    const TSortFieldInfo outside = ds.SortFieldInfo(2);
    EXPECT_EQ(outside.FieldName, "Unknown");
    EXPECT_EQ(outside.IndexInFields, -1);
    EXPECT_EQ(outside.SortPosition, -1);
    EXPECT_TRUE(outside.Ascending);
}

TEST_F(SortTest, LargeSortMatchesAnIndependentOrderAndFetchesTheRest)
{
    // 40 rows read 8 at a time: the sort fetches the rest first; many equal names
    // exercise the partitions with ties.
    ds.SetBufferChunks(8);
    OpenOn("select ID, NAME from N");
    ASSERT_LT(ds.CachedCount(), 40);
    ds.SortRecords({"NAME", "ID"}, {false, false});
    ASSERT_EQ(ds.CachedCount(), 40);
    std::vector<std::pair<std::string, int>> seen;
    for (ds.First(); !ds.Eof(); ds.Next())
        seen.emplace_back(ds.FieldByName("NAME").AsString(), ds.FieldByName("ID").AsInteger());
    std::vector<std::pair<std::string, int>> expected = seen;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a > b; });
    EXPECT_EQ(seen, expected);
    ExpectRecordNumbersArePositions();
}

TEST_F(SortTest, RefusedItemsRaiseAndLeaveEverythingAsItWas)
{
    OpenOn(AllColumns + " order by ID");
    ds.SortRecords({"ID"}, {false});
    const std::vector<int> before = Ids();
    ds.Locate("ID", TVariant(int32_t{4}), 0);
    struct Bad {
        std::vector<TSortItem> fields;
        std::string message;
    };
    TKDXDataSet other;
    const std::vector<Bad> bad = {
        {{"NAME", "NO_SUCH_FIELD"}, "Can't sort. Invalid parameter: Fields[1]"},
        {{TVariant(2.5)}, "Can't sort. Invalid parameter: Fields[0]"},
        {{"ID", "GRP", static_cast<const TField*>(nullptr)}, "Can't sort. Invalid parameter: Fields[2]"},
        {{"ID", 99}, "ds: List index out of bounds (99)"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        try {
            ds.SortRecords(b.fields, {true, true, true});
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), b.message);
        }
        EXPECT_EQ(Ids(), before);
        EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
        EXPECT_EQ(ds.SortedFieldNames(), "ID");
        EXPECT_EQ(ds.SortFieldInfo(1).Ascending, false);
        EXPECT_EQ(ds.UpdateRecordTypes(),
                  UpdateRecordType(cusUnmodified) | UpdateRecordType(cusModified) | UpdateRecordType(cusInserted));
    }

    ds.Close();
    EXPECT_THROW(ds.SortRecords({"ID"}, {true}), EDatabaseError);

    // One record: nothing to order, and nothing about the order changes.
    OpenOn(AllColumns + " where ID = 3");
    ds.SortRecords({"NAME"}, {true});
    EXPECT_EQ(ds.SortFieldCount(), 0);
    EXPECT_FALSE(ds.Sorted());
}

TEST_F(SortTest, MoveRecordShiftsTheRecordsBetweenAndKeepsTheCursorOnItsRecord)
{
    OpenOn(AllColumns + " order by ID");
    ds.SetRecNo(5);
    ds.MoveRecord(5, 2);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 5, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 5);
    ExpectRecordNumbersArePositions();

    // Toward the end, with the cursor on one of the records that shift.
    ds.Locate("ID", TVariant(int32_t{3}), 0);
    ds.MoveRecord(2, 6);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 6, 5, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
    // A record outside the shifted range keeps its place and stays current.
    ds.Locate("ID", TVariant(int32_t{9}), 0);
    ds.MoveRecord(6, 1);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 9);
    EXPECT_EQ(ds.RecNo(), 9);
    // Past the end goes to the last place.
    ds.MoveRecord(1, 100);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 5}));
    ExpectRecordNumbersArePositions();
}

TEST_F(SortTest, PersistentSortingSortsAgainAfterReopen)
{
    ds.Options |= poPersistentSorting;
    OpenOn(AllColumns + " order by ID");
    ds.SortRecords({"NAME"}, {false});
    ds.Close();
    ds.Open();
    EXPECT_EQ(Ids(), (std::vector<int>{9, 2, 7, 1, 8, 3, 11, 10, 6, 5, 4}));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Sorted());
    EXPECT_EQ(ds.SortedFieldNames(), "NAME");

    // Without the option the server's order comes back.
    ds.Options &= ~poPersistentSorting;
    ds.Close();
    ds.Open();
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // A new select text forgets the order.
    ds.Options |= poPersistentSorting;
    OpenOn(AllColumns + " order by ID desc");
    EXPECT_EQ(ds.SortFieldCount(), 0);
    EXPECT_FALSE(ds.Sorted());
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 11);
}

// The extended dataset reads the order after open; the base one offers the step.
class OrderInfoDataSet : public TKDXDataSet {
protected:
    void DoAfterOpen() override
    {
        if (PrepareOptions & psGetOrderInfo)
            ReadOrderInfo();
        TKDXDataSet::DoAfterOpen();
    }
};

TEST_F(SortTest, OrderInformationFromOrderByServesTheBisectingLookup)
{
    OrderInfoDataSet info;
    info.SetDatabase(&db);
    info.SetTransaction(&tr);
    struct Case {
        std::string sql;
        std::string names;
        std::vector<bool> ascending;
    };
    const std::vector<Case> cases = {
        {"select ID, NAME from N order by NAME desc, ID", "NAME;ID", {false, true}},
        {"select n.ID, n.NAME from N n order by n.NAME", "NAME", {true}},
        {"select ID, NAME from N order by 2 desc", "NAME", {false}},
        {"select ID, NAME from N order by ID + 1", "", {}},
        {"select ID, NAME from N", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        info.Close();
        info.SetSelectSQLText(c.sql);
        info.Open();
        EXPECT_EQ(info.SortedFieldNames(), c.names);
        ASSERT_EQ(info.SortFieldCount(), static_cast<int>(c.ascending.size()));
        for (size_t i = 0; i < c.ascending.size(); ++i)
            EXPECT_EQ(info.SortFieldInfo(static_cast<int>(i) + 1).Ascending, c.ascending[i]);
        EXPECT_FALSE(info.Sorted());
    }

    // Over 40 rows in NAME descending, ID ascending order, the lookup bisects with
    // the sort's directions and must find every row.
    info.Close();
    info.SetSelectSQLText("select ID, NAME from N order by NAME desc, ID");
    info.Open();
    std::vector<std::pair<std::string, int>> rows;
    for (info.First(); !info.Eof(); info.Next())
        rows.emplace_back(info.FieldByName("NAME").AsString(), info.FieldByName("ID").AsInteger());
    ASSERT_EQ(rows.size(), 40u);
    for (const auto& [name, id] : rows) {
        const TVarArray found = info.Lookup("NAME;ID", {TVariant(name), TVariant(int32_t{id})}, "ID");
        ASSERT_EQ(found.size(), 1u) << name << " " << id;
        EXPECT_EQ(found[0].IntegerValue(), id);
    }
    EXPECT_TRUE(info.Lookup("NAME;ID", {TVariant("n5"), TVariant(int32_t{1000})}, "ID").empty());
}

TEST_F(SortTest, KeepSortingMovesAPostedRecordToItsPlace)
{
    ds.Options = poTrimCharFields | poStartTransaction | poKeepSorting;
    ds.SetUpdateSQL({"update N set NAME = ?NAME where ID = ?OLD_ID"});
    struct Edit {
        int id;
        const char* name;
    };
    // To the end, to the start, and among equal names where the ID decides.
    const std::vector<Edit> edits = {{1, "zz"}, {40, "a"}, {13, "n5"}, {2, "n10"}};
    for (const bool nameAscending : {true, false}) {
        SCOPED_TRACE(nameAscending ? "NAME ascending" : "NAME descending");
        OpenOn("select ID, NAME from N");
        ds.SortRecords({"NAME", "ID"}, {nameAscending, true});
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.name);
            ASSERT_TRUE(ds.Locate("ID", TVariant(int32_t{e.id}), 0));
            ds.Edit();
            ds.FieldByName("NAME").SetAsString(e.name);
            ds.Post();
            EXPECT_EQ(ds.FieldByName("ID").AsInteger(), e.id) << "the posted record stays current";
            EXPECT_EQ(ds.SortedFieldNames(), "NAME;ID");
            std::vector<std::pair<std::string, int>> seen;
            for (ds.First(); !ds.Eof(); ds.Next())
                seen.emplace_back(ds.FieldByName("NAME").AsString(), ds.FieldByName("ID").AsInteger());
            ASSERT_EQ(seen.size(), 40u);
            for (size_t i = 1; i < seen.size(); ++i) {
                const auto& [a, x] = seen[i - 1];
                const auto& [b, y] = seen[i];
                EXPECT_TRUE(a == b ? x < y : nameAscending ? a < b : a > b) << a << "/" << x << " before " << b << "/" << y;
            }
            ExpectRecordNumbersArePositions();
            ASSERT_TRUE(ds.Locate("ID", TVariant(int32_t{e.id}), 0));
        }
        tr.Rollback();
    }

    // Without the option a post forgets the order.
    ds.Options = poTrimCharFields | poStartTransaction;
    OpenOn("select ID, NAME from N");
    ds.SortRecords({"NAME"}, {true});
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("zz");
    ds.Post();
    EXPECT_EQ(ds.SortFieldCount(), 0);
}

} // namespace
