// The metadata information cache on real embedded databases: column facts from
// the system tables, primary keys, stored procedures, one entry per database
// name, and the optional repository tables.
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "dataset/pKDXDataInfo.h"
#include "tests/support/EmbeddedDatabase.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

// The primary key names K2 before K1, the reverse of the column order, so a test can tell key
// order from position order. PROC has an input X besides its two outputs, which must not turn up
// among the columns.
const char* const Schema = R"(
create domain D_DEF as integer default 5;
create table FACTS (
  K1 integer not null, K2 varchar(10) not null,
  EMPTYDEF varchar(10) default '', ZERODEF integer default 0, FROMDOMAIN D_DEF,
  CALC computed by (K1 * 2), BLB blob, ARR integer[3],
  "Quote'd" integer,
  constraint PK_FACTS primary key (K2, K1));
create table "O'NAME" (A integer);
set term ^ ;
create procedure PROC (X integer) returns (Y integer, Z varchar(5)) as begin Y = X; suspend; end^
set term ; ^
)";

// ALIAS has a row in KDX$FIELDS_INFO but no table behind it, and column B of T has no row there.
// The select text of data set 7 holds a line feed, ascii_char(10), so it must come back as two
// lines.
const char* const RepositorySchema = R"(
create table KDX$FIELDS_INFO (TABLE_NAME varchar(31), FIELD_NAME varchar(31), DISPLAY_LABEL varchar(40),
  VISIBLE smallint, EDIT_FORMAT varchar(20), DISPLAY_FORMAT varchar(20), TRIGGERED smallint, NOTE varchar(20));
insert into KDX$FIELDS_INFO values ('T', 'A', 'Label of A', 1, '#0', '#,##0', 1, 'first');
insert into KDX$FIELDS_INFO values ('ALIAS', 'X', 'Alias X', 0, null, null, 0, null);
create table KDX$DATASETS_INFO (DS_ID integer, SELECT_SQL blob sub_type text, UPDATE_SQL blob sub_type text,
  INSERT_SQL blob sub_type text, DELETE_SQL blob sub_type text, REFRESH_SQL blob sub_type text,
  KEY_FIELD varchar(31), NAME_GENERATOR varchar(31));
insert into KDX$DATASETS_INFO values (7, 'select A' || ascii_char(10) || 'from T', null, null, null, null, 'A', 'G_A');
create table T (A integer, B integer);
)";

// Opens a WIN1251, dialect 3 connection that lives as long as the struct, so each test gets its
// own database object over the shared file.
struct Connection {
    TKDXDatabase db;
    explicit Connection(const std::string& path)
    {
        db.SetDBName(path);
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        db.SetSQLDialect(3);
        db.SynchronizeTime = false;
        db.Open();
    }
};

// Both database files are created once for the suite and shared by its tests, so a test must not
// leave committed changes behind. The cache is reached through a global function and may still
// hold entries when a test starts.
class DataInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plain_ = new EmbeddedDatabase(Schema);
        repository_ = new EmbeddedDatabase(RepositorySchema);
    }
    static void TearDownTestSuite()
    {
        delete plain_;
        delete repository_;
    }
    static inline EmbeddedDatabase* plain_ = nullptr;
    static inline EmbeddedDatabase* repository_ = nullptr;
};

TEST_F(DataInfoTest, ColumnFactsFromTheSystemTables)
{
    Connection c(plain_->Path());
    TpKDXTableInfo& info = GetTableInfo(c.db, "FACTS");
    // The constraint's order, not the column order, which would give K1;K2.
    EXPECT_EQ(info.PrimaryKeyFields, "K2;K1");
    ASSERT_EQ(info.FieldsInfo.size(), 9u);
    EXPECT_EQ(info.FieldsInfo[0].first, "K1");  // position order

    // An empty defaultValue alone is ambiguous: K1 has no default and EMPTYDEF has '', and both
    // read as "". Only emptyText tells them apart.
    struct Case {
        const char* column;
        bool computed, simple, emptyText;
        const char* defaultValue;
    };
    const Case cases[] = {
        {"K1", false, true, false, ""},
        {"EMPTYDEF", false, true, true, ""},
        {"ZERODEF", false, true, false, "0"},
        {"FROMDOMAIN", false, true, false, "5"},
        {"CALC", true, true, false, ""},
        {"BLB", false, false, false, ""},
        {"ARR", false, false, false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        const TpKDXFieldInfo* f = GetFieldInfo(&c.db, "FACTS", k.column);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->IsComputed, k.computed);
        EXPECT_EQ(f->IsSimpleType, k.simple);
        EXPECT_EQ(f->DefaultIsEmptyText, k.emptyText);
        EXPECT_EQ(f->DefaultValue, k.defaultValue);
        // This database has no repository table, so nothing can add to the facts from the system
        // tables.
        EXPECT_FALSE(f->WithAdditionalInfo);
    }
    EXPECT_EQ(GetFieldInfo(&c.db, "FACTS", "FROMDOMAIN")->DomainName, "D_DEF");
    // Quoted, case-insensitive column look-up; names with quotes reach the server intact.
    EXPECT_NE(GetFieldInfo(&c.db, "FACTS", "\"quote'd\""), nullptr);
    EXPECT_EQ(GetFieldInfo(&c.db, "FACTS", "NOPE"), nullptr);
    // A table that is not found yields an entry without fields, so one field shows that the name
    // with the apostrophe was matched.
    EXPECT_EQ(GetTableInfo(c.db, "O'NAME").FieldsInfo.size(), 1u);
    EXPECT_FALSE(TableInfoCache().HasFieldsInfoTable(c.db));
    EXPECT_FALSE(TableInfoCache().HasDataSetsInfoTable(c.db));
}

TEST_F(DataInfoTest, StoredProcedureOutputsBecomeComputedColumns)
{
    Connection c(plain_->Path());
    TpKDXTableInfo& info = GetTableInfo(c.db, "PROC");
    // Y and Z only; the input X is left out.
    ASSERT_EQ(info.FieldsInfo.size(), 2u);
    EXPECT_EQ(info.FieldsInfo[0].first, "Y");
    const TpKDXFieldInfo& y = info.FieldsInfo[0].second;
    EXPECT_TRUE(y.IsComputed);
    EXPECT_EQ(y.DomainName, "0");
    EXPECT_EQ(y.DefaultValue, "");
    // True although the procedure declares no default, so for procedure outputs this flag does not
    // mean a declared '' as it does for table columns.
    EXPECT_TRUE(y.DefaultIsEmptyText);
}

TEST_F(DataInfoTest, OneEntryPerDatabaseNameLoadedOnce)
{
    Connection a(plain_->Path());
    Connection b(repository_->Path());
    TpKDXTableInfo& first = GetTableInfo(a.db, "T");
    // Loading the second entry must not move the first, because the reference taken above is still
    // read and compared by address below.
    TpKDXTableInfo& second = GetTableInfo(b.db, "T");
    EXPECT_NE(&first, &second);
    EXPECT_TRUE(first.FieldsInfo.empty());  // no table T in the first database
    EXPECT_EQ(second.FieldsInfo.size(), 2u);
    // Taken after both loads and compared only with itself later, so entries left from elsewhere
    // do not matter.
    const int count = TableInfoCache().Count();
    EXPECT_EQ(&GetTableInfo(a.db, "T"), &first);
    EXPECT_EQ(&GetTableInfo(b.db, "T"), &second);
    EXPECT_EQ(TableInfoCache().Count(), count);
    EXPECT_EQ(TableInfoCache().FindTableInfo(b.db.DBName(), "T"), &second);
    // The reference second must not be used from here on; its entry is gone from the cache.
    TableInfoCache().ClearForDatabase(b.db);
    // FindTableInfo only looks and gives nullptr on a miss, while GetTableInfo would load T again.
    EXPECT_EQ(TableInfoCache().FindTableInfo(b.db.DBName(), "T"), nullptr);
    EXPECT_EQ(TableInfoCache().FindTableInfo(a.db.DBName(), "T"), &first);
}

TEST_F(DataInfoTest, FirstEntryAnswersForAnySpellingOfTheName)
{
    Connection a(plain_->Path());
    Connection b(repository_->Path());
    TpKDXTableInfo& facts = GetTableInfo(a.db, "FACTS");
    const int count = TableInfoCache().Count();
    EXPECT_EQ(&GetTableInfo(a.db, "facts"), &facts);
    EXPECT_EQ(TableInfoCache().FindTableInfo(a.db.DBName(), "Facts"), &facts);
    // An unchanged count shows that the other spellings added no entries of their own.
    EXPECT_EQ(TableInfoCache().Count(), count);
    // Past the first entry only the exact name counts: another database's T is
    // found under its own spelling and loaded afresh under another.
    TpKDXTableInfo& first = GetTableInfo(a.db, "T");
    // The expectations below hold for this load order, with T of a loaded before T of b: "t" then
    // finds the entry of a but none for b.
    TpKDXTableInfo& second = GetTableInfo(b.db, "T");
    EXPECT_EQ(TableInfoCache().FindTableInfo(b.db.DBName(), "T"), &second);
    EXPECT_EQ(TableInfoCache().FindTableInfo(b.db.DBName(), "t"), nullptr);
    EXPECT_EQ(TableInfoCache().FindTableInfo(a.db.DBName(), "t"), &first);
}

TEST_F(DataInfoTest, DestroyedDatabaseDropsItsEntries)
{
    // Copied out of the block because the database object is gone by the time of the last look-up,
    // which needs only the name.
    std::string name;
    {
        Connection c(plain_->Path());
        name = c.db.DBName();
        GetTableInfo(c.db, "FACTS");
        EXPECT_NE(TableInfoCache().FindTableInfo(name, "FACTS"), nullptr);
        c.db.Close();
    }
    EXPECT_EQ(TableInfoCache().FindTableInfo(name, "FACTS"), nullptr);
}

TEST_F(DataInfoTest, RepositoryTablesAddLabelsAndStoredTexts)
{
    Connection c(repository_->Path());
    EXPECT_TRUE(TableInfoCache().HasFieldsInfoTable(c.db));
    EXPECT_TRUE(TableInfoCache().HasDataSetsInfoTable(c.db));
    const TpKDXFieldInfo* a = GetFieldInfo(&c.db, "T", "A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->WithAdditionalInfo);
    EXPECT_EQ(a->DisplayLabel, "Label of A");
    EXPECT_TRUE(a->Visible);
    EXPECT_EQ(a->EditFormat, "#0");
    EXPECT_EQ(a->DisplayFormat, "#,##0");
    EXPECT_TRUE(a->IsTriggered);
    // A repository column without a member of its own, such as NOTE, is kept as NAME=value text.
    EXPECT_NE(std::find(a->OtherInfo.begin(), a->OtherInfo.end(), "NOTE=first"), a->OtherInfo.end());
    // B is still found through the system tables; it just has no repository row.
    EXPECT_FALSE(GetFieldInfo(&c.db, "T", "B")->WithAdditionalInfo);
    // The pseudo table takes its columns from the repository alone.
    const TpKDXFieldInfo* x = GetFieldInfo(&c.db, "ALIAS", "X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->DisplayLabel, "Alias X");
    EXPECT_FALSE(x->Visible);

    const TpDataSetInfo* info = TableInfoCache().GetDataSetInfo(&c.db, 7);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SelectSQL, (TStringList{"select A", "from T"}));
    EXPECT_EQ(info->KeyField, "A");
    EXPECT_EQ(info->NameGenerator, "G_A");
    // An unknown id gives an empty entry, not nullptr, while id 0 gives nullptr, so a caller has
    // to allow for both.
    EXPECT_TRUE(TableInfoCache().GetDataSetInfo(&c.db, 8)->SelectSQL.empty());
    EXPECT_EQ(TableInfoCache().GetDataSetInfo(&c.db, 0), nullptr);

    // Declared after the connection, so the dataset and then the transaction are destroyed before
    // the database they point to.
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&c.db);
    TKDXDataSet ds;
    ds.SetDatabase(&c.db);
    ds.SetTransaction(&tr);
    TableInfoCache().ApplyDataSetInfo(ds, 7);
    EXPECT_EQ(ds.SelectSQL(), (TStringList{"select A", "from T"}));
    ds.Open();
    // T has two columns, so a single field shows that the stored select text was the one executed.
    EXPECT_EQ(ds.FieldCount(), 1);
    ds.Close();
    tr.Rollback();
}

TEST_F(DataInfoTest, MissingDataSetsTableIsReported)
{
    Connection c(plain_->Path());
    try {
        // The id is not 0, since 0 returns nullptr in the test above.
        TableInfoCache().GetDataSetInfo(&c.db, 3, "qry");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The whole text is compared, so rewording the message breaks this test.
        EXPECT_STREQ(e.what(), "Table KDX$DATASETS_INFO not exist.");
    }
}

} // namespace
