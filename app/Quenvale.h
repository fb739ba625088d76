#pragma once
// The program entry: the application object's title and fonts, the Qt forms of
// the layer's prompts, and the main window's run.

class QApplication;
class QWidget;

namespace qv {

// Title "IBQuenvale", the window font for every window and box, the prompt dialogs.
void SetupApplication();
// Creates the main window, runs the loop until it closes; the process's exit code.
// A main window that cannot be created (no client library) shows its error and ends.
int RunApplication(QApplication& application);
// SIGTERM and SIGINT close the window as the user's close does (its components
// end their transactions and detach, its settings are saved) and so end the loop.
void InstallCloseSignals(QWidget& window);
// Takes the two signals back: the client library installs handlers of its own
// for them when it attaches, so this runs again after every connect.
void ArmCloseSignals();

} // namespace qv
