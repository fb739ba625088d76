/*
 * Alters views through the engine while a listener, THistoryListener, writes the history as the
 * engine calls it: Begun collects the old state, BeforeGuard adds a revert's statements,
 * BeforeCommit stores pending entries and Committed marks them done. An alteration first asks for
 * the database key and settles older entries under it, then goes through Record, which owns the
 * listener. A revert is the same alteration with the old text, plus a callback that restores
 * descriptions and grants. Where the engine succeeds without calling BeforeGuard, Revert restores
 * them afterwards, in separate transactions.
 */
#include "app/core/RecordedAlteration.h"

#include "app/core/DatabaseIdentity.h"
#include "app/core/OwnTransaction.h"
#include "app/core/PendingSettlement.h"
#include "platform/Conversions.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace qv {

namespace {

// A note added once: the same failure of the history (one per view, one per
// entry marked done) is news once.
std::string Join(const std::string& a, const std::string& b)
{
    // Both texts are wrapped in line breaks so that only whole lines match: "ab" is not found in
    // "abc", but "y" is found in "x\ny" and is not added again. An empty b leaves a as it is.
    if (b.empty() || ("\n" + a + "\n").find("\n" + b + "\n") != std::string::npos)
        return a;
    return a.empty() ? b : a + "\n" + b;
}

// The history's part in one alteration: the old state read before the first
// change, the entries stored pending just before the commit and marked done
// after it (or, where the alteration has no transaction to join, stored once it
// has committed).
class THistoryListener final : public TAlterListener {
public:
    // The callback is kept by reference, so the function passed in must live as long as the
    // listener; Record's parameter does.
    THistoryListener(TViewHistory& history, std::vector<THistoryEntry> entries, bool grouped,
                     const std::function<void(TAlterSession&)>& beforeGuard)
        : history_(history), entries_(std::move(entries)), grouped_(grouped), beforeGuard_(beforeGuard)
    {
    }
    // Committed empties pending_, so this loop finds ids only when the alteration ended without
    // reaching it.
    ~THistoryListener() override
    {
        // Not committed: the pending entries go.
        for (const int64_t id : pending_)
            history_.Drop(id);
    }

    void Begun(TAlterSession& session) override
    {
        // Reading the old state for the record must never stop the alteration.
        TCatalogueReads::TAttachment attachment;
        // Any failure in here is kept as text in readFailure_, and Store then skips all the
        // entries, including those already filled before the failure. A half-read old state is
        // therefore never recorded.
        try {
            TCatalogueReads& reads = session.Reads();
            attachment = reads.Attachment();
            std::vector<std::string> views;
            for (const auto& entry : entries_)
                views.push_back(entry.viewName);
            // All views' texts in one read, their descriptions in another.
            const auto texts = reads.StoredViews(views);
            std::map<std::string, std::string> descriptions;
            for (auto& [view, description] : reads.Descriptions(views))
                descriptions[view] = std::move(description);
            // texts is matched to entries by position, so StoredViews has to answer in the order
            // of the names it was given. The descriptions are matched by view name instead, and a
            // view without one gets an empty text.
            for (size_t i = 0; i < entries_.size(); ++i) {
                auto& entry = entries_[i];
                entry.oldDDL = reads.ViewStatement(texts[i], TCatalogueReads::TVerb::Create);
                entry.description = descriptions[entry.viewName];
                for (const auto& grant : reads.Grants(entry.viewName))
                    entry.privileges.push_back(grant.grant);
                entry.user = attachment.user;
            }
        } catch (const std::exception& e) {
            readFailure_ = e.what();
        }
        // The attachment the entries' writer holds while it may commit; without
        // it, only the process tells whether the writer is gone.
        try {
            const int64_t number = StrToInt64(attachment.connection);
            for (auto& entry : entries_)
                entry.writer.attachment = number;
        } catch (const std::exception&) {
        }
    }
    void BeforeGuard(TAlterSession& session) override
    {
        // An empty callback means a plain alteration, which has nothing to restore.
        if (!beforeGuard_)
            return;
        beforeGuard_(session);
        // Set only after the callback has returned. If it throws, the flag stays false and the
        // exception goes on to the engine.
        restoredInside_ = true;
    }
    // Only a revert carries a callback, and its statements may include grants and revokes.
    bool ChangesPrivileges() const override { return static_cast<bool>(beforeGuard_); }
    void BeforeCommit(TAlterSession& session) override
    {
        // Read through the session once the alteration has done its work, so these are the new
        // definitions as its own transaction sees them. One failure clears the whole list, so a
        // group never has the new text of some views and not of others.
        std::vector<std::string> texts;
        try {
            TCatalogueReads& reads = session.Reads();
            std::vector<std::string> views;
            for (const auto& entry : entries_)
                views.push_back(entry.viewName);
            for (const auto& view : reads.StoredViews(views))
                texts.push_back(reads.ViewStatement(view, TCatalogueReads::TVerb::Create));
        } catch (const std::exception&) {
            texts.clear();  // settled as not committed after a crash; nothing else is lost
        }
        Store(texts, true);
    }
    void Committed() override
    {
        // BeforeCommit did not run, so there was no moment before the commit to store anything.
        // The entries go in as finished, with an empty newDDL, and RevertRefusal later turns down
        // an entry without that text.
        if (!stored_) {
            Store({}, false);
            return;
        }
        for (const int64_t id : pending_)
            note_ = Join(note_, history_.MarkDone(id).Message);
        // Cleared even where MarkDone failed: the alteration has committed, so the destructor must
        // not drop its entries. One that could not be marked stays pending in the history for a
        // later settlement.
        pending_.clear();
    }

    const std::string& Note() const { return note_; }
    bool RestoredInside() const { return restoredInside_; }

private:
    // Stores one entry per view and collects the notes of those that could not be stored. A
    // failure here is never thrown by this method's own checks, only noted, so the alteration goes
    // on.
    void Store(const std::vector<std::string>& newTexts, bool pending)
    {
        // Set before anything can fail. When NewGroup gives no number, Committed still sees the
        // attempt as made and does not store the entries a second time.
        stored_ = true;
        int64_t group = 0;
        if (grouped_) {
            const auto fresh = history_.NewGroup();
            note_ = fresh.Message;
            if (!fresh)
                return;
            group = fresh.Value;
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            auto& entry = entries_[i];
            // Without its old text an entry could not be reverted to, so it is left out and the
            // note names the view. The other views of the group are still stored.
            if (!readFailure_.empty() || entry.oldDDL.empty()) {
                note_ = Join(note_, "The old definition of " + entry.viewName +
                                        " could not be read for the change history" +
                                        (readFailure_.empty() ? std::string() : ": " + readFailure_));
                continue;
            }
            // newTexts is either empty or parallel to the entries; where it has no text for this
            // view, newDDL becomes empty.
            entry.newDDL = i < newTexts.size() ? newTexts[i] : std::string();
            entry.pending = pending;
            entry.group = group;
            const auto stored = history_.Store(entry);
            // Only pending entries need a later MarkDone or Drop, so the ids of finished ones are
            // not kept.
            if (stored && pending)
                pending_.push_back(stored.Value);
            note_ = Join(note_, stored.Message);
        }
    }

    TViewHistory& history_;
    std::vector<THistoryEntry> entries_;
    const bool grouped_;
    const std::function<void(TAlterSession&)>& beforeGuard_;
    // readFailure_ is why the old state could not be read, empty when it could; note_ gathers what
    // the caller is told, one line per distinct message.
    std::string readFailure_, note_;
    std::vector<int64_t> pending_;
    bool stored_ = false;
    bool restoredInside_ = false;
};

} // namespace

TRecordedAlteration::TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history)
    : catalogue_(catalogue), engine_(engine), history_(history)
{
}

// Asks the server for the identity and files older entries under it on the way. Any exception
// leads to the fallback: the alias, or the database path when the alias is empty.
std::string TRecordedAlteration::DatabaseKey()
{
    TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
    try {
        // Asked each time (two answers of the server): the window connects again,
        // maybe to a database restored under the same name.
        const TDatabaseIdentity identity = TDatabaseIdentity::Of(db);
        // A failure to adopt is the history's, which the alteration's record reports anyway.
        history_.Adopt(identity.Key(), identity.FormerKeys);
        return identity.Key();
    } catch (const std::exception&) {
        // Not attached: nothing is recorded or settled under any key.
        return db.AliasName().empty() ? db.DBName() : db.AliasName();
    }
}

// The reader and its transaction end with this call, so the callback must copy out what it needs,
// as GrantRows does. If it throws, the commit is skipped and the exception reaches the caller.
void TRecordedAlteration::ReadCommitted(const std::function<void(TCatalogueReads&)>& read)
{
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "rec_version", "read_committed"});
    TOwnTransaction transaction(tr);
    TTransactionReader reader(db, tr);
    TCatalogueReads reads(reader, catalogue_, TServerVersion::Of(db));
    read(reads);
    transaction.Commit();
}

// Lets the server's error through: Grants turns it into a failed outcome and RestoreAfter into a
// note.
std::vector<TGrant> TRecordedAlteration::GrantRows(const std::string& viewName)
{
    std::vector<TGrant> grants;
    ReadCommitted([&](TCatalogueReads& reads) { grants = reads.Grants(viewName); });
    return grants;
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

TOutcome TRecordedAlteration::SettlePending()
{
    const std::string notes = Settle(DatabaseKey());
    return notes.empty() ? TOutcome::Done() : TOutcome::Failed(notes);
}

// Must run before an alteration begins, because settling compares a pending entry's new text with
// the text the view has now; once the view is altered again, that comparison would fail for an
// entry that did commit.
std::string TRecordedAlteration::Settle(const std::string& key)
{
    // Only entries whose writer is gone: the entry of an alteration another
    // program is running (and may yet commit) is left alone.
    TPendingSettlement settlement(history_, *catalogue_.pKDXDatabase1,
                                  [&](const std::string& view) { return engine_.StoredViewDDL(view); });
    const std::string notes = settlement.Settle(key);
    // The transaction is rolled back whenever it is active, whoever started it, so a caller must
    // not hold uncommitted work in pKDXTransaction2 when it settles or alters.
    if (catalogue_.pKDXTransaction2->Active())
        catalogue_.pKDXTransaction2->Rollback();
    return notes;
}

// Builds the entries in the order of the views, hands them to a listener and runs the alteration
// with it. The listener dies on return, which drops what is still pending, so alter must have
// finished with it by then.
std::string TRecordedAlteration::Record(const std::string& key, const std::vector<std::string>& views,
                                        const TBeforeGuard& beforeGuard, bool grouped, const std::function<bool(TAlterListener&)>& alter,
                                        bool* restoredInside)
{
    std::vector<THistoryEntry> entries(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        entries[i].databaseKey = key;
        entries[i].viewName = views[i];
        entries[i].charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    }
    THistoryListener listener(history_, std::move(entries), grouped, beforeGuard);
    const bool committed = alter(listener);
    if (restoredInside)
        *restoredInside = listener.RestoredInside();
    // After a failed alteration the notes are withheld, since they speak of a record for a change
    // that did not happen.
    return committed ? listener.Note() : std::string();
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::AlterRecorded(const std::string& viewName,
                                                                         const std::string& editorText,
                                                                         const TBeforeGuard& beforeGuard,
                                                                         bool* restoredInside)
{
    TRecordedOutcome outcome;
    // Assigning through the base reference replaces only the TOutcome part and leaves HistoryNote
    // and RestoreNote alone. The lambda then reads Succeeded from the same object.
    TOutcome& alter = outcome;
    // One key for settling and recording: asking it costs the server's answers and the aliases' files.
    const std::string key = DatabaseKey();
    const std::string settled = Settle(key);
    const std::string note = Record(
        key, {viewName}, beforeGuard, false,
        [&](TAlterListener& listener) {
            alter = engine_.AlterView(viewName, editorText, listener);
            return outcome.Succeeded;
        },
        restoredInside);
    if (outcome.Succeeded)
        outcome.HistoryNote = HistoryNote(settled, note);
    return outcome;
}

std::string TRecordedAlteration::HistoryNote(const std::string& settled, const std::string& recorded)
{
    // A history that could not record the alteration says so; that it could not
    // settle older entries either is the same news about the same file.
    return recorded.empty() ? settled : recorded;
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::Apply(const std::vector<TViewText>& set)
{
    return ApplyRecorded(set, {});
}

// The set's counterpart of AlterRecorded. It always asks for a group number, even for a set of one
// view.
TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::ApplyRecorded(const std::vector<TViewText>& set,
                                                                            const TBeforeGuard& beforeGuard)
{
    TRecordedSetOutcome outcome;
    TViewAlterEngine::TSetOutcome& alter = outcome;
    const std::string key = DatabaseKey();
    const std::string settled = Settle(key);
    std::vector<std::string> views;
    for (const auto& item : set)
        views.push_back(item.view);
    const std::string note = Record(key, views, beforeGuard, true, [&](TAlterListener& listener) {
        alter = engine_.Alter(set, listener);
        return outcome.Succeeded;
    });
    if (outcome.Succeeded)
        outcome.HistoryNote = HistoryNote(settled, note);
    return outcome;
}

// The returned function refers to the entries without copying them, so the vector must outlive the
// alteration. The callers keep it in a local variable until the engine is done.
TRecordedAlteration::TBeforeGuard TRecordedAlteration::Restore(const std::vector<THistoryEntry>& entries) const
{
    return [this, &entries](TAlterSession& session) {
        // The grants are read through the session, so the statements are worked out from what the
        // alteration's transaction sees at that moment. The full list for a view is built before
        // its first statement runs.
        for (const auto& entry : entries)
            for (const auto& sql : RestoreStatements(entry, session.Reads().Grants(entry.viewName)))
                session.Execute(sql);
    };
}

// Stops at the first entry that does not fit, which leaves the rest of out unfilled; a caller may
// use out only when the returned text is empty.
std::string TRecordedAlteration::ForConnection(const std::vector<THistoryEntry>& entries,
                                               std::vector<THistoryEntry>& out) const
{
    const std::string charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    out.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        QString unfit;
        if (entries[i].InCharset(charset, out[i], &unfit))
            continue;
        char code[16];
        // toUcs4 joins a surrogate pair into one code point. A euro sign gives U+20AC, and a
        // character beyond the basic plane gives five or six digits.
        std::snprintf(code, sizeof code, "U+%04X", unfit.isEmpty() ? 0u : static_cast<unsigned>(unfit.toUcs4().value(0)));
        return "Alteration " + std::to_string(entries[i].id) + " holds the character " + code +
               ", which the connection's character set " + charset + " cannot carry; connect in " + entries[i].charset +
               ", the set it was recorded in";
    }
    return {};
}

namespace {

// A revert refused before it began.
template <class TResult>
TResult Refused(const std::string& view, const std::string& reason)
{
    // Succeeded keeps its default, and no listener or engine has been involved.
    TResult result;
    result.Message = "Can't alter view " + view;
    result.ErrorLines = {"[Error]:" + reason};
    return result;
}

} // namespace

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::RevertGroup(const std::vector<THistoryEntry>& recorded)
{
    std::vector<THistoryEntry> entries;
    // front is reached only when some entry did not fit, so an empty vector does not get there.
    if (const std::string unfit = ForConnection(recorded, entries); !unfit.empty())
        return Refused<TRecordedSetOutcome>(recorded.front().viewName, unfit);
    // The old texts as one set, with every description and grant restored in the same transaction.
    std::vector<TViewText> set;
    for (const auto& entry : entries)
        set.push_back({entry.viewName, entry.oldDDL});
    return ApplyRecorded(set, Restore(entries));
}

// Checks the entries in order and reports the first obstacle. The tests build on each other: the
// view must exist before its stored text is fetched with front, and the entry must have a new text
// before that is compared.
std::string TRecordedAlteration::RevertRefusal(const std::vector<THistoryEntry>& recorded)
{
    std::vector<THistoryEntry> entries;
    if (const std::string unfit = ForConnection(recorded, entries); !unfit.empty())
        return unfit;
    const std::string key = DatabaseKey();
    const std::string charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    std::string refusal;
    ReadCommitted([&](TCatalogueReads& reads) {
        for (const auto& entry : entries) {
            const std::string number = std::to_string(entry.id);
            if (entry.pending)
                refusal = "Alteration " + number + " of view " + entry.viewName + " has not finished";
            else if (entry.newDDL.empty())
                refusal = "Alteration " + number + " does not record the text it left view " + entry.viewName +
                          " with, so whether the view changed since cannot be told";
            else if (!reads.ViewExists(entry.viewName))
                refusal = "View " + entry.viewName + " no longer exists";
            else if (!entry.LeftAs(reads.ViewStatement(reads.StoredViews({entry.viewName}).front(),
                                                       TCatalogueReads::TVerb::Create),
                                   charset)) {
                // The newest later entry of the view says what changed it.
                std::string by = "by a change the history did not record";
                const auto later = history_.List(key, entry.viewName);
                // The history's first entry is taken as the newest. If entry 7 is checked and the
                // newest is 9, alteration 9 gets the blame; if the newest is 7 itself, the view
                // was changed outside the history.
                if (later && !later.Value.empty() && later.Value.front().id > entry.id)
                    by = "alteration " + std::to_string(later.Value.front().id) + " of " +
                         TViewHistory::LocalTime(later.Value.front().time) + " altered it again";
                refusal = "View " + entry.viewName + " has changed since alteration " + number + " (" + by + ")";
            }
            // Leaves only the lambda; ReadCommitted still commits its transaction before the
            // refusal is returned.
            if (!refusal.empty())
                return;
        }
    });
    return refusal;
}

TDryRun::TTrialOutcome TRecordedAlteration::TryRevert(const std::vector<THistoryEntry>& recorded)
{
    std::vector<THistoryEntry> entries;
    if (const std::string unfit = ForConnection(recorded, entries); !unfit.empty()) {
        auto trial = Refused<TDryRun::TTrialOutcome>(recorded.front().viewName, unfit);
        trial.Ran = true;
        return trial;
    }
    // Stands in for THistoryListener: it runs the same restoring statements but stores no entries,
    // so a trial leaves the history alone.
    class TRestoreListener final : public TAlterListener {
    public:
        explicit TRestoreListener(TBeforeGuard restore) : restore_(std::move(restore)) {}
        void BeforeGuard(TAlterSession& session) override { restore_(session); }
        bool ChangesPrivileges() const override { return true; }

    private:
        TBeforeGuard restore_;
    } listener(Restore(entries));
    std::vector<TViewText> set;
    for (const auto& entry : entries)
        set.push_back({entry.viewName, entry.oldDDL});
    return TDryRun(catalogue_, engine_).RunSet(set, listener);
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Alter(const std::string& viewName,
                                                                 const std::string& editorText)
{
    return AlterRecorded(viewName, editorText, {});
}

// Compares grants by their exact statement text and sends only the differences. With A and B
// present and B and C recorded, it revokes A, grants C and leaves B untouched. The description
// always comes first, which RestoreAfter relies on.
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

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Revert(const THistoryEntry& recorded)
{
    std::vector<THistoryEntry> entries;
    if (const std::string unfit = ForConnection({recorded}, entries); !unfit.empty())
        return Refused<TRecordedOutcome>(recorded.viewName, unfit);
    const THistoryEntry& entry = entries.front();
    // Definition, description and privileges go back together or not at all,
    // where the alteration has one transaction to add them to.
    bool restoredInside = false;
    // The callback runs only if the engine calls BeforeGuard. restoredInside tells the two cases
    // apart, so the description and grants are restored once, either inside the transaction or
    // after it.
    TRecordedOutcome outcome = AlterRecorded(entry.viewName, entry.oldDDL, Restore(entries), &restoredInside);
    if (outcome.Succeeded && !restoredInside)
        outcome.RestoreNote = RestoreAfter(entry);
    return outcome;
}

// The view is already altered when this runs, so a failure cannot undo anything and is reported as
// a line of the returned text. The description and the grants have separate handlers, so losing
// one does not cost the other.
std::string TRecordedAlteration::RestoreAfter(const THistoryEntry& entry)
{
    std::string notes;
    auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : "\n") + text; };
    try {
        catalogue_.SaveDescription(entry.viewName, entry.description);
    } catch (const std::exception& e) {
        note(std::string("The description could not be restored: ") + e.what());
    }
    try {
        TKDXDatabase& db = *catalogue_.pKDXDatabase1;
        std::vector<std::string> statements = RestoreStatements(entry, GrantRows(entry.viewName));
        // Relies on RestoreStatements putting the COMMENT statement at the front of the list.
        statements.erase(statements.begin());  // the description went its own way above
        // Each on its own: one grant the old definition no longer carries must not stop the rest.
        for (const auto& sql : statements) {
            TKDXTransaction tr;
            tr.SetDefaultDatabase(&db);
            tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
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
        // Errors outside the inner handler, such as one from GrantRows, end here, and no further
        // statement is tried.
        note(std::string("The privileges could not be restored: ") + e.what());
    }
    return notes;
}

} // namespace qv
