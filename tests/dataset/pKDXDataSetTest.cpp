// The extended dataset's browsing side on a real embedded database: the filter
// and its re-evaluation, the record count asked from the server, default formats,
// field preparation from the metadata cache and the repository, stored option
// names, and persistent text fields sized by their columns at open.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/pKDXDataSet.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Schema = R"(
create table T (ID integer not null primary key, NAME varchar(20));
create table BIG (ID integer not null primary key, GRP integer);
create table NUMS (ID integer not null primary key, AMOUNT numeric(15,2), RATE numeric(9,3), QTY integer,
  D date, TS timestamp, TM time);
create table DEFS (ID integer not null primary key, NN varchar(10) not null, NND varchar(10) default 'x' not null,
  PRICE numeric(9,2) default 0.5, ON_DAY date default '05.01.2024', AT_TIME time default current_time,
  NOTE varchar(10) default 'abc', TWICE computed by (ID * 2));
create table OTHER (ID integer, LABEL varchar(10));
create table KDX$FIELDS_INFO (TABLE_NAME varchar(31), FIELD_NAME varchar(31), DISPLAY_LABEL varchar(40),
  VISIBLE smallint, EDIT_FORMAT varchar(20), DISPLAY_FORMAT varchar(20), TRIGGERED smallint);
insert into KDX$FIELDS_INFO values ('DEFS', 'NOTE', 'Remark', 0, null, null, 0);
insert into KDX$FIELDS_INFO values ('DEFS', 'PRICE', 'Price', 1, '0.0000', '#0.0', 0);
create table KDX$DATASETS_INFO (DS_ID integer, SELECT_SQL blob sub_type text, UPDATE_SQL blob sub_type text,
  INSERT_SQL blob sub_type text, DELETE_SQL blob sub_type text, REFRESH_SQL blob sub_type text,
  KEY_FIELD varchar(31), NAME_GENERATOR varchar(31));
insert into KDX$DATASETS_INFO values (3, 'select ID, NOTE, PRICE from DEFS', null, null, null, null, 'ID', null);
insert into NUMS values (1, 1234.5, 1.25, 7, '2024-02-29', '2024-02-29 10:00:00', '10:00:00');
insert into DEFS (ID, NN) values (1, 'n');
insert into OTHER values (1, 'other');
set term ^ ;
execute block as declare i integer = 1; begin
  while (i <= 10) do begin insert into T values (:i, 'name' || :i); i = i + 1; end
  i = 1;
  while (i <= 1000) do begin insert into BIG values (:i, mod(:i, 4)); i = i + 1; end
end^
set term ; ^
)";

class ExtendedDataSetTest : public DataSetOnFileTest<TpKDXDataSet> {
protected:
    static void SetUpTestSuite() { CreateFile(Schema); }

    IsoFormatSettings isoTexts_;
};

TEST_F(ExtendedDataSetTest, FilterIsEvaluatedAgainOnEverySet)
{
    OpenOn("select ID, NAME from T order by ID");
    int beforeScrolls = 0, afterScrolls = 0;
    ds.BeforeScroll = [&](TDataSet&) { ++beforeScrolls; };
    ds.AfterScroll = [&](TDataSet&) { ++afterScrolls; };
    std::function<bool(int)> accepts = [](int) { return false; };
    ds.OnFilterRecord = [&](TDataSet& d, bool& accept) { accept = accept && accepts(d.FieldByName("ID").AsInteger()); };

    // Nothing passes: every field reads NULL and the dataset shows no rows.
    ds.SetFiltered(true);
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.FilteredCount(), 0);
    EXPECT_TRUE(ds.FieldByName("ID").IsNull());
    EXPECT_TRUE(ds.FieldByName("NAME").IsNull());
    EXPECT_EQ(afterScrolls, 1);
    EXPECT_EQ(beforeScrolls, 1);

    // Unfiltered again: the first record is back.
    ds.SetFiltered(false);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(afterScrolls, 2);

    // The record that was current stays current when it passes the new filter,
    // and setting the flag to the value it has applies a changed filter.
    accepts = [](int id) { return id % 2 == 0; };
    ds.SetFiltered(true);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
    afterScrolls = beforeScrolls = 0;
    accepts = [](int id) { return id % 4 == 0; };
    ds.SetFiltered(true);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(afterScrolls, 1);
    EXPECT_EQ(beforeScrolls, 0);  // it returned to the same record
    EXPECT_GT(ds.FilteredCount(), 0);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 8);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
}

TEST_F(ExtendedDataSetTest, RecordCountComesFromTheServerBeforeFetching)
{
    ds.SetPrepareOptions(ds.PrepareOptions | psAskRecordCount);
    OpenOn("select ID from BIG order by ID");
    EXPECT_EQ(ds.ServerCount(), 1000);
    EXPECT_EQ(ds.RecordCount(), 1000);
    EXPECT_LT(ds.CachedCount(), 1000);
    EXPECT_TRUE(ds.IsSequenced());  // record numbers hold although rows remain unfetched
    ds.Last();
    EXPECT_EQ(ds.RecordCount(), 1000);

    // The count takes the select's parameter values.
    ds.Close();
    ds.SetSelectSQLText("select ID from BIG where GRP = :G");
    ds.SelectParam("G")->SetAsInteger(1);
    ds.Open();
    EXPECT_EQ(ds.ServerCount(), 250);
    EXPECT_EQ(ds.RecordCount(), 250);

    // Without the option nothing is asked; with the transaction idle and not
    // started by the dataset, the count is 0 and the record count follows fetching.
    ds.Close();
    ds.SetPrepareOptions(ds.PrepareOptions & ~psAskRecordCount);
    ds.Open();
    EXPECT_EQ(ds.ServerCount(), 0);
    ds.Close();
    tr.Commit();
    ds.SetPrepareOptions(ds.PrepareOptions | psAskRecordCount);
    EXPECT_EQ(ds.CountRecords(), 0);

    // A count query that fails keeps the dataset closed.
    ds.SetSelectSQLText("select ID from NO_SUCH_TABLE");
    EXPECT_THROW(ds.Open(), EKDXError);
    EXPECT_FALSE(ds.Active());
}

TEST_F(ExtendedDataSetTest, DefaultFormatsFollowColumnScalesAndTypes)
{
    ds.DefaultFormats.DisplayFormatDate = "dd/mm/yyyy";
    ds.DefaultFormats.DisplayFormatTime = "hh:nn";
    OpenOn("select ID, AMOUNT, RATE, QTY, D, TS, TM from NUMS");
    struct Case {
        const char* field;
        const char* display;
        const char* edit;
    };
    const Case cases[] = {
        {"AMOUNT", "#,###0.00", "0.00"},
        {"RATE", "#,###0.000", "0.000"},
        {"QTY", "", ""},
        {"D", "dd/mm/yyyy", ""},
        {"TS", "dd.mm.yyyy", ""},
        {"TM", "hh:nn", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(ds.FieldByName(c.field).DisplayFormat, c.display);
        EXPECT_EQ(ds.FieldByName(c.field).EditFormat, c.edit);
    }
    EXPECT_EQ(ds.FieldByName("AMOUNT").DisplayText(), "1,234.50");

    // Without the option, fields keep what they have.
    ds.Close();
    ds.Options &= ~poAutoFormatFields;
    ds.Open();
    EXPECT_EQ(ds.FieldByName("AMOUNT").DisplayFormat, "");
}

TEST_F(ExtendedDataSetTest, FieldPreparationFromTheMetadataCache)
{
    ds.SetPrepareOptions(pfSetRequiredFields | pfSetReadOnlyFields | pfImportDefaultValues | psApplyRepositary);
    ds.SetUpdateSQL({"update DEFS set NOTE = ?NOTE where ID = ?OLD_ID"});
    ProcessFormatSettings().DecimalSeparator = ',';
    OpenOn("select d.ID, d.NN, d.NND, d.PRICE, d.ON_DAY, d.AT_TIME, d.NOTE, d.TWICE, o.LABEL "
           "from DEFS d join OTHER o on o.ID = d.ID");

    struct Case {
        const char* field;
        bool required, readOnly;
        const char* defaultExpression;
    };
    const Case cases[] = {
        {"ID", true, false, ""},
        {"NN", true, false, ""},
        {"NND", false, false, "x"},
        {"PRICE", false, false, "0,5"},
        {"ON_DAY", false, false, "2024-01-05"},
        {"AT_TIME", false, false, "CURRENT_TIME"},
        {"NOTE", false, false, "abc"},
        {"TWICE", false, true, ""},
        {"LABEL", false, true, ""},  // another table than the one the statements change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const TField& f = ds.FieldByName(c.field);
        EXPECT_EQ(f.Required, c.required);
        EXPECT_EQ(f.ReadOnly, c.readOnly);
        EXPECT_EQ(f.DefaultExpression, c.defaultExpression);
    }
    // Repository labels, visibility and formats.
    EXPECT_EQ(ds.FieldByName("NOTE").DisplayLabel(), "Remark");
    EXPECT_FALSE(ds.FieldByName("NOTE").Visible);
    EXPECT_EQ(ds.FieldByName("PRICE").DisplayLabel(), "Price");
    EXPECT_EQ(ds.FieldByName("PRICE").DisplayFormat, "#0.0");
    EXPECT_EQ(ds.FieldByName("PRICE").EditFormat, "0.0000");
    EXPECT_EQ(ds.FindFieldByRelation("OTHER"), &ds.FieldByName("LABEL"));
    EXPECT_EQ(ds.FindFieldByRelation("NONE"), nullptr);
}

TEST_F(ExtendedDataSetTest, RepositoryTextsByDataSetNumber)
{
    OpenOn("select ID from T");
    EXPECT_EQ(ClientErrorOf([&] { ds.SetDataSet_ID(3); }), ceSQLOpen);
    ds.Close();
    ds.PrepareOptions = 0;
    ds.SetDataSet_ID(3);
    EXPECT_TRUE(ds.PrepareOptions & psApplyRepositary);
    ds.Open();
    EXPECT_EQ(ds.SelectSQL(), (TStringList{"select ID, NOTE, PRICE from DEFS"}));
    EXPECT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(ds.FieldByName("NOTE").DisplayLabel(), "Remark");
    EXPECT_EQ(ds.AutoUpdateOptions.KeyFields, "ID");
    EXPECT_FALSE(ds.AutoUpdateOptions.SelectGenID);  // no generator stored
}

TEST_F(ExtendedDataSetTest, StoredOptionNamesRoundTrip)
{
    // Defaults store nothing.
    EXPECT_TRUE(ds.StoredOptionFlags().empty());

    TpKDXDataSet source;
    source.PrepareOptions = pfSetRequiredFields | psApplyRepositary | psGetOrderInfo;
    source.SetDetailConditions(dcWaitEndMasterScroll | dcForceOpen);
    const auto stored = source.StoredOptionFlags();
    const std::vector<std::pair<std::string, bool>> expected = {
        {"poUseBooleanField", false}, {"poImportDefaultValues", false}, {"poSetRequiredFields", true},
        {"poApplyRepositary", true},  {"WaitEndMasterScroll", true},    {"dcForceOpen", true},
    };
    EXPECT_EQ(stored, expected);

    TpKDXDataSet target;
    for (const auto& [name, value] : stored)
        EXPECT_TRUE(target.ReadStoredOptionFlag(name, value)) << name;
    EXPECT_EQ(target.PrepareOptions, source.PrepareOptions);
    EXPECT_EQ(target.DetailConditions(), source.DetailConditions());
    EXPECT_FALSE(target.ReadStoredOptionFlag("poNoSuchFlag", true));

    // Reading a name clears its flag as well as setting it.
    target.ReadStoredOptionFlag("WaitEndMasterScroll", false);
    EXPECT_EQ(target.DetailConditions(), TDetailConditions{dcForceOpen});
}

TEST_F(ExtendedDataSetTest, PersistentTextFieldTakesItsColumnLengthAtOpen)
{
    // Open alone (no Prepare first): the field is sized while the dataset opens.
    ds.SetSelectSQLText("select ID, NAME from T order by ID");
    TField& shorter = ds.NewField<TKDXStringField>("NAME", 5);
    ds.NewField<TKDXIntegerField>("ID");
    ds.Open();
    EXPECT_EQ(shorter.Size(), 20);
    EXPECT_EQ(shorter.AsString(), "name1");
    ds.Close();
    shorter.SetSize(50);
    ds.Unprepare();
    ds.Open();
    EXPECT_EQ(shorter.Size(), 20);
    ds.Last();
    EXPECT_EQ(shorter.AsString(), "name10");
}

} // namespace
