#pragma once
// The program entry: the application object's title and fonts, the Qt forms of
// the layer's prompts, and the main window's run (closed by SIGTERM and SIGINT
// too, through CloseSignals.h).

class QApplication;

namespace qv {

// Title "IBQuenvale", the window font for every window and box, the prompt dialogs.
void SetupApplication();
// Creates the main window, runs the loop until it closes; the process's exit code.
// A main window that cannot be created (no client library) shows its error and ends.
int RunApplication(QApplication& application);

} // namespace qv
