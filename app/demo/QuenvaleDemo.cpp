// Creates the demo database once and stores its alias (run before the program
// by scripts/run.sh).

#include "app/demo/DemoDatabase.h"
#include "platform/CharacterLocale.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // The same data folder as the program's.
    QCoreApplication::setApplicationName("IBQuenvale");
    qv::UseUtf8CharacterType();
    return qv::EnsureDemoDatabase();
}
