// The user-level walk: the real ibquenvale program on an X display of its own,
// worked as a person works it (walk/UserWalk.cpp, preloaded into the program,
// has the steps). This side prepares what a person has on a fresh machine (a
// home folder, the demo database and its alias, made by ibquenvale-demo, and a
// view of 2,000,000 rows added to it), tells the walk what the server holds,
// starts Xvfb and the program, reads the walk's report, ends the program with
// SIGTERM as a session's end does, and reads back from the server what the walk
// saved.
//
// The walk's pictures go to tests/app/walk/ in the build folder.
//
// To walk an installed copy instead of the build (a package on a fresh system):
// QV_WALK_BINDIR names the folder of the three programs, QV_WALK_LIBRARY the
// walk library and QV_WALK_SHOTS_DIR the pictures' folder.

#include "app/core/ViewCatalogue.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "connection/pKDXDatabase.h"
#include "platform/CharsetText.h"
#include "sql/KDXQuery.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
namespace fs = std::filesystem;

namespace {

const QString NewDescription = QString::fromUtf8("Описание: клиенты с 'кавычкой'");
const QString CyrillicFilter = QString::fromUtf8("москв");
const char* const BigView = "TWO_MILLION_ROWS";

// A view of 2,000,000 rows that the server counts in a moment: ten digits
// crossed six times, and twice more.
void AddBigView(const std::string& path)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(3);
    db.Open();
    tr.SetDefaultDatabase(&db);
    TKDXQuery q;
    q.ParamCheck = false;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    const auto run = [&](const std::string& sql) {
        if (!tr.Active())
            tr.StartTransaction();
        q.SetSQLText(sql);
        q.ExecQuery();
    };
    run("CREATE TABLE WALK_DIGITS (D INTEGER NOT NULL)");
    tr.Commit();
    for (int d = 0; d < 10; ++d)
        run("INSERT INTO WALK_DIGITS VALUES (" + std::to_string(d) + ")");
    run(std::string("CREATE VIEW ") + BigView +
        " (N) AS SELECT a.D FROM WALK_DIGITS a CROSS JOIN WALK_DIGITS b CROSS JOIN WALK_DIGITS c "
        "CROSS JOIN WALK_DIGITS d CROSS JOIN WALK_DIGITS e CROSS JOIN WALK_DIGITS f "
        "JOIN WALK_DIGITS g ON g.D < 2");
    tr.Commit();
    db.Close();
}

// A database on the Firebird 4 server with its new types, and what the walk
// must see of it: every value of NEW_TYPES exactly, the notes of a Check that
// makes ORDER_VIEW's TOTAL (and BIG_ORDERS's, built on it) an INT128, and a
// dependant left an INT128 that its own text no longer gives.
QJsonObject Firebird4Facts(qv::test::TestDatabase& file)
{
    const std::string name = file.Name();
    const size_t colon = name.find(':');
    return QJsonObject{
        {"server", QString::fromStdString(name.substr(0, colon))},
        {"path", QString::fromStdString(name.substr(colon + 1))},
        {"password", QString::fromStdString(file.Password())},
        {"views", 5},
        // PRICE_TWICE was made an INT128 (NUMERIC(18,2) times 2); PRICES is now a
        // NUMERIC(9,2), and twice that a NUMERIC(18,2).
        {"staleView", "PRICES"},
        {"stale", "Stale: view PRICE_TWICE: TWICE NUMERIC(38,2) -> NUMERIC(18,2)"},
        {"view", "NEW_TYPES"},
        {"cells", QJsonObject{{"TOTAL", "7.50"},
                              {"BEYOND_BIGINT", "123456789012345678901234567890123456.78"},
                              {"D34", "1.000000000000000000000000000000001"},
                              {"T_TZ", "08:00:00.0000 +03:00"},
                              {"TS_TZ", "2024-01-02 08:00:00.0000 Europe/Moscow"}}},
        {"checkView", "ORDER_VIEW"},
        {"checkText", "CREATE VIEW ORDER_VIEW (ID, TOTAL) AS\nselect ID, QTY * PRICE from ORDERS"},
        {"notes",
         QJsonArray{"[Note]: Column ORDER_VIEW.TOTAL changes type: NUMERIC(18,2) becomes NUMERIC(38,2) (an INT128)",
                    "[Note]: Programs with a Firebird 3 client cannot read ORDER_VIEW.TOTAL as NUMERIC(38,2): "
                    "CAST(QTY * PRICE AS NUMERIC(18,2)) in the text of ORDER_VIEW keeps NUMERIC(18,2)",
                    "[Note]: Column BIG_ORDERS.TOTAL changes type: NUMERIC(18,2) becomes NUMERIC(38,2) (an INT128)",
                    "[Note]: Programs with a Firebird 3 client cannot read BIG_ORDERS.TOTAL as NUMERIC(38,2): it "
                    "takes its type from ORDER_VIEW.TOTAL"}}};
}

const char* const Firebird4Schema = R"SQL(
create table ORDERS (ID integer not null primary key, QTY integer, PRICE numeric(15,2), BEYOND numeric(38,2),
                     D34 decfloat(34), T_TZ time with time zone, TS_TZ timestamp with time zone);
insert into ORDERS values (1, 3, 2.50, 123456789012345678901234567890123456.78, 1.000000000000000000000000000000001,
                           time '08:00 +03:00', timestamp '2024-01-02 08:00 Europe/Moscow');
commit;
create view NEW_TYPES (ID, TOTAL, BEYOND_BIGINT, D34, T_TZ, TS_TZ) as
  select ID, QTY * PRICE, BEYOND, D34, T_TZ, TS_TZ from ORDERS;
create view ORDER_VIEW (ID, TOTAL) as select ID, cast(QTY * PRICE as numeric(18,2)) from ORDERS;
create view BIG_ORDERS (ID, TOTAL) as select ID, TOTAL from ORDER_VIEW where TOTAL > 5;
create view PRICES (ID, AMOUNT) as select ID, cast(QTY * PRICE as numeric(18,2)) from ORDERS;
create view PRICE_TWICE (ID, TWICE) as select ID, AMOUNT * 2 from PRICES;
commit;
alter view PRICES (ID, AMOUNT) as select ID, cast(QTY * PRICE as numeric(9,2)) from ORDERS;
)SQL";

// A child process whose standard output comes back through a pipe.
struct TChild {
    pid_t pid = -1;
    int output = -1;

    void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
               int extraFd = -1)
    {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setpgid(0, 0);
            dup2(pipeFds[1], extraFd >= 0 ? extraFd : 1);
            const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (extraFd >= 0)
                dup2(logFd, 1);
            dup2(logFd, 2);
            // "NAME=" takes NAME out of the environment.
            for (const auto& e : env) {
                if (e.back() == '=')
                    unsetenv(e.substr(0, e.size() - 1).c_str());
                else
                    putenv(strdup(e.c_str()));
            }
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(pipeFds[1]);
        output = pipeFds[0];
    }
    // The next line, or false when none came before the deadline or the output ended.
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline)
    {
        line.clear();
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{output, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char c;
            if (read(output, &c, 1) != 1)
                return false;
            if (c == '\n')
                return true;
            line += c;
        }
    }
    // The exit status, or -1 when it did not end in time (then it is killed).
    int Wait(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Kill();
        return -1;
    }
    void Kill()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~TChild()
    {
        Kill();
        if (output >= 0)
            close(output);
    }
};

// What the server holds, as the catalogue reads it, in Unicode.
QJsonObject ServerFacts(const std::string& path)
{
    TViewCatalogue catalogue;
    TpKDXDatabase& db = *catalogue.pKDXDatabase1;
    db.SetAliasName("");
    db.SaveDBParams = false;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.Open();
    const auto text = [](const std::string& bytes) { return FromConnectionText(bytes, "WIN1251"); };
    QJsonArray views;
    QJsonObject dependants;
    QJsonObject rows;
    QJsonObject descriptions;
    std::vector<std::string> names;
    TpKDXDataSet& list = *catalogue.qryAllViews;
    list.Open();
    for (list.First(); !list.Eof(); list.Next())
        names.push_back(list.FieldByName("NAME").AsString());
    list.Close();
    for (const auto& name : names) {
        views.append(text(name));
        QJsonArray objects;
        const auto found = catalogue.Dependants(name);
        EXPECT_TRUE(found) << found.Message;
        for (const auto& dependant : found.Value) {
            QJsonArray fields;
            for (const auto& field : dependant.Fields)
                fields.append(text(field));
            objects.append(QJsonObject{{"name", text(dependant.Name)}, {"fields", fields}});
        }
        dependants[text(name)] = objects;
        catalogue.OpenViewData(name);
        rows[text(name)] = catalogue.qryViewData->RecordCount();
        catalogue.ReleaseViewData();
        descriptions[text(name)] = text(catalogue.ReadDescription(name));
    }
    db.Close();
    return QJsonObject{{"database", QString::fromStdString(path)},
                       {"views", views},
                       {"dependants", dependants},
                       {"rows", rows},
                       {"descriptions", descriptions}};
}

// A setting from the environment, else the build's own.
std::string Setting(const char* name, const std::string& built)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : built;
}

std::string Program(const char* name, const std::string& built)
{
    const char* dir = std::getenv("QV_WALK_BINDIR");
    return dir && *dir ? std::string(dir) + "/" + name : built;
}

TEST(UserWalk, APersonsFirstMinutesWithTheWindow)
{
    // The catalogue's timers want an application object, as in the command line.
    int argc = 1;
    char name[] = "test_app_walk";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    // A fresh home: no settings, no aliases, no demo database yet.
    const fs::path home = qv::test::TempPath("-home");
    fs::create_directories(home);
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + home.string(),
        "QV_HISTORY_DIR=" + (home / "history").string(),
    };
    const fs::path shots = Setting("QV_WALK_SHOTS_DIR", QV_WALK_SHOTS);
    const std::string programFile = Program("ibquenvale", QV_PROGRAM);
    const std::string demoHelper = Program("ibquenvale-demo", QV_DEMO);
    const std::string cli = Program("ibquenvale-cli", QV_CLI);
    fs::create_directories(shots);
    for (const auto& old : fs::directory_iterator(shots))
        if (old.path().extension() == ".png")
            fs::remove(old.path());

    std::string output;
    ASSERT_EQ(qv::test::RunProgram({demoHelper}, "", &output, env), 0) << output;
    const fs::path demo = home / ".local/share/IBQuenvale/demo.fdb";
    ASSERT_TRUE(fs::exists(demo)) << output;
    AddBigView(demo.string());

    QJsonObject facts = ServerFacts(demo.string());
    facts["version"] = QUENVALE_VERSION;
    facts["newDescription"] = NewDescription;
    facts["filter"] = CyrillicFilter;
    facts["bigView"] = BigView;
    facts["scriptFile"] = QString::fromStdString((home / "check.sql").string());
    // The window connects once to a Firebird 4 server, started for the walk.
    qv::test::TestDatabase firebird4(qv::test::SharedServer(qv::test::TFirebird::Server4), Firebird4Schema);
    facts["firebird4"] = Firebird4Facts(firebird4);
    const fs::path factsFile = home / "facts.json";
    {
        std::ofstream(factsFile, std::ios::binary) << QJsonDocument(facts).toJson().toStdString();
    }

    // An X display of its own: Xvfb names the free display it took.
    TChild xvfb;
    xvfb.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
               (shots / "xvfb.log").string(), 3);
    std::string display;
    ASSERT_TRUE(xvfb.ReadLine(display, std::chrono::steady_clock::now() + std::chrono::seconds(30)))
        << "Xvfb did not start";

    std::vector<std::string> programEnv = env;
    // This process has loaded the client library by now: the program picks a
    // Firebird root of its own in the new home, as on a fresh machine.
    programEnv.insert(programEnv.end(), {"FIREBIRD=", "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "LD_PRELOAD=" + Setting("QV_WALK_LIBRARY", QV_WALK_LIBRARY),
                                         "QV_WALK_FACTS=" + factsFile.string(), "QV_WALK_SHOTS=" + shots.string(),
                                         "QV_WALK_CLI=" + cli});
    TChild program;
    program.Start({programFile}, programEnv, (shots / "ibquenvale.log").string());
    std::vector<std::string> failures;
    bool ready = false;
    bool saved = false;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(6);
    while (!ready && program.ReadLine(line, deadline)) {
        std::cout << "  walk| " << line << std::endl;
        if (line.rfind("FAIL: ", 0) == 0)
            failures.push_back(line.substr(6));
        saved = saved || line.rfind("DESCRIPTION-SAVED", 0) == 0;
        ready = line == "READY-FOR-SIGTERM";
    }
    ASSERT_TRUE(ready) << "the walk did not finish; see " << (shots / "ibquenvale.log").string();
    // The session ends: the window closes as on the user's close, saving its place.
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 0) << "the program did not end cleanly on SIGTERM";
    EXPECT_TRUE(fs::exists(home / ".config/ibquenvale.INI")) << "the window's placement was not saved";
    for (const auto& failure : failures)
        ADD_FAILURE() << failure;

    // The description typed in the window, read back from the server.
    if (saved) {
        const QJsonObject after = ServerFacts(demo.string());
        EXPECT_EQ(after["descriptions"].toObject()["ACTIVE_CUSTOMERS"].toString(), NewDescription);
    }
    kill(xvfb.pid, SIGTERM);
    xvfb.Wait(std::chrono::seconds(10));
}

} // namespace
