// A person's first minutes with the window, inside the real ibquenvale program.
//
// The user-level walk (UserWalkTest.cpp) starts the installed-as-built
// `ibquenvale` on an X display with this library preloaded. Once the program's
// main window is up, the walk works it as a person does: mouse clicks and key
// presses go in through Qt's window-system entry (the same path the X server's
// events take, modal dialogs blocking the window behind them), and what it
// checks is what the window shows: rows painted in the grids, the editor's first
// visible line and column, the texts of the boxes. It photographs the screen at
// each step. Lines on standard output tell the driver how it went:
//   STEP: ...   a step begins        FAIL: ...   what a person would call broken
//   READY-FOR-SIGTERM                 the walk is over; the driver ends the program
//
// Keys that matter as the keyboard sends them (Ctrl+F9, Enter on a focused
// button) go through the X server itself, with xdotool, which presses and
// releases them in the order given.
//
// Environment: QV_WALK_FACTS (the server's facts, JSON, from the driver),
// QV_WALK_SHOTS (folder for the pictures), QV_WALK_CLI (ibquenvale-cli).

#include <Qsci/qsciscintilla.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Raised by Fail alone and reported in the WALK-DONE line. A failure does not end the walk by
// itself, so one run can report several.
int failures = 0;
// Number of the last picture. Shot raises it only when a picture folder is set, and the two padded
// digits keep the files in walk order: the first is walk-01-start.png.
int shots = 0;
// Filled once by StartWalk, before the timer that leads to Walk exists, and only read after that.
// Qt's JSON lookups give an empty value for a missing key, so a fact left out shows up as an empty
// string, an empty array or the default of toInt.
QJsonObject facts;

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    // Standard output into a pipe is buffered in blocks. Without the flush the driver would wait
    // for READY-FOR-SIGTERM while the line still sat in the buffer, and lines not yet written
    // would be lost when a signal ends the program.
    std::fflush(stdout);
}

void Step(const QString& what) { Say("STEP: " + what); }

// Reports and returns. A caller that cannot go on must leave by itself, which the void functions
// here write as "return Fail(...)".
void Fail(const QString& what)
{
    ++failures;
    Say("FAIL: " + what);
}

// The message is evaluated only when the condition is false, and after it, so a message that reads
// the window again may tell a slightly later state than the one tested. The do/while makes the
// macro a single statement, which lets it stand under an if without braces.
#define EXPECT(condition, what)                                                                                        \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            Fail(what);                                                                                                \
    } while (false)

// qWait runs the event loop while it waits. The timers of TModal and the watchdog fire in here, so
// a whole dialog may be answered before a Settle returns, and it may then take much longer than
// the time asked for.
void Settle(int milliseconds = 60) { QTest::qWait(milliseconds); }

// The whole screen, as a person sees it (the X server's picture, not a rendering of one widget).
void Shot(const QString& name)
{
    // The wait comes before the test for a folder, so the walk keeps the same pace with and
    // without pictures.
    Settle(120);
    const QString folder = qEnvironmentVariable("QV_WALK_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QString("walk-%1-%2.png").arg(++shots, 2, 10, QChar('0')).arg(name));
    if (!QGuiApplication::primaryScreen()->grabWindow(0).save(file))
        Fail("cannot write the picture " + file);
    Say("SHOT: " + file);
}

// Gives null until the window is visible. StartWalk polls on that, and Walk asks once more when it
// begins.
QWidget* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "Form1" && widget->isVisible())
            return widget;
    return nullptr;
}

template <class T>
T* Child(QWidget* parent, const char* name)
{
    // The search goes through all descendants and also filters by type, so a control of another
    // class than T counts as missing. A null parent takes the same path, which lets lookups be
    // chained; each caller must be ready for null.
    T* child = parent ? parent->findChild<T*>(name) : nullptr;
    if (!child)
        Fail(QString("no control ") + name);
    return child;
}

// ---------------------------------------------------------------- mouse and keys

// A left click at a point of a control, through its window.
void Click(QWidget* control, QPoint at)
{
    // A null control has been reported by Child already. Ignoring it here is what allows
    // Click(Child<QWidget>(...)) without a test in between.
    if (!control)
        return;
    QWidget* top = control->window();
    // The event is handed to the native window, and Qt picks the widget under the point, so the
    // position must be in the window's coordinates. A control at (10, 40) in its window, clicked
    // at its own (5, 5), gets the click at (15, 45).
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, control->mapTo(top, at));
    Settle();
}

void Click(QWidget* control)
{
    // The centre is taken from the control before the other overload could test it, so null has to
    // be caught here too.
    if (control)
        Click(control, control->rect().center());
}

// The widget only names the window; the key goes to whatever has the focus there. Callers click
// the control first, or the key lands elsewhere. Unlike Click, this takes no null.
void Key(QWidget* inWindow, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(inWindow->window()->windowHandle(), key, modifiers);
    Settle(20);
}

// Types text into the focused control of a window, a key at a time.
void Type(QWidget* inWindow, const QString& text)
{
    QWindow* window = inWindow->window()->windowHandle();
    for (const QChar c : text) {
        if (c == '\n') {
            // A line break is sent as the Return key with a carriage return as its text, as a
            // keyboard gives it.
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_Return, QString("\r"), Qt::NoModifier);
            continue;
        }
        Qt::Key key = Qt::Key_unknown;
        // Qt's codes for the letters A to Z and the digits equal their ASCII codes, so 'q' becomes
        // 0x51, Key_Q. Punctuation and Cyrillic letters keep Key_unknown and reach the control
        // through the text of the event.
        if (c.unicode() < 128 && c.isLetterOrNumber())
            key = static_cast<Qt::Key>(c.toUpper().unicode());
        else if (c == ' ')
            key = Qt::Key_Space;
        // Shift goes with capital letters only. Signs such as '(' or '_' are sent without it,
        // since their text already says which character is meant.
        const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), modifiers);
    }
    Settle();
}

// Keys pressed on the X server's keyboard, into the window that has the input
// focus: "ctrl+F9" presses Ctrl, then F9, and releases them in that order.
void XKeys(QWidget* inWindow, const QString& keys)
{
    // The X server gives keys to the window with the input focus, not to one named by the caller,
    // hence the activation first. A window that does not become active is only noted, and the keys
    // are pressed all the same.
    QWidget* window = inWindow->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window->windowHandle(), 2000))
        Say("NOTE: the window for " + keys + " did not become active");
    // Waiting for xdotool does not run this program's event loop, so the key events are handled in
    // the Settle below. A modal box they open runs inside that wait, and the TModal meant to
    // answer it must exist before this call.
    if (QProcess::execute("xdotool", {"key", keys}) != 0)
        Fail("xdotool could not press " + keys);
    Settle(200);
}

// Runs answer on the next modal window (a dialog or box the click is about to
// open), on top of the one that may be up already; with `accepts`, on the next
// one it accepts (a box that comes after a dialog another TModal answers).
class TModal {
public:
    // Build it before the click or key that opens the box: a dialog with its own event loop does
    // not return to the caller until it is closed, so nothing after the click could answer it. The
    // modal widget already up is kept in under_ and left alone.
    explicit TModal(std::function<void(QWidget*)> answer, std::function<bool(QWidget*)> accepts = {})
        : answer_(std::move(answer)), accepts_(std::move(accepts)), under_(QApplication::activeModalWidget())
    {
        timer_.setInterval(40);
        // The lambda holds a bare this. That is sound because timer_ is a member, so the
        // connection ends with the object; the object cannot be copied either, since a QTimer
        // cannot.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // The caller's filter comes last, so it sees only a visible modal widget other than
            // the one underneath. A refused box leaves the timer running for the next one.
            if (!modal || modal == under_ || !modal->isVisible() || handled_ || (accepts_ && !accepts_(modal)))
                return;
            // Marked as handled and stopped before anything else, because the Settle below and the
            // answer itself run the event loop. A timer still going would fire in there and answer
            // the same box twice.
            handled_ = true;
            timer_.stop();
            Settle(150);
            answer_(modal);
        });
        timer_.start();
    }
    bool Seen() const { return handled_; }

private:
    std::function<void(QWidget*)> answer_;
    std::function<bool(QWidget*)> accepts_;
    // A QPointer turns null when its widget is destroyed, so a later dialog at the same address is
    // not taken for the old one.
    QPointer<QWidget> under_;
    QTimer timer_;
    bool handled_ = false;
};

// A message box whose text starts so.
std::function<bool(QWidget*)> BoxStarting(const QString& start)
{
    // The start of the text is captured by value, since the returned function outlives the
    // argument. A dialog of another class is refused.
    return [start](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        return message && message->text().startsWith(start);
    };
}

// Waits for a box that has just been asked for, then answers it.
bool WaitFor(const TModal& modal, const QString& what, int milliseconds = 8000)
{
    // Often the box has been answered before this begins, because the click that opened it
    // returned only after it closed; then the loop does not run at all. The limit counts waits of
    // 50 ms, so 8000 means 160 turns, and an answer that runs inside one of them does not use it
    // up.
    for (int waited = 0; !modal.Seen() && waited < milliseconds; waited += 50)
        Settle(50);
    if (!modal.Seen())
        Fail("no " + what + " came up");
    return modal.Seen();
}

// For a dialog that is no message box the window title serves instead, so the watchdog can name it
// too. The box must not be null.
QString BoxText(QWidget* box)
{
    if (auto* message = qobject_cast<QMessageBox*>(box))
        return message->text();
    return box->windowTitle();
}

// ---------------------------------------------------------------- what the window shows

// Rows a person sees in a grid: whole rows in the view that show text.
int ShownRows(QTableView* grid)
{
    int shown = 0;
    for (int row = 0; row < grid->verticalHeader()->count(); ++row) {
        const int top = grid->rowViewportPosition(row);
        // A row cut by the upper or lower edge does not count: in a viewport 200 pixels high, a 20
        // pixel row at 190 would end at 210. A row whose first cell is empty does not count
        // either, so blank rows are not taken for data.
        if (top >= 0 && top + grid->rowHeight(row) <= grid->viewport()->height() &&
            !grid->model()->index(row, 0).data().toString().isEmpty())
            ++shown;
    }
    return shown;
}

// Whole rows only, by integer division: 205 pixels with rows of 20 fit 10. It reckons with the
// default row height, so it agrees with ShownRows as long as the rows have that height.
int FittingRows(QTableView* grid) { return grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize(); }

QStringList ShownColumn(QTableView* grid)
{
    QStringList cells;
    // Takes that many rows counted from row 0, so the result is what a person sees while the grid
    // is not scrolled.
    for (int row = 0; row < ShownRows(grid); ++row)
        cells << grid->model()->index(row, 0).data().toString();
    return cells;
}

// A grid shows as many of the server's rows as fit, from the first.
void ExpectRows(QTableView* grid, int serverRows, const QString& where)
{
    if (!grid)
        return;
    // With 30 rows on the server and 12 fitting, 12 are expected; with 3, all 3. A view missing
    // from the facts comes in as -1 from Rows, which no count can equal, so it fails after the
    // wait.
    const int expected = std::min(serverRows, FittingRows(grid));
    // Details reopen once the list has rested on a row: a busy machine may take
    // a while, and a grid that stays wrong stays wrong.
    for (int waited = 0; ShownRows(grid) != expected && waited < 4000; waited += 50)
        Settle(50);
    EXPECT(ShownRows(grid) == expected, QString("%1: %2 shows %3 rows, the server has %4 (%5 fit)")
                                            .arg(where, grid->objectName())
                                            .arg(ShownRows(grid))
                                            .arg(serverRows)
                                            .arg(FittingRows(grid)));
}

void ExpectEditorAtStart(QsciScintilla* editor, const QString& when)
{
    if (!editor)
        return;
    Settle();
    const int first = editor->firstVisibleLine();
    // The first visible line says nothing about sideways scrolling, which a long line can leave
    // behind, so Scintilla's horizontal offset is asked for as well.
    const long offset = editor->SendScintilla(QsciScintilla::SCI_GETXOFFSET);
    EXPECT(first == 0 && offset == 0, QString("%1: the editor shows line %2, scrolled %3 pixels to the right")
                                          .arg(when)
                                          .arg(first + 1)
                                          .arg(offset));
    EXPECT(editor->text().startsWith("CREATE VIEW "), when + ": the editor shows no CREATE VIEW text");
}

// A label shows all of its text.
bool ShowsAll(const QLabel* label)
{
    // For a label of one line: a text 80 pixels wide in a label with 72 pixels inside its margins
    // is clipped. A null or hidden label gives false.
    return label && label->isVisible() &&
           label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text());
}

// Hidden labels are left out, so no empty part or stray separator appears. Callers rely on the
// order: they test the server with startsWith and the outcome with endsWith.
QString StatusText(QWidget* form)
{
    QStringList parts;
    for (const char* name : {"lblServer", "lblConnection", "lblOutcome"})
        if (auto* label = form->findChild<QLabel*>(name); label && label->isVisible())
            parts << label->text();
    return parts.join(" | ");
}

// A box a person can read: its title not cut by the frame, an icon that says what it is.
void ExpectReadableBox(QWidget* box, const QString& what)
{
    auto* message = qobject_cast<QMessageBox*>(box);
    if (!message)
        return Fail(what + " is no message box");
    EXPECT(message->icon() != QMessageBox::NoIcon, what + " has no icon");
    const int title = message->fontMetrics().horizontalAdvance(message->windowTitle());
    // The window manager draws the title, so its width is estimated with the box's own font and
    // given ample room. A title of 120 pixels asks for a box at least 340 wide.
    EXPECT(message->width() >= 2 * title + 100,
           QString("%1 is %2 pixels wide for the title \"%3\"").arg(what).arg(message->width()).arg(message->windowTitle()));
}

// A view that is not in the facts gives an empty array, which reads the same as a view without
// dependants.
QJsonArray Dependants(const QString& view) { return facts["dependants"].toObject()[view].toArray(); }
// The default of -1 tells a view missing from the facts from one that has no rows.
int Rows(const QString& view) { return facts["rows"].toObject()[view].toInt(-1); }

// Selects a view the way a person does: a click on its row in the list.
void SelectView(QWidget* form, const QString& view)
{
    auto* list = Child<QTableView>(form, "DBGrid1");
    if (!list)
        return;
    // Only rows in sight can be clicked, so a view scrolled or filtered out of the list ends in
    // the Fail below, even if the database has it.
    for (int row = 0; row < ShownRows(list); ++row) {
        if (list->model()->index(row, 0).data().toString() == view) {
            // visualRect is in the coordinates of the viewport, which lies beside the headers, so
            // the click goes to the viewport and not to the grid.
            Click(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
            // The dependants wait until the list has rested on the row.
            Settle(700);
            return;
        }
    }
    Fail("the list does not show " + view);
}

void ShowPage(QWidget* form, const char* sheet)
{
    auto* pages = Child<QTabWidget>(form, "PageControl1");
    QWidget* page = pages ? pages->findChild<QWidget*>(sheet) : nullptr;
    if (!page)
        return Fail(QString("no page ") + sheet);
    // The tab is found by the index of its page, so the tabs' captions and order may change
    // without harm here.
    QTabBar* bar = pages->tabBar();
    Click(bar, bar->tabRect(pages->indexOf(page)).center());
    Settle(700);
    EXPECT(pages->currentWidget() == page, QString("a click on its tab did not show the page ") + sheet);
}

// Replaces the editor's text as a person does: select all, type.
void TypeViewText(QsciScintilla* editor, const QString& text)
{
    // The click brings the focus into the editor. Without it Ctrl+A and the text would go to the
    // control that had the focus before. The View Source page must be showing.
    Click(editor);
    Key(editor, Qt::Key_A, Qt::ControlModifier);
    Type(editor, text);
}

// ---------------------------------------------------------------- the walk

// Connects the window once to the Firebird 4 server the driver started, through
// the dialog as a person fills it in, opens the view of the new types on the
// Data page and checks a text that Firebird 4 types anew.
void WalkFirebird4(QWidget* form)
{
    const QJsonObject fb4 = facts["firebird4"].toObject();
    // Only this part is given up; Walk goes on with its next step.
    if (fb4.isEmpty())
        return Fail("the driver started no Firebird 4 server");
    // The answer refers to locals of this function. That holds because it runs only while dialog,
    // a local too, is alive.
    TModal dialog([&](QWidget* box) {
        // Remote comes first: the server box has to be enabled before it can be clicked and typed
        // into, and the check further down makes sure it is.
        Click(Child<QWidget>(box, "RemoteC"));
        auto* server = Child<QLineEdit>(box, "ServerE");
        auto* protocol = Child<QComboBox>(box, "ProtocolC");
        auto* alias = Child<QComboBox>(box, "cmbAliases");
        auto* path = Child<QLineEdit>(box, "DBNameE");
        auto* user = Child<QLineEdit>(box, "UserE");
        auto* password = Child<QLineEdit>(box, "PasswordE");
        // The dialog is still open after this return, and the click that opened it may be waiting
        // for it. The watchdog from StartWalk closes it after about ten seconds.
        if (!server || !protocol || !alias || !path || !user || !password)
            return;
        Click(alias->lineEdit());
        Key(alias, Qt::Key_A, Qt::ControlModifier);
        Type(alias, "Firebird4");
        EXPECT(server->isEnabled(), "the server box stays disabled for a remote server");
        for (auto [edit, text] : {std::pair{server, fb4["server"].toString()}, {path, fb4["path"].toString()},
                                  {user, QString("SYSDBA")}, {password, fb4["password"].toString()}}) {
            // Each box may hold a value already, so its content is selected and typed over rather
            // than added to.
            Click(edit);
            Key(edit, Qt::Key_A, Qt::ControlModifier);
            Type(edit, text);
        }
        protocol->setCurrentIndex(protocol->findText("TCP/IP"));
        Shot("firebird4-connection-dialog");
        Click(Child<QWidget>(box, "OkB"));
    });
    Click(Child<QWidget>(form, "Button1"));
    if (!WaitFor(dialog, "connection dialog for the Firebird 4 server"))
        return;
    Settle(1500);
    // The caption joins server and path with a colon: server "box" and path "/data/a.fdb" give
    // "IBQuenvale: box:/data/a.fdb".
    const QString name = fb4["server"].toString() + ":" + fb4["path"].toString();
    EXPECT(form->windowTitle() == "IBQuenvale: " + name, "caption after connecting to Firebird 4: " + form->windowTitle());
    EXPECT(StatusText(form).startsWith("Firebird 4.0."), "the status bar on Firebird 4: " + StatusText(form));
    auto* list = Child<QTableView>(form, "DBGrid1");
    ExpectRows(list, fb4["views"].toInt(), "the Firebird 4 database's views");

    // The new types, each shown exactly under its column's whole name, in a
    // window made as wide as the screen to see them all.
    const QRect placed = form->geometry();
    // A margin of 8 pixels on each side: an available area of 1280 by 1024 gives a window of 1264
    // by 1008. The old geometry is put back at the end of the function.
    form->setGeometry(QRect(QPoint(8, 8), QGuiApplication::primaryScreen()->availableSize() - QSize(16, 16)));
    Settle(300);
    const QString view = fb4["view"].toString();
    SelectView(form, view);
    ShowPage(form, "TabSheet4");
    auto* data = Child<QTableView>(form, "DBGrid6");
    if (!data)
        return;
    // The wait reports nothing when it runs out; the cell comparisons below then fail with the
    // name of the column.
    for (int waited = 0; ShownRows(data) != 1 && waited < 4000; waited += 50)
        Settle(50);
    const QJsonObject cells = fb4["cells"].toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        int column = -1;
        // The column is looked up by its heading, which also proves that the heading is shown in
        // full. A heading cut short matches no key and ends in the Fail below.
        for (int c = 0; c < data->model()->columnCount(); ++c)
            if (data->model()->headerData(c, Qt::Horizontal).toString() == it.key())
                column = c;
        if (column < 0) {
            Fail("the Data page of " + view + " has no column headed " + it.key());
            continue;
        }
        // Compared as text, digit for digit, since turning a large number into a double could hide
        // lost digits. The facts must therefore hold strings: a bare JSON number would read as an
        // empty string here.
        const QString shown = data->model()->index(0, column).data().toString();
        EXPECT(shown == it.value().toString(), view + "." + it.key() + " shows " + shown + " instead of " +
                                                   it.value().toString());
        data->resizeColumnToContents(column);
    }
    Shot("firebird4-data");

    // Check of a text Firebird 4 types with INT128: the error list tells it, with the CAST that keeps the old type.
    SelectView(form, fb4["checkView"].toString());
    ShowPage(form, "TabSheet1");
    auto* editor = Child<QsciScintilla>(form, "edViewTxt");
    auto* errors = Child<QListWidget>(form, "lstErr");
    if (!editor || !errors)
        return;
    TypeViewText(editor, fb4["checkText"].toString());
    Click(Child<QWidget>(form, "btnCheck"));
    Settle(800);
    QStringList shown;
    for (int i = 0; i < errors->count(); ++i)
        shown << errors->item(i)->text();
    // The notes may stand anywhere in the list, but each must match a whole line.
    for (const auto& note : fb4["notes"].toArray())
        EXPECT(shown.contains(note.toString()), "the error list after Check lacks \"" + note.toString() + "\": " +
                                                    shown.join(" / "));
    // The verdict follows the notes, so the last line is the one read. The test for an empty list
    // comes first because last() needs an element.
    EXPECT(!shown.isEmpty() && shown.last().contains("would succeed"), "the Check's verdict: " + shown.join(" / "));
    QWidget* script = form->findChild<QWidget*>("ScriptDialog");
    Shot("firebird4-check");
    if (script)
        Click(script->findChild<QWidget*>("btnCloseScript"));

    // A dependant left with an INT128 its text no longer gives: marked stale, and refreshed.
    SelectView(form, fb4["staleView"].toString());
    ShowPage(form, "TabSheet2");
    auto* stale = Child<QListWidget>(form, "lstStale");
    auto* refresh = Child<QAbstractButton>(form, "btnRefreshStale");
    if (!stale || !refresh)
        return;
    for (int waited = 0; stale->count() == 0 && waited < 4000; waited += 50)
        Settle(50);
    // The count is tested first, so item(0) is read only when there is one. The message takes the
    // same care.
    EXPECT(stale->count() == 1 && stale->item(0)->text() == fb4["stale"].toString(),
           "the stale list on Firebird 4: " + (stale->count() ? stale->item(0)->text() : QString("empty")));
    Shot("firebird4-stale");
    // A click on a disabled button does nothing, so this tells a button that was off from a
    // refresh that failed.
    EXPECT(refresh->isEnabled(), "Refresh stale is off with a stale dependant listed");
    Click(refresh);
    Settle(800);
    EXPECT(stale->count() == 0, "still stale after Refresh stale: " + (stale->count() ? stale->item(0)->text() : ""));
    EXPECT(StatusText(form).endsWith("The stale dependants were compiled again"), "the status bar: " + StatusText(form));
    Shot("firebird4-refreshed");
    form->setGeometry(placed);
    Settle(300);
}

// The steps build on one another and cannot be freely reordered: the alteration leaves the entry
// that History shows and Revert takes back, and Check creates the script window the next step
// reuses. Most steps end on the demo view, where the next one begins. It all runs inside one timer
// callback, and events are handled in its waits.
void Walk()
{
    QWidget* form = MainWindow();
    if (!form)
        return Fail("no main window");
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form->windowHandle(), 3000))
        Say("NOTE: the main window did not become active");
    const QString database = facts["database"].toString();
    const QJsonArray views = facts["views"].toArray();
    const QString demoView = "ACTIVE_CUSTOMERS";

    Step("start");
    EXPECT(form->windowTitle() == "IBQuenvale: Not connected", "caption at start: " + form->windowTitle());
    // The navigator's pictures: drawn by the program, or characters the fonts have.
    for (QToolButton* button : Child<QWidget>(form, "DBNavigator1")->findChildren<QToolButton*>()) {
        const QImage picture = button->icon().pixmap(button->iconSize()).toImage();
        bool inked = false;
        // The search stops at the first pixel more than half opaque. A picture that is empty or
        // nearly transparent has none.
        for (int y = 0; y < picture.height() && !inked; ++y)
            for (int x = 0; x < picture.width() && !inked; ++x)
                inked = qAlpha(picture.pixel(x, y)) > 128;
        bool glyphs = !button->text().isEmpty();
        // Taken as UCS-4, a character beyond the basic plane is one code instead of two
        // surrogates, which no font could show by themselves. One missing glyph is enough to fail
        // the whole text.
        for (const uint c : button->text().toUcs4())
            glyphs = glyphs && QFontMetrics(button->font()).inFontUcs4(c);
        EXPECT(inked || glyphs, "the navigator's button " + button->objectName() + " shows nothing readable");
    }
    Shot("start");

    EXPECT(StatusText(form).startsWith("Not connected"), "the status bar at start: " + StatusText(form));

    Step("a failed attach under a new alias, then Connect again");
    {
        QString shownAlias, shownPath;
        TModal typo([&](QWidget* box) {
            auto* alias = Child<QComboBox>(box, "cmbAliases");
            auto* path = Child<QLineEdit>(box, "DBNameE");
            if (!alias || !path)
                return;
            // The dialog over the main window, its first focus in a box.
            EXPECT((box->frameGeometry().center() - form->frameGeometry().center()).manhattanLength() < 8,
                   "the connection dialog is not over the main window");
            EXPECT(box->focusWidget() == path, "the dialog's first focus is not in the database box");
            Click(alias->lineEdit());
            Key(alias, Qt::Key_A, Qt::ControlModifier);
            Type(alias, "Typo");
            Click(path);
            Key(path, Qt::Key_A, Qt::ControlModifier);
            Type(path, "/nonexistent/demo.fdb");
            Click(Child<QWidget>(box, "OkB"));
        });
        // The attach fails once the dialog has closed.
        QString error;
        // Both TModals are armed before the one click, and neither has a box underneath. The
        // filter keeps this one off the connection dialog, which is no message box, so that dialog
        // is left to typo.
        TModal failed(
            [&](QWidget* message) {
                error = BoxText(message);
                Shot("attach-failed");
                Key(message, Qt::Key_Return);
            },
            [](QWidget* box) { return qobject_cast<QMessageBox*>(box) != nullptr; });
        Click(Child<QWidget>(form, "Button1"));
        WaitFor(typo, "connection dialog");
        WaitFor(failed, "error box for the failed attach");
        EXPECT(error.contains("/nonexistent/demo.fdb"), "the failed attach said: " + error);
        Settle(300);
        TModal again([&](QWidget* box) {
            // The dialog itself, no bare prompt for a name first, with the values tried.
            shownAlias = box->findChild<QComboBox*>("cmbAliases") ? box->findChild<QComboBox*>("cmbAliases")->currentText() : "";
            shownPath = box->findChild<QLineEdit*>("DBNameE") ? box->findChild<QLineEdit*>("DBNameE")->text() : "";
            EXPECT(box->windowTitle() == "Connection Properties", "Connect after the failed attach opened \"" +
                                                                      box->windowTitle() + "\"");
            Shot("connect-after-failed-attach");
            // Cancelled, so the wrong path is not tried a second time.
            Click(Child<QWidget>(box, "CancelB"));
        });
        Click(Child<QWidget>(form, "Button1"));
        WaitFor(again, "connection dialog after the failed attach");
        // Both strings are still empty if the dialog never came, so this fails as well in that
        // case.
        EXPECT(shownAlias == "Typo" && shownPath == "/nonexistent/demo.fdb",
               "the dialog after the failed attach shows " + shownAlias + ", " + shownPath);
        Settle(300);
    }

    Step("connect through the dialog");
    bool tested = false;
    TModal dialog([&](QWidget* box) {
        auto* alias = Child<QComboBox>(box, "cmbAliases");
        auto* path = Child<QLineEdit>(box, "DBNameE");
        // The stored alias, chosen from the list, brings its database back.
        if (alias && alias->findText("Quenvale") >= 0)
            alias->setCurrentIndex(alias->findText("Quenvale"));
        Settle();
        Shot("connection-dialog");
        EXPECT(alias && alias->currentText() == "Quenvale", "the dialog's alias: " + (alias ? alias->currentText() : ""));
        EXPECT(path && path->text() == database, "the dialog's database: " + (path ? path->text() : QString()));
        // Alt+T tests the connection.
        TModal result([&](QWidget* message) {
            EXPECT(BoxText(message) == "Successful Connection", "Alt+T answered: " + BoxText(message));
            Shot("connection-test-alt-t");
            Key(message, Qt::Key_Return);
        });
        // The message box opens on top of the connection dialog. As result was built while that
        // dialog was up, it has it in under_ and waits for the box above it.
        Key(box, Qt::Key_T, Qt::AltModifier);
        tested = WaitFor(result, "\"Successful Connection\" after Alt+T");
        Click(Child<QWidget>(box, "OkB"));
    });
    Click(Child<QWidget>(form, "Button1"));
    WaitFor(dialog, "connection dialog");
    Settle(800);
    // Stays false when either the dialog or the answer to Alt+T failed to come up.
    EXPECT(tested, "the connection was not tested");
    EXPECT(form->windowTitle() == "IBQuenvale: " + database, "caption after Connect: " + form->windowTitle());
    // The pattern is open at the end, so the name after "Connected to " is not tested here; the
    // caption has done that. The clock time may be any, but two spaces must follow it.
    EXPECT(QRegularExpression("^Firebird \\d+\\.\\d+\\.\\d+, embedded engine \\| WIN1251, dialect 3 \\| \\d\\d:\\d\\d:\\d\\d  Connected to ")
               .match(StatusText(form))
               .hasMatch(),
           "the status bar after Connect: " + StatusText(form));
    auto* list = Child<QTableView>(form, "DBGrid1");
    auto* editor = Child<QsciScintilla>(form, "edViewTxt");
    if (!list || !editor)
        return;
    ExpectRows(list, views.size(), "the views list");
    // value(0) gives an empty string for an empty list, where an index would be out of range.
    EXPECT(ShownColumn(list).value(0) == views[0].toString(), "the list starts with " + ShownColumn(list).value(0));
    ExpectEditorAtStart(editor, "after Connect");
    Shot("connected");

    Step("the command line on the same database while the window has it open");
    {
        QProcess cli;
        cli.start(qEnvironmentVariable("QV_WALK_CLI"), {"Quenvale", "deps", demoView});
        // This blocks the event loop for up to 30 seconds, so the window stands still but keeps
        // its connection, which is the situation under test.
        cli.waitForFinished(30000);
        const QString output = QString::fromLocal8Bit(cli.readAllStandardOutput() + cli.readAllStandardError());
        EXPECT(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
               "ibquenvale-cli Quenvale deps " + demoView + " failed beside the window: " + output);
        // One line that is not blank is expected for each dependant. Error output is part of the
        // text, so a warning would raise the count and be noticed.
        EXPECT(output.split('\n', Qt::SkipEmptyParts).size() == Dependants(demoView).size(),
               "ibquenvale-cli listed: " + output);
    }

    Step("the Dependencies page");
    ShowPage(form, "TabSheet2");
    auto* dependants = Child<QTableView>(form, "DBGrid2");
    auto* fields = Child<QTableView>(form, "DBGrid3");
    // The fields grid follows the dependant that is selected, and after a view is opened that is
    // the first one. So its fields are the ones compared, and a view without dependants must leave
    // the fields grid empty.
    const auto expectDependants = [&](const QString& view, const QString& when) {
        const QJsonArray expected = Dependants(view);
        ExpectRows(dependants, expected.size(), when + ", dependants of " + view);
        if (!expected.isEmpty() && dependants) {
            EXPECT(ShownColumn(dependants).value(0) == expected[0].toObject()["name"].toString(),
                   when + ": the first dependant shown is " + ShownColumn(dependants).value(0));
            ExpectRows(fields, expected[0].toObject()["fields"].toArray().size(),
                       when + ", fields used by " + expected[0].toObject()["name"].toString());
        } else {
            ExpectRows(fields, 0, when + ", fields used");
        }
    };
    expectDependants(demoView, "the page first shown");
    EXPECT(ShowsAll(Child<QLabel>(form, "lblStale")), "the stale list has no label a person can read");
    Shot("dependencies");
    SelectView(form, "BIG_ORDERS");
    expectDependants("BIG_ORDERS", "another view selected");
    SelectView(form, demoView);
    expectDependants(demoView, "selected again");
    // Another dependant: the fields it uses.
    if (dependants && Dependants(demoView).size() > 2) {
        // Index 2 needs at least three dependants, hence the test for more than two.
        const QJsonObject third = Dependants(demoView)[2].toObject();
        Click(dependants->viewport(), dependants->visualRect(dependants->model()->index(2, 0)).center());
        Settle(700);
        ExpectRows(fields, third["fields"].toArray().size(), "fields used by " + third["name"].toString());
    }

    Step("the Data page");
    ShowPage(form, "TabSheet4");
    auto* data = Child<QTableView>(form, "DBGrid6");
    auto* count = Child<QLabel>(form, "lbCount");
    // The page first shown on the selected view, then others selected while it shows.
    const QStringList dataViews = {demoView, "CUSTOMER_TOTALS", "BIG_ORDERS", demoView};
    for (int i = 0; i < dataViews.size(); ++i) {
        const QString& view = dataViews[i];
        if (i > 0)
            SelectView(form, view);
        Settle(300);
        ExpectRows(data, Rows(view), "data of " + view);
        // The count may arrive later than the rows, so it has a wait of its own.
        for (int waited = 0; count && count->text() != QString::number(Rows(view)) && waited < 4000; waited += 50)
            Settle(50);
        EXPECT(count && count->text() == QString::number(Rows(view)),
               "the count of " + view + " reads " + (count ? count->text() : QString()));
        if (i == 0)
            Shot("data");
    }
    {
        const QString big = facts["bigView"].toString();
        SelectView(form, big);
        // Counting so many rows takes the server time, so the limit is 20 seconds instead of 4.
        for (int waited = 0; count && count->text() != QString::number(Rows(big)) && waited < 20000; waited += 50)
            Settle(50);
        // The fixed number guards the facts themselves: a smaller view would satisfy the
        // comparison but no longer test the long count and its width.
        EXPECT(count && count->text() == QString::number(Rows(big)) && Rows(big) == 2000000,
               "the count of " + big + " reads " + (count ? count->text() : QString()));
        EXPECT(ShowsAll(count), "the count " + (count ? count->text() : QString()) + " is clipped");
        Shot("data-two-million");
        SelectView(form, demoView);
    }

    Step("the Description page");
    ShowPage(form, "TabSheet5");
    auto* memo = Child<QPlainTextEdit>(form, "memDescr");
    const QString description = facts["descriptions"].toObject()[demoView].toString();
    EXPECT(memo && memo->toPlainText() == description, "the description reads: " + (memo ? memo->toPlainText() : ""));
    Shot("description");

    Step("the History page");
    ShowPage(form, "TabSheet6");
    Shot("history-empty");

    Step("a filter that matches no view");
    ShowPage(form, "TabSheet1");
    {
        auto* filter = Child<QLineEdit>(form, "Edit1");
        Click(filter);
        Type(filter, "nothing like it");
        Settle(300);
        EXPECT(ShownRows(list) == 0, QString("the filter that matches nothing shows %1 views").arg(ShownRows(list)));
        // Text left from the view selected before would look as if it could be altered, though no
        // view is selected.
        EXPECT(editor->text().isEmpty() && editor->isReadOnly(), "with no view the editor holds \"" +
                                                                     editor->text().left(40) + "\", read-only: " +
                                                                     (editor->isReadOnly() ? "yes" : "no"));
        auto* check = Child<QAbstractButton>(form, "btnCheck");
        auto* alter = Child<QAbstractButton>(form, "Button4");
        EXPECT(check && !check->isEnabled() && alter && !alter->isEnabled(),
               "Check or Alter View is enabled with no view selected");
        Shot("filter-no-match");
        Key(filter, Qt::Key_A, Qt::ControlModifier);
        Key(filter, Qt::Key_Backspace);
        Settle(300);
        ExpectRows(list, views.size(), "the filter cleared");
        EXPECT(!editor->isReadOnly(), "the editor stays read-only once a view is selected again");
    }

    Step("View Source: a long line typed, then another view");
    ExpectEditorAtStart(editor, "the View Source page");
    Click(editor);
    Key(editor, Qt::Key_End, Qt::ControlModifier);
    Type(editor, "\n-- " + QString(160, 'x'));
    // If the line had not scrolled the editor, the check after the next selection would pass
    // without testing anything.
    EXPECT(editor->SendScintilla(QsciScintilla::SCI_GETXOFFSET) > 0, "the long line did not scroll the editor");
    SelectView(form, "CUSTOMER_TOTALS");
    ExpectEditorAtStart(editor, "another view after a long line was typed");
    EXPECT(editor->text().startsWith("CREATE VIEW CUSTOMER_TOTALS"), "the editor shows: " + editor->text().left(40));
    SelectView(form, demoView);
    ExpectEditorAtStart(editor, demoView + " selected again");

    Step("Alter View refused");
    auto* alter = Child<QAbstractButton>(form, "Button4");
    auto* errors = Child<QListWidget>(form, "lstErr");
    // The new text gives up the field CITY, which the demo view has and something else still
    // reads, so the alteration has to be refused.
    TypeViewText(editor, "CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME) AS\nSELECT ID, NAME FROM CUSTOMERS WHERE ACTIVE = 1");
    EXPECT(alter && alter->isEnabled(), "Alter View stays disabled after typing");
    QString refusal;
    TModal refused([&](QWidget* box) {
        refusal = BoxText(box);
        Shot("alter-refused");
        Key(box, Qt::Key_Return);
    });
    Click(alter);
    WaitFor(refused, "error box for a refused alteration");
    EXPECT(refusal.contains("ACTIVE_CUSTOMERS"), "the refusal says: " + refusal);
    bool namesCity = false;
    // One and the same line must both begin with "[Error]" and name CITY; two lines sharing the
    // parts do not count.
    for (int i = 0; errors && i < errors->count(); ++i)
        namesCity = namesCity || (errors->item(i)->text().startsWith("[Error]") && errors->item(i)->text().contains("CITY"));
    EXPECT(errors && errors->isVisible() && namesCity, "the error list names no lost field CITY");
    // The list on a splitter: dragged up until every line shows.
    if (auto* splitter = Child<QSplitter>(form, "splErr"); splitter && errors && errors->count() > 0) {
        // Handle 0 of a QSplitter is always hidden. Handle 1 is the one between the first and the
        // second widget.
        QSplitterHandle* handle = splitter->handle(1);
        errors->scrollToTop();
        // How far the last line lies below the view, plus 8 pixels. A line ending at 150 in a view
        // 100 high gives 58, and the drag goes 62 up; a negative result counts as 0, and the drag
        // is then 4.
        const int needed =
            errors->visualItemRect(errors->item(errors->count() - 1)).bottom() - errors->viewport()->height() + 8;
        QWidget* top = handle->window();
        const QPoint from = handle->mapTo(top, handle->rect().center());
        QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
        // A move halfway before the last one, so that the splitter sees a drag and not a single
        // jump.
        QTest::mouseMove(top->windowHandle(), from - QPoint(0, std::max(needed, 0) / 2));
        QTest::mouseMove(top->windowHandle(), from - QPoint(0, std::max(needed, 0) + 4));
        QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, std::max(needed, 0) + 4));
        Settle(200);
        const QRect last = errors->visualItemRect(errors->item(errors->count() - 1));
        EXPECT(last.bottom() <= errors->viewport()->height(), "the error list's last line is out of sight after the drag");
        Shot("alter-refused-list-dragged");
    }

    Step("Alter View done");
    // The new text ends in a long line, and the caret at its end scrolls the editor.
    TypeViewText(editor, "CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY, SINCE) AS\n"
                         "SELECT ID, NAME, CITY, CURRENT_DATE FROM CUSTOMERS WHERE ACTIVE = 1 /* " +
                             QString(120, '-') + " */");
    // Makes the check of the scroll position after the alteration mean something: the editor must
    // really have been scrolled before.
    EXPECT(editor->SendScintilla(QsciScintilla::SCI_GETXOFFSET) > 0, "the long line did not scroll the editor");
    QString done;
    TModal succeeded([&](QWidget* box) {
        done = BoxText(box);
        ExpectReadableBox(box, "the success box");
        Shot("alter-done");
        Key(box, Qt::Key_Return);
    });
    // Ctrl+F9 from the keyboard, Ctrl let go first as xdotool does.
    editor->setFocus();
    // The keys come through the X server, so succeeded has to be watching already: the message box
    // is up before this call returns.
    XKeys(editor, "ctrl+F9");
    WaitFor(succeeded, "message after Ctrl+F9");
    // An error box names the view as well, so the name alone would not prove success.
    EXPECT(done.contains("ACTIVE_CUSTOMERS") && !done.contains("Can't"), "after Alter View: " + done);
    ExpectEditorAtStart(editor, "after the alteration");
    EXPECT(editor->text().contains("SINCE"), "the editor does not show the new definition");
    EXPECT(StatusText(form).endsWith("Successfull recompile view " + demoView), "the status bar: " + StatusText(form));

    Step("Check and its script window, Enter on the focused button");
    if (auto* check = Child<QWidget>(form, "btnCheck")) {
        check->setFocus(Qt::TabFocusReason);
        XKeys(check, "Return");
    }
    Settle(500);
    // The window is looked for once and the pointer used again in the next step, so Close must
    // hide the window and not destroy it.
    QWidget* script = form->findChild<QWidget*>("ScriptDialog");
    EXPECT(script && script->isVisible(), "Check showed no script window");
    if (script) {
        auto* text = script->findChild<QPlainTextEdit*>("memScript");
        EXPECT(text && text->toPlainText().contains("ALTER VIEW"), "the script holds no ALTER VIEW");
        EXPECT(errors && errors->count() > 0 && errors->item(0)->text().contains("would succeed"),
               "the error list after Check: " + (errors && errors->count() ? errors->item(0)->text() : QString()));
        // Both rectangles are in screen coordinates; the list's own corner has to be mapped there
        // before they can be compared.
        if (errors && errors->isVisible())
            EXPECT(!script->frameGeometry().intersects(QRect(errors->mapToGlobal(QPoint(0, 0)), errors->size())),
                   "the script window covers the error list");
        Shot("check");
        Click(script->findChild<QWidget*>("btnCloseScript"));
        EXPECT(!script->isVisible(), "the script window stays open after Close");
    }

    Step("the Check script of the Cyrillic view, saved");
    {
        QString cyrillicView;
        for (const auto& view : views)
            if (view.toString().contains(QRegularExpression("[\\x{0400}-\\x{04FF}]")))
                cyrillicView = view.toString();
        SelectView(form, cyrillicView);
        Click(Child<QWidget>(form, "btnCheck"));
        Settle(500);
        const QString file = facts["scriptFile"].toString();
        if (script) {
            TModal saveAs([&](QWidget* box) {
                // The name belongs to Qt's own file dialog. A native dialog of the desktop has no
                // such child and ends in the Fail below.
                auto* name = box->findChild<QLineEdit*>("fileNameEdit");
                if (!name)
                    return Fail("the save dialog has no file name box");
                Click(name);
                Key(name, Qt::Key_A, Qt::ControlModifier);
                Type(name, file);
                Shot("check-save");
                Key(name, Qt::Key_Return);
            });
            Click(script->findChild<QWidget*>("btnSaveScript"));
            WaitFor(saveAs, "save dialog");
            Settle(300);
            Click(script->findChild<QWidget*>("btnCloseScript"));
        }
        QFile saved(file);
        // A file that cannot be opened gives no bytes, which the next check reports as a size of
        // 0.
        const QByteArray bytes = saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder works only when its result is turned into a QString. hasError must therefore
        // be asked after this line; before it, it would report no error for any input.
        const QString text = utf8(bytes);
        EXPECT(!bytes.isEmpty() && !utf8.hasError(), "the saved script is not UTF-8 (" + QString::number(bytes.size()) + " bytes)");
        EXPECT(text.contains("\nSET NAMES UTF8;\nCONNECT '" + database + "';\n"), "the saved script does not connect in UTF8");
        EXPECT(text.contains(cyrillicView), "the saved script does not name " + cyrillicView);
        EXPECT(text.startsWith("/* The alteration of view ") && text.contains("Running this script"),
               "the saved script's heading: " + text.section('\n', 0, 0));
        QProcess kind;
        kind.start("file", {"-b", "--mime-encoding", file});
        kind.waitForFinished(10000);
        const QString encoding = QString::fromLocal8Bit(kind.readAllStandardOutput()).trimmed();
        // The tool answers "us-ascii" for a file without other characters, so the Cyrillic name in
        // the script is what makes this a real test.
        EXPECT(encoding == "utf-8", "file calls the saved script " + encoding);
        SelectView(form, demoView);
    }

    Step("the changes before Alter View runs");
    Click(editor);
    Key(editor, Qt::Key_End, Qt::ControlModifier);
    Type(editor, " OR CITY = 'Dublin'");
    const int last = editor->lines() - 1;
    // markersAtLine returns a bit for each marker on the line. Marker number 3 is the bit 1 << 3,
    // the value 8, and other markers may be set beside it.
    EXPECT(editor->markersAtLine(last) & (1u << 3), "the margin does not mark the changed last line");
    EXPECT(editor->markersAtLine(0) == 0, "the margin marks the unchanged first line");
    Click(Child<QWidget>(form, "btnChanges"));
    Settle(300);
    auto* changes = Child<QPlainTextEdit>(form, "memChanges");
    // A plus sign straight after a line break is an added line of the difference, not a plus
    // somewhere in the text.
    EXPECT(changes && changes->isVisible() && changes->toPlainText().contains("\n+") &&
               changes->toPlainText().contains("Dublin"),
           "the changes under the editor: " + (changes ? changes->toPlainText().left(200) : QString()));
    Shot("changes");
    Click(Child<QWidget>(form, "btnChanges"));
    Settle(200);
    EXPECT(changes && !changes->isVisible(), "the changes stay under the editor after a second click");

    Step("Compare");
    Click(Child<QWidget>(form, "btnCompare"));
    Settle(500);
    QWidget* compare = form->findChild<QWidget*>("CompareDialog");
    EXPECT(compare && compare->isVisible(), "Compare showed no window");
    if (compare) {
        auto* status = compare->findChild<QLabel*>("lblCompareStatus");
        EXPECT(status && status->text() == "The results differ",
               "the comparison says: " + (status ? status->text() : QString()));
        auto* compared = compare->findChild<QTreeWidget*>("lstCompared");
        EXPECT(compared && compared->topLevelItemCount() == Dependants(demoView).size() + 1,
               QString("the comparison lists %1 lines for %2 dependants")
                   .arg(compared ? compared->topLevelItemCount() : -1)
                   .arg(Dependants(demoView).size()));
        auto* added = compare->findChild<QTableView*>("gridNew");
        // Column 2 is the third, CITY, in the order ID, NAME, CITY, SINCE.
        EXPECT(added && added->model()->rowCount() == 1 && added->model()->index(0, 2).data().toString() == "Dublin",
               "the new select's own rows do not show the customer of Dublin");
        Shot("compare");
        Click(compare->findChild<QWidget*>("btnCloseCompare"));
        Settle(200);
        EXPECT(!compare->isVisible(), "the comparison's window stays open after Close");
    }

    Step("the Graph page");
    ShowPage(form, "TabSheet7");
    auto* graph = Child<QGraphicsView>(form, "graphView");
    auto* objects = Child<QListWidget>(form, "lstGraphFields");
    int boxes = 0;
    QGraphicsItem* aDependant = nullptr;
    // Each object is a rectangle whose first child is its label. Other items, such as the labels
    // themselves, are passed over, and a missing graph is walked as an empty list. Of several
    // procedures the last one found is clicked.
    for (QGraphicsItem* item : graph ? graph->scene()->items() : QList<QGraphicsItem*>()) {
        if (item->type() != QGraphicsRectItem::Type)
            continue;
        ++boxes;
        auto* label = item->childItems().isEmpty() ? nullptr
                                                   : dynamic_cast<QGraphicsSimpleTextItem*>(item->childItems().front());
        if (label && label->text().startsWith("procedure "))
            aDependant = item;
    }
    // The view and its dependants; a computed field may lead further.
    EXPECT(boxes > Dependants(demoView).size(), QString("the graph draws %1 objects").arg(boxes));
    EXPECT(objects && objects->count() > 0 && objects->item(0)->text() == "view " + demoView,
           "the graph's list does not start with the view");
    if (graph && aDependant) {
        // mapFromScene takes scrolling and scale into account and gives a point of the viewport,
        // so the viewport gets the click.
        const QPoint at = graph->mapFromScene(aDependant->sceneBoundingRect().center());
        Click(graph->viewport(), at);
        Settle(200);
        EXPECT(objects && objects->count() > 1 && objects->item(1)->text().startsWith("reads view " + demoView),
               "a click on the procedure lists: " + (objects && objects->count() > 1 ? objects->item(1)->text() : ""));
    } else {
        Fail("the graph draws no procedure");
    }
    Shot("graph");

    Step("History and Revert");
    ShowPage(form, "TabSheet6");
    auto* history = Child<QTreeWidget>(form, "lstHistory");
    if (history && history->topLevelItemCount() > 0) {
        Click(history->viewport(), history->visualItemRect(history->topLevelItem(0)).center());
        const QString time = history->topLevelItem(0)->text(0);
        // The first 19 characters are the date and the time. The offset is dropped and the rest
        // read as local time, so a time in UTC on a machine two hours away would be 7200 seconds
        // off, past the limit of 3600 below.
        const QDateTime local = QDateTime::fromString(time.left(19), "yyyy-MM-dd HH:mm:ss");
        const QDateTime now = QDateTime::currentDateTime();
        EXPECT(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d$").match(time).hasMatch() &&
                   std::abs(local.secsTo(now)) < 3600,
               "the History page's time " + time + " is no local time with its offset");
        auto* diff = Child<QPlainTextEdit>(form, "memHistoryDiff");
        EXPECT(diff && diff->toPlainText().startsWith("--- before") && diff->toPlainText().contains("+  SINCE"),
               "the entry's changes read: " + (diff ? diff->toPlainText().left(200) : QString()));
        Shot("history");
        QString question, reverted;
        TModal asked(
            [&](QWidget* box) {
                question = BoxText(box);
                Shot("revert-question");
                if (auto* message = qobject_cast<QMessageBox*>(box))
                    Click(message->button(QMessageBox::Yes));
            },
            BoxStarting("Revert "));
        TModal revertBox(
            [&](QWidget* box) {
                reverted = BoxText(box);
                Key(box, Qt::Key_Return);
            },
            [](QWidget* box) { return !BoxStarting("Revert ")(box); });
        // One click brings two boxes in turn. The filters of asked and revertBox exclude each
        // other, so each box gets its own answer whichever timer fires first.
        Click(Child<QWidget>(form, "btnRevert"));
        WaitFor(asked, "question before Revert");
        EXPECT(question.contains("view " + demoView) && question.contains(time), "Revert asked: " + question);
        WaitFor(revertBox, "message after Revert");
        EXPECT(reverted.contains("ACTIVE_CUSTOMERS") && !reverted.contains("Can't"), "after Revert: " + reverted);
        EXPECT(!editor->text().contains("SINCE"), "Revert left the new definition in the editor");
        ExpectEditorAtStart(editor, "after Revert");
    } else {
        Fail("the History page lists no alteration");
    }

    Step("the database file deleted, then replaced, while connected");
    {
        namespace fs = std::filesystem;
        const fs::path path = database.toStdString();
        // The same folder means the same file system, so each rename moves the name only and the
        // file stays whole.
        const fs::path aside = path.string() + ".aside";
        ShowPage(form, "TabSheet1");
        for (const bool replaced : {false, true}) {
            const QString what = replaced ? "replaced" : "deleted";
            std::error_code failed;
            // On this platform a renamed file stays usable for a program that has it open. The
            // engine goes on with the old file while the path is empty, or in the second turn
            // names a copy.
            fs::rename(path, aside, failed);
            if (replaced && !failed)
                fs::copy_file(aside, path, failed);
            if (failed) {
                Fail("cannot move the database file aside: " + QString::fromStdString(failed.message()));
                break;
            }
            // Counted before the attempt, to prove afterwards that a refused alteration adds
            // nothing.
            const int entries = history ? history->topLevelItemCount() : 0;
            // The text keeps the view's three fields and changes only the condition, so no lost
            // field can be the cause of the refusal.
            TypeViewText(editor, "CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY) AS\n"
                                 "SELECT ID, NAME, CITY FROM CUSTOMERS WHERE ACTIVE = 1 AND ID > 0");
            QString refusal;
            TModal box([&](QWidget* message) {
                refusal = BoxText(message);
                Shot("file-" + what);
                Key(message, Qt::Key_Return);
            });
            Click(alter);
            WaitFor(box, "error box with the database file " + what);
            EXPECT(refusal.contains("Can't alter view"), "with the file " + what + " Alter View answered: " + refusal);
            EXPECT(errors && errors->count() > 0 && errors->item(0)->text().contains(" was " + what),
                   "the error list does not say the file was " + what);
            ShowPage(form, "TabSheet6");
            EXPECT(history && history->topLevelItemCount() == entries, "the refused alteration left a history entry");
            ShowPage(form, "TabSheet1");
            if (replaced)
                fs::remove(path, failed);
            // The file moved aside is the one the connection still has open. It must be back under
            // its name before the next turn or the steps below.
            fs::rename(aside, path, failed);
            if (failed)
                Fail("cannot put the database file back: " + QString::fromStdString(failed.message()));
        }
        // Selecting another view and then this one again replaces the typed text, so the check
        // reads what was stored and not what was left in the editor.
        SelectView(form, "BIG_ORDERS");
        SelectView(form, demoView);
        EXPECT(!editor->text().contains("ID > 0"), "the refused text reached the database");
    }

    Step("description saved");
    ShowPage(form, "TabSheet5");
    const QString typed = facts["newDescription"].toString();
    Click(memo);
    Key(memo, Qt::Key_A, Qt::ControlModifier);
    Type(memo, typed);
    Click(Child<QWidget>(form, "btnSaveDescr"));
    // Leaving the view and coming back makes the page show the stored description instead of the
    // text just typed.
    SelectView(form, "BIG_ORDERS");
    SelectView(form, demoView);
    EXPECT(memo && memo->toPlainText() == typed, "the description read back: " + (memo ? memo->toPlainText() : ""));
    Say("DESCRIPTION-SAVED: " + demoView);

    Step("the filter, in Cyrillic");
    ShowPage(form, "TabSheet1");
    auto* filter = Child<QLineEdit>(form, "Edit1");
    Click(filter);
    const QString cyrillic = facts["filter"].toString();
    Type(filter, cyrillic);
    Settle(300);
    QStringList matching;
    for (const auto& view : views)
        if (view.toString().contains(cyrillic, Qt::CaseInsensitive))
            matching << view.toString();
    // The lists are compared in order, so the facts must name the views as the window sorts them,
    // and the matches must all fit in the list. An empty match would prove nothing and fails.
    EXPECT(!matching.isEmpty() && ShownColumn(list) == matching,
           "the filter shows " + ShownColumn(list).join(", ") + " instead of " + matching.join(", "));
    ExpectEditorAtStart(editor, "the filter's first view");
    Shot("filter-cyrillic");
    Key(filter, Qt::Key_A, Qt::ControlModifier);
    Key(filter, Qt::Key_Backspace);
    Settle(300);
    ExpectRows(list, views.size(), "the filter cleared");

    Step("the Firebird 4 server: its new types on the Data page, and a Check that tells a type change");
    // Near the end because it moves the window to another database: the views, rows and dependants
    // in the facts no longer describe what it shows.
    WalkFirebird4(form);

    Step("About");
    QString version;
    TModal about([&](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("VersionL"))
            version = label->text();
        Shot("about");
        Click(box->findChild<QWidget*>("CloseB"));
    });
    Click(Child<QWidget>(form, "Button2"));
    WaitFor(about, "About box");
    EXPECT(version == "Version " + facts["version"].toString(), "the About box reads " + version);

    Shot("end");
    Say(QString("WALK-DONE: %1 failures").arg(failures));
    // Must stay the last line, as the driver may end the program once it reads it.
    Say("READY-FOR-SIGTERM");
}

void StartWalk()
{
    // A preloaded library is also taken over by the programs this one starts, such as the command
    // line tool. One without a QApplication has no window to walk, so nothing happens there.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QFile file(qEnvironmentVariable("QV_WALK_FACTS"));
    if (!file.open(QIODevice::ReadOnly)) {
        Fail("no facts file in QV_WALK_FACTS");
        return;
    }
    // Text that is no valid JSON gives an empty object here, and the checks that read the facts
    // then fail one after another.
    facts = QJsonDocument::fromJson(file.readAll()).object();
    // A box nobody expected would stop the walk: it is photographed, named and closed.
    auto* watchdog = new QTimer(QCoreApplication::instance());
    auto since = std::make_shared<QPointer<QWidget>>();
    // Timer ticks for which the same box has been up. Both values are shared because the lambda
    // captures by copy and could not change a plain one.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(watchdog, &QTimer::timeout, [since, ticks] {
        QWidget* modal = QApplication::activeModalWidget();
        // A different box, or none, starts the count again. A message box opened over a dialog
        // therefore gives both of them fresh time.
        if (modal != since->data()) {
            *since = modal;
            *ticks = 0;
            return;
        }
        // The first tick only records the box, and the tenth after it acts, about ten seconds
        // later; an expected box must be answered within that time. Testing for exactly 10 reports
        // a box once, even though the Shot below lets this timer fire again.
        if (modal && ++*ticks == 10) {
            Fail("a box nobody expected: \"" + BoxText(modal) + "\"");
            Shot("unexpected-box");
            modal->close();
        }
    });
    watchdog->start(1000);
    // Waits for the main window, then walks.
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll] {
        QWidget* form = MainWindow();
        // Until the window is exposed it is not on the screen, and clicks and pictures would come
        // too early.
        if (!form || !form->windowHandle() || !form->windowHandle()->isExposed())
            return;
        // Stopped before Walk, whose waits run the event loop; a timer still going would start a
        // second walk inside the first.
        poll->stop();
        // Deleting the timer at once would destroy the lambda that is running, so it is left to
        // the event loop.
        poll->deleteLater();
        Walk();
    });
    poll->start(100);
}

void ScheduleWalk()
{
    // Runs when the application object exists; the walk itself starts from its event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), StartWalk);
}

} // namespace

// Registered when the library is loaded and called by Qt once the application object is set up, so
// the program needs no call of its own to start the walk.
Q_COREAPP_STARTUP_FUNCTION(ScheduleWalk)
