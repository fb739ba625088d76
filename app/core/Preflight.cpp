/*
 * Finds the statements of other attachments that name a view or something built on it, and words
 * them as a warning. OtherUses opens the transaction, has Objects gather the names from
 * RDB$DEPENDENCIES, then tests each statement text from the monitoring tables against one TNames.
 * Both methods use tr_ through a TOwnTransaction, so Objects joins the transaction when OtherUses
 * has started it and runs its own when called alone.
 */
#include "app/core/Preflight.h"

#include "app/core/OwnTransaction.h"
#include "app/core/alter/CatalogueReads.h"
#include "sql/KDXQuery.h"
#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <deque>
#include <memory>
#include <set>

namespace qv {

namespace {

std::unique_ptr<TKDXQuery> NewQuery(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql)
{
    auto q = std::make_unique<TKDXQuery>();
    q->Name = "Preflight";
    q->SetDatabase(&db);
    q->SetTransaction(&tr);
    q->SetSQLText(sql);
    return q;
}

// Trimmed because the server pads system names with blanks, and a padded name would not equal one
// taken from SQL text. Null, as the left joins in Objects can give, becomes an empty string.
std::string Field(TKDXQuery& q, int i) { return q.Fields(i).IsNull() ? std::string() : TrimRight(q.Fields(i).AsString()); }

} // namespace

TPreflight::TPreflight(TKDXDatabase& database) : db_(database)
{
    tr_.Name = "Preflight";
    tr_.SetDefaultDatabase(&db_);
    // A fresh snapshot of the monitoring tables with every start.
    tr_.TRParams().Assign({"read", "nowait", "concurrency"});
}

// An exception leaving a destructor would end the program, so a failing rollback is swallowed.
TPreflight::~TPreflight()
{
    try {
        if (tr_.Active())
            tr_.Rollback();
    } catch (...) {
    }
}

// For the names ORDERS and Order Log, quoted_ gets both and bare_ only ORDERS.
TPreflight::TNames::TNames(const std::vector<std::string>& names) : quoted_(names.begin(), names.end())
{
    // A bare word is upper-cased: it names only what needs no quotes.
    for (const auto& name : names)
        if (!NeedsQuoting(name))
            bare_.insert(name);
}

// Gives the first match in the order of the text, not of the list. An unquoted orders finds
// ORDERS, while "orders" in quotes does not, since it is looked up as written.
std::string TPreflight::TNames::FirstIn(const std::string& sql) const
{
    TSqlLexer lexer(sql);
    for (TSqlToken t; lexer.NextCode(t);) {
        if (!t.IsName())
            continue;
        const std::string name = SqlNameValue(t);
        const auto& names = t.Kind == TSqlTokenKind::QuotedIdentifier ? quoted_ : bare_;
        if (names.count(name))
            return name;
    }
    return {};
}

std::string TPreflight::NamedObject(const std::string& sql, const std::vector<std::string>& names)
{
    return TNames(names).FirstIn(sql);
}

// Walks the dependencies breadth first, the view itself leading the result. If view W and a
// trigger on table T use V, and procedure P uses W, the result holds V, W, T and P, and T is not
// looked up in its turn. `seen` drops repeats, so objects that depend on each other in a ring do
// not keep the loop going.
std::vector<std::string> TPreflight::Objects(const std::string& viewName)
{
    TOwnTransaction transaction(tr_);
    std::vector<std::string> objects{viewName};
    std::set<std::string> seen{viewName};
    std::deque<std::string> pending{viewName};
    {
        // One query serves every name through its parameter. The distinct folds the rows the
        // server keeps per used column, and the joins find the table of a trigger or a computed
        // field. The block destroys the query before the commit.
        auto q = NewQuery(db_, tr_,
                          "select distinct d.RDB$DEPENDENT_TYPE, d.RDB$DEPENDENT_NAME, t.RDB$RELATION_NAME, "
                          "rf.RDB$RELATION_NAME from RDB$DEPENDENCIES d "
                          "left join RDB$TRIGGERS t on d.RDB$DEPENDENT_TYPE = 2 "
                          "and t.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME "
                          "left join RDB$RELATION_FIELDS rf on d.RDB$DEPENDENT_TYPE = 3 "
                          "and rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME "
                          "where d.RDB$DEPENDED_ON_NAME = :NAME");
        while (!pending.empty()) {
            const std::string name = pending.front();
            pending.pop_front();
            q->ParamByName("NAME").SetAsString(name);
            q->ExecQuery();
            while (!q->Eof()) {
                const int type = q->Fields(0).AsInteger();
                std::string object;
                bool follow = false;
                switch (type) {
                case Code(TObjectType::View):
                case Code(TObjectType::Procedure):
                case Code(TObjectType::Function):
                case Code(TObjectType::Package):
                case Code(TObjectType::PackageBody):
                    object = Field(*q, 1);
                    follow = true;
                    break;
                case Code(TObjectType::Trigger):
                    object = Field(*q, 2);  // statements on the trigger's table fire it
                    break;
                case Code(TObjectType::ComputedField):
                    object = Field(*q, 3);  // a table reads its computed fields with every row
                    break;
                // The object stays empty and the row is passed over, as it is for a trigger
                // without a table.
                default:
                    break;
                }
                // A table reached through a trigger or a computed field is named,
                // not followed: everything built on a table is not built on the view.
                if (!object.empty() && seen.insert(object).second) {
                    objects.push_back(object);
                    if (follow)
                        pending.push_back(object);
                }
                q->Next();
            }
            q->Close();
        }
    }
    transaction.Commit();
    return objects;
}

TOutcomeOf<std::vector<TOtherUse>> TPreflight::OtherUses(const std::string& viewName)
{
    return Attempt([&] {
        std::vector<TOtherUse> uses;
        TOwnTransaction transaction(tr_);
        // Objects joins the running transaction here, so its own Commit ends nothing and the next
        // query reads in the same snapshot.
        const TNames objects(Objects(viewName));
        auto q = NewQuery(db_, tr_,
                          "select a.MON$ATTACHMENT_ID, a.MON$USER, a.MON$REMOTE_ADDRESS, a.MON$REMOTE_PROCESS, "
                          "s.MON$SQL_TEXT from MON$STATEMENTS s "
                          "join MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = s.MON$ATTACHMENT_ID "
                          "where a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION and a.MON$SYSTEM_FLAG = 0 "
                          "and s.MON$SQL_TEXT is not null "
                          "order by a.MON$ATTACHMENT_ID, s.MON$STATEMENT_ID");
        q->ExecQuery();
        while (!q->Eof()) {
            TOtherUse use;
            use.statementText = q->Fields(4).AsString();
            use.object = objects.FirstIn(use.statementText);
            if (!use.object.empty()) {
                use.attachmentId = q->Fields(0).AsInt64();
                use.user = Field(*q, 1);
                use.remoteAddress = Field(*q, 2);
                use.remoteProcess = Field(*q, 3);
                uses.push_back(std::move(use));
            }
            q->Next();
        }
        // Declared after the guard, the query would otherwise still exist at the commit.
        q.reset();
        transaction.Commit();
        return uses;
    });
}

// An empty list gives an empty text. Entries are set apart by a blank line; one without an address
// reads "Attachment 7, user U (app), uses V:", with the statement below it.
std::string TPreflight::WarningText(const std::vector<TOtherUse>& uses)
{
    std::string text;
    for (const auto& u : uses) {
        if (!text.empty())
            text += "\n\n";
        text += "Attachment " + std::to_string(u.attachmentId) + ", user " + u.user;
        if (!u.remoteAddress.empty())
            text += " from " + u.remoteAddress;
        if (!u.remoteProcess.empty())
            text += " (" + u.remoteProcess + ")";
        text += ", uses " + u.object + ":\n" + Trim(u.statementText);
    }
    return text;
}

} // namespace qv
