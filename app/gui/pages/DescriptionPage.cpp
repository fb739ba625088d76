/*
 * Puts a save button above an editable text field and passes clicks on to SaveClicked. The page
 * stores nothing itself: the owner sets the text with ShowDescription and reads the edited version
 * with Description().
 */
#include "app/gui/pages/DescriptionPage.h"

#include "app/gui/pages/WindowControls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

TDescriptionPage::TDescriptionPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet5");
    QFrame* panel5 = NewPanel(this, "Panel5", 30, false);
    btnSaveDescr = NewButton(panel5, "btnSaveDescr", "&Save");
    btnSaveDescr->setToolTip("Save Description");
    QHBoxLayout* row = NewPanelRow(panel5, 4, 2, 0);
    row->addWidget(btnSaveDescr);
    // The stretch takes the spare width, keeping the button at the left.
    row->addStretch(1);
    memDescr = new QPlainTextEdit(this);
    memDescr->setObjectName("memDescr");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel5);
    layout->addWidget(memDescr, 1);
    connect(btnSaveDescr, &QPushButton::clicked, this, &TDescriptionPage::SaveClicked);
}

// Replaces the whole text, including edits not yet saved, and clears the undo history.
void TDescriptionPage::ShowDescription(const QString& text) { memDescr->setPlainText(text); }

QString TDescriptionPage::Description() const { return memDescr->toPlainText(); }

} // namespace qv
