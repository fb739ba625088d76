/*
 * Shows two data-bound grids on a splitter above a list of stale dependants that the owner fills
 * line by line. The page never looks up or refreshes anything itself: a click on the button is
 * passed on as a signal. The upper grid's height has two sources, the stored number and the live
 * widget, and an event filter decides when the switch happens. The data sources belong to the
 * caller and must be released through Unbind before they go.
 */
#include "app/gui/pages/DependenciesPage.h"

#include "platform/widgets/DBGrid.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

TDependenciesPage::TDependenciesPage(TDataSource* dependants, TDataSource* fields, QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet2");
    Splitter2 = new QSplitter(Qt::Vertical, this);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    // Keeps the user from dragging either grid down to nothing.
    Splitter2->setChildrenCollapsible(false);
    DBGrid2 = new TDBGrid(Splitter2);
    DBGrid2->setObjectName("DBGrid2");
    DBGrid2->SetColumns({{"NAME", "Object Name", 283}, {"TYPE1", "Object Type", 83}});
    DBGrid2->SetDataSource(dependants);
    DBGrid3 = new TDBGrid(Splitter2);
    DBGrid3->setObjectName("DBGrid3");
    DBGrid3->SetColumns({{"ON_FIELD", "Use View Field ", 394}});
    DBGrid3->SetDataSource(fields);
    // When the page grows, the lower grid takes the extra space and the upper one keeps its
    // height.
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({storedHeight_, 300});

    auto* stalePanel = new QFrame(this);
    stalePanel->setObjectName("pnlStale");
    lstStale = new QListWidget(stalePanel);
    lstStale->setObjectName("lstStale");
    lstStale->setFixedHeight(60);
    lstStale->setToolTip("Dependants whose stored column types no longer match their own definition");
    btnRefreshStale = new QPushButton("Refresh &stale", stalePanel);
    btnRefreshStale->setObjectName("btnRefreshStale");
    btnRefreshStale->setFixedWidth(90);
    btnRefreshStale->setToolTip("Compile the stale dependants again from their own text");
    // What the list holds, over it.
    auto* staleLabel = new QLabel("Stale dependants: stored column types that their own definition no longer gives",
                                  stalePanel);
    staleLabel->setObjectName("lblStale");
    auto* staleRow = new QHBoxLayout;
    staleRow->addWidget(lstStale, 1);
    staleRow->addWidget(btnRefreshStale, 0, Qt::AlignTop);
    auto* staleLayout = new QVBoxLayout(stalePanel);
    staleLayout->setContentsMargins(0, 2, 0, 0);
    staleLayout->setSpacing(2);
    staleLayout->addWidget(staleLabel);
    staleLayout->addLayout(staleRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter2, 1);
    layout->addWidget(stalePanel);
    // A signal connected to a signal: the page's owner decides what refreshing means.
    connect(btnRefreshStale, &QPushButton::clicked, this, &TDependenciesPage::RefreshStaleClicked);
    DBGrid2->installEventFilter(this);
}

void TDependenciesPage::Unbind()
{
    for (TDBGrid* grid : {DBGrid2, DBGrid3})
        grid->SetDataSource(nullptr);
}

void TDependenciesPage::SetCharSet(const std::string& charSet)
{
    for (TDBGrid* grid : {DBGrid2, DBGrid3})
        grid->SetCharSet(charSet);
}

// With a page control 600 wide and a type column of 83, the name column gets 600 - 83 - 45 = 472
// and the field column 555. The checks on the column count avoid addressing a column that is not
// there.
void TDependenciesPage::FitColumns(int pageControlWidth)
{
    if (DBGrid2->Columns().size() == 2)
        DBGrid2->SetColumnWidth(0, pageControlWidth - DBGrid2->ColumnWidth(1) - 45);
    if (!DBGrid3->Columns().empty())
        DBGrid3->SetColumnWidth(0, pageControlWidth - 45);
}

// Before layout the widget's height says nothing about the user's choice, so returning it would
// overwrite the stored value with a meaningless one.
int TDependenciesPage::GridHeight() const { return laidOut_ ? DBGrid2->height() : storedHeight_; }

// Zero or negative heights are ignored and the previous one stays. The value is also remembered,
// for GridHeight to return until the page is laid out.
void TDependenciesPage::SetGridHeight(int height)
{
    if (height <= 0)
        return;
    storedHeight_ = height;
    // A splitter without a height yet is taken as 400: a height of 121 and a handle of 3 leave 276
    // for the lower grid. The lower size never falls below 1, even when the stored height exceeds
    // the total.
    const int total = Splitter2->height() > 0 ? Splitter2->height() : 400;
    Splitter2->setSizes({height, std::max(total - height - Splitter2->handleWidth(), 1)});
}

// Replaces the whole list. Each line is repeated as its tooltip, so that one wider than the list
// can still be read.
void TDependenciesPage::ShowStale(const QStringList& lines)
{
    lstStale->clear();
    for (const QString& line : lines) {
        lstStale->addItem(line);
        lstStale->item(lstStale->count() - 1)->setToolTip(line);
    }
    btnRefreshStale->setEnabled(!lines.isEmpty());
}

bool TDependenciesPage::eventFilter(QObject* watched, QEvent* event)
{
    // A grid that was never laid out has no height of its own yet.
    if (watched == DBGrid2 && event->type() == QEvent::Resize && DBGrid2->isVisible())
        laidOut_ = true;
    return QWidget::eventFilter(watched, event);
}

} // namespace qv
