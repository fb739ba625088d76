// ibquenvale-cli DATABASE COMMAND [ARGS]: the catalogue and the alteration engine
// from the command line, for scripts and migrations. Same engine, same checks
// and the same error lines as the window's "Alter View".

#include "app/cli/CliHistory.h"
#include "app/cli/CliJson.h"
#include "app/cli/InsightCommands.h"
#include "app/cli/RememberedCharsets.h"
#include "app/core/AttachedFile.h"
#include "app/core/DryRun.h"
#include "app/core/Preflight.h"
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewHistory.h"
#include "app/core/ViewSetAlteration.h"
#include "app/core/ViewText.h"
#include "client/EmbeddedEngine.h"
#include "client/KDXError.h"
#include "connection/pKDXDatabase.h"
#include "platform/CharacterLocale.h"
#include "platform/CharsetText.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace {

const char* const Usage =
    "Usage: ibquenvale-cli DATABASE COMMAND [ARGS]\n"
    "\n"
    "Lists and inspects the views of a Firebird database and changes the definition\n"
    "of a view that other objects depend on.\n"
    "\n"
    "DATABASE   a local path (embedded engine), host[/port]:path, or the name of an\n"
    "           alias stored by IBQuenvale\n"
    "\n"
    "Commands:\n"
    "  views             the views of the database, one name a line\n"
    "  show VIEW         the view's CREATE VIEW text\n"
    "  deps VIEW         the objects that depend on the view and the fields each uses\n"
    "  check VIEW FILE   checks a new CREATE VIEW text (lost fields, circular\n"
    "                    definitions, whether it compiles) and changes nothing\n"
    "  check --dry-run VIEW FILE\n"
    "                    runs the whole alteration in one transaction and rolls it\n"
    "                    back: prints whether it would succeed (or its error lines)\n"
    "                    and the statements it ran as an isql script\n"
    "  alter VIEW FILE   replaces the view's definition with the text, keeping its\n"
    "                    dependants, privileges and description, and recompiles the\n"
    "                    views built on it; the old definition goes to the change\n"
    "                    history, and other attachments using the view are named\n"
    "                    on standard error first\n"
    "  apply FILE [--dry-run]\n"
    "                    redefines every view of an isql-style FILE of CREATE VIEW\n"
    "                    statements in one alteration (a renamed column and the\n"
    "                    views built on it that switch to the new name, say): the\n"
    "                    lost-field check against the final state, the views in an\n"
    "                    order where each comes after those it reads, one commit;\n"
    "                    --dry-run rolls it back and prints the isql script\n"
    "  diff VIEW FILE    a unified diff of the view's CREATE VIEW text (as show\n"
    "                    prints it) against FILE; exit 0 equal, 1 different\n"
    "  compare VIEW FILE [--rows N] [--limit N]\n"
    "                    runs the view and the select of FILE in one read-only\n"
    "                    snapshot and compares their columns and rows, and the\n"
    "                    fields each dependant reads; N examples of each side\n"
    "                    (default 10); --limit stops after N rows of each select;\n"
    "                    exit 0 same, 1 different, 2 stopped before a difference\n"
    "  graph VIEW [--depth N] [--reads] [--format dot|mermaid|json]\n"
    "                    every object that depends on the view, directly or\n"
    "                    through others, with the fields each uses; --reads adds\n"
    "                    what the view reads\n"
    "  history [VIEW]    the change history of the database (or of one view),\n"
    "                    newest first: the entry's number, its local time, the\n"
    "                    view, the user and the old text's first line\n"
    "  history show ID   one entry: the old and the new definition, and the\n"
    "                    description and privileges it recorded\n"
    "  revert ID [--dry-run]\n"
    "                    takes the entry's view (and the views altered with it)\n"
    "                    back to the recorded definition, description and\n"
    "                    privileges in one transaction, itself recorded; refused\n"
    "                    when the view has changed since the entry; --dry-run\n"
    "                    rolls it back and prints the isql script\n"
    "  FILE '-' reads the text from standard input.\n"
    "\n"
    "Options:\n"
    "  --charset NAME    the connection's character set (default: the database's\n"
    "                    own, from RDB$DATABASE), e.g. UTF8 or WIN1251\n"
    "  --json            one JSON document on standard output instead of the text\n"
    "                    (views, deps, check, alter, diff, compare, graph, history;\n"
    "                    the same facts, every field of a history entry, the same\n"
    "                    exit status)\n"
    "  --version         the program's version\n"
    "\n"
    "Environment: ISC_USER (default SYSDBA, or the alias's user) and ISC_PASSWORD\n"
    "(not needed on the embedded engine). The password is never printed or stored.\n"
    "\n"
    "Exit status: 0 on success, 1 when a check, the alteration or a revert failed or\n"
    "was refused, 2 on a usage or connection error; diff and compare as diff does: 0\n"
    "when nothing differs, 1 when something does, 2 on an error.\n";

class TCli {
public:
    TViewCatalogue catalogue;
    TViewAlterEngine engine{catalogue};
    TViewHistory history;
    TRecordedAlteration recorded{catalogue, engine, history};
    // The local database file as it was attached; changes go to no other.
    TAttachedFile attached;

    // Terminal text to the connection's character set; false when a character
    // does not fit into it.
    bool ToConnection(const std::string& terminal, std::string& out) const
    {
        const QString text = QString::fromLocal8Bit(terminal.data(), static_cast<qsizetype>(terminal.size()));
        out = ToConnectionText(text, catalogue.ConnectionCharSet());
        return FromConnectionText(out, catalogue.ConnectionCharSet()) == text;
    }
    std::string ToTerminal(const std::string& connection) const
    {
        return FromConnectionText(connection, catalogue.ConnectionCharSet()).toLocal8Bit().toStdString();
    }

    // Connects in `charset`, or when it is empty in the database's own default
    // character set: texts then reach the server as they are stored, and string
    // literals of a redefined view keep their character set. That set is read
    // from the database once attached: the attach is made in the set the last
    // run found there, and made again only where that was not it.
    void Connect(const std::string& database, const std::string& charset)
    {
        TpKDXDatabase& db = *catalogue.pKDXDatabase1;
        const auto aliases = ListAliases();
        const bool alias = database.find_first_of("/:\\") == std::string::npos &&
                           std::find(aliases.begin(), aliases.end(), database) != aliases.end();
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=" + (charset.empty() ? std::string("NONE") : charset)});
        if (alias) {
            db.SetAliasName(database);
            if (!db.ReadAlias())
                throw Exception("Alias " + database + " names no database");
        } else {
            db.SetDBName(database);
        }
        // Nothing is read from or written back to the alias store on connect.
        db.SetAliasName("");
        db.SaveDBParams = false;
        if (const char* user = std::getenv("ISC_USER"); user && *user)
            db.DBParams().SetValue(dpbUserName, user);
        if (const char* password = std::getenv("ISC_PASSWORD"); password && *password)
            db.DBParams().SetValue(dpbPassword, password);
        const TRememberedCharsets remembered;
        const std::string attached = db.DBName();
        const std::string guess = charset.empty() ? remembered.Of(attached) : charset;
        db.DBParams().SetValue(dpbLcCtype, guess.empty() ? "NONE" : guess);
        try {
            db.Open();
        } catch (const EKDXInterBaseError& e) {
            // A remembered set this server does not take is no reason to fail.
            if (!charset.empty() || guess.empty() ||
                !(e.HasEngineCode(isc_charset_not_found) || e.HasEngineCode(isc_invalid_attachment_charset)))
                throw;
            db.DBParams().SetValue(dpbLcCtype, "NONE");
            db.Open();
        }
        if (!charset.empty())
            return;
        // A set that cannot be read leaves the connection in NONE.
        const std::string own = catalogue.DatabaseCharSet();
        if (!own.empty())
            remembered.Remember(attached, own);
        const std::string wanted = own.empty() ? "NONE" : own;
        if (catalogue.ConnectionCharSet() == wanted)
            return;
        db.Close();
        db.DBParams().SetValue(dpbLcCtype, wanted);
        db.Open();
    }

    // The view's stored name for what the user typed: exact, else the one name
    // that matches without regard to letter case.
    std::string FindView(const std::string& typed)
    {
        std::string name;
        if (!ToConnection(typed, name))
            throw Exception("The view name holds characters the connection's character set cannot hold");
        const std::vector<std::string> views = ViewNames();
        if (std::find(views.begin(), views.end(), name) != views.end())
            return name;
        const Codepage cp = catalogue.ConnectionCodepage();
        std::vector<std::string> matches;
        for (const auto& view : views)
            if (UpperCase(view, cp) == UpperCase(name, cp))
                matches.push_back(view);
        if (matches.size() != 1)
            throw Exception("View " + typed + " not found");
        return matches.front();
    }

    // The view whose history is asked for: a stored view by its stored name, else
    // the name as typed (a view since dropped still has its history).
    QString HistoryView(const std::string& typed)
    {
        try {
            return FromConnectionText(FindView(typed), catalogue.ConnectionCharSet());
        } catch (const std::exception&) {
            return QString::fromLocal8Bit(typed.data(), static_cast<qsizetype>(typed.size()));
        }
    }

    // The names alone: a source the connection's set cannot carry must not stop
    // the listing (the alteration names such a character itself).
    std::vector<std::string> ViewNames()
    {
        TpKDXTransaction& tr = *catalogue.pKDXTransaction1;
        if (!tr.Active())
            tr.StartTransaction();
        TKDXQuery q;
        q.SetDatabase(catalogue.pKDXDatabase1.get());
        q.SetTransaction(&tr);
        q.SetSQLText("select RDB$RELATION_NAME from RDB$RELATIONS where RDB$FLAGS = 1 "
                     "and not (RDB$VIEW_SOURCE is null) order by RDB$RELATION_NAME");
        std::vector<std::string> names;
        for (q.ExecQuery(); !q.Eof(); q.Next())
            names.push_back(TrimRight(q.Fields(0).AsString()));
        q.Close();
        tr.Commit();
        return names;
    }
};

// A refusal the command line makes itself, in the engine's form.
TOutcome Refusal(const std::string& message, std::vector<std::string> errorLines)
{
    TOutcome outcome = TOutcome::Failed(message);
    outcome.ErrorLines = std::move(errorLines);
    return outcome;
}

std::string ReadText(const std::string& file)
{
    std::ostringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Exception("Cannot read " + file);
        text << in.rdbuf();
    }
    return text.str();
}

// Reads FILE as the alteration's text: the terminal's UTF-8 in the connection's
// set; false with the refusal written (the exit status 1) when it cannot be.
bool ReadAlterationText(TCli& cli, TCliJson& json, const std::string& file, const std::string& object,
                        const std::string& failure, std::string& text)
{
    const std::string raw = ReadText(file);
    // A NUL byte would cut the text short and bytes that are not UTF-8 would
    // arrive as replacement characters; both are refused where they stand.
    if (const auto fault = FindTextFault(raw, "UTF8")) {
        const std::string line =
            "[Error]:" + TextFaultMessage(*fault, file == "-" ? std::string("The standard input") : file);
        std::cerr << line << "\n" << cli.ToTerminal(failure) << "\n";
        // The file's name is the terminal's text: the document holds it in the connection's set.
        std::string shown;
        cli.ToConnection(line, shown);
        json.Verdict(Refusal(failure, {shown}));
        return false;
    }
    auto converted = cli.catalogue.ToConnection(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())),
                                                object);
    if (!converted) {
        std::cerr << "[Error]:" << cli.ToTerminal(converted.Message) << "\n" << cli.ToTerminal(failure) << "\n";
        json.Verdict(Refusal(failure, {"[Error]:" + converted.Message}));
        return false;
    }
    text = std::move(converted.Value);
    return true;
}

// Prints an outcome's notes, error lines and message as alter does; its exit status.
int Report(TCli& cli, TCliJson& json, const TOutcome& outcome)
{
    for (const auto& note : outcome.Notes) {
        std::cerr << cli.ToTerminal(note) << "\n";
        json.Note(note);
    }
    json.Verdict(outcome);
    if (outcome.Succeeded) {
        std::cout << cli.ToTerminal(outcome.Message) << "\n";
        return 0;
    }
    for (const auto& line : outcome.ErrorLines)
        std::cerr << cli.ToTerminal(line) << "\n";
    std::cerr << cli.ToTerminal(outcome.Message) << "\n";
    return 1;
}

// Prints a dry run as check --dry-run does: notes, the verdict (error lines
// before it on a failure) and the script; its exit status.
int ReportTrial(TCli& cli, TCliJson& json, const TDryRun::TTrialOutcome& result)
{
    json.DryRun(result);
    if (!result.Ran) {
        std::cerr << cli.ToTerminal(result.Message) << "\n";
        return 1;
    }
    for (const auto& note : result.Notes) {
        std::cerr << cli.ToTerminal(note) << "\n";
        json.Note(note);
    }
    if (!result.Succeeded)
        for (const auto& line : result.ErrorLines)
            std::cerr << cli.ToTerminal(line) << "\n";
    (result.Succeeded ? std::cout : std::cerr) << cli.ToTerminal(result.Message) << "\n";
    std::cout << cli.ToTerminal(result.Script);
    if (!result.Script.empty() && result.Script.back() != '\n')
        std::cout << "\n";
    return result.Succeeded ? 0 : 1;
}

int Apply(TCli& cli, TCliJson& json, const std::string& file, bool dryRun)
{
    const std::string failure = "Can't alter the views of " + (file == "-" ? std::string("the standard input") : file);
    std::string script;
    if (!ReadAlterationText(cli, json, file, "The text of " + file, failure, script))
        return 1;
    const auto set = TViewSetAlteration::ViewTexts(TViewSetAlteration::SplitScript(script),
                                                   cli.catalogue.pKDXDatabase1->SQLDialect());
    if (!set) {
        for (const auto& line : set.ErrorLines)
            std::cerr << cli.ToTerminal(line) << "\n";
        std::cerr << cli.ToTerminal(failure) << "\n";
        json.Verdict(Refusal(failure, set.ErrorLines));
        return 1;
    }
    std::vector<std::string> views;
    for (const auto& item : set.Value)
        views.push_back(item.view);
    json.Views("views", views);
    if (dryRun)
        return ReportTrial(cli, json, TDryRun(cli.catalogue, cli.engine).RunSet(set.Value));
    if (const TOutcome file = cli.attached.Check(); !file)
        return Report(cli, json, Refusal(failure, {"[Error]:" + file.Message}));
    const TRecordedAlteration::TRecordedSetOutcome recorded = cli.recorded.Apply(set.Value);
    if (!recorded.HistoryNote.empty()) {
        std::cerr << cli.ToTerminal(recorded.HistoryNote) << "\n";
        json.Note(recorded.HistoryNote);
    }
    if (!recorded.Order.empty())
        json.Views("order", recorded.Order);
    return Report(cli, json, recorded);
}

// revert ID [--dry-run]: the entry's views back to their recorded definitions,
// descriptions and grants through the recorded alteration's Revert (the
// window's), refused when a view has changed since the entry.
int Revert(TCli& cli, TCliJson& json, const std::string& number, bool dryRun)
{
    std::vector<THistoryEntry> entries;
    int status = 0;
    if (!TCliHistory(cli.catalogue, cli.recorded, cli.history, json).Entries(number, entries, status))
        return status;
    std::vector<std::string> views;
    for (const auto& entry : entries)
        views.push_back(entry.viewName);
    json.Views("views", views);
    if (const std::string refusal = cli.recorded.RevertRefusal(entries); !refusal.empty())
        return Report(cli, json, Refusal("Can't alter view " + views.front(), {"[Error]:" + refusal}));
    if (dryRun)
        return ReportTrial(cli, json, cli.recorded.TryRevert(entries));
    if (const TOutcome file = cli.attached.Check(); !file)
        return Report(cli, json, Refusal("Can't alter view " + views.front(), {"[Error]:" + file.Message}));
    std::string notes;
    TOutcome outcome;
    if (entries.size() > 1 || entries.front().group) {
        const TRecordedAlteration::TRecordedSetOutcome reverted = cli.recorded.RevertGroup(entries);
        notes = reverted.HistoryNote;
        if (!reverted.Order.empty())
            json.Views("order", reverted.Order);
        outcome = reverted;
    } else {
        const TRecordedAlteration::TRecordedOutcome reverted = cli.recorded.Revert(entries.front());
        notes = reverted.HistoryNote + (reverted.HistoryNote.empty() || reverted.RestoreNote.empty() ? "" : "\n") +
                reverted.RestoreNote;
        outcome = reverted;
    }
    if (!notes.empty()) {
        std::cerr << cli.ToTerminal(notes) << "\n";
        json.Note(notes);
    }
    return Report(cli, json, outcome);
}

int Run(std::vector<std::string> args, TCliJson& json)
{
    std::string charset;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (*it == "--charset") {
            if (it + 1 == args.end()) {
                std::cerr << "--charset needs a character set name\nTry ibquenvale-cli --help\n";
                return 2;
            }
            charset = UpperCaseAscii(*(it + 1));
            args.erase(it, it + 2);
            break;
        }
    TInsightOptions insight;
    if (args.size() > 1 && IsInsightCommand(args[1])) {
        std::string problem;
        if (!TakeInsightOptions(args, insight, problem)) {
            std::cerr << problem << "\nTry ibquenvale-cli --help\n";
            json.Error(problem);
            return 2;
        }
    }
    // "check --dry-run VIEW FILE", "apply FILE --dry-run" and "revert ID --dry-run":
    // the option is taken out; the rest is "check VIEW FILE", "apply FILE" or "revert ID".
    bool dryRun = false;
    if (args.size() > 2 && (args[1] == "check" || args[1] == "apply" || args[1] == "revert")) {
        const auto option = std::find(args.begin() + 2, args.end(), "--dry-run");
        if (option != args.end() && (args[1] != "check" || option == args.begin() + 2)) {
            dryRun = true;
            args.erase(option);
        }
    }
    if (args.empty() || std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        std::fputs(Usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string& command = args.size() > 1 ? args[1] : std::string();
    // "history" and "history VIEW" take what they are given; "history show ID" takes 4.
    const size_t history = args.size() > 2 && args[2] == "show" ? 4 : std::clamp<size_t>(args.size(), 2, 3);
    const size_t needed = command == "views"                                   ? 2
                          : command == "show" || command == "deps" || command == "apply" ? 3
                          : command == "revert"                                          ? 3
                          : command == "check" || command == "alter"                     ? 4
                          : command == "graph"                                           ? 3
                          : command == "diff" || command == "compare"                    ? 4
                          : command == "history"                                          ? history
                                                                                         : 0;
    if (needed == 0 || args.size() != needed) {
        const std::string problem = needed == 0 ? "Unknown command: " + command : "Wrong number of arguments for " + command;
        std::cerr << problem << "\nTry ibquenvale-cli --help\n";
        json.Error(problem);
        return 2;
    }
    json.Command(command, args[0]);

    TCli cli;
    json.Shown = [&cli](const std::string& bytes) {
        return FromConnectionText(bytes, cli.catalogue.ConnectionCharSet());
    };
    try {
        cli.Connect(args[0], charset);
    } catch (const std::exception& e) {
        const std::string plain =
            TEmbeddedEngine::SharingConflictText(e.what(), cli.catalogue.pKDXDatabase1->DBName());
        std::cerr << cli.ToTerminal(plain.empty() ? e.what() : plain) << "\n";
        json.Error(plain.empty() ? e.what() : plain);
        return 2;
    }
    cli.attached = TAttachedFile::Take(cli.catalogue.pKDXDatabase1->DBName());
    try {
        if (command == "views") {
            const std::vector<std::string> names = cli.ViewNames();
            json.Views(names);
            for (const auto& name : names)
                std::cout << cli.ToTerminal(name) << "\n";
            return 0;
        }
        if (command == "apply")
            return Apply(cli, json, args[2], dryRun);
        if (IsInsightCommand(command))
            return RunInsightCommand(cli.catalogue, json, args, insight,
                                     [&cli](const std::string& typed) { return cli.FindView(typed); });
        if (command == "revert")
            return Revert(cli, json, args[2], dryRun);
        if (command == "history") {
            TCliHistory history(cli.catalogue, cli.recorded, cli.history, json);
            if (args.size() == 4)
                return history.Show(args[3]);
            return history.List(args.size() == 3 ? cli.HistoryView(args[2]) : QString());
        }
        const std::string view = cli.FindView(args[2]);
        json.View(view);
        if (command == "show") {
            // Plain line feeds, so the text can be edited and fed back with alter.
            const std::string definition = ReplaceStr(cli.catalogue.GetViewDDL(view), "\r\n", "\n");
            json.Definition(definition);
            std::cout << cli.ToTerminal(definition) << "\n";
            return 0;
        }
        if (command == "deps") {
            const auto dependants = cli.catalogue.Dependants(view);
            if (!dependants) {
                std::cerr << cli.ToTerminal(dependants.Message) << "\n";
                json.Error(dependants.Message);
                return 1;
            }
            json.Dependants(dependants.Value);
            for (const auto& dependant : dependants.Value) {
                std::string line = dependant.Type + " " + dependant.Name + ":";
                for (size_t i = 0; i < dependant.Fields.size(); ++i)
                    line += (i ? ", " : " ") + dependant.Fields[i];
                std::cout << cli.ToTerminal(line) << "\n";
            }
            return 0;
        }
        std::string text;
        if (!ReadAlterationText(cli, json, args[3], "The new text of view " + view, "Can't alter view " + view, text))
            return 1;
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            // An empty text would recompile the view from its stored definition:
            // from a script that is a mistake, not a request.
            std::cerr << "[Error]:The new definition is empty\nCan't alter view " << cli.ToTerminal(view) << "\n";
            json.Verdict(Refusal("Can't alter view " + view, {"[Error]:The new definition is empty"}));
            return 1;
        }
        if (dryRun)
            return ReportTrial(cli, json, TDryRun(cli.catalogue, cli.engine).Run(view, text));
        if (command == "check")
            return Report(cli, json, cli.engine.CheckView(view, text));
        if (const TOutcome file = cli.attached.Check(); !file)
            return Report(cli, json, Refusal("Can't alter view " + view, {"[Error]:" + file.Message}));
        // No one to ask on the command line: the warning is printed and the alteration goes on.
        const auto uses = TPreflight(*cli.catalogue.pKDXDatabase1).OtherUses(view);
        if (!uses) {
            std::cerr << "Other attachments could not be checked: " << cli.ToTerminal(uses.Message) << "\n";
            json.Note("Other attachments could not be checked: " + uses.Message);
        } else if (const std::string warning = TPreflight::WarningText(uses.Value); !warning.empty()) {
            std::cerr << cli.ToTerminal(warning) << "\n";
            json.Note(warning);
        }
        const TRecordedAlteration::TRecordedOutcome recorded = cli.recorded.Alter(view, text);
        if (!recorded.HistoryNote.empty()) {
            std::cerr << cli.ToTerminal(recorded.HistoryNote) << "\n";
            json.Note(recorded.HistoryNote);
        }
        return Report(cli, json, recorded);
    } catch (const std::exception& e) {
        std::cerr << cli.ToTerminal(e.what()) << "\n";
        json.Error(e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        std::cout << "ibquenvale-cli " QUENVALE_VERSION "\n";
        return 0;
    }
    const auto jsonOption = std::find(args.begin(), args.end(), "--json");
    const bool asJson = jsonOption != args.end() && std::find(args.begin(), args.end(), "--help") == args.end() &&
                        std::find(args.begin(), args.end(), "-h") == args.end();
    if (jsonOption != args.end())
        args.erase(jsonOption);
    // With --json the document is all the program writes: the text goes nowhere.
    TCliJson json;
    std::ostringstream discarded;
    std::streambuf* const out = std::cout.rdbuf();
    std::streambuf* const err = std::cerr.rdbuf();
    if (asJson) {
        std::cout.rdbuf(discarded.rdbuf());
        std::cerr.rdbuf(discarded.rdbuf());
    }
    int status = 2;
    {
        // The layer's timers need an application object, though no event loop runs.
        QCoreApplication application(argc, argv);
        UseUtf8CharacterType();
        try {
            status = Run(args, json);
            json.Shown = nullptr;  // it spoke through the command's connection
        } catch (const std::exception& e) {
            // Only the client library's absence gets here (the catalogue's construction).
            std::cerr << e.what() << "\n";
            json.Shown = nullptr;
            json.Error(e.what());
        }
    }
    if (asJson) {
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
        json.Write(std::cout, status);
    }
    return status;
}
