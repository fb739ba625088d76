#include "app/gui/Quenvale.h"

#include "app/gui/CloseSignals.h"
#include "app/gui/Main.h"
#include "dialogs/PromptDialogs.h"
#include "monitor/KDXSQLMonitor.h"
#include "platform/Application.h"
#include "platform/FormatSettings.h"
#include "platform/widgets/OverrideCursor.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QFont>

#include <exception>
#include <memory>

namespace qv {

namespace {

// Error 62 and, under it, what was looked for and where it comes from here.
std::string MissingClientLibraryText(const std::string& message)
{
    std::string names;
    for (const std::string& name : ClientLibraryNames())
        names += (names.empty() ? "" : ", ") + name;
    return message + "\n\nLooked for the Firebird client library as " + names +
           ". On Debian and Ubuntu it comes with the package libfbclient2 (apt install libfbclient2).";
}

} // namespace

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
        std::exception_ptr error = std::current_exception();
        try {
            std::rethrow_exception(error);
        } catch (const EKDXClientError& e) {
            if (e.ErrorCode == ceClientLibraryNotFound)
                error = std::make_exception_ptr(Exception(MissingClientLibraryText(e.what())));
        } catch (...) {
        }
        HandleApplicationException(error);
        return 1;
    }
    form->show();
    InstallCloseSignals(*form);
    return application.exec();
}

} // namespace qv
