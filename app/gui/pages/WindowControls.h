#pragma once
// Makers for the controls the window's pages share, in their designed sizes: a
// panel of a fixed height, a 75 x 25 push button, and a row of controls placed
// in a panel at the designed distance from its edges (a layout, so the row
// follows the panel's width).

#include <QString>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace qv {

// A panel `height` pixels high; `bevel` gives it the raised frame of a command bar.
QFrame* NewPanel(QWidget* parent, const char* name, int height, bool bevel);
// A push button of the designed 75 x 25.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption);
// A row in `panel` whose first control sits at (left, top) of the panel, frame
// included, with `spacing` between controls and `right` to the right edge.
QHBoxLayout* NewPanelRow(QFrame* panel, int left, int top, int spacing, int right = 0);

} // namespace qv
