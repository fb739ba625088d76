#include "platform/widgets/OverrideCursor.h"

#include "platform/ScreenCursor.h"

#include <QApplication>
#include <QCursor>

namespace qv {

namespace {

Qt::CursorShape ShapeOf(TCursor shape)
{
    switch (shape) {
    case crHourGlass: return Qt::WaitCursor;
    case crSQLWait:
    case crAppStart: return Qt::BusyCursor;
    default: return Qt::ArrowCursor;
    }
}

} // namespace

void InstallOverrideCursor()
{
    // Every push sets an override, even for the default shape, so that each pop
    // removes exactly the override its push set.
    SetScreenCursorHooks([](TCursor shape) { QApplication::setOverrideCursor(QCursor(ShapeOf(shape))); },
                         [] { QApplication::restoreOverrideCursor(); });
}

} // namespace qv
