#pragma once
// The window Check opens: the statements the dry run sent, as an isql script,
// read-only, with "&Copy" to the clipboard and "&Save..." to a file in UTF-8
// (the script says SET NAMES UTF8 before it connects).

#include <QDialog>

#include <QRect>

class QPlainTextEdit;

namespace qv {

class TScriptWindow : public QDialog {
    Q_OBJECT
public:
    explicit TScriptWindow(QWidget* parent = nullptr);
    // Shows the script of a check of `viewName`, placed clear of `keepClear` (the
    // error list with the check's verdict, in screen coordinates; may be empty).
    void ShowScript(const QString& viewName, const QString& script, const QRect& keepClear);
    QString Script() const;
    // Writes the script to a file, in UTF-8; raises when it cannot.
    void SaveTo(const QString& file) const;

private:
    void Save();
    void PlaceClearOf(const QRect& keepClear);

    QPlainTextEdit* memScript;
};

} // namespace qv
