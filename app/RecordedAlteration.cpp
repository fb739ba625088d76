/*
 * Wraps the engine's AlterView so that each successful alteration is offered to the change history
 * with the state the view had before. With transactional definitions the work hangs on the
 * engine's hooks, which share one entry, one pending id and one note with AlterRecorded; otherwise
 * the old state is read first and the entry stored after success. Revert feeds a recorded text
 * through the same path and then brings description and grants into line. Entries still pending
 * are settled before a new alteration begins, because settling may roll back the transaction the
 * engine uses for its definitions.
 */
#include "app/RecordedAlteration.h"

#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <set>

namespace qv {

namespace {

// The hooks are the recorded alteration's for one run, and given back afterwards.
class THookScope {
public:
    // Copies all the hooks at once, so a hook the run does not set is also back to its earlier
    // value afterwards.
    explicit THookScope(TViewAlterEngine& engine) : engine_(engine), saved_(engine.Hooks) {}
    // Runs on every way out, exceptions included. The hooks set during a run refer to local
    // variables of AlterRecorded and must not stay in the engine after it returns.
    ~THookScope() { engine_.Hooks = saved_; }
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;

private:
    TViewAlterEngine& engine_;
    TViewAlterEngine::THooks saved_;
};

// Puts a line break between two notes only when both hold text, so joining with an empty note adds
// no blank line.
std::string Join(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "\n" + b;
}

} // namespace

// The owner's own rights come with the view: they are never granted.
const char* const TRecordedAlteration::GrantRowsSQL =
    "select p.RDB$PRIVILEGE, p.RDB$RELATION_NAME, p.RDB$USER, p.RDB$USER_TYPE, p.RDB$FIELD_NAME "
    "from RDB$USER_PRIVILEGES p "
    "left join RDB$RELATIONS r on r.RDB$RELATION_NAME = p.RDB$RELATION_NAME "
    "where (p.RDB$RELATION_NAME = ? or p.RDB$USER = ?) "
    "and not (p.RDB$USER_TYPE = 8 and p.RDB$USER = r.RDB$OWNER_NAME)";

TRecordedAlteration::TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history)
    : catalogue_(catalogue), engine_(engine), history_(history)
{
}

// Entries are stored and looked up under this key, so a database opened under another alias has a
// separate history.
std::string TRecordedAlteration::DatabaseKey() const
{
    const TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
    return db.AliasName().empty() ? db.DBName() : db.AliasName();
}

// Turns rows of the five columns GrantRowsSQL selects into pairs of statements: the GRANT that
// gives a privilege and the REVOKE that takes the same one away. Both the hook's rows and those of
// GrantRows come through here, so their texts can be compared as strings.
std::vector<TRecordedAlteration::TGrant> TRecordedAlteration::GrantTexts(
    int dialect, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<TGrant> grants;
    for (const auto& r : rows) {
        const std::string grant = TViewAlterEngine::GrantStatement(dialect, r[0], r[1], r[2], std::atoi(r[3].c_str()), r[4]);
        // An empty text means that the privilege letter has no statement; such a row is neither
        // recorded nor restored.
        if (grant.empty())
            continue;
        // "GRANT x ON y TO z" and "REVOKE x ON y FROM z" differ in two words only.
        std::string revoke = "REVOKE" + grant.substr(5);
        // substr(5) has dropped the word GRANT. The search runs from the end, so a " TO " within
        // an earlier quoted name is left alone.
        const size_t to = revoke.rfind(" TO ");
        if (to != std::string::npos)
            revoke.replace(to, 4, " FROM ");
        grants.push_back({grant, revoke});
    }
    // Sorting gives the same list whatever order the server returned, and puts equal texts side by
    // side, which std::unique needs to fold them into one.
    std::sort(grants.begin(), grants.end(), [](const TGrant& a, const TGrant& b) { return a.grant < b.grant; });
    grants.erase(std::unique(grants.begin(), grants.end(),
                             [](const TGrant& a, const TGrant& b) { return a.grant == b.grant; }),
                 grants.end());
    return grants;
}

// Reads in a short transaction of its own, so the caller needs none active and none is left open.
// AlterRecorded's hook and Revert's transactional path use the engine's ReadRows instead, to see
// the rows as the alteration's transaction sees them.
std::vector<TRecordedAlteration::TGrant> TRecordedAlteration::GrantRows(const std::string& viewName)
{
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "rec_version", "read_committed"});
    tr.StartTransaction();
    std::vector<std::vector<std::string>> rows;
    try {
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
            // A null becomes an empty string: in the field column that means the privilege covers
            // the whole relation and not one column.
            for (int i = 0; i < 5; ++i)
                row.push_back(q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString());
            rows.push_back(std::move(row));
        }
        q.Close();
        tr.Commit();
    } catch (...) {
        // The rollback closes the transaction before the error goes on to the caller.
        if (tr.Active())
            tr.Rollback();
        throw;
    }
    return GrantTexts(db.SQLDialect(), rows);
}

std::vector<std::string> TRecordedAlteration::Grants(const std::string& viewName)
{
    std::vector<std::string> texts;
    for (const auto& row : GrantRows(viewName))
        texts.push_back(row.grant);
    return texts;
}

// Compares each pending entry with the view as it is stored now, then either marks it done or
// drops it. Must not run while an alteration is under way, since the rollback at its end would
// discard that work.
std::string TRecordedAlteration::SettlePending()
{
    std::vector<THistoryEntry> pending;
    std::string notes = history_.Pending(DatabaseKey(), pending);
    if (pending.empty())
        return notes;
    try {
        for (const auto& entry : pending) {
            // Committed exactly when the view now has the text the entry records as new.
            const bool committed = engine_.StoredViewDDL(entry.viewName) == entry.newDDL;
            notes = Join(notes, committed ? history_.MarkDone(entry.id) : history_.Drop(entry.id));
        }
    } catch (const std::exception& e) {
        // An exception ends the loop; entries not reached stay as they are for the next call.
        notes = Join(notes, std::string("The change history's unfinished entries could not be settled: ") + e.what());
    }
    // This is the transaction the engine's definitions run in. It is closed here so the alteration
    // that follows does not start inside the one used for reading.
    if (catalogue_.pKDXTransaction2->Active())
        catalogue_.pKDXTransaction2->Rollback();
    return notes;
}

// Two paths, chosen by whether the server keeps definitions in a transaction. A failed history
// never changes outcome.alter; it only shows in historyNote.
TRecordedAlteration::TOutcome TRecordedAlteration::AlterRecorded(const std::string& viewName,
                                                                 const std::string& editorText,
                                                                 const std::function<void()>& beforeGuard)
{
    TOutcome outcome;
    const std::string settled = SettlePending();
    THistoryEntry entry;
    entry.databaseKey = DatabaseKey();
    entry.viewName = viewName;
    entry.charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    std::string readFailure;

    // This path does not call beforeGuard, so a caller that passes one must have seen
    // TransactionalDDL() return true, as Revert does.
    if (!engine_.TransactionalDDL()) {
        // Definitions commit step by step here: the old state is read before, the entry stored after.
        try {
            entry.oldDDL = catalogue_.GetViewDDL(viewName);
            entry.description = catalogue_.ReadDescription(viewName);
            entry.privileges = Grants(viewName);
            entry.user = TrimRight(catalogue_.pKDXDatabase1->QueryValueAsString("select CURRENT_USER from RDB$DATABASE", 0));
        } catch (const std::exception& e) {
            readFailure = e.what();
        }
        // Runs even when reading the old state failed; the failure is reported only once the
        // alteration has succeeded.
        outcome.alter = engine_.AlterView(viewName, editorText);
        if (!outcome.alter.Succeeded)
            return outcome;
        if (!readFailure.empty() || entry.oldDDL.empty())
            outcome.historyNote = "The old definition of " + viewName + " could not be read for the change history" +
                                  (readFailure.empty() ? std::string() : ": " + readFailure);
        else
            outcome.historyNote = history_.Store(entry);
        outcome.historyNote = Join(settled, outcome.historyNote);
        return outcome;
    }

    THookScope scope(engine_);
    // Nonzero only when an entry was stored as pending and accepted by the history; the Committed
    // hook and the failure branch act on nothing else.
    int64_t pendingId = 0;
    std::string note;
    // Reading the old state for the record must never stop the alteration.
    engine_.Hooks.Begun = [&] {
        try {
            entry.oldDDL = engine_.StoredViewDDL(viewName);
            const auto description = engine_.ReadRows(
                "select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = ?", {viewName});
            entry.description = description.empty() ? std::string() : description[0][0];
            for (const auto& grant : GrantTexts(catalogue_.pKDXDatabase1->SQLDialect(),
                                                engine_.ReadRows(GrantRowsSQL, {viewName, viewName})))
                entry.privileges.push_back(grant.grant);
            const auto user = engine_.ReadRows("select CURRENT_USER from RDB$DATABASE");
            entry.user = user.empty() ? std::string() : TrimRight(user[0][0]);
        } catch (const std::exception& e) {
            readFailure = e.what();
        }
    };
    engine_.Hooks.BeforeGuard = beforeGuard;
    // True only for a revert on this path; a plain Alter passes an empty function.
    engine_.Hooks.ChangesPrivileges = static_cast<bool>(beforeGuard);
    engine_.Hooks.BeforeCommit = [&] {
        // An entry without the old text could not be reverted to, so none is stored and the note
        // says why.
        if (!readFailure.empty() || entry.oldDDL.empty()) {
            note = "The old definition of " + viewName + " could not be read for the change history" +
                   (readFailure.empty() ? std::string() : ": " + readFailure);
            return;
        }
        try {
            entry.newDDL = engine_.StoredViewDDL(viewName);
        } catch (const std::exception&) {
            entry.newDDL.clear();  // settled as not committed after a crash; nothing else is lost
        }
        entry.pending = true;
        note = history_.Store(entry, &pendingId);
        // A note from Store means the entry was not recorded, so there is no id to mark or drop
        // later.
        if (!note.empty())
            pendingId = 0;
    };
    engine_.Hooks.Committed = [&] {
        if (pendingId)
            note = history_.MarkDone(pendingId);
    };
    outcome.alter = engine_.AlterView(viewName, editorText);
    if (!outcome.alter.Succeeded) {
        // The entry was stored but the alteration did not succeed. If the drop fails too,
        // SettlePending later compares the entry's new text with the view.
        if (pendingId)
            history_.Drop(pendingId);
        return outcome;
    }
    outcome.historyNote = Join(settled, note);
    return outcome;
}

TRecordedAlteration::TOutcome TRecordedAlteration::Alter(const std::string& viewName, const std::string& editorText)
{
    return AlterRecorded(viewName, editorText, {});
}

// Works out the difference between two sets of GRANT texts. With A and B recorded and B and C
// present, the result is the description, the REVOKE of C, then the GRANT of A; B is left
// untouched. The description always comes first, which Revert relies on.
std::vector<std::string> TRecordedAlteration::RestoreStatements(const THistoryEntry& entry,
                                                                const std::vector<TGrant>& present) const
{
    std::vector<std::string> statements;
    statements.push_back("COMMENT ON VIEW " + catalogue_.FormatName(entry.viewName) + " IS '" +
                         TViewCatalogue::DoubleQuotes(entry.description) + "'");
    const std::set<std::string> wanted(entry.privileges.begin(), entry.privileges.end());
    std::set<std::string> there;
    for (const auto& row : present) {
        there.insert(row.grant);
        if (!wanted.count(row.grant))
            statements.push_back(row.revoke);
    }
    for (const auto& grant : entry.privileges)
        if (!there.count(grant))
            statements.push_back(grant);
    return statements;
}

// Takes the view to entry.oldDDL, the text from before the recorded alteration. Without
// transactional definitions the later steps run separately, and what fails there goes into
// restoreNote while the alteration stands.
TRecordedAlteration::TOutcome TRecordedAlteration::Revert(const THistoryEntry& entry)
{
    if (engine_.TransactionalDDL()) {
        // Definition, description and privileges go back together or not at all.
        return AlterRecorded(entry.viewName, entry.oldDDL, [&] {
            // The present grants are read inside the alteration's transaction, so the difference
            // is taken from what that transaction holds at this moment.
            const auto present = GrantTexts(catalogue_.pKDXDatabase1->SQLDialect(),
                                            engine_.ReadRows(GrantRowsSQL, {entry.viewName, entry.viewName}));
            for (const auto& sql : RestoreStatements(entry, present))
                engine_.Execute(sql);
        });
    }
    TOutcome outcome = Alter(entry.viewName, entry.oldDDL);
    // With the old text not in place, description and grants stay as they are.
    if (!outcome.alter.Succeeded)
        return outcome;
    std::string notes;
    auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : "\n") + text; };
    try {
        catalogue_.SaveDescription(entry.viewName, entry.description);
    } catch (const std::exception& e) {
        note(std::string("The description could not be restored: ") + e.what());
    }
    try {
        TKDXDatabase& db = *catalogue_.pKDXDatabase1;
        // The grants are read after the alteration, so that any it changed are part of the
        // difference.
        std::vector<std::string> statements = RestoreStatements(entry, GrantRows(entry.viewName));
        statements.erase(statements.begin());  // the description went its own way above
        // Each on its own: one grant the old definition no longer carries must not stop the rest.
        for (const auto& sql : statements) {
            TKDXTransaction tr;
            tr.SetDefaultDatabase(&db);
            // With nowait a lock held by another transaction fails this one statement at once and
            // does not stall the revert.
            tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
            tr.StartTransaction();
            try {
                TKDXQuery q;
                q.Name = "qryHistoryGrant";
                q.ParamCheck = false;
                q.SetDatabase(&db);
                q.SetTransaction(&tr);
                q.SetSQLText(sql);
                q.ExecQuery();
                q.FreeHandle();
                tr.Commit();
            } catch (const std::exception& e) {
                if (tr.Active())
                    tr.Rollback();
                // The note names the statement, so the user can run it by hand.
                note(sql + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        note(std::string("The privileges could not be restored: ") + e.what());
    }
    outcome.restoreNote = notes;
    return outcome;
}

} // namespace qv
