/*
 * Provides the main() of the window tests and the helpers that drive modal dialogs. main() sets up
 * the platform, settings and font, then routes messages, errors and exceptions into the one record
 * behind Boxes(), so no box waits for a user. A test calls AnswerNextModal() before the click that
 * opens a dialog, since that click does not return until the dialog closes.
 */
#include "tests/support/GuiTest.h"

#include "dialogs/PromptDialogs.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/PlatformDialogs.h"
#include "platform/UserSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QStandardPaths>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace qv::test {

TRecordedBoxes& Boxes()
{
    static TRecordedBoxes boxes;
    return boxes;
}

namespace {
int answered = 0;
}

int AnsweredModals() { return answered; }

void AnswerNextModal(std::function<void(QWidget*)> answer)
{
    // Polls from the event loop the dialog's exec() runs.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer runs: an answer that enters an event loop would otherwise be
        // called again for the same dialog. deleteLater, because this code runs inside the timer's
        // own signal.
        timer->stop();
        timer->deleteLater();
        ++answered;
        answer(modal);
    });
    timer->start();
}

void ClickChild(QWidget* dialog, const char* objectName)
{
    auto* button = dialog->findChild<QAbstractButton*>(objectName);
    // ASSERT_NE returns from this function only; the calling test carries on after the failure.
    ASSERT_NE(button, nullptr) << objectName;
    button->click();
}

} // namespace qv::test

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName("IBQuenvale");
    QApplication::setApplicationDisplayName("IBQuenvale");
    // Settings files and data folders of the tests stay out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    qv::TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    QApplication::setFont(font);
    qv::InstallPromptDialogs();
    qv::SetShowMessageHook([](const std::string& message) { qv::test::Boxes().Messages.push_back(message); });
    qv::SetApplicationErrorHook([](const std::string& message) { qv::test::Boxes().Errors.push_back(message); });
    qv::SetApplicationExceptionHook([](std::exception_ptr error) {
        try {
            // An EAbort ends an action silently, so it leaves no entry in Errors.
            std::rethrow_exception(error);
        } catch (const qv::EAbort&) {
        } catch (const std::exception& e) {
            qv::test::Boxes().Errors.push_back(e.what());
        }
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
