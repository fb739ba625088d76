/*
 * Drives the command line over one view at a time and turns what goes wrong into findings. Walk
 * takes the text `show` prints, tries it on the server, then passes it and the variants built from
 * the view's facts to Step. Step works on a fresh copy of the loaded schema: it records metadata
 * and rows, runs check, the dry run and alter in that order on the same copy, and compares each
 * outcome with that first record. Copies and facts both come from the loaded database, so nothing
 * here may alter it. The helpers reduce snapshot rows to text that can be compared.
 */
#include "tests/hostile/SchemaWalk.h"

#include "app/core/alter/StarExpansion.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/hostile/ResultSnapshot.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>

namespace qv::test {

namespace {

std::vector<std::string> Strings(const QJsonValue& value)
{
    std::vector<std::string> out;
    for (const auto& item : value.toArray())
        out.push_back(item.toString().toStdString());
    return out;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : " / ") + line;
    return text;
}

// A literal for a name inside a query of the system tables.
std::string Quoted(const std::string& text) { return "'" + ReplaceStr(text, "'", "''") + "'"; }

// Reads of the database, on a UTF8 connection of its own.
void ReadUtf8(const TSchemaDatabase& database, const std::function<void(TKDXDatabase&, TKDXTransaction&)>& read)
{
    ReadCommitted(database.Name(), database.Password(), "UTF8", read);
}

// Splits at each bar and keeps empty columns: "A||B" gives three, and an empty row gives one empty
// column. The result is never empty, so columns[0] can be read without a check.
std::vector<std::string> Columns(const std::string& row)
{
    std::vector<std::string> columns;
    std::size_t from = 0;
    for (std::size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
        columns.push_back(row.substr(from, bar - from));
    columns.push_back(row.substr(from));
    return columns;
}

// The inverse of Columns: a row that is split and joined again comes back the same.
std::string Row(const std::vector<std::string>& columns)
{
    std::string row;
    for (std::size_t i = 0; i < columns.size(); ++i)
        row += (i ? "|" : "") + columns[i];
    return row;
}

// What a row means rather than how the server keeps it, or nothing for a row
// that is only bookkeeping. A view compiled again gets new implicit domains
// (their names, the owner's usage right on them, and for a view's own columns
// their dependency rows, the domain each is typed by and its precision follow
// the compile, not the definition), and new CHECK_n triggers
// for a check option; the engine stores line breaks as CR LF.
std::string Normalised(const std::string& section, const std::string& row, const std::set<std::string>& views)
{
    // The pattern requires digits after the prefix, so RDB$12 becomes RDB$n while RDB$RELATIONS
    // stays. In the replacement text $n is not a group reference and comes out literally; a digit
    // in its place would be read as one.
    static const std::regex implicit(R"(RDB\$[0-9]+)"), check(R"(CHECK_[0-9]+)");
    std::string text = std::regex_replace(std::regex_replace(row, implicit, "RDB$n"), check, "CHECK_n");
    text = ReplaceStr(text, "\r\n", "\n");
    // An empty result marks the row as bookkeeping, and Changes drops it from both sides. This
    // looks for RDB$n, so it has to come after the replacement above.
    if (section == "privileges" && text.find("|G     |1|RDB$n|<null>|8|9") != std::string::npos)
        return {};
    auto columns = Columns(text);
    if (section == "dependencies") {
        const std::string& first = columns[0];
        // The prefix is 8 characters long and the relation's name runs from there to the last dot:
        // "RDB$n = PHONE_BOOK.PHONE_EXT" gives PHONE_BOOK. Rows for relations that are not views
        // are kept.
        if (first.compare(0, 8, "RDB$n = ") == 0 && views.count(first.substr(8, first.rfind('.') - 8)))
            return {};
    } else if (section == "fields" && columns.size() > 14 && views.count(columns[0])) {
        // The size test makes index 14 valid. Columns are blanked, not removed, so the rest keep
        // their places. Tables do not get here, so a change in these columns of a table still
        // counts.
        columns[3] = "";   // the domain it is typed by
        columns[10] = "";  // the precision, which follows how the server derives a descriptor
        columns[14] = "";  // the domain's NOT NULL, which a view column does not enforce
        text = Row(columns);
    }
    return text;
}

// The views of a snapshot.
std::set<std::string> ViewsOf(const Snapshot& snapshot)
{
    std::set<std::string> views;
    for (const auto& row : snapshot.at("sources"))
        views.insert(row.substr(0, row.find('|')));
    return views;
}

// The object a snapshot row belongs to: its first column, an implicit domain
// the relation whose field it stands for.
std::string Owner(const std::string& row)
{
    // "RDB$5 = V.F" gives V: the three characters of the separator are skipped and the name is cut
    // at the last dot. A first column without the separator is returned whole.
    std::string first = row.substr(0, row.find('|'));
    if (const auto eq = first.find(" = "); eq != std::string::npos)
        first = first.substr(eq + 3, first.rfind('.') - eq - 3);
    return first;
}

// The rows lost and gained between two snapshots, but those of `view` in the
// sections a redefinition of it rewrites.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after, const std::string& view,
                                 const std::set<std::string>& viewSections, bool normalise)
{
    std::vector<std::string> changes;
    // The views of both snapshots are pooled so that a row is normalised the same way on either
    // side, even when a view exists in only one of them.
    std::set<std::string> views = ViewsOf(before);
    views.merge(ViewsOf(after));
    for (const auto& [section, rows] : before) {
        const auto other = after.find(section);
        // These are copies because normalising and sorting rewrite them. A section that `after`
        // lacks counts as empty, so its rows come out as lost.
        std::vector<std::string> then = rows, now = other == after.end() ? std::vector<std::string>{} : other->second;
        if (normalise) {
            auto meaning = [&](const std::string& row) { return Normalised(section, row, views); };
            std::transform(then.begin(), then.end(), then.begin(), meaning);
            std::transform(now.begin(), now.end(), now.begin(), meaning);
            then.erase(std::remove(then.begin(), then.end(), std::string()), then.end());
            now.erase(std::remove(now.begin(), now.end(), std::string()), now.end());
        }
        // set_difference needs sorted ranges, and normalising may have changed the order, so
        // sorting comes last. Duplicates count: a row held twice before and once now is lost once.
        // A changed row shows up as one lost and one gained.
        std::sort(then.begin(), then.end());
        std::sort(now.begin(), now.end());
        std::vector<std::string> lost, gained;
        std::set_difference(then.begin(), then.end(), now.begin(), now.end(), std::back_inserter(lost));
        std::set_difference(now.begin(), now.end(), then.begin(), then.end(), std::back_inserter(gained));
        // A row is exempt only if its section is listed and `view` owns it; with no sections
        // listed nothing is exempt.
        const bool viewMay = viewSections.count(section) > 0;
        for (const auto& row : lost)
            if (!(viewMay && Owner(row) == view))
                changes.push_back(section + ": lost " + row);
        for (const auto& row : gained)
            if (!(viewMay && Owner(row) == view))
                changes.push_back(section + ": gained " + row);
    }
    return changes;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t limit = 12)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i)
        text += "\n    " + lines[i];
    // With the default limit, 15 lines give the first 12 and "... 3 more".
    if (lines.size() > limit)
        text += "\n    ... " + std::to_string(lines.size() - limit) + " more";
    return text;
}

// The view's stored select, blanks around it dropped.
std::string SourceOf(const Snapshot& snapshot, const std::string& view)
{
    // The bar is part of the comparison, so V1 does not match the row of V10. A view without a row
    // gives an empty text.
    for (const auto& row : snapshot.at("sources"))
        if (row.compare(0, view.size() + 1, view + "|") == 0)
            return Trim(ReplaceStr(row.substr(view.size() + 1), "\r\n", "\n"));
    return {};
}

// The views whose text changed only by the stars over `view` written out as its
// columns were (what the alteration does to a dependant when `view`'s columns
// change): for them a changed source is no finding; what they return is
// compared as for any other.
std::set<std::string> StarsWrittenOut(const Snapshot& before, const Snapshot& after, const std::string& view,
                                      const TServerNames& names)
{
    // The third column is the position, compared as a number so that 10 sorts after 2. The names
    // must be in column order because the stars are written out from them.
    std::vector<std::pair<int, std::string>> fields;
    for (const auto& row : before.at("fields")) {
        const auto c = Columns(row);
        if (c.size() > 2 && c[0] == view)
            fields.emplace_back(std::atoi(c[2].c_str()), c[1]);
    }
    std::sort(fields.begin(), fields.end());
    TStarExpansion::TColumns old{{view, {}}};
    for (const auto& [position, name] : fields)
        old[view].push_back(name);
    std::set<std::string> written;
    for (const auto& name : ViewsOf(after)) {
        // The old text, expanded with the old columns, must equal the new text once both are
        // trimmed. After any further edit the view is left out and its changed source stays a
        // finding.
        const std::string was = SourceOf(before, name), is = SourceOf(after, name);
        if (name != view && was != is && Trim(TStarExpansion::WriteOut(was, old, names).text) == is)
            written.insert(name);
    }
    return written;
}

// An isql terminator that the text does not hold.
std::string Terminator(const std::string& text)
{
    // The candidates are tried in order: a text that holds ^ but not !! gets !!.
    for (const char* t : {"^", "!!", "#~#"})
        if (text.find(t) == std::string::npos)
            return t;
    return "~~~~";
}

// Whether the server itself takes `createView` as ALTER VIEW, committed.
bool ServerAccepts(const TSchemaDatabase& database, const std::string& createView, std::string& output)
{
    // The statement is committed, so it runs on a copy and leaves `database` as it was. isql's
    // exit status decides, and `output` keeps what it printed for the finding's detail.
    const auto fresh = database.Fresh();
    const std::string term = Terminator(createView);
    return fresh->Isql("SET TERM " + term + " ;\n" + AsAlterView(createView) + "\n" + term + "\nSET TERM ; " + term +
                           "\nCOMMIT;\n",
                       output) == 0;
}

} // namespace

std::string AsAlterView(const std::string& createView)
{
    // Case and the amount of blanks do not matter: "create  view V" becomes "ALTER VIEW V". A text
    // with another head, such as CREATE OR ALTER VIEW, comes back unchanged.
    static const std::regex head(R"(^\s*create\s+view\b)", std::regex::icase);
    return std::regex_replace(createView, head, "ALTER VIEW", std::regex_constants::format_first_only);
}

std::string Describe(const TFinding& f)
{
    return f.Schema + " / " + f.View + " / " + f.Step + ": " + f.Kind + ": " + f.Detail;
}

TCliAnswer RunCli(const TSchemaServer& server, const std::vector<std::string>& args, const std::string& input)
{
    // Created on the first call and then shared by later runs of the same process.
    static const std::string history = [] {
        const std::string dir = TempPath(".history");
        std::filesystem::create_directories(dir);
        return dir;
    }();
    std::vector<std::string> argv{QV_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--json");
    std::vector<std::string> env{"QV_HISTORY_DIR=" + history};
    for (const auto& e : server.Environment())
        env.push_back(e);
    TCliAnswer answer;
    answer.ExitStatus = RunProgram(argv, input, &answer.Raw, env);
    // Output before the first brace is skipped. Without a brace, or when the JSON does not parse,
    // the object is empty: Succeeded is false and the texts are empty, while Raw and ExitStatus
    // still show what happened.
    const auto brace = answer.Raw.find('{');
    const QJsonObject doc =
        brace == std::string::npos
            ? QJsonObject()
            : QJsonDocument::fromJson(QByteArray::fromStdString(answer.Raw.substr(brace))).object();
    answer.Succeeded = doc.value("succeeded").toBool();
    answer.Errors = Strings(doc.value("errors"));
    answer.Notes = Strings(doc.value("notes"));
    answer.Message = doc.value("message").toString().toStdString();
    if (answer.Message.empty())
        answer.Message = doc.value("error").toString().toStdString();
    answer.Script = doc.value("script").toString().toStdString();
    answer.Definition = doc.value("definition").toString().toStdString();
    return answer;
}

// The server is held by reference and must outlive the walk; the schema is copied. An exception
// from Load leaves the constructor, so no half-loaded walk exists.
TSchemaWalk::TSchemaWalk(TSchemaServer& server, const TSchema& schema)
    : server_(server), schema_(schema), loaded_(server.Load(schema))
{
    // Nothing is altered between the two reads, so an object whose rows differ does so by itself,
    // for example by selecting the current time. Step passes this list to its row comparisons.
    volatile_ = Volatile(TakeResults(loaded_->Name(), loaded_->Password()),
                         TakeResults(loaded_->Name(), loaded_->Password()));
}

std::vector<std::string> TSchemaWalk::ViewsWithDependants() const
{
    std::vector<std::string> views;
    ReadUtf8(*loaded_, [&](TKDXDatabase& db, TKDXTransaction& tr) {
        // Names are trimmed because the system tables pad them with blanks, and a null system flag
        // counts as 0. A view that only depends on itself is not chosen. Sorting keeps the order
        // of the walk the same between runs.
        views = QueryRows(
            db, tr,
            "select trim(r.RDB$RELATION_NAME) from RDB$RELATIONS r "
            "where r.RDB$VIEW_BLR is not null and coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 and ("
            "exists (select 1 from RDB$DEPENDENCIES d where d.RDB$DEPENDED_ON_NAME = r.RDB$RELATION_NAME "
            "and d.RDB$DEPENDENT_NAME <> r.RDB$RELATION_NAME and d.RDB$DEPENDED_ON_TYPE in (0, 1)) "
            "or exists (select 1 from RDB$PROCEDURE_PARAMETERS p where p.RDB$RELATION_NAME = r.RDB$RELATION_NAME) "
            "or exists (select 1 from RDB$FUNCTION_ARGUMENTS a where a.RDB$RELATION_NAME = r.RDB$RELATION_NAME)) "
            "order by 1");
    });
    return views;
}

TViewFacts TSchemaWalk::Facts(const std::string& view) const
{
    TViewFacts facts;
    facts.Name = view;
    ReadUtf8(*loaded_, [&](TKDXDatabase& db, TKDXTransaction& tr) {
        // The order by position matters: Variants builds its column lists, and the reversal, from
        // this order.
        facts.Columns = QueryRows(db, tr,
                                  "select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = " +
                                      Quoted(view) + " order by RDB$FIELD_POSITION");
        const auto source =
            QueryRows(db, tr, "select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = " + Quoted(view));
        facts.Select = source.empty() ? std::string() : source.front();
    });
    return facts;
}

std::vector<TFinding> TSchemaWalk::Walk(const std::string& view)
{
    std::vector<TFinding> findings;
    auto add = [&](const std::vector<TFinding>& more) { findings.insert(findings.end(), more.begin(), more.end()); };
    const TCliAnswer shown = RunCli(server_, {loaded_->Name(), "show", view});
    std::vector<TFinding> showing;
    std::string output;
    // ServerAccepts runs only when there is a definition to try. If the server refuses the text,
    // the walk still goes on to the identity step.
    if (shown.ExitStatus != 0 || shown.Definition.empty())
        showing.push_back({schema_.Name, view, "show", finding::CommandFailed, shown.Raw});
    else if (!ServerAccepts(*loaded_, shown.Definition, output))
        showing.push_back({schema_.Name, view, "show", finding::ShowNotTakenBack, output});
    if (OnStep)
        OnStep(view, "show", showing);
    add(showing);
    // Without a definition there is no text for the identity step, so the walk of this view ends
    // after reporting.
    if (shown.Definition.empty())
        return findings;
    add(Step(view, "identity", shown.Definition, true));
    const TServerNames names = server_.Names(schema_);
    // The label decides whether the view's own rows are compared too. It must stay equal to the
    // one Variants gives, or the walk would stop checking that the added condition leaves the
    // view's rows alone.
    for (const auto& variant : Variants(names, Facts(view)))
        add(Step(view, variant.Label, variant.Text, variant.Label == "where 1 = 1"));
    return findings;
}

std::vector<TFinding> TSchemaWalk::Step(const std::string& view, const std::string& step, const std::string& text,
                                        bool keepsTheView)
{
    std::vector<TFinding> found;
    auto note = [&](const char* kind, const std::string& detail) {
        found.push_back({schema_.Name, view, step, kind, detail});
    };
    const auto db = loaded_->Fresh();
    const std::string password = db->Password();
    const Snapshot before = TakeSnapshot(db->Name(), password, "UTF8");
    const Results rowsBefore = TakeResults(db->Name(), password);
    // Strict comparison for commands that must change nothing: no normalising and no exempt view,
    // so even a renumbered implicit domain is reported.
    auto exact = [&](const Snapshot& now) { return Changes(before, now, view, {}, false); };

    const TCliAnswer check = RunCli(server_, {db->Name(), "check", view, "-"}, text);
    // Only status 2 is a finding by itself here; a plain refusal is judged later against what
    // alter does.
    if (check.ExitStatus == 2)
        note(finding::CommandFailed, "check: " + check.Raw);
    if (const auto changed = exact(TakeSnapshot(db->Name(), password, "UTF8")); !changed.empty())
        note(finding::CheckChanged, Joined(changed));

    const TCliAnswer trial = RunCli(server_, {db->Name(), "check", "--dry-run", view, "-"}, text);
    if (trial.ExitStatus == 2)
        note(finding::CommandFailed, "check --dry-run: " + trial.Raw);
    // This still compares with `before`, so a change left behind by check would be reported here
    // again.
    if (const auto changed = exact(TakeSnapshot(db->Name(), password, "UTF8")); !changed.empty())
        note(finding::DryRunChanged, Joined(changed));

    const TCliAnswer alter = RunCli(server_, {db->Name(), "alter", view, "-"}, text);
    const Snapshot after = TakeSnapshot(db->Name(), password, "UTF8");
    const Results rowsAfter = TakeResults(db->Name(), password);
    // Exit status and JSON must agree. Status 0 with an unreadable answer has Succeeded false, so
    // it lands here and the comparisons of both branches below are skipped.
    if (alter.ExitStatus == 2 || (alter.ExitStatus == 0) != alter.Succeeded) {
        note(finding::CommandFailed, "alter: " + alter.Raw);
    } else if (alter.Succeeded) {
        // The view itself may change as its new text says; nothing else may.
        const std::set<std::string> viewSections =
            step == "identity" ? std::set<std::string>{"sources"}
                               : std::set<std::string>{"sources", "fields", "view relations", "dependencies"};
        // Normalised, because a successful alteration compiles views again and renames their
        // implicit domains.
        auto changed = Changes(before, after, view, viewSections, true);
        const auto written = StarsWrittenOut(before, after, view, server_.Names(schema_));
        // A rewritten source gives one lost and one gained line, so both prefixes are handled.
        // From "sources: lost A|select ..." the name A is taken and the line is dropped if A is in
        // `written`.
        changed.erase(std::remove_if(changed.begin(), changed.end(),
                                     [&](const std::string& line) {
                                         for (const char* prefix : {"sources: lost ", "sources: gained "})
                                             if (line.rfind(prefix, 0) == 0) {
                                                 const std::string row = line.substr(std::string(prefix).size());
                                                 return written.count(row.substr(0, row.find('|'))) > 0;
                                             }
                                         return false;
                                     }),
                      changed.end());
        // When the columns may change, the view itself is named as the exception; its dependants
        // are still compared.
        const std::string rows = ResultsDifference(
            rowsBefore, rowsAfter, keepsTheView ? std::vector<std::string>{} : std::vector<std::string>{view},
            volatile_);
        // The last character is cut and the remaining line breaks get the prefix: "A\nB\n" becomes
        // "rows: A" and "rows: B" on lines of their own. It is added as a single entry, so
        // Joined's limit counts it once.
        if (!rows.empty())
            changed.push_back("rows: " + ReplaceStr(rows.substr(0, rows.size() - 1), "\n", "\n    rows: "));
        if (!changed.empty())
            note(finding::ChangedDependant, Joined(changed));
        // The sources section is exempt for the view above, so its text is compared here, without
        // regard to outer blanks or the kind of line break.
        if (step == "identity" && SourceOf(before, view) != SourceOf(after, view))
            note(finding::IdentityChangedText, "[" + SourceOf(before, view) + "] became [" + SourceOf(after, view) + "]");
        if (!check.Succeeded)
            note(finding::CheckDisagrees, Lines(check.Errors) + " " + check.Message);
    } else {
        if (const auto changed = exact(after); !changed.empty())
            note(finding::RefusalChanged, Joined(changed));
        if (const std::string rows = ResultsDifference(rowsBefore, rowsAfter, {}, volatile_); !rows.empty())
            note(finding::RefusalChanged, rows);
        std::string output;
        // The server is asked on another copy. If it accepts, the refusal was wrong; if it refuses
        // as well, the variant's text is at fault. For the identity text that refusal is already
        // reported by the "show" step.
        if (ServerAccepts(*loaded_, text, output))
            note(finding::FalseRefusal, Lines(alter.Errors) + " " + alter.Message);
        else if (step != "identity")
            note(finding::VariantRefused, output + "\n" + text);
    }
    if (trial.Succeeded != alter.Succeeded)
        note(finding::DryRunDisagrees, "dry run: " + (trial.Succeeded ? std::string("would succeed") : trial.Message) +
                                           " " + Lines(trial.Errors) + "; alter: " +
                                           (alter.Succeeded ? std::string("succeeded") : alter.Message));
    // The script gets a copy of its own because `db` has already been through alter. It must run
    // even when alter failed, but the outcome is compared only after a success, when `after` holds
    // the altered state.
    if (trial.Succeeded && !trial.Script.empty()) {
        const auto scripted = loaded_->Fresh();
        std::string output;
        if (scripted->Isql(trial.Script, output) != 0) {
            note(finding::ScriptFails, output);
        } else if (alter.Succeeded) {
            // No view or section is exempt: the altered view has to match as well. Normalising
            // evens out implicit names numbered differently in the two databases.
            const auto differs = Changes(after, TakeSnapshot(scripted->Name(), scripted->Password(), "UTF8"), "", {}, true);
            if (!differs.empty())
                note(finding::ScriptDiffers, Joined(differs));
        }
    }
    // Called even when nothing was found, so a listener sees each step.
    if (OnStep)
        OnStep(view, step, found);
    return found;
}

} // namespace qv::test
