// The main window against real embedded databases: its layout and start state,
// the Connect command with the connection dialog answered OK or Cancel, failed
// attaches and the Connect after them, the status bar, the editor's Ctrl+F9 and
// Enter on a focused button, the resize rules and the stored window state.

#include "app/gui/CloseSignals.h"
#include "app/gui/Main.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/PlatformDialogs.h"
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
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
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

// The views are created in another order than the list shows them, so the list check proves
// sorting: ALPHA_VIEW comes second here because it selects from V_ITEMS, yet it must be in row 0.
// The quoted names keep spaces, lower case and Cyrillic letters, which also tests the conversion
// from WIN1251.
const char* const ViewsScript = R"SQL(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
INSERT INTO ITEMS VALUES (1, 'one');
COMMIT;
CREATE VIEW V_ITEMS (ID, NAME) AS SELECT ID, NAME FROM ITEMS;
CREATE VIEW ALPHA_VIEW (ID) AS SELECT ID FROM V_ITEMS;
CREATE VIEW "Orders by city" ("Id") AS SELECT ID FROM ITEMS;
CREATE VIEW "Клиенты" (ID) AS SELECT ID FROM ITEMS;
)SQL";

// One table and no view: the attach succeeds and the views query opens, but with no rows.
const char* const NoViewsScript = "CREATE TABLE ITEMS (ID INTEGER);";

// Sets what the connection dialog is prefilled with on the next Connect. It may be called again
// while a window is open, as the tests do to lead that window to another database or to a path
// that does not exist.
void StoreAlias(const std::string& path)
{
    // The two lists are matched by position: the path goes under "Database Name" and "3" under
    // "SQL_DIALECT". Keep them the same length and order when adding a value. No password is
    // stored here.
    WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                     {path, "SYSDBA", "WIN1251", "3"});
}

// Call this before the click that opens the dialog, because the click does not return until the
// dialog is answered. When shownPath is given, it must stay alive until then; it receives the path
// the dialog showed before the button was pressed.
void AnswerConnectionDialog(const char* button, std::string* shownPath = nullptr)
{
    // The captures are by value because the lambda runs after this function has returned. A failed
    // ASSERT inside it leaves the lambda alone, not the test.
    qv::test::AnswerNextModal([button, shownPath](QWidget* dialog) {
        auto* form = qobject_cast<TDBEditForm*>(dialog);
        ASSERT_NE(form, nullptr);
        if (shownPath)
            *shownPath = form->DBNameE->text().toStdString();
        // The click comes last: it ends the dialog, so whatever is to be read from its fields has
        // to be read before.
        qv::test::ClickChild(dialog, button);
    });
}

// Two databases serve the whole suite, while the alias is stored anew before a test's window
// opens, so a test may overwrite or delete the alias without disturbing the next. The tests share
// the databases' contents and must leave them as they found them.
class MainWindow : public qv::test::WindowTest {
protected:
    static void SetUpTestSuite()
    {
        // Runs once before the first test of the suite, so the scripts are not executed again for
        // every test.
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
        // The count of answered modals is cumulative, so it is compared with its value before the
        // click. The click returns when the dialog has been answered and the attach tried, so
        // callers can check the outcome at once. The ASSERT ends this helper, not the test that
        // called it.
        const int before = qv::test::AnsweredModals();
        AnswerConnectionDialog(button, shownPath);
        Button1()->click();
        ASSERT_EQ(qv::test::AnsweredModals(), before + 1) << "the connection dialog was not shown";
    }
    // Reads through the grid's model, so it returns the text as shown, after character conversion.
    // Rows count from 0, unlike RecNo, which counts from 1.
    QString ListCell(int row) const { return DBGrid1()->model()->index(row, 0).data().toString(); }
    // The state shared by a fresh window, a cancelled Connect and a failed attach. Connect and
    // About must stay enabled, or the user could not get out of it.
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
    // isEnabledTo leaves out the disabled state of PageControl1 itself; isEnabled would be false
    // here, as a disabled parent disables its children.
    EXPECT_TRUE(btnSaveDescr()->isEnabledTo(PageControl1()));  // disabled only with its pages

    struct Button {
        const char* name;
        const char* caption;
        QRect geometry;
        const char* toolTip;
    };
    // The pages are laid out when they are first shown.
    PageControl1()->setCurrentWidget(TabSheet5());
    // Lets the pending layout of the Description page happen while it is current, so that
    // btnSaveDescr has its real geometry. The first page is then made current again, which the
    // check of currentIndex below relies on.
    QApplication::processEvents();
    PageControl1()->setCurrentWidget(TabSheet1());
    // The command bar buttons are 75 wide with a gap of 7, so each starts 82 to the right of the
    // one before: 7, 89, 171, 253, 335. btnSaveDescr is on another panel and has its own origin.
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
        // Stops at a missing button with its name in the message, before the pointer is used.
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_EQ(button->geometry(), b.geometry) << b.name;
        EXPECT_EQ(button->toolTip(), b.toolTip);
    }
    // "A&bout" keeps its distance to the right edge of the command bar.
    EXPECT_EQ(Button2()->text(), "A&bout");
    // QRect's right() is one less than x plus width, so this is one more than the visible gap.
    // That does not matter, as the same measure is taken again after the resize from 642 to 800,
    // when the button must have moved by 158.
    const int gap = Panel1()->width() - Button2()->geometry().right();
    form->resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(Panel1()->width() - Button2()->geometry().right(), gap);

    // The object names matter beyond the layout: tests find widgets by them, and the INI file has
    // a key "DBGrid2.Height".
    for (const char* name : {"Panel1", "Panel2", "Panel3", "Label1", "Edit1", "DBGrid1", "Splitter1",
                             "PageControl1", "TabSheet1", "edViewTxt", "lstErr", "TabSheet2", "DBGrid2",
                             "Splitter2", "DBGrid3", "TabSheet4", "Panel4", "DBNavigator1", "lbCount", "DBGrid6",
                             "TabSheet5", "Panel5", "btnSaveDescr", "memDescr"})
        EXPECT_NE(form->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(Panel1()->height(), 41);
    EXPECT_EQ(Panel3()->height(), 32);
    EXPECT_EQ(Find<QLabel>("lblServer")->text(), "Not connected");
    EXPECT_EQ(Label1()->text(), "Filter text");
    EXPECT_EQ(Edit1()->toolTip(), "Filter for View list");
    EXPECT_EQ(lbCount()->font().bold(), true);

    QStringList tabs;
    for (int i = 0; i < PageControl1()->count(); ++i)
        tabs << PageControl1()->tabText(i);
    // The order counts as well as the captions: the placement test below opens Dependencies by its
    // index, 1.
    EXPECT_EQ(tabs, QStringList({"&View Source", "&Dependencies", "Data", "Description", "&History", "&Graph"}));
    EXPECT_EQ(PageControl1()->currentIndex(), 0);

    // Joins a column's caption and its field, so one comparison covers both. The space at the end
    // of "Use View Field " is part of the expected caption.
    auto titles = [](TDBGrid* grid) {
        QStringList list;
        for (const auto& column : grid->Columns())
            list << column.Title + "/" + QString::fromStdString(column.FieldName);
        return list;
    };
    EXPECT_EQ(titles(DBGrid1()), QStringList({"Views/NAME"}));
    EXPECT_EQ(titles(DBGrid2()), QStringList({"Object Name/NAME", "Object Type/TYPE1"}));
    EXPECT_EQ(titles(DBGrid3()), QStringList({"Use View Field /ON_FIELD"}));
    // The same 83 is taken off the pages' width in the column width test below; change the two
    // together.
    EXPECT_EQ(DBGrid2()->ColumnWidth(1), 83);
}

TEST_F(MainWindow, DatabaseComponentsAreSetUpWithoutABuiltInPassword)
{
    const auto& db = *form->pKDXDatabase1;
    EXPECT_EQ(db.SQLDialect(), 3);
    EXPECT_EQ(db.AliasName(), "Quenvale");
    EXPECT_EQ(db.DefaultTransaction(), form->pKDXTransaction1);
    EXPECT_FALSE(db.SynchronizeTime);
    // With no password set by the user there is no password line at all, rather than an empty one.
    EXPECT_EQ(db.DBParams().Lines(), TStringList({"user_name=SYSDBA", "lc_ctype=WIN1251"}));
    for (auto* tr : {form->pKDXTransaction1, form->pKDXTransaction2, form->trDataView}) {
        EXPECT_EQ(tr->DefaultDatabase(), form->pKDXDatabase1);
        EXPECT_EQ(tr->TimeoutAction, TARollback);
    }
    EXPECT_EQ(form->qryAllViews->Transaction(), form->pKDXTransaction1);

    // The password line comes from the user's setting.
    {
        // The scope ends the settings object before the second window is constructed. That window
        // is neither shown nor connected, so the password line must be there straight from its
        // construction.
        TUserSettings settings;
        settings.WriteString({"Software", "IBQuenvale", "Connection"}, "Password", "from-setting");
    }
    TForm1 second;
    EXPECT_EQ(second.pKDXDatabase1->DBParams().Lines(),
              TStringList({"user_name=SYSDBA", "lc_ctype=WIN1251", "password=from-setting"}));
    // The setting outlives this test and would add a password line to the windows of later ones,
    // so it is emptied here.
    TUserSettings().WriteString({"Software", "IBQuenvale", "Connection"}, "Password", "");
}

TEST_F(MainWindow, ConnectThenCancelChangesNothing)
{
    // Cancel is a normal answer: it must leave neither an error box nor a message box behind.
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
    // Being connected is not enough for Alter View: it waits for an edit of the text, and nothing
    // has been edited yet.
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
    // Moves off the first record, so that finding record 1 after the second Connect shows it was
    // selected again and not merely left alone.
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
    // The window is already open with the other path stored; the new one takes effect because the
    // dialog is filled when Connect is clicked.
    StoreAlias(noViews->Path());
    Connect();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    // Active and empty are separate states: the query is open without rows, and the controls that
    // depend on the connection are enabled all the same.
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
    // Drops what the first Connect may have recorded, so the count of one below belongs to the
    // failed attach.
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
    // The wrong path is typed into the dialog instead of being stored beforehand, so the alias
    // still holds the good path and any write by the failed Connect would show.
    qv::test::AnswerNextModal([](QWidget* dialog) {
        qobject_cast<TDBEditForm*>(dialog)->DBNameE->setText("/nonexistent/typo.fdb");
        qv::test::ClickChild(dialog, "OkB");
    });
    Boxes().Clear();
    Button1()->click();
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_EQ(form->windowTitle(), "IBQuenvale: Not connected");
    // The typed path must not have reached the alias: it is stored after a successful attach, not
    // when OK is pressed.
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
        // Removes the file left by earlier windows or by the previous round, so its existence
        // further down proves that this window wrote it on its way out.
        QFile::remove(TFormStorage::ExecutableIniFileName());
        // Installed before Connect on purpose: the handling has to survive the attach. It is bound
        // to this window, so the loop does it again for the next one.
        InstallCloseSignals(*form);
        Connect();  // the client library takes both signals when it attaches
        ASSERT_TRUE(form->pKDXDatabase1->Connected());
        // The signal goes to the test program itself; with the default handling it would end the
        // whole run here.
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        // The window closes from the event loop, which qWait keeps running. The wait ends as soon
        // as the window is hidden and gives up after 100 turns of 20 ms, about 2 seconds.
        for (int i = 0; i < 100 && form->isVisible(); ++i)
            QTest::qWait(20);
        EXPECT_FALSE(form->isVisible());  // closed: the program's loop ends with its last window
        // The connection is still the window's to end: the engine was not shut down under it.
        EXPECT_TRUE(form->pKDXDatabase1->Connected());
        EXPECT_TRUE(form->qryAllViews->Active());
        // Destroying the window is what stores its state, so the file is checked after this line
        // and the connection before it.
        form.reset();
        EXPECT_TRUE(QFile::exists(TFormStorage::ExecutableIniFileName()));
        EXPECT_TRUE(Boxes().Errors.empty());
        // The next signal needs a live window, and so does whatever uses form after the loop.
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
    // The spy's count is never reset, so the expected numbers below are running totals: 0, 0, 1,
    // 2, 2.
    QSignalSpy clicks(Button4(), &QPushButton::clicked);
    // The shortcut acts when F9 is released, so a release alone is enough to trigger it. Here the
    // button is still disabled and the release must do nothing.
    QTest::keyRelease(edViewTxt(), Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(clicks.count(), 0);

    edViewTxt()->setText("CREATE VIEW V AS SELECT 1 FROM RDB$DATABASE");
    ASSERT_TRUE(Button4()->isEnabled());  // an edit enables "&Alter View"
    QTest::keyRelease(edViewTxt(), Qt::Key_F9);
    EXPECT_EQ(clicks.count(), 0);
    // Shift held as well does not prevent the shortcut; Ctrl is what counts.
    QTest::keyRelease(edViewTxt(), Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clicks.count(), 1);

    // Ctrl let go before F9, as a quick hand or xdotool's "key ctrl+F9" does it:
    // still Ctrl+F9, once; F9 alone after it is not.
    QTest::keyPress(edViewTxt(), Qt::Key_Control, Qt::ControlModifier);
    // Ctrl is seen with this press but no longer with the release of F9, so the window has to
    // remember it from the press for the count to reach 2.
    QTest::keyPress(edViewTxt(), Qt::Key_F9, Qt::ControlModifier);
    QTest::keyRelease(edViewTxt(), Qt::Key_Control);
    QTest::keyRelease(edViewTxt(), Qt::Key_F9);
    EXPECT_EQ(clicks.count(), 2);
    // A full press and release without Ctrl: what was remembered from the previous press must not
    // carry over, or the count would become 3.
    QTest::keyClick(edViewTxt(), Qt::Key_F9);
    EXPECT_EQ(clicks.count(), 2);
}

// Enter (either key) presses the button that has the focus, as Space does.
TEST_F(MainWindow, EnterPressesTheFocusedButton)
{
    // A widget gets the keyboard focus only in the active window, so without this setFocus would
    // have no effect yet.
    QApplication::setActiveWindow(form.get());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        const int answered = qv::test::AnsweredModals();
        // Registered before the key is sent, because the About box is modal and would otherwise
        // wait for an answer.
        qv::test::AnswerNextModal([](QWidget* about) { about->close(); });
        Button2()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Button2(), key);
        // Space presses on its release, after a moment.
        for (int waited = 0; qv::test::AnsweredModals() == answered && waited < 2000; waited += 20)
            QTest::qWait(20);
        EXPECT_EQ(qv::test::AnsweredModals(), answered + 1) << "the About box did not open";
    }
}

TEST_F(MainWindow, StatusBarNamesTheServerTheConnectionAndTheLastOutcome)
{
    Connect();
    EXPECT_TRUE(Find<QLabel>("lblServer")->text().startsWith("Firebird 3.")) << Find<QLabel>("lblServer")->text().toStdString();
    EXPECT_TRUE(Find<QLabel>("lblServer")->text().endsWith(", embedded engine"));
    // Both values come from the stored alias: lc_ctype and SQL_DIALECT.
    EXPECT_EQ(Find<QLabel>("lblConnection")->text(), "WIN1251, dialect 3");
    // Only the end of the text is compared, which leaves open what stands before the outcome.
    EXPECT_TRUE(Find<QLabel>("lblOutcome")->text().endsWith("Connected to " + QString::fromStdString(views->Path())))
        << Find<QLabel>("lblOutcome")->text().toStdString();
    // Cancelling while connected ends the connection, and the status bar has to follow, not keep
    // the old server's name.
    Connect("CancelB");
    EXPECT_EQ(Find<QLabel>("lblServer")->text(), "Not connected");
    EXPECT_TRUE(Find<QLabel>("lblOutcome")->text().endsWith("Not connected"));
}

// The connection dialog comes up over the main window, wherever that is.
TEST_F(MainWindow, ConnectionDialogOpensOverTheMainWindow)
{
    // At its starting size of 642 x 474 the window's centre is now near (460, 336), against (400,
    // 300) for the screen. A dialog centred on the screen would be off by almost 100 and fail the
    // check.
    form->move(140, 100);  // off the screen's middle (the offscreen screen is 800 x 600)
    QApplication::processEvents();
    QPoint centre;
    qv::test::AnswerNextModal([&](QWidget* dialog) {
        // Taken while the dialog is open, before the click closes it.
        centre = dialog->frameGeometry().center();
        qv::test::ClickChild(dialog, "CancelB");
    });
    Button1()->click();
    // manhattanLength adds the horizontal and vertical distances, so 2 pixels off in both
    // directions still passes; this leaves room for rounding of the centres.
    EXPECT_LE((centre - form->frameGeometry().center()).manhattanLength(), 4)
        << centre.x() << "," << centre.y() << " against " << form->frameGeometry().center().x() << ","
        << form->frameGeometry().center().y();
}

// Connect after an attach that failed under a new alias, and on a first start
// with no alias stored: no bare prompt for a name, the dialog at once, with the
// values last tried.
TEST_F(MainWindow, ConnectWithoutAStoredAliasOpensTheDialogWithTheValuesTried)
{
    int prompts = 0;
    // Kept to be put back at the end: the hook set here refers to the local counter and must not
    // outlive the test.
    const TInputQueryHook installed = InputQueryHook();
    SetInputQueryHook([&](const std::string&, const std::string&, std::string&) {
        ++prompts;
        return false;
    });
    // The fixture stored this alias before the window opened; without it the window is as on a
    // first start.
    DeleteAlias("Quenvale");
    std::string alias;
    std::string path;
    // One Connect: notes the alias and path the dialog came up with, then types the new ones and
    // presses OK. After a call, alias and path therefore hold what was offered, not what was
    // typed.
    const auto tryValues = [&](const std::string& newAlias, const std::string& newPath) {
        qv::test::AnswerNextModal([&, newAlias, newPath](QWidget* dialog) {
            auto* edit = qobject_cast<TDBEditForm*>(dialog);
            ASSERT_NE(edit, nullptr) << "not the connection dialog: " << dialog->windowTitle().toStdString();
            alias = edit->cmbAliases->currentText().toStdString();
            path = edit->DBNameE->text().toStdString();
            edit->cmbAliases->setEditText(QString::fromStdString(newAlias));
            edit->DBNameE->setText(QString::fromStdString(newPath));
            qv::test::ClickChild(dialog, "OkB");
        });
        Boxes().Clear();
        Button1()->click();
    };
    tryValues("Fresh", "/nonexistent/typo.fdb");  // the first start: nothing stored
    // With nothing stored the dialog still offers the program's own alias name. The attach then
    // fails on the typed path, which prepares the second try.
    EXPECT_EQ(alias, "Quenvale");
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    tryValues("Fresh", views->Path());
    // The values of the failed try are offered again although they were never stored as an alias.
    EXPECT_EQ(alias, "Fresh");
    EXPECT_EQ(path, "/nonexistent/typo.fdb");
    EXPECT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_TRUE(form->pKDXDatabase1->Connected());
    // The successful attach stores the new alias with the path that worked.
    EXPECT_EQ((*ReadAliasValues("Fresh", {"Database Name"}))[0].value.text, views->Path());
    EXPECT_EQ(prompts, 0);
    SetInputQueryHook(installed);
    // The alias lives outside the window, so it is removed to keep it from later tests.
    DeleteAlias("Fresh");
}

TEST_F(MainWindow, ColumnsFollowTheListAndThePages)
{
    Connect();
    // The list is made narrower and then wider than at first, so the columns have to shrink as
    // well as grow.
    for (const int list : {260, 140, 400}) {
        SCOPED_TRACE(list);
        form->resize(800, 560);
        Splitter1()->setSizes({list, 797 - list});
        QApplication::processEvents();
        // The views column fills the list, no gap beside it and no sideways scrolling.
        EXPECT_EQ(DBGrid1()->ColumnWidth(0), DBGrid1()->viewport()->width());
        EXPECT_FALSE(DBGrid1()->horizontalScrollBar()->isVisible());
        const int pages = PageControl1()->width();
        // The first column takes what the fixed ones leave. With pages 537 wide, DBGrid2's is 537
        // - 83 - 45 = 409 and DBGrid3's, which has no second column, is 537 - 45 = 492.
        EXPECT_EQ(DBGrid2()->ColumnWidth(0), pages - 83 - 45);
        EXPECT_EQ(DBGrid3()->ColumnWidth(0), pages - 45);
    }
}

TEST_F(MainWindow, PlacementAndDependantsGridHeightAreStoredBetweenRuns)
{
    const QString ini = TFormStorage::ExecutableIniFileName();
    EXPECT_TRUE(ini.endsWith("/test_app_main.INI")) << ini.toStdString();
    form->setGeometry(60, 80, 700, 520);
    // The Dependencies page has to be current and laid out before its splitter can be moved with
    // effect, hence the event processing on both sides of this step.
    PageControl1()->setCurrentIndex(1);
    QApplication::processEvents();
    Splitter2()->setSizes({150, 200});
    QApplication::processEvents();
    // QSplitter shares out the space it really has in proportion to the sizes asked for, so the
    // resulting height is read back instead of assuming 150.
    const int gridHeight = DBGrid2()->height();
    // The state is written when the window is destroyed, so the file can be read from here on.
    form.reset();

    QSettings stored(ini, QSettings::IniFormat);
    EXPECT_EQ(stored.value("Form1/Width").toInt(), 700);
    EXPECT_EQ(stored.value("Form1/DBGrid2.Height").toInt(), gridHeight);

    form = std::make_unique<TForm1>();
    form->show();
    PageControl1()->setCurrentIndex(1);
    QApplication::processEvents();
    // The placement must come back exactly, while the height set through the splitter may differ
    // by up to 3 pixels.
    EXPECT_EQ(form->geometry(), QRect(60, 80, 700, 520));
    EXPECT_NEAR(DBGrid2()->height(), gridHeight, 3);
    // Needed before the assignment below: make_unique would otherwise construct the new window
    // while the old one still exists and has not stored its state.
    form.reset();

    // A run that never shows the Dependencies page keeps the stored height.
    form = std::make_unique<TForm1>();
    form->show();
    QApplication::processEvents();
    form.reset();
    // The page was never current in this run, so its grid had no real height to save; writing the
    // one it had would have lost the user's setting.
    QSettings again(ini, QSettings::IniFormat);
    EXPECT_NEAR(again.value("Form1/DBGrid2.Height").toInt(), gridHeight, 3);
}
