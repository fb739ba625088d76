#pragma once
// The program entry: the application object on the user's display, its title
// and fonts, the Qt forms of the layer's prompts, and the main window's run
// (closed by SIGTERM and SIGINT too, through CloseSignals.h).

#include <memory>

class QApplication;

namespace qv {

// The line printed when no display can be opened.
extern const char* const NoDisplayText;
// The application object. Where Qt cannot open a display (no desktop session: a
// console, ssh without X forwarding) it would abort with a hint to reinstall;
// instead NoDisplayText goes to standard error, alone, and the process ends with
// status 2. Qt's messages while it connects are held back until it has.
std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv);

// Title "IBQuenvale", the window font for every window and box, the prompt dialogs.
void SetupApplication();
// Creates the main window, runs the loop until it closes; the process's exit code.
// A main window that cannot be created (no client library) shows its error and ends.
int RunApplication(QApplication& application);

} // namespace qv
