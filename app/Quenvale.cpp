#include "app/Quenvale.h"

#include "app/Main.h"
#include "dialogs/PromptDialogs.h"
#include "monitor/KDXSQLMonitor.h"
#include "platform/Application.h"
#include "platform/FormatSettings.h"
#include "platform/widgets/OverrideCursor.h"

#include <QApplication>
#include <QFont>

#include <exception>
#include <memory>

namespace qv {

void SetupApplication()
{
    // The application name only: a display name would make the window system
    // append " — IBQuenvale" to every caption.
    QApplication::setApplicationName("IBQuenvale");
    // Trace lines name the program; values read as text follow the user's locale
    // (QApplication has set the C library's locale from the environment by now).
    SetApplicationTitle("IBQuenvale");
    ProcessFormatSettings() = LocaleFormatSettings();
    // The window's 8-point sans serif (11 pixels); fontconfig picks the nearest face.
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    QApplication::setFont(font);
    InstallPromptDialogs();
    InstallOverrideCursor();
}

int RunApplication(QApplication& application)
{
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (...) {
        HandleApplicationException(std::current_exception());
        return 1;
    }
    form->show();
    return application.exec();
}

} // namespace qv
