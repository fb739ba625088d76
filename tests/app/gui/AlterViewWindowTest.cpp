// "&Alter View" in the window on the offscreen platform: the error list and the
// error box on a refused text, the list's height on its splitter kept between
// runs, the message box, the refreshed row and the recomposed editor text on
// success.
#include "app/gui/Main.h"
#include "connection/pKDXDatabase.h"
#include "platform/widgets/FormStorage.h"
#include "tests/app/gui/WindowTest.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/GuiTest.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>

#include <memory>

using namespace qv;
using qv::test::Boxes;
using qv::test::EmbeddedDatabase;

namespace {

const char* const Script = R"SQL(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A VARCHAR(10), B INTEGER);
INSERT INTO T VALUES (1, 'one', 10);
COMMIT;
CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T;
CREATE VIEW V2 (ID, B) AS SELECT ID, B FROM V;
)SQL";

class AlterViewWindow : public qv::test::WindowTest {
protected:
    void SetUp() override
    {
        file = std::make_unique<EmbeddedDatabase>(Script);
        WindowTest::SetUp();
        Connect(file->Path());
        Select("V");
    }

    std::unique_ptr<EmbeddedDatabase> file;
};

} // namespace

TEST_F(AlterViewWindow, RefusedTextShowsTheErrorListAndBox)
{
    edViewTxt()->setText("CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
    ASSERT_TRUE(Button4()->isEnabled());
    Button4()->click();
    EXPECT_TRUE(lstErr()->isVisibleTo(form.get()));
    // One line for the field, though both dependency queries find it.
    EXPECT_EQ(ErrorList(), QStringList{"[Error]: Object \"V2\" dependence  from destroyed field \"B\""});
    ASSERT_EQ(Boxes().Errors.size(), 1u);
    EXPECT_EQ(Boxes().Errors[0], "Can't alter view V");
    EXPECT_TRUE(Button4()->isEnabled());
    EXPECT_EQ(edViewTxt()->text(), "CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A text that does not compile: the server's message under the prefix.
    Boxes().Clear();
    edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM NO_SUCH");
    Button4()->click();
    ASSERT_FALSE(ErrorList().isEmpty());
    EXPECT_TRUE(ErrorList()[0].startsWith("[Error]:")) << ErrorList()[0].toStdString();
    EXPECT_GT(ErrorList().size(), 1);
    EXPECT_EQ(Boxes().Errors, std::vector<std::string>{"Can't alter view V"});
}

TEST_F(AlterViewWindow, SuccessRecomposesTheTextAndHidesTheList)
{
    edViewTxt()->setText("CREATE VIEW V (ID, A, B, C) AS SELECT ID, A, B, B * 2 FROM T");
    Button4()->click();
    ASSERT_TRUE(Boxes().Errors.empty()) << Boxes().Errors.front();
    EXPECT_EQ(Boxes().Messages, std::vector<std::string>{"Successfull recompile view V"});
    EXPECT_FALSE(lstErr()->isVisibleTo(form.get()));
    EXPECT_FALSE(Button4()->isEnabled());
    // The row was read again: the editor shows the stored definition, composed.
    EXPECT_EQ(edViewTxt()->text(),
              "CREATE VIEW V(\r\n  ID,\r\n  A,\r\n  B,\r\n  C\r\n)\r\n AS SELECT ID, A, B, B * 2 FROM T");
    EXPECT_EQ(form->qryAllViews->FieldByName("NAME").AsString(), "V");
}

TEST_F(AlterViewWindow, ErrorListKeepsItsHeightBetweenRuns)
{
    const auto refuse = [this] {
        edViewTxt()->setText("CREATE VIEW V (ID, A) AS SELECT ID, A FROM T");
        Button4()->click();
        QApplication::processEvents();
        ASSERT_TRUE(lstErr()->isVisible());
    };
    refuse();
    EXPECT_EQ(lstErr()->height(), 97);  // the first time: the designed height
    auto* splitter = Find<QSplitter>("splErr");
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    splitter->setSizes({total - 180, 180});
    QApplication::processEvents();
    const int height = lstErr()->height();
    ASSERT_NEAR(height, 180, 3);
    // Hidden by a success and shown by the next refusal: as high as it was.
    edViewTxt()->setText("CREATE VIEW V (ID, A, B) AS SELECT ID, A, B FROM T WHERE ID > 0");
    Button4()->click();
    ASSERT_FALSE(lstErr()->isVisible());
    refuse();
    EXPECT_NEAR(lstErr()->height(), height, 3);
    form.reset();

    Boxes().Clear();
    form = std::make_unique<TForm1>();
    form->show();
    Connect(file->Path());
    Select("V");
    refuse();
    EXPECT_NEAR(lstErr()->height(), height, 3);
}
