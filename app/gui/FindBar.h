#pragma once
// Find and replace under the SQL editor: a bar that Ctrl+F opens for finding and
// Ctrl+H for replacing too, in plain text and any letter case.

#include <QFrame>

class QLineEdit;
class QPushButton;
class QsciScintilla;

namespace qv {

class TFindBar : public QFrame {
    Q_OBJECT
public:
    // A hidden bar working on `editor`; the shortcuts act within `parent` (the editor's page).
    TFindBar(QsciScintilla& editor, QWidget* parent);

    QLineEdit* edFind;
    QLineEdit* edReplace;
    QPushButton* btnFindNext;
    QPushButton* btnReplace;
    QPushButton* btnReplaceAll;

    // Shows the bar, with the replace controls when `replace`; a one-line
    // selection of the editor becomes the searched text.
    void ShowBar(bool replace);
    // From the caret on, wrapping round; false when nothing is found.
    bool FindNext();
    // Replaces the selection when it is a match, then finds the next one.
    void ReplaceOne();
    // Every match from the start, as one undo step; how many were replaced.
    int ReplaceAll();

private:
    QsciScintilla& editor_;
};

} // namespace qv
