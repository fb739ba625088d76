// ibquenvale: the window; the only argument it knows is --version.

#include "app/gui/Quenvale.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Answered before the application object, which needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("ibquenvale " QUENVALE_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    qv::SetupApplication();
    return qv::RunApplication(application);
}
