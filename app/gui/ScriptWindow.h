#pragma once
// The window Check opens: the statements the dry run sent, as an isql script,
// read-only, with "&Copy" to the clipboard and "&Save..." to a file.

#include <QDialog>

#include <string>

class QPlainTextEdit;

namespace qv {

class TScriptWindow : public QDialog {
    Q_OBJECT
public:
    explicit TScriptWindow(QWidget* parent = nullptr);
    // Shows the script of a check of `viewName`; it is saved in `charSet`, the
    // connection's, as isql reads it.
    void ShowScript(const QString& viewName, const QString& script, const std::string& charSet);
    QString Script() const;

private:
    void Save();

    QPlainTextEdit* memScript;
    std::string charSet_;
};

} // namespace qv
