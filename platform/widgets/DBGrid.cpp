/*
 * Shows a dataset's buffer window as a table and turns user input into dataset navigation. Control
 * runs in a loop: keys, clicks, the wheel and the scroll bar move the dataset, its events come
 * back through TGridDataLink, and the Link methods refresh the model and then call SyncCurrent to
 * place the selection and scroll bar. The model holds no data and asks the grid for each cell,
 * which reads it through the link. Two flags, syncing_ and applyingWidths_, keep the grid's own
 * changes from being taken for new input. After a model reset the column widths are applied again
 * before the selection is placed.
 */
#include "platform/widgets/DBGrid.h"

#include "platform/CharsetText.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

#include "platform/Application.h"

namespace qv {

// Tells the grid what its data source's dataset did.
class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid& grid) : grid_(grid) {}

protected:
    // Opening, closing or a new layout can change the set of columns, so both go to the handler
    // that also rebuilds the default widths.
    void ActiveChanged() override { grid_.LinkActiveChanged(); }
    void DataSetChanged() override { grid_.LinkDataSetChanged(); }
    // The distance is ignored: once the window has moved, any row may show another record, so the
    // whole model is reset.
    void DataSetScrolled(int) override { grid_.LinkDataSetChanged(); }
    void LayoutChanged() override { grid_.LinkActiveChanged(); }
    // Only values or the edit state changed here, not the number of rows, so a repaint of the
    // existing rows is enough.
    void RecordChanged(TField*) override { grid_.LinkRecordChanged(); }
    void EditingChanged() override { grid_.LinkRecordChanged(); }

private:
    TDBGrid& grid_;
};

namespace {

// Errors of the dataset go to the application's error box; a grid event must
// never unwind through the event loop.
template <class F>
void Guarded(F&& action)
{
    try {
        action();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

} // namespace

// ---------------------------------------------------------------- model

TDBGridModel::TDBGridModel(TDBGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

int TDBGridModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks a table model for children of its cells too; a flat table must answer 0 for a valid
    // parent.
    return parent.isValid() ? 0 : grid_.WindowRowCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : grid_.VisibleColumnCount();
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return grid_.CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        TField* field = grid_.ColumnField(index.column());
        // The field's class decides the alignment: numeric fields go right, and a column without a
        // field falls through to the left like text.
        if (field && dynamic_cast<TNumericField*>(field))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return grid_.ColumnTitle(section);
    // The record indicator: an arrow on the current record, a mark while it is edited.
    const TDataSet* dataSet = grid_.DataLink().Active() ? grid_.DataLink().DataSet() : nullptr;
    // Sections of the vertical header are window rows, so the mark belongs to the one equal to the
    // link's active record; the others get an empty string.
    if (!dataSet || section != grid_.DataLink().ActiveRecord())
        return QString();
    switch (dataSet->State()) {
    case dsEdit:
        return QStringLiteral("I");
    case dsInsert:
        return QStringLiteral("*");
    default:
        return QString(QChar(0x25B6));
    }
}

void TDBGridModel::Reset()
{
    beginResetModel();
    endResetModel();
}

// Repaints cells and record indicators without resetting the model, so it suits only changes that
// leave the number of rows and columns as they were. With no rows there is no valid index to
// report, and just the header signal goes out.
void TDBGridModel::RowsChanged()
{
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, std::max(columnCount() - 1, 0)));
    emit headerDataChanged(Qt::Vertical, 0, std::max(rows - 1, 0));
}

// ---------------------------------------------------------------- grid

std::function<bool(QWidget*)> TDBGrid::ConfirmDeleteHook;

// The link and the model keep a reference to the grid, and the model is also its child object, so
// Qt deletes it with the grid. The link is a member and is released by its unique_ptr.
TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), link_(std::make_unique<TGridDataLink>(*this)), model_(new TDBGridModel(*this))
{
    setModel(model_);
    setTabKeyNavigation(false);  // Tab leaves the grid
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view holds only rows that fit, so a bar shown on demand would stay hidden although the
    // dataset has more records.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setShowGrid(true);
    setWordWrap(false);
    // Row heights must stay uniform, as UpdateBufferCount divides the viewport height by the
    // default section size.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    verticalHeader()->setFixedWidth(14);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    // Remembers widths the user drags, so that they survive the next model reset. Widths the grid
    // sets itself arrive here as well and are skipped through applyingWidths_. Fixed columns keep
    // the width in their own entry, default columns in autoWidths_.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (applyingWidths_)
            return;
        if (!columns_.empty()) {
            if (column < static_cast<int>(columns_.size()))
                columns_[static_cast<size_t>(column)].Width = width;
        } else if (column < static_cast<int>(autoWidths_.size())) {
            autoWidths_[static_cast<size_t>(column)] = width;
        }
    });
}

TDBGrid::~TDBGrid()
{
    // Detached in the destructor's body, while the grid's members still exist, because the link
    // calls back into the grid.
    link_->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* source)
{
    link_->SetDataSource(source);
    // Called directly so that the grid is rebuilt for the new source without relying on the link
    // to report a change.
    LinkActiveChanged();
}

TDataLink& TDBGrid::DataLink() const { return *link_; }

void TDBGrid::SetColumns(std::vector<TDBGridColumn> columns)
{
    columns_ = std::move(columns);
    // The reset comes first because the header can size only sections it already knows, and these
    // follow the model's new column count.
    model_->Reset();
    ApplyColumnWidths();
    SyncCurrent();
}

int TDBGrid::ColumnWidth(int column) const
{
    if (column >= 0 && column < static_cast<int>(columns_.size()))
        return columns_[static_cast<size_t>(column)].Width;
    return columnWidth(column);
}

void TDBGrid::SetColumnWidth(int column, int width)
{
    if (column >= 0 && column < static_cast<int>(columns_.size()))
        columns_[static_cast<size_t>(column)].Width = width;
    // The flag stops the sectionResized handler from storing this width a second time.
    applyingWidths_ = true;
    setColumnWidth(column, width);
    applyingWidths_ = false;
}

void TDBGrid::SetCharSet(const std::string& charSet)
{
    charSet_ = charSet;
    model_->RowsChanged();
}

TDataSet* TDBGrid::ActiveDataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

int TDBGrid::WindowRowCount() const { return link_->Active() ? link_->RecordCount() : 0; }

int TDBGrid::VisibleColumnCount() const
{
    if (!columns_.empty())
        return static_cast<int>(columns_.size());
    TDataSet* dataSet = ActiveDataSet();
    if (!dataSet)
        return 0;
    int count = 0;
    // Counts the same visible fields, in the same order, as ColumnField and the default widths in
    // LinkActiveChanged. The three must agree, or titles, cells and widths would belong to
    // different columns.
    for (int i = 0; i < dataSet->FieldCount(); ++i)
        if (dataSet->Fields(i).Visible)
            ++count;
    return count;
}

// Maps a view column to its field, or null without an active dataset or for a column out of range.
// Fixed columns look their field up by name, so callers must expect null there too.
TField* TDBGrid::ColumnField(int column) const
{
    TDataSet* dataSet = ActiveDataSet();
    if (!dataSet || column < 0)
        return nullptr;
    if (!columns_.empty())
        return column < static_cast<int>(columns_.size())
                   ? dataSet->FindField(columns_[static_cast<size_t>(column)].FieldName)
                   : nullptr;
    for (int i = 0; i < dataSet->FieldCount(); ++i)
        if (dataSet->Fields(i).Visible && column-- == 0)
            return &dataSet->Fields(i);
    return nullptr;
}

// A fixed column shows its own title even while no dataset is open; default columns take the
// field's display label.
QString TDBGrid::ColumnTitle(int column) const
{
    if (column >= 0 && column < static_cast<int>(columns_.size()))
        return columns_[static_cast<size_t>(column)].Title;
    if (TField* field = ColumnField(column))
        return FromConnectionText(field->DisplayLabel(), charSet_);
    return {};
}

QString TDBGrid::CellText(int row, int column) const
{
    TDataSet* dataSet = ActiveDataSet();
    TField* field = ColumnField(column);
    if (!dataSet || !field || row < 0 || row >= WindowRowCount())
        return {};
    // Painting reads other records of the window: borrow the active record and
    // give it back, without events.
    const int saved = link_->ActiveRecord();
    link_->SetActiveRecord(row);
    QString text;
    // A failing conversion shows as "?" instead of throwing into the paint code, and control still
    // reaches the line that gives back the active record.
    try {
        text = FromConnectionText(field->DisplayText(), charSet_);
    } catch (const std::exception&) {
        text = QStringLiteral("?");
    }
    link_->SetActiveRecord(saved);
    return text;
}

// ---------------------------------------------------------------- following the dataset

void TDBGrid::LinkActiveChanged()
{
    // A new layout: the default columns are rebuilt from the fields.
    autoWidths_.clear();
    if (columns_.empty()) {
        if (TDataSet* dataSet = ActiveDataSet()) {
            // Default widths are the larger of the title and the estimated content, plus 8 pixels.
            // With characters 7 pixels wide, a field of size 50 is cut to 30 characters, 210
            // pixels, and gets 218 if its title is narrower. Size 0 counts as 10 characters,
            // giving 78.
            const int charWidth = fontMetrics().averageCharWidth();
            for (int i = 0; i < dataSet->FieldCount(); ++i) {
                const TField& field = dataSet->Fields(i);
                if (!field.Visible)
                    continue;
                const int title = fontMetrics().horizontalAdvance(FromConnectionText(field.DisplayLabel(), charSet_));
                const int content = std::clamp(field.Size() > 0 ? field.Size() : 10, 4, 30) * charWidth;
                autoWidths_.push_back(std::max(title, content) + 8);
            }
        }
    }
    // The window is sized before the reset, so that the view reads its row count from the new
    // window.
    UpdateBufferCount();
    model_->Reset();
    ApplyColumnWidths();
    SyncCurrent();
}

void TDBGrid::LinkDataSetChanged()
{
    model_->Reset();
    ApplyColumnWidths();
    SyncCurrent();
}

void TDBGrid::LinkRecordChanged()
{
    model_->RowsChanged();
    SyncCurrent();
}

void TDBGrid::ApplyColumnWidths()
{
    applyingWidths_ = true;
    if (!columns_.empty()) {
        for (size_t i = 0; i < columns_.size(); ++i)
            setColumnWidth(static_cast<int>(i), columns_[i].Width);
    } else {
        for (size_t i = 0; i < autoWidths_.size(); ++i)
            setColumnWidth(static_cast<int>(i), autoWidths_[i]);
    }
    applyingWidths_ = false;
}

bool TDBGrid::UpdateBufferCount()
{
    // Only whole rows: a half-shown last row would make the view scroll itself.
    const int rowHeight = std::max(verticalHeader()->defaultSectionSize(), 1);
    // Integer division drops the partial row: 205 pixels at 20 per row give 10 rows. The lower
    // bound of 1 keeps a window even when the viewport has no height yet.
    const int rows = std::max(viewport()->height() / rowHeight, 1);
    if (rows == link_->BufferCount())
        return false;
    link_->SetBufferCount(rows);
    return true;
}

// Moves the view's current cell to the link's active record and currentColumn_, then updates the
// scroll bar and the indicators. Key and mouse handlers change just currentColumn_ or the dataset
// and rely on this to show the result.
void TDBGrid::SyncCurrent()
{
    // Setting the current index can lead back here through the view's own signals; the flag ends
    // that at the first level.
    if (syncing_)
        return;
    syncing_ = true;
    if (WindowRowCount() > 0 && VisibleColumnCount() > 0) {
        // The column count may have shrunk since the last call, so the remembered column is
        // brought back into range before an index is made from it.
        currentColumn_ = std::clamp(currentColumn_, 0, VisibleColumnCount() - 1);
        const QModelIndex index = model_->index(link_->ActiveRecord(), currentColumn_);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        selectionModel()->clear();
    }
    syncing_ = false;
    SyncScrollBar();
    viewport()->update();
    verticalHeader()->viewport()->update();
}

void TDBGrid::SyncScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    // Blocked because setValue would otherwise signal a scroll, as though the user had moved the
    // bar.
    const QSignalBlocker block(bar);
    TDataSet* dataSet = ActiveDataSet();
    if (!dataSet || dataSet->IsEmpty()) {
        bar->setRange(0, 0);
        return;
    }
    int count = -1;
    int recNo = -1;
    try {
        if (dataSet->IsSequenced()) {
            count = dataSet->RecordCount();
            recNo = dataSet->RecNo();
        }
    } catch (const std::exception&) {
        count = -1;
    }
    if (count > 0 && recNo > 0) {
        // Record numbers start at 1 and the bar at 0: record 5 of 40 gives the range 0 to 39 and
        // the value 4.
        bar->setRange(0, count - 1);
        bar->setPageStep(std::max(link_->BufferCount(), 1));
        bar->setValue(recNo - 1);
    } else {
        // Position unknown: three places, as far as the ends tell.
        bar->setRange(0, 2);
        bar->setPageStep(1);
        bar->setValue(dataSet->Bof() ? 0 : dataSet->Eof() ? 2 : 1);
    }
}

void TDBGrid::updateGeometries()
{
    // The base class sets the bar's range from the view's own rows, so the dataset's position has
    // to be put back afterwards.
    QTableView::updateGeometries();
    SyncScrollBar();
}

void TDBGrid::scrollContentsBy(int dx, int)
{
    // Rows never scroll inside the view: the dataset's window moves instead.
    QTableView::scrollContentsBy(dx, 0);
}

// Translates scroll bar actions into dataset moves. Afterwards it sets the slider from the record
// the dataset really reached, which may differ from the one asked for, for instance at either end
// or after an error.
void TDBGrid::verticalScrollbarAction(int action)
{
    TDataSet* dataSet = ActiveDataSet();
    if (!dataSet)
        return;
    QScrollBar* bar = verticalScrollBar();
    Guarded([&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: MoveBy(1); break;
        case QAbstractSlider::SliderSingleStepSub: MoveBy(-1); break;
        case QAbstractSlider::SliderPageStepAdd: MoveBy(link_->BufferCount()); break;
        case QAbstractSlider::SliderPageStepSub: MoveBy(-link_->BufferCount()); break;
        case QAbstractSlider::SliderToMinimum: dataSet->First(); break;
        case QAbstractSlider::SliderToMaximum: dataSet->Last(); break;
        case QAbstractSlider::SliderMove:
            // With the three-place bar only the two ends mean something; the middle place leaves
            // the dataset where it is.
            if (bar->maximum() == 2 && !dataSet->IsSequenced()) {
                if (bar->sliderPosition() == 0)
                    dataSet->First();
                else if (bar->sliderPosition() == 2)
                    dataSet->Last();
            } else {
                // Undoes the offset of SyncScrollBar: slider position 4 asks for record 5.
                dataSet->SetRecNo(bar->sliderPosition() + 1);
            }
            break;
        default: break;
        }
    });
    // The slider takes the position we set once this signal returns.
    int position = bar->value();
    try {
        if (dataSet->Active() && dataSet->IsSequenced() && dataSet->RecNo() > 0)
            position = dataSet->RecNo() - 1;
    } catch (const std::exception&) {
    }
    bar->setSliderPosition(position);
}

void TDBGrid::MoveBy(int distance)
{
    if (TDataSet* dataSet = ActiveDataSet())
        dataSet->MoveBy(distance);
}

// Runs inside the Guarded call of keyPressEvent, so a failing delete reaches the error box. It
// does nothing without an active, modifiable dataset that has a record, or when the link is
// read-only.
void TDBGrid::DeleteRecord()
{
    TDataSet* dataSet = ActiveDataSet();
    if (!dataSet || dataSet->IsEmpty() || !dataSet->CanModify() || link_->ReadOnly)
        return;
    if (ConfirmDelete) {
        // A hook, when set, replaces the question box. In the box Cancel is the default button, so
        // a stray Enter does not delete.
        const bool yes = ConfirmDeleteHook
                             ? ConfirmDeleteHook(this)
                             : QMessageBox::question(this, QApplication::applicationName(), tr("Delete record?"),
                                                     QMessageBox::Ok | QMessageBox::Cancel,
                                                     QMessageBox::Cancel) == QMessageBox::Ok;
        if (!yes)
            return;
    }
    dataSet->Delete();
}

// ---------------------------------------------------------------- user input

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    TDataSet* dataSet = ActiveDataSet();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (!dataSet) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Stays true if an action throws: the error has been shown by then, and the key must not go on
    // to the table view as well.
    bool handled = true;
    Guarded([&] {
        switch (event->key()) {
        case Qt::Key_Up: MoveBy(-1); break;
        case Qt::Key_Down: MoveBy(1); break;
        case Qt::Key_PageUp: MoveBy(-link_->BufferCount()); break;
        case Qt::Key_PageDown: MoveBy(link_->BufferCount()); break;
        case Qt::Key_Home:
            if (ctrl)
                dataSet->First();
            else
                currentColumn_ = 0;
            break;
        case Qt::Key_End:
            if (ctrl)
                dataSet->Last();
            else
                currentColumn_ = std::max(VisibleColumnCount() - 1, 0);
            break;
        case Qt::Key_Left: currentColumn_ = std::max(currentColumn_ - 1, 0); break;
        case Qt::Key_Right: currentColumn_ = std::min(currentColumn_ + 1, std::max(VisibleColumnCount() - 1, 0)); break;
        case Qt::Key_Delete:
            if (ctrl)
                DeleteRecord();
            else
                handled = false;
            break;
        case Qt::Key_Escape:
            if (dataSet->State() == dsEdit || dataSet->State() == dsInsert)
                dataSet->Cancel();
            else
                handled = false;
            break;
        default: handled = false; break;
        }
    });
    if (handled) {
        SyncCurrent();
        event->accept();
    } else {
        QTableView::keyPressEvent(event);
    }
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && index.isValid() && ActiveDataSet()) {
        currentColumn_ = index.column();
        // Rows are positions in the window, so the move is relative: with record 2 active, a click
        // on row 5 moves the dataset by 3.
        const int distance = index.row() - link_->ActiveRecord();
        Guarded([&] {
            if (distance != 0)
                MoveBy(distance);
        });
        // The table view does not see this click, so the selection is made here; it is also needed
        // when only the column changed.
        SyncCurrent();
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Cells are not edited in place; a double click only selects.
    mousePressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120 units, positive when turned away from the user. A delta of -240 gives
    // -2 steps and moves the dataset 2 records forward; less than a notch gives 0 and goes to the
    // base class.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0 && ActiveDataSet()) {
        Guarded([&] { MoveBy(-steps); });
        SyncCurrent();
        event->accept();
        return;
    }
    QTableView::wheelEvent(event);
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    // An insert the user never typed into is dropped when focus leaves the grid.
    if (CancelOnExit) {
        if (TDataSet* dataSet = ActiveDataSet(); dataSet && dataSet->State() == dsInsert && !dataSet->Modified())
            Guarded([&] { dataSet->Cancel(); });
    }
    QTableView::focusOutEvent(event);
}

void TDBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    ViewportResized();
}

bool TDBGrid::viewportEvent(QEvent* event)
{
    // The viewport also changes height without the grid doing so (a horizontal
    // scroll bar comes or goes).
    if (event->type() == QEvent::Resize)
        ViewportResized();
    return QTableView::viewportEvent(event);
}

void TDBGrid::ViewportResized()
{
    // A grid whose dataset opened while it was hidden had a one-row window; the
    // dataset fills a larger window without a data event, so the view is told
    // here, or it would go on showing the rows it had.
    if (UpdateBufferCount() && link_->Active()) {
        model_->Reset();
        ApplyColumnWidths();
        SyncCurrent();
    }
}

} // namespace qv
