#pragma once
// The "&Dependencies" page: the objects that depend on the selected view with
// the fields each one uses (two grids on a splitter, bound to the catalogue's
// detail datasets), and under them, in a labelled list, the dependants whose
// stored column types lag behind their own definition, with the button that
// compiles them again.

#include <QStringList>
#include <QWidget>

#include <string>

class QListWidget;
class QPushButton;
class QSplitter;

namespace qv {

class TDataSource;
class TDBGrid;

class TDependenciesPage : public QWidget {
    Q_OBJECT
public:
    // The grids show `dependants` and `fields`.
    TDependenciesPage(TDataSource* dependants, TDataSource* fields, QWidget* parent = nullptr);
    // The grids let go of their data sources (before the sources go).
    void Unbind();
    void SetCharSet(const std::string& charSet);
    // The column rule of the pages: "Object Name" takes what "Object Type" leaves
    // of the page control's width, "Use View Field " all of it, less 45 each.
    void FitColumns(int pageControlWidth);

    // The dependants grid's height as stored between runs: the stored one until
    // the page has been laid out, then the grid's own.
    int GridHeight() const;
    void SetGridHeight(int height);

    // One line per stale dependant; the refresh button is enabled when there is one.
    void ShowStale(const QStringList& lines);

signals:
    void RefreshStaleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSplitter* Splitter2;
    TDBGrid* DBGrid2;
    TDBGrid* DBGrid3;
    QListWidget* lstStale;
    QPushButton* btnRefreshStale;
    int storedHeight_ = 121;
    bool laidOut_ = false;
};

} // namespace qv
