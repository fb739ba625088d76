// Starting without a client library: the main window is never created, the
// error's message is shown and the start ends. A program of its own, because
// the library stays loaded once a process has found it.

#include "app/gui/Main.h"
#include "app/gui/Quenvale.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace qv;

TEST(Start, MissingClientLibraryEndsTheStartWithError62)
{
    SetClientLibraryNames({"libquenvale-no-such-client.so"});
    try {
        TForm1 form;
        FAIL() << "the window was created";
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceClientLibraryNotFound);
    }

    qv::test::Boxes().Clear();
    EXPECT_EQ(RunApplication(*qApp), 1);
    ASSERT_EQ(qv::test::Boxes().Errors.size(), 1u);
    // The fixed text first; under it the file looked for and the package that has it.
    const std::string& shown = qv::test::Boxes().Errors[0];
    EXPECT_EQ(shown.rfind(ClientErrorMessages[ceClientLibraryNotFound], 0), 0u) << shown;
    EXPECT_NE(shown.find("libquenvale-no-such-client.so"), std::string::npos) << shown;
    EXPECT_NE(shown.find("libfbclient2"), std::string::npos) << shown;
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}
