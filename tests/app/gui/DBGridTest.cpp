// The data-aware grid and the navigator over an in-memory dataset: what they
// show, how user input moves the dataset, and the guards around deleting and
// inserting.

#include "MemDataSet.h"
#include "platform/DataSource.h"
#include "platform/CharsetText.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

using namespace qv;
using qv::test::TMemDataSet;

namespace {

// Builds a closed dataset with the records 1 "P1", 2 "P2" and so on, so that a cell's text tells
// which record it shows. The caller opens it, which lets tests choose whether the grid is attached
// before or after.
std::unique_ptr<TMemDataSet> People(int rows)
{
    auto ds = std::make_unique<TMemDataSet>(
        std::vector<TMemDataSet::Column>{{"ID", ftInteger}, {"NAME", ftString, 20}});
    for (int i = 1; i <= rows; ++i)
        ds->AddRow({TVariant(i), TVariant("P" + std::to_string(i))});
    return ds;
}

// A window with an edit box, the grid and another edit box, so focus can leave the grid.
struct TGridWindow {
    // The dataset stays with the caller and must outlive this window, so tests create it first.
    // The columns are given in the opposite order to the fields: column 0 is NAME and column 1 is
    // ID.
    explicit TGridWindow(TDataSet& dataSet, int gridHeight = 200) : source(&dataSet)
    {
        auto* layout = new QVBoxLayout(&window);
        before = new QLineEdit(&window);
        grid = new TDBGrid(&window);
        after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(grid);
        layout->addWidget(after);
        // The fixed height decides how many rows fit, and so how many records the grid's link
        // buffers.
        grid->setFixedHeight(gridHeight);
        grid->SetColumns({{"NAME", "Name", 120}, {"ID", "No.", 40}});
        grid->SetDataSource(&source);
        window.resize(300, gridHeight + 80);
        window.show();
        QApplication::processEvents();
    }
    // Detaches the grid while the source still exists. The source is declared before the window,
    // so it is also destroyed after the window and the widgets in it.
    ~TGridWindow() { grid->SetDataSource(nullptr); }

    // The row counts from the top of the grid's view and not from the first record; the two agree
    // only until the grid scrolls.
    QString Cell(int row, int column) const { return grid->model()->index(row, column).data().toString(); }
    QString Indicator(int row) const { return grid->model()->headerData(row, Qt::Vertical).toString(); }

    TDataSource source;
    QWidget window;
    QLineEdit* before;
    TDBGrid* grid;
    QLineEdit* after;
};

} // namespace

TEST(DBGrid, ShowsColumnsOfTheLinkWindowWithTheRecordIndicator)
{
    auto ds = People(3);
    ds->Open();
    TGridWindow w(*ds);
    EXPECT_EQ(w.grid->model()->columnCount(), 2);
    EXPECT_EQ(w.grid->model()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(w.grid->model()->headerData(1, Qt::Horizontal).toString(), "No.");
    EXPECT_EQ(w.grid->columnWidth(0), 120);
    EXPECT_EQ(w.grid->model()->rowCount(), 3);
    EXPECT_EQ(w.Cell(2, 0), "P3");
    EXPECT_EQ(w.Cell(2, 1), "3");
    // The first record is current after opening, so its row carries the mark and the row below has
    // none.
    EXPECT_FALSE(w.Indicator(0).isEmpty());
    EXPECT_TRUE(w.Indicator(1).isEmpty());

    // Reading other rows for display leaves the dataset's current record alone.
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1);

    // Closing empties the grid although it stays attached to the source.
    ds->Close();
    EXPECT_EQ(w.grid->model()->rowCount(), 0);
}

namespace {

// Rows a person sees: whole rows inside the view that show text.
int ShownRows(const TDBGrid& grid)
{
    int shown = 0;
    for (int row = 0; row < grid.verticalHeader()->count(); ++row) {
        // The position is relative to the viewport and negative for a row scrolled off the top.
        // With a view of 100 pixels and rows of 24, the rows at 0, 24, 48 and 72 count, while the
        // one at 96 is cut off and does not.
        const int top = grid.rowViewportPosition(row);
        if (top >= 0 && top + grid.rowHeight(row) <= grid.viewport()->height() &&
            !grid.model()->index(row, 0).data().toString().isEmpty())
            ++shown;
    }
    return shown;
}

// Whole rows that fit into the grid's view.
int FittingRows(const TDBGrid& grid)
{
    // Whole-number division drops a partly visible row: 100 / 24 gives 4. The result does not
    // depend on the model, so it can be held against what ShownRows finds.
    return grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
}

} // namespace

// A grid on a page that is not shown when its dataset opens fills itself when
// the page comes up, and again when it grows; so does one that is shown.
TEST(DBGrid, ShowsAsManyRowsAsFitWhateverWasVisibleWhenItsDatasetOpened)
{
    // Three records are fewer than the rows that fit, so all of them must show. Sixty cover the
    // opposite case, where the height sets the limit.
    for (const int records : {3, 60}) {
        SCOPED_TRACE(records);
        auto ds = People(records);
        TDataSource source(ds.get());
        QTabWidget pages;
        auto* front = new QLineEdit;
        auto* grid = new TDBGrid;
        pages.addTab(front, "Front");
        pages.addTab(grid, "Grid");
        grid->SetColumns({{"NAME", "Name", 120}});
        grid->SetDataSource(&source);
        pages.resize(300, 400);
        pages.show();
        QApplication::processEvents();
        ds->Open();  // while the grid's page is hidden
        pages.setCurrentWidget(grid);
        QApplication::processEvents();
        const int fit = FittingRows(*grid);
        // Guards against a layout so small that three records would already fill it and both cases
        // would test the same thing.
        ASSERT_GT(fit, 5);
        EXPECT_EQ(ShownRows(*grid), std::min(records, fit));
        EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "P1");

        pages.resize(300, 600);
        QApplication::processEvents();
        // The taller window must really offer more rows, or the next check would repeat the
        // earlier one.
        ASSERT_GT(FittingRows(*grid), fit);
        EXPECT_EQ(ShownRows(*grid), std::min(records, FittingRows(*grid)));
        // Filling the added rows reads further records but must leave the current one where it
        // was.
        EXPECT_EQ(ds->RecNo(), 1);

        // Reopened while shown: the same.
        ds->Close();
        ds->Open();
        QApplication::processEvents();
        EXPECT_EQ(ShownRows(*grid), std::min(records, FittingRows(*grid)));
        grid->SetDataSource(nullptr);
    }
}

TEST(DBGrid, DefaultColumnsComeFromTheVisibleFields)
{
    auto ds = People(2);
    ds->Open();
    // The field is hidden before the grid is attached. No columns are set here, so the grid takes
    // them from the visible fields, with the field name as title.
    ds->FieldByName("ID").Visible = false;
    TDataSource source(ds.get());
    TDBGrid grid;
    grid.SetDataSource(&source);
    EXPECT_EQ(grid.model()->columnCount(), 1);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), "NAME");
    EXPECT_EQ(grid.model()->index(1, 0).data().toString(), "P2");
    grid.SetDataSource(nullptr);
}

TEST(DBGrid, KeysWheelAndClicksMoveTheDataset)
{
    auto ds = People(50);
    ds->Open();
    TGridWindow w(*ds, 120);
    const int window = w.grid->DataLink().BufferCount();
    // With more than one row but fewer than 50, the jump to the last record is bound to scroll.
    ASSERT_GT(window, 1);
    ASSERT_LT(window, 50);
    EXPECT_EQ(w.grid->model()->rowCount(), window);

    w.grid->setFocus();
    QTest::keyClick(w.grid, Qt::Key_Down);
    EXPECT_EQ(ds->RecNo(), 2);
    QTest::keyClick(w.grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(ds->RecNo(), 50);
    // The window follows: the last record is its last row, and the current one.
    EXPECT_EQ(w.Cell(window - 1, 0), "P50");
    EXPECT_EQ(w.grid->currentIndex().row(), window - 1);
    // The scroll bar counts from 0 and RecNo from 1, so record 50 stands at 49.
    EXPECT_EQ(w.grid->verticalScrollBar()->value(), 49);
    QTest::keyClick(w.grid, Qt::Key_PageUp);
    // Page Up moves the dataset back by one full window: with a window of 4, from record 50 to 46.
    EXPECT_EQ(ds->RecNo(), 50 - window);
    QTest::keyClick(w.grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(ds->RecNo(), 1);

    // Row 2 is record 3 because the jump to the start has put record 1 back on top. visualRect
    // gives viewport coordinates, which is why the click is sent to the viewport and not to the
    // grid.
    const QRect third = w.grid->visualRect(w.grid->model()->index(2, 1));
    QTest::mouseClick(w.grid->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_EQ(w.grid->currentIndex().column(), 1);

    // Triggers the bar's own actions, as a user's click on it does, so the grid's handling of them
    // is tested as well.
    w.grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(ds->RecNo(), 50);
    w.grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(ds->RecNo(), 49);
    EXPECT_EQ(w.grid->verticalScrollBar()->value(), 48);
}

TEST(DBGrid, TabLeavesTheGrid)
{
    auto ds = People(3);
    ds->Open();
    TGridWindow w(*ds);
    // A widget gets keyboard focus only in the active window, so without this the hasFocus check
    // would fail.
    QApplication::setActiveWindow(&w.window);
    w.grid->setFocus();
    QTest::keyClick(w.grid, Qt::Key_Tab);
    EXPECT_TRUE(w.after->hasFocus());
    EXPECT_EQ(ds->RecNo(), 1);
}

TEST(DBGrid, DeleteAsksFirst)
{
    auto ds = People(3);
    ds->Open();
    TGridWindow w(*ds);
    bool answer = false;
    int asked = 0;
    // The lambda refers to the local answer, so changing that variable later changes the reply
    // without setting the hook again.
    TDBGrid::ConfirmDeleteHook = [&](QWidget*) {
        ++asked;
        return answer;
    };
    w.grid->setFocus();
    QTest::keyClick(w.grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ds->RecordCount(), 3);
    answer = true;
    QTest::keyClick(w.grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(ds->RecordCount(), 2);
    // The current record was P1; once it is gone, P2 moves up into the first row.
    EXPECT_EQ(w.Cell(0, 0), "P2");
    // The hook is static and refers to locals of this test, so it must not stay set after the test
    // ends.
    TDBGrid::ConfirmDeleteHook = nullptr;
}

TEST(DBGrid, LeavingTheGridCancelsAnUntouchedInsertOnly)
{
    auto ds = People(2);
    ds->Open();
    TGridWindow w(*ds);
    QApplication::setActiveWindow(&w.window);
    w.grid->setFocus();
    ds->Insert();
    // ActiveRecord gives the row of the current record within the grid's window, which is where
    // the inserted record appears.
    EXPECT_EQ(w.Indicator(w.grid->DataLink().ActiveRecord()), "*");
    w.after->setFocus();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 2);

    w.grid->setFocus();
    ds->Insert();
    // One assigned value is enough to make the insert count as touched, so leaving the grid keeps
    // it open and the entry is not lost.
    ds->FieldByName("ID").SetAsInteger(9);
    w.after->setFocus();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Cancel();
}

TEST(DBGrid, TextsAreShownThroughTheCharacterSet)
{
    // "Привет" in WIN1251.
    const std::string win1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::Column>{{"NAME", ftString, 20}});
    ds->AddRow({TVariant(win1251)});
    ds->Open();
    TDataSource source(ds.get());
    TDBGrid grid;
    grid.SetDataSource(&source);
    grid.SetCharSet("WIN1251");
    EXPECT_EQ(grid.model()->index(0, 0).data().toString(), QString::fromUtf8("Привет"));
    grid.SetCharSet("NONE");
    // With NONE each byte becomes the character of the same number, so 0xCF shows as U+00CF. The
    // stored bytes are unchanged; the grid just reads them differently.
    EXPECT_EQ(grid.model()->index(0, 0).data().toString(), QString::fromLatin1(win1251.c_str()));
    grid.SetDataSource(nullptr);
}

TEST(DBNavigator, ButtonsFollowThePositionAndMoveTheDataset)
{
    auto ds = People(3);
    ds->Open();
    TDataSource source(ds.get());
    TDBNavigator navigator;
    navigator.SetDataSource(&source);
    EXPECT_EQ(navigator.size(), QSize(230, 25));
    EXPECT_FALSE(navigator.Button(nbFirst)->isEnabled());
    EXPECT_FALSE(navigator.Button(nbPrior)->isEnabled());
    EXPECT_TRUE(navigator.Button(nbNext)->isEnabled());
    // There is nothing to post while browsing; the button comes on once editing has begun.
    EXPECT_FALSE(navigator.Button(nbPost)->isEnabled());

    navigator.Button(nbNext)->click();
    EXPECT_EQ(ds->RecNo(), 2);
    navigator.Button(nbLast)->click();
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_FALSE(navigator.Button(nbNext)->isEnabled());
    EXPECT_TRUE(navigator.Button(nbFirst)->isEnabled());

    navigator.Button(nbEdit)->click();
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_TRUE(navigator.Button(nbPost)->isEnabled());
    // Moving is blocked while a record is being edited, even though record 3 does have records
    // before it.
    EXPECT_FALSE(navigator.Button(nbFirst)->isEnabled());
    navigator.Button(nbCancel)->click();
    EXPECT_EQ(ds->State(), dsBrowse);

    int asked = 0;
    TDBNavigator::ConfirmDeleteHook = [&](QWidget*) {
        ++asked;
        return false;
    };
    // The refused question leaves all three records in place, so the navigator asks before it
    // deletes, as the grid does.
    navigator.Button(nbDelete)->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ds->RecordCount(), 3);
    TDBNavigator::ConfirmDeleteHook = nullptr;

    ds->Close();
    EXPECT_FALSE(navigator.Button(nbNext)->isEnabled());
    EXPECT_FALSE(navigator.Button(nbRefresh)->isEnabled());
    navigator.SetDataSource(nullptr);
}

// Every button shows a picture of its own, whatever fonts are installed.
TEST(DBNavigator, ButtonsShowPicturesOfTheirOwn)
{
    TDBNavigator navigator;
    std::vector<QImage> pictures;
    // Walks the buttons by number, which relies on the enumerators from nbFirst to nbRefresh being
    // consecutive.
    for (int i = nbFirst; i <= nbRefresh; ++i) {
        SCOPED_TRACE(i);
        const QToolButton* button = navigator.Button(static_cast<TNavigateBtn>(i));
        ASSERT_FALSE(button->icon().isNull());
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QImage image = button->icon().pixmap(button->iconSize(), mode).toImage();
            int inked = 0;
            // Counts the pixels that are more than half opaque; each comparison adds 0 or 1. A
            // pixmap can exist and still be blank, which the null check on the icon would not
            // notice.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    inked += qAlpha(image.pixel(x, y)) > 128;
            EXPECT_GT(inked, 6) << "mode " << mode;
        }
        const QImage picture = button->icon().pixmap(button->iconSize()).toImage();
        // Compares the picture with those of all earlier buttons, so every pair is checked once.
        for (size_t j = 0; j < pictures.size(); ++j)
            EXPECT_NE(picture, pictures[j]) << "the same picture as button " << j;
        pictures.push_back(picture);
    }
}

TEST(DBNavigator, ErrorsGoToTheErrorBox)
{
    auto ds = People(1);
    ds->FailPost = true;
    ds->Open();
    TDataSource source(ds.get());
    TDBNavigator navigator;
    navigator.SetDataSource(&source);
    // The recorded boxes are shared between tests, so old entries are dropped before the errors
    // are counted.
    qv::test::Boxes().Clear();
    navigator.Button(nbEdit)->click();
    navigator.Button(nbPost)->click();
    EXPECT_EQ(qv::test::Boxes().Errors.size(), 1u);
    // A failed post keeps the dataset in edit state, so the entered values can still be corrected
    // or cancelled.
    EXPECT_EQ(ds->State(), dsEdit);
    ds->Cancel();
    navigator.SetDataSource(nullptr);
}
