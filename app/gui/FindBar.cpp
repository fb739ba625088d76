/*
 * Builds a row of find and replace controls and uses it to search and change the text of a
 * QScintilla editor. Buttons, the Enter key and two shortcuts lead into the same few methods.
 * These keep no search state here: the words come from the fields on each call, and the place to
 * go on from is the editor's own caret and selection. ReplaceOne therefore works on the selection
 * that an earlier FindNext left behind.
 */
#include "app/gui/FindBar.h"

#include <Qsci/qsciscintilla.h>

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <initializer_list>

namespace qv {

TFindBar::TFindBar(QsciScintilla& editor, QWidget* parent) : QFrame(parent), editor_(editor)
{
    setObjectName("pnlFind");
    setVisible(false);
    edFind = new QLineEdit(this);
    edFind->setObjectName("edFind");
    edFind->setPlaceholderText("Find");
    edReplace = new QLineEdit(this);
    edReplace->setObjectName("edReplace");
    edReplace->setPlaceholderText("Replace with");
    btnFindNext = new QPushButton("Find &Next", this);
    btnFindNext->setObjectName("btnFindNext");
    btnReplace = new QPushButton("Re&place", this);
    btnReplace->setObjectName("btnReplace");
    btnReplaceAll = new QPushButton("Replace A&ll", this);
    btnReplaceAll->setObjectName("btnReplaceAll");
    auto* close = new QPushButton("x", this);
    close->setObjectName("btnCloseFind");
    close->setFixedWidth(22);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(edFind, 1);
    layout->addWidget(btnFindNext);
    layout->addWidget(edReplace, 1);
    layout->addWidget(btnReplace);
    layout->addWidget(btnReplaceAll);
    layout->addWidget(close);
    connect(btnFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(edFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(btnReplace, &QPushButton::clicked, this, [this] { ReplaceOne(); });
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { ReplaceAll(); });
    connect(close, &QPushButton::clicked, this, [this] {
        setVisible(false);
        editor_.setFocus();
    });
    // The shortcuts belong to the parent, because with this context a shortcut owned by the hidden
    // bar would not fire while the focus is in the editor.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), parent);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { ShowBar(false); });
    auto* replace = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), parent);
    replace->setContext(Qt::WidgetWithChildrenShortcut);
    connect(replace, &QShortcut::activated, this, [this] { ShowBar(true); });
}

void TFindBar::ShowBar(bool replace)
{
    for (QWidget* control : std::initializer_list<QWidget*>{edReplace, btnReplace, btnReplaceAll})
        control->setVisible(replace);
    setVisible(true);
    if (editor_.hasSelectedText() && !editor_.selectedText().contains('\n'))
        edFind->setText(editor_.selectedText());
    edFind->setFocus();
    // With the old text selected, the first key typed replaces it.
    edFind->selectAll();
}

bool TFindBar::FindNext()
{
    if (edFind->text().isEmpty())
        return false;
    // Plain text, any letter case, wrapping round, from the caret on.
    return editor_.findFirst(edFind->text(), false, false, false, true, true);
}

void TFindBar::ReplaceOne()
{
    // The selection is replaced only when it is a match; then on to the next one.
    if (editor_.hasSelectedText() && editor_.selectedText().compare(edFind->text(), Qt::CaseInsensitive) == 0)
        editor_.replaceSelectedText(edReplace->text());
    // After a replacement the search goes on behind the new text; when the selection was no match
    // it stays untouched and this is a plain search.
    FindNext();
}

int TFindBar::ReplaceAll()
{
    if (edFind->text().isEmpty())
        return 0;
    int count = 0;
    editor_.beginUndoAction();
    // From the start, no wrapping: a replacement that holds the searched text is not found again.
    bool found = editor_.findFirst(edFind->text(), false, false, false, false, true, 0, 0);
    // Each replace acts on the match found last, and findNext goes on behind the inserted text.
    // Replacing "a" by "aa" in "aba" gives "aabaa" with a count of 2.
    while (found) {
        editor_.replace(edReplace->text());
        ++count;
        found = editor_.findNext();
    }
    editor_.endUndoAction();
    return count;
}

} // namespace qv
