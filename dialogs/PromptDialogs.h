#pragma once
// Qt forms for the prompts and message boxes the database layer asks for
// through its hooks (PlatformDialogs.h, Application.h): the database login
// dialog, the text input box, the message box and the error box for errors that
// escape an event handler.

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;

namespace qv {

// Installs every hook; the boxes are owned by the active window.
void InstallPromptDialogs();
// The character set the layer's messages arrive in (the connection's); they are
// converted from it when shown. Empty: UTF-8.
void SetMessageCharSet(const std::string& charSet);
// A message of the layer as the boxes show it.
QString MessageText(const std::string& message);
// The error box for an error that escaped an event handler, or a failure shown as one.
void ShowErrorBox(const QString& message);
// Makes a box wide enough that a window manager need not cut its title.
void FitTitle(QMessageBox& box);

// "Database Login": the database name, user name and password.
class TLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit TLoginDialog(QWidget* parent = nullptr);
    QLabel* DatabaseName;
    QLineEdit* UserName;
    QLineEdit* Password;
};

} // namespace qv
