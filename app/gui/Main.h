#pragma once
// The main window: the command bar, the views list with its filter, the
// inspection pages (app/gui/pages/), each a class of its own that keeps its
// controls, and a status bar (the server, the connection's character set and
// dialect, the outcome of the last command). The window holds the connection's
// components by their designer names, decides what each page loads for the
// selected view, and runs the commands through the workbench (Workbench.h), the
// one place it reaches the core.

#include "app/core/ViewCatalogue.h"
#include "app/gui/Workbench.h"

#include <QWidget>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;

namespace qv {

class TCompareWindow;
class TDataPage;
class TDBGrid;
class TDependenciesPage;
class TDescriptionPage;
class TFormStorage;
class TGraphPage;
class THistoryPage;
class TScriptWindow;
class TViewSourcePage;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Raises client error 62 when the client library cannot be loaded.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- database components: the catalogue owns them; the window reaches them
    // by their own names.
    TWorkbench& Workbench() { return *workbench_; }
    TpKDXDatabase* pKDXDatabase1;
    TpKDXTransaction* pKDXTransaction1;
    TpKDXTransaction* pKDXTransaction2;
    TpKDXTransaction* trDataView;
    TpKDXDataSet* qryAllViews;
    TpKDXDataSet* qryViewDepend;
    TpKDXDataSet* qryDependField;
    TpKDXDataSet* qryViewData;
    TDataSource* DataSource1;
    TDataSource* dsViewDepend;
    TDataSource* DataSource3;
    TDataSource* dsViewData;

    static void SetControlsEnabled(std::initializer_list<QWidget*> controls, bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BindDatabaseComponents();
    void CreateCommandBar();
    void CreateViewsList();
    void CreatePages();
    void CreateStatusBar();
    void ConnectHandlers();
    TViewCatalogue& Catalogue() { return workbench_->Catalogue(); }

    // ---- handlers
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button4Click();
    bool pKDXDatabase1Login();
    void pKDXDatabase1Connect();
    void qryAllViewsAfterOpen();
    void qryAllViewsAfterScroll();
    void Edit1Change();
    void qryAllViewsFilterRecord(bool& accept);
    void qryViewDataAfterOpen();
    void OpenViewData();
    void btnSaveDescrClick();
    void btnCheckClick();
    void btnRevertClick();
    void btnRefreshStaleClick();
    void btnCompareClick();
    void btnChangesClick();
    void edViewTxtChange();
    // Ctrl+F9, with any other modifiers, runs "&Alter View" when it is enabled.
    void edViewTxtKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void PageControl1Change();
    void Panel2Resize();
    void PageControl1Resize();

    // ---- what the pages show
    // The selected view on the pages, or, with none (an empty list, a filter
    // that matches nothing), an empty read-only editor and no command on it.
    void ShowSelectedView();
    void ShowNoView();
    // The one place that decides what the shown page loads for the selected view.
    void LoadShownPage();
    void LoadHistory();
    void LoadStale();
    void LoadGraph();
    // An alteration's or a revert's outcome in the error list and its box.
    void ShowChange(const TWorkbench::TChange& change);
    // A change refused before it started: the local file is not the one attached.
    bool FileStillAttached(const std::string& viewName);
    // The status bar: the connection, and the outcome of the last command.
    void ShowConnectionState();
    void ShowOutcome(const QString& outcome);
    // The window's text for the user: the connection's bytes shown in Unicode.
    QString ShownText(const std::string& bytes) const;
    QStringList ShownLines(const std::vector<std::string>& lines) const;
    // The user's text in the connection's character set; raises, naming the first
    // character that the set cannot hold, when it does not fit.
    std::string StoredText(const QString& text) const;
    // Runs a handler as an event does: an escaping error goes to the error box.
    template <class F>
    void Guarded(F&& handler);

    std::unique_ptr<TWorkbench> workbench_;
    std::unique_ptr<TFormStorage> formStorage_;

    // ---- controls
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* Button4;
    QPushButton* btnCheck;  // the alteration tried and rolled back
    QPushButton* btnCompare;  // the rows of the view against the editor's text
    QPushButton* btnChanges;  // the editor's text against the stored one, under the editor
    QPushButton* Button2;
    QSplitter* Splitter1;
    QFrame* Panel2;
    QFrame* Panel3;
    QLabel* Label1;
    QLineEdit* Edit1;
    TDBGrid* DBGrid1;
    QTabWidget* PageControl1;
    TViewSourcePage* viewSource_;
    TDependenciesPage* dependencies_;
    TDataPage* data_;
    TDescriptionPage* description_;
    THistoryPage* history_;
    TGraphPage* graph_;
    TScriptWindow* scriptWindow_ = nullptr;  // created on the first check
    TCompareWindow* compareWindow_ = nullptr;  // created on the first comparison
    QStatusBar* StatusBar1;
    QLabel* lblServer;
    QLabel* lblConnection;
    QLabel* lblOutcome;
};

} // namespace qv
