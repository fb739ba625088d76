// ibquenvale-cli as scripts use it: the window's engine with its checks and
// error lines; --json gives the facts of the text output as one document with
// the same exit status; --version; the change history read back whatever name
// opened the database; the program working on an embedded database that
// another process has open, or saying plainly why not; and refusing to alter a
// database file that was deleted or replaced after it was attached. The
// engine's cases run on the embedded Firebird 3 and the Firebird 4 server;
// those about a local file or a stored alias, on the embedded engine.

#include "app/core/HistoryWriter.h"
#include "app/core/ViewHistory.h"
#include "client/EmbeddedEngine.h"
#include "connection/pKDXDatabase.h"
#include "platform/UserSettings.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer);
insert into T values (1, 'one', 10);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2 (ID, B) as select ID, B from V;
create view W (ID) as select ID from T;
)SQL";

const std::string LostField = "CREATE VIEW V (ID, A) AS select ID, A from T";
const std::string Wider = "CREATE VIEW V (ID, A, B) AS select ID, cast(A as varchar(20)), B from T";

// The program as a script runs it, logged in from the environment.
class CommandLineRun {
protected:
    // The program's text output (both streams) and its status.
    int Text(std::vector<std::string> args, const std::string& input, std::string& output) const
    {
        args.insert(args.begin(), QV_CLI);
        return RunProgram(args, input, &output, Environment());
    }
    // The same command with --json: the document, which must parse, and the status.
    int Json(std::vector<std::string> args, const std::string& input, QJsonObject& document) const
    {
        args.insert(args.begin(), QV_CLI);
        args.push_back("--json");
        std::string output;
        const int status = RunProgram(args, input, &output, Environment());
        QJsonParseError error{};
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(output), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << output;
        document = parsed.object();
        EXPECT_EQ(document["exitStatus"].toInt(-1), status) << output;
        return status;
    }
    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env{"QV_HISTORY_DIR=" + TestTempDir()};
        if (db)
            for (const auto& line : db->Server().LoginEnvironment())
                env.push_back(line);
        return env;
    }
    static std::string Lines(const std::string& text)
    {
        return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts).join('\n').toStdString();
    }
    // A document's notes, error lines and verdict, then a dry run's script: the text's lines.
    static std::string Verdict(const QJsonObject& document)
    {
        QStringList lines;
        for (const char* part : {"notes", "errors"})
            for (const auto& line : document[part].toArray())
                lines << line.toString();
        lines << document["message"].toString();
        return (lines.join('\n') + '\n' + document["script"].toString()).toStdString();
    }

    std::unique_ptr<TestDatabase> db;
};

// On the embedded Firebird 3 and the Firebird 4 server.
class CommandLineOn : public OnEveryServer, protected CommandLineRun {
protected:
    void SetUp() override { db = NewDatabase(Fixture); }
};

// The engine from scripts, on the embedded Firebird 3 and the Firebird 4 server.
using CommandLineEngine = OnEveryServer;

// About a file this machine attaches itself, or a stored alias: the embedded engine.
class CommandLine : public ::testing::Test, protected CommandLineRun {
protected:
    void SetUp() override { db = std::make_unique<EmbeddedDatabase>(Fixture); }
};

TEST_P(CommandLineOn, JsonHoldsTheFactsOfTheTextAndTheSameStatus)
{
    const std::string path = db->Name();
    std::string text;
    QJsonObject json;

    ASSERT_EQ(Text({path, "views"}, "", text), 0) << text;
    ASSERT_EQ(Json({path, "views"}, "", json), 0);
    EXPECT_EQ(json["command"].toString(), "views");
    EXPECT_EQ(json["database"].toString(), QString::fromStdString(path));
    EXPECT_EQ(json["views"].toVariant().toStringList().join('\n').toStdString(), Lines(text));

    ASSERT_EQ(Text({path, "deps", "v"}, "", text), 0) << text;
    EXPECT_EQ(text, "View V2: B, ID\n");
    ASSERT_EQ(Json({path, "deps", "v"}, "", json), 0);
    EXPECT_EQ(json["view"].toString(), "V");
    const QJsonArray dependants = json["dependants"].toArray();
    ASSERT_EQ(dependants.size(), 1);
    EXPECT_EQ(dependants[0].toObject(),
              (QJsonObject{{"type", "View"}, {"name", "V2"}, {"fields", QJsonArray{"B", "ID"}}}));

    // Refusals: the error lines and the verdict of the text, in order, and exit 1.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    } verdicts[] = {
        {{path, "check", "V", "-"}, LostField, 1},
        {{path, "check", "V", "-"}, Wider, 0},
        {{path, "alter", "V", "-"}, LostField, 1},
        {{path, "alter", "V", "-"}, "  \n", 1},
        {{path, "check", "--dry-run", "V", "-"}, LostField, 1},
    };
    for (const Case& c : verdicts) {
        SCOPED_TRACE(c.args[1] + " " + c.input);
        ASSERT_EQ(Text(c.args, c.input, text), c.status) << text;
        ASSERT_EQ(Json(c.args, c.input, json), c.status);
        EXPECT_EQ(json["succeeded"].toBool(), c.status == 0);
        EXPECT_EQ(Lines(Verdict(json)), Lines(text));
    }

    // A dry run that would succeed: the verdict and the statements of its script.
    ASSERT_EQ(Text({path, "check", "--dry-run", "V", "-"}, Wider, text), 0) << text;
    ASSERT_EQ(Json({path, "check", "--dry-run", "V", "-"}, Wider, json), 0);
    EXPECT_TRUE(json["dryRun"].toBool());
    EXPECT_EQ(json["message"].toString(), "The alteration of view V would succeed");
    EXPECT_TRUE(json["errors"].toArray().isEmpty());
    // The wider A is told before the verdict.
    ASSERT_EQ(json["notes"].toArray().size(), 1);
    const std::string note = json["notes"].toArray()[0].toString().toStdString();
    EXPECT_EQ(note, "[Note]: Column V.A changes type: VARCHAR(10) CHARACTER SET WIN1251 becomes VARCHAR(20) "
                    "CHARACTER SET WIN1251");
    EXPECT_EQ(text, note + "\nThe alteration of view V would succeed\n" + json["script"].toString().toStdString());
    const QJsonArray statements = json["statements"].toArray();
    ASSERT_FALSE(statements.isEmpty());
    for (const auto& statement : statements)
        EXPECT_NE(text.find(statement.toString().toStdString()), std::string::npos) << statement.toString().toStdString();

    // The alteration for real, then failures before any verdict: usage, connection.
    ASSERT_EQ(Json({path, "alter", "V", "-"}, Wider, json), 0);
    EXPECT_EQ(Lines(Verdict(json)), note + "\nSuccessfull recompile view V");
    EXPECT_EQ(Json({path, "frobnicate"}, "", json), 2);
    EXPECT_EQ(json["error"].toString(), "Unknown command: frobnicate");
    EXPECT_EQ(Json({path + ".missing", "views"}, "", json), 2);
    EXPECT_TRUE(json["error"].toString().contains("missing")) << json["error"].toString().toStdString();
}

QV_ON_EVERY_SERVER(CommandLineOn);

// The history of one database through its path and through an alias, with an
// entry the window filed under the alias before the history was keyed by the
// database's identity: newest first, in local time with its offset; one entry's
// texts; every field as JSON; an entry of another database refused.
TEST_F(CommandLine, HistoryListsAndShowsTheEntriesOfTheDatabaseWhateverNameOpenedIt)
{
    const std::string path = db->Path();
    const std::string folder = TempPath(".history");
    std::filesystem::create_directories(folder);
    const std::string config = TempPath(".config");
    TUserSettings::SetLocation(config + "/IBQuenvale/UserSettings.ini");
    WriteAliasValues("QvHistory", {"Database Name", "user_name", "lc_ctype"}, {path, "SYSDBA", "WIN1251"});
    TUserSettings::SetLocation("");
    const std::vector<std::string> env{"QV_HISTORY_DIR=" + folder, "XDG_CONFIG_HOME=" + config, "TZ=IST-5:30"};
    auto run = [&](std::vector<std::string> args, const std::string& input, std::string& output) {
        args.insert(args.begin(), QV_CLI);
        return RunProgram(args, input, &output, env);
    };
    auto document = [&](std::vector<std::string> args, int& status) {
        args.push_back("--json");
        std::string output;
        status = run(args, "", output);
        return QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
    };
    int64_t before = 0, foreign = 0;
    {
        TViewHistory history(folder);
        THistoryEntry entry;
        entry.databaseKey = "QvHistory";
        entry.viewName = "W";
        entry.oldDDL = "CREATE VIEW W (ID) AS\r\nselect ID from T where ID > 0";
        entry.newDDL = "CREATE VIEW W (ID) AS select ID from T";
        entry.charset = "WIN1251";
        entry.user = "ALICE";
        entry.time = "2026-01-02T03:04:05Z";
        before = ValueOf(history.Store(entry));
        entry.databaseKey = "/elsewhere/other.fdb";
        foreign = ValueOf(history.Store(entry));
    }
    std::string oldV, oldW, out;
    ASSERT_EQ(run({path, "show", "V"}, "", oldV), 0) << oldV;
    ASSERT_EQ(run({path, "show", "W"}, "", oldW), 0) << oldW;
    ASSERT_EQ(run({path, "alter", "V", "-"}, Wider, out), 0) << out;
    ASSERT_EQ(run({"QvHistory", "alter", "W", "-"}, "CREATE VIEW W (ID) AS select ID + 0 from T", out), 0) << out;

    std::string byPath, byAlias;
    ASSERT_EQ(run({path, "history"}, "", byPath), 0) << byPath;
    ASSERT_EQ(run({"QvHistory", "history"}, "", byAlias), 0) << byAlias;
    EXPECT_EQ(byAlias, byPath);
    const QStringList lines = QString::fromStdString(byPath).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << byPath;
    const QRegularExpression line(R"(^(\d+)  (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \+05:30  (\S+)  (\S+) *  (.*)$)");
    struct Expected {
        const char* view;
        const char* user;
        std::string firstLine;
    } expected[] = {{"W", "SYSDBA", oldW.substr(0, oldW.find('\n'))},
                    {"V", "SYSDBA", oldV.substr(0, oldV.find('\n'))},
                    {"W", "ALICE", "CREATE VIEW W (ID) AS"}};
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const auto match = line.match(lines[i]);
        ASSERT_TRUE(match.hasMatch());
        ids.push_back(match.captured(1).toLongLong());
        EXPECT_EQ(match.captured(3), expected[i].view);
        EXPECT_EQ(match.captured(4), expected[i].user);
        EXPECT_EQ(match.captured(5).toStdString(), expected[i].firstLine);
    }
    EXPECT_GT(ids[0], ids[1]);
    EXPECT_EQ(ids[2], before);
    EXPECT_TRUE(lines[2].startsWith(QString::number(before) + "  2026-01-02 08:34:05 +05:30  W")) << byPath;

    // One view's entries, by its name in any letter case; a name with none says so.
    ASSERT_EQ(run({path, "history", "v"}, "", out), 0) << out;
    EXPECT_EQ(out, lines[1].toStdString() + "\n");
    ASSERT_EQ(run({path, "history", "NO_SUCH_VIEW"}, "", out), 0) << out;
    EXPECT_EQ(out, "The change history " + folder + "/history.sqlite holds no alteration of view NO_SUCH_VIEW\n");

    // Every field of an entry in the document.
    int status = 0;
    const QJsonObject listed = document({path, "history", "W"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listed["view"].toString(), "W");
    const QJsonArray entries = listed["entries"].toArray();
    ASSERT_EQ(entries.size(), 2);
    const QJsonObject w = entries[0].toObject();
    EXPECT_EQ(w["id"].toInteger(), ids[0]);
    EXPECT_EQ(w["view"].toString(), "W");
    EXPECT_EQ(w["user"].toString(), "SYSDBA");
    EXPECT_EQ(w["oldDefinition"].toString().replace("\r\n", "\n").toStdString() + "\n", oldW);
    EXPECT_TRUE(w["newDefinition"].toString().contains("ID + 0")) << w["newDefinition"].toString().toStdString();
    EXPECT_TRUE(w["time"].toString().endsWith('Z'));
    EXPECT_TRUE(w["localTime"].toString().endsWith("+05:30"));
    EXPECT_EQ(w["charset"].toString(), "WIN1251");
    EXPECT_TRUE(w["databaseKey"].toString().contains(QString::fromStdString(path) + " created "));
    EXPECT_FALSE(w["pending"].toBool());
    EXPECT_EQ(w["group"].toInteger(), 0);
    EXPECT_TRUE(w["privileges"].isArray());
    EXPECT_GT(w["writer"].toObject()["processId"].toInteger(), 0);
    EXPECT_EQ(w["writer"].toObject()["host"].toString().toStdString(), THistoryWriter::ThisHost());
    EXPECT_EQ(entries[1].toObject()["user"].toString(), "ALICE");

    // One entry: its old and its new text.
    ASSERT_EQ(run({"QvHistory", "history", "show", std::to_string(ids[1])}, "", out), 0) << out;
    const std::string heading = "Alteration " + std::to_string(ids[1]) + " of view V, " +
                                lines[1].mid(lines[1].indexOf("  ") + 2, 26).toStdString() + ", by SYSDBA\n";
    EXPECT_EQ(out.substr(0, out.find("The new definition:\n")), heading + "The old definition:\n" + oldV) << out;
    EXPECT_NE(out.find("The new definition:\nCREATE VIEW V"), std::string::npos) << out;
    EXPECT_NE(out.find("cast(A as varchar(20))"), std::string::npos) << out;
    const QJsonObject shown = document({path, "history", "show", std::to_string(ids[1])}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown["entry"].toObject()["id"].toInteger(), ids[1]);

    // Another database's entry, a number the history does not hold, and no number.
    EXPECT_EQ(run({path, "history", "show", std::to_string(foreign)}, "", out), 1);
    EXPECT_EQ(out, "Alteration " + std::to_string(foreign) + " of the change history " + folder +
                       "/history.sqlite is not of this database\n");
    EXPECT_EQ(run({path, "history", "show", "999999"}, "", out), 1);
    EXPECT_NE(out.find("holds no alteration number 999999"), std::string::npos) << out;
    EXPECT_EQ(run({path, "history", "show", "V"}, "", out), 2);
    EXPECT_EQ(out, "Not the number of an alteration: V\nTry ibquenvale-cli --help\n");
    EXPECT_EQ(run({path, "history", "show"}, "", out), 2);
}

// An alteration of a view with every kind of dependant taken back from the
// command line: the dry run changes nothing, the revert brings back the
// definition, description and grants as they were (the metadata to the last
// row), is itself recorded, and is refused once the view has changed since.
TEST_P(CommandLineEngine, RevertTakesAViewBackToAnEntryUnlessItChangedSince)
{
    const auto file = NewDatabase(EveryDependant);
    const std::string path = file->Name();
    const std::vector<std::string> env{"QV_HISTORY_DIR=" + qv::test::HistoryDir(), "TZ=IST-5:30"};
    auto run = [&](const std::vector<std::string>& args, std::string& output, const std::string& input = {}) {
        return RunCli(*file, args, input, output, env);
    };
    const Snapshot before = WithoutDomainUsage(TakeSnapshot(*file));
    std::string out, oldV;
    ASSERT_EQ(run({path, "show", "V"}, oldV), 0) << oldV;
    ASSERT_EQ(run({path, "alter", "V", "-"}, out, WiderV), 0) << out;
    // Later changes of the description and the grants, which the revert undoes too.
    file->RunScript("comment on view V is 'changed';\nrevoke select on V from ALICE;\ngrant delete on V to CAROL;\n");
    const Snapshot altered = TakeSnapshot(*file);

    ASSERT_EQ(run({path, "history", "V"}, out), 0) << out;
    const std::string id = out.substr(0, out.find(' '));
    ASSERT_EQ(run({path, "history", "show", id}, out), 0) << out;
    EXPECT_NE(out.find("The old definition:\n" + oldV + "The new definition:\nCREATE VIEW V("), std::string::npos)
        << out;
    EXPECT_NE(out.find("The old description:\nthe view\n"), std::string::npos) << out;

    // B goes back to INTEGER in V and the views built on it, and says so first.
    const std::string told = "[Note]: Column V.B changes type: BIGINT becomes INTEGER\n"
                             "[Note]: Column V2B.B changes type: BIGINT becomes INTEGER\n"
                             "[Note]: Column V3.B changes type: BIGINT becomes INTEGER\n";
    ASSERT_EQ(run({path, "revert", id, "--dry-run"}, out), 0) << out;
    EXPECT_EQ(out.rfind(told + "The alteration of view V would succeed\n", 0), 0u) << out;
    for (const char* statement : {"ALTER VIEW V (", "COMMENT ON VIEW V IS 'the view';", "REVOKE DELETE ON V FROM ",
                                  "GRANT SELECT ON V TO ", "COMMIT;"})
        EXPECT_NE(out.find(statement), std::string::npos) << statement << "\n" << out;
    EXPECT_EQ(SnapshotDifference(altered, TakeSnapshot(*file)), "") << "the dry run changed something";

    ASSERT_EQ(run({path, "revert", id}, out), 0) << out;
    EXPECT_EQ(out, told + "Successfull recompile view V\n");
    EXPECT_EQ(SnapshotDifference(before, WithoutDomainUsage(TakeSnapshot(*file))), "");
    ASSERT_EQ(run({path, "history", "V"}, out), 0) << out;
    const QStringList lines = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << out;  // the revert, recorded so that it can be undone
    const std::string revertId = lines[0].section(' ', 0, 0).toStdString();
    const std::string revertTime = lines[0].section("  ", 1, 1).toStdString();

    // The view has changed since the entry: by the revert's own entry, then by a hand the history never saw.
    EXPECT_EQ(run({path, "revert", id}, out), 1);
    EXPECT_EQ(out, "[Error]:View V has changed since alteration " + id + " (alteration " + revertId + " of " +
                       revertTime + " altered it again)\nCan't alter view V\n");
    file->RunScript("alter view V (ID, A, B) as select ID, A, B from T where ID > 0;");
    std::string refused;
    EXPECT_EQ(run({path, "revert", revertId, "--json"}, refused), 1);
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(refused)).object();
    EXPECT_FALSE(document["succeeded"].toBool());
    EXPECT_EQ(document["errors"].toArray().at(0).toString().toStdString(),
              "[Error]:View V has changed since alteration " + revertId + " (by a change the history did not record)");
    EXPECT_EQ(document["views"].toArray().at(0).toString(), "V");
    EXPECT_EQ(run({path, "revert", "V"}, out), 2);
}

TEST_F(CommandLine, VersionNeedsNoDatabase)
{
    std::string text;
    EXPECT_EQ(Text({"--version"}, "", text), 0);
    EXPECT_EQ(text, "ibquenvale-cli " QUENVALE_VERSION "\n");
}

// This process has the file open through the embedded engine (the client
// library was loaded by it); the program and isql in child processes work on it
// at the same time.
TEST_F(CommandLine, OtherProcessesWorkOnAnEmbeddedDatabaseThatIsOpen)
{
    TKDXDatabase holder;
    TKDXTransaction tr;
    ConnectEmbedded(holder, tr, db->Path());
    tr.StartTransaction();
    EXPECT_EQ(QueryRows(holder, tr, "select count(*) from V"), std::vector<std::string>{"1"});
    std::string text;
    EXPECT_EQ(Text({db->Path(), "views"}, "", text), 0) << text;
    EXPECT_EQ(text, "V\nV2\nW\n");
    db->RunScript("insert into T values (2, 'two', 20);");
    tr.Commit();
    tr.StartTransaction();
    EXPECT_EQ(QueryRows(holder, tr, "select count(*) from V"), std::vector<std::string>{"2"});
    tr.Commit();
    holder.Close();
}

// A program on the engine's exclusive mode holds the file (isql with the
// installed configuration): the program says so and names the ways out.
TEST_F(CommandLine, AFileHeldExclusivelyIsExplained)
{
    const std::string system = TEmbeddedEngine::SystemRoot();
    ASSERT_FALSE(system.empty());
    const std::string script = "CONNECT '" + db->Path() + "' USER 'SYSDBA';\nSHELL sleep 5;\n";
    const std::string scriptFile = TempPath(".sql");
    RunProgram({"sh", "-c", "cat > " + scriptFile}, script);
    const pid_t holder = fork();
    if (holder == 0) {
        setenv("FIREBIRD", system.c_str(), 1);
        execlp(IsqlPath().c_str(), "isql-fb", "-q", "-i", scriptFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    // Until isql has attached, the program may still get in.
    std::string text;
    int status = 0;
    for (int i = 0; i < 40 && status != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = Text({db->Path(), "views"}, "", text);
    }
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(status, 2) << text;
    EXPECT_NE(text.find("is open in another program"), std::string::npos) << text;
    EXPECT_NE(text.find("Close the other program, or connect through the server as localhost:" + db->Path()),
              std::string::npos)
        << text;
}

} // namespace

// The file is renamed away (the engine keeps the one it opened, as after a
// delete) or another file put in its place while the program waits for the new
// text: the alteration is refused and nothing goes into the file it has open.
TEST_F(CommandLine, AFileDeletedOrReplacedSinceTheAttachIsNotAltered)
{
    const std::string path = db->Path();
    const std::string aside = path + ".aside";
    std::string before;
    ASSERT_EQ(Text({path, "show", "V"}, "", before), 0) << before;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        ChildProcess cli({QV_CLI, path, "alter", "V", "-", "--charset", "WIN1251"}, Environment());
        ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Rest();
        std::filesystem::rename(path, aside);
        if (replaced)
            std::ofstream(path, std::ios::binary) << "not the database";
        cli.WriteLine(Wider);
        cli.CloseInput();
        const std::string output = cli.Rest();
        EXPECT_EQ(cli.Wait(), 1) << output;
        EXPECT_NE(output.find(path + (replaced ? " was replaced by another file" : " was deleted")), std::string::npos)
            << output;
        EXPECT_NE(output.find("Can't alter view V"), std::string::npos) << output;
        std::filesystem::remove(path);
        std::filesystem::rename(aside, path);
        std::string after;
        ASSERT_EQ(Text({path, "show", "V"}, "", after), 0) << after;
        EXPECT_EQ(after, before);
    }
}

// The command line speaks the database's own set, which only the database can
// tell: it attaches in the set the run before found there, and once more where
// that was none or not it. The database numbers its attachments; a run with a
// set given attaches once by its own rule, and is the measure.
TEST_F(CommandLine, AttachesOnceInTheSetTheRunBeforeFound)
{
    EmbeddedDatabase::Options win1252;
    win1252.charset = "WIN1252";
    // The script's bytes are WIN1252: 0xDF is "ß".
    EmbeddedDatabase file("create table T (ID integer);\ncommit;\n"
                          "create view VSS (ID, S) as select ID, 'Stra\xDF" "e' from T;\n",
                          win1252, "WIN1252");
    const std::string cache = TempPath(".cache");
    const std::vector<std::string> env{HistoryDir(), "XDG_CACHE_HOME=" + cache};
    // The attachments since the last call, the count's own included.
    long last = 0;
    const auto attaches = [&](std::vector<std::string> args, const std::string& shows = {},
                              const std::string& input = {}) {
        args.insert(args.begin(), {QV_CLI, file.Path()});
        std::string output;
        EXPECT_EQ(RunProgram(args, input, &output, env), 0) << output;
        EXPECT_NE(output.find(shows), std::string::npos) << output;
        const long now = std::stol(SnapshotRows(file.Path(), "select CURRENT_CONNECTION from RDB$DATABASE").at(0));
        const long made = now - last;
        last = now;
        return made;
    };
    attaches({"views", "--charset", "WIN1252"});
    const long once = attaches({"views", "--charset", "WIN1252"});
    EXPECT_GT(attaches({"views"}), once) << "nothing remembered";
    EXPECT_EQ(attaches({"show", "VSS"}, "'Straße'"), once);
    EXPECT_EQ(attaches({"alter", "VSS", "-"}, "", "CREATE VIEW VSS (ID, S) AS select ID, 'Straße' || '!' from T"), once);
    // Remembered wrongly (another database was at the path): the set is the database's all the same.
    std::ofstream(cache + "/ibquenvale/cli-charsets", std::ios::trunc) << "UTF8\t" << file.Path() << "\n";
    EXPECT_GT(attaches({"show", "VSS"}, "'Straße'"), once);
    EXPECT_EQ(attaches({"show", "VSS"}, "'Straße'"), once);
    EXPECT_EQ(SnapshotRows(file.Path(), "select f.RDB$CHARACTER_SET_ID from RDB$RELATION_FIELDS rf join RDB$FIELDS f "
                                        "on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'VSS' "
                                        "and rf.RDB$FIELD_NAME = 'S'"),
              std::vector<std::string>{"53"})
        << "the literal's set is WIN1252";
}

// The window's engine, its checks and error lines, from scripts: refusals change
// nothing to the last dependency row, and the password is used and never shown.

TEST_P(CommandLineEngine, RunsTheSameEngineAsTheWindow)
{
    const auto file = NewDatabase(EveryDependant);
    const std::string db = file->Name();
    // The embedded engine takes any password; a server its own.
    const std::string password = Server().Remote() ? file->Password() : "pw-not-shown-417";
    const std::vector<std::string> login{"ISC_USER=SYSDBA", "ISC_PASSWORD=" + password};
    const std::string& NewV = WiderV;
    const std::string lostField = "CREATE VIEW V (ID, A) AS select ID, A from T";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shows;  // a text the output holds
    } cases[] = {
        {{"--help"}, "", 0, "Usage: ibquenvale-cli DATABASE COMMAND [ARGS]"},
        {{}, "", 2, "Usage:"},
        {{db, "frobnicate"}, "", 2, "Unknown command: frobnicate"},
        {{db, "show"}, "", 2, "Wrong number of arguments for show"},
        {{db, "views"}, "", 0, "V2A\nV2B\nV3\n"},
        {{db, "show", "v2a"}, "", 0, "CREATE VIEW V2A(\n  ID,\n  A\n)\n AS select ID, A from V"},
        {{db, "show", "ВИД_1"}, "", 0, "CREATE VIEW \"ВИД_1\"("},
        {{db, "show", "NOPE"}, "", 1, "View NOPE not found"},
        {{db, "deps", "V"}, "", 0, "V_BI"},
        {{db, "check", "V", "-"}, lostField, 1,
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\nCan't alter view V\n"},
        {{db, "check", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, A, 0 from V2A", 1,
         "[Error]:Circular View dependencies not allowed\nCan't alter view V\n"},
        {{db, "alter", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, '中', B from T", 1,
         "[Error]:The new text of view V holds the character U+4E2D, which the connection's character set WIN1251 "
         "cannot carry"},
        {{db, "alter", "V", "-"}, "  \n", 1, "[Error]:The new definition is empty"},
        {{db, "alter", "V", "/no/such/file"}, "", 1, "Cannot read /no/such/file"},
        {{db, "check", "V", "-"}, NewV, 0, "The new text passes every check for view V"},
        // The trial run: the outcome, then the statements it ran; the snapshot below stays the same.
        {{db, "check", "--dry-run", "V", "-"}, NewV, 0, "The alteration of view V would succeed\n"},
        {{db, "check", "--dry-run", "V", "-"}, NewV, 0, "ALTER VIEW V"},
        {{db, "check", "--dry-run", "V", "-"}, lostField, 1,
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\nCan't alter view V\n"},
        {{db, "check", "--dry-run", "V"}, "", 2, "Wrong number of arguments for check"},
    };
    const Snapshot before = TakeSnapshot(*file);
    for (const auto& c : cases) {
        std::vector<std::string> argv{QV_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(RunProgram(argv, c.input, &output, login), c.status) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
    }
    // A trial that would succeed reports no error lines.
    std::string trial;
    EXPECT_EQ(RunProgram({QV_CLI, db, "check", "--dry-run", "V", "-"}, NewV, &trial, login), 0) << trial;
    EXPECT_EQ(trial.find("[Error]"), std::string::npos) << trial;
    const Snapshot after = TakeSnapshot(*file);
    for (const auto& [section, rows] : before)
        EXPECT_EQ(after.at(section), rows) << section;

    // The alteration itself, from a file; the password is used and never shown.
    const std::string textFile = TempPath(".sql");
    {
        std::ofstream(textFile, std::ios::binary) << NewV;
    }
    std::string output;
    // The history goes next to the text, not into the user's data folder.
    const std::string historyDir = "QV_HISTORY_DIR=" + textFile.substr(0, textFile.rfind('/'));
    std::vector<std::string> env = login;
    env.push_back(historyDir);
    EXPECT_EQ(RunProgram({QV_CLI, db, "alter", "V", textFile}, "", &output, env), 0) << output;
    // The columns whose types change are told first.
    EXPECT_EQ(output, "[Note]: Column V.B changes type: INTEGER becomes BIGINT\n"
                      "[Note]: Column V2B.B changes type: INTEGER becomes BIGINT\n"
                      "[Note]: Column V3.B changes type: INTEGER becomes BIGINT\n"
                      "Successfull recompile view V\n");
    EXPECT_EQ(output.find(password), std::string::npos) << output;
    EXPECT_EQ(ColumnTypes(*file, "V2B"), (std::vector<std::string>{"ID|8", "B|16"}));
    EXPECT_EQ(RunProgram({QV_CLI, db + ".missing", "views"}, "", &output, login), 2);
    EXPECT_EQ(output.find(password), std::string::npos) << output;
    EXPECT_NE(output.find("missing"), std::string::npos) << output;
}

QV_ON_EVERY_SERVER(CommandLineEngine);
