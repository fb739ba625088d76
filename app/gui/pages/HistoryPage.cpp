/*
 * Lists a view's change history and shows the chosen entry's alteration as a diff. ShowRows keeps
 * a copy of the rows and gives each list item its index in that copy; ChosenRow follows the index
 * back. A change of the current item updates the Revert button and the diff. Reverting itself is
 * left to whoever receives RevertClicked.
 */
#include "app/gui/pages/HistoryPage.h"

#include "app/gui/DiffView.h"
#include "app/gui/pages/WindowControls.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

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
    // Room for a local time with its offset.
    lstHistory->setColumnWidth(0, std::max(130, fontMetrics().horizontalAdvance("0000-00-00 00:00:00 +00:00") + 12));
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
    // The rows go first, so a current-item signal raised while the list empties finds no row to
    // show. The button and the diff are then reset directly, without relying on that signal.
    rows_.clear();
    lstHistory->clear();
    btnRevert->setEnabled(false);
    memHistoryDiff->clear();
}

void THistoryPage::ShowChosenDiff()
{
    const auto row = ChosenRow();
    if (!row)
        return memHistoryDiff->clear();
    memHistoryDiff->ShowDiff(row->OldText, row->NewText, "before", "after");
}

void THistoryPage::ShowRows(const std::vector<TRow>& rows)
{
    Clear();
    rows_ = rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        auto* item = new QTreeWidgetItem(lstHistory, {LocalTimeText(row.Time), row.User, row.Text});
        // The index travels with the item, so ChosenRow does not depend on the item's place in the
        // list.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(i));
        item->setToolTip(0, row.Time);
        item->setToolTip(2, row.ToolTip);
    }
}

void THistoryPage::ShowFailure(const QString& message)
{
    Clear();
    auto* item = new QTreeWidgetItem(lstHistory, {QString(), QString(), message});
    // Without flags the message cannot be selected. It also carries no index, so ChosenRow would
    // return nothing for it.
    item->setFlags(Qt::NoItemFlags);
}

std::optional<THistoryPage::TRow> THistoryPage::ChosenRow() const
{
    const QTreeWidgetItem* item = lstHistory->currentItem();
    if (!item || !item->data(0, Qt::UserRole).isValid())
        return std::nullopt;
    const qulonglong row = item->data(0, Qt::UserRole).toULongLong();
    if (row >= rows_.size())
        return std::nullopt;
    // Returns a copy, which stays valid when a later ShowRows or Clear replaces the rows.
    return rows_[row];
}

QString THistoryPage::LocalTimeText(const QString& utc)
{
    // The text needs its "Z" or an offset to be taken as UTC; Qt reads an ISO time without either
    // as local time, and toLocalTime would then shift nothing.
    QDateTime time = QDateTime::fromString(utc, Qt::ISODate);
    if (!time.isValid())
        return utc;
    time = time.toLocalTime();
    const int offset = time.offsetFromUtc() / 60;
    // The sign is written apart from the absolute minutes, since division and remainder would each
    // carry a minus. An offset of -12600 seconds is -210 minutes and becomes "-03:30".
    return time.toString("yyyy-MM-dd HH:mm:ss ") + (offset < 0 ? '-' : '+') +
           QString("%1:%2").arg(std::abs(offset) / 60, 2, 10, QChar('0')).arg(std::abs(offset) % 60, 2, 10, QChar('0'));
}

} // namespace qv
