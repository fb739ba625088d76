#pragma once
// SIGTERM and SIGINT end the program as the user's close does: the window's
// components end their transactions and detach, its settings are saved, and the
// event loop ends. The handler only writes a byte to a pipe; the window's thread
// reads it and closes the window.

class QWidget;

namespace qv {

// Closes `window` on either signal, from its own thread.
void InstallCloseSignals(QWidget& window);
// Takes the two signals back: the client library installs handlers of its own
// for them when it attaches, so this runs again after every connect.
void ArmCloseSignals();

} // namespace qv
