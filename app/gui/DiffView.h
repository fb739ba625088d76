#pragma once
// A unified diff of two CREATE VIEW texts, coloured as a reader expects: lines
// only in the old text on red, lines only in the new one on green, the hunks'
// headers in grey. The View Source page shows the stored text against the
// editor's, the History page an entry's text before and after its alteration.

#include <QPlainTextEdit>

namespace qv {

class TDiffView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDiffView(QWidget* parent = nullptr);

    // The differences between the texts; a line saying so when there are none.
    void ShowDiff(const QString& oldText, const QString& newText, const QString& oldLabel, const QString& newLabel);
    // A line of its own in place of a diff.
    void ShowMessage(const QString& text);
};

} // namespace qv
