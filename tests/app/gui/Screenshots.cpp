// Drives the program's window on a real X display and photographs the screen
// with ImageMagick's import: the start, the connection dialog, the connected
// window, each of its pages on the demo view with every kind of dependant, and
// the About box. Used for the pictures under docs/. It runs in a home folder of
// its own with a fresh demo database, so the pictures do not depend on the
// aliases or the history of whoever takes them.
//
//   quenvale-screenshots <output folder>     (DISPLAY must be set)

#include "app/core/RecordedAlteration.h"
#include "app/demo/DemoDatabase.h"
#include "app/gui/Main.h"
#include "app/gui/Quenvale.h"
#include "platform/widgets/DBGrid.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

QString folder;

// Photographs the whole screen: a window with the box that it has just opened.
void ShotScreen(const QString& name)
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const QString file = QDir(folder).filePath(name);
    QProcess::execute("import", {"-window", "root", file});
    std::printf("%s\n", qPrintable(file));
}

// Photographs one window by its X window id (there is no window manager to frame it).
void Shot(QWidget* window, const QString& name)
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const QString file = QDir(folder).filePath(name);
    QProcess::execute("import", {"-window", QString::number(window->winId()), file});
    std::printf("%s\n", qPrintable(file));
}

// Lets the window's timers run (the dependants wait for the list to rest).
void Wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A control of the window by its designer name; the driver stops without it.
template <class T = QWidget>
T* Control(QWidget* window, const char* name)
{
    T* control = window->findChild<T*>(name);
    if (!control) {
        std::fprintf(stderr, "the window has no control %s\n", name);
        std::exit(1);
    }
    return control;
}

// Runs step once the next modal box is up (from the box's own loop).
void OnNextModal(std::function<void(QWidget*)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        step(modal);
    });
    timer->start();
}

} // namespace

int main(int argc, char* argv[])
{
    folder = argc > 1 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : QDir::currentPath();
    QTemporaryDir home;
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_DATA_HOME", "/.local/share"}, {"XDG_RUNTIME_DIR", ""}})
        qputenv(name, (home.path() + sub).toLocal8Bit());
    QApplication application(argc, argv);
    qv::SetupApplication();
    if (qv::EnsureDemoDatabase() != 0)
        return 1;
    // A change history of this run only, so the History page shows just its own entries.
    QTemporaryDir historyDir;
    qputenv("QV_HISTORY_DIR", historyDir.path().toLocal8Bit());
    auto form = std::make_unique<qv::TForm1>();
    form->show();

    QTimer::singleShot(500, [&] {
        QWidget* window = form.get();
        auto* pages = Control<QTabWidget>(window, "PageControl1");
        auto* editor = Control<QsciScintilla>(window, "edViewTxt");
        auto* filter = Control<QLineEdit>(window, "Edit1");
        const auto show = [&](const char* sheet) { pages->setCurrentWidget(Control(window, sheet)); };
        const auto click = [&](const char* button) { Control<QPushButton>(window, button)->click(); };
        Shot(window, "main-not-connected.png");
        OnNextModal([](QWidget* dialog) {
            Shot(dialog, "connection-dialog.png");
            auto* ok = dialog->findChild<QPushButton*>("OkB");
            if (!ok) {
                std::fprintf(stderr, "Connect did not open the connection dialog\n");
                std::exit(1);
            }
            ok->click();
        });
        click("Button1");
        Control(window, "DBGrid1")->setFocus();
        Shot(window, "main-connected.png");
        // Each page on the view that every kind of dependant hangs on.
        form->qryAllViews->Locate("NAME", qv::TVarArray{qv::TVariant(std::string("ACTIVE_CUSTOMERS"))}, 0);
        Wait(700);
        Shot(window, "page-view-source.png");
        show("TabSheet2");
        Wait(700);
        form->qryViewDepend->Locate("NAME", qv::TVarArray{qv::TVariant(std::string("ACTIVE_CUSTOMERS_BI"))}, 0);
        Wait(700);
        Shot(window, "page-dependencies.png");
        show("TabSheet4");
        Wait(300);
        Shot(window, "page-data.png");
        show("TabSheet5");
        Wait(300);
        Shot(window, "page-description.png");
        show("TabSheet1");
        // The list narrowed by a typed filter, letter case ignored; then the whole list again.
        filter->setFocus();
        QTest::keyClicks(filter, "cust");
        Wait(700);
        Shot(window, "main-filtered.png");
        filter->clear();
        Wait(300);
        OnNextModal([](QWidget* dialog) {
            Shot(dialog, "about-box.png");
            dialog->findChild<QPushButton*>("CloseB")->click();
        });
        click("Button2");

        // "Alter View" on the demo's ACTIVE_CUSTOMERS (the first row): a text that
        // loses a field its dependants use, then one that adds a field. The view
        // gets its own text back afterwards.
        const std::string original = form->Workbench().Catalogue().GetViewDDL("ACTIVE_CUSTOMERS");
        editor->setText("CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME) AS\n"
                        "  SELECT ID, NAME FROM CUSTOMERS WHERE ACTIVE = 1");
        OnNextModal([](QWidget* box) {
            ShotScreen("alter-failure.png");
            box->close();
        });
        click("Button4");
        editor->setText("CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY, SINCE) AS\n"
                        "  SELECT ID, NAME, CITY, CURRENT_DATE FROM CUSTOMERS WHERE ACTIVE = 1");
        OnNextModal([](QWidget* box) {
            ShotScreen("alter-success.png");
            box->close();
        });
        click("Button4");

        // What an edited text changes, before anything runs: the margin's marks and
        // the changes under the editor; the rows it would give; the graph of dependants.
        form->qryAllViews->Locate("NAME", qv::TVarArray{qv::TVariant(std::string("ACTIVE_CUSTOMERS"))}, 0);
        Wait(300);
        editor->setText(editor->text().replace("WHERE ACTIVE = 1", "WHERE ACTIVE = 1 OR CITY = 'Dublin'"));
        click("btnChanges");
        Shot(window, "changes.png");
        click("btnChanges");
        click("btnCompare");
        QWidget* compare = Control(window, "CompareDialog");
        compare->move(form->x() + 60, form->y() + 40);
        ShotScreen("compare.png");
        compare->close();
        show("TabSheet7");
        Wait(300);
        Shot(window, "page-graph.png");
        show("TabSheet1");

        // Check: a wider NAME tried and rolled back, with the script it ran.
        const char* const wider = "CREATE VIEW ACTIVE_CUSTOMERS (ID, NAME, CITY) AS\n"
                                  "  SELECT ID, CAST(NAME AS VARCHAR(120)), CITY FROM CUSTOMERS WHERE ACTIVE = 1";
        editor->setText(wider);
        click("btnCheck");
        QWidget* script = Control(window, "ScriptDialog");
        ShotScreen("check-dry-run.png");
        script->close();
        // The same text for real: the computed field that reads NAME is stale then.
        editor->setText(wider);
        OnNextModal([](QWidget* box) { box->close(); });
        click("Button4");
        show("TabSheet2");
        Wait(700);
        Shot(window, "stale-dependants.png");
        show("TabSheet6");
        Wait(300);
        auto* history = Control<QTreeWidget>(window, "lstHistory");
        history->setCurrentItem(history->topLevelItem(0));
        Shot(window, "page-history.png");
        show("TabSheet1");
        form->Workbench().RecordedAlteration().Alter("ACTIVE_CUSTOMERS", original);
        click("btnRefreshStale");
        application.quit();
    });
    return application.exec();
}
