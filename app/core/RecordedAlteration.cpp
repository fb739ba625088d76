#include "app/core/RecordedAlteration.h"

#include "app/core/OwnTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <map>
#include <set>

namespace qv {

namespace {

std::string Join(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "\n" + b;
}

// The history's part in one alteration: the old state read before the first
// change, the entries stored pending just before the commit and marked done
// after it (or, where the alteration has no transaction to join, stored once it
// has committed).
class THistoryListener final : public TAlterListener {
public:
    THistoryListener(TViewHistory& history, std::vector<THistoryEntry> entries, bool grouped,
                     const std::function<void(TAlterSession&)>& beforeGuard)
        : history_(history), entries_(std::move(entries)), grouped_(grouped), beforeGuard_(beforeGuard)
    {
    }
    ~THistoryListener() override
    {
        // Not committed: the pending entries go.
        for (const int64_t id : pending_)
            history_.Drop(id);
    }

    void Begun(TAlterSession& session) override
    {
        // Reading the old state for the record must never stop the alteration.
        try {
            TCatalogueReads& reads = session.Reads();
            std::vector<std::string> views;
            for (const auto& entry : entries_)
                views.push_back(entry.viewName);
            // All views' texts in one read, their descriptions in another.
            const auto texts = reads.StoredViews(views);
            std::map<std::string, std::string> descriptions;
            for (auto& [view, description] : reads.Descriptions(views))
                descriptions[view] = std::move(description);
            const std::string user = reads.CurrentUser();
            for (size_t i = 0; i < entries_.size(); ++i) {
                auto& entry = entries_[i];
                entry.oldDDL = reads.ViewStatement(texts[i], TCatalogueReads::TVerb::Create);
                entry.description = descriptions[entry.viewName];
                for (const auto& grant : reads.Grants(entry.viewName))
                    entry.privileges.push_back(grant.grant);
                entry.user = user;
            }
        } catch (const std::exception& e) {
            readFailure_ = e.what();
        }
    }
    void BeforeGuard(TAlterSession& session) override
    {
        if (!beforeGuard_)
            return;
        beforeGuard_(session);
        restoredInside_ = true;
    }
    bool ChangesPrivileges() const override { return static_cast<bool>(beforeGuard_); }
    void BeforeCommit(TAlterSession& session) override
    {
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
        if (!stored_) {
            Store({}, false);
            return;
        }
        for (const int64_t id : pending_)
            note_ = Join(note_, history_.MarkDone(id).Message);
        pending_.clear();
    }

    const std::string& Note() const { return note_; }
    bool RestoredInside() const { return restoredInside_; }

private:
    void Store(const std::vector<std::string>& newTexts, bool pending)
    {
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
            if (!readFailure_.empty() || entry.oldDDL.empty()) {
                note_ = Join(note_, "The old definition of " + entry.viewName +
                                        " could not be read for the change history" +
                                        (readFailure_.empty() ? std::string() : ": " + readFailure_));
                continue;
            }
            entry.newDDL = i < newTexts.size() ? newTexts[i] : std::string();
            entry.pending = pending;
            entry.group = group;
            const auto stored = history_.Store(entry);
            if (stored && pending)
                pending_.push_back(stored.Value);
            note_ = Join(note_, stored.Message);
        }
    }

    TViewHistory& history_;
    std::vector<THistoryEntry> entries_;
    const bool grouped_;
    const std::function<void(TAlterSession&)>& beforeGuard_;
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

std::string TRecordedAlteration::DatabaseKey() const
{
    const TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
    return db.AliasName().empty() ? db.DBName() : db.AliasName();
}

std::vector<TGrant> TRecordedAlteration::GrantRows(const std::string& viewName)
{
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "rec_version", "read_committed"});
    TOwnTransaction transaction(tr);
    TTransactionReader reader(db, tr);
    std::vector<TGrant> grants = TCatalogueReads(reader, catalogue_, TServerVersion::Of(db)).Grants(viewName);
    transaction.Commit();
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
    const std::string notes = Settle();
    return notes.empty() ? TOutcome::Done() : TOutcome::Failed(notes);
}

std::string TRecordedAlteration::Settle()
{
    const auto pending = history_.Pending(DatabaseKey());
    std::string notes = pending.Message;
    if (pending.Value.empty())
        return notes;
    try {
        for (const auto& entry : pending.Value) {
            // Committed exactly when the view now has the text the entry records as new.
            const bool committed = engine_.StoredViewDDL(entry.viewName) == entry.newDDL;
            notes = Join(notes, (committed ? history_.MarkDone(entry.id) : history_.Drop(entry.id)).Message);
        }
    } catch (const std::exception& e) {
        notes = Join(notes, std::string("The change history's unfinished entries could not be settled: ") + e.what());
    }
    if (catalogue_.pKDXTransaction2->Active())
        catalogue_.pKDXTransaction2->Rollback();
    return notes;
}

std::string TRecordedAlteration::Record(const std::vector<std::string>& views, const TBeforeGuard& beforeGuard,
                                        bool grouped, const std::function<bool(TAlterListener&)>& alter,
                                        bool* restoredInside)
{
    std::vector<THistoryEntry> entries(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        entries[i].databaseKey = DatabaseKey();
        entries[i].viewName = views[i];
        entries[i].charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
    }
    THistoryListener listener(history_, std::move(entries), grouped, beforeGuard);
    const bool committed = alter(listener);
    if (restoredInside)
        *restoredInside = listener.RestoredInside();
    return committed ? listener.Note() : std::string();
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::AlterRecorded(const std::string& viewName,
                                                                         const std::string& editorText,
                                                                         const TBeforeGuard& beforeGuard,
                                                                         bool* restoredInside)
{
    TRecordedOutcome outcome;
    TOutcome& alter = outcome;
    const std::string settled = Settle();
    const std::string note = Record(
        {viewName}, beforeGuard, false,
        [&](TAlterListener& listener) {
            alter = engine_.AlterView(viewName, editorText, listener);
            return outcome.Succeeded;
        },
        restoredInside);
    if (outcome.Succeeded)
        outcome.HistoryNote = Join(settled, note);
    return outcome;
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::Apply(const std::vector<TViewText>& set)
{
    return ApplyRecorded(set, {});
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::ApplyRecorded(const std::vector<TViewText>& set,
                                                                            const TBeforeGuard& beforeGuard)
{
    TRecordedSetOutcome outcome;
    TViewAlterEngine::TSetOutcome& alter = outcome;
    const std::string settled = Settle();
    std::vector<std::string> views;
    for (const auto& item : set)
        views.push_back(item.view);
    const std::string note = Record(views, beforeGuard, true, [&](TAlterListener& listener) {
        alter = engine_.Alter(set, listener);
        return outcome.Succeeded;
    });
    if (outcome.Succeeded)
        outcome.HistoryNote = Join(settled, note);
    return outcome;
}

TRecordedAlteration::TRecordedSetOutcome TRecordedAlteration::RevertGroup(const std::vector<THistoryEntry>& entries)
{
    // The old texts as one set, with every description and grant restored in the same transaction.
    std::vector<TViewText> set;
    for (const auto& entry : entries)
        set.push_back({entry.viewName, entry.oldDDL});
    return ApplyRecorded(set, [&](TAlterSession& session) {
        for (const auto& entry : entries)
            for (const auto& sql : RestoreStatements(entry, session.Reads().Grants(entry.viewName)))
                session.Execute(sql);
    });
}

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Alter(const std::string& viewName,
                                                                 const std::string& editorText)
{
    return AlterRecorded(viewName, editorText, {});
}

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

TRecordedAlteration::TRecordedOutcome TRecordedAlteration::Revert(const THistoryEntry& entry)
{
    // Definition, description and privileges go back together or not at all,
    // where the alteration has one transaction to add them to.
    bool restoredInside = false;
    TRecordedOutcome outcome = AlterRecorded(
        entry.viewName, entry.oldDDL,
        [&](TAlterSession& session) {
            for (const auto& sql : RestoreStatements(entry, session.Reads().Grants(entry.viewName)))
                session.Execute(sql);
        },
        &restoredInside);
    if (outcome.Succeeded && !restoredInside)
        outcome.RestoreNote = RestoreAfter(entry);
    return outcome;
}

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
        note(std::string("The privileges could not be restored: ") + e.what());
    }
    return notes;
}

} // namespace qv
