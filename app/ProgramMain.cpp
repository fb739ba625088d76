// ibquenvale: takes no arguments.

#include "app/Quenvale.h"

#include <QApplication>

// SetupApplication relies on the locale that constructing QApplication sets, so it follows.
int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    qv::SetupApplication();
    return qv::RunApplication(application);
}
