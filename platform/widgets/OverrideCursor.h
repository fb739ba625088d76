#pragma once
// Binds the layer's busy cursor (platform/ScreenCursor.h) to Qt's application
// override cursor.

namespace qv {

// Installs the push/pop pair; call once after the QApplication exists.
void InstallOverrideCursor();

} // namespace qv
