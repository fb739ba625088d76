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
#include <QByteArray>
#include <QFont>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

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

// Qt's messages while the application object opens the display.
struct THeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<THeldMessage> HeldMessages;
QtMessageHandler ReleasedHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // Only opening the display fails fatally here; Qt's own lines about
        // plugins would send the user looking for a broken installation.
        std::fprintf(stderr, "%s\n", NoDisplayText);
        std::_Exit(2);
    }
    HeldMessages.push_back({type, context.category, text});
}

} // namespace

const char* const NoDisplayText = "ibquenvale: no display could be opened: the window needs a desktop session "
                                  "(X11 or Wayland); on a console, use ibquenvale-cli";

std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv)
{
    ReleasedHandler = qInstallMessageHandler(HoldMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(ReleasedHandler);
    for (const THeldMessage& held : HeldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        ReleasedHandler(held.type, context, held.text);  // Qt's default one when none was set
    }
    HeldMessages.clear();
    return application;
}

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
