/*
 * Draws a unified diff into a read-only text box. ShowDiff compares the two texts as UTF-8, writes
 * the diff line by line and picks a colour from the first characters of a line; equal texts go to
 * ShowMessage instead. Both methods clear the box first, so it holds only the latest result.
 */
#include "app/gui/DiffView.h"

#include "app/core/TextDiff.h"

#include <QTextBlock>
#include <QTextCursor>

namespace qv {

TDiffView::TDiffView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono;
    mono.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    setFont(mono);
}

void TDiffView::ShowMessage(const QString& text)
{
    clear();
    appendPlainText(text);
}

void TDiffView::ShowDiff(const QString& oldText, const QString& newText, const QString& oldLabel,
                         const QString& newLabel)
{
    // Named, because the string views handed to the diff point into these arrays and must stay
    // valid until Unified has run.
    const QByteArray before = oldText.toUtf8(), after = newText.toUtf8();
    const TTextDiff diff(std::string_view(before.constData(), static_cast<size_t>(before.size())),
                         std::string_view(after.constData(), static_cast<size_t>(after.size())));
    if (diff.Equal())
        return ShowMessage("No changes: the texts are the same.");
    clear();
    QTextCharFormat plain, header, removed, added;
    header.setForeground(QColor(96, 96, 96));
    header.setBackground(QColor(232, 232, 240));
    removed.setBackground(QColor(255, 220, 220));
    added.setBackground(QColor(215, 245, 215));
    QTextCursor cursor(document());
    auto line = [&](const QString& text, const QTextCharFormat& format) {
        // An empty document already has its first block: inserting another would leave a blank
        // line on top.
        if (!document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(text, format);
    };
    const QString unified = QString::fromUtf8(diff.Unified(oldLabel.toStdString(), newLabel.toStdString()));
    for (const QString& text : unified.split('\n')) {
        // A line break at the end of the diff leaves an empty piece, and front below needs a
        // character.
        if (text.isEmpty())
            continue;
        const QChar first = text.front();
        line(text, text.startsWith("@@") || text.startsWith("---") || text.startsWith("+++") ? header
                   : first == '-'                                                          ? removed
                   : first == '+'                                                          ? added
                                                                                          : plain);
    }
    moveCursor(QTextCursor::Start);
}

} // namespace qv
