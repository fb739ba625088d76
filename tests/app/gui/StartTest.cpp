// Starting without a client library: the main window is never created, the
// error's message is shown and the start ends. A program of its own, because
// the library stays loaded once a process has found it. And the program started
// where there is no display.

#include "app/gui/Main.h"
#include "app/gui/Quenvale.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <string>
#include <vector>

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

// Without a desktop session Qt aborted (exit 134) with a hint to reinstall the
// application; --help did too. Now one line that points to the command line,
// status 2, and --help and --version answer without a display.
TEST(Start, WithoutADisplayOneLineAndStatus2)
{
    int unused = 90;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    struct Case {
        std::vector<std::string> settings;  // on top of an environment without a display
        std::vector<std::string> args;
        int status;
        std::string output;  // standard output and error
    };
    const std::string noDisplay = std::string(NoDisplayText) + "\n";
    const Case cases[] = {
        {{}, {}, 2, noDisplay},
        {{"DISPLAY=:" + std::to_string(unused)}, {}, 2, noDisplay},  // a display nobody serves
        {{"QT_QPA_PLATFORM=xcb"}, {}, 2, noDisplay},
        {{"WAYLAND_DISPLAY=ibquenvale-test-none"}, {}, 2, noDisplay},
        {{}, {"--version"}, 0, "ibquenvale " QUENVALE_VERSION "\n"},
    };
    const std::string home = qv::test::TempPath(".home");
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                         "HOME=" + home, "XDG_RUNTIME_DIR=" + home};
        argv.insert(argv.end(), c.settings.begin(), c.settings.end());
        argv.push_back(QV_PROGRAM);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(qv::test::RunProgram(argv, "", &output), c.status) << argv[9] << "\n" << output;
        EXPECT_EQ(output, c.output) << argv[9];
    }
    // The help names the options and both ways to a first database and the command line.
    std::string help;
    EXPECT_EQ(qv::test::RunProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QV_PROGRAM, "--help"}, "", &help),
              0);
    for (const char* part : {"Usage: ibquenvale [--help | --version]", "--version", "ibquenvale-demo",
                             "ibquenvale-cli"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}
