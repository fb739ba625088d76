#include "platform/widgets/DBNavigator.h"

#include "platform/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QToolButton>

#include <exception>

namespace qv {

class TNavDataLink : public TDataLink {
public:
    explicit TNavDataLink(TDBNavigator& navigator) : navigator_(navigator) {}

protected:
    void ActiveChanged() override { navigator_.UpdateButtons(); }
    void EditingChanged() override { navigator_.UpdateButtons(); }
    void DataSetChanged() override { navigator_.UpdateButtons(); }
    void RecordChanged(TField*) override { navigator_.UpdateButtons(); }

private:
    TDBNavigator& navigator_;
};

std::function<bool(QWidget*)> TDBNavigator::ConfirmDeleteHook;

namespace {

struct TButtonInfo {
    const char* name;
    const char* glyph;
    const char* hint;
};

// Glyphs drawn from the font, so the bar needs no image files.
const TButtonInfo ButtonInfo[10] = {
    {"First", "\u23EE", "First record"},   {"Prior", "\u25C0", "Prior record"},
    {"Next", "\u25B6", "Next record"},     {"Last", "\u23ED", "Last record"},
    {"Insert", "+", "Insert record"},      {"Delete", "\u2212", "Delete record"},
    {"Edit", "\u25B2", "Edit record"},     {"Post", "\u2714", "Post edit"},
    {"Cancel", "\u2716", "Cancel edit"},   {"Refresh", "\u21BB", "Refresh data"},
};

} // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TNavDataLink>(*this))
{
    for (int i = 0; i < 10; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(ButtonInfo[i].name));
        button->setText(QString::fromUtf8(ButtonInfo[i].glyph));
        button->setToolTip(QString::fromLatin1(ButtonInfo[i].hint));
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
        buttons_[static_cast<size_t>(i)] = button;
    }
    resize(230, 25);
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source)
{
    link_->SetDataSource(source);
    UpdateButtons();
}

void TDBNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Equal widths; the rounding remainder goes to the first buttons.
    const int count = 10;
    const int base = width() / count;
    int extra = width() % count;
    int x = 0;
    for (auto* button : buttons_) {
        const int w = base + (extra-- > 0 ? 1 : 0);
        button->setGeometry(x, 0, w, height());
        x += w;
    }
}

void TDBNavigator::UpdateButtons()
{
    TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    const bool active = dataSet != nullptr;
    const bool editing = active && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
    const bool canModify = active && !link_->ReadOnly && dataSet->CanModify();
    const bool upEnable = active && !editing && !dataSet->Bof();
    const bool downEnable = active && !editing && !dataSet->Eof();
    buttons_[nbFirst]->setEnabled(upEnable);
    buttons_[nbPrior]->setEnabled(upEnable);
    buttons_[nbNext]->setEnabled(downEnable);
    buttons_[nbLast]->setEnabled(downEnable);
    buttons_[nbInsert]->setEnabled(canModify && !editing);
    buttons_[nbDelete]->setEnabled(canModify && !editing && !dataSet->IsEmpty());
    buttons_[nbEdit]->setEnabled(canModify && !editing && !dataSet->IsEmpty());
    buttons_[nbPost]->setEnabled(canModify && editing);
    buttons_[nbCancel]->setEnabled(canModify && editing);
    buttons_[nbRefresh]->setEnabled(active && !editing);
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
    if (!dataSet)
        return;
    try {
        switch (button) {
        case nbFirst: dataSet->First(); break;
        case nbPrior: dataSet->Prior(); break;
        case nbNext: dataSet->Next(); break;
        case nbLast: dataSet->Last(); break;
        case nbInsert: dataSet->Insert(); break;
        case nbDelete: {
            bool yes = true;
            if (ConfirmDelete)
                yes = ConfirmDeleteHook ? ConfirmDeleteHook(this)
                                        : QMessageBox::question(this, QApplication::applicationName(),
                                                                tr("Delete record?"),
                                                                QMessageBox::Ok | QMessageBox::Cancel,
                                                                QMessageBox::Cancel) == QMessageBox::Ok;
            if (yes)
                dataSet->Delete();
            break;
        }
        case nbEdit: dataSet->Edit(); break;
        case nbPost: dataSet->Post(); break;
        case nbCancel: dataSet->Cancel(); break;
        case nbRefresh: dataSet->Refresh(); break;
        }
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
    UpdateButtons();
}

} // namespace qv
