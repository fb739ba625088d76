// What an alteration will change, in the window on the offscreen platform: the
// margin's marks and the changes under the editor before Alter View runs, an
// entry's text before and after on the History page, Compare with its report
// and grids and its Cancel, and the Graph page with a chosen object's fields
// and its export.
#include "app/gui/Main.h"
#include "app/gui/pages/GraphPage.h"
#include "app/gui/pages/ViewSourcePage.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

using namespace qv;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

const char* const Script = R"SQL(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(10), B INTEGER);
INSERT INTO T VALUES (1, 'one', 10);
INSERT INTO T VALUES (2, 'two', 20);
CREATE TABLE BIG (ID INTEGER NOT NULL);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN INSERT INTO BIG VALUES (:I); I = I + 1; END END^
SET TERM ;^
CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T;
CREATE VIEW V2 (ID, B) AS SELECT ID, B FROM V;
CREATE VIEW VB (ID) AS SELECT ID FROM BIG;
SET TERM ^;
CREATE PROCEDURE P RETURNS (X VARCHAR(10)) AS BEGIN FOR SELECT A FROM V INTO :X DO SUSPEND; END^
SET TERM ;^
)SQL";

class InsightWindow : public qv::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(historyDir.isValid());
        ::setenv("QV_HISTORY_DIR", historyDir.path().toLocal8Bit().constData(), 1);
        file = std::make_unique<EmbeddedDatabase>(Script);
        WindowTest::SetUp();
        Connect(file->Path());
        Select("V");
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        ::unsetenv("QV_HISTORY_DIR");
    }
    bool Marked(int line, int marker) const { return (edViewTxt()->markersAtLine(line) & (1u << marker)) != 0; }
    QWidget* CompareDialog() const { return form->findChild<QWidget*>("CompareDialog"); }
    static QStringList Column(QTableWidget* grid, int column)
    {
        QStringList cells;
        for (int row = 0; row < grid->rowCount(); ++row)
            cells << (grid->item(row, column) ? grid->item(row, column)->text() : QString());
        return cells;
    }

    QTemporaryDir historyDir;
    std::unique_ptr<EmbeddedDatabase> file;
};

} // namespace

TEST_F(InsightWindow, TheChangesShowBeforeAlterViewRuns)
{
    // The stored text: no marks.
    ASSERT_EQ(edViewTxt()->lines(), 6);
    for (int line = 0; line < 6; ++line)
        EXPECT_EQ(edViewTxt()->markersAtLine(line), 0u) << line;
    // A column taken out and the select changed: the line that followed the
    // removed one is marked so, the changed line as new.
    edViewTxt()->setText("CREATE VIEW V(\n  A,\n  B\n)\n AS select A, B from T");
    EXPECT_TRUE(Marked(1, TViewSourcePage::RemovedMarker));  // "  A," followed the removed "  ID,"
    EXPECT_FALSE(Marked(1, TViewSourcePage::ChangedMarker));
    EXPECT_TRUE(Marked(4, TViewSourcePage::ChangedMarker));
    EXPECT_EQ(edViewTxt()->markersAtLine(0) | edViewTxt()->markersAtLine(2) | edViewTxt()->markersAtLine(3), 0u);

    // On demand, the whole diff under the editor.
    auto* changes = Find<QPlainTextEdit>("memChanges");
    EXPECT_FALSE(changes->isVisible());
    Find<QPushButton>("btnChanges")->click();
    EXPECT_TRUE(changes->isVisible());
    const QString diff = changes->toPlainText();
    EXPECT_TRUE(diff.startsWith("--- stored\n+++ edited\n@@ ")) << diff.toStdString();
    EXPECT_TRUE(diff.contains("\n-  ID,\n")) << diff.toStdString();
    EXPECT_TRUE(diff.contains("\n+ AS select A, B from T")) << diff.toStdString();
    // It follows the typing; the stored text again says so.
    Select("V2");
    EXPECT_EQ(changes->toPlainText(), "No changes: the texts are the same.");
    EXPECT_EQ(edViewTxt()->markersAtLine(4), 0u);
    Find<QPushButton>("btnChanges")->click();
    EXPECT_FALSE(changes->isVisible());
}

TEST_F(InsightWindow, TheHistoryShowsAnEntrysTextBeforeAndAfter)
{
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    PageControl1()->setCurrentWidget(TabSheet6());
    ASSERT_EQ(lstHistory()->topLevelItemCount(), 1);
    lstHistory()->setCurrentItem(lstHistory()->topLevelItem(0));
    const QString diff = Find<QPlainTextEdit>("memHistoryDiff")->toPlainText();
    EXPECT_TRUE(diff.startsWith("--- before\n+++ after\n")) << diff.toStdString();
    // The column list the alteration left, as the server has it now.
    EXPECT_TRUE(diff.contains("\n-  B\n+  B,\n+  C\n")) << diff.toStdString();
    EXPECT_TRUE(diff.contains("\n+ AS SELECT ID, A, B, B * 2 FROM T")) << diff.toStdString();
}

TEST_F(InsightWindow, CompareShowsTheReportAndTheRowsInTwoGrids)
{
    edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, CAST(B + 1 AS INTEGER) FROM T WHERE ID = 1");
    Find<QPushButton>("btnCompare")->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    ASSERT_NE(CompareDialog(), nullptr);
    EXPECT_TRUE(CompareDialog()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Find<QLabel>("lblCompareStatus")->text(), "The results differ");
    auto* compared = Find<QTreeWidget>("lstCompared");
    ASSERT_EQ(compared->topLevelItemCount(), 3);  // the view's rows, P, V2
    EXPECT_EQ(compared->topLevelItem(0)->text(2), "2 only in the current select, 1 only in the new");
    EXPECT_EQ(compared->topLevelItem(1)->text(0), "Procedure P");
    EXPECT_EQ(compared->topLevelItem(1)->text(2), "1 only in the current select, 0 only in the new");
    auto* current = Find<QTableWidget>("gridCurrent");
    auto* changed = Find<QTableWidget>("gridNew");
    EXPECT_EQ(Column(current, 0), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(current, 2), (QStringList{"10", "20"}));
    EXPECT_EQ(Column(changed, 2), QStringList{"11"});
    // V2's projection: its own columns.
    compared->setCurrentItem(compared->topLevelItem(2));
    ASSERT_EQ(current->columnCount(), 3);
    EXPECT_EQ(current->horizontalHeaderItem(1)->text(), "B");
    EXPECT_EQ(Column(changed, 1), QStringList{"11"});
    EXPECT_TRUE(Find<QPlainTextEdit>("memCompareSummary")->toPlainText().contains("Rows: 2 in the current select, 1 in the new"));
    Find<QPushButton>("btnCloseCompare")->click();
    EXPECT_FALSE(CompareDialog()->isVisible());
}

TEST_F(InsightWindow, CompareCanBeCancelledWhileItReadsRows)
{
    Select("VB");
    // Between rows the window takes input: its Cancel, pressed as soon as it can be.
    bool pressed = false;
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* cancel = form->findChild<QPushButton*>("btnCancelCompare");
        if (cancel && cancel->isVisible() && cancel->isEnabled() && !pressed) {
            pressed = true;
            cancel->click();
        }
    });
    press.start();
    Find<QPushButton>("btnCompare")->click();
    press.stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Find<QLabel>("lblCompareStatus")->text(), "The comparison was cancelled");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The connection goes on: the same comparison to its end.
    Find<QPushButton>("btnCompare")->click();
    EXPECT_EQ(Find<QLabel>("lblCompareStatus")->text(), "The results are the same");
}

TEST_F(InsightWindow, TheGraphPageDrawsChoosesAndExports)
{
    PageControl1()->setCurrentWidget(Find<QWidget>("TabSheet7"));
    auto* view = Find<QGraphicsView>("graphView");
    auto nodes = [&] {
        int count = 0;
        for (QGraphicsItem* item : view->scene()->items())
            count += item->type() == QGraphicsRectItem::Type;
        return count;
    };
    EXPECT_EQ(nodes(), 3);  // V, P, V2
    auto* fields = Find<QListWidget>("lstGraphFields");
    ASSERT_GE(fields->count(), 3);
    EXPECT_EQ(fields->item(0)->text(), "view V");
    EXPECT_EQ(fields->item(1)->text(), "read by view V2: B, ID");
    EXPECT_EQ(fields->item(2)->text(), "read by procedure P: A");
    // A click on V2's box lists what it reads.
    for (QGraphicsItem* item : view->scene()->items())
        if (item->type() == QGraphicsRectItem::Type && item->childItems().size() == 1) {
            auto* label = dynamic_cast<QGraphicsSimpleTextItem*>(item->childItems().front());
            if (label && label->text() == "view V2") {
                view->scene()->clearSelection();
                item->setSelected(true);
            }
        }
    ASSERT_EQ(fields->count(), 2);
    EXPECT_EQ(fields->item(1)->text(), "reads view V: B, ID");
    // What the view reads, on request.
    Find<QCheckBox>("chkGraphReads")->setChecked(true);
    EXPECT_EQ(nodes(), 4);

    QTemporaryDir out;
    auto* page = Find<QWidget>("TabSheet7");
    for (const char* name : {"graph.svg", "graph.png"}) {
        const QString path = out.filePath(name);
        ASSERT_TRUE(static_cast<TGraphPage*>(page)->ExportTo(path)) << name;
        QFile picture(path);
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = picture.readAll();
        if (QString(name).endsWith("svg"))
            EXPECT_TRUE(bytes.contains("<svg") && bytes.contains("view V2") && bytes.contains("table T"));
        else
            EXPECT_TRUE(bytes.startsWith("\x89PNG"));
    }
}
