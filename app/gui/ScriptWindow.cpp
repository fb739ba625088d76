/*
 * Shows a script in a read-only dialog and lets the user copy it or write it to a file. The text
 * edit is the single store of the text: ShowScript fills it, and copying and saving both read it
 * back through Script(). Placement happens on each showing, after the window is visible. A failed
 * write travels as an exception from SaveTo through Save to the button's handler, which reports
 * it.
 */
#include "app/gui/ScriptWindow.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <exception>

namespace qv {

// Child widgets and layouts belong to this dialog through Qt's parent links, so nothing here is
// deleted by hand.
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
    // The exception is caught inside the slot because Qt does not support exceptions passing
    // through its signal delivery and event loop.
    connect(save, &QPushButton::clicked, this, [this] {
        try {
            Save();
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// show() comes before PlaceClearOf because frameGeometry() can include the title bar and borders
// only once the window exists on screen.
void TScriptWindow::ShowScript(const QString& viewName, const QString& script, const QRect& keepClear)
{
    setWindowTitle("Check of view " + viewName);
    memScript->setPlainText(script);
    show();
    PlaceClearOf(keepClear);
    raise();
}

// Moves the window only if it overlaps `keepClear`; an empty rectangle leaves it where it is.
// Every candidate is a copy of the current frame, so only the position changes, never the size.
void TScriptWindow::PlaceClearOf(const QRect& keepClear)
{
    QRect frame = frameGeometry();
    if (keepClear.isEmpty() || !frame.intersects(keepClear))
        return;
    const QScreen* screen = this->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    // Above the list; else beside the window that owns it, right or left; else
    // as high on the screen as it goes.
    QRect above = frame;
    // QRect's bottom edge is inclusive, hence the -1: with a list starting at y 400 and a frame
    // 300 high, the bottom lands on 399 and the top on 100.
    above.moveBottom(keepClear.top() - 1);
    QRect beside = frame;
    if (owner)
        beside.moveLeft(owner->frameGeometry().right() + 1);
    QRect left = frame;
    if (owner)
        left.moveRight(owner->frameGeometry().left() - 1);
    QRect chosen = frame;
    chosen.moveTop(room.top());
    // The first candidate that fits wholly on the screen wins, so the order of the list is the
    // order of preference. With no screen known, `room` is empty and the place above is taken
    // unchecked.
    for (const QRect& place : {above, beside, left})
        if (room.isEmpty() || room.contains(place)) {
            chosen = place;
            break;
        }
    // Applies the shift between the old and new frame to pos(), which keeps frame and window
    // coordinates from being mixed.
    move(pos() + chosen.topLeft() - frame.topLeft());
}

QString TScriptWindow::Script() const { return memScript->toPlainText(); }

// An empty name means the file dialog was cancelled, and nothing is written.
void TScriptWindow::Save()
{
    const QString file =
        QFileDialog::getSaveFileName(this, "Save script", "check.sql", "SQL scripts (*.sql);;All files (*)");
    if (!file.isEmpty())
        SaveTo(file);
}

// Replaces an existing file's content. A failed open and a write that takes fewer bytes than
// offered raise the same error, with the device's own reason. A direct caller has to handle the
// exception itself.
void TScriptWindow::SaveTo(const QString& file) const
{
    QFile out(file);
    const QByteArray bytes = Script().toUtf8();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw EDatabaseError("Cannot write " + file.toStdString() + ": " + out.errorString().toStdString());
}

} // namespace qv
