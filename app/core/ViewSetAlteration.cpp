#include "app/core/ViewSetAlteration.h"

#include "app/core/ViewText.h"
#include "client/KDXError.h"
#include "platform/ScreenCursor.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qv {

namespace {

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// "SET TERM x" (any letter case and blanks): the new terminator, else empty.
std::string SetTerm(const std::string& statement)
{
    std::string words[3];
    size_t count = 0, i = 0;
    while (count < 3) {
        while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i])))
            ++i;
        if (i == statement.size())
            break;
        const size_t start = i;
        while (i < statement.size() && !std::isspace(static_cast<unsigned char>(statement[i])))
            ++i;
        words[count++] = statement.substr(start, i - start);
    }
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i])))
        ++i;
    if (count != 3 || i != statement.size() || UpperCaseAscii(words[0]) != "SET" || UpperCaseAscii(words[1]) != "TERM")
        return {};
    return words[2];
}

// Where a statement's code starts: after the blanks and comments before it.
size_t CodeStart(const std::string& statement)
{
    size_t i = 0;
    while (i < statement.size()) {
        const char c = statement[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < statement.size() && statement[i + 1] == '-') {
            const size_t end = statement.find('\n', i);
            i = end == std::string::npos ? statement.size() : end + 1;
        } else if (c == '/' && i + 1 < statement.size() && statement[i + 1] == '*') {
            const size_t end = statement.find("*/", i + 2);
            i = end == std::string::npos ? statement.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// Whether a statement holds anything but blanks and comments.
bool HoldsCode(const std::string& statement)
{
    for (size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (c == '-' && i + 1 < statement.size() && statement[i + 1] == '-') {
            i = statement.find('\n', i);
            if (i == std::string::npos)
                return false;
            continue;
        }
        if (c == '/' && i + 1 < statement.size() && statement[i + 1] == '*') {
            i = statement.find("*/", i + 2);
            if (i == std::string::npos)
                return false;
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// The BEFORE/AFTER and the events of an RDB$TRIGGER_TYPE (one to three of
// INSERT, UPDATE, DELETE, two bits each after the first).
std::string TriggerEvents(int type)
{
    std::string text = ((type + 1) & 1) == 0 ? "BEFORE" : "AFTER";
    const char* const events[] = {"", "INSERT", "UPDATE", "DELETE"};
    bool first = true;
    for (int slot = 1; slot <= 3; ++slot) {
        const int event = ((type + 1) >> (slot * 2 - 1)) & 3;
        if (!event)
            continue;
        text += std::string(first ? " " : " OR ") + events[event];
        first = false;
    }
    return text;
}

} // namespace

TViewSetAlteration::TViewSetAlteration(TViewAlterEngine& engine) : engine_(engine) {}

std::vector<TViewSetAlteration::TStatement> TViewSetAlteration::SplitScript(const std::string& script)
{
    std::vector<TStatement> statements;
    std::string terminator = ";";
    std::string current;
    int line = 1, startLine = 1;
    bool started = false;
    auto finish = [&] {
        const std::string term = SetTerm(current);
        if (!term.empty())
            terminator = term;
        else if (HoldsCode(current)) {
            // The comments before a statement are not part of it; its line is where its code starts.
            const size_t code = CodeStart(current);
            const size_t first = current.find_first_not_of(" \t\r\n");
            startLine += static_cast<int>(std::count(current.begin() + static_cast<std::ptrdiff_t>(first),
                                                     current.begin() + static_cast<std::ptrdiff_t>(code), '\n'));
            statements.push_back({Trim(current.substr(code)), startLine});
        }
        current.clear();
        started = false;
    };
    for (size_t i = 0; i < script.size();) {
        const char c = script[i];
        if (!started && !std::isspace(static_cast<unsigned char>(c))) {
            started = true;
            startLine = line;
        }
        // Literals, quoted names and comments go into the statement whole.
        auto copyUntil = [&](const std::string& end, size_t from) {
            size_t stop = script.find(end, from);
            stop = stop == std::string::npos ? script.size() : stop + end.size();
            for (size_t k = i; k < stop; ++k)
                if (script[k] == '\n')
                    ++line;
            current.append(script, i, stop - i);
            i = stop;
        };
        if (c == '\'' || c == '"') {
            // A doubled quote inside is two literals back to back: the same text.
            copyUntil(std::string(1, c), i + 1);
            continue;
        }
        if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            copyUntil("\n", i + 2);
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            copyUntil("*/", i + 2);
            continue;
        }
        if (script.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size();
            finish();
            continue;
        }
        if (c == '\n')
            ++line;
        current += c;
        ++i;
    }
    finish();
    return statements;
}

TOutcomeOf<std::vector<TViewSetAlteration::TViewText>> TViewSetAlteration::ViewTexts(
    const std::vector<TStatement>& statements, int dialect)
{
    TOutcomeOf<std::vector<TViewText>> outcome;
    std::vector<TViewText>& set = outcome.Value;
    for (const auto& statement : statements) {
        const auto header = ParseViewHeader(statement.text, dialect);
        if (!header) {
            std::string start = statement.text.substr(0, statement.text.find_first_of("\r\n"));
            if (start.size() > 40)
                start = start.substr(0, 40) + "...";
            outcome.ErrorLines.push_back("[Error]:The statement at line " + std::to_string(statement.line) +
                                         " is not a CREATE VIEW statement: " + start);
            continue;
        }
        set.push_back({header->name, statement.text});
    }
    outcome.Succeeded = outcome.ErrorLines.empty();
    return outcome;
}

void TViewSetAlteration::Check(const std::vector<TViewText>& set, std::vector<std::string>& lines)
{
    std::set<std::string> seen;
    for (const auto& item : set) {
        if (!seen.insert(item.view).second)
            lines.push_back("[Error]:View " + item.view + " is redefined twice");
        if (item.text.find('\x1A') != std::string::npos)
            lines.push_back("[Error]:The text of view " + item.view +
                            " holds characters that the connection's character set cannot hold");
        else if (const auto fault = FindTextFault(item.text, engine_.catalogue_.ConnectionCharSet()))
            lines.push_back("[Error]:" + TextFaultMessage(*fault, "The new text of view " + item.view));
        try {
            engine_.CheckHeader(item.text, engine_.QName(item.view));
        } catch (const std::exception& e) {
            lines.push_back(std::string("[Error]:") + e.what());
        }
    }
}

std::map<std::string, std::vector<std::string>> TViewSetAlteration::CommittedReads()
{
    // What every relation and procedure reads as committed, in one read: the
    // walk of each view of the set covers much of the same ground.
    std::map<std::string, std::vector<std::string>> reads;
    for (const auto& row : engine_.ReadRows(
             "select RDB$VIEW_NAME, RDB$RELATION_NAME from RDB$VIEW_RELATIONS "
             "union select RDB$DEPENDENT_NAME, RDB$DEPENDED_ON_NAME from RDB$DEPENDENCIES "
             "where RDB$DEPENDENT_TYPE in (1, 5) and RDB$DEPENDED_ON_TYPE in (0, 1, 5) "
             "union select rf.RDB$RELATION_NAME, d.RDB$DEPENDED_ON_NAME from RDB$RELATION_FIELDS rf "
             "join RDB$DEPENDENCIES d on d.RDB$DEPENDENT_NAME = rf.RDB$FIELD_SOURCE "
             "where rf.RDB$RELATION_NAME <> d.RDB$DEPENDED_ON_NAME"))
        reads[TrimRight(row[0])].push_back(TrimRight(row[1]));
    return reads;
}

void TViewSetAlteration::WalkSet(const std::string& view, const std::vector<std::string>& reads,
                                 const std::map<std::string, std::vector<std::string>>& newReads,
                                 const std::map<std::string, std::vector<std::string>>& committed,
                                 std::set<std::string>& visited)
{
    for (const auto& name : reads) {
        if (name == view)
            throw EDatabaseError("Circular View dependencies not allowed");
        if (!visited.insert(name).second)
            continue;
        const auto redefined = newReads.find(name);
        if (redefined != newReads.end()) {
            WalkSet(view, redefined->second, newReads, committed, visited);
            continue;
        }
        const auto known = committed.find(name);
        if (known != committed.end())
            WalkSet(view, known->second, newReads, committed, visited);
    }
}

std::vector<std::string> TViewSetAlteration::Recreation(const std::string& view)
{
    // What goes with a view when it is dropped: its description, its privileges
    // and the triggers on it, as the statements that give them back.
    TViewAlterEngine& e = engine_;
    std::vector<std::string> statements;
    const auto description = e.ReadRows("select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = ?", {view});
    if (!description.empty() && !description[0][0].empty())
        statements.push_back("COMMENT ON VIEW " + e.QName(view) + " IS '" +
                             TViewCatalogue::DoubleQuotes(description[0][0]) + "'");
    for (const auto& grant : e.GrantsOf(view))
        statements.push_back(grant.grant);
    for (const auto& row : e.ReadRows("select RDB$TRIGGER_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
                                      "coalesce(RDB$TRIGGER_INACTIVE, 0) from RDB$TRIGGERS where "
                                      "RDB$RELATION_NAME = ? and coalesce(RDB$SYSTEM_FLAG, 0) = 0",
                                      {view})) {
        const std::string name = TrimRight(row[0]);
        const std::string source = e.StoredText("RDB$TRIGGER_SOURCE", "RDB$TRIGGERS where RDB$TRIGGER_NAME = ?", name,
                                                "Trigger " + name);
        statements.push_back("CREATE TRIGGER " + e.QName(name) + " FOR " + e.QName(view) +
                             (row[3] == "1" ? " INACTIVE " : " ACTIVE ") + TriggerEvents(std::atoi(row[1].c_str())) +
                             " POSITION " + (row[2].empty() ? std::string("0") : row[2]) + "\n" + Trim(source));
    }
    return statements;
}

std::vector<std::string> TViewSetAlteration::DropBlockers(const std::string& view, const std::set<std::string>& dropping)
{
    // The server refuses to drop a view while anything but the views dropped
    // with it and its own triggers depends on it.
    TViewAlterEngine& e = engine_;
    std::vector<std::string> lines;
    for (const auto& row : e.ReadRows("select distinct d.RDB$DEPENDENT_NAME, d.RDB$DEPENDENT_TYPE, t.RDB$RELATION_NAME, "
                                      "rf.RDB$RELATION_NAME from RDB$DEPENDENCIES d "
                                      "left join RDB$TRIGGERS t on t.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME "
                                      "left join RDB$RELATION_FIELDS rf on rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME "
                                      "where d.RDB$DEPENDED_ON_NAME = ?",
                                      {view})) {
        const std::string dependant = TrimRight(row[0]);
        const int type = std::atoi(row[1].c_str());
        if ((type == 1 && dropping.count(dependant)) || (type == 2 && TrimRight(row[2]) == view) ||
            (type == 3 && dropping.count(TrimRight(row[3]))))
            continue;
        TDependencyGuard::TDependency d;
        d.dependent = dependant;
        d.dependentType = type;
        lines.push_back("[Error]:View " + view + " must be dropped and created again to let go of a field its view " +
                        "gives up, and " +
                        TDependencyGuard::DependantName([&e](const std::string& sql) { return e.ReadRows(sql); }, d) +
                        " depends on it: redefine it in the same file, or change it first");
    }
    return lines;
}

TViewSetAlteration::TSetOutcome TViewSetAlteration::Apply(const std::vector<TViewText>& set)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    TViewAlterEngine& e = engine_;
    e.notes_.clear();
    e.failedAtFieldCheck_ = false;
    TSetOutcome outcome;
    std::vector<std::string> names;
    for (const auto& item : set)
        names.push_back(item.view);
    std::sort(names.begin(), names.end());
    const std::string views = (names.size() == 1 ? "view " : "views ") + Joined(names);
    auto finish = [&](bool ok, std::vector<std::string> lines) {
        outcome.Succeeded = ok;
        outcome.ErrorLines = ok ? std::vector<std::string>{} : std::move(lines);
        outcome.Notes = e.notes_;
        outcome.Message = ok ? "Successfull recompile " + views : "Can't alter " + views;
        return outcome;
    };

    std::vector<std::string> lines;
    if (!e.TransactionalDDL())
        return finish(false, {"[Error]:Several views in one alteration need a server that keeps definition changes "
                              "in the transaction until commit (Firebird 3 or later)"});
    if (set.empty())
        return finish(false, {"[Error]:There is no CREATE VIEW statement to run"});
    if (e.run_)
        return finish(false, {"[Error]:An alteration is already under way"});
    Check(set, lines);
    if (!lines.empty())
        return finish(false, lines);

    TViewAlterEngine::TRun run;
    e.run_ = &run;
    struct TReset {
        TViewAlterEngine& engine;
        ~TReset() { engine.run_ = nullptr; }
    } reset{e};
    bool fieldLines = false;  // the refusal is the lost-field lines, shown as they are
    auto rollback = [&](std::vector<std::string>& to) {
        try {
            e.RollbackDDL();
        } catch (const std::exception& failure) {
            to.push_back(std::string("The rollback failed too: ") + failure.what());
        }
    };
    try {
        e.BeginOne(run);
        std::map<std::string, std::string> texts;
        for (const auto& item : set)
            texts[item.view] = item.text;
        for (const auto& name : names)
            if (e.ReadRows("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ? and RDB$VIEW_BLR is not null",
                           {name})
                    .empty())
                lines.push_back("[Error]:View " + name + " does not exist");
        if (!lines.empty())
            throw TViewAlterEngine::TLinesError(lines);

        // What each new text reads, from the text (the server can describe a text
        // only once the views it reads have their new definitions): the order, and
        // circular definitions across the whole set.
        const int dialect = e.Database().SQLDialect();
        std::map<std::string, std::vector<std::string>> newReads;
        for (const auto& name : names) {
            const auto header = ParseViewHeader(texts[name], dialect);
            newReads[name] = NamesRead(header ? header->select : texts[name], dialect);
        }
        const auto committed = CommittedReads();
        for (const auto& name : names) {
            std::set<std::string> visited;
            WalkSet(name, newReads[name], newReads, committed, visited);
        }
        outcome.Order = e.OrderViews(newReads);

        // Everything sent is read, and put into the connection's set, before the first change.
        std::vector<std::string> others;
        for (const auto& name : outcome.Order)
            if (!texts.count(name))
                others.push_back(name);
        const std::vector<std::string> otherTexts = e.StoredViewDDLs(others, &run.scope.fieldSources);
        for (const auto& source : TDependencyGuard::FieldSources([&e](const std::string& sql) { return e.ReadRows(sql); },
                                                                std::set<std::string>(names.begin(), names.end())))
            run.scope.fieldSources.insert(source);

        // Each in turn: a text of the set is proved once the views it reads are
        // defined anew; a field it gives up is fine when every dependant that used
        // it is redefined here, and those not defined anew yet get a stand-in first.
        std::set<std::string> applied, dropped;
        std::vector<std::string> recreate;  // what the dropped views had, given back at the end
        std::map<std::string, std::vector<std::string>> holds;  // redefined dependant -> fields it must let go
        size_t next = 0;
        for (const auto& name : outcome.Order) {
            run.scope.relations.insert(name);
            const std::string qname = e.QName(name);
            const auto own = texts.find(name);
            if (own == texts.end()) {
                const std::string& stored = otherTexts[next++];
                e.ExecDDL(dropped.count(name) ? stored
                                              : TViewAlterEngine::ReplaceHeader(stored, qname, "ALTER VIEW " + qname + " "));
                continue;
            }
            // A text that does not compile, or a redefined dependant whose new text
            // still uses a field its view gives up: refused by name.
            auto refuse = [&](const EKDXError& failure) {
                const std::string message = failure.what();
                std::vector<TViewAlterEngine::TLostField> still;
                if (message.find("Column unknown") != std::string::npos)
                    for (const auto& field : holds[name])
                        if (message.find(field) != std::string::npos)
                            still.push_back({name, field});
                if (!still.empty()) {
                    fieldLines = true;
                    throw TViewAlterEngine::TLinesError(e.LostFieldLines(still));
                }
                std::vector<std::string> refusal{"[Error]:The text of view " + name + " does not compile:"};
                for (const auto& line : ErrorListLines(message))
                    refusal.push_back(line);
                throw TViewAlterEngine::TLinesError(refusal);
            };
            // The names of a column list are the server's own reading of them, and
            // the definition statement below compiles the text. The server describes a
            // text only where it must: without a list, or where the view has
            // expression columns that views built on it share (whether the new text
            // keeps them expressions decides their stand-ins). A prepared select
            // expands every view under it, which along a chain costs more than the
            // definitions themselves.
            const auto header = ParseViewHeader(own->second, dialect);
            TViewAlterEngine::TProof proof;
            if (header && header->hasColumnList && e.SharedExpressionColumns(name).empty()) {
                proof.proved = true;
                proof.columns = header->columns;
                proof.plain.assign(proof.columns.size(), false);
                proof.reads = newReads[name];
            } else {
                try {
                    try {
                        proof = e.ProveText(name, own->second, false);
                    } catch (const EKDXError&) {
                        // A prepared select sees the views it reads as committed; a text that
                        // reads what this alteration has just defined anew compiles only as a
                        // definition, which sees them as they are now.
                        proof = e.ProveByTemporaryView(name, own->second, false);
                    }
                } catch (const EKDXError& failure) {
                    refuse(failure);
                }
            }
            std::vector<TViewAlterEngine::TLostField> refused;
            std::set<std::string> standIns, needDrop;
            for (const auto& lost : e.LostFields(name, proof.columns)) {
                std::string owner = lost.dependant;
                if (owner.rfind("RDB$", 0) == 0) {
                    // An expression column of a view is recorded under its implicit domain.
                    const auto rows = e.ReadRows("select RDB$RELATION_NAME from RDB$RELATION_FIELDS "
                                                 "where RDB$FIELD_SOURCE = ?",
                                                 {owner});
                    if (!rows.empty())
                        owner = TrimRight(rows[0][0]);
                }
                if (dropped.count(owner)) {
                    // Dropped with a view it reads: created again from its text, which the server checks.
                } else if (!texts.count(owner)) {
                    refused.push_back(lost);
                } else if (!applied.count(owner) && !dropped.count(owner)) {
                    needDrop.insert(owner);
                    holds[owner].push_back(lost.field);
                }
                // A dependant already defined anew no longer holds what its old text read.
            }
            if (!refused.empty()) {
                fieldLines = true;
                throw TViewAlterEngine::TLinesError(e.LostFieldLines(refused));
            }
            for (const auto& view : e.SharingViews(name, proof))
                if (!applied.count(view))
                    standIns.insert(view);
            for (const auto& view : standIns)
                if (!needDrop.count(view) && run.interim.insert(view).second)
                    e.StandIn(run, view);
            if (!needDrop.empty()) {
                // A redefined view that still reads a field this one gives up lets go of
                // it only by being dropped: within one transaction the server checks a
                // column's users before it learns of their new definitions, except of
                // those being dropped. It is created again below with its new text, and
                // the views built on it from their own, with their descriptions,
                // privileges and triggers.
                std::map<std::string, std::vector<std::string>> roots;
                for (const auto& view : needDrop)
                    roots[view] = {};
                std::vector<std::string> closure = e.OrderViews(roots);
                std::reverse(closure.begin(), closure.end());
                std::set<std::string> dropping(closure.begin(), closure.end());
                std::vector<std::string> blockers;
                for (const auto& view : closure)
                    for (auto& line : DropBlockers(view, dropping))
                        blockers.push_back(std::move(line));
                if (!blockers.empty())
                    throw TViewAlterEngine::TLinesError(blockers);
                for (const auto& view : closure)
                    for (auto& statement : Recreation(view))
                        recreate.push_back(std::move(statement));
                for (const auto& view : closure) {
                    e.ExecDDL("DROP VIEW " + e.QName(view));
                    dropped.insert(view);
                    run.scope.relations.insert(view);
                    run.scope.recreated.insert(view);
                }
            }
            try {
                e.ExecDDL(dropped.count(name)
                              ? own->second
                              : TViewAlterEngine::ReplaceHeader(own->second, qname, "ALTER VIEW " + qname + " "));
            } catch (const EKDXError& failure) {
                refuse(failure);
            }
            applied.insert(name);
        }
        for (const auto& statement : recreate)
            e.ExecDDL(statement);
        e.FinishOne(run);
        return finish(true, {});
    } catch (const TViewAlterEngine::TLinesError& failure) {
        std::vector<std::string> refusal = failure.Lines;
        rollback(refusal);
        if (!fieldLines)
            refusal.push_back(TViewAlterEngine::NothingChanged);
        return finish(false, refusal);
    } catch (const std::exception& failure) {
        const std::string message = failure.what();
        std::vector<std::string> refusal;
        rollback(refusal);
        std::string text = "[Error]:";
        if (TViewAlterEngine::IsConflict(message))
            text += "Another alteration holds " + views + " or an object this one changes; try again when it has "
                    "finished.\n";
        text += message + "\n" + TViewAlterEngine::NothingChanged;
        auto all = ErrorListLines(text);
        all.insert(all.end(), refusal.begin(), refusal.end());
        return finish(false, all);
    }
}

} // namespace qv
