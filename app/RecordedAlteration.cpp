#include "app/RecordedAlteration.h"

#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <set>

namespace qv {

TRecordedAlteration::TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history)
    : catalogue_(catalogue), engine_(engine), history_(history)
{
}

std::string TRecordedAlteration::DatabaseKey() const
{
    const TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
    return db.AliasName().empty() ? db.DBName() : db.AliasName();
}

std::vector<TRecordedAlteration::TGrant> TRecordedAlteration::GrantRows(const std::string& viewName)
{
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "rec_version", "read_committed"});
    tr.StartTransaction();
    std::vector<TGrant> rows;
    try {
        TKDXQuery q;
        q.Name = "qryHistoryGrants";
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        // The owner's own rights come with the view: they are never granted.
        q.SetSQLText("select p.RDB$PRIVILEGE, p.RDB$RELATION_NAME, p.RDB$USER, p.RDB$USER_TYPE, p.RDB$FIELD_NAME "
                     "from RDB$USER_PRIVILEGES p "
                     "left join RDB$RELATIONS r on r.RDB$RELATION_NAME = p.RDB$RELATION_NAME "
                     "where (p.RDB$RELATION_NAME = :VIEW_NAME or p.RDB$USER = :VIEW_NAME) "
                     "and not (p.RDB$USER_TYPE = 8 and p.RDB$USER = r.RDB$OWNER_NAME)");
        q.ParamByName("VIEW_NAME").SetAsString(viewName);
        q.ExecQuery();
        while (!q.Eof()) {
            const std::string grant = TViewAlterEngine::GrantStatement(
                db.SQLDialect(), q.Fields(0).AsString(), q.Fields(1).AsString(), q.Fields(2).AsString(),
                q.Fields(3).AsInteger(), q.Fields(4).IsNull() ? std::string() : q.Fields(4).AsString());
            if (!grant.empty()) {
                // "GRANT x ON y TO z" and "REVOKE x ON y FROM z" differ in two words only.
                std::string revoke = "REVOKE" + grant.substr(5);
                const size_t to = revoke.rfind(" TO ");
                if (to != std::string::npos)
                    revoke.replace(to, 4, " FROM ");
                rows.push_back({grant, revoke});
            }
            q.Next();
        }
        q.Close();
        tr.Commit();
    } catch (...) {
        if (tr.Active())
            tr.Rollback();
        throw;
    }
    std::sort(rows.begin(), rows.end(), [](const TGrant& a, const TGrant& b) { return a.grant < b.grant; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const TGrant& a, const TGrant& b) { return a.grant == b.grant; }),
               rows.end());
    return rows;
}

std::vector<std::string> TRecordedAlteration::Grants(const std::string& viewName)
{
    std::vector<std::string> texts;
    for (const auto& row : GrantRows(viewName))
        texts.push_back(row.grant);
    return texts;
}

TRecordedAlteration::TOutcome TRecordedAlteration::Alter(const std::string& viewName, const std::string& editorText)
{
    TOutcome outcome;
    THistoryEntry entry;
    std::string readFailure;
    try {
        entry.databaseKey = DatabaseKey();
        entry.viewName = viewName;
        entry.oldDDL = catalogue_.GetViewDDL(viewName);
        entry.description = catalogue_.ReadDescription(viewName);
        entry.privileges = Grants(viewName);
        entry.charset = catalogue_.pKDXDatabase1->ConnectParams().CharSet();
        entry.user = TrimRight(catalogue_.pKDXDatabase1->QueryValueAsString(
            "select CURRENT_USER from RDB$DATABASE", 0));
    } catch (const std::exception& e) {
        readFailure = e.what();
    }
    outcome.alter = engine_.AlterView(viewName, editorText);
    if (!outcome.alter.Succeeded)
        return outcome;
    if (!readFailure.empty() || entry.oldDDL.empty())
        outcome.historyNote = "The old definition of " + viewName + " could not be read for the change history" +
                              (readFailure.empty() ? std::string() : ": " + readFailure);
    else
        outcome.historyNote = history_.Store(entry);
    return outcome;
}

TRecordedAlteration::TOutcome TRecordedAlteration::Revert(const THistoryEntry& entry)
{
    TOutcome outcome = Alter(entry.viewName, entry.oldDDL);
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
        const std::set<std::string> wanted(entry.privileges.begin(), entry.privileges.end());
        std::vector<std::string> statements;
        std::set<std::string> present;
        for (const auto& row : GrantRows(entry.viewName)) {
            present.insert(row.grant);
            if (!wanted.count(row.grant))
                statements.push_back(row.revoke);
        }
        for (const auto& grant : entry.privileges)
            if (!present.count(grant))
                statements.push_back(grant);
        TKDXDatabase& db = *catalogue_.pKDXDatabase1;
        // Each on its own: one grant the old definition no longer carries must not stop the rest.
        for (const auto& sql : statements) {
            TKDXTransaction tr;
            tr.SetDefaultDatabase(&db);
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
