// The program entry: the application, its title and the main window.

#include "app/Main.h"
#include "dialogs/PromptDialogs.h"
#include "platform/Application.h"

#include <QApplication>
#include <QFont>

#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("IBQuenvale");
    QApplication::setApplicationDisplayName("IBQuenvale");
    // The window's 8-point sans serif (11 pixels) for every window and box.
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    QApplication::setFont(font);
    qv::InstallPromptDialogs();

    std::unique_ptr<qv::TForm1> form;
    try {
        form = std::make_unique<qv::TForm1>();
    } catch (...) {
        // A missing client library: its message, then the start ends.
        qv::HandleApplicationException(std::current_exception());
        return 1;
    }
    form->show();
    return application.exec();
}
