#pragma once
// The main window: the command bar, the views list with its filter, and the
// inspection pages (source editor, dependencies, data, description); it owns
// the connection, the three transactions and the window's datasets.

#include "app/core/ViewCatalogue.h"

#include <QWidget>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QsciScintilla;

namespace qv {

class TDBGrid;
class TDBNavigator;
class TFindBar;
class TFormStorage;
class TKDXDataSet;
class TRecordedAlteration;
class TViewAlterEngine;
class TViewHistory;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Raises client error 62 when the client library cannot be loaded.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- controls
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* Button4;
    QPushButton* btnCheck;  // the alteration tried and rolled back
    QPushButton* Button2;
    QSplitter* Splitter1;
    QFrame* Panel2;
    QFrame* Panel3;
    QLabel* Label1;
    QLineEdit* Edit1;
    TDBGrid* DBGrid1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QsciScintilla* edViewTxt;
    QListWidget* lstErr;
    // Find and replace under the editor (Ctrl+F, Ctrl+H): the bar and its controls.
    QFrame* pnlFind;
    QLineEdit* edFind;
    QLineEdit* edReplace;
    QPushButton* btnFindNext;
    QPushButton* btnReplace;
    QPushButton* btnReplaceAll;
    QWidget* TabSheet2;
    QSplitter* Splitter2;
    TDBGrid* DBGrid2;
    TDBGrid* DBGrid3;
    // The dependants whose stored column types lag behind their own definition.
    QListWidget* lstStale;
    QPushButton* btnRefreshStale;
    QWidget* TabSheet4;
    QFrame* Panel4;
    TDBNavigator* DBNavigator1;
    QLabel* lbCount;
    TDBGrid* DBGrid6;
    QWidget* TabSheet5;
    QFrame* Panel5;
    QPushButton* btnSaveDescr;
    QPlainTextEdit* memDescr;
    QWidget* TabSheet6;  // the selected view's change history
    QTreeWidget* lstHistory;
    QPushButton* btnRevert;
    // The last dry run's script (a window of its own, created on first use).
    QWidget* ScriptDialog = nullptr;
    QPlainTextEdit* memScript = nullptr;

    // ---- database components: the catalogue owns them; the window reaches them
    // by their own names.
    TViewCatalogue& Catalogue() { return *catalogue_; }
    // The alteration engine that "&Alter View" runs, on the catalogue's components.
    TViewAlterEngine& AlterEngine() { return *engine_; }
    // The local change history and the alteration that records into it.
    TViewHistory& History() { return *history_; }
    TRecordedAlteration& RecordedAlteration() { return *recorded_; }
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
    // Fills the History page for the selected view.
    void LoadHistory();
    // Fills the stale list of the Dependencies page for the selected view.
    void LoadStale();
    // Puts the caret where a server message places the fault in one of the sent
    // statements, and marks the line; false when the message names no place.
    bool MarkErrorPosition(const std::string& message, const std::vector<std::string>& sent);
    void ShowFindBar(bool replace);
    bool FindNext();
    void ReplaceOne();
    int ReplaceAll();
    // The marker number of the line where the server found a fault.
    static constexpr int ErrorMarker = 2;
    // The window's text for the user: the connection's bytes shown in Unicode.
    QString ShownText(const std::string& bytes) const;
    // The user's text in the connection's character set; raises, naming the first
    // character that the set cannot hold, when it does not fit.
    std::string StoredText(const QString& text) const;
    void edViewTxtChange();
    // Ctrl+F9, with any other modifiers, runs "&Alter View" when it is enabled.
    void edViewTxtKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void PageControl1Change();
    void Panel2Resize();
    void PageControl1Resize();

    static void SetControlsEnabled(std::initializer_list<QWidget*> controls, bool enabled);

    // The password of the window's connection: a per-user setting, empty when unset.
    static std::string DefaultPassword();
    TFormStorage& FormStorage() { return *formStorage_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateDatabaseComponents();
    void CreateControls();
    void SetupEditor();
    // The outcome of an alteration or revert in the error list; raises on failure.
    void ShowAlterOutcome(const TOutcome& outcome, const std::vector<std::string>& sent);
    // Runs a handler as an event does: an escaping error goes to the error box.
    template <class F>
    void Guarded(F&& handler);

    std::unique_ptr<TViewCatalogue> catalogue_;
    std::unique_ptr<TViewAlterEngine> engine_;  // after the catalogue: goes first
    std::unique_ptr<TViewHistory> history_;
    std::unique_ptr<TRecordedAlteration> recorded_;
    std::unique_ptr<TFormStorage> formStorage_;
    TFindBar* findBar_ = nullptr;  // pnlFind
    // The dependants grid's height: stored, and whether it has been laid out since.
    int dbGrid2Height_ = 121;
    bool dbGrid2LaidOut_ = false;
};

} // namespace qv
