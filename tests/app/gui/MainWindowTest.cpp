// The main window against real embedded databases: its layout and start state,
// the Connect command with the connection dialog answered OK or Cancel, failed
// attaches, the editor's Ctrl+F9, the resize rules and the stored window state.

#include "app/gui/CloseSignals.h"
#include "app/gui/Main.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/UserSettings.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/FormStorage.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"

#include "dataset/KDXDataSet.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include <csignal>
#include <memory>

#include <unistd.h>

using namespace qv;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

const char* const ViewsScript = R"SQL(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
INSERT INTO ITEMS VALUES (1, 'one');
COMMIT;
CREATE VIEW V_ITEMS (ID, NAME) AS SELECT ID, NAME FROM ITEMS;
CREATE VIEW ALPHA_VIEW (ID) AS SELECT ID FROM V_ITEMS;
CREATE VIEW "Orders by city" ("Id") AS SELECT ID FROM ITEMS;
CREATE VIEW "Клиенты" (ID) AS SELECT ID FROM ITEMS;
)SQL";

const char* const NoViewsScript = "CREATE TABLE ITEMS (ID INTEGER);";

void StoreAlias(const std::string& path)
{
    WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                     {path, "SYSDBA", "WIN1251", "3"});
}

void AnswerConnectionDialog(const char* button, std::string* shownPath = nullptr)
{
    qv::test::AnswerNextModal([button, shownPath](QWidget* dialog) {
        auto* form = qobject_cast<TDBEditForm*>(dialog);
        ASSERT_NE(form, nullptr);
        if (shownPath)
            *shownPath = form->DBNameE->text().toStdString();
        qv::test::ClickChild(dialog, button);
    });
}

class MainWindow : public qv::test::WindowTest {
protected:
    static void SetUpTestSuite()
    {
        views = new EmbeddedDatabase(ViewsScript);
        noViews = new EmbeddedDatabase(NoViewsScript);
    }
    static void TearDownTestSuite()
    {
        delete views;
        delete noViews;
    }
    void BeforeWindowOpens() override { StoreAlias(views->Path()); }
    // Clicks "&Connect" and answers the dialog with the given button.
    void Connect(const char* button = "OkB", std::string* shownPath = nullptr)
    {
        const int before = qv::test::AnsweredModals();
        AnswerConnectionDialog(button, shownPath);
        Button1()->click();
        ASSERT_EQ(qv::test::AnsweredModals(), before + 1) << "the connection dialog was not shown";
    }
    QString ListCell(int row) const { return DBGrid1()->model()->index(row, 0).data().toString(); }
    void ExpectDisconnectedControls() const
    {
        EXPECT_FALSE(PageControl1()->isEnabled());
        EXPECT_FALSE(DBGrid1()->isEnabled());
        EXPECT_FALSE(Edit1()->isEnabled());
        EXPECT_FALSE(Button4()->isEnabled());
        for (const char* name : {"btnCheck", "btnCompare", "btnChanges"})
            EXPECT_FALSE(Find<QPushButton>(name)->isEnabled()) << name;
        EXPECT_TRUE(Button1()->isEnabled());
        EXPECT_TRUE(Button2()->isEnabled());
    }

    static EmbeddedDatabase* views;
    static EmbeddedDatabase* noViews;
};

EmbeddedDatabase* MainWindow::views = nullptr;
EmbeddedDatabase* MainWindow::noViews = nullptr;

} // namespace

TEST_F(MainWindow, StartsNotConnectedWithItsLayout)
{
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
    EXPECT_EQ(form->size(), QSize(642, 474));
    EXPECT_EQ(form->minimumSize(), QSize(550, 474));
    ExpectDisconnectedControls();
    EXPECT_FALSE(lstErr()->isVisible());
    EXPECT_TRUE(edViewTxt()->text().isEmpty());
    EXPECT_TRUE(btnSaveDescr()->isEnabledTo(PageControl1()));  // disabled only with its pages

    struct Button {
        const char* name;
        const char* caption;
        QRect geometry;
        const char* toolTip;
    };
    // The pages are laid out when they are first shown.
    PageControl1()->setCurrentWidget(TabSheet5());
    QApplication::processEvents();
    PageControl1()->setCurrentWidget(TabSheet1());
    for (const Button& b : {Button{"Button1", "&Connect", {7, 7, 75, 25}, ""},
                            Button{"Button4", "&Alter View", {89, 7, 75, 25}, ""},
                            Button{"btnCheck", "Chec&k", {171, 7, 75, 25},
                                   "Try the alteration and roll it back: nothing is changed"},
                            Button{"btnCompare", "Co&mpare", {253, 7, 75, 25},
                                   "Compare the rows of the view with those of the editor's text: nothing is changed"},
                            Button{"btnChanges", "Chang&es", {335, 7, 75, 25},
                                   "Show the differences between the stored text and the editor's under the editor"},
                            Button{"btnSaveDescr", "&Save", {4, 2, 75, 25}, "Save Description"}}) {
        auto* button = form->findChild<QPushButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_EQ(button->geometry(), b.geometry) << b.name;
        EXPECT_EQ(button->toolTip(), b.toolTip);
    }
    // "A&bout" keeps its distance to the right edge of the command bar.
    EXPECT_EQ(Button2()->text(), "A&bout");
    const int gap = Panel1()->width() - Button2()->geometry().right();
    form->resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(Panel1()->width() - Button2()->geometry().right(), gap);

    for (const char* name : {"Panel1", "Panel2", "Panel3", "Label1", "Edit1", "DBGrid1", "Splitter1",
                             "PageControl1", "TabSheet1", "edViewTxt", "lstErr", "TabSheet2", "DBGrid2",
                             "Splitter2", "DBGrid3", "TabSheet4", "Panel4", "DBNavigator1", "lbCount", "DBGrid6",
                             "TabSheet5", "Panel5", "btnSaveDescr", "memDescr"})
        EXPECT_NE(form->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(Panel1()->height(), 41);
    EXPECT_EQ(Panel3()->height(), 32);
    EXPECT_EQ(lstErr()->height(), 97);
    EXPECT_EQ(Label1()->text(), "Filter text");
    EXPECT_EQ(Edit1()->toolTip(), "Filter for View list");
    EXPECT_EQ(lbCount()->font().bold(), true);

    QStringList tabs;
    for (int i = 0; i < PageControl1()->count(); ++i)
        tabs << PageControl1()->tabText(i);
    EXPECT_EQ(tabs, QStringList({"&View Source", "&Dependencies", "Data", "Description", "&History", "&Graph"}));
    EXPECT_EQ(PageControl1()->currentIndex(), 0);

    auto titles = [](TDBGrid* grid) {
        QStringList list;
        for (const auto& column : grid->Columns())
            list << column.Title + "/" + QString::fromStdString(column.FieldName);
        return list;
    };
    EXPECT_EQ(titles(DBGrid1()), QStringList({"Views/NAME"}));
    EXPECT_EQ(titles(DBGrid2()), QStringList({"Object Name/NAME", "Object Type/TYPE1"}));
    EXPECT_EQ(titles(DBGrid3()), QStringList({"Use View Field /ON_FIELD"}));
    EXPECT_EQ(DBGrid2()->ColumnWidth(1), 83);
}

TEST_F(MainWindow, DatabaseComponentsAreSetUpWithoutABuiltInPassword)
{
    const auto& db = *form->pKDXDatabase1;
    EXPECT_EQ(db.SQLDialect(), 3);
    EXPECT_EQ(db.AliasName(), "Quenvale");
    EXPECT_EQ(db.DefaultTransaction(), form->pKDXTransaction1);
    EXPECT_FALSE(db.SynchronizeTime);
    EXPECT_EQ(db.DBParams().Lines(), TStringList({"user_name=SYSDBA", "lc_ctype=WIN1251"}));
    for (auto* tr : {form->pKDXTransaction1, form->pKDXTransaction2, form->trDataView}) {
        EXPECT_EQ(tr->DefaultDatabase(), form->pKDXDatabase1);
        EXPECT_EQ(tr->TimeoutAction, TARollback);
    }
    EXPECT_EQ(form->qryAllViews->Transaction(), form->pKDXTransaction1);

    // The password line comes from the user's setting.
    {
        TUserSettings settings;
        settings.WriteString({"Software", "IBQuenvale", "Connection"}, "Password", "from-setting");
    }
    TForm1 second;
    EXPECT_EQ(second.pKDXDatabase1->DBParams().Lines(),
              TStringList({"user_name=SYSDBA", "lc_ctype=WIN1251", "password=from-setting"}));
    TUserSettings().WriteString({"Software", "IBQuenvale", "Connection"}, "Password", "");
}

TEST_F(MainWindow, ConnectThenCancelChangesNothing)
{
    Connect("CancelB");
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
    EXPECT_FALSE(form->pKDXDatabase1->Connected());
    ExpectDisconnectedControls();
    EXPECT_TRUE(Boxes().Errors.empty());
    EXPECT_TRUE(Boxes().Messages.empty());
}

TEST_F(MainWindow, ConnectThenOkOpensTheViewsList)
{
    std::string shown;
    Connect("OkB", &shown);
    EXPECT_EQ(shown, views->Path());  // the dialog came prefilled from the alias
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(form->windowTitle(), QString::fromStdString("IBQuenvale: " + views->Path()));
    EXPECT_TRUE(form->qryAllViews->Active());
    EXPECT_TRUE(PageControl1()->isEnabled());
    EXPECT_TRUE(DBGrid1()->isEnabled());
    EXPECT_TRUE(Edit1()->isEnabled());
    EXPECT_FALSE(Button4()->isEnabled());
    // Sorted by name; names arrive in WIN1251 and are shown converted.
    EXPECT_EQ(ListCell(0), "ALPHA_VIEW");
    EXPECT_EQ(ListCell(1), "Orders by city");
    EXPECT_EQ(ListCell(2), "V_ITEMS");
    EXPECT_EQ(ListCell(3), QString::fromUtf8("Клиенты"));
    EXPECT_EQ(form->qryAllViews->RecNo(), 1);
    EXPECT_EQ(DBGrid1()->currentIndex().row(), 0);
}

TEST_F(MainWindow, ConnectTwiceAsksAgainAndSelectsTheFirstViewAgain)
{
    Connect();
    form->qryAllViews->Next();
    ASSERT_EQ(form->qryAllViews->RecNo(), 2);
    Connect();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_TRUE(form->pKDXDatabase1->Connected());
    EXPECT_EQ(form->qryAllViews->RecNo(), 1);
    EXPECT_EQ(DBGrid1()->currentIndex().row(), 0);
    EXPECT_FALSE(Button4()->isEnabled());
}

TEST_F(MainWindow, DatabaseWithoutViewsOpensAnEmptyList)
{
    StoreAlias(noViews->Path());
    Connect();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_TRUE(form->qryAllViews->Active());
    EXPECT_TRUE(form->qryAllViews->IsEmpty());
    EXPECT_EQ(DBGrid1()->model()->rowCount(), 0);
    EXPECT_TRUE(PageControl1()->isEnabled());
    EXPECT_TRUE(Edit1()->isEnabled());
    EXPECT_TRUE(edViewTxt()->text().isEmpty());
    EXPECT_FALSE(Button4()->isEnabled());
}

TEST_F(MainWindow, FailedAttachShowsTheErrorAndKeepsControlsDisabled)
{
    Connect();  // a good connection first: a failed one does not keep its caption
    StoreAlias("/nonexistent/folder/missing.fdb");
    Boxes().Clear();
    Connect();
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_NE(Boxes().Errors[0].find("missing.fdb"), std::string::npos) << Boxes().Errors[0];
    EXPECT_FALSE(form->pKDXDatabase1->Connected());
    EXPECT_FALSE(form->qryAllViews->Active());
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
    ExpectDisconnectedControls();
    // The window stays usable: the next Connect works.
    StoreAlias(views->Path());
    Boxes().Clear();
    Connect();
    EXPECT_TRUE(Boxes().Errors.empty());
    EXPECT_TRUE(DBGrid1()->isEnabled());
}

TEST_F(MainWindow, AFailedAttachLeavesTheStoredAliasAlone)
{
    Connect();
    qv::test::AnswerNextModal([](QWidget* dialog) {
        qobject_cast<TDBEditForm*>(dialog)->DBNameE->setText("/nonexistent/typo.fdb");
        qv::test::ClickChild(dialog, "OkB");
    });
    Boxes().Clear();
    Button1()->click();
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
    EXPECT_EQ((*ReadAliasValues("Quenvale", {"Database Name"}))[0].value.text, views->Path());
    // A cancelled Connect says so too.
    Connect();
    Connect("CancelB");
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
}

TEST_F(MainWindow, TermAndInterruptCloseTheWindowAsTheUserDoes)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QFile::remove(TFormStorage::ExecutableIniFileName());
        InstallCloseSignals(*form);
        Connect();  // the client library takes both signals when it attaches
        ASSERT_TRUE(form->pKDXDatabase1->Connected());
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        for (int i = 0; i < 100 && form->isVisible(); ++i)
            QTest::qWait(20);
        EXPECT_FALSE(form->isVisible());  // closed: the program's loop ends with its last window
        // The connection is still the window's to end: the engine was not shut down under it.
        EXPECT_TRUE(form->pKDXDatabase1->Connected());
        EXPECT_TRUE(form->qryAllViews->Active());
        form.reset();
        EXPECT_TRUE(QFile::exists(TFormStorage::ExecutableIniFileName()));
        EXPECT_TRUE(Boxes().Errors.empty());
        form = std::make_unique<TForm1>();
        form->show();
    }
}

TEST_F(MainWindow, NeverShrinksBelowItsMinimumSize)
{
    form->resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(550, 474));
    form->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(900, 700));
}

TEST_F(MainWindow, CtrlF9RunsAlterViewOnlyWhileItIsEnabled)
{
    QSignalSpy clicks(Button4(), &QPushButton::clicked);
    QTest::keyRelease(edViewTxt(), Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(clicks.count(), 0);

    edViewTxt()->setText("CREATE VIEW V AS SELECT 1 FROM RDB$DATABASE");
    ASSERT_TRUE(Button4()->isEnabled());  // an edit enables "&Alter View"
    QTest::keyRelease(edViewTxt(), Qt::Key_F9);
    EXPECT_EQ(clicks.count(), 0);
    QTest::keyRelease(edViewTxt(), Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(MainWindow, ColumnsFollowTheListAndThePages)
{
    form->resize(800, 560);
    Splitter1()->setSizes({260, 537});
    QApplication::processEvents();
    EXPECT_EQ(DBGrid1()->ColumnWidth(0), Panel2()->width() - 35);
    const int pages = PageControl1()->width();
    EXPECT_EQ(DBGrid2()->ColumnWidth(0), pages - 83 - 45);
    EXPECT_EQ(DBGrid3()->ColumnWidth(0), pages - 45);
}

TEST_F(MainWindow, PlacementAndDependantsGridHeightAreStoredBetweenRuns)
{
    const QString ini = TFormStorage::ExecutableIniFileName();
    EXPECT_TRUE(ini.endsWith("/test_app_main.INI")) << ini.toStdString();
    form->setGeometry(60, 80, 700, 520);
    PageControl1()->setCurrentIndex(1);
    QApplication::processEvents();
    Splitter2()->setSizes({150, 200});
    QApplication::processEvents();
    const int gridHeight = DBGrid2()->height();
    form.reset();

    QSettings stored(ini, QSettings::IniFormat);
    EXPECT_EQ(stored.value("Form1/Width").toInt(), 700);
    EXPECT_EQ(stored.value("Form1/DBGrid2.Height").toInt(), gridHeight);

    form = std::make_unique<TForm1>();
    form->show();
    PageControl1()->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_EQ(form->geometry(), QRect(60, 80, 700, 520));
    EXPECT_NEAR(DBGrid2()->height(), gridHeight, 3);
    form.reset();

    // A run that never shows the Dependencies page keeps the stored height.
    form = std::make_unique<TForm1>();
    form->show();
    QApplication::processEvents();
    form.reset();
    QSettings again(ini, QSettings::IniFormat);
    EXPECT_NEAR(again.value("Form1/DBGrid2.Height").toInt(), gridHeight, 3);
}
