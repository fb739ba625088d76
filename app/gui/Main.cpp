#include "app/gui/Main.h"

#include "app/core/DryRun.h"
#include "app/core/Preflight.h"
#include "app/core/RecordedAlteration.h"
#include "app/core/ServerMessage.h"
#include "app/core/StaleDependants.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewHistory.h"
#include "app/gui/AboutF.h"
#include "app/gui/CloseSignals.h"
#include "app/gui/FindBar.h"
#include "client/EmbeddedEngine.h"
#include "client/KDXError.h"
#include "dialogs/PromptDialogs.h"
#include "dialogs/pKDXDBEdit.h"
#include "platform/Application.h"
#include "platform/UserSettings.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/FormStorage.h"

#include "platform/CharsetText.h"
#include "platform/Exceptions.h"
#include "platform/PlatformDialogs.h"
#include "platform/ScreenCursor.h"

#include <Qsci/qsciscintilla.h>
#include <Qsci/qscilexersql.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <utility>

namespace qv {

namespace {

// A panel that lets its owner place children by hand when it is resized (the
// anchored controls of the command and filter bars).
class TPanel : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        if (OnResize)
            OnResize();
    }
};

// A tab page that reports its resizes (PageControl1Resize).
class TPageControl : public QTabWidget {
public:
    using QTabWidget::QTabWidget;
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QTabWidget::resizeEvent(event);
        if (OnResize)
            OnResize();
    }
};

TPanel* NewPanel(QWidget* parent, const char* name, int height, bool bevel)
{
    auto* panel = new TPanel(parent);
    panel->setObjectName(name);
    panel->setFixedHeight(height);
    if (bevel) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Raised);
        panel->setLineWidth(1);
    } else {
        panel->setFrameShape(QFrame::NoFrame);
    }
    return panel;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int left, int top)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(left, top, 75, 25);
    return button;
}

} // namespace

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
    CreateDatabaseComponents();
    CreateControls();
    formStorage_ = std::make_unique<TFormStorage>(*this);
    formStorage_->AddStoredValue(
        // A grid that was never laid out has no height of its own yet: keep the stored one.
        "DBGrid2.Height", [this] { return dbGrid2LaidOut_ ? DBGrid2->height() : dbGrid2Height_; },
        [this](const QVariant& value) {
            const int height = value.toInt();
            if (height > 0)
                dbGrid2Height_ = height;
            const int total = Splitter2->height() > 0 ? Splitter2->height() : 400;
            if (height > 0)
                Splitter2->setSizes({height, std::max(total - height - Splitter2->handleWidth(), 1)});
        });
    FormCreate();
}

TForm1::~TForm1()
{
    Guarded([this] { formStorage_->Save(); });
    // The controls outlive these members (Qt deletes children later): let go of
    // the data sources first.
    for (TDBGrid* grid : {DBGrid1, DBGrid2, DBGrid3, DBGrid6})
        grid->SetDataSource(nullptr);
    DBNavigator1->SetDataSource(nullptr);
}

void TForm1::CreateDatabaseComponents()
{
    catalogue_ = std::make_unique<TViewCatalogue>();
    engine_ = std::make_unique<TViewAlterEngine>(*catalogue_);
    history_ = std::make_unique<TViewHistory>();
    recorded_ = std::make_unique<TRecordedAlteration>(*catalogue_, *engine_, *history_);
    TViewCatalogue& c = *catalogue_;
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

void TForm1::CreateControls()
{
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    setFont(font);
    setMinimumSize(550, 474);
    setGeometry(44, 70, 642, 474);

    // --- command bar
    auto* panel1 = NewPanel(this, "Panel1", 41, true);
    Panel1 = panel1;
    Button1 = NewButton(Panel1, "Button1", "&Connect", 7, 7);
    Button4 = NewButton(Panel1, "Button4", "&Alter View", 89, 7);
    Button4->setEnabled(false);
    btnCheck = NewButton(Panel1, "btnCheck", "Chec&k", 171, 7);
    btnCheck->setToolTip("Try the alteration and roll it back: nothing is changed");
    btnCheck->setEnabled(false);
    Button2 = NewButton(Panel1, "Button2", "A&bout", 549, 7);
    // "A&bout" keeps its distance to the right edge.
    panel1->OnResize = [this] { Button2->move(Panel1->width() - 10 - Button2->width(), 7); };

    // --- views list
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);

    Panel2 = new QFrame(Splitter1);
    Panel2->setObjectName("Panel2");
    Panel2->setMinimumWidth(120);
    auto* panel3 = NewPanel(Panel2, "Panel3", 32, false);
    Panel3 = panel3;
    Label1 = new QLabel("Filter text", Panel3);
    Label1->setObjectName("Label1");
    Label1->move(3, 11);
    Label1->adjustSize();
    Edit1 = new QLineEdit(Panel3);
    Edit1->setObjectName("Edit1");
    Edit1->setToolTip("Filter for View list");
    Edit1->setEnabled(false);
    panel3->OnResize = [this] {
        const int left = std::max(52, Label1->x() + Label1->width() + 3);
        Edit1->setGeometry(left, 6, std::max(Panel3->width() - left - 6, 20), Panel3->height() - 11);
    };
    DBGrid1 = new TDBGrid(Panel2);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->SetColumns({{"NAME", "Views", 182}});
    DBGrid1->SetDataSource(DataSource1);
    DBGrid1->setEnabled(false);
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->setSpacing(0);
    panel2Layout->addWidget(Panel3);
    panel2Layout->addWidget(DBGrid1, 1);
    Panel2->installEventFilter(this);

    // --- pages
    auto* pageControl = new TPageControl(Splitter1);
    PageControl1 = pageControl;
    PageControl1->setObjectName("PageControl1");
    PageControl1->setEnabled(false);
    pageControl->OnResize = [this] { Guarded([this] { PageControl1Resize(); }); };

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    edViewTxt = new QsciScintilla(TabSheet1);
    edViewTxt->setObjectName("edViewTxt");
    lstErr = new QListWidget(TabSheet1);
    lstErr->setObjectName("lstErr");
    lstErr->setFixedHeight(97);
    lstErr->setVisible(false);
    auto* sheet1Layout = new QVBoxLayout(TabSheet1);
    sheet1Layout->setContentsMargins(0, 0, 0, 0);
    sheet1Layout->setSpacing(0);
    sheet1Layout->addWidget(edViewTxt, 1);
    findBar_ = new TFindBar(*edViewTxt, TabSheet1);
    pnlFind = findBar_;
    edFind = findBar_->edFind;
    edReplace = findBar_->edReplace;
    btnFindNext = findBar_->btnFindNext;
    btnReplace = findBar_->btnReplace;
    btnReplaceAll = findBar_->btnReplaceAll;
    sheet1Layout->addWidget(pnlFind);
    sheet1Layout->addWidget(lstErr);
    SetupEditor();
    PageControl1->addTab(TabSheet1, "&View Source");

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    Splitter2 = new QSplitter(Qt::Vertical, TabSheet2);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    DBGrid2 = new TDBGrid(Splitter2);
    DBGrid2->setObjectName("DBGrid2");
    DBGrid2->SetColumns({{"NAME", "Object Name", 283}, {"TYPE1", "Object Type", 83}});
    DBGrid2->SetDataSource(dsViewDepend);
    DBGrid3 = new TDBGrid(Splitter2);
    DBGrid3->setObjectName("DBGrid3");
    DBGrid3->SetColumns({{"ON_FIELD", "Use View Field ", 394}});
    DBGrid3->SetDataSource(DataSource3);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({121, 300});
    auto* stalePanel = new QFrame(TabSheet2);
    stalePanel->setObjectName("pnlStale");
    lstStale = new QListWidget(stalePanel);
    lstStale->setObjectName("lstStale");
    lstStale->setFixedHeight(60);
    lstStale->setToolTip("Dependants whose stored column types no longer match their own definition");
    btnRefreshStale = NewButton(stalePanel, "btnRefreshStale", "Refresh &stale", 0, 0);
    btnRefreshStale->setFixedWidth(90);
    btnRefreshStale->setToolTip("Compile the stale dependants again from their own text");
    auto* staleLayout = new QHBoxLayout(stalePanel);
    staleLayout->setContentsMargins(0, 2, 0, 0);
    staleLayout->addWidget(lstStale, 1);
    staleLayout->addWidget(btnRefreshStale, 0, Qt::AlignTop);
    auto* sheet2Layout = new QVBoxLayout(TabSheet2);
    sheet2Layout->setContentsMargins(0, 0, 0, 0);
    sheet2Layout->addWidget(Splitter2, 1);
    sheet2Layout->addWidget(stalePanel);
    PageControl1->addTab(TabSheet2, "&Dependencies");

    TabSheet4 = new QWidget;
    TabSheet4->setObjectName("TabSheet4");
    Panel4 = NewPanel(TabSheet4, "Panel4", 41, false);
    DBNavigator1 = new TDBNavigator(Panel4);
    DBNavigator1->setObjectName("DBNavigator1");
    DBNavigator1->setGeometry(4, 8, 230, 25);
    DBNavigator1->SetDataSource(dsViewData);
    lbCount = new QLabel(Panel4);
    lbCount->setObjectName("lbCount");
    QFont bold = lbCount->font();
    bold.setBold(true);
    lbCount->setFont(bold);
    lbCount->move(248, 16);
    DBGrid6 = new TDBGrid(TabSheet4);
    DBGrid6->setObjectName("DBGrid6");
    DBGrid6->SetDataSource(dsViewData);
    auto* sheet4Layout = new QVBoxLayout(TabSheet4);
    sheet4Layout->setContentsMargins(0, 0, 0, 0);
    sheet4Layout->setSpacing(0);
    sheet4Layout->addWidget(Panel4);
    sheet4Layout->addWidget(DBGrid6, 1);
    PageControl1->addTab(TabSheet4, "Data");

    TabSheet5 = new QWidget;
    TabSheet5->setObjectName("TabSheet5");
    Panel5 = NewPanel(TabSheet5, "Panel5", 30, false);
    btnSaveDescr = NewButton(Panel5, "btnSaveDescr", "&Save", 4, 2);
    btnSaveDescr->setToolTip("Save Description");
    memDescr = new QPlainTextEdit(TabSheet5);
    memDescr->setObjectName("memDescr");
    auto* sheet5Layout = new QVBoxLayout(TabSheet5);
    sheet5Layout->setContentsMargins(0, 0, 0, 0);
    sheet5Layout->setSpacing(0);
    sheet5Layout->addWidget(Panel5);
    sheet5Layout->addWidget(memDescr, 1);
    PageControl1->addTab(TabSheet5, "Description");

    TabSheet6 = new QWidget;
    TabSheet6->setObjectName("TabSheet6");
    auto* panel6 = NewPanel(TabSheet6, "Panel6", 30, false);
    btnRevert = NewButton(panel6, "btnRevert", "&Revert", 4, 2);
    btnRevert->setToolTip("Alter the view back to the chosen entry's text, description and privileges");
    btnRevert->setEnabled(false);
    lstHistory = new QTreeWidget(TabSheet6);
    lstHistory->setObjectName("lstHistory");
    lstHistory->setHeaderLabels({"Time", "User", "Definition before the alteration"});
    lstHistory->setRootIsDecorated(false);
    lstHistory->setColumnWidth(0, 130);
    lstHistory->setColumnWidth(1, 70);
    auto* sheet6Layout = new QVBoxLayout(TabSheet6);
    sheet6Layout->setContentsMargins(0, 0, 0, 0);
    sheet6Layout->setSpacing(0);
    sheet6Layout->addWidget(panel6);
    sheet6Layout->addWidget(lstHistory, 1);
    PageControl1->addTab(TabSheet6, "&History");
    PageControl1->setCurrentIndex(0);

    Splitter1->addWidget(Panel2);
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({217, 642 - 217 - 3});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Splitter1, 1);

    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
    connect(edViewTxt, &QsciScintilla::textChanged, this, [this] { Guarded([this] { edViewTxtChange(); }); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit1Change(); }); });
    connect(btnSaveDescr, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveDescrClick(); }); });
    connect(btnCheck, &QPushButton::clicked, this, [this] { Guarded([this] { btnCheckClick(); }); });
    connect(btnRevert, &QPushButton::clicked, this, [this] { Guarded([this] { btnRevertClick(); }); });
    connect(btnRefreshStale, &QPushButton::clicked, this, [this] { Guarded([this] { btnRefreshStaleClick(); }); });
    connect(lstHistory, &QTreeWidget::currentItemChanged, this,
            [this] { btnRevert->setEnabled(lstHistory->currentItem() != nullptr); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { Guarded([this] { PageControl1Change(); }); });
    edViewTxt->installEventFilter(this);
    DBGrid2->installEventFilter(this);
}

void TForm1::SetupEditor()
{
    // 13-pixel characters; the lexer takes sizes in points only (10 pt at 96 dpi).
    QFont mono;
    mono.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    auto* lexer = new QsciLexerSQL(edViewTxt);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono, -1);
    for (int style : {QsciLexerSQL::Comment, QsciLexerSQL::CommentLine, QsciLexerSQL::CommentDoc,
                      QsciLexerSQL::CommentLineHash, QsciLexerSQL::CommentDocKeyword,
                      QsciLexerSQL::CommentDocKeywordError, QsciLexerSQL::PlusComment})
        lexer->setColor(Qt::blue, style);
    lexer->setColor(Qt::red, QsciLexerSQL::Number);
    // String literals sit on the colour of an inactive window's border.
    const QColor inactiveBorder = palette().color(QPalette::Inactive, QPalette::Window);
    lexer->setPaper(inactiveBorder, QsciLexerSQL::SingleQuotedString);
    edViewTxt->setLexer(lexer);
    edViewTxt->setUtf8(true);
    edViewTxt->setMarginsFont(mono);
    edViewTxt->setMarginType(0, QsciScintilla::NumberMargin);
    edViewTxt->setMarginLineNumbers(0, true);
    edViewTxt->setMarginWidth(0, QStringLiteral("000"));
    edViewTxt->setMarginWidth(1, 0);
    // The line where the server found a fault: a tinted background.
    edViewTxt->markerDefine(QsciScintilla::Background, ErrorMarker);
    edViewTxt->setMarkerBackgroundColor(QColor(255, 200, 200), ErrorMarker);
    edViewTxt->setEdgeMode(QsciScintilla::EdgeLine);
    edViewTxt->setEdgeColumn(60);
    edViewTxt->setEdgeColor(QColor(192, 192, 192));
    connect(edViewTxt, &QsciScintilla::linesChanged, this, [this] {
        // At least two digits, more when the text grows past 99 lines.
        const int digits = std::max<int>(2, QString::number(edViewTxt->lines()).size());
        edViewTxt->setMarginWidth(0, QString(digits + 1, '0'));
    });
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() { formStorage_->Restore(); }

void TForm1::SetControlsEnabled(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

std::string TForm1::DefaultPassword() { return TViewCatalogue::DefaultPassword(); }

void TForm1::Button1Click()
{
    edViewTxt->clear();
    SetControlsEnabled({PageControl1, DBGrid1, Edit1, Button4, btnCheck}, false);
    pKDXDatabase1->SetConnected(false);
    // Until an attach succeeds; a cancelled or failed one leaves it so.
    setWindowTitle("IBQuenvale: Not connected");
    try {
        pKDXDatabase1->SetConnected(true);
    } catch (const EKDXInterBaseError& e) {
        // Another process holding the file gets a plain explanation and the ways out.
        const std::string plain = TEmbeddedEngine::SharingConflictText(e.what(), pKDXDatabase1->DBName());
        if (plain.empty())
            throw;
        throw EKDXInterBaseError(e.ErrorCode, plain);
    }
    if (pKDXDatabase1->Connected()) {
        qryAllViews->Close();
        qryAllViews->Open();
        Button4->setEnabled(false);
    }
}

void TForm1::Button2Click() { ShowAboutBox(this); }

namespace {

// Collects the definition statements the engine sends while it lives.
class TSentStatements {
public:
    explicit TSentStatements(TViewAlterEngine& engine)
        : watch_(engine.Subscribe([this](TStatementUse use, const std::string& text) {
              if (use == TStatementUse::Execute || use == TStatementUse::Proof)
                  sent.push_back(text);
              return true;
          }))
    {
    }
    std::vector<std::string> sent;

private:
    TStatementObservers::TSubscription watch_;
};

size_t TrimmedSize(const std::string& text)
{
    const size_t last = text.find_last_not_of(" \t\r\n;");
    return last == std::string::npos ? 0 : last + 1;
}

} // namespace

void TForm1::Button4Click()
{
    const std::string name = catalogue_->SelectedViewName();
    // A character the connection's set cannot carry is refused before anything
    // is sent, naming the character and the database's own set.
    const auto text = catalogue_->ToConnection(edViewTxt->text(), "The new text of view " + name);
    if (!text) {
        TOutcome refused;
        refused.ErrorLines = {"[Error]:" + text.Message};
        refused.Message = "Can't alter view " + name;
        ShowAlterOutcome(refused, {});
        return;
    }
    // Other attachments holding statements on the view or its dependants make
    // the commit fail or keep the old definition: the user decides. Monitoring
    // that cannot be read never stops the alteration.
    std::vector<std::string> notes;
    const auto uses = TPreflight(*pKDXDatabase1).OtherUses(name);
    if (!uses)
        notes.push_back("[Note]: Other attachments could not be checked: " + uses.Message);
    if (!uses.Value.empty() &&
        QMessageBox::question(this, "Alter View",
                              ShownText(TPreflight::WarningText(uses.Value)) + "\n\nAlter the view anyway?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    TRecordedAlteration::TRecordedOutcome outcome;
    std::vector<std::string> sent;
    {
        TScreenCursor hourglass(crHourGlass);
        lstErr->setVisible(false);
        TSentStatements watch(*engine_);
        outcome = recorded_->Alter(name, text.Value);
        sent = watch.sent;
    }
    notes.insert(notes.end(), outcome.Notes.begin(), outcome.Notes.end());
    if (!outcome.HistoryNote.empty())
        notes.push_back("[Note]: " + outcome.HistoryNote);
    outcome.Notes = notes;
    ShowAlterOutcome(outcome, sent);
}

void TForm1::ShowAlterOutcome(const TOutcome& outcome, const std::vector<std::string>& sent)
{
    const bool succeeded = outcome.Succeeded;
    const std::vector<std::string>& errorLines = outcome.ErrorLines;
    const std::string& message = outcome.Message;
    const std::vector<std::string>& notes = outcome.Notes;
    {
        TScreenCursor hourglass(crHourGlass);
        Button4->setEnabled(!succeeded);
        if (succeeded) {
            qryAllViews->Refresh();
            qryAllViewsAfterScroll();
        }
        lstErr->clear();
        if (!succeeded)
            for (const auto& line : errorLines)
                lstErr->addItem(ShownText(line));
        for (const auto& note : notes)
            lstErr->addItem(ShownText(note));
        lstErr->setVisible(lstErr->count() > 0);
    }
    if (!succeeded) {
        std::string all;
        for (const auto& line : errorLines)
            all += line + "\n";
        MarkErrorPosition(all + message, sent);
        throw EDatabaseError(message);
    }
    ShowMessage(message);
}

bool TForm1::MarkErrorPosition(const std::string& message, const std::vector<std::string>& sent)
{
    edViewTxt->markerDeleteAll(ErrorMarker);
    if (!ServerErrorPosition(message))
        return false;
    const std::string charSet = catalogue_->ConnectionCharSet();
    const std::string editor = ToConnectionText(edViewTxt->text(), charSet);
    const size_t editorEnd = TrimmedSize(editor);
    // The statement that ends with most of the editor's text: the tool writes
    // its own header in front of the user's select. The latest one wins a tie.
    size_t best = 0;
    const std::string* statement = nullptr;
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        const size_t end = TrimmedSize(*it);
        size_t common = 0;
        while (common < end && common < editorEnd && (*it)[end - 1 - common] == editor[editorEnd - 1 - common])
            ++common;
        if (common > best) {
            best = common;
            statement = &*it;
        }
    }
    if (!statement)
        return false;
    const auto at = EditorErrorPosition(message, *statement, TrimmedSize(*statement) - best, editor,
                                        editorEnd - best, charSet == "UTF8" || charSet == "UNICODE_FSS");
    if (!at)
        return false;
    const int line = at->line - 1;
    edViewTxt->setCursorPosition(line, at->column - 1);
    edViewTxt->ensureLineVisible(line);
    edViewTxt->markerAdd(line, ErrorMarker);
    return true;
}

void TForm1::btnCheckClick()
{
    const std::string name = catalogue_->SelectedViewName();
    if (name.empty())
        return;
    const auto text = catalogue_->ToConnection(edViewTxt->text(), "The new text of view " + name);
    if (!text) {
        lstErr->clear();
        lstErr->addItem(ShownText("[Error]:" + text.Message));
        lstErr->setVisible(true);
        throw EDatabaseError("Can't alter view " + name);
    }
    TDryRun::TTrialOutcome result;
    {
        TScreenCursor hourglass(crHourGlass);
        TDryRun dryRun(*catalogue_, *engine_);
        result = dryRun.Run(name, text.Value);
    }
    edViewTxt->markerDeleteAll(ErrorMarker);
    lstErr->clear();
    if (!result.Ran) {
        lstErr->setVisible(false);
        throw EDatabaseError(result.Message);
    }
    for (const auto& note : result.Notes)
        lstErr->addItem(ShownText(note));
    if (result.Succeeded) {
        lstErr->addItem(ShownText(result.Message));
    } else {
        for (const auto& line : result.ErrorLines)
            lstErr->addItem(ShownText(line));
        lstErr->addItem(ShownText(result.Message));
        std::string all;
        std::vector<std::string> sent;
        for (const auto& line : result.ErrorLines)
            all += line + "\n";
        for (const auto& step : result.Steps)
            if (step.kind == TDryRun::TStep::TKind::Statement || step.kind == TDryRun::TStep::TKind::Prepared)
                sent.push_back(step.text);
        MarkErrorPosition(all, sent);
    }
    lstErr->setVisible(true);

    if (!ScriptDialog) {
        auto* dialog = new QDialog(this, Qt::Dialog);
        dialog->setObjectName("ScriptDialog");
        dialog->resize(560, 380);
        memScript = new QPlainTextEdit(dialog);
        memScript->setObjectName("memScript");
        memScript->setReadOnly(true);
        memScript->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont mono("Liberation Mono");
        mono.setStyleHint(QFont::TypeWriter);
        memScript->setFont(mono);
        auto* copy = new QPushButton("&Copy", dialog);
        copy->setObjectName("btnCopyScript");
        auto* save = new QPushButton("&Save...", dialog);
        save->setObjectName("btnSaveScript");
        auto* close = new QPushButton("Close", dialog);
        close->setObjectName("btnCloseScript");
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(copy);
        buttons->addWidget(save);
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(memScript, 1);
        layout->addLayout(buttons);
        connect(copy, &QPushButton::clicked, dialog,
                [this] { QApplication::clipboard()->setText(memScript->toPlainText()); });
        connect(save, &QPushButton::clicked, dialog, [this] {
            Guarded([this] {
                const QString file = QFileDialog::getSaveFileName(ScriptDialog, "Save script", "check.sql",
                                                                  "SQL scripts (*.sql);;All files (*)");
                if (file.isEmpty())
                    return;
                QFile out(file);
                // The script keeps the connection's bytes, as isql will read them.
                const std::string bytes = ToConnectionText(memScript->toPlainText(), catalogue_->ConnectionCharSet());
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
                    throw EDatabaseError("Cannot write " + file.toStdString() + ": " + out.errorString().toStdString());
            });
        });
        connect(close, &QPushButton::clicked, dialog, &QDialog::close);
        ScriptDialog = dialog;
    }
    ScriptDialog->setWindowTitle(QString("Check of view ") + ShownText(name));
    memScript->setPlainText(ShownText(result.Script));
    ScriptDialog->show();
    ScriptDialog->raise();
}

void TForm1::LoadHistory()
{
    lstHistory->clear();
    btnRevert->setEnabled(false);
    auto showFailure = [this](const std::string& message) {
        auto* item = new QTreeWidgetItem(lstHistory, {QString(), QString(), QString::fromStdString(message)});
        item->setFlags(Qt::NoItemFlags);
    };
    // An entry a crash left between an alteration's commit and its record is settled first.
    if (const TOutcome settled = recorded_->SettlePending(); !settled)
        return showFailure(settled.Message);
    const auto entries = history_->List(recorded_->DatabaseKey(), catalogue_->SelectedViewName());
    if (!entries)
        return showFailure(entries.Message);
    for (const auto& entry : entries.Value) {
        // The composed text breaks after "(": the whole text on one line tells entries apart.
        QString text = ShownText(entry.oldDDL).simplified();
        QString tip = ShownText(entry.oldDDL);
        if (entry.group) {
            // Altered together with other views: reverted together too.
            std::string others;
            for (const auto& member : history_->Group(entry.group).Value)
                if (member.viewName != entry.viewName)
                    others += (others.empty() ? "" : ", ") + member.viewName;
            const QString with = "[with " + ShownText(others) + "] ";
            text = with + text;
            tip = "Altered in one alteration with " + ShownText(others) + "; Revert takes all of them back.\n\n" + tip;
        }
        auto* item = new QTreeWidgetItem(lstHistory, {QString::fromStdString(entry.time), ShownText(entry.user), text});
        item->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(entry.id));
        item->setToolTip(2, tip);
    }
}

void TForm1::btnRevertClick()
{
    QTreeWidgetItem* item = lstHistory->currentItem();
    if (!item || !item->data(0, Qt::UserRole).isValid())
        return;
    const auto read = history_->Read(item->data(0, Qt::UserRole).toLongLong());
    if (!read)
        throw EDatabaseError(read.Message);
    const THistoryEntry& entry = read.Value;
    if (entry.group) {
        // An entry of several views altered together: they go back together.
        const auto group = history_->Group(entry.group);
        if (!group)
            throw EDatabaseError(group.Message);
        TRecordedAlteration::TRecordedSetOutcome reverted;
        {
            TScreenCursor hourglass(crHourGlass);
            reverted = recorded_->RevertGroup(group.Value);
        }
        if (!reverted.HistoryNote.empty())
            reverted.Notes.push_back("[Note]: " + reverted.HistoryNote);
        LoadHistory();
        ShowAlterOutcome(reverted, {});
        return;
    }
    TRecordedAlteration::TRecordedOutcome outcome;
    {
        TScreenCursor hourglass(crHourGlass);
        outcome = recorded_->Revert(entry);
    }
    for (const std::string* note : {&outcome.HistoryNote, &outcome.RestoreNote})
        if (!note->empty())
            outcome.Notes.push_back("[Note]: " + *note);
    LoadHistory();
    ShowAlterOutcome(outcome, {});
}

void TForm1::LoadStale()
{
    lstStale->clear();
    const auto stale = TStaleDependants(*pKDXDatabase1).Find(catalogue_->SelectedViewName());
    if (!stale)
        throw EDatabaseError(stale.Message);
    for (const auto& dependant : stale.Value) {
        std::string line = "Stale: " + (dependant.field.empty() ? "view " + dependant.relation
                                                                : "computed field " + dependant.relation + "." +
                                                                      dependant.field);
        for (size_t i = 0; i < dependant.columns.size(); ++i) {
            const auto& column = dependant.columns[i];
            line += (i ? ", " : ": ") + column.name + " " + column.stored + " -> " + column.current;
        }
        if (!dependant.error.empty())
            line += " (no longer compiles: " + dependant.error + ")";
        lstStale->addItem(ShownText(line));
        lstStale->item(lstStale->count() - 1)->setToolTip(ShownText(line));
    }
    btnRefreshStale->setEnabled(lstStale->count() > 0);
}

void TForm1::btnRefreshStaleClick()
{
    {
        TScreenCursor hourglass(crHourGlass);
        // A failing step leaves nothing refreshed: the marks stay, and the box says why.
        const auto refreshed = TStaleDependants(*pKDXDatabase1).Refresh(catalogue_->SelectedViewName());
        if (!refreshed) {
            LoadStale();
            throw EDatabaseError(refreshed.Message);
        }
    }
    // The dependants themselves stay the same: only their marks change.
    LoadStale();
}

void TForm1::ShowFindBar(bool replace) { findBar_->ShowBar(replace); }
bool TForm1::FindNext() { return findBar_->FindNext(); }
void TForm1::ReplaceOne() { findBar_->ReplaceOne(); }
int TForm1::ReplaceAll() { return findBar_->ReplaceAll(); }

bool TForm1::pKDXDatabase1Login() { return ShowConnectionDialog(*pKDXDatabase1, this); }

void TForm1::pKDXDatabase1Connect()
{
    // The client library has just taken SIGTERM and SIGINT for itself.
    ArmCloseSignals();
    setWindowTitle(QString("IBQuenvale: ") + QString::fromStdString(pKDXDatabase1->DBName()));
    // Texts of this connection are shown through its character set.
    std::string charSet = pKDXDatabase1->DBParams().Value(dpbLcCtype);
    if (charSet.empty())
        charSet = "NONE";
    for (TDBGrid* grid : {DBGrid1, DBGrid2, DBGrid3, DBGrid6})
        grid->SetCharSet(charSet);
    SetMessageCharSet(charSet);
}

void TForm1::qryAllViewsAfterOpen() { SetControlsEnabled({PageControl1, DBGrid1, Edit1, btnCheck}, true); }

void TForm1::qryAllViewsAfterScroll()
{
    Guarded([this] {
        if (!qryAllViews->Active() || qryAllViews->IsEmpty())
            return;
        const std::string source = qryAllViews->FieldByName("SOURCE").AsString();
        const std::string name = qryAllViews->FieldByName("NAME").AsString();
        // A failing compose leaves the editor's text as it was.
        const QString text = ShownText(catalogue_->ComposeViewDDL(name, source));
        edViewTxt->setText(text);
        // A new text is read from its start: the editor keeps its caret line and
        // its horizontal scrolling otherwise, and a long line typed before would
        // leave the new text scrolled out of sight.
        edViewTxt->setCursorPosition(0, 0);
        edViewTxt->setFirstVisibleLine(0);
        edViewTxt->SendScintilla(QsciScintilla::SCI_SETXOFFSET, 0);
        edViewTxt->setModified(false);
        Button4->setEnabled(false);
        if (PageControl1->currentWidget() == TabSheet4)
            OpenViewData();
        memDescr->setPlainText(ShownText(catalogue_->ReadDescription(name)));
        if (PageControl1->currentWidget() == TabSheet6)
            LoadHistory();
        if (PageControl1->currentWidget() == TabSheet2)
            LoadStale();
    });
}

void TForm1::Edit1Change()
{
    catalogue_->SetViewFilter(ToConnectionText(Edit1->text(), catalogue_->ConnectionCharSet()));
    // Set every time, also when it stays on: each keystroke filters again.
    qryAllViews->SetFiltered(!Edit1->text().trimmed().isEmpty());
}

void TForm1::qryAllViewsFilterRecord(bool& accept)
{
    accept = catalogue_->ViewFilterAccepts(*qryAllViews);
}

void TForm1::OpenViewData() { catalogue_->OpenViewData(catalogue_->SelectedViewName()); }

void TForm1::qryViewDataAfterOpen() { lbCount->setText(QString::number(qryViewData->RecordCount())); }

void TForm1::PageControl1Change()
{
    const bool selected = pKDXDatabase1->Connected() && !catalogue_->SelectedViewName().empty();
    if (selected && PageControl1->currentWidget() == TabSheet6)
        LoadHistory();
    if (selected && PageControl1->currentWidget() == TabSheet2)
        LoadStale();
    if (PageControl1->currentWidget() == TabSheet4) {
        if (selected)
            OpenViewData();
    } else if (qryViewData->Active() || trDataView->Active() || qryViewData->SelectQuery().Handle()) {
        catalogue_->ReleaseViewData();
    }
}

void TForm1::btnSaveDescrClick()
{
    catalogue_->SaveDescription(catalogue_->SelectedViewName(), StoredText(memDescr->toPlainText()));
}

QString TForm1::ShownText(const std::string& bytes) const
{
    return FromConnectionText(bytes, catalogue_->ConnectionCharSet());
}

std::string TForm1::StoredText(const QString& text) const
{
    const std::string charSet = catalogue_->ConnectionCharSet();
    std::string bytes;
    QString unfit;
    if (ToConnectionTextChecked(text, charSet, bytes, &unfit))
        return bytes;
    // Named by its code: the error box speaks the connection's set, which has no
    // form for this character.
    const char32_t code = unfit.isEmpty() ? 0 : unfit.toUcs4().value(0);
    throw EDatabaseError("The character U+" + QString::number(code, 16).toUpper().rightJustified(4, '0').toStdString() +
                         " cannot be stored in the connection's character set " + charSet + "; nothing was saved.");
}

void TForm1::edViewTxtChange()
{
    Button4->setEnabled(true);
    edViewTxt->markerDeleteAll(ErrorMarker);
}

void TForm1::edViewTxtKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_F9 && (modifiers & Qt::ControlModifier) && Button4->isEnabled())
        Button4->click();
}

void TForm1::Panel2Resize()
{
    if (!DBGrid1->Columns().empty())
        DBGrid1->SetColumnWidth(0, Panel2->width() - 35);  // the grid spans the panel
}

void TForm1::PageControl1Resize()
{
    const int width = PageControl1->width();
    if (DBGrid2->Columns().size() == 2)
        DBGrid2->SetColumnWidth(0, width - DBGrid2->ColumnWidth(1) - 45);
    if (!DBGrid3->Columns().empty())
        DBGrid3->SetColumnWidth(0, width - 45);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edViewTxt && event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        Guarded([&] { edViewTxtKeyUp(key->key(), key->modifiers()); });
    } else if (watched == DBGrid2 && event->type() == QEvent::Resize && DBGrid2->isVisible()) {
        dbGrid2LaidOut_ = true;
    } else if (watched == Panel2 && event->type() == QEvent::Resize) {
        Guarded([this] { Panel2Resize(); });
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv
