#pragma once
// A data-aware grid: a table view over the records a data source's dataset holds
// in its buffer window.
//
// Like the framework's other controls it shows only the records of its link's
// window (as many as fit in the view) and moves the dataset, never a copy:
// arrow keys, page keys, the wheel, clicks and the scroll bar all navigate the
// dataset, and the window follows. The scroll bar tells the position by record
// number. The vertical header is the record indicator. Texts from the dataset are
// converted from the grid's character set when they are shown.

#include "platform/DataSource.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TDBGrid;

// One column: the field it shows, its title and its width in pixels.
struct TDBGridColumn {
    std::string FieldName;
    QString Title;
    int Width = 64;
};

// The model the view shows: row i is record i of the grid's link window.
class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDBGridModel(TDBGrid& grid);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Reset();
    void RowsChanged();

private:
    TDBGrid& grid_;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataLink& DataLink() const;

    // Fixed columns; without them the grid shows every visible field of the dataset.
    const std::vector<TDBGridColumn>& Columns() const { return columns_; }
    void SetColumns(std::vector<TDBGridColumn> columns);
    // Width of a fixed column (kept when the user or the program resizes it).
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);

    // The character set of the dataset's texts.
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& charSet);

    // Deletes ask first (Ctrl+Delete); leaving the grid cancels an untouched insert.
    bool ConfirmDelete = true;
    bool CancelOnExit = true;
    // Asks whether to delete the current record; the default shows a question box.
    static std::function<bool(QWidget* parent)> ConfirmDeleteHook;

    // What the model shows, for the model and for tests.
    int VisibleColumnCount() const;
    TField* ColumnField(int column) const;
    QString ColumnTitle(int column) const;
    QString CellText(int row, int column) const;
    // Records the grid's window holds now.
    int WindowRowCount() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void verticalScrollbarAction(int action) override;

private:
    friend class TGridDataLink;

    void LinkActiveChanged();
    void LinkDataSetChanged();
    void LinkRecordChanged();
    // Sizes the link's window to the rows that fit; true when it changed.
    bool UpdateBufferCount();
    void ViewportResized();
    void ApplyColumnWidths();
    void SyncCurrent();
    void SyncScrollBar();
    void MoveBy(int distance);
    void DeleteRecord();
    TDataSet* ActiveDataSet() const;

    std::unique_ptr<TDataLink> link_;
    TDBGridModel* model_;
    std::vector<TDBGridColumn> columns_;
    std::vector<int> autoWidths_;
    std::string charSet_;
    int currentColumn_ = 0;
    bool syncing_ = false;
    bool applyingWidths_ = false;
};

} // namespace qv
