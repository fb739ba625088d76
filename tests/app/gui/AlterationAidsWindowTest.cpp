// The aids around "&Alter View" in the window on the offscreen platform: the
// trial run, the History page's revert, the fault's place in the editor and the
// stale mark on the Dependencies page, find and replace.
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewCatalogue.h"
#include "app/gui/Main.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "connection/pKDXDatabase.h"
#include "platform/widgets/FormStorage.h"
#include "sql/KDXQuery.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"
#include "tests/support/LayerTestSupport.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

using namespace qv;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

// V has a view and a computed field built on it.
const char* const Script = R"SQL(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(10), B INTEGER);
INSERT INTO T VALUES (1, 'one', 10);
COMMIT;
CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T;
CREATE VIEW V2 (ID, B) AS SELECT ID, B FROM V;
CREATE TABLE TC (ID INTEGER, C COMPUTED BY ((SELECT FIRST 1 A FROM V)));
)SQL";

// Gives each test its own embedded database and history folder, with the window connected and V
// selected. Tests compare the definitions stored on the server as well as the editor text, since
// the two can differ while an edit is pending.
class AlterationAidsWindow : public qv::test::WindowTest {
protected:
    // A failed check in SetUp keeps the test body from running, so no test writes its history
    // outside the temporary folder. The variable is set before the window's set-up and setenv
    // copies the value, so the temporary byte array may go away at once.
    void SetUp() override
    {
        ASSERT_TRUE(historyDir.isValid());
        ::setenv("QV_HISTORY_DIR", historyDir.path().toLocal8Bit().constData(), 1);
        file = std::make_unique<EmbeddedDatabase>(Script);
        // The database must exist before its path can be passed to Connect, and V can be selected
        // once the connection has filled the list.
        WindowTest::SetUp();
        Connect(file->Path());
        Select("V");
    }
    void TearDown() override
    {
        // The base fixture is taken down while the variable still points to an existing folder. It
        // is unset afterwards so that later tests in the same process do not inherit the path of a
        // removed folder.
        WindowTest::TearDown();
        ::unsetenv("QV_HISTORY_DIR");
    }
    // Asks the catalogue for the definition instead of reading the editor, so a text that was
    // typed but not applied does not show up here.
    std::string StoredDDL(const char* view) { return form->Catalogue().GetViewDDL(view); }

    // Members are destroyed after TearDown in reverse order, so the database goes first and the
    // history folder last.
    QTemporaryDir historyDir;
    std::unique_ptr<EmbeddedDatabase> file;
};

} // namespace

TEST_F(AlterationAidsWindow, CheckChangesNothingAndOffersTheScript)
{
    // The two definitions are joined so that one comparison notices a change in either view.
    const std::string before = StoredDDL("V") + StoredDDL("V2");
    form->edViewTxt->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    form->btnCheck->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(ErrorList(), QStringList{"The alteration of view V would succeed"});
    EXPECT_EQ(StoredDDL("V") + StoredDDL("V2"), before);
    // The script that would have run, in its own window; the editor keeps the new text.
    ASSERT_NE(form->ScriptDialog, nullptr);
    EXPECT_TRUE(form->ScriptDialog->isVisible());
    EXPECT_TRUE(form->memScript->toPlainText().contains("B * 2")) << form->memScript->toPlainText().toStdString();
    // The new text is still not applied after a trial, so the real command stays available. After
    // a real success the same button is disabled.
    EXPECT_TRUE(form->Button4->isEnabled());

    // A refused text: the same lines as the real command, and still nothing changed.
    form->edViewTxt->setText("CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
    form->btnCheck->click();
    // The new text drops B, which V2 selects. TC.C reads A, which stays, so the expected line
    // names V2.
    EXPECT_TRUE(ErrorList().contains("[Error]: Object \"V2\" dependence  from destroyed field \"B\""))
        << ErrorList().join('\n').toStdString();
    EXPECT_EQ(StoredDDL("V") + StoredDDL("V2"), before);
}

TEST_F(AlterationAidsWindow, ServerFaultPutsTheCaretOnItsPlace)
{
    // The second ">" on the third line is the token the server refuses.
    const QString text = "CREATE VIEW V (ID, A, B) AS\nSELECT ID, A, B\nFROM T WHERE ID >> 0";
    // The same text goes through the real command and the trial. Boxes, text and caret are reset
    // in every round, so the second button cannot pass on what the first one left behind.
    for (QPushButton* button : {form->Button4, form->btnCheck}) {
        SCOPED_TRACE(button->objectName().toStdString());
        Boxes().Clear();
        form->edViewTxt->setText(text);
        form->edViewTxt->setCursorPosition(0, 0);
        button->click();
        int line = -1, index = -1;
        form->edViewTxt->getCursorPosition(&line, &index);
        EXPECT_EQ(line, 2);
        EXPECT_EQ(index, 17);
        EXPECT_NE(form->edViewTxt->markersAtLine(2) & (1 << TForm1::ErrorMarker), 0u);
        EXPECT_EQ(form->edViewTxt->markersAtLine(0) & (1 << TForm1::ErrorMarker), 0u);
    }
}

TEST_F(AlterationAidsWindow, RevertFromTheHistoryPageRestoresTheOldText)
{
    const QString original = form->edViewTxt->text();
    form->edViewTxt->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    form->Button4->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    // Without this check the last comparison could pass even if neither the alteration nor the
    // revert had done anything.
    ASSERT_NE(form->edViewTxt->text(), original);

    form->PageControl1->setCurrentWidget(form->TabSheet6);
    // One alteration gives one row; the definition that was there before it has no row of its own.
    // The revert below adds the second.
    ASSERT_EQ(form->lstHistory->topLevelItemCount(), 1);
    EXPECT_EQ(form->lstHistory->topLevelItem(0)->text(1), "SYSDBA");
    form->lstHistory->setCurrentItem(form->lstHistory->topLevelItem(0));
    ASSERT_TRUE(form->btnRevert->isEnabled());
    Boxes().Clear();
    form->btnRevert->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(form->edViewTxt->text(), original);
    // The revert is recorded too, so it can be undone.
    EXPECT_EQ(form->lstHistory->topLevelItemCount(), 2);
}

TEST_F(AlterationAidsWindow, CorruptHistoryIsANoteAndNeverStopsTheAlteration)
{
    // The file is spoilt after the window has connected but before the first alteration. 4096
    // letters "x" do not begin with the header SQLite expects, so the file cannot be read as a
    // database.
    QFile corrupt(historyDir.filePath("history.sqlite"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    // Closing flushes the bytes to disk, so the click below meets the complete corrupt file.
    corrupt.close();
    form->edViewTxt->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    form->Button4->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(Boxes().Messages, std::vector<std::string>{"Successfull recompile view V"});
    EXPECT_NE(StoredDDL("V").find("B * 2"), std::string::npos);
    // A plain success hides this list. Here it stays visible with a single line, the note about
    // the history, while the message box still reports success.
    ASSERT_EQ(form->lstErr->count(), 1);
    EXPECT_TRUE(form->lstErr->isVisibleTo(form.get()));
    EXPECT_TRUE(ErrorList()[0].startsWith("[Note]: ")) << ErrorList()[0].toStdString();
    EXPECT_TRUE(ErrorList()[0].contains("history.sqlite")) << ErrorList()[0].toStdString();
}

TEST_F(AlterationAidsWindow, StaleMarkAfterATypeChangeAndItsRefresh)
{
    // Records the state before the change: nothing is stale and there is nothing to refresh, so
    // the entry found later must come from the alteration.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    EXPECT_EQ(form->lstStale->count(), 0);
    EXPECT_FALSE(form->btnRefreshStale->isEnabled());

    form->PageControl1->setCurrentWidget(form->TabSheet1);
    // Field names and their number stay the same, so no dependant loses a field, but A grows from
    // 10 to 30 characters. TC.C was built on A and keeps its old type, while V2 reads ID and B and
    // is not affected; hence one stale entry.
    form->edViewTxt->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, CAST(A AS VARCHAR(30)), B FROM T");
    form->Button4->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();

    form->PageControl1->setCurrentWidget(form->TabSheet2);
    QTest::qWait(700);  // the dependants grid fills once the list has rested
    ASSERT_TRUE(form->qryViewDepend->Active());
    ASSERT_EQ(form->lstStale->count(), 1);
    // The line quotes the type still stored for the computed field, VARCHAR(10), not the new one
    // of the view.
    EXPECT_TRUE(form->lstStale->item(0)->text().startsWith("Stale: computed field TC.C: C VARCHAR(10)"))
        << form->lstStale->item(0)->text().toStdString();
    ASSERT_TRUE(form->btnRefreshStale->isEnabled());
    form->btnRefreshStale->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(form->lstStale->count(), 0);
}

TEST_F(AlterationAidsWindow, FindAndReplaceInTheEditor)
{
    form->edViewTxt->setFocus();
    // Key presses and focus depend on the active window, so the window is activated and the
    // pending events are handled before the first shortcut.
    form->activateWindow();
    QApplication::processEvents();
    QTest::keyClick(form->edViewTxt, Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(form->pnlFind->isVisibleTo(form.get()));
    EXPECT_TRUE(form->edReplace->isVisibleTo(form.get()));
    // Ctrl+F on the open panel switches it from replacing to finding by hiding the replacement
    // box.
    QTest::keyClick(form->edViewTxt, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(form->edReplace->isVisibleTo(form.get()));

    // A replacement that holds the searched text is not found again; letter case does not count.
    form->edViewTxt->setText("select a, A, aa from T");
    form->edFind->setText("a");
    form->edReplace->setText("aa");
    // Four single letters match: "a", "A" and the two in "aa". Each becomes "aa", so the last word
    // grows to "aaaa". Searching the inserted text again would find a new match every time and not
    // end.
    EXPECT_EQ(form->ReplaceAll(), 4);
    EXPECT_EQ(form->edViewTxt->text(), "select aa, aa, aaaa from T");
    form->edFind->setText("nowhere");
    EXPECT_FALSE(form->FindNext());
    EXPECT_EQ(form->ReplaceAll(), 0);
}

TEST_F(AlterationAidsWindow, OtherAttachmentOnADependantIsNamedBeforeAltering)
{
    // A second attachment holds an open statement on V2, which is built on V.
    TKDXDatabase other;
    // Declared after the database and before the query, so that destruction runs from the query to
    // the transaction to the connection, even when a failed check leaves the test early.
    TKDXTransaction otherTr;
    qv::test::ConnectEmbedded(other, otherTr, file->Path());
    if (!otherTr.Active())
        otherTr.StartTransaction();
    TKDXQuery holding;
    holding.SetDatabase(&other);
    holding.SetTransaction(&otherTr);
    holding.SetSQLText("select ID from V2 where ID > 0");
    holding.ExecQuery();

    const std::string before = StoredDDL("V");
    // "No" has to come first: its round expects the stored text to be unchanged, and "Yes" then
    // changes it.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
        Boxes().Clear();
        QString question;
        // Registered before the click, which waits for the box to be answered. A failed ASSERT
        // here leaves the lambda and not the test, so the text is copied out and checked
        // afterwards.
        qv::test::AnswerNextModal([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->button(answer)->click();
        });
        const int answered = qv::test::AnsweredModals();
        // The text keeps all fields and adds a condition, so V2 gives no reason for a refusal and
        // the question is about the other attachment.
        form->edViewTxt->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T WHERE ID > 0");
        form->Button4->click();
        ASSERT_EQ(qv::test::AnsweredModals(), answered + 1);
        EXPECT_TRUE(question.contains("select ID from V2 where ID > 0")) << question.toStdString();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(StoredDDL("V"), before);
            EXPECT_TRUE(Boxes().Messages.empty());
        }
    }
    // "Yes" went on: the server took the new text (the other side reads V2 only).
    EXPECT_NE(StoredDDL("V"), before);
    // Statement, transaction and connection are closed in this order, before the fixture removes
    // the database.
    holding.Close();
    otherTr.Commit();
    other.Close();
}

TEST_F(AlterationAidsWindow, GroupRevertTakesEveryViewOfItBack)
{
    // A rename in V and in V2, which reads it, in one alteration.
    const std::string v = StoredDDL("V"), v2 = StoredDDL("V2");
    // V2 is listed first although its new text reads BB, a field that exists once V has been
    // altered. The alteration can succeed only if the two texts are handled together and not one
    // by one in the given order.
    const auto applied = form->RecordedAlteration().Apply(
        {{"V2", "CREATE VIEW V2 (ID, B) AS SELECT ID, BB FROM V"}, {"V", "CREATE VIEW V (ID, A, BB) AS SELECT ID, A, B FROM T"}});
    ASSERT_TRUE(applied.Succeeded) << applied.ErrorLines.front();
    // Makes sure V really changed, so the comparisons after the revert mean something.
    ASSERT_NE(StoredDDL("V"), v);

    form->PageControl1->setCurrentWidget(form->TabSheet6);
    // Both views share one history row. Seen from V, its description begins by naming the other
    // view of the group.
    ASSERT_EQ(form->lstHistory->topLevelItemCount(), 1);
    EXPECT_TRUE(form->lstHistory->topLevelItem(0)->text(2).startsWith("[with V2] "))
        << form->lstHistory->topLevelItem(0)->text(2).toStdString();
    form->lstHistory->setCurrentItem(form->lstHistory->topLevelItem(0));
    Boxes().Clear();
    form->btnRevert->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(StoredDDL("V"), v);
    EXPECT_EQ(StoredDDL("V2"), v2);
    // The alteration did not go through the editor, yet after the revert the editor shows the
    // restored text of V.
    EXPECT_EQ(form->edViewTxt->text().toStdString(), v);
}
