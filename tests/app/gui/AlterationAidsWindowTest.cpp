// The aids around "&Alter View" in the window on the offscreen platform: the
// trial run and its script (saved in UTF-8, run by isql, its window clear of the
// error list), the History page's local times and its revert after a question,
// the fault's place in the editor, the stale mark on the Dependencies page, find
// and replace, and a database file deleted or replaced while connected.
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewCatalogue.h"
#include "app/gui/Main.h"
#include "app/gui/pages/ViewSourcePage.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "connection/pKDXDatabase.h"
#include "platform/CharsetText.h"
#include "platform/widgets/FormStorage.h"
#include "sql/KDXQuery.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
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
#include <ctime>
#include <filesystem>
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

class AlterationAidsWindow : public qv::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(historyDir.isValid());
        ::setenv("QV_HISTORY_DIR", historyDir.path().toLocal8Bit().constData(), 1);
        file_ = std::make_unique<EmbeddedDatabase>(Script);
        WindowTest::SetUp();
        Connect(file_->Path());
        Select("V");
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        ::unsetenv("QV_HISTORY_DIR");
    }
    std::string StoredDDL(const char* view) { return form->Workbench().Catalogue().GetViewDDL(view); }
    // Answers the next question box with `answer`; its text goes to `question`.
    static void AnswerQuestion(QMessageBox::StandardButton answer, QString& question)
    {
        qv::test::AnswerNextModal([answer, &question](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->button(answer)->click();
        });
    }
    // Clicks "&Revert" and answers its question; the question's text.
    QString Revert(QMessageBox::StandardButton answer)
    {
        QString question;
        AnswerQuestion(answer, question);
        btnRevert()->click();
        return question;
    }

    QTemporaryDir historyDir;
    std::unique_ptr<EmbeddedDatabase> file_;
};

} // namespace

TEST_F(AlterationAidsWindow, CheckChangesNothingAndOffersTheScript)
{
    const std::string before = StoredDDL("V") + StoredDDL("V2");
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    btnCheck()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(ErrorList(), QStringList{"The alteration of view V would succeed"});
    EXPECT_EQ(StoredDDL("V") + StoredDDL("V2"), before);
    // The script that would have run, in its own window; the editor keeps the new text.
    ASSERT_NE(ScriptDialog(), nullptr);
    EXPECT_TRUE(ScriptDialog()->isVisible());
    EXPECT_TRUE(memScript()->toPlainText().contains("B * 2")) << memScript()->toPlainText().toStdString();
    EXPECT_TRUE(Button4()->isEnabled());

    // A refused text: the same lines as the real command, and still nothing changed.
    edViewTxt()->setText("CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
    btnCheck()->click();
    EXPECT_TRUE(ErrorList().contains("[Error]: Object \"V2\" dependence  from destroyed field \"B\""))
        << ErrorList().join('\n').toStdString();
    EXPECT_EQ(StoredDDL("V") + StoredDDL("V2"), before);
}

TEST_F(AlterationAidsWindow, ServerFaultPutsTheCaretOnItsPlace)
{
    // The second ">" on the third line is the token the server refuses.
    const QString text = "CREATE VIEW V (ID, A, B) AS\nSELECT ID, A, B\nFROM T WHERE ID >> 0";
    for (QPushButton* button : {Button4(), btnCheck()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        Boxes().Clear();
        edViewTxt()->setText(text);
        edViewTxt()->setCursorPosition(0, 0);
        button->click();
        int line = -1, index = -1;
        edViewTxt()->getCursorPosition(&line, &index);
        EXPECT_EQ(line, 2);
        EXPECT_EQ(index, 17);
        EXPECT_NE(edViewTxt()->markersAtLine(2) & (1 << TViewSourcePage::ErrorMarker), 0u);
        EXPECT_EQ(edViewTxt()->markersAtLine(0) & (1 << TViewSourcePage::ErrorMarker), 0u);
    }
}

TEST_F(AlterationAidsWindow, RevertFromTheHistoryPageRestoresTheOldText)
{
    const QString original = edViewTxt()->text();
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    ASSERT_NE(edViewTxt()->text(), original);

    PageControl1()->setCurrentWidget(TabSheet6());
    ASSERT_EQ(lstHistory()->topLevelItemCount(), 1);
    EXPECT_EQ(lstHistory()->topLevelItem(0)->text(1), "SYSDBA");
    lstHistory()->setCurrentItem(lstHistory()->topLevelItem(0));
    ASSERT_TRUE(btnRevert()->isEnabled());
    Boxes().Clear();
    // It asks first, naming the view and the time as the list shows it; No changes nothing.
    const QString shownTime = lstHistory()->topLevelItem(0)->text(0);
    const QString question = Revert(QMessageBox::No);
    EXPECT_TRUE(question.contains("view V ") && question.contains(shownTime)) << question.toStdString();
    EXPECT_NE(edViewTxt()->text(), original);
    Revert(QMessageBox::Yes);
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(edViewTxt()->text(), original);
    // The revert is recorded too, so it can be undone.
    EXPECT_EQ(lstHistory()->topLevelItemCount(), 2);
}

// Times are the user's local time with its offset, not the stored UTC.
TEST_F(AlterationAidsWindow, HistoryShowsLocalTimesWithTheirOffset)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "XYZ-5:30");  // UTC+05:30, no zone file needed
    tzset();
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    PageControl1()->setCurrentWidget(TabSheet6());
    ASSERT_EQ(lstHistory()->topLevelItemCount(), 1);
    const QTreeWidgetItem* item = lstHistory()->topLevelItem(0);
    const QDateTime utc = QDateTime::fromString(item->toolTip(0), Qt::ISODate);
    ASSERT_TRUE(utc.isValid()) << item->toolTip(0).toStdString();
    EXPECT_EQ(item->text(0), utc.addSecs(5 * 3600 + 30 * 60).toUTC().toString("yyyy-MM-dd HH:mm:ss") + " +05:30");
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

TEST_F(AlterationAidsWindow, CorruptHistoryIsANoteAndNeverStopsTheAlteration)
{
    QFile corrupt(historyDir.filePath("history.sqlite"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, 'x'));
    corrupt.close();
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(Boxes().Messages, std::vector<std::string>{"Successfull recompile view V"});
    EXPECT_NE(StoredDDL("V").find("B * 2"), std::string::npos);
    ASSERT_EQ(lstErr()->count(), 1);
    EXPECT_TRUE(lstErr()->isVisibleTo(form.get()));
    EXPECT_TRUE(ErrorList()[0].startsWith("[Note]: ")) << ErrorList()[0].toStdString();
    EXPECT_TRUE(ErrorList()[0].contains("history.sqlite")) << ErrorList()[0].toStdString();
}

TEST_F(AlterationAidsWindow, StaleMarkAfterATypeChangeAndItsRefresh)
{
    PageControl1()->setCurrentWidget(TabSheet2());
    EXPECT_EQ(lstStale()->count(), 0);
    EXPECT_FALSE(btnRefreshStale()->isEnabled());

    // The alteration itself compiles the computed field that reads the view
    // again, as the command line does: nothing is left stale.
    PageControl1()->setCurrentWidget(TabSheet1());
    edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, CAST(A AS VARCHAR(20)), B FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    PageControl1()->setCurrentWidget(TabSheet2());
    QTest::qWait(700);  // the dependants grid fills once the list has rested
    ASSERT_TRUE(form->qryViewDepend->Active());
    EXPECT_EQ(lstStale()->count(), 0);

    // Changed by someone else's ALTER VIEW, the computed field is stale: marked, and refreshed on request.
    qv::test::ExecuteElsewhere(file_->Path(), "ALTER VIEW V (ID, A, B) AS SELECT ID, CAST(A AS VARCHAR(30)), B FROM T");
    PageControl1()->setCurrentWidget(TabSheet1());
    PageControl1()->setCurrentWidget(TabSheet2());
    QTest::qWait(700);
    ASSERT_EQ(lstStale()->count(), 1);
    EXPECT_TRUE(lstStale()->item(0)->text().startsWith("Stale: computed field TC.C: C VARCHAR(20)"))
        << lstStale()->item(0)->text().toStdString();
    ASSERT_TRUE(btnRefreshStale()->isEnabled());
    btnRefreshStale()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(lstStale()->count(), 0);
}

TEST_F(AlterationAidsWindow, FindAndReplaceInTheEditor)
{
    edViewTxt()->setFocus();
    form->activateWindow();
    QApplication::processEvents();
    QTest::keyClick(edViewTxt(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(pnlFind()->isVisibleTo(form.get()));
    EXPECT_TRUE(pnlFind()->edReplace->isVisibleTo(form.get()));
    QTest::keyClick(edViewTxt(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(pnlFind()->edReplace->isVisibleTo(form.get()));

    // A replacement that holds the searched text is not found again; letter case does not count.
    edViewTxt()->setText("select a, A, aa from T");
    pnlFind()->edFind->setText("a");
    pnlFind()->edReplace->setText("aa");
    EXPECT_EQ(pnlFind()->ReplaceAll(), 4);
    EXPECT_EQ(edViewTxt()->text(), "select aa, aa, aaaa from T");
    pnlFind()->edFind->setText("nowhere");
    EXPECT_FALSE(pnlFind()->FindNext());
    EXPECT_EQ(pnlFind()->ReplaceAll(), 0);
}

TEST_F(AlterationAidsWindow, OtherAttachmentOnADependantIsNamedBeforeAltering)
{
    // A second attachment holds an open statement on V2, which is built on V.
    TKDXDatabase other;
    TKDXTransaction otherTr;
    qv::test::ConnectEmbedded(other, otherTr, file_->Path());
    if (!otherTr.Active())
        otherTr.StartTransaction();
    TKDXQuery holding;
    holding.SetDatabase(&other);
    holding.SetTransaction(&otherTr);
    holding.SetSQLText("select ID from V2 where ID > 0");
    holding.ExecQuery();

    const std::string before = StoredDDL("V");
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
        Boxes().Clear();
        QString question;
        AnswerQuestion(answer, question);
        const int answered = qv::test::AnsweredModals();
        edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T WHERE ID > 0");
        Button4()->click();
        ASSERT_EQ(qv::test::AnsweredModals(), answered + 1);
        EXPECT_TRUE(question.contains("select ID from V2 where ID > 0")) << question.toStdString();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(StoredDDL("V"), before);
            EXPECT_TRUE(Boxes().Messages.empty());
        }
    }
    // "Yes" went on: the server took the new text (the other side reads V2 only).
    EXPECT_NE(StoredDDL("V"), before);
    holding.Close();
    otherTr.Commit();
    other.Close();
}

TEST_F(AlterationAidsWindow, GroupRevertTakesEveryViewOfItBack)
{
    // A rename in V and in V2, which reads it, in one alteration.
    const std::string v = StoredDDL("V"), v2 = StoredDDL("V2");
    const auto applied = form->Workbench().RecordedAlteration().Apply(
        {{"V2", "CREATE VIEW V2 (ID, B) AS SELECT ID, BB FROM V"}, {"V", "CREATE VIEW V (ID, A, BB) AS SELECT ID, A, B FROM T"}});
    ASSERT_TRUE(applied.Succeeded) << applied.ErrorLines.front();
    ASSERT_NE(StoredDDL("V"), v);

    PageControl1()->setCurrentWidget(TabSheet6());
    ASSERT_EQ(lstHistory()->topLevelItemCount(), 1);
    EXPECT_TRUE(lstHistory()->topLevelItem(0)->text(2).startsWith("[with V2] "))
        << lstHistory()->topLevelItem(0)->text(2).toStdString();
    lstHistory()->setCurrentItem(lstHistory()->topLevelItem(0));
    Boxes().Clear();
    EXPECT_TRUE(Revert(QMessageBox::Yes).startsWith("Revert views V, V2 to their definitions"));
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(StoredDDL("V"), v);
    EXPECT_EQ(StoredDDL("V2"), v2);
    EXPECT_EQ(edViewTxt()->text().toStdString(), v);
}

// The script of a check, saved: UTF-8 that says so to the connection it makes, so
// isql runs it as it reads, Cyrillic included; its window does not cover the
// error list of a failed check.
TEST_F(AlterationAidsWindow, CheckScriptIsSavedInUtf8AndRunsInIsql)
{
    const QString text = QString::fromUtf8("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T WHERE A <> 'Ёжик'");
    edViewTxt()->setText(text);
    btnCheck()->click();
    ASSERT_NE(ScriptDialog(), nullptr);
    const std::string file = qv::test::TempPath(".sql");
    qv::test::AnswerNextModal([&](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        files->selectFile(QString::fromStdString(file));
        static_cast<QDialog*>(files)->accept();  // as OK does
    });
    qv::test::ClickChild(ScriptDialog(), "btnSaveScript");
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    QFile saved(QString::fromStdString(file));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.startsWith("/* The alteration of view V, as a dry run tried it")) << bytes.left(80).toStdString();
    EXPECT_TRUE(bytes.contains("\nSET NAMES UTF8;\nCONNECT '" + QByteArray::fromStdString(file_->Path()) + "';\n"))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(QString::fromUtf8("'Ёжик'").toUtf8()));
    EXPECT_TRUE(bytes.trimmed().endsWith("COMMIT;"));
    // isql connects by the script itself, in UTF8, and makes the alteration.
    std::string output;
    EXPECT_EQ(qv::test::RunProgram({qv::test::IsqlPath(), "-q", "-user", "SYSDBA", "-i", file}, "", &output), 0)
        << output;
    EXPECT_TRUE(FromConnectionText(StoredDDL("V"), "WIN1251").contains(QString::fromUtf8("'Ёжик'")))
        << StoredDDL("V");

    // A failed check: its verdict in the error list stays in sight.
    ScriptDialog()->close();
    edViewTxt()->setText("CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
    btnCheck()->click();
    ASSERT_TRUE(lstErr()->isVisible());
    const QRect list(lstErr()->mapToGlobal(QPoint(0, 0)), lstErr()->size());
    EXPECT_FALSE(ScriptDialog()->frameGeometry().intersects(list));
}

// The file renamed away (as a delete looks from its path: the engine keeps the
// file it opened) or another file in its place: Alter View, Revert and Save
// refuse, and nothing goes into the file the window still has open.
TEST_F(AlterationAidsWindow, AFileDeletedOrReplacedWhileConnectedIsNotAltered)
{
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    const std::string before = StoredDDL("V");
    const std::string path = file_->Path();
    const std::string aside = path + ".aside";
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        std::filesystem::rename(path, aside);
        if (replaced)
            std::filesystem::copy_file(aside, path);  // the same bytes, another file
        const std::string says = path + (replaced ? " was replaced by another file" : " was deleted");

        Boxes().Clear();
        PageControl1()->setCurrentWidget(TabSheet1());
        edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T");
        Button4()->click();
        EXPECT_EQ(Boxes().Errors, std::vector<std::string>{"Can't alter view V"});
        EXPECT_TRUE(Boxes().Messages.empty());
        ASSERT_FALSE(ErrorList().isEmpty());
        EXPECT_TRUE(ErrorList()[0].startsWith("[Error]:The database file " + QString::fromStdString(says)))
            << ErrorList()[0].toStdString();

        PageControl1()->setCurrentWidget(TabSheet6());
        ASSERT_EQ(lstHistory()->topLevelItemCount(), 1);  // no entry for the refused one
        lstHistory()->setCurrentItem(lstHistory()->topLevelItem(0));
        Boxes().Clear();
        btnRevert()->click();  // refused before it asks
        EXPECT_EQ(Boxes().Errors, std::vector<std::string>{"Can't alter view V"});

        PageControl1()->setCurrentWidget(TabSheet5());
        memDescr()->setPlainText("not saved");
        Boxes().Clear();
        btnSaveDescr()->click();
        ASSERT_EQ(Boxes().Errors.size(), 1u);
        EXPECT_NE(Boxes().Errors[0].find(says), std::string::npos) << Boxes().Errors[0];

        if (replaced)
            std::filesystem::remove(path);
        std::filesystem::rename(aside, path);
        EXPECT_EQ(StoredDDL("V"), before);
    }
    EXPECT_EQ(form->Workbench().Catalogue().ReadDescription("V"), "");
}
