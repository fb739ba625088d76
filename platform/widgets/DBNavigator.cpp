/*
 * Offers a row of ten buttons that move, edit and refresh the dataset behind a data source. A
 * click goes to BtnClick, which performs the dataset call, while the link reports the dataset's
 * changes back to UpdateButtons, which enables what the current state allows. Button number, table
 * row, picture and action are tied together by the TNavigateBtn value. The pictures are painted by
 * an icon engine, so they scale to the requested size.
 */
#include "platform/widgets/DBNavigator.h"

#include "platform/Application.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QMessageBox>
#include <QToolButton>

#include <algorithm>
#include <exception>

namespace qv {

// Forwards dataset events to the navigator. They all lead to one full recalculation, as the
// enabled states depend on position, edit state and contents together.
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
    // Becomes the button's object name, by which code or style sheets can find it; the hint serves
    // as both tool tip and accessible name.
    const char* name;
    const char* hint;
};

// Rows must follow the order of the TNavigateBtn values, because the constructor uses the same
// index for the row, the picture and the click action.
const TButtonInfo ButtonInfo[10] = {
    {"First", "First record"}, {"Prior", "Prior record"},   {"Next", "Next record"}, {"Last", "Last record"},
    {"Insert", "Insert record"}, {"Delete", "Delete record"}, {"Edit", "Edit record"}, {"Post", "Post edit"},
    {"Cancel", "Cancel edit"},   {"Refresh", "Refresh data"},
};

// The buttons' pictures are drawn here rather than taken from a font: the
// media-control characters that would suit first and last are missing from
// common fonts, and an empty box is all a user would see then.
class TNavigatorIconEngine : public QIconEngine {
public:
    explicit TNavigatorIconEngine(TNavigateBtn button) : button_(button) {}

    // Qt calls this when a shared icon needs its own engine; the caller owns the new object.
    QIconEngine* clone() const override { return new TNavigatorIconEngine(button_); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap has undefined contents, so it is cleared before the picture is painted on
        // it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor colour(32, 32, 32);
        if (button_ == nbPost)
            colour = QColor(0, 128, 0);
        else if (button_ == nbCancel)
            colour = QColor(176, 0, 0);
        // Tested last so that grey also replaces the green and red of a disabled Post or Cancel
        // button.
        if (mode == QIcon::Disabled)
            colour = QColor(160, 160, 160);
        // The painter belongs to the caller, so its transform, pen and brush are put back at the
        // end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A square of side 12 units, centred in the rect.
        const qreal side = std::min(rect.width(), rect.height());
        // Moves the origin to the centred square and scales it, so the shapes below use fixed
        // coordinates from 0 to 12. A rect of 20 by 12 gives side 12, an offset of 4 to the right
        // and scale 1.
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 12.0, side / 12.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        const auto triangle = [painter](QPointF a, QPointF b, QPointF c) { painter->drawPolygon(QPolygonF{a, b, c}); };
        // Used by the outline pictures only (Post, Cancel, Refresh); the others are filled shapes
        // without a pen.
        QPen line(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (button_) {
        case nbFirst:
            painter->drawRect(QRectF(2.5, 2.5, 1.5, 7));
            triangle({9.5, 2.5}, {9.5, 9.5}, {4.5, 6});
            break;
        case nbPrior: triangle({8.5, 2.5}, {8.5, 9.5}, {3.5, 6}); break;
        case nbNext: triangle({3.5, 2.5}, {3.5, 9.5}, {8.5, 6}); break;
        case nbLast:
            triangle({2.5, 2.5}, {2.5, 9.5}, {7.5, 6});
            painter->drawRect(QRectF(8, 2.5, 1.5, 7));
            break;
        case nbInsert:
            painter->drawRect(QRectF(5.25, 2, 1.5, 8));
            painter->drawRect(QRectF(2, 5.25, 8, 1.5));
            break;
        case nbDelete: painter->drawRect(QRectF(2, 5.25, 8, 1.5)); break;
        case nbEdit: triangle({2.5, 8.5}, {9.5, 8.5}, {6, 3.5}); break;
        case nbPost:
            painter->setPen(line);
            painter->setBrush(Qt::NoBrush);
            painter->drawPolyline(QPolygonF{QPointF(2.5, 6.5), QPointF(5, 9), QPointF(9.5, 3)});
            break;
        case nbCancel:
            painter->setPen(line);
            painter->drawLine(QPointF(3, 3), QPointF(9, 9));
            painter->drawLine(QPointF(9, 3), QPointF(3, 9));
            break;
        case nbRefresh:
            painter->setPen(line);
            painter->setBrush(Qt::NoBrush);
            // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The arc
            // runs from 100 through 280 degrees and ends at 20, leaving an 80 degree gap at the
            // upper right; the arrowhead sits on its 100 degree end.
            painter->drawArc(QRectF(2.5, 2.5, 7, 7), 100 * 16, 280 * 16);
            // Back to a plain fill, or the arrowhead would be drawn as a thick outline.
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            triangle({5.2, 0.8}, {5.2, 5.2}, {8.2, 3});
            break;
        }
        painter->restore();
    }

private:
    TNavigateBtn button_;
};

} // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TNavDataLink>(*this))
{
    for (int i = 0; i < 10; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(ButtonInfo[i].name));
        // The icon takes ownership of the engine.
        button->setIcon(QIcon(new TNavigatorIconEngine(static_cast<TNavigateBtn>(i))));
        button->setIconSize(QSize(12, 12));
        button->setToolTip(QString::fromLatin1(ButtonInfo[i].hint));
        button->setAccessibleName(QString::fromLatin1(ButtonInfo[i].hint));
        // Clicking must not take the focus from the control being edited. A TDBGrid, for one,
        // cancels an untouched insert when it loses focus.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
        buttons_[static_cast<size_t>(i)] = button;
    }
    resize(230, 25);
    // No data source is attached yet, so this starts with the buttons disabled.
    UpdateButtons();
}

// Detaches while the buttons still exist, since link events call UpdateButtons.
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
    // A width of 234 gives 23 pixels per button and 4 left over, so the first four buttons get 24
    // and the row ends exactly at 234.
    int extra = width() % count;
    int x = 0;
    for (auto* button : buttons_) {
        const int w = base + (extra-- > 0 ? 1 : 0);
        button->setGeometry(x, 0, w, height());
        x += w;
    }
}

// While a record is edited or inserted only Post and Cancel can be enabled; otherwise moves depend
// on Bof and Eof, and changes on canModify. Without an active dataset the flags are false, and
// their short-circuit tests keep the null pointer from being used.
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

// Checks only that a dataset is active; whether an action fits the current state is decided
// beforehand by UpdateButtons, which disables the button.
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
            // With ConfirmDelete off the record is deleted without a question; otherwise the hook,
            // or else the message box, must agree.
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
        // Reported here because an exception must not leave a slot and unwind through Qt's event
        // loop.
        HandleApplicationException(std::current_exception());
    }
    // Runs after a failed action too, so the buttons match whatever state the dataset was left in.
    UpdateButtons();
}

} // namespace qv
