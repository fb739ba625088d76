/*
 * Shows a comparison of two selects while it runs and once it has ended. Start empties the window
 * and opens it, Progress updates the row count, and then either ShowReport or ShowFailure ends the
 * run by swapping Cancel for Close. ShowReport keeps its own copy of the report and fills
 * compared_ with pointers into that copy, one for each line of the list. Choosing a line leads
 * through ShowChosen to FillGrid, which draws the example rows of the two sides.
 */
#include "app/gui/CompareWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qv {

namespace {

QString Joined(const std::vector<std::string>& items, const std::function<QString(const std::string&)>& shown)
{
    QStringList texts;
    for (const auto& item : items)
        texts << shown(item);
    return texts.join(", ");
}

// Differences are named even when the reading stopped early. Without them only a complete reading
// may say "the same"; a partial one speaks just of the rows read.
QString Verdict(const TRowDifference& rows)
{
    if (rows.Differs())
        return QString("%1 only in the current select, %2 only in the new").arg(rows.onlyCurrent).arg(rows.onlyNew);
    return rows.complete ? QString("the same") : QString("no change in the rows read");
}

} // namespace

TCompareWindow::TCompareWindow(std::function<QString(const std::string&)> shown, QWidget* parent)
    : QDialog(parent), shown_(std::move(shown))
{
    setObjectName("CompareDialog");
    setWindowTitle("Compare");
    // Nothing else of the window runs while the comparison reads its rows.
    setWindowModality(Qt::ApplicationModal);
    resize(760, 560);
    lblCompareStatus = new QLabel(this);
    lblCompareStatus->setObjectName("lblCompareStatus");
    memCompareSummary = new QPlainTextEdit(this);
    memCompareSummary->setObjectName("memCompareSummary");
    memCompareSummary->setReadOnly(true);
    memCompareSummary->setLineWrapMode(QPlainTextEdit::NoWrap);
    lstCompared = new QTreeWidget(this);
    lstCompared->setObjectName("lstCompared");
    lstCompared->setHeaderLabels({"Compared", "Fields", "Rows"});
    lstCompared->setRootIsDecorated(false);
    lstCompared->setColumnWidth(0, 220);
    lstCompared->setColumnWidth(1, 200);
    // Makes both grids alike, read only and with low rows. The dialog is their parent just for the
    // moment: the layout below moves them into the widget that holds the two columns.
    auto grid = [this](const char* name) {
        auto* table = new QTableWidget(this);
        table->setObjectName(name);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->setDefaultSectionSize(18);
        return table;
    };
    gridCurrent = grid("gridCurrent");
    gridNew = grid("gridNew");
    lblCurrentRows = new QLabel("Rows of the current select that the new one does not give", this);
    lblNewRows = new QLabel("Rows of the new select that the current one does not give", this);
    btnCancelCompare = new QPushButton("Cance&l", this);
    btnCancelCompare->setObjectName("btnCancelCompare");
    btnCloseCompare = new QPushButton("&Close", this);
    btnCloseCompare->setObjectName("btnCloseCompare");

    auto* grids = new QWidget(this);
    auto* gridsLayout = new QHBoxLayout(grids);
    gridsLayout->setContentsMargins(0, 0, 0, 0);
    // Puts a caption above its grid, twice side by side; the equal stretch lets the two columns
    // share the width.
    for (auto [label, table] : {std::pair{lblCurrentRows, gridCurrent}, std::pair{lblNewRows, gridNew}}) {
        auto* column = new QVBoxLayout;
        column->addWidget(label);
        column->addWidget(table, 1);
        gridsLayout->addLayout(column, 1);
    }
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    split->addWidget(memCompareSummary);
    split->addWidget(lstCompared);
    split->addWidget(grids);
    split->setSizes({110, 130, 260});
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblCompareStatus, 1);
    buttons->addWidget(btnCancelCompare);
    buttons->addWidget(btnCloseCompare);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    connect(btnCancelCompare, &QPushButton::clicked, this, &TCompareWindow::CancelClicked);
    connect(btnCloseCompare, &QPushButton::clicked, this, &QDialog::close);
    // Fires for the mouse and the keyboard, and also for setCurrentItem in ShowReport, which is
    // how the grids get their first rows.
    connect(lstCompared, &QTreeWidget::currentItemChanged, this, &TCompareWindow::ShowChosen);
}

void TCompareWindow::Start(const QString& viewName)
{
    setWindowTitle("Compare: " + viewName);
    // The pointers go before the report they point into, and before the list is cleared: clearing
    // can change the current item and so run ShowChosen, which must then find no entry.
    compared_.clear();
    report_ = {};
    memCompareSummary->clear();
    lstCompared->clear();
    gridCurrent->clear();
    gridCurrent->setRowCount(0);
    gridNew->clear();
    gridNew->setRowCount(0);
    lblCompareStatus->setText("Comparing the rows of " + viewName + " ...");
    btnCancelCompare->setEnabled(true);
    btnCloseCompare->setEnabled(false);
    show();
    raise();
}

void TCompareWindow::Progress(int64_t rowsRead)
{
    lblCompareStatus->setText("Rows read: " + QLocale::system().toString(static_cast<qlonglong>(rowsRead)));
}

void TCompareWindow::ShowFailure(const QString& message)
{
    // The list and the grids stay empty, as Start left them, because there is no report to show.
    // The message goes into the summary as well, where a text of several lines can be read whole.
    lblCompareStatus->setText(message);
    memCompareSummary->setPlainText(message);
    btnCancelCompare->setEnabled(false);
    btnCloseCompare->setEnabled(true);
}

void TCompareWindow::ShowReport(const TResultReport& report)
{
    // The copy must come first, since the pointers pushed into compared_ below refer to report_
    // and not to the caller's object, which may be gone when a line is chosen.
    report_ = report;
    btnCancelCompare->setEnabled(false);
    btnCloseCompare->setEnabled(true);
    auto columns = [&](const std::vector<TResultColumn>& list) {
        QStringList items;
        for (const auto& c : list)
            items << shown_(c.name + " " + c.Text());
        return items.join(", ");
    };
    QStringList lines{"Columns of the current select: " + columns(report_.currentColumns),
                      "Columns of the new select: " + columns(report_.newColumns)};
    for (const auto& change : report_.columnChanges)
        lines << shown_(change.Text());
    if (report_.reordered)
        lines << "The columns both selects have come in another order";
    lines << QString("Rows: %1 in the current select, %2 in the new%3")
                 .arg(report_.rows.currentRows)
                 .arg(report_.rows.newRows)
                 .arg(report_.rows.complete ? "" : " (read so far)");
    const QString verdict = QString::fromStdString(report_.VerdictText(0));
    lines << verdict;
    memCompareSummary->setPlainText(lines.join('\n'));
    lblCompareStatus->setText(verdict);

    // The view's rows first, then each dependant's projection.
    auto* all = new QTreeWidgetItem(lstCompared, {"The view's rows", Joined(report_.rows.columns, shown_),
                                                  Verdict(report_.rows)});
    compared_.push_back(&report_.rows);
    for (const auto& d : report_.dependants) {
        // Missing fields are tested first, because such a dependant may have no rows. One with
        // nothing missing must carry them, as they are dereferenced for Verdict. With D missing
        // the line reads "the new select has no D".
        const QString result = !d.missing.empty() ? "the new select has no " + Joined(d.missing, shown_)
                                                  : Verdict(*d.rows);
        new QTreeWidgetItem(lstCompared, {shown_(d.dependant.Type + " " + d.dependant.Name),
                                          Joined(d.dependant.Fields, shown_), result});
        // A dependant without rows is pushed too, as a null, so that a position in compared_ stays
        // the position of the line in the list.
        compared_.push_back(d.rows ? &*d.rows : nullptr);
    }
    // Chosen last: this runs ShowChosen, which looks the line up in compared_.
    lstCompared->setCurrentItem(all);
}

void TCompareWindow::ShowChosen()
{
    // Without a current item the index is -1 and rows becomes null, as it does for a dependant
    // that has none. The grids are then filled with nothing and the captions count 0.
    const int index = lstCompared->indexOfTopLevelItem(lstCompared->currentItem());
    const TRowDifference* rows = index >= 0 && static_cast<size_t>(index) < compared_.size() ? compared_[index] : nullptr;
    FillGrid(gridCurrent, rows ? rows->columns : std::vector<std::string>{},
             rows ? rows->currentExamples : std::vector<TRowExample>{});
    FillGrid(gridNew, rows ? rows->columns : std::vector<std::string>{}, rows ? rows->newExamples : std::vector<TRowExample>{});
    lblCurrentRows->setText(QString("Rows of the current select that the new one does not give: %1")
                                .arg(rows ? rows->onlyCurrent : 0));
    lblNewRows->setText(QString("Rows of the new select that the current one does not give: %1")
                            .arg(rows ? rows->onlyNew : 0));
}

// Rebuilds one grid with a last column for the example's count. For the columns ID and NAME it
// gets three, headed ID, NAME and Times, and the count goes to index 2. That fits only while an
// example has as many values as there are columns.
void TCompareWindow::FillGrid(QTableWidget* grid, const std::vector<std::string>& columns,
                              const std::vector<TRowExample>& examples)
{
    grid->clear();
    grid->setColumnCount(static_cast<int>(columns.size()) + 1);
    QStringList headers;
    for (const auto& c : columns)
        headers << shown_(c);
    headers << "Times";
    grid->setHorizontalHeaderLabels(headers);
    grid->setRowCount(static_cast<int>(examples.size()));
    for (int r = 0; r < static_cast<int>(examples.size()); ++r) {
        const TRowExample& example = examples[static_cast<size_t>(r)];
        for (int c = 0; c < static_cast<int>(example.values.size()); ++c) {
            const auto& value = example.values[static_cast<size_t>(c)];
            // A null gets a marker text, turned grey below, which sets it apart from an empty
            // string and from stored text of the same spelling.
            auto* cell = new QTableWidgetItem(value ? shown_(*value) : QString("<null>"));
            if (!value)
                cell->setForeground(Qt::gray);
            grid->setItem(r, c, cell);
        }
        grid->setItem(r, static_cast<int>(example.values.size()), new QTableWidgetItem(QString::number(example.count)));
    }
    grid->resizeColumnsToContents();
}

} // namespace qv
