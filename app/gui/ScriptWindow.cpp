#include "app/gui/ScriptWindow.h"

#include "platform/Application.h"
#include "platform/CharsetText.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace qv {

TScriptWindow::TScriptWindow(QWidget* parent) : QDialog(parent, Qt::Dialog)
{
    setObjectName("ScriptDialog");
    resize(560, 380);
    memScript = new QPlainTextEdit(this);
    memScript->setObjectName("memScript");
    memScript->setReadOnly(true);
    memScript->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("Liberation Mono");
    mono.setStyleHint(QFont::TypeWriter);
    memScript->setFont(mono);
    auto* copy = new QPushButton("&Copy", this);
    copy->setObjectName("btnCopyScript");
    auto* save = new QPushButton("&Save...", this);
    save->setObjectName("btnSaveScript");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("btnCloseScript");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memScript, 1);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(Script()); });
    connect(save, &QPushButton::clicked, this, [this] {
        try {
            Save();
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void TScriptWindow::ShowScript(const QString& viewName, const QString& script, const std::string& charSet)
{
    charSet_ = charSet;
    setWindowTitle("Check of view " + viewName);
    memScript->setPlainText(script);
    show();
    raise();
}

QString TScriptWindow::Script() const { return memScript->toPlainText(); }

void TScriptWindow::Save()
{
    const QString file =
        QFileDialog::getSaveFileName(this, "Save script", "check.sql", "SQL scripts (*.sql);;All files (*)");
    if (file.isEmpty())
        return;
    QFile out(file);
    // The script keeps the connection's bytes, as isql will read them.
    const std::string bytes = ToConnectionText(Script(), charSet_);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw EDatabaseError("Cannot write " + file.toStdString() + ": " + out.errorString().toStdString());
}

} // namespace qv
