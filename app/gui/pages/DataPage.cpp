/*
 * Lays out a record navigator and a count above a grid, with navigator and grid on the same data
 * source, so moving in one moves the other. The count is not derived from the grid: the owner
 * passes it to ShowCount. Unbind must be called before the data source is destroyed, as the page
 * does not own it.
 */
#include "app/gui/pages/DataPage.h"

#include "app/gui/pages/WindowControls.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qv {

TDataPage::TDataPage(TDataSource* rows, QWidget* parent) : QWidget(parent)
{
    setObjectName("TabSheet4");
    QFrame* panel4 = NewPanel(this, "Panel4", 41, false);
    DBNavigator1 = new TDBNavigator(panel4);
    DBNavigator1->setObjectName("DBNavigator1");
    DBNavigator1->setFixedSize(230, 25);
    DBNavigator1->SetDataSource(rows);
    lbCount = new QLabel(panel4);
    lbCount->setObjectName("lbCount");
    QFont bold = lbCount->font();
    bold.setBold(true);
    lbCount->setFont(bold);
    // The navigator at 4,8; the count at 248,16, as wide as the rest of the panel.
    QHBoxLayout* row = NewPanelRow(panel4, 4, 8, 248 - 4 - 230);
    lbCount->setContentsMargins(0, 16 - 8, 0, 0);
    lbCount->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(DBNavigator1);
    row->addWidget(lbCount, 1);
    DBGrid6 = new TDBGrid(this);
    DBGrid6->setObjectName("DBGrid6");
    DBGrid6->SetDataSource(rows);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel4);
    layout->addWidget(DBGrid6, 1);
}

void TDataPage::Unbind()
{
    DBGrid6->SetDataSource(nullptr);
    DBNavigator1->SetDataSource(nullptr);
}

void TDataPage::SetCharSet(const std::string& charSet) { DBGrid6->SetCharSet(charSet); }

// Written as plain digits without group separators.
void TDataPage::ShowCount(long long count) { lbCount->setText(QString::number(count)); }

} // namespace qv
