// The catalogue as the window shows it, on real embedded databases: the filter
// (and no view selected when it matches none), the selection handling, the
// editor's sideways scrolling, the dependants grids, the Data page with its
// count and its release, and the description memo.

#include "app/gui/Main.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/FormStorage.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

using namespace qv;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

const char* const Script = R"SQL(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
INSERT INTO ITEMS VALUES (1, 'one');
INSERT INTO ITEMS VALUES (2, 'two');
COMMIT;
CREATE VIEW V_ITEMS (ID, NAME) AS SELECT ID, NAME FROM ITEMS;
CREATE VIEW ALPHA_VIEW (ID) AS SELECT ID FROM V_ITEMS;
CREATE VIEW "Orders by city" ("Id") AS SELECT ID FROM ITEMS;
CREATE VIEW "Cyr" (ID) AS SELECT ID FROM ITEMS;
COMMIT;
COMMENT ON VIEW V_ITEMS IS 'Items';
)SQL";

class CatalogueWindow : public qv::test::WindowTest {
protected:
    static void SetUpTestSuite()
    {
        db_ = new EmbeddedDatabase(Script);
        // A Cyrillic name, given in WIN1251 through the layer's own connection.
        TKDXDatabase db;
        TKDXTransaction tr;
        db.SetDBName(db_->Path());
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=UTF8"});
        db.SetSQLDialect(3);
        db.Open();
        tr.SetDefaultDatabase(&db);
        tr.StartTransaction();
        TKDXQuery create;
        create.ParamCheck = false;
        create.SetDatabase(&db);
        create.SetTransaction(&tr);
        create.SetSQLText("CREATE VIEW \"Клиенты\" (ID) AS SELECT ID FROM ITEMS");
        create.ExecQuery();
        tr.Commit();
        db.Close();
    }
    static void TearDownTestSuite()
    {
        delete db_;
        db_ = nullptr;
    }
    QStringList ListedViews() const
    {
        QStringList names;
        for (int row = 0; row < DBGrid1()->model()->rowCount(); ++row)
            names << DBGrid1()->model()->index(row, 0).data().toString();
        return names;
    }
    static QStringList Column(TDBGrid* grid)
    {
        QStringList cells;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            cells << grid->model()->index(row, 0).data().toString();
        return cells;
    }

    static EmbeddedDatabase* db_;
};

EmbeddedDatabase* CatalogueWindow::db_ = nullptr;

} // namespace

TEST_F(CatalogueWindow, FilterNarrowsTheListOnEveryKeystroke)
{
    Connect(db_->Path());
    const QString cyr = QString::fromUtf8("Клиенты");
    const QStringList all = {"ALPHA_VIEW", "Cyr", "Orders by city", "V_ITEMS", cyr};
    ASSERT_EQ(ListedViews(), all);
    struct Case {
        QString text;
        QStringList shown;
    };
    const Case cases[] = {
        {"view", {"ALPHA_VIEW"}},                 // anywhere in the name, any letter case
        {"I", {"ALPHA_VIEW", "Orders by city", "V_ITEMS"}},
        {"It", {"Orders by city", "V_ITEMS"}},    // each typed character narrows again
        {"   ", all},                             // blanks only: no filter
        {" by", {"Orders by city"}},              // a leading blank is part of the text
        {"city ", {}},                            // the names' CHAR padding is not
        {QString::fromUtf8("кли"), {cyr}},        // Cyrillic letters fold too
        {"nothing like it", {}},
        {"", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Edit1()->setText(c.text);
        EXPECT_EQ(ListedViews(), c.shown);
        // The first view that passes is selected and composed; with none, the
        // editor is empty and read-only and no command works on it.
        EXPECT_EQ(edViewTxt()->text().startsWith("CREATE VIEW "), !c.shown.isEmpty())
            << edViewTxt()->text().toStdString();
        EXPECT_EQ(edViewTxt()->isReadOnly(), c.shown.isEmpty());
        EXPECT_EQ(btnCheck()->isEnabled(), !c.shown.isEmpty());
        EXPECT_FALSE(Button4()->isEnabled());
    }
    EXPECT_TRUE(Boxes().Errors.empty());
}

TEST_F(CatalogueWindow, SelectionComposesTheTextAndDiscardsEdits)
{
    Connect(db_->Path());
    Select("V_ITEMS");
    EXPECT_EQ(edViewTxt()->text(), "CREATE VIEW V_ITEMS(\r\n  ID,\r\n  NAME\r\n)\r\n AS SELECT ID, NAME FROM ITEMS");
    EXPECT_FALSE(edViewTxt()->isModified());
    EXPECT_FALSE(Button4()->isEnabled());
    EXPECT_EQ(memDescr()->toPlainText(), "Items");

    // Edits in the editor and the memo are dropped when another view is selected.
    edViewTxt()->setText("CREATE VIEW V_ITEMS(ID) AS SELECT 1 FROM RDB$DATABASE");
    memDescr()->setPlainText("unsaved");
    EXPECT_TRUE(Button4()->isEnabled());
    Select("Orders by city");
    EXPECT_EQ(edViewTxt()->text(), "CREATE VIEW \"Orders by city\"(\r\n  \"Id\"\r\n)\r\n AS SELECT ID FROM ITEMS");
    EXPECT_EQ(memDescr()->toPlainText(), "");  // a view without description empties the memo
    Select("V_ITEMS");
    EXPECT_EQ(memDescr()->toPlainText(), "Items");
    EXPECT_FALSE(Button4()->isEnabled());
}

// A newly selected view's text is shown from its first line and column, also
// after a long line was typed at the end of a long text.
TEST_F(CatalogueWindow, SelectedTextIsShownFromItsStart)
{
    Connect(db_->Path());
    Select("V_ITEMS");
    edViewTxt()->setFocus();
    QString text;
    for (int i = 0; i < 80; ++i)
        text += QString("-- line %1\n").arg(i);
    edViewTxt()->setText(text);
    const int last = edViewTxt()->lines() - 1;
    edViewTxt()->setCursorPosition(last, 0);
    QTest::keyClicks(edViewTxt(), QString(300, 'x'));
    QApplication::processEvents();
    ASSERT_GT(edViewTxt()->SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
    ASSERT_GT(edViewTxt()->firstVisibleLine(), 0);

    Select("Orders by city");
    QApplication::processEvents();
    EXPECT_EQ(edViewTxt()->firstVisibleLine(), 0);
    EXPECT_EQ(edViewTxt()->SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
    int line = -1;
    int index = -1;
    edViewTxt()->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(index, 0);
}

// Once the window is wide enough for the longest line, the editor scrolls sideways no more.
TEST_F(CatalogueWindow, EditorScrollsSidewaysOnlyWhileALineIsWiderThanIt)
{
    Connect(db_->Path());
    Select("V_ITEMS");
    form->resize(600, 500);
    QApplication::processEvents();
    edViewTxt()->setText("CREATE VIEW V_ITEMS (ID, NAME) AS SELECT ID, NAME FROM ITEMS /* " + QString(70, '-') + " */");
    QTest::qWait(300);
    QScrollBar* sideways = edViewTxt()->horizontalScrollBar();
    EXPECT_TRUE(sideways->isVisible() && sideways->maximum() > 0)
        << sideways->isVisible() << " " << sideways->maximum() << " "
        << edViewTxt()->SendScintilla(QsciScintilla::SCI_GETSCROLLWIDTH) << " " << edViewTxt()->width();
    form->resize(1400, 500);
    QTest::qWait(300);
    EXPECT_FALSE(sideways->isVisible() && sideways->maximum() > 0) << sideways->maximum();
    EXPECT_EQ(edViewTxt()->SendScintilla(QsciScintilla::SCI_GETXOFFSET), 0);
}

TEST_F(CatalogueWindow, DependantsGridsFollowTheSelection)
{
    Connect(db_->Path());
    Select("V_ITEMS");
    PageControl1()->setCurrentWidget(TabSheet2());
    // The details wait until the list has rested on a row.
    QTest::qWait(2 * TKDXCustomDataSet::MasterWaitInterval);
    EXPECT_EQ(Column(DBGrid2()), QStringList({"ALPHA_VIEW"}));
    EXPECT_EQ(DBGrid2()->model()->index(0, 1).data().toString(), "View");
    EXPECT_EQ(Column(DBGrid3()), QStringList({"ID"}));
    EXPECT_FALSE(Find<QLabel>("lblStale")->text().isEmpty());
    Select("Cyr");
    QTest::qWait(2 * TKDXCustomDataSet::MasterWaitInterval);
    EXPECT_TRUE(Column(DBGrid2()).isEmpty());
    EXPECT_TRUE(Column(DBGrid3()).isEmpty());
}

TEST_F(CatalogueWindow, DataPageCountsRowsAndLetsGoOfTheView)
{
    EmbeddedDatabase own("CREATE TABLE T (ID INTEGER); COMMIT; INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);"
                         "INSERT INTO T VALUES (3); COMMIT; CREATE VIEW DATA_V (ID) AS SELECT ID FROM T;");
    Connect(own.Path());
    PageControl1()->setCurrentWidget(TabSheet4());
    EXPECT_TRUE(form->qryViewData->Active());
    EXPECT_EQ(lbCount()->text(), "3");
    // The label is as wide as its text needs (2,000,000 once came out as "2(").
    EXPECT_GE(lbCount()->contentsRect().width(), lbCount()->fontMetrics().horizontalAdvance("2000000"));
    // Away and back: the data is read again.
    PageControl1()->setCurrentWidget(TabSheet5());
    EXPECT_FALSE(form->qryViewData->Active());
    PageControl1()->setCurrentWidget(TabSheet4());
    EXPECT_TRUE(form->qryViewData->Active());
    PageControl1()->setCurrentWidget(TabSheet1());
    EXPECT_FALSE(form->trDataView->Active());

    // Nothing of the page holds the view now: another statement may drop it.
    TKDXQuery drop;
    drop.ParamCheck = false;
    drop.SetDatabase(form->pKDXDatabase1);
    drop.SetTransaction(form->pKDXTransaction2);
    drop.SetSQLText("DROP VIEW DATA_V");
    form->pKDXTransaction2->StartTransaction();
    try {
        drop.ExecQuery();
        form->pKDXTransaction2->Commit();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

TEST_F(CatalogueWindow, DescriptionIsSavedInTheConnectionsSetOrRefused)
{
    Connect(db_->Path());
    Select("Cyr");
    const QString text = QString::fromUtf8("Первая строка\nsecond 'line'");
    memDescr()->setPlainText(text);
    btnSaveDescr()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    Select("V_ITEMS");
    Select("Cyr");
    EXPECT_EQ(memDescr()->toPlainText(), text);

    // A character WIN1251 cannot hold is refused by name, and nothing is stored.
    memDescr()->setPlainText(QString::fromUtf8("price in \xE2\x82\xAC and \xE4\xB8\xAD"));
    btnSaveDescr()->click();
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_NE(Boxes().Errors[0].find("U+4E2D"), std::string::npos) << Boxes().Errors[0];
    Select("V_ITEMS");
    Select("Cyr");
    EXPECT_EQ(memDescr()->toPlainText(), text);
}
