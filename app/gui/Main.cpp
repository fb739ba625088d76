/*
 * Runs the main window over the catalogue's datasets and the workbench's commands. The views list
 * drives the rest: its scroll event leads to ShowSelectedView, which puts the view's text into the
 * editor, and LoadShownPage then reads the data for the page on show. Commands that take the
 * editor's text convert it to the connection's character set first; an alteration or a revert ends
 * in ShowChange, which reads the list again on success. Slots bound through the helper in
 * ConnectHandlers run inside Guarded, so a failure there reaches the application's exception
 * handler.
 */
#include "app/gui/Main.h"

#include "app/gui/AboutF.h"
#include "app/gui/CloseSignals.h"
#include "app/gui/CompareWindow.h"
#include "app/gui/ScriptWindow.h"
#include "app/gui/pages/DataPage.h"
#include "app/gui/pages/DependenciesPage.h"
#include "app/gui/pages/DescriptionPage.h"
#include "app/gui/pages/GraphPage.h"
#include "app/gui/pages/HistoryPage.h"
#include "app/gui/pages/ViewSourcePage.h"
#include "app/gui/pages/WindowControls.h"
#include "client/EmbeddedEngine.h"
#include "client/KDXError.h"
#include "dialogs/PromptDialogs.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/Application.h"
#include "platform/CharsetText.h"
#include "platform/Exceptions.h"
#include "platform/PlatformDialogs.h"
#include "platform/ScreenCursor.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/FormStorage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

#include <exception>

namespace qv {

namespace {

// While it lives, the layer's bare prompt for a database name (shown when the
// alias is not stored yet: a first start, or an attach that failed under a new
// alias) keeps the name the database has: the connection dialog that follows
// shows it, with the other values last tried, and asks for all of them.
class TNameFromConnectionDialog {
public:
    // Keeps the hook that was set before, for the destructor. The temporary one answers yes and
    // leaves the value untouched, so the layer goes on with the name it has.
    TNameFromConnectionDialog() : previous_(InputQueryHook())
    {
        SetInputQueryHook([](const std::string&, const std::string&, std::string&) { return true; });
    }
    // Runs when the attach throws as well, so the temporary hook does not outlive the attempt.
    ~TNameFromConnectionDialog() { SetInputQueryHook(previous_); }
    TNameFromConnectionDialog(const TNameFromConnectionDialog&) = delete;
    TNameFromConnectionDialog& operator=(const TNameFromConnectionDialog&) = delete;

private:
    TInputQueryHook previous_;
};

} // namespace

// Stops an exception here and passes it to the application's handler. Qt does not support
// exceptions that leave a slot or an event filter, so code that Qt calls has to go through this.
template <class F>
void TForm1::Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName("Form1");
    setWindowTitle("IBQuenvale: Not connected");
    // The database components come first: a missing client library ends the
    // construction before any window is shown.
    workbench_ = std::make_unique<TWorkbench>();
    // Needed before the controls: the grids and pages below take their data sources from these
    // pointers, and the status bar asks pKDXDatabase1 whether it is connected.
    BindDatabaseComponents();

    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    setFont(font);
    setMinimumSize(550, 474);
    setGeometry(44, 70, 642, 474);
    CreateCommandBar();
    CreateViewsList();
    CreatePages();
    CreateStatusBar();
    Splitter1->addWidget(Panel2);
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // 217 for the list, 3 for the handle and the remaining 422 for the pages. By the stretch
    // factors above, extra width goes to the pages.
    Splitter1->setSizes({217, 642 - 217 - 3});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(StatusBar1);
    // Connected only now, because filling the tab widget already emits currentChanged, and
    // PageControl1Change must not run before the window is complete.
    ConnectHandlers();
    // Enter presses the focused button, as Space does: outside a dialog a push
    // button takes Enter only when it is an auto-default one.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);

    // The two extra values are registered before FormCreate restores the settings, so that their
    // setters are known by then.
    formStorage_ = std::make_unique<TFormStorage>(*this);
    formStorage_->AddStoredValue(
        "DBGrid2.Height", [this] { return dependencies_->GridHeight(); },
        [this](const QVariant& value) { dependencies_->SetGridHeight(value.toInt()); });
    formStorage_->AddStoredValue(
        "lstErr.Height", [this] { return viewSource_->LinesHeight(); },
        [this](const QVariant& value) { viewSource_->SetLinesHeight(value.toInt()); });
    FormCreate();
}

TForm1::~TForm1()
{
    // Saved first, while the controls still have their sizes. The guard matters here, since an
    // exception leaving a destructor ends the program.
    Guarded([this] { formStorage_->Save(); });
    // The controls outlive these members (Qt deletes children later): let go of
    // the data sources first.
    DBGrid1->SetDataSource(nullptr);
    dependencies_->Unbind();
    data_->Unbind();
}

void TForm1::BindDatabaseComponents()
{
    // These are borrowed pointers to components that the catalogue holds, so they are good only as
    // long as workbench_ lives. The events below are set once and serve later connections too.
    TViewCatalogue& c = Catalogue();
    pKDXDatabase1 = c.pKDXDatabase1.get();
    pKDXTransaction1 = c.pKDXTransaction1.get();
    pKDXTransaction2 = c.pKDXTransaction2.get();
    trDataView = c.trDataView.get();
    qryAllViews = c.qryAllViews.get();
    qryViewDepend = c.qryViewDepend.get();
    qryDependField = c.qryDependField.get();
    qryViewData = c.qryViewData.get();
    DataSource1 = c.DataSource1.get();
    dsViewDepend = c.dsViewDepend.get();
    DataSource3 = c.DataSource3.get();
    dsViewData = c.dsViewData.get();

    pKDXDatabase1->OnLogin = [this](TpKDXDatabase*, TNotifyStringList&, bool& doConnect) {
        doConnect = pKDXDatabase1Login();
    };
    pKDXDatabase1->OnConnect = [this](void*) { pKDXDatabase1Connect(); };
    qryAllViews->AfterOpen = [this](TDataSet&) { qryAllViewsAfterOpen(); };
    qryAllViews->AfterScroll = [this](TDataSet&) { qryAllViewsAfterScroll(); };
    qryAllViews->OnFilterRecord = [this](TDataSet&, bool& accept) { qryAllViewsFilterRecord(accept); };
    qryViewData->AfterOpen = [this](TDataSet&) { qryViewDataAfterOpen(); };
}

void TForm1::CreateCommandBar()
{
    Panel1 = NewPanel(this, "Panel1", 41, true);
    Button1 = NewButton(Panel1, "Button1", "&Connect");
    Button4 = NewButton(Panel1, "Button4", "&Alter View");
    Button4->setEnabled(false);
    btnCheck = NewButton(Panel1, "btnCheck", "Chec&k");
    btnCheck->setToolTip("Try the alteration and roll it back: nothing is changed");
    btnCheck->setEnabled(false);
    btnCompare = NewButton(Panel1, "btnCompare", "Co&mpare");
    btnCompare->setToolTip("Compare the rows of the view with those of the editor's text: nothing is changed");
    btnCompare->setEnabled(false);
    btnChanges = NewButton(Panel1, "btnChanges", "Chang&es");
    btnChanges->setToolTip("Show the differences between the stored text and the editor's under the editor");
    btnChanges->setCheckable(true);
    btnChanges->setEnabled(false);
    Button2 = NewButton(Panel1, "Button2", "A&bout");
    // At 7, 89 and 171; "A&bout" keeps its distance to the right edge.
    QHBoxLayout* row = NewPanelRow(Panel1, 7, 7, 7, 10);
    for (QPushButton* button : {Button1, Button4, btnCheck, btnCompare, btnChanges})
        row->addWidget(button);
    row->addStretch(1);
    row->addWidget(Button2);
}

void TForm1::CreateViewsList()
{
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Panel2 = new QFrame(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2->setMinimumWidth(120);
    Panel3 = NewPanel(Panel2, "Panel3", 32, false);
    Label1 = new QLabel("Filter text", Panel3);
    Label1->setObjectName("Label1");
    Edit1 = new QLineEdit(Panel3);
    Edit1->setObjectName("Edit1");
    Edit1->setToolTip("Filter for View list");
    Edit1->setEnabled(false);
    Edit1->setFixedHeight(21);
    // The label at 3,11; the box at 52,6 (or 3 after a wider label) to 6 from the right.
    QHBoxLayout* row = NewPanelRow(Panel3, 3, 6, 3, 6);
    // 3 at the left, 46 for the label and 3 between the two put the box at 52. The top margin of 5
    // adds to the row's 6 and puts the label at 11.
    Label1->setMinimumWidth(52 - 3 - 3);
    Label1->setContentsMargins(0, 11 - 6, 0, 0);
    row->addWidget(Label1, 0, Qt::AlignTop);
    row->addWidget(Edit1, 1);
    DBGrid1 = new TDBGrid(Panel2);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->SetColumns({{"NAME", "Views", 182}});
    DBGrid1->SetDataSource(DataSource1);
    DBGrid1->setEnabled(false);
    auto* layout = new QVBoxLayout(Panel2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel3);
    layout->addWidget(DBGrid1, 1);
}

void TForm1::CreatePages()
{
    PageControl1 = new QTabWidget(Splitter1);
    PageControl1->setObjectName("PageControl1");
    // Stays off until qryAllViewsAfterOpen has a list to show. The pages made below have no parent
    // at first; addTab gives them to the tab widget, which then owns them.
    PageControl1->setEnabled(false);
    viewSource_ = new TViewSourcePage;
    dependencies_ = new TDependenciesPage(dsViewDepend, DataSource3);
    data_ = new TDataPage(dsViewData);
    description_ = new TDescriptionPage;
    history_ = new THistoryPage;
    graph_ = new TGraphPage;
    PageControl1->addTab(viewSource_, "&View Source");
    PageControl1->addTab(dependencies_, "&Dependencies");
    PageControl1->addTab(data_, "Data");
    PageControl1->addTab(description_, "Description");
    PageControl1->addTab(history_, "&History");
    PageControl1->addTab(graph_, "&Graph");
    // Every tab in sight at the window's width: squeezed, their captions cut
    // short if they must be, rather than some of them behind scroll buttons.
    PageControl1->tabBar()->setUsesScrollButtons(false);
    PageControl1->tabBar()->setElideMode(Qt::ElideRight);
    PageControl1->setCurrentIndex(0);
}

void TForm1::CreateStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    lblServer = new QLabel(StatusBar1);
    lblServer->setObjectName("lblServer");
    lblConnection = new QLabel(StatusBar1);
    lblConnection->setObjectName("lblConnection");
    lblOutcome = new QLabel(StatusBar1);
    lblOutcome->setObjectName("lblOutcome");
    StatusBar1->addWidget(lblServer);
    StatusBar1->addWidget(lblConnection);
    StatusBar1->addWidget(lblOutcome, 1);
    ShowConnectionState();
}

void TForm1::ConnectHandlers()
{
    // Binds a signal to a method without parameters. The outer lambda takes none, so Qt drops the
    // signal's own arguments, such as the checked state or the new text. KeyReleased needs its
    // values and therefore gets a connection of its own below.
    const auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    on(btnCheck, &QPushButton::clicked, &TForm1::btnCheckClick);
    on(Edit1, &QLineEdit::textChanged, &TForm1::Edit1Change);
    on(PageControl1, &QTabWidget::currentChanged, &TForm1::PageControl1Change);
    on(viewSource_, &TViewSourcePage::TextChanged, &TForm1::edViewTxtChange);
    on(dependencies_, &TDependenciesPage::RefreshStaleClicked, &TForm1::btnRefreshStaleClick);
    on(description_, &TDescriptionPage::SaveClicked, &TForm1::btnSaveDescrClick);
    on(history_, &THistoryPage::RevertClicked, &TForm1::btnRevertClick);
    on(btnCompare, &QPushButton::clicked, &TForm1::btnCompareClick);
    on(btnChanges, &QPushButton::clicked, &TForm1::btnChangesClick);
    on(graph_, &TGraphPage::ReadsToggled, &TForm1::LoadGraph);
    connect(viewSource_, &TViewSourcePage::KeyReleased, this, [this](int key, Qt::KeyboardModifiers modifiers) {
        Guarded([&] { edViewTxtKeyUp(key, modifiers); });
    });
    // The viewport is watched and not the grid, because its size also changes when a scroll bar
    // comes or goes.
    DBGrid1->viewport()->installEventFilter(this);
    PageControl1->installEventFilter(this);
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() { formStorage_->Restore(); }

void TForm1::SetControlsEnabled(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

void TForm1::Button1Click()
{
    // Cleared before the controls go off: emptying the editor counts as a change, and
    // edViewTxtChange would switch Button4 on again.
    viewSource_->Clear();
    SetControlsEnabled({PageControl1, DBGrid1, Edit1, Button4, btnCheck, btnCompare, btnChanges}, false);
    pKDXDatabase1->SetConnected(false);
    // Until an attach succeeds; a cancelled or failed one leaves it so.
    setWindowTitle("IBQuenvale: Not connected");
    ShowConnectionState();
    try {
        TNameFromConnectionDialog nameFromDialog;
        pKDXDatabase1->SetConnected(true);
    } catch (const EKDXInterBaseError& e) {
        ShowOutcome("Not connected: the attach failed");
        // Another process holding the file gets a plain explanation and the ways out.
        const std::string plain = TEmbeddedEngine::SharingConflictText(e.what(), pKDXDatabase1->DBName());
        if (plain.empty())
            throw;
        throw EKDXInterBaseError(e, plain);  // keeps the engine codes and SQLSTATE
    } catch (...) {
        // What the handler above throws does not come here, as the handlers of one try block do
        // not catch each other's exceptions. That is why both set the outcome.
        ShowOutcome("Not connected: the attach failed");
        throw;
    }
    // No exception and still no connection is not treated as an error: the status bar says so, and
    // the controls stay disabled.
    if (!pKDXDatabase1->Connected())
        return ShowOutcome("Not connected");
    // Opening the list again runs its events: AfterOpen enables the list and the pages, and the
    // scroll to a row shows that view.
    qryAllViews->Close();
    qryAllViews->Open();
    Button4->setEnabled(false);
    ShowConnectionState();
    ShowOutcome("Connected to " + QString::fromStdString(pKDXDatabase1->DBName()));
}

void TForm1::Button2Click() { ShowAboutBox(this); }

bool TForm1::pKDXDatabase1Login() { return ShowConnectionDialog(*pKDXDatabase1, this); }

void TForm1::pKDXDatabase1Connect()
{
    // The client library has just taken SIGTERM and SIGINT for itself.
    ArmCloseSignals();
    setWindowTitle(QString("IBQuenvale: ") + QString::fromStdString(pKDXDatabase1->DBName()));
    // Texts of this connection are shown through its character set.
    std::string charSet = pKDXDatabase1->DBParams().Value(dpbLcCtype);
    // The connection may name no character set, and NONE then takes its place. The grids are told
    // here, before Button1Click opens the list, so that the first rows drawn already use the right
    // set.
    if (charSet.empty())
        charSet = "NONE";
    DBGrid1->SetCharSet(charSet);
    dependencies_->SetCharSet(charSet);
    data_->SetCharSet(charSet);
    SetMessageCharSet(charSet);
    workbench_->Attached();
}

void TForm1::qryAllViewsAfterOpen()
{
    // The command buttons are not among these. They need a view to work on and wait for
    // ShowSelectedView.
    SetControlsEnabled({PageControl1, DBGrid1, Edit1}, true);
    // An empty list scrolls to no row.
    if (qryAllViews->IsEmpty())
        ShowNoView();
}

// Has a guard of its own, because the dataset raises this event in the middle of opening and
// moving. A view that cannot be shown then does not break off the movement in the list.
void TForm1::qryAllViewsAfterScroll() { Guarded([this] { ShowSelectedView(); }); }

void TForm1::ShowSelectedView()
{
    if (!qryAllViews->Active() || qryAllViews->IsEmpty())
        return ShowNoView();
    const std::string source = qryAllViews->FieldByName("SOURCE").AsString();
    const std::string name = qryAllViews->FieldByName("NAME").AsString();
    // A failing compose leaves the editor's text as it was.
    viewSource_->ShowText(ShownText(Catalogue().ComposeViewDDL(name, source)));
    // The text just loaded is the stored one, so there is nothing to alter until edViewTxtChange
    // reports an edit. This has to follow ShowText, which may itself report a change.
    Button4->setEnabled(false);
    SetControlsEnabled({btnCheck, btnCompare, btnChanges}, true);
    // Errors in loading a page's data stop at the guard inside, so the description below is still
    // read.
    LoadShownPage();
    description_->ShowDescription(ShownText(Catalogue().ReadDescription(name)));
}

void TForm1::ShowNoView()
{
    viewSource_->ShowNoView();
    // Emptying the editor counts as a change: the commands go off after it.
    SetControlsEnabled({Button4, btnCheck, btnCompare, btnChanges}, false);
    description_->ShowDescription({});
    LoadShownPage();
}

void TForm1::Edit1Change()
{
    // The filter text is stored before filtering is set, because ViewFilterAccepts has to work
    // with the new one. It is converted since the rows hold their names in the connection's
    // character set. A text of blanks alone turns the filtering off.
    Catalogue().SetViewFilter(ToConnectionText(Edit1->text(), Catalogue().ConnectionCharSet()));
    // Set every time, also when it stays on: each keystroke filters again.
    qryAllViews->SetFiltered(!Edit1->text().trimmed().isEmpty());
    // A filter that lets no row through scrolls to none.
    if (qryAllViews->Active() && qryAllViews->IsEmpty())
        ShowNoView();
}

void TForm1::qryAllViewsFilterRecord(bool& accept) { accept = Catalogue().ViewFilterAccepts(*qryAllViews); }

void TForm1::OpenViewData() { Catalogue().OpenViewData(Catalogue().SelectedViewName()); }

void TForm1::qryViewDataAfterOpen() { data_->ShowCount(qryViewData->RecordCount()); }

void TForm1::PageControl1Change() { LoadShownPage(); }

void TForm1::LoadShownPage()
{
    QWidget* page = PageControl1->currentWidget();
    // This runs when the list scrolls and when the tab changes, and it loads for the page on show
    // alone. View data, stale marks, history and graph are therefore read when their page comes
    // up, not for every view passed in the list.
    const bool selected = pKDXDatabase1->Connected() && !Catalogue().SelectedViewName().empty();
    // Nothing of the Data page holds a view while another page shows, or no view is selected.
    if ((page != data_ || !selected) &&
        (qryViewData->Active() || trDataView->Active() || qryViewData->SelectQuery().Handle()))
        Catalogue().ReleaseViewData();
    if (!selected) {
        // Rows of the view shown before must not stay, as Revert works on the row chosen on that
        // page.
        history_->ShowRows({});
        dependencies_->ShowStale({});
        return;
    }
    // Each failure in its box: the selection goes on (the description follows it).
    Guarded([&] {
        if (page == data_)
            OpenViewData();
        else if (page == dependencies_)
            LoadStale();  // its grids follow the list by themselves
        else if (page == history_)
            LoadHistory();
        else if (page == graph_)
            LoadGraph();
    });
}

void TForm1::btnSaveDescrClick()
{
    const std::string name = Catalogue().SelectedViewName();
    if (name.empty())
        return;
    if (const TOutcome file = workbench_->CheckAttachedFile(); !file) {
        ShowOutcome("The description was not saved");
        return ShowApplicationError(file.Message);
    }
    // The argument is converted before the call is made, so a character that the connection's set
    // lacks throws in StoredText and nothing is sent.
    Catalogue().SaveDescription(name, StoredText(description_->Description()));
    ShowOutcome("The description of " + ShownText(name) + " was saved");
}

void TForm1::edViewTxtChange()
{
    // Loading or emptying the editor can come through here as well, which is why ShowSelectedView
    // and ShowNoView switch the button off after they have set the text. The error mark goes
    // because its position belonged to the text before the edit.
    Button4->setEnabled(true);
    viewSource_->ClearErrorMark();
}

void TForm1::edViewTxtKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    // Clicks the button instead of calling its handler, so the key takes the same guarded path.
    // The modifiers are those at the key's release: with Ctrl let go before F9 nothing happens.
    if (key == Qt::Key_F9 && (modifiers & Qt::ControlModifier) && Button4->isEnabled())
        Button4->click();
}

void TForm1::Panel2Resize()
{
    // The column fills the list, whatever the panel's width and the scroll bar take.
    if (!DBGrid1->Columns().empty())
        DBGrid1->SetColumnWidth(0, DBGrid1->viewport()->width());
}

void TForm1::PageControl1Resize() { dependencies_->FitColumns(PageControl1->width()); }

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == DBGrid1->viewport())
        Guarded([this] { Panel2Resize(); });
    else if (event->type() == QEvent::Resize && watched == PageControl1)
        Guarded([this] { PageControl1Resize(); });
    // The resize is only watched, not consumed: the base class lets the event go on to its widget.
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the commands

void TForm1::Button4Click()
{
    // The steps go from those without effect to the alteration itself: convert the text, check the
    // attached file, ask about other attachments, then alter. A refusal on the way leaves the
    // editor's text as it is, for another try.
    const std::string name = Catalogue().SelectedViewName();
    // A character the connection's set cannot carry is refused before anything
    // is sent, naming the character and the database's own set.
    const auto text = Catalogue().ToConnection(viewSource_->Text(), "The new text of view " + name);
    if (!text) {
        // A refusal is put into the form of a failed alteration, so that ShowChange can present
        // both in the same way: a line under the editor, the status bar and the error box.
        TWorkbench::TChange refused;
        refused.Outcome.ErrorLines = {"[Error]:" + text.Message};
        refused.Outcome.Message = "Can't alter view " + name;
        return ShowChange(refused);
    }
    if (!FileStillAttached(name))
        return;
    // Other attachments holding statements on the view or its dependants make
    // the commit fail or keep the old definition: the user decides. Monitoring
    // that cannot be read never stops the alteration.
    std::vector<std::string> notes;
    const auto uses = workbench_->OtherUses(name);
    if (!uses)
        notes.push_back("[Note]: Other attachments could not be checked: " + uses.Message);
    // Asked only when there is something to warn about. No is the default button, and just an
    // explicit Yes goes on.
    if (!uses.Value.empty() &&
        QMessageBox::question(this, "Alter View",
                              ShownText(TPreflight::WarningText(uses.Value)) + "\n\nAlter the view anyway?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    TWorkbench::TChange change;
    {
        // The block ends the hourglass before ShowChange opens a message box.
        TScreenCursor hourglass(crHourGlass);
        viewSource_->HideLines();
        change = workbench_->Alter(name, text.Value);
    }
    // Notes from before the alteration come first: one of them and two from Alter give a list of
    // three in that order.
    notes.insert(notes.end(), change.Outcome.Notes.begin(), change.Outcome.Notes.end());
    change.Outcome.Notes = notes;
    ShowChange(change);
}

bool TForm1::FileStillAttached(const std::string& viewName)
{
    // Reports a failure by itself through ShowChange, so a caller only has to return when it gets
    // false.
    const TOutcome file = workbench_->CheckAttachedFile();
    if (file)
        return true;
    TWorkbench::TChange refused;
    refused.Outcome.ErrorLines = {"[Error]:" + file.Message};
    refused.Outcome.Message = "Can't alter view " + viewName;
    ShowChange(refused);
    return false;
}

void TForm1::ShowChange(const TWorkbench::TChange& change)
{
    const TOutcome& outcome = change.Outcome;
    ShowOutcome(ShownText(outcome.Message));
    {
        TScreenCursor hourglass(crHourGlass);
        // After a failure the button stays on, as the editor still holds the text to mend. After a
        // success the editor is loaded again below and there is nothing left to alter.
        Button4->setEnabled(!outcome.Succeeded);
        if (outcome.Succeeded) {
            // The scroll handler is called outright, so that the view's text is composed again
            // even if the refresh stays on the same row and raises no scroll. The notes are shown
            // after that, whatever the reload does to the lines under the editor.
            qryAllViews->Refresh();
            qryAllViewsAfterScroll();
        }
        QStringList lines = outcome.Succeeded ? QStringList() : ShownLines(outcome.ErrorLines);
        lines += ShownLines(outcome.Notes);
        viewSource_->ShowLines(lines);
    }
    if (outcome.Succeeded)
        return ShowMessage(outcome.Message);
    // The position is looked for in the error lines and the message together: lines A and B with
    // the message M are passed as three lines. The mark is set before the box opens, so it can be
    // seen while the user reads the message.
    std::string all;
    for (const auto& line : outcome.ErrorLines)
        all += line + "\n";
    viewSource_->MarkErrorPosition(all + outcome.Message, change.Sent, Catalogue().ConnectionCharSet());
    ShowApplicationError(outcome.Message);
}

void TForm1::btnCheckClick()
{
    const std::string name = Catalogue().SelectedViewName();
    if (name.empty())
        return;
    const auto text = Catalogue().ToConnection(viewSource_->Text(), "The new text of view " + name);
    if (!text) {
        viewSource_->ShowLines({ShownText("[Error]:" + text.Message)});
        return ShowApplicationError("Can't alter view " + name);
    }
    TWorkbench::TCheck check;
    {
        TScreenCursor hourglass(crHourGlass);
        check = workbench_->Check(name, text.Value);
    }
    viewSource_->ClearErrorMark();
    ShowOutcome(ShownText(check.Message));
    // When the check did not run there are no lines and no script to show, so the old lines go and
    // only the message is left.
    if (!check.Ran) {
        viewSource_->HideLines();
        return ShowApplicationError(check.Message);
    }
    // Notes come first, error lines only after a failed check, and the verdict last. Button4 keeps
    // its state, since a check alters nothing.
    QStringList lines = ShownLines(check.Notes);
    if (!check.Succeeded)
        lines += ShownLines(check.ErrorLines);
    lines += ShownText(check.Message);
    viewSource_->ShowLines(lines);
    if (!check.Succeeded) {
        std::string all;
        for (const auto& line : check.ErrorLines)
            all += line + "\n";
        viewSource_->MarkErrorPosition(all, check.Sent, Catalogue().ConnectionCharSet());
    }
    // Made at the first check that ran and used again for later ones; as a child of this window it
    // is deleted with it. The rectangle is asked for after ShowLines, when the lines are in place.
    if (!scriptWindow_)
        scriptWindow_ = new TScriptWindow(this);
    scriptWindow_->ShowScript(ShownText(name), ShownText(check.Script), viewSource_->LinesRect());
}

void TForm1::LoadHistory()
{
    const auto rows = workbench_->History(Catalogue().SelectedViewName());
    if (!rows)
        return history_->ShowFailure(QString::fromStdString(rows.Message));
    std::vector<THistoryPage::TRow> shown;
    // What an alteration left is what the next one found, and for the newest
    // the view's text now: the entry's own record of it is composed inside the
    // alteration, before the server has the new column list.
    std::string after = rows.Value.empty() ? std::string() : Catalogue().GetViewDDL(Catalogue().SelectedViewName());
    // Relies on the rows coming newest first. If the view now reads D and the entries hold C and
    // then B as their old texts, the first entry is shown as C before and D after. Then C is
    // carried over, and the second is shown as B before and C after.
    for (const auto& row : rows.Value) {
        const THistoryEntry& entry = row.Entry;
        // The composed text breaks after "(": the whole text on one line tells entries apart.
        QString text = ShownText(entry.oldDDL).simplified();
        QString tip = ShownText(entry.oldDDL);
        if (!row.GroupedWith.empty()) {
            // Altered together with other views: reverted together too.
            std::string others;
            for (const auto& view : row.GroupedWith)
                others += (others.empty() ? "" : ", ") + view;
            text = "[with " + ShownText(others) + "] " + text;
            tip = "Altered in one alteration with " + ShownText(others) + "; Revert takes all of them back.\n\n" + tip;
        }
        // The entry's own view stands in front of the others: V1 altered together with V2 and V3
        // gives "V1, V2, V3", the names that the question before a revert shows.
        std::string views = entry.viewName;
        for (const auto& view : row.GroupedWith)
            views += ", " + view;
        shown.push_back({entry.id, QString::fromStdString(entry.time), ShownText(entry.user), text, tip,
                         ShownText(views), !row.GroupedWith.empty(), ShownText(entry.oldDDL), ShownText(after)});
        after = entry.oldDDL;
    }
    history_->ShowRows(shown);
}

void TForm1::btnRevertClick()
{
    const auto row = history_->ChosenRow();
    // Without a chosen row the test ends before the file is checked, so no error appears for a
    // click that had nothing to revert.
    if (!row || !FileStillAttached(Catalogue().SelectedViewName()))
        return;
    const bool several = row->Grouped;
    // The four values go into one call of arg, which replaces the markers in a single pass. With
    // chained calls a view name containing a percent sign and a digit could be taken for a marker.
    const QString question = QString("Revert %1 %2 to %3 before the alteration of %4?")
                                 .arg(several ? "views" : "view", row->Views,
                                      several ? "their definitions, descriptions and privileges"
                                              : "its definition, description and privileges",
                                      THistoryPage::LocalTimeText(row->Time));
    if (QMessageBox::question(this, "Revert", question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    TWorkbench::TChange change;
    {
        TScreenCursor hourglass(crHourGlass);
        change = workbench_->Revert(row->Id);
    }
    // Read again whether the revert succeeded or not, and before ShowChange opens its box, so that
    // the list behind the box is already up to date.
    LoadHistory();
    ShowChange(change);
}

void TForm1::LoadStale()
{
    const auto stale = workbench_->Stale(Catalogue().SelectedViewName());
    if (!stale) {
        // Marks of the view shown before would be misleading next to this error, so they are
        // removed first.
        dependencies_->ShowStale({});
        return ShowApplicationError(stale.Message);
    }
    QStringList lines;
    for (const auto& dependant : stale.Value) {
        // Builds one line for a dependant. View V2 with two changed columns reads "Stale: view V2:
        // A INTEGER -> BIGINT, B CHAR(5) -> CHAR(10)"; a computed field is named by its relation
        // and field with a dot between them. A compile error is added in brackets at the end.
        std::string line = "Stale: " + (dependant.field.empty() ? "view " + dependant.relation
                                                                : "computed field " + dependant.relation + "." +
                                                                      dependant.field);
        for (size_t i = 0; i < dependant.columns.size(); ++i) {
            const auto& column = dependant.columns[i];
            line += (i ? ", " : ": ") + column.name + " " + column.stored + " -> " + column.current;
        }
        if (!dependant.error.empty())
            line += " (no longer compiles: " + dependant.error + ")";
        lines << ShownText(line);
    }
    dependencies_->ShowStale(lines);
}

void TForm1::btnRefreshStaleClick()
{
    if (const TOutcome file = workbench_->CheckAttachedFile(); !file) {
        ShowOutcome("Nothing was refreshed");
        return ShowApplicationError(file.Message);
    }
    TOutcome refreshed;
    {
        TScreenCursor hourglass(crHourGlass);
        refreshed = workbench_->RefreshStale(Catalogue().SelectedViewName());
    }
    // A failing step leaves nothing refreshed: the marks stay, and the box says why.
    // The dependants themselves stay the same: only their marks change.
    LoadStale();
    ShowOutcome(refreshed ? "The stale dependants were compiled again" : "Nothing was refreshed");
    if (!refreshed)
        ShowApplicationError(refreshed.Message);
}

// ---------------------------------------------------------------- the status bar

void TForm1::ShowConnectionState()
{
    // The workbench is asked for its texts only while there is a connection. Otherwise the second
    // label is hidden and not just emptied, so that it takes no room in the bar.
    const bool connected = pKDXDatabase1->Connected();
    lblServer->setText(connected ? QString::fromStdString(workbench_->ServerText()) : "Not connected");
    lblConnection->setText(connected ? ShownText(workbench_->ConnectionText()) : QString());
    lblConnection->setVisible(connected);
}

void TForm1::ShowOutcome(const QString& outcome)
{
    // The first line, with the time it came: the same outcome twice reads as two.
    lblOutcome->setText(QTime::currentTime().toString("HH:mm:ss") + "  " + outcome.section('\n', 0, 0));
    // The label shows the first line alone, so the tool tip keeps the whole outcome.
    lblOutcome->setToolTip(outcome);
}

void TForm1::btnCompareClick()
{
    const std::string name = Catalogue().SelectedViewName();
    if (name.empty())
        return;
    const auto text = Catalogue().ToConnection(viewSource_->Text(), "The new text of view " + name);
    if (!text) {
        viewSource_->ShowLines({ShownText("[Error]:" + text.Message)});
        return ShowApplicationError(text.Message);
    }
    // Created once, so that Cancel is connected once too; a second connection would stop the
    // comparison twice for one click. The function passed in asks for the character set at each
    // call and so also fits a later connection.
    if (!compareWindow_) {
        compareWindow_ = new TCompareWindow([this](const std::string& bytes) { return ShownText(bytes); }, this);
        connect(compareWindow_, &TCompareWindow::CancelClicked, this, [this] { workbench_->CancelComparison(); });
    }
    // Has to come before Compare: the window must be empty, and its Cancel enabled, when the first
    // rows are counted.
    compareWindow_->Start(ShownText(name));
    TOutcomeOf<TResultReport> result;
    {
        TScreenCursor hourglass(crHourGlass);
        // The window is modal: between rows only it takes input, and its Cancel stops the comparison.
        result = workbench_->Compare(name, text.Value, [this](int64_t rows) {
            compareWindow_->Progress(rows);
            QCoreApplication::processEvents();
        });
    }
    if (result)
        compareWindow_->ShowReport(result.Value);
    else
        compareWindow_->ShowFailure(ShownText(result.Message));
}

void TForm1::btnChangesClick()
{
    // A checkable button has toggled by the time it emits clicked, so isChecked below is already
    // the new state. The page comes up first because the differences are shown there, under the
    // editor.
    PageControl1->setCurrentWidget(viewSource_);
    viewSource_->ShowChanges(btnChanges->isChecked());
}

void TForm1::LoadGraph()
{
    const auto graph = workbench_->Graph(Catalogue().SelectedViewName(), graph_->ShowReads());
    if (!graph)
        return graph_->ShowFailure(ShownText(graph.Message));
    // Each object's lines: what it reads and what reads it, with the fields.
    std::vector<TGraphPage::TNodeInfo> nodes(graph.Value.nodes.size());
    // The list runs parallel to the graph's nodes: entry i belongs to node i, and the edges below
    // use the same numbers. A negative depth marks the node as one that is read.
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].details << ShownText(graph.Value.nodes[i].Label());
        nodes[i].read = graph.Value.nodes[i].depth < 0;
    }
    // An edge runs from the object that is read to its reader and gives a line to both. If V1
    // reads ID and NAME of CUSTOMER, V1 gets "reads", the label of CUSTOMER and ": ID, NAME", and
    // CUSTOMER gets "read by" with the label of V1 and the same fields. Without fields the colon
    // is left out.
    for (const TGraphEdge& edge : graph.Value.edges) {
        std::string fields;
        for (const auto& field : edge.fields)
            fields += (fields.empty() ? ": " : ", ") + field;
        nodes[edge.to].details << ShownText("reads " + graph.Value.nodes[edge.from].Label() + fields);
        nodes[edge.from].details << ShownText("read by " + graph.Value.nodes[edge.to].Label() + fields);
    }
    // The DOT text comes in the connection's character set; it goes through QString into UTF-8,
    // the encoding that the layout expects.
    graph_->ShowGraph(ShownText(graph.Value.Dot()).toUtf8().toStdString(), nodes);
}

// ---------------------------------------------------------------- texts

QString TForm1::ShownText(const std::string& bytes) const
{
    return FromConnectionText(bytes, workbench_->Catalogue().ConnectionCharSet());
}

QStringList TForm1::ShownLines(const std::vector<std::string>& lines) const
{
    QStringList shown;
    for (const auto& line : lines)
        shown << ShownText(line);
    return shown;
}

std::string TForm1::StoredText(const QString& text) const
{
    const std::string charSet = workbench_->Catalogue().ConnectionCharSet();
    std::string bytes;
    QString unfit;
    // Returns bytes only when the whole text fits the character set; otherwise the function
    // throws, so a caller never gets a shortened or altered text to store.
    if (ToConnectionTextChecked(text, charSet, bytes, &unfit))
        return bytes;
    // Named by its code: the error box speaks the connection's set, which has no
    // form for this character.
    const char32_t code = unfit.isEmpty() ? 0 : unfit.toUcs4().value(0);
    // The code is written in hexadecimal with at least four digits: 0x416 becomes U+0416, while
    // 0x1F600 keeps its five. Going through UCS-4 gives one code for a character that QString
    // holds as a surrogate pair.
    throw EDatabaseError("The character U+" + QString::number(code, 16).toUpper().rightJustified(4, '0').toStdString() +
                         " cannot be stored in the connection's character set " + charSet + "; nothing was saved.");
}

} // namespace qv
