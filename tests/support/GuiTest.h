#pragma once
// Support for the window tests: a main() that runs the tests inside a
// QApplication on the offscreen platform, with the message and error boxes
// recorded instead of shown, and a way to answer a modal dialog that a click
// is about to open.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

// What the boxes would have shown since the last Clear.
struct TRecordedBoxes {
    std::vector<std::string> Messages;
    std::vector<std::string> Errors;
    void Clear()
    {
        Messages.clear();
        Errors.clear();
    }
};
TRecordedBoxes& Boxes();

// Runs answer(dialog) on the next modal dialog that opens; answer must close it.
void AnswerNextModal(std::function<void(QWidget* dialog)> answer);
// How many dialogs AnswerNextModal has answered since the program started.
int AnsweredModals();

// Clicks a child push button of a dialog by its object name (fails the test when absent).
void ClickChild(QWidget* dialog, const char* objectName);

} // namespace qv::test
