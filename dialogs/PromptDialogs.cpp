/*
 * Turns the database layer's requests for input and its messages into modal Qt boxes.
 * InstallPromptDialogs registers one lambda for each kind of request; a box lives on the stack
 * while it runs, and the lambdas that ask for text write it back only after OK. One character set,
 * held for the whole process, decides how the layer's bytes become text. It is read when a box is
 * built, so it can still change after the hooks are installed.
 */
#include "dialogs/PromptDialogs.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/PlatformDialogs.h"
#include "platform/CharsetText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <exception>

namespace qv {

namespace {

std::string& MessageCharSet()
{
    static std::string charSet;
    return charSet;
}

// Null while none of the program's windows is active; the box then opens without a parent.
QWidget* BoxParent() { return QApplication::activeWindow(); }

} // namespace

void SetMessageCharSet(const std::string& charSet) { MessageCharSet() = charSet; }

QString MessageText(const std::string& message)
{
    return FromConnectionText(message, MessageCharSet().empty() ? "UTF8" : MessageCharSet());
}

void FitTitle(QMessageBox& box)
{
    // A window manager cuts a title the box is too narrow for ("IBQ... le"): room
    // for the title in a larger font, and for the frame's buttons beside it.
    const int title = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) * 2 + 160;
    // A spacer of zero height in a new last row, spanning every column, forces the box to at least
    // that width; the layout owns it. A title measuring 100 pixels asks for 100 * 2 + 160 = 360. A
    // box whose layout is no grid keeps its width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(title, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void ShowErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok,
                    BoxParent());
    box.setObjectName("ErrorBox");
    // Comes after the title is set, since FitTitle measures it, and before the box is shown.
    FitTitle(box);
    box.exec();
}

TLoginDialog::TLoginDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("LoginDialog");
    setWindowTitle(tr("Database Login"));
    DatabaseName = new QLabel(this);
    UserName = new QLineEdit(this);
    Password = new QLineEdit(this);
    Password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(tr("Database:"), DatabaseName);
    form->addRow(tr("&User Name:"), UserName);
    form->addRow(tr("&Password:"), Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void InstallPromptDialogs()
{
    // On Cancel the hook returns false and leaves userName and password as they were. The caret
    // starts in the user name box when no name came in, otherwise in the password box.
    SetLoginPromptHook([](const std::string& databaseName, std::string& userName, std::string& password) {
        TLoginDialog dialog(BoxParent());
        dialog.DatabaseName->setText(QString::fromStdString(databaseName));
        dialog.UserName->setText(MessageText(userName));
        dialog.Password->setText(MessageText(password));
        (userName.empty() ? dialog.UserName : dialog.Password)->setFocus();
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // The same fallback as in MessageText, so the text goes back in the set it was decoded
        // from.
        const std::string charSet = MessageCharSet().empty() ? "UTF8" : MessageCharSet();
        userName = ToConnectionText(dialog.UserName->text(), charSet);
        password = ToConnectionText(dialog.Password->text(), charSet);
        return true;
    });
    SetInputQueryHook([](const std::string& caption, const std::string& prompt, std::string& value) {
        QInputDialog dialog(BoxParent());
        dialog.setObjectName("InputQuery");
        dialog.setWindowTitle(MessageText(caption));
        dialog.setLabelText(MessageText(prompt));
        dialog.setTextValue(MessageText(value));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        value = dialog.textValue().toStdString();
        return true;
    });
    SetShowMessageHook([](const std::string& message) {
        QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), MessageText(message),
                        QMessageBox::Ok, BoxParent());
        box.setObjectName("MessageBox");
        FitTitle(box);
        box.exec();
    });
    SetApplicationErrorHook([](const std::string& message) { ShowErrorBox(MessageText(message)); });
    // error must hold an exception, as rethrowing a null pointer is undefined. Rethrowing lets the
    // catch clauses sort it by type; EAbort stands first so that the std::exception clause cannot
    // show it.
    SetApplicationExceptionHook([](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            // A silent abort ends the operation without a word.
        } catch (const std::exception& e) {
            ShowErrorBox(MessageText(e.what()));
        } catch (...) {
            ShowErrorBox(QStringLiteral("Unknown error."));
        }
    });
}

} // namespace qv
