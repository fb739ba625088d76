#pragma once
// The main window on the offscreen platform for the window tests: opened with no
// stored settings and no boxes seen, connected through the stored alias
// "Quenvale" to a test database, a view selected by name; its controls reached
// by their designer names, as the user-level walk reaches them.

#include "app/gui/FindBar.h"
#include "app/gui/Main.h"
#include "connection/pKDXDatabase.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/FormStorage.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>

#include <memory>
#include <stdexcept>
#include <string>

namespace qv::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(TFormStorage::ExecutableIniFileName());
        BeforeWindowOpens();
        Boxes().Clear();
        form = std::make_unique<TForm1>();
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        form.reset();
        QFile::remove(TFormStorage::ExecutableIniFileName());
    }
    // Settings the window should find when it opens (none here).
    virtual void BeforeWindowOpens() {}
    // Connect as the user does, OK in the dialog; the views list must open without an error box.
    void Connect(const std::string& path)
    {
        WriteAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"},
                         {path, "SYSDBA", "WIN1251", "3"});
        AnswerNextModal([](QWidget* dialog) { ClickChild(dialog, "OkB"); });
        Button1()->click();
        ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
        ASSERT_TRUE(form->qryAllViews->Active());
    }
    void Select(const char* view)
    {
        ASSERT_TRUE(form->qryAllViews->Locate("NAME", TVarArray{TVariant(std::string(view))}, 0)) << view;
    }
    // The lines of the error list under the editor.
    QStringList ErrorList() const
    {
        QStringList lines;
        for (int i = 0; i < lstErr()->count(); ++i)
            lines << lstErr()->item(i)->text();
        return lines;
    }

    // A control of the window by its name; a missing one fails the test.
    template <class T>
    T* Find(const char* name) const
    {
        T* control = form->findChild<T*>(name);
        if (!control)
            throw std::runtime_error(std::string("the window has no control ") + name);
        return control;
    }
    // The command bar and the views list.
    QFrame* Panel1() const { return Find<QFrame>("Panel1"); }
    QPushButton* Button1() const { return Find<QPushButton>("Button1"); }
    QPushButton* Button4() const { return Find<QPushButton>("Button4"); }
    QPushButton* btnCheck() const { return Find<QPushButton>("btnCheck"); }
    QPushButton* Button2() const { return Find<QPushButton>("Button2"); }
    QSplitter* Splitter1() const { return Find<QSplitter>("Splitter1"); }
    QFrame* Panel2() const { return Find<QFrame>("Panel2"); }
    QFrame* Panel3() const { return Find<QFrame>("Panel3"); }
    QLabel* Label1() const { return Find<QLabel>("Label1"); }
    QLineEdit* Edit1() const { return Find<QLineEdit>("Edit1"); }
    TDBGrid* DBGrid1() const { return Find<TDBGrid>("DBGrid1"); }
    QTabWidget* PageControl1() const { return Find<QTabWidget>("PageControl1"); }
    // The pages.
    QWidget* TabSheet1() const { return Find<QWidget>("TabSheet1"); }
    QsciScintilla* edViewTxt() const { return Find<QsciScintilla>("edViewTxt"); }
    QListWidget* lstErr() const { return Find<QListWidget>("lstErr"); }
    TFindBar* pnlFind() const { return Find<TFindBar>("pnlFind"); }
    QWidget* TabSheet2() const { return Find<QWidget>("TabSheet2"); }
    QSplitter* Splitter2() const { return Find<QSplitter>("Splitter2"); }
    TDBGrid* DBGrid2() const { return Find<TDBGrid>("DBGrid2"); }
    TDBGrid* DBGrid3() const { return Find<TDBGrid>("DBGrid3"); }
    QListWidget* lstStale() const { return Find<QListWidget>("lstStale"); }
    QPushButton* btnRefreshStale() const { return Find<QPushButton>("btnRefreshStale"); }
    QWidget* TabSheet4() const { return Find<QWidget>("TabSheet4"); }
    QLabel* lbCount() const { return Find<QLabel>("lbCount"); }
    QWidget* TabSheet5() const { return Find<QWidget>("TabSheet5"); }
    QPushButton* btnSaveDescr() const { return Find<QPushButton>("btnSaveDescr"); }
    QPlainTextEdit* memDescr() const { return Find<QPlainTextEdit>("memDescr"); }
    QWidget* TabSheet6() const { return Find<QWidget>("TabSheet6"); }
    QTreeWidget* lstHistory() const { return Find<QTreeWidget>("lstHistory"); }
    QPushButton* btnRevert() const { return Find<QPushButton>("btnRevert"); }
    // The script window of the last check; none before the first.
    QWidget* ScriptDialog() const { return form->findChild<QWidget*>("ScriptDialog"); }
    QPlainTextEdit* memScript() const { return Find<QPlainTextEdit>("memScript"); }

    std::unique_ptr<TForm1> form;
};

} // namespace qv::test
