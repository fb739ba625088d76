#pragma once
// The main window on the offscreen platform for the window tests: opened with no
// stored settings and no boxes seen, connected through the stored alias
// "Quenvale" to a test database, a view selected by name.

#include "app/gui/Main.h"
#include "connection/pKDXDatabase.h"
#include "platform/widgets/FormStorage.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

#include <memory>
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
        form->Button1->click();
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
        for (int i = 0; i < form->lstErr->count(); ++i)
            lines << form->lstErr->item(i)->text();
        return lines;
    }

    std::unique_ptr<TForm1> form;
};

} // namespace qv::test
