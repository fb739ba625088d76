// Keyboard access: no two visible controls of one window answer the same Alt+
// letter, in every window and dialog of the program and on every page of the
// main window; and Alt+T in the connection dialog tests the connection.

#include "app/gui/Main.h"
#include "dialogs/PromptDialogs.h"
#include "dialogs/pKDXDBEdit.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <map>
#include <string>

using namespace qv;
using qv::test::AnswerNextModal;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

// "Alt+T: TestB "&Test", DeleteAliasB "Dele&te"" for each letter that more than
// one visible control of the window answers; empty when there is none.
std::string MnemonicClashes(QWidget* window)
{
    std::map<QString, QStringList> owners;
    const auto add = [&](const QString& text, const QWidget* control, const QString& what = {}) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty())
            return;
        const QString name = control->objectName().isEmpty() ? control->metaObject()->className()
                                                             : control->objectName();
        owners[key.toString()] << name + what + " \"" + text + "\"";
    };
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // Controls of the window itself that it shows; dialogs it owns are windows of their own.
        if (control->window() != window || !control->isVisibleTo(window))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            add(button->text(), button);
        } else if (auto* label = qobject_cast<QLabel*>(control); label && label->buddy()) {
            add(label->text(), label);
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
            add(group->title(), group);
        } else if (auto* tabs = qobject_cast<QTabBar*>(control)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    add(tabs->tabText(i), tabs, QString(" tab %1").arg(i));
        }
    }
    std::string clashes;
    for (const auto& [key, names] : owners)
        if (names.size() > 1)
            clashes += (key + ": " + names.join(", ") + "\n").toStdString();
    return clashes;
}

// The finder itself: the clash this issue was about is named with both controls.
TEST(Mnemonics, TwoVisibleControlsWithOneLetterAreNamed)
{
    QWidget window;
    auto* test = new QPushButton("&Test", &window);
    test->setObjectName("TestB");
    auto* remove = new QPushButton("Dele&te", &window);
    remove->setObjectName("DeleteAliasB");
    remove->move(0, 40);
    auto* hidden = new QPushButton("&Other", &window);
    hidden->hide();
    auto* amp = new QPushButton("Save && &Quit", &window);
    amp->move(0, 80);
    window.show();
    const std::string clashes = MnemonicClashes(&window);
    EXPECT_NE(clashes.find("Alt+T: "), std::string::npos) << clashes;
    EXPECT_NE(clashes.find("TestB \"&Test\""), std::string::npos) << clashes;
    EXPECT_NE(clashes.find("DeleteAliasB \"Dele&te\""), std::string::npos) << clashes;
    remove->hide();  // a control that is not shown answers no key
    EXPECT_EQ(MnemonicClashes(&window), "");
}

const char* const Script = R"SQL(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
COMMIT;
CREATE VIEW V_ITEMS (ID, NAME) AS SELECT ID, NAME FROM ITEMS;
)SQL";

class MnemonicsWindow : public qv::test::WindowTest {
protected:
    static void SetUpTestSuite() { db_ = new EmbeddedDatabase(Script); }
    static void TearDownTestSuite()
    {
        delete db_;
        db_ = nullptr;
    }
    static EmbeddedDatabase* db_;
};

EmbeddedDatabase* MnemonicsWindow::db_ = nullptr;

TEST_F(MnemonicsWindow, EveryWindowAndPageAnswersEachLetterOnce)
{
    // The connection dialog as Connect opens it, then the main window.
    WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                     {db_->Path(), "SYSDBA", "WIN1251", "3"});
    std::string dialogClashes = "(not opened)";
    AnswerNextModal([&](QWidget* dialog) {
        dialogClashes = MnemonicClashes(dialog);
        qv::test::ClickChild(dialog, "OkB");
    });
    Button1()->click();
    ASSERT_TRUE(form->qryAllViews->Active());
    EXPECT_EQ(dialogClashes, "") << "Connection Properties";

    Select("V_ITEMS");
    for (int page = 0; page < PageControl1()->count(); ++page) {
        PageControl1()->setCurrentIndex(page);
        QApplication::processEvents();
        EXPECT_EQ(MnemonicClashes(form.get()), "") << "page " << PageControl1()->tabText(page).toStdString();
    }
    PageControl1()->setCurrentWidget(TabSheet1());
    QApplication::setActiveWindow(form.get());
    edViewTxt()->setFocus();
    QTest::keyClick(edViewTxt(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(pnlFind()->isVisible());
    ASSERT_TRUE(pnlFind()->btnReplaceAll->isVisible());
    EXPECT_EQ(MnemonicClashes(form.get()), "") << "find bar";

    // The dry run's script window.
    btnCheck()->click();
    ASSERT_NE(ScriptDialog(), nullptr);
    ASSERT_TRUE(ScriptDialog()->isVisible());
    EXPECT_EQ(MnemonicClashes(ScriptDialog()), "") << "script window";
    ScriptDialog()->close();

    std::string aboutClashes = "(not opened)";
    AnswerNextModal([&](QWidget* about) {
        aboutClashes = MnemonicClashes(about);
        about->close();
    });
    Button2()->click();
    EXPECT_EQ(aboutClashes, "") << "About";

    TLoginDialog login(form.get());
    login.show();
    EXPECT_EQ(MnemonicClashes(&login), "") << "Database Login";
    EXPECT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
}

TEST_F(MnemonicsWindow, AltTTestsTheConnection)
{
    TDBEditForm dialog;
    dialog.ShowDatabaseName(db_->Path());
    dialog.SetParams({"user_name=SYSDBA"});
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    Boxes().Clear();
    // Through the window, as the key comes from the keyboard: shortcuts decide.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_T, Qt::AltModifier);
    // A mnemonic presses its button as an animated click, released a moment later.
    for (int waited = 0; Boxes().Messages.empty() && Boxes().Errors.empty() && waited < 3000; waited += 50)
        QTest::qWait(50);
    EXPECT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(Boxes().Messages, std::vector<std::string>({"Successful Connection"}));
}

} // namespace
