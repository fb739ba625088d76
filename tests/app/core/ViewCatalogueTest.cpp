// The view catalogue without a window: composing CREATE VIEW texts, the
// dependants of each kind with the fields they use, the Data page's statement,
// and reading and saving descriptions, each checked against the database itself,
// on the embedded Firebird 3 and the Firebird 4 server.

#include "app/core/ViewCatalogue.h"
#include "platform/CharsetText.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;

namespace {

// One view with every kind of dependant, a view with one field and quoted names,
// a view nothing depends on, and a view whose name holds a single quote.
const char* const Script = R"SQL(
CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), "low" INTEGER);
CREATE VIEW V (ID, NAME) AS select ID, NAME from T;
CREATE VIEW "one field" ("low") AS select "low" from T;
CREATE VIEW ON_V (ID) AS select ID from V;
CREATE VIEW LONE (ID) AS select ID from T;
CREATE VIEW "it's" (A) AS select ID from T;
COMMIT;
CREATE TABLE C (ID INTEGER, N COMPUTED BY ((select first 1 NAME from V where V.ID = C.ID)));
SET TERM ^ ;
CREATE TRIGGER V_BI FOR V BEFORE INSERT AS
BEGIN
  insert into T (ID, NAME) values (NEW.ID, NEW.NAME);
END^
CREATE PROCEDURE P RETURNS (X INTEGER) AS
BEGIN
  FOR SELECT ID FROM V INTO :X DO SUSPEND;
END^
CREATE FUNCTION F RETURNS INTEGER AS
BEGIN
  RETURN (SELECT MAX(ID) FROM V WHERE NAME > '');
END^
CREATE FUNCTION P RETURNS INTEGER AS
BEGIN
  RETURN 1;
END^
CREATE PACKAGE PKG AS
BEGIN
  FUNCTION NAME_OF (ID TYPE OF COLUMN V.ID) RETURNS VARCHAR(20);
END^
CREATE PACKAGE BODY PKG AS
BEGIN
  FUNCTION NAME_OF (ID TYPE OF COLUMN V.ID) RETURNS VARCHAR(20) AS
  BEGIN
    RETURN (SELECT NAME FROM V WHERE ID = :ID);
  END
END^
SET TERM ; ^
COMMIT;
INSERT INTO T VALUES (1, 'a', 10);
INSERT INTO T VALUES (2, 'b', 20);
INSERT INTO T VALUES (3, 'c', 30);
COMMIT;
)SQL";

class ViewCatalogueTest : public test::OnEveryServer {
protected:
    void SetUp() override { file_ = NewDatabase(Script); }

    void Connect(int dialect = 3)
    {
        catalogue_ = std::make_unique<TViewCatalogue>();
        TpKDXDatabase& db = *catalogue_->pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(file_->Name());
        db.DBParams().Assign(file_->ConnectParams());
        db.SetSQLDialect(dialect);
        db.Open();
    }

    // RDB$DESCRIPTION as another attachment reads it, in UTF-8; "<null>" for NULL.
    std::string StoredDescription(const std::string& view)
    {
        TKDXDatabase db;
        TKDXTransaction tr;
        TStringList params = file_->Server().LoginParams();
        params.push_back("lc_ctype=UTF8");
        db.SetDBName(file_->Name());
        db.DBParams().Assign(params);
        db.SetSQLDialect(3);
        db.Open();
        const std::string name = TViewCatalogue::DoubleQuotes(view);
        const std::string where = " from RDB$RELATIONS where RDB$RELATION_NAME = '" + name + "'";
        const std::string text = db.QueryValueAsString("select count(*)" + where + " and RDB$DESCRIPTION is null", 0) == "1"
                                     ? std::string("<null>")
                                     : db.QueryValueAsString("select RDB$DESCRIPTION" + where, 0);
        db.Close();
        return text;
    }

    std::unique_ptr<test::TestDatabase> file_;
    std::unique_ptr<TViewCatalogue> catalogue_;
};

TEST_P(ViewCatalogueTest, ComposesTheCreateViewTextForTheDialect)
{
    struct Case {
        int dialect;
        const char* view;
        const char* expected;
    };
    const Case cases[] = {
        // One field: no comma; names that need it are quoted in dialect 3.
        {3, "one field", "CREATE VIEW \"one field\"(\r\n  \"low\"\r\n)\r\n AS select \"low\" from T"},
        {3, "V", "CREATE VIEW V(\r\n  ID,\r\n  NAME\r\n)\r\n AS select ID, NAME from T"},
        // Dialect 1 upper-cases the same names and never quotes.
        {1, "one field", "CREATE VIEW ONE FIELD(\r\n  LOW\r\n)\r\n AS select \"low\" from T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " dialect " + std::to_string(c.dialect));
        Connect(c.dialect);
        EXPECT_EQ(catalogue_->GetViewDDL(c.view), c.expected);
        // The field list's transaction is left committed, ready for the engine.
        EXPECT_FALSE(catalogue_->pKDXTransaction2->Active());
    }
    // The source is appended as given, whatever it holds.
    Connect();
    EXPECT_EQ(catalogue_->ComposeViewDDL("LONE", "x\r\n  y"), "CREATE VIEW LONE(\r\n  ID\r\n)\r\n AS x\r\n  y");
}

TEST_P(ViewCatalogueTest, ListsEveryKindOfDependantWithTheFieldsItUses)
{
    Connect();
    const std::vector<TViewDependant> dependants = test::ValueOf(catalogue_->Dependants("V"));
    // The function P that shares the procedure's name reads nothing of V. The
    // package's routines are recorded under its body.
    const std::vector<TViewDependant> expected = {
        {"F", "Function", {"ID", "NAME"}},
        {"PKG", "Package body", {"ID", "NAME"}},
        {"P", "Procedure", {"ID"}},
        {"C", "Table", {"ID", "NAME"}},
        {"V_BI", "Trigger", {"ID", "NAME"}},
        {"ON_V", "View", {"ID"}},
    };
    ASSERT_EQ(dependants.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(dependants[i].Name, expected[i].Name);
        EXPECT_EQ(dependants[i].Type, expected[i].Type);
        EXPECT_EQ(dependants[i].Fields, expected[i].Fields);
    }
    EXPECT_TRUE(test::ValueOf(catalogue_->Dependants("LONE")).empty());
}

TEST_P(ViewCatalogueTest, DependantGridsFollowTheirMasters)
{
    Connect();
    TpKDXDataSet& views = *catalogue_->qryAllViews;
    views.Open();
    ASSERT_TRUE(views.Locate("NAME", TVarArray{TVariant(std::string("V"))}, 0));
    EXPECT_EQ(catalogue_->SelectedViewName(), "V");

    // Opening a detail takes its parameters from the master's current row.
    TpKDXDataSet& depend = *catalogue_->qryViewDepend;
    depend.Close();
    depend.Open();
    depend.FetchAllRecords();
    EXPECT_EQ(depend.RecordCount(), 6);
    ASSERT_TRUE(depend.Locate("NAME", TVarArray{TVariant(std::string("C"))}, 0));
    EXPECT_EQ(depend.FieldByName("TYPE1").AsString(), "Table");

    // The table's fields come only through the text's :Name; ViewName comes from
    // the before-open handler.
    TpKDXDataSet& fields = *catalogue_->qryDependField;
    fields.Close();
    fields.Open();
    fields.FetchAllRecords();
    EXPECT_EQ(fields.RecordCount(), 2);
    EXPECT_EQ(fields.FieldByName("ON_FIELD").AsString(), "ID");
}

TEST_P(ViewCatalogueTest, DataPageReleasesItsStatement)
{
    file_->RunScript("CREATE VIEW DROPME (ID) AS select ID from T;");
    Connect();
    catalogue_->OpenViewData("DROPME");
    EXPECT_EQ(catalogue_->qryViewData->SelectSQL().front(), "Select * from DROPME");
    // The server's count, before the rows are fetched.
    EXPECT_EQ(catalogue_->qryViewData->RecordCount(), 3);
    catalogue_->ReleaseViewData();
    EXPECT_FALSE(catalogue_->qryViewData->Active());
    EXPECT_FALSE(catalogue_->trDataView->Active());
    EXPECT_EQ(catalogue_->qryViewData->SelectQuery().Handle(), 0u);

    // Another statement of the same connection may now drop the view.
    TKDXQuery drop;
    drop.ParamCheck = false;
    drop.SetDatabase(catalogue_->pKDXDatabase1.get());
    drop.SetTransaction(catalogue_->pKDXTransaction2.get());
    drop.SetSQLText("DROP VIEW DROPME");
    catalogue_->pKDXTransaction2->StartTransaction();
    EXPECT_NO_THROW(drop.ExecQuery());
    EXPECT_NO_THROW(catalogue_->pKDXTransaction2->Commit());
}

TEST_P(ViewCatalogueTest, SavesDescriptionsAsTheServerStoresThem)
{
    Connect();
    ASSERT_EQ(catalogue_->pKDXDatabase1->ServerKind(), TKDXDatabase::TServerKind::SystemTablesProtected);
    struct Case {
        const char* view;
        QString text;
        const char* stored;  // UTF-8
    };
    const Case cases[] = {
        {"V", "Plain text", "Plain text"},
        {"V", "First line\r\nSecond line\r\n", "First line\r\nSecond line\r\n"},
        {"it's", "Bob's 'quoted' view", "Bob's 'quoted' view"},
        {"one field", QString::fromUtf8("Описание вида: ёЁ"), "Описание вида: ёЁ"},
        {"V", "", "<null>"},  // an empty text clears the description
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string text = ToConnectionText(c.text, "WIN1251");
        catalogue_->SaveDescription(c.view, text);
        EXPECT_FALSE(catalogue_->pKDXTransaction2->Active());
        EXPECT_EQ(StoredDescription(c.view), c.stored);
        EXPECT_EQ(catalogue_->ReadDescription(c.view), text);
    }
}

TEST_P(ViewCatalogueTest, DescriptionFailures)
{
    Connect();
    // Servers that allow system-table writes get the update statement; this one
    // refuses it, and the failure stays in the open transaction.
    catalogue_->SaveDescription("LONE", "kept");
    catalogue_->pKDXDatabase1->SetServerKindOverride(TKDXDatabase::TServerKind::SystemTablesWritable);
    try {
        catalogue_->SaveDescription("LONE", "refused");
        FAIL() << "the update of a system table went through";
    } catch (const EKDXError& e) {
        EXPECT_NE(std::string(e.what()).find("system table"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(catalogue_->pKDXTransaction2->Active());
    catalogue_->pKDXTransaction2->Rollback();
    EXPECT_EQ(StoredDescription("LONE"), "kept");

    // Reading never raises: an unknown view and a closed connection both give "".
    EXPECT_EQ(catalogue_->ReadDescription("NO SUCH VIEW"), "");
    catalogue_->pKDXDatabase1->Close();
    EXPECT_EQ(catalogue_->ReadDescription("LONE"), "");
}

QV_ON_EVERY_SERVER(ViewCatalogueTest);

} // namespace

TEST(ViewCatalogueFilter, MatchesAnywhereFoldingCaseByTheConnectionsSet)
{
    struct Case {
        const char* charSet;
        const char* filter;  // UTF-8, converted to the set as the window does
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"WIN1251", "abc", "X_ABC_Y", true},
        {"WIN1251", "aBc", "xabcx", true},
        {"WIN1251", "клиент", "КЛИЕНТЫ МОСКВЫ", true},
        {"UTF8", "клиент", "Клиенты москвы", true},
        {"UTF8", "ёж", "ЁЖИК", true},
        {"WIN1251", " a", "AB", false},    // a leading blank is part of the text
        {"WIN1251", " a", "X AB", true},
        {"WIN1251", "   ", "ANY", false},  // as typed: the window switches the filter off for blanks only
        {"WIN1251", "", "ANY", true},
        {"NONE", "abc", "ABC", true},
    };
    TViewCatalogue catalogue;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charSet) + " '" + c.filter + "' in " + c.name);
        catalogue.pKDXDatabase1->DBParams().Assign({"user_name=SYSDBA", std::string("lc_ctype=") + c.charSet});
        catalogue.SetViewFilter(ToConnectionText(QString::fromUtf8(c.filter), c.charSet));
        EXPECT_EQ(catalogue.ViewFilterAccepts(ToConnectionText(QString::fromUtf8(c.name), c.charSet)), c.accepted);
    }
}
