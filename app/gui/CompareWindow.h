#pragma once
// The window "Co&mpare" opens: whether the editor's text gives the rows the
// view gives today. While the comparison runs it counts the rows read and
// offers "Cance&l"; then it shows the columns and what changed, the row
// counts, one line for the view's rows and one per dependant with the fields
// it reads and whether their values change, and for the chosen line the rows
// found on one side only, in two grids (the current select's and the new one's).

#include "app/core/ResultComparison.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace qv {

class TCompareWindow : public QDialog {
    Q_OBJECT
public:
    // `shown` turns the connection's bytes into the window's text.
    TCompareWindow(std::function<QString(const std::string&)> shown, QWidget* parent = nullptr);

    // A comparison of the view begins: the report goes, Cancel comes.
    void Start(const QString& viewName);
    void Progress(int64_t rowsRead);
    void ShowReport(const TResultReport& report);
    void ShowFailure(const QString& message);

signals:
    void CancelClicked();

private:
    void ShowChosen();
    void FillGrid(QTableWidget* grid, const std::vector<std::string>& columns,
                  const std::vector<TRowExample>& examples);

    std::function<QString(const std::string&)> shown_;
    QLabel* lblCompareStatus;
    QPlainTextEdit* memCompareSummary;
    QTreeWidget* lstCompared;
    QLabel* lblCurrentRows;
    QLabel* lblNewRows;
    QTableWidget* gridCurrent;
    QTableWidget* gridNew;
    QPushButton* btnCancelCompare;
    QPushButton* btnCloseCompare;
    std::vector<const TRowDifference*> compared_;  // for each line of lstCompared
    TResultReport report_;
};

} // namespace qv
