/*
 * Alters views and keeps their old definition, description and grants in the change history, from
 * which Revert and RevertGroup bring them back. On servers with transactional definitions, Record
 * hangs itself into the engine's hooks: the old state is read at the beginning, entries are stored
 * as pending before the commit and marked done after it. Entries left pending by a broken run are
 * resolved by Settle at the start of the next one. Other servers take a simpler path in
 * AlterRecorded, which stores the entry once the view is altered. History trouble ends up in
 * notes, apart from the alteration's own verdict.
 */
#include "app/core/RecordedAlteration.h"

#include "app/core/OwnTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <map>
#include <set>

namespace qv {

namespace {

// The hooks are the recorded alteration's for one run, and given back afterwards.
class THookScope {
public:
    // Must be constructed before the hooks are replaced, since it saves what it finds. Giving them
    // back matters on an exception too: the hooks set by Record refer to its local variables,
    // which are gone once it returns.
    explicit THookScope(TViewAlterEngine& engine) : engine_(engine), saved_(engine.Hooks) {}
    ~THookScope() { engine_.Hooks = saved_; }
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;

private:
    TViewAlterEngine& engine_;
    TViewAlterEngine::THooks saved_;
};

// Puts a line break only between two texts that both hold something, so joining empty notes leaves
// no blank lines.
std::string Join(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "\n" + b;
}

} // namespace

TRecordedAlteration::TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history)
    : catalogue_(catalogue), engine_(engine), history_(history)
{
}

// Record stores entries under this key and Settle asks for them by it, so both must get it from
// here.
std::string TRecordedAlteration::DatabaseKey() const
{
    const TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
    return db.AliasName().empty() ? db.DBName() : db.AliasName();
}

// Reads the grants in a short transaction of its own, apart from the engine's. Within a running
// alteration the hooks use engine_.GrantsOf instead.
std::vector<TGrant> TRecordedAlteration::GrantRows(const std::string& viewName)
{
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "rec_version", "read_committed"});
    // Declared outside the block so that the rows outlive the query and its transaction; the grant
    // texts are built after both have ended.
    std::vector<std::vector<std::string>> rows;
    {
        TOwnTransaction transaction(tr);
        TKDXQuery q;
        q.Name = "qryHistoryGrants";
        q.ParamCheck = false;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        const std::string name = "'" + TViewCatalogue::DoubleQuotes(viewName) + "'";
        std::string sql = GrantRowsSQL;
        for (size_t at; (at = sql.find('?')) != std::string::npos;)
            sql.replace(at, 1, name);
        q.SetSQLText(sql);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            std::vector<std::string> row;
            // GrantTexts receives the five columns by position, so a NULL is kept as an empty
            // string rather than left out.
            for (int i = 0; i < 5; ++i)
                row.push_back(q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString());
            rows.push_back(std::move(row));
        }
        q.Close();
        transaction.Commit();
    }
    return GrantTexts(db.SQLDialect(), rows, catalogue_.ConnectionCodepage());
}

TOutcomeOf<std::vector<std::string>> TRecordedAlteration::Grants(const std::string& viewName)
{
    return Attempt([&] {
        std::vector<std::string> texts;
        for (const auto& row : GrantRows(viewName))
            texts.push_back(row.grant);
        return texts;
    });
}

// Any note at all counts as a failure here, even when some of the entries were settled.
TOutcome TRecordedAlteration::SettlePending()
{
    const std::string notes = Settle();
    return notes.empty() ? TOutcome::Done() : TOutcome::Failed(notes);
}

// Decides what became of entries stored before a commit whose end was not recorded. It has to run
// before a new alteration of the same views: that would change the stored text, and an entry that
// was in fact committed would no longer match and be dropped.
std::string TRecordedAlteration::Settle()
{
    const auto pending = history_.Pending(DatabaseKey());
    // The notes start with the lookup's own message, so a failed lookup is reported even though it
    // yields no entries.
    std::string notes = pending.Message;
    if (pending.Value.empty())
        return notes;
    try {
        for (const auto& entry : pending.Value) {
            // Committed exactly when the view now has the text the entry records as new.
            const bool committed = engine_.StoredViewDDL(entry.viewName) == entry.newDDL;
            // If the entry records text B as new, a view that now has B means done, and a view
            // that still has A means the entry goes.
            notes = Join(notes, (committed ? history_.MarkDone(entry.id) : history_.Drop(entry.id)).Message);
        }
    } catch (const std::exception& e) {
        notes = Join(notes, std::string("The change history's unfinished entries could not be settled: ") + e.what());
    }
    // Rolls back whatever is open in this transaction, one more reason to call Settle before the
    // alteration has begun its work.
    if (catalogue_.pKDXTransaction2->Active())
        catalogue_.pKDXTransaction2->Rollback();
    return notes;
}

// Runs `alter` with the engine's hooks set to keep the history. It relies on the engine calling
// Begun before BeforeCommit, and Committed only after a commit. `alter` returns whether the
// alteration succeeded; the result is the notes for the user, or an empty text when it did not.
std::string TRecordedAlteration::Record(const std::vector<std::string>& views, const std::function<void()>& beforeGuard,
                                        bool grouped, const std::function<bool()>& alter)
{
    // Reading the old state for the record must never stop the alteration.
    std::vector<THistoryEntry> entries(views.size());
    // Ids stored but not yet confirmed by Committed. Whatever is still here after `alter` belongs
    // to an alteration that was not committed.
    std::vector<int64_t> pending;
    std::string readFailure, note;
    for (size_t i = 0; i < views.size(); ++i) {
        entries[i].databaseKey = DatabaseKey();
        entries[i].viewName = views[i];
        entries[i].charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    }
    auto unread = [&](const std::string& view) {
        return "The old definition of " + view + " could not be read for the change history" +
               (readFailure.empty() ? std::string() : ": " + readFailure);
    };

    THookScope scope(engine_);
    engine_.Hooks.Begun = [&] {
        try {
            // All views' texts in one read, their descriptions in another.
            const std::vector<std::string> texts = engine_.StoredViewDDLs(views);
            // Builds the quoted list for the IN clause; views A and B give 'A', 'B'.
            std::string list;
            for (const auto& view : views)
                list += (list.empty() ? "'" : ", '") + TViewCatalogue::DoubleQuotes(view) + "'";
            std::map<std::string, std::string> descriptions;
            std::string user;
            for (const auto& row : engine_.ReadRows("select RDB$RELATION_NAME, RDB$DESCRIPTION, CURRENT_USER "
                                                    "from RDB$RELATIONS where RDB$RELATION_NAME in (" + list + ")")) {
                // The name comes back padded and is trimmed to match entry.viewName in the lookup
                // below. A view without a row gets an empty description.
                descriptions[TrimRight(row[0])] = row[1];
                user = TrimRight(row[2]);
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                auto& entry = entries[i];
                entry.oldDDL = texts[i];
                entry.description = descriptions[entry.viewName];
                for (const auto& grant : engine_.GrantsOf(entry.viewName))
                    entry.privileges.push_back(grant.grant);
                entry.user = user;
            }
        } catch (const std::exception& e) {
            // The error is kept instead of raised, so the alteration goes on. It counts for the
            // whole set: with one failed read, BeforeCommit stores no entry and notes each view.
            readFailure = e.what();
        }
    };
    engine_.Hooks.BeforeGuard = beforeGuard;
    // Tells the engine whether a callback was given; the callbacks passed in this class revoke and
    // grant privileges.
    engine_.Hooks.ChangesPrivileges = static_cast<bool>(beforeGuard);
    // Stores the entries while the alteration is still uncommitted. If the program stops between
    // here and Committed, the pending entry is what lets Settle find out how it ended.
    engine_.Hooks.BeforeCommit = [&] {
        int64_t group = 0;
        if (grouped) {
            const auto fresh = history_.NewGroup();
            note = fresh.Message;
            // Without a group number the set could not be reverted as one, so nothing is stored
            // and the note says why. The alteration itself continues.
            if (!fresh)
                return;
            group = fresh.Value;
        }
        std::vector<std::string> texts;
        try {
            // Reads the new texts back from the server instead of taking the editor's, because
            // Settle compares them with what the server has stored.
            texts = engine_.StoredViewDDLs(views);
        } catch (const std::exception&) {
            texts.clear();  // settled as not committed after a crash; nothing else is lost
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            auto& entry = entries[i];
            // Skips just this view. If A has an old text and B has none, A is stored and B gets a
            // note.
            if (!readFailure.empty() || entry.oldDDL.empty()) {
                note = Join(note, unread(entry.viewName));
                continue;
            }
            entry.newDDL = i < texts.size() ? texts[i] : std::string();
            entry.pending = true;
            entry.group = group;
            const auto stored = history_.Store(entry);
            // A failed store leaves only its message in the notes; there is no id to confirm or
            // drop later.
            if (stored)
                pending.push_back(stored.Value);
            note = Join(note, stored.Message);
        }
    };
    engine_.Hooks.Committed = [&] {
        for (const int64_t id : pending)
            note = Join(note, history_.MarkDone(id).Message);
        // Without this the loop after `alter` would drop the entries just marked as done.
        pending.clear();
    };
    const bool committed = alter();
    // Does nothing after a commit, as the list is empty by then. If `alter` raises, this line is
    // not reached and stored entries wait for the next Settle.
    for (const int64_t id : pending)
        history_.Drop(id);
    return committed ? note : std::string();
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::AlterRecorded(const std::string& viewName,
                                                                         const std::string& editorText,
                                                                         const std::function<void()>& beforeGuard)
{
    TRecordedOutcome outcome;
    // Assigning through the base reference fills in the engine's verdict, errors and notes and
    // leaves HistoryNote and RestoreNote untouched.
    TOutcome& alter = outcome;
    const std::string settled = Settle();
    // beforeGuard is not called on this path. Revert passes one only when definitions are
    // transactional and otherwise restores description and grants itself.
    if (!engine_.TransactionalDDL()) {
        // Definitions commit step by step here: the old state is read before, the entry stored after.
        THistoryEntry entry;
        entry.databaseKey = DatabaseKey();
        entry.viewName = viewName;
        entry.charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
        std::string readFailure;
        // A failed read is remembered and the alteration still runs; it costs only the history
        // entry.
        try {
            entry.oldDDL = catalogue_.GetViewDDL(viewName);
            entry.description = catalogue_.ReadDescription(viewName);
            for (const auto& grant : GrantRows(viewName))
                entry.privileges.push_back(grant.grant);
            entry.user = TrimRight(catalogue_.pKDXDatabase1->QueryValueAsString("select CURRENT_USER from RDB$DATABASE", 0));
        } catch (const std::exception& e) {
            readFailure = e.what();
        }
        alter = engine_.AlterView(viewName, editorText);
        // A failed alteration gets no entry.
        if (!outcome.Succeeded)
            return outcome;
        if (!readFailure.empty() || entry.oldDDL.empty())
            outcome.HistoryNote = "The old definition of " + viewName + " could not be read for the change history" +
                                  (readFailure.empty() ? std::string() : ": " + readFailure);
        else
            outcome.HistoryNote = history_.Store(entry).Message;
        outcome.HistoryNote = Join(settled, outcome.HistoryNote);
        return outcome;
    }
    // Not grouped, so the entry keeps group 0.
    const std::string note = Record({viewName}, beforeGuard, false, [&] {
        alter = engine_.AlterView(viewName, editorText);
        return outcome.Succeeded;
    });
    if (outcome.Succeeded)
        outcome.HistoryNote = Join(settled, note);
    return outcome;
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::Apply(
    const std::vector<TViewSetAlteration::TViewText>& set)
{
    return ApplyRecorded(set, {});
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::ApplyRecorded(
    const std::vector<TViewSetAlteration::TViewText>& set, const std::function<void()>& beforeGuard)
{
    TRecordedSetOutcome outcome;
    TViewSetAlteration::TSetOutcome& alter = outcome;
    const std::string settled = Settle();
    std::vector<std::string> views;
    for (const auto& item : set)
        views.push_back(item.view);
    TViewSetAlteration alteration(engine_);
    // Grouped even for a set of one view: the entries share a new group number. As in
    // AlterRecorded, the verdict is assigned through the base reference so that HistoryNote
    // survives.
    const std::string note = Record(views, beforeGuard, true, [&] {
        alter = alteration.Apply(set);
        return outcome.Succeeded;
    });
    if (outcome.Succeeded)
        outcome.HistoryNote = Join(settled, note);
    return outcome;
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::RevertGroup(const std::vector<THistoryEntry>& entries)
{
    // The old texts as one set, with every description and grant restored in the same transaction.
    std::vector<TViewSetAlteration::TViewText> set;
    for (const auto& entry : entries)
        set.push_back({entry.viewName, entry.oldDDL});
    // Runs inside the engine's transaction. The present grants are read at that point, so only
    // real differences are executed. An error from Execute is not caught here, unlike the
    // one-by-one restoring in Revert.
    return ApplyRecorded(set, [&] {
        for (const auto& entry : entries) {
            const auto present = engine_.GrantsOf(entry.viewName);
            for (const auto& sql : RestoreStatements(entry, present))
                engine_.Execute(sql);
        }
    });
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Alter(const std::string& viewName,
                                                                 const std::string& editorText)
{
    return AlterRecorded(viewName, editorText, {});
}

// Gives the statements that lead from the present grants to the recorded ones. With A and B
// recorded and B and C present, the list is the comment, the revoke of C and the grant of A; B is
// left alone.
std::vector<std::string> TRecordedAlteration::RestoreStatements(const THistoryEntry& entry,
                                                                const std::vector<TGrant>& present) const
{
    std::vector<std::string> statements;
    // Must stay the first statement, because Revert removes it by position when it restores the
    // description separately.
    statements.push_back("COMMENT ON VIEW " + catalogue_.FormatName(entry.viewName) + " IS '" +
                         TViewCatalogue::DoubleQuotes(entry.description) + "'");
    // Grants are matched by their exact text, so the same right in other wording counts as a
    // different one.
    const std::set<std::string> wanted(entry.privileges.begin(), entry.privileges.end());
    std::set<std::string> there;
    for (const auto& row : present) {
        there.insert(row.grant);
        if (!wanted.count(row.grant))
            statements.push_back(row.revoke);
    }
    // Goes through the recorded list, not the sorted set, to keep the grants in their recorded
    // order.
    for (const auto& grant : entry.privileges)
        if (!there.count(grant))
            statements.push_back(grant);
    return statements;
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Revert(const THistoryEntry& entry)
{
    if (engine_.TransactionalDDL()) {
        // Definition, description and privileges go back together or not at all.
        return AlterRecorded(entry.viewName, entry.oldDDL, [&] {
            const auto present = engine_.GrantsOf(entry.viewName);
            for (const auto& sql : RestoreStatements(entry, present))
                engine_.Execute(sql);
        });
    }
    // Goes through Alter, so the revert gets a history entry of its own and can be reverted in
    // turn. If it fails, description and grants are not touched.
    TRecordedOutcome outcome = Alter(entry.viewName, entry.oldDDL);
    if (!outcome.Succeeded)
        return outcome;
    std::string notes;
    auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : "\n") + text; };
    // Has its own try block so that a failure here does not keep the privileges from being
    // restored.
    try {
        catalogue_.SaveDescription(entry.viewName, entry.description);
    } catch (const std::exception& e) {
        note(std::string("The description could not be restored: ") + e.what());
    }
    try {
        TKDXDatabase& db = *catalogue_.pKDXDatabase1;
        // Read after the view was altered, so the comparison starts from the grants it has now.
        std::vector<std::string> statements = RestoreStatements(entry, GrantRows(entry.viewName));
        statements.erase(statements.begin());  // the description went its own way above
        // Each on its own: one grant the old definition no longer carries must not stop the rest.
        for (const auto& sql : statements) {
            TKDXTransaction tr;
            tr.SetDefaultDatabase(&db);
            tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
            // Stands outside the try block: after a failed statement the query goes first, the
            // error is noted, and the guard rolls back at the end of this round before the next
            // statement gets a new transaction.
            TOwnTransaction transaction(tr);
            try {
                TKDXQuery q;
                q.Name = "qryHistoryGrant";
                q.ParamCheck = false;
                q.SetDatabase(&db);
                q.SetTransaction(&tr);
                q.SetSQLText(sql);
                q.ExecQuery();
                q.FreeHandle();
                transaction.Commit();
            } catch (const std::exception& e) {
                note(sql + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        note(std::string("The privileges could not be restored: ") + e.what());
    }
    // Succeeded still speaks for the definition alone; what could not be restored is told only
    // here, one line per failure.
    outcome.RestoreNote = notes;
    return outcome;
}

} // namespace qv
