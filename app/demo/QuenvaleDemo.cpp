// Creates the demo database once and stores its alias (run before the program
// by scripts/run.sh).

#include "app/demo/DemoDatabase.h"
#include "platform/CharacterLocale.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const Usage =
    "Usage: ibquenvale-demo [--help | --version]\n"
    "\n"
    "Creates, once, a demo database for IBQuenvale on the embedded engine in\n"
    "~/.local/share/IBQuenvale/demo.fdb (views with every kind of dependant,\n"
    "grants, descriptions, Cyrillic names and data), and stores the alias\n"
    "\"Quenvale\" for it when no alias is stored yet. An existing file is left alone.\n";

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("ibquenvale-demo " QUENVALE_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // Anything else ends here with status 2, before Qt starts or a database is made: "--help x"
    // too, since the tests above take exactly one argument.
    if (argc > 1) {
        std::fprintf(stderr, "ibquenvale-demo takes no arguments but --help and --version\n\n%s", Usage);
        return 2;
    }
    QCoreApplication application(argc, argv);
    // The same data folder as the program's.
    QCoreApplication::setApplicationName("IBQuenvale");
    // Comes after the application object, because on Unix the constructor of QCoreApplication sets
    // the process locale from the environment and would override an earlier choice. The result of
    // EnsureDemoDatabase becomes the exit status, so 0 also covers an existing file that was left
    // alone.
    qv::UseUtf8CharacterType();
    return qv::EnsureDemoDatabase();
}
