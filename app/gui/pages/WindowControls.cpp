#include "app/gui/pages/WindowControls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

namespace qv {

QFrame* NewPanel(QWidget* parent, const char* name, int height, bool bevel)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFixedHeight(height);
    if (bevel) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Raised);
        panel->setLineWidth(1);
    } else {
        panel->setFrameShape(QFrame::NoFrame);
    }
    return panel;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFixedSize(75, 25);
    return button;
}

QHBoxLayout* NewPanelRow(QFrame* panel, int left, int top, int spacing, int right)
{
    // A frame's layout starts inside the frame: the designed places count from its outer edge.
    const int frame = panel->frameWidth();
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(left - frame, top - frame, right - frame, 0);
    row->setSpacing(spacing);
    // As high as its controls, from the top: the panel's height is the design's.
    row->setAlignment(Qt::AlignTop);
    return row;
}

} // namespace qv
