// ibquenvale: the window; the only arguments it knows are --help and --version.

#include "app/gui/Quenvale.h"
#include "platform/CharacterLocale.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const Usage =
    "Usage: ibquenvale [--help | --version]\n"
    "\n"
    "Opens the IBQuenvale window on the desktop: the views of a Firebird database,\n"
    "each one's definition, dependants, rows and description, and \"Alter View\",\n"
    "which changes a view's definition while other objects depend on it.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "\n"
    "A first database: ibquenvale-demo makes a demo database and stores the alias\n"
    "\"Quenvale\" for it; then Connect in the window. Without a desktop session,\n"
    "ibquenvale-cli does the same work from the command line (ibquenvale-cli --help).\n";

} // namespace

// The two options are recognised only as the sole argument: `ibquenvale --help x` has argc 3 and
// opens the window. The application object stays owned here until main returns, so it outlives the
// form that RunApplication creates and destroys.
int main(int argc, char* argv[])
{
    // Answered before the application object, which needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("ibquenvale " QUENVALE_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    std::unique_ptr<QApplication> application = qv::OpenApplication(argc, argv);
    // Comes after OpenApplication, since constructing QApplication sets the C library's locale
    // from the environment and would override an earlier setting. SetupApplication follows because
    // its format settings are taken from the locale.
    qv::UseUtf8CharacterType();
    qv::SetupApplication();
    return qv::RunApplication(*application);
}
