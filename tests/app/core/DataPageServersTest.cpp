// The catalogue's Data page on every server: Firebird 4's new types shown
// exactly, and a UTF8 view whose name and columns are as long as the server
// allows (63 Cyrillic characters on Firebird 4) opens with its whole names.
#include "app/core/ViewCatalogue.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

class DataPageServers : public ::testing::TestWithParam<TFirebird> {
protected:
    int Major() { return SharedServer(GetParam()).MajorVersion(); }
    // SetUp and the test each compute the name anew, so it must come out the same on every call.
    // The view and its column use different letters, so one cannot be taken for the other.
    std::string View() { return LongestName(Major(), "Д", 'V'); }
    std::string Column() { return LongestName(Major(), "С", 'C'); }

    void SetUp() override
    {
        // Before Firebird 4 a numeric holds at most 18 digits and the other types do not exist, so
        // the table shrinks to ID and TOTAL.
        const std::string table = "create table T (ID integer not null primary key, " +
                                  std::string(Major() >= 4 ? "TOTAL numeric(38,2), D34 decfloat(34), "
                                                             "T_TZ time with time zone, TS_TZ timestamp with time zone"
                                                           : "TOTAL numeric(18,2)") +
                                  ");\n";
        // The large TOTAL has 36 digits before the point and 2 after it, filling all 38 of its
        // precision.
        const std::string values =
            Major() >= 4 ? "insert into T values (1, 123456789012345678901234567890123456.78, "
                           "1.000000000000000000000000000000001, time '08:00 +03:00', "
                           "timestamp '2024-01-02 08:00 Europe/Moscow');\n"
                         : "insert into T values (1, 123456789012.34);\n";
        // The view's fields are ID 0, the long name 1, then D34, T_TZ, TS_TZ and ALL_TOTAL as 2 to
        // 5; on older servers ALL_TOTAL is 2. The table has one row, so the sum equals TOTAL
        // itself.
        const std::string view =
            "create view \"" + View() + "\" (ID, \"" + Column() + "\", " +
            (Major() >= 4 ? "D34, T_TZ, TS_TZ, ALL_TOTAL) as select ID, TOTAL, D34, T_TZ, TS_TZ, "
                          : "ALL_TOTAL) as select ID, TOTAL, ") +
            "(select sum(TOTAL) from T) from T;\n";
        // A Cyrillic letter takes two bytes in UTF-8, so a name of 63 of them is 126 bytes long: a
        // limit counted in bytes would cut it.
        file_ = std::make_unique<TestDatabase>(SharedServer(GetParam()), table + values + view,
                                               TestDatabase::Options{.charset = "UTF8"}, "UTF8");
        catalogue_ = std::make_unique<TViewCatalogue>();
        TpKDXDatabase& db = *catalogue_->pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(file_->Name());
        db.DBParams().Assign(file_->ConnectParams());
        db.Open();
    }

    // Members are destroyed in reverse order, so the catalogue and its connection go before the
    // database they use.
    std::unique_ptr<TestDatabase> file_;
    std::unique_ptr<TViewCatalogue> catalogue_;
};

// Values are compared as text because a double keeps only some 15 to 17 significant digits and
// would hide a rounding.
TEST_P(DataPageServers, ShowsEveryValueExactlyUnderItsWholeName)
{
    catalogue_->OpenViewData(View());
    TpKDXDataSet& data = *catalogue_->qryViewData;
    // Stops the test here if the view did not open, since the checks below read its fields.
    ASSERT_TRUE(data.Active());
    EXPECT_EQ(data.RecordCount(), 1);
    EXPECT_EQ(data.Fields(1).FieldName(), Column());
    EXPECT_EQ(data.FieldRelationName(data.Fields(1)), View());
    if (Major() >= 4) {
        // The sum of NUMERIC(38,2) is INT128 too: beyond BIGINT, as the server writes it.
        const std::pair<int, const char*> expected[] = {
            {1, "123456789012345678901234567890123456.78"},
            {2, "1.000000000000000000000000000000001"},
            {3, "08:00:00.0000 +03:00"},
            {4, "2024-01-02 08:00:00.0000 Europe/Moscow"},
            {5, "123456789012345678901234567890123456.78"},
        };
        for (const auto& [field, text] : expected)
            EXPECT_EQ(data.Fields(field).AsString(), text) << data.Fields(field).FieldName();
    } else {
        // Both fields show the same number: the single row's TOTAL and the sum over that row.
        EXPECT_EQ(data.Fields(1).AsString(), "123456789012.34");
        EXPECT_EQ(data.Fields(2).AsString(), "123456789012.34");
    }
    catalogue_->ReleaseViewData();
}

// Runs on AllFirebirds(), so the Firebird 3 server that CoreFirebirds() leaves out is covered too.
INSTANTIATE_TEST_SUITE_P(Firebirds, DataPageServers, ::testing::ValuesIn(AllFirebirds()),
                         [](const auto& info) { return ParamName(info.param); });

} // namespace
