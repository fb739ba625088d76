#include "app/gui/pages/HistoryPage.h"

#include "app/gui/DiffView.h"
#include "app/gui/pages/WindowControls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

THistoryPage::THistoryPage(QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet6");
    QFrame* panel6 = NewPanel(this, "Panel6", 30, false);
    btnRevert = NewButton(panel6, "btnRevert", "&Revert");
    btnRevert->setToolTip("Alter the view back to the chosen entry's text, description and privileges");
    btnRevert->setEnabled(false);
    QHBoxLayout* row = NewPanelRow(panel6, 4, 2, 0);
    row->addWidget(btnRevert);
    row->addStretch(1);
    lstHistory = new QTreeWidget(this);
    lstHistory->setObjectName("lstHistory");
    lstHistory->setHeaderLabels({"Time", "User", "Definition before the alteration"});
    lstHistory->setRootIsDecorated(false);
    lstHistory->setColumnWidth(0, 130);
    lstHistory->setColumnWidth(1, 70);
    memHistoryDiff = new TDiffView(this);
    memHistoryDiff->setObjectName("memHistoryDiff");
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName("splHistory");
    split->setChildrenCollapsible(false);
    split->addWidget(lstHistory);
    split->addWidget(memHistoryDiff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel6);
    layout->addWidget(split, 1);
    connect(btnRevert, &QPushButton::clicked, this, &THistoryPage::RevertClicked);
    connect(lstHistory, &QTreeWidget::currentItemChanged, this, [this] {
        btnRevert->setEnabled(lstHistory->currentItem() != nullptr);
        ShowChosenDiff();
    });
}

void THistoryPage::Clear()
{
    rows_.clear();
    lstHistory->clear();
    btnRevert->setEnabled(false);
    memHistoryDiff->clear();
}

void THistoryPage::ShowChosenDiff()
{
    const auto id = ChosenEntry();
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const TRow& r) { return id && r.Id == *id; });
    if (row == rows_.end())
        return memHistoryDiff->clear();
    memHistoryDiff->ShowDiff(row->OldText, row->NewText, "before", "after");
}

void THistoryPage::ShowRows(const std::vector<TRow>& rows)
{
    Clear();
    rows_ = rows;
    for (const TRow& row : rows) {
        auto* item = new QTreeWidgetItem(lstHistory, {row.Time, row.User, row.Text});
        item->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(row.Id));
        item->setToolTip(2, row.ToolTip);
    }
}

void THistoryPage::ShowFailure(const QString& message)
{
    Clear();
    auto* item = new QTreeWidgetItem(lstHistory, {QString(), QString(), message});
    item->setFlags(Qt::NoItemFlags);
}

std::optional<qint64> THistoryPage::ChosenEntry() const
{
    const QTreeWidgetItem* item = lstHistory->currentItem();
    if (!item || !item->data(0, Qt::UserRole).isValid())
        return std::nullopt;
    return item->data(0, Qt::UserRole).toLongLong();
}

} // namespace qv
