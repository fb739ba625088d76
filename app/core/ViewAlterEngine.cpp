#include "app/core/ViewAlterEngine.h"

#include "app/core/DependencyGuard.h"
#include "app/core/OwnTransaction.h"
#include "app/core/ViewText.h"
#include "client/KDXError.h"
#include "platform/CharsetText.h"
#include "platform/Exceptions.h"
#include "platform/ScreenCursor.h"
#include "sql/StdFuncs.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>

namespace qv {

namespace {

const char* const DependOnSQL =
    "Select\n"
    "    RDB$DEPENDENT_NAME ,\n"
    "    RDB$FIELD_NAME \n"
    "from\n"
    "RDB$DEPENDENCIES\n"
    "\n"
    "WHERE\n"
    "not RDB$FIELD_NAME is null\n"
    "and (RDB$DEPENDED_ON_NAME=:VIEW_NAME)\n"
    "\n"
    "union\n"
    "\n"
    "Select f.rdb$relation_name, d.rdb$field_name\n"
    "from  rdb$relation_fields f\n"
    "JOIN  rdb$dependencies d\n"
    // The server refuses a table's own name once it has an alias: the join names the aliases.
    " on(d.rdb$dependent_name=f.rdb$field_source)\n"
    "JOIN rdb$relations r on (r.rdb$relation_name=f.rdb$relation_name)\n"
    " where d.rdb$depended_on_name=:VIEW_NAME\n"
    " and not d.rdb$field_name is null";

const char* const DepsViewsSQL =
    "Select r.rdb$view_name,rf.rdb$base_field\n"
    "from      RDB$VIEW_RELATIONS r\n"
    "JOIN   RDB$RELATION_FIELDS rf on\n"
    "(rf.rdb$view_context=r.rdb$view_context and\n"
    " rf.rdb$relation_name=r.rdb$view_name\n"
    ")\n"
    "\n"
    "where r.rdb$relation_name=:CH_VIEW";

const char* const GrantsViewSQL =
    "SELECT RDB$PRIVILEGE ,RDB$RELATION_NAME, RDB$USER ,\n"
    "    RDB$USER_PRIVILEGES.rdb$user_type,\n"
    "    RDB$FIELD_NAME\n"
    "    FROM RDB$USER_PRIVILEGES\n"
    "\n"
    "where rdb$relation_name=:ViewName\n"
    "or (rdb$user =:ViewName)";

// A name placed between single quotes.
std::string Literal(const std::string& value) { return TViewCatalogue::DoubleQuotes(value); }

std::unique_ptr<TpKDXDataSet> NewDataSet(TViewCatalogue& catalogue, const char* name, const char* sql)
{
    auto ds = std::make_unique<TpKDXDataSet>();
    ds->Name = name;
    ds->SetDatabase(catalogue.pKDXDatabase1.get());
    ds->SetTransaction(catalogue.pKDXTransaction1.get());
    ds->SetSelectSQLText(sql);
    return ds;
}

} // namespace

TViewAlterEngine::TViewAlterEngine(TViewCatalogue& catalogue) : catalogue_(catalogue)
{
    qryDependOn = NewDataSet(catalogue, "qryDependOn", DependOnSQL);
    qryDepsViews = NewDataSet(catalogue, "qryDepsViews", DepsViewsSQL);
    qryGrantsView = NewDataSet(catalogue, "qryGrantsView", GrantsViewSQL);
    qryGrantsView->SetCachedUpdates(true);

    qryDDL = std::make_unique<TpKDXQuery>();
    qryDDL->Name = "qryDDL";
    qryDDL->SetDatabase(catalogue.pKDXDatabase1.get());
    qryDDL->SetTransaction(catalogue.pKDXTransaction2.get());
    qryDDL->ParamCheck = false;
    qryDDL->BeforeExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };
    qryDDL->AfterExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };
}

TViewAlterEngine::~TViewAlterEngine() = default;

void TViewAlterEngine::qryDDLAfterExecute(TpKDXQuery& sender)
{
    if (TKDXTransaction* transaction = sender.Transaction())
        transaction->ReleaseStatementHandles();
}

TKDXDatabase& TViewAlterEngine::Database() const { return *catalogue_.pKDXDatabase1; }
TKDXTransaction& TViewAlterEngine::DDLTransaction() const { return *catalogue_.pKDXTransaction2; }

std::string TViewAlterEngine::QName(const std::string& name) const { return catalogue_.FormatName(name); }

void TViewAlterEngine::StartDDL()
{
    if (!DDLTransaction().Active())
        DDLTransaction().StartTransaction();
}

void TViewAlterEngine::CommitDDL() { DDLTransaction().Commit(); }

void TViewAlterEngine::RollbackDDL()
{
    if (DDLTransaction().Active())
        DDLTransaction().Rollback();
}

void TViewAlterEngine::ExecDDL(const std::string& text) { Send(TStatementUse::Execute, text); }

bool TViewAlterEngine::Send(TStatementUse use, const std::string& text, std::vector<std::string>* column0,
                            std::string* value, std::vector<std::vector<std::string>>* rows)
{
    if (OnStatement && !OnStatement(use, text)) {
        if (value)
            *value = use == TStatementUse::Probe ? "0" : "";
        return false;
    }
    switch (use) {
    case TStatementUse::Proof: {
        StartDDL();
        TKDXQuery proof;
        proof.Name = "qryProof";
        proof.ParamCheck = false;
        proof.SetDatabase(&Database());
        proof.SetTransaction(&DDLTransaction());
        proof.SetSQLText(text);
        proof.Prepare();
        for (int i = 0; rows && i < proof.Current().Count(); ++i) {
            const XSQLVAR* v = proof.Current().Vars(i).Data();
            rows->push_back({std::string(v->aliasname, static_cast<size_t>(std::max<short>(v->aliasname_length, 0))),
                             std::string(v->relname, static_cast<size_t>(std::max<short>(v->relname_length, 0)))});
        }
        proof.FreeHandle();
        break;
    }
    case TStatementUse::Execute:
        qryDDL->Close();
        qryDDL->SetSQLText(text);
        qryDDL->ExecQuery();
        break;
    case TStatementUse::Probe: {
        // A probe that fails counts as zero.
        const TVariant count = Database().QueryValue(text, 0);
        const bool failed = count.Type() == TVarType::Boolean || count.IsNull() || count.IsEmpty();
        const std::optional<bool> zero = VariantEquals(count, TVariant(int32_t{0}));
        *value = !failed && zero && !*zero ? "1" : "0";
        break;
    }
    case TStatementUse::ReadDescription:
        *value = Database().QueryValueAsString(text, 0);
        break;
    case TStatementUse::Walk:
    case TStatementUse::Read: {
        StartDDL();
        TKDXQuery step;
        step.Name = use == TStatementUse::Walk ? "qryWalk" : "qryAlterRead";
        step.ParamCheck = false;
        step.SetDatabase(&Database());
        step.SetTransaction(&DDLTransaction());
        step.SetSQLText(text);
        step.ExecQuery();
        // Executing a select fetches its first row already.
        while (!step.Eof()) {
            if (column0)
                column0->push_back(TrimRight(step.Fields(0).AsString()));
            if (rows) {
                std::vector<std::string> row;
                for (int i = 0; i < step.Current().Count(); ++i)
                    row.push_back(step.Fields(i).IsNull() ? std::string() : step.Fields(i).AsString());
                rows->push_back(std::move(row));
            }
            step.Next();
        }
        step.Close();
        break;
    }
    case TStatementUse::SaveDescription:
        catalogue_.qrySaveDescr->ExecQuery();
        break;
    case TStatementUse::Commit:
        DDLTransaction().Commit();
        break;
    }
    return true;
}

std::vector<std::vector<std::string>> TViewAlterEngine::ReadRows(const std::string& sql,
                                                                 const std::vector<std::string>& params)
{
    // Parameters go into the text as literals, each quote doubled: the execution
    // point sees the statement as the server does.
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '?' && next < params.size())
            text += "'" + Literal(params[next++]) + "'";
        else
            text += sql[i];
    }
    std::vector<std::vector<std::string>> rows;
    Send(TStatementUse::Read, text, nullptr, nullptr, &rows);
    return rows;
}

std::vector<std::vector<std::string>> TViewAlterEngine::CommittedRows(const std::string& sql)
{
    // A transaction of its own on the same attachment: it sees what is committed,
    // not what the alteration's transaction has changed.
    if (OnStatement && !OnStatement(TStatementUse::Read, sql))
        return {};
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&Database());
    tr.TRParams().Assign({"read", "nowait", "concurrency"});
    TOwnTransaction transaction(tr);
    std::vector<std::vector<std::string>> rows;
    TKDXQuery q;
    q.ParamCheck = false;
    q.SetDatabase(&Database());
    q.SetTransaction(&tr);
    q.SetSQLText(sql);
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < q.Current().Count(); ++i)
            row.push_back(q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString());
        rows.push_back(std::move(row));
    }
    q.Close();
    q.FreeHandle();
    transaction.Commit();
    return rows;
}

void TViewAlterEngine::Execute(const std::string& text)
{
    StartDDL();
    ExecDDL(text);
}

// ---- checks --------------------------------------------------------------------

namespace {

// The column list as written: the words between the text's first "(" and the
// first ")" after it. Only where the server cannot be asked (the proof was held
// back at the execution point).
bool WrittenColumns(const std::string& newText, std::vector<std::string>& words)
{
    const size_t open = newText.find('(');
    const size_t close = newText.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    const std::string list = newText.substr(open + 1, close - open - 1);
    const int count = WordCount(list, CharSet("\r\n,"));
    for (int i = 1; i <= count; ++i) {
        std::string word = Trim(ExtractWord(i, list, CharSet("\r\n,")));
        if (!word.empty() && word.front() == '"')
            word = word.size() >= 2 ? word.substr(1, word.size() - 2) : std::string();
        if (!word.empty())
            words.push_back(word);
    }
    return true;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

std::vector<TViewAlterEngine::TLostField> TViewAlterEngine::LostFields(const std::string& viewName,
                                                                       const std::vector<std::string>& columns)
{
    const Codepage cp = catalogue_.ConnectionCodepage();
    std::vector<std::string> words;
    for (const auto& column : columns)
        words.push_back(UpperCase(column, cp));
    // The texts of qryDependOn and qryDepsViews in one statement, read in the
    // alteration's own transaction without the datasets' cache: the rows of the
    // first, then those of the second.
    const std::string name = "'" + Literal(viewName) + "'";
    const std::string sql = std::string(DependOnSQL) + "\nunion all\n" + DepsViewsSQL;
    std::vector<TLostField> lost;
    for (const auto& row : ReadRows(ReplaceStr(ReplaceStr(sql, ":VIEW_NAME", name), ":CH_VIEW", name))) {
        const std::string field = TrimRight(row[1]);
        if (std::find(words.begin(), words.end(), UpperCase(field, cp)) == words.end())
            lost.push_back({TrimRight(row[0]), field});
    }
    return lost;
}

std::string TViewAlterEngine::FieldOwner(const std::string& domain)
{
    const auto rows = ReadRows("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, iif(r.RDB$VIEW_BLR is null, 1, 0) "
                               "from RDB$RELATION_FIELDS rf join RDB$RELATIONS r "
                               "on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME where rf.RDB$FIELD_SOURCE = ?",
                               {domain});
    if (rows.empty())
        return {};
    return std::string(rows[0][2] == "1" ? "computed field " : "column ") + TrimRight(rows[0][0]) + "." +
           TrimRight(rows[0][1]);
}

std::vector<std::string> TViewAlterEngine::LostFieldLines(const std::vector<TLostField>& lost)
{
    std::vector<std::string> lines;
    std::map<std::string, std::string> owners;  // implicit domain -> its note
    for (const auto& [dependant, field] : lost) {
        lines.push_back("[Error]: Object \"" + dependant + "\" dependence  from destroyed field \"" + field + "\"");
        // A computed field is recorded under its implicit domain: say which field that is.
        if (dependant.rfind("RDB$", 0) != 0)
            continue;
        auto known = owners.find(dependant);
        if (known == owners.end()) {
            const std::string owner = FieldOwner(dependant);
            known = owners.emplace(dependant, owner.empty() ? std::string() : "[Note]: " + dependant + " is the " + owner)
                        .first;
        }
        if (!known->second.empty())
            lines.push_back(known->second);
    }
    return lines;
}

std::vector<std::string> TViewAlterEngine::LostFieldLines(const std::string& viewName,
                                                          const std::vector<std::string>& columns)
{
    return LostFieldLines(LostFields(viewName, columns));
}

TViewAlterEngine::TProof TViewAlterEngine::ProveText(const std::string& viewName, const std::string& newText,
                                                    bool walk)
{
    TProof proof;
    StartDDL();
    const int dialect = Database().SQLDialect();
    const auto header = ParseViewHeader(newText, dialect);
    if (!header)
        return ProveByTemporaryView(viewName, newText, walk);
    // The server compiles the select and describes its columns: their names when
    // the text gives no list, and which are taken as they are from a relation.
    std::vector<std::vector<std::string>> described;
    if (!Send(TStatementUse::Proof, header->select, nullptr, nullptr, &described))
        return proof;
    if (header->hasColumnList) {
        proof.columns = header->columns;
    } else {
        for (const auto& column : described)
            proof.columns.push_back(TrimRight(column[0]));
    }
    for (size_t i = 0; i < proof.columns.size(); ++i)
        proof.plain.push_back(proof.columns.size() == described.size() && !described[i][1].empty());
    proof.proved = true;
    proof.reads = NamesRead(header->select, dialect);
    proof.lostLines = LostFieldLines(viewName, proof.columns);
    if (walk && proof.lostLines.empty()) {
        // What the new text reads, at every level of it: the server records the
        // relations a view reads in its subqueries only when it commits.
        std::vector<std::string> visited;
        for (const auto& name : proof.reads) {
            if (name == viewName)
                throw EDatabaseError("Circular View dependencies not allowed");
            if (std::find(visited.begin(), visited.end(), name) != visited.end())
                continue;
            visited.push_back(name);
            WalkRelation(name, viewName, visited);
        }
    }
    return proof;
}

TViewAlterEngine::TProof TViewAlterEngine::ProveByTemporaryView(const std::string& viewName,
                                                               const std::string& newText, bool walk)
{
    // A text whose header the tool cannot read is proved by the server itself:
    // created as a temporary view inside a savepoint that is rolled back at once.
    // The temporary name carries the attachment's number: two alterations at once
    // never reach for the same name, even before either commits.
    TProof proof;
    std::string temp = "ALT$VIEW_";
    const auto attachment = ReadRows("select CURRENT_CONNECTION from RDB$DATABASE");
    if (!attachment.empty())
        temp += attachment[0][0];
    while (!ReadRows("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ?", {temp}).empty())
        temp += "A";
    if (!Send(TStatementUse::Execute, "SAVEPOINT QV_PROOF"))
        return proof;
    try {
        Send(TStatementUse::Execute, ReplaceHeader(newText, QName(viewName), "CREATE VIEW " + temp + " "));
        for (const auto& row : ReadRows("select RDB$FIELD_NAME, RDB$BASE_FIELD from RDB$RELATION_FIELDS "
                                        "where RDB$RELATION_NAME = ? order by RDB$FIELD_POSITION",
                                        {temp})) {
            proof.columns.push_back(TrimRight(row[0]));
            proof.plain.push_back(!TrimRight(row[1]).empty());
        }
        proof.proved = true;
        proof.reads = NamesRead(newText, Database().SQLDialect());
        proof.lostLines = LostFieldLines(viewName, proof.columns);
        if (walk && proof.lostLines.empty()) {
            std::vector<std::string> visited{temp};
            WalkRelation(temp, viewName, visited);
            for (const auto& name : NamesRead(newText, Database().SQLDialect())) {
                if (name == viewName)
                    throw EDatabaseError("Circular View dependencies not allowed");
                if (std::find(visited.begin(), visited.end(), name) != visited.end())
                    continue;
                visited.push_back(name);
                WalkRelation(name, viewName, visited);
            }
        }
    } catch (...) {
        try {
            Send(TStatementUse::Execute, "ROLLBACK TO SAVEPOINT QV_PROOF");
        } catch (...) {
            // The caller rolls the whole transaction back.
        }
        throw;
    }
    Send(TStatementUse::Execute, "ROLLBACK TO SAVEPOINT QV_PROOF");
    return proof;
}

bool TViewAlterEngine::CheckDroppedFields(const std::string& viewName, const std::string& newText,
                                          std::string& errorText)
{
    errorText.clear();
    std::string passed;
    try {
        CheckHeader(newText, QName(viewName));
        const TProof proof = ProveText(viewName, newText, false);
        if (proof.proved) {
            errorText = JoinLines(proof.lostLines);
            return proof.lostLines.empty();
        }
    } catch (const std::exception&) {
        return false;  // the server does not compile it: nothing to compare
    }
    std::vector<std::string> written;
    if (!WrittenColumns(newText, written))
        return false;
    const auto lines = LostFieldLines(viewName, written);
    errorText = JoinLines(lines);
    return lines.empty();
}

void TViewAlterEngine::CheckCircularDependencies(const std::string& rel, const std::string& viewName)
{
    std::vector<std::string> visited{rel};
    WalkRelation(rel, viewName, visited);
}

std::vector<std::string> TViewAlterEngine::CommittedReads(const std::string& rel)
{
    StartDDL();
    const std::string q = Literal(rel);
    std::vector<std::string> read;
    Send(TStatementUse::Walk,
         "Select RDB$RELATION_NAME from      RDB$VIEW_RELATIONS WHERE RDB$VIEW_NAME='" + q +
             "'union Select d.rdb$depended_on_name from  rdb$relation_fields JOIN  rdb$dependencies d "
             "on(d.rdb$dependent_name=rdb$relation_fields.rdb$field_source and "
             "rdb$relation_fields.rdb$relation_name<>d.rdb$depended_on_name) where "
             "rdb$relation_fields.rdb$relation_name='" + q + "'",
         &read);
    // What a view reads in subqueries, and what a procedure reads, is recorded
    // against the object itself.
    for (const auto& row : ReadRows("select distinct RDB$DEPENDED_ON_NAME from RDB$DEPENDENCIES "
                                    "where RDB$DEPENDENT_NAME = ? and RDB$DEPENDENT_TYPE in (1, 5) "
                                    "and RDB$DEPENDED_ON_TYPE in (0, 1, 5)",
                                    {rel}))
        read.push_back(TrimRight(row[0]));
    return read;
}

void TViewAlterEngine::WalkRelation(const std::string& rel, const std::string& viewName,
                                    std::vector<std::string>& visited)
{
    for (const auto& name : CommittedReads(rel)) {
        if (name == viewName)
            throw EDatabaseError("Circular View dependencies not allowed");
        if (std::find(visited.begin(), visited.end(), name) != visited.end())
            continue;
        visited.push_back(name);
        WalkRelation(name, viewName, visited);
    }
}

// ---- privileges ----------------------------------------------------------------

void TViewAlterEngine::LoadViewGrants(const std::string& viewName)
{
    qryGrantsView->SelectParams().ByName("ViewName")->SetAsString(viewName);
    qryGrantsView->Reopen(true);
}

std::vector<TGrant> TViewAlterEngine::GrantsOf(const std::string& viewName)
{
    return GrantTexts(Database().SQLDialect(), ReadRows(GrantRowsSQL, {viewName, viewName}),
                      catalogue_.ConnectionCodepage());
}

void TViewAlterEngine::RestoreViewGrants()
{
    TpKDXDataSet& ds = *qryGrantsView;
    const int dialect = Database().SQLDialect();
    const Codepage cp = catalogue_.ConnectionCodepage();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const std::string sql = GrantStatement(dialect, ds.Fields(0).AsString(), ds.Fields(1).AsString(),
                                               ds.Fields(2).AsString(), ds.Fields(3).AsInteger(),
                                               ds.Fields(4).AsString(), cp);
        if (!sql.empty())
            ExecDDL(sql);
    }
}

// ---- the alteration ------------------------------------------------------------

std::string TViewAlterEngine::MakeTempViewName()
{
    std::string temp = "ALT$VIEW_";
    auto probe = [&](const char* sql) {
        for (;;) {
            std::string found;
            Send(TStatementUse::Probe, std::string(sql) + Literal(temp) + "'", nullptr, &found);
            if (found != "1")
                break;
            temp += "A";
        }
    };
    probe("SELECT Count(*) From RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='");
    probe("SELECT Count(*) From RDB$RELATIONS WHERE RDB$RELATION_NAME='");
    probe("SELECT Count(*) From RDB$TRIGGERS WHERE RDB$RELATION_NAME='");
    return temp;
}

void TViewAlterEngine::MoveDependencies(const std::string& from, const std::string& to, bool deleteRows)
{
    StartDDL();
    qryDDL->Close();
    const std::string f = Literal(from), t = Literal(to);
    if (deleteRows)
        ExecDDL("Delete from  RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='" + f + "'");
    else
        ExecDDL("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + t + "' WHERE RDB$DEPENDED_ON_NAME='" + f + "'");
    ExecDDL("Update RDB$VIEW_RELATIONS SET RDB$RELATION_NAME ='" + t + "' WHERE RDB$RELATION_NAME='" + f + "'");
    qryDDL->Close();
    ExecDDL("Update RDB$TRIGGERS SET RDB$RELATION_NAME ='" + t + "' WHERE RDB$RELATION_NAME='" + f + "'");
    qryDDL->Close();
}

std::string TViewAlterEngine::ReplaceHeader(const std::string& text, const std::string& qname,
                                            const std::string& newHeader)
{
    // Only the header is rewritten. Turning every carriage return into a blank
    // and every "(" into " (" across the whole text would also change string
    // literals in the view's body (a view filtering on 'f(1)' would then filter
    // on 'f (1)'), and each alteration would add blanks to the stored sources of
    // the views recompiled after it.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return text;
    const std::string header = "CREATE VIEW " + qname;
    const Codepage cp = Codepage::Win1251;
    if (UpperCase(text.substr(start, header.size()), cp) != UpperCase(header, cp))
        return text;
    size_t rest = start + header.size();
    if (rest < text.size()) {
        const char next = text[rest];
        if (next == ' ' || next == '\r' || next == '\n' || next == '\t')
            ++rest; // the blank that ends the name belongs to the header
        else if (next != '(')
            return text; // a longer name that merely begins with this one
    }
    return text.substr(0, start) + newHeader + text.substr(rest);
}

void TViewAlterEngine::CheckHeader(const std::string& text, const std::string& qname) const
{
    // The text must be a CREATE VIEW of this very view: a header naming another
    // view would otherwise create that view under its own name.
    const std::string passed = ReplaceHeader(text, qname, "\x01");
    const size_t start = passed.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || passed[start] != '\x01')
        throw EDatabaseError("The text is not a CREATE VIEW statement of view " + qname);
}

bool TViewAlterEngine::TransactionalDDL() const
{
    return Database().ServerKind() == TKDXDatabase::TServerKind::SystemTablesProtected;
}

bool TViewAlterEngine::RecompileView(const std::string& viewName, std::string& errorText, std::string newText)
{
    failedAtFieldCheck_ = false;
    const bool given = !newText.empty();
    if (given) {
        if (const auto fault = FindTextFault(newText, catalogue_.ConnectionCharSet())) {
            errorText += TextFaultMessage(*fault, "The new text of view " + viewName);
            return false;
        }
        try {
            CheckHeader(newText, QName(viewName));
        } catch (const std::exception& e) {
            errorText += e.what();
            return false;
        }
    }
    if (TransactionalDDL())
        return RecompileInOne(viewName, errorText, newText, given);

    if (!given)
        newText = catalogue_.GetViewDDL(viewName);
    std::string lines;
    if (given && !CheckDroppedFields(viewName, newText, lines) && !lines.empty()) {
        errorText = lines;
        failedAtFieldCheck_ = true;
        return false;
    }
    // A text the server did not compile gives no lines: creating the temporary
    // view, the strategy's first step, reports the server's reason.
    return RecompileByMove(viewName, errorText, newText, given);
}

bool TViewAlterEngine::RecompileDependentViews(const std::string& viewName, std::string& errorText)
{
    TpKDXDataSet& ds = *catalogue_.qryAllDepViews;
    ds.SelectParams().ByName("ViewName")->SetAsString(viewName);
    ds.Close();
    ds.Open();
    std::vector<std::string> names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names.push_back(TrimRight(ds.Fields(0).AsString()));
    ds.Close();
    bool result = true;
    for (const auto& name : names) {
        result = RecompileView(name, errorText, {});
        if (!result)
            break;
    }
    return result;
}

void TViewAlterEngine::CreateTempView(const std::string& newText, const std::string& qname,
                                      const std::string& viewName, bool checkCircular, std::string& temp,
                                      bool& tempExists)
{
    StartDDL();
    temp = MakeTempViewName();
    ExecDDL(ReplaceHeader(newText, qname, "CREATE VIEW " + temp + " "));
    CommitDDL();
    tempExists = true;
    StartDDL();
    if (!checkCircular)
        return;
    // The server itself would accept a definition that reads the view.
    try {
        CheckCircularDependencies(temp, viewName);
    } catch (...) {
        DropTempView(temp, tempExists);
        throw;
    }
}

void TViewAlterEngine::DropTempView(const std::string& temp, bool& tempExists)
{
    ExecDDL("DROP VIEW " + temp);
    CommitDDL();
    tempExists = false;
    StartDDL();
}

void TViewAlterEngine::RecoverTempView(std::string& errorText, const std::string& temp, bool tempExists)
{
    try {
        RollbackDDL();
        StartDDL();
        if (tempExists)
            DropTempView(temp, tempExists);
    } catch (const std::exception& failure) {
        // Reported rather than raised: the caller still gets its error list.
        errorText += std::string("\nRecovery was incomplete: ") + failure.what();
    }
}

void TViewAlterEngine::RestoreGrantsAndDescription(const std::string& viewName, const std::string& description)
{
    RestoreViewGrants();
    TpKDXQuery& save = *catalogue_.qrySaveDescr;
    save.Prepare();
    save.Params().Vars(0).SetAsString(description);
    save.Params().Vars(1).SetAsString(viewName);
    Send(TStatementUse::SaveDescription, save.SQLText());
}

bool TViewAlterEngine::RecompileByMove(const std::string& viewName, std::string& errorText,
                                       const std::string& newText, bool given)
{
    const std::string qname = QName(viewName);
    std::string temp;
    std::string oldDDL;
    std::string description;
    bool tempExists = false;
    bool viewMissing = false;  // dropped and not created again yet
    bool grantsLoaded = false;
    try {
        StartDDL();
        // What recovery creates again if the new text fails after the drop.
        oldDDL = given ? catalogue_.GetViewDDL(viewName) : newText;
        CreateTempView(newText, qname, viewName, given, temp, tempExists);
        Send(TStatementUse::ReadDescription,
             " Select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME='" + Literal(viewName) + "'",
             nullptr, &description);
        LoadViewGrants(viewName);
        grantsLoaded = true;
        MoveDependencies(viewName, temp, false);
        CommitDDL();
        StartDDL();
        ExecDDL("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + Literal(temp) +
                "' WHERE RDB$DEPENDED_ON_NAME='" + Literal(viewName) + "'");
        qryDDL->Close();
        MoveDependencies(viewName, temp, false);
        CommitDDL();
        StartDDL();
        DDLTransaction().ReleaseStatementHandles();
        ExecDDL("DROP VIEW " + qname);
        qryDDL->Close();
        CommitDDL();
        viewMissing = true;
        StartDDL();
        ExecDDL(newText);
        qryDDL->Close();
        MoveDependencies(temp, viewName, false);
        CommitDDL();
        viewMissing = false;
        MoveDependencies(temp, viewName, true);
        CommitDDL();
        StartDDL();
        RestoreGrantsAndDescription(viewName, description);
        CommitDDL();
        StartDDL();
        ExecDDL("DROP VIEW " + temp);
        CommitDDL();
        tempExists = false;
        qryDDL->FreeHandle();
        StartDDL();
        return RecompileDependentViews(viewName, errorText);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // Each step of the recovery is tried on its own: one that fails must not
        // keep the next from running (the moves fail harmlessly when nothing moved).
        std::string trouble;
        auto attempt = [&](const std::function<void()>& step) {
            try {
                step();
                return true;
            } catch (const std::exception& failure) {
                trouble += std::string("\n") + failure.what();
                try {
                    RollbackDDL();
                } catch (const std::exception&) {
                }
                return false;
            }
        };
        attempt([&] {
            RollbackDDL();
            StartDDL();
        });
        if (viewMissing) {
            // The view is gone and its new text failed: put the old one back before
            // anything points at the name again.
            const bool recreated = attempt([&] {
                StartDDL();
                ExecDDL(oldDDL);
                qryDDL->Close();
                CommitDDL();
            });
            if (!recreated) {
                // The dependants still refer to the temporary view, which stays.
                errorText += message + "\nData at risk: view " + viewName +
                             " could not be created again; its dependants refer to " + temp +
                             ". Its saved definition:\n" + oldDDL;
                return false;
            }
        }
        if (!temp.empty()) {
            attempt([&] {
                StartDDL();
                MoveDependencies(temp, viewName, false);
                CommitDDL();
            });
            attempt([&] {
                StartDDL();
                MoveDependencies(temp, viewName, true);
                CommitDDL();
            });
        }
        if (viewMissing && grantsLoaded) {
            attempt([&] {
                StartDDL();
                RestoreGrantsAndDescription(viewName, description);
                CommitDDL();
            });
        }
        bool tempLeft = false;
        if (tempExists) {
            tempLeft = !attempt([&] {
                StartDDL();
                ExecDDL("DROP VIEW " + temp);
                CommitDDL();
            });
        }
        attempt([&] { StartDDL(); });
        errorText += message;
        if (tempLeft || (viewMissing && !trouble.empty()))
            errorText += "\nRecovery was incomplete:" + trouble;
        return false;
    }
}

// ---- one transaction -------------------------------------------------------------

namespace {

// A column type as SQL, from its RDB$FIELDS row.
std::string TypeSql(int type, int subType, int length, int scale, int precision, int charLength,
                    const std::string& charset)
{
    auto exact = [&](const char* plain, int defaultPrecision) -> std::string {
        if (scale == 0 && subType == 0)
            return plain;
        return std::string(subType == 2 ? "DECIMAL(" : "NUMERIC(") +
               std::to_string(precision > 0 ? precision : defaultPrecision) + "," + std::to_string(-scale) + ")";
    };
    const std::string set = charset.empty() ? std::string() : " CHARACTER SET " + charset;
    const int characters = charLength > 0 ? charLength : length;
    switch (type) {
    case 7: return exact("SMALLINT", 4);
    case 8: return exact("INTEGER", 9);
    case 16: return exact("BIGINT", 18);
    case 10: return "FLOAT";
    case 11:
    case 27: return "DOUBLE PRECISION";
    case 12: return "DATE";
    case 13: return "TIME";
    case 35: return "TIMESTAMP";
    case 23: return "BOOLEAN";
    case 14: return "CHAR(" + std::to_string(characters) + ")" + set;
    case 37: return "VARCHAR(" + std::to_string(characters) + ")" + set;
    case 261: return "BLOB SUB_TYPE " + std::to_string(subType) + (subType == 1 ? set : std::string());
    default: return "VARCHAR(1)";
    }
}

int Number(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

} // namespace


const char* const TViewAlterEngine::NothingChanged = "Nothing was changed: the whole alteration was rolled back.";

bool TViewAlterEngine::IsConflict(const std::string& message)
{
    // Another transaction holds rows this one must change: its messages, whichever
    // code the server chose (wait or no wait, snapshot or read committed).
    for (const char* text : {"deadlock", "update conflicts with concurrent update", "lock conflict on no wait transaction",
                             "concurrent transaction number is", "lock time-out on wait transaction"})
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> TViewAlterEngine::LeftoverNotes()
{
    std::vector<std::string> notes;
    for (const auto& row :
         ReadRows("select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME starting with 'ALT$VIEW_'"))
        notes.push_back("[Note]: " + TrimRight(row[0]) +
                        " is left over from an alteration that did not finish; it was left alone, since dropping "
                        "a view can delete other objects' dependency rows: see what depends on it before you drop it");
    return notes;
}

std::string TViewAlterEngine::ConnectionText(const std::string& utf8, const std::string& object)
{
    // Sources are stored as UTF-8 and read as bytes, so that a character the
    // connection's set cannot carry is named here instead of failing in the server.
    const std::string charset = catalogue_.ConnectionCharSet();
    // ASCII is the same in every set the conversion knows: most sources need no work.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || charset == "NONE" || charset == "OCTETS" || charset == "UTF8" || charset == "UNICODE_FSS" ||
        !IsKnownCharset(charset))
        return utf8;
    std::string out;
    QString unfit;
    if (ToConnectionTextChecked(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), charset, out,
                                &unfit)) {
        return out;
    }
    const auto database = ReadRows("select RDB$CHARACTER_SET_NAME from RDB$DATABASE");
    const std::string own = database.empty() ? std::string() : TrimRight(database[0][0]);
    const auto code = unfit.toUcs4();
    throw EDatabaseError(
        TViewCatalogue::UnfitCharacterText(object, code.isEmpty() ? 0 : code.front(), charset, own.empty() ? "NONE" : own));
}

std::string TViewAlterEngine::StoredText(const std::string& column, const std::string& from, const std::string& key,
                                         const std::string& object)
{
    // As bytes (UTF-8, as the server stores metadata text), so that a character
    // the connection's set cannot carry is named here rather than failing in the
    // server; a text longer than a string can hold comes as the server hands it out.
    try {
        const auto rows = ReadRows("select cast(" + column + " as varchar(32765) character set OCTETS) from " + from, {key});
        return rows.empty() ? std::string() : ConnectionText(rows[0][0], object);
    } catch (const EKDXInterBaseError&) {
        const auto rows = ReadRows("select " + column + " from " + from, {key});
        return rows.empty() ? std::string() : rows[0][0];
    }
}

std::string TViewAlterEngine::StoredViewDDL(const std::string& viewName)
{
    return StoredViewDDLs({viewName}, nullptr)[0];
}

std::vector<std::string> TViewAlterEngine::StoredViewDDLs(const std::vector<std::string>& views,
                                                         std::set<std::string>* ownDomains)
{
    // Two reads for any number of views: their fields, and their sources.
    std::vector<std::string> texts;
    if (views.empty())
        return texts;
    std::string list;
    for (const auto& view : views)
        list += (list.empty() ? "'" : ", '") + Literal(view) + "'";
    // Put in position order here: the server's sort of these rows costs more than the rest of the read.
    std::map<std::string, std::vector<std::pair<int, std::string>>> fields;
    for (const auto& row : ReadRows("select RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE, RDB$BASE_FIELD, "
                                    "RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME in (" +
                                    list + ")")) {
        fields[TrimRight(row[0])].emplace_back(Number(row[4]), TrimRight(row[1]));
        // An expression column's implicit domain is the view's own (see TDependencyGuard::FieldSources).
        const std::string source = TrimRight(row[2]);
        if (ownDomains && TrimRight(row[3]).empty() && source.rfind("RDB$", 0) == 0)
            ownDomains->insert(source);
    }
    std::map<std::string, std::string> sources;
    bool read = false;
    // Most sources fit a short string, whose rows are cheap to fetch; longer ones
    // come with a long one, and one longer than any string alone, below.
    for (const char* size : {"8191", "32765"}) {
        try {
            for (const auto& row : ReadRows(std::string("select RDB$RELATION_NAME, cast(RDB$VIEW_SOURCE as varchar(") +
                                            size + ") character set OCTETS) from RDB$RELATIONS "
                                                   "where RDB$RELATION_NAME in (" + list + ")"))
                sources[TrimRight(row[0])] = ConnectionText(row[1], "View " + TrimRight(row[0]));
            read = true;
            break;
        } catch (const EKDXInterBaseError&) {
            sources.clear();
        }
    }
    for (const auto& view : views) {
        std::string text = "CREATE VIEW " + QName(view) + "(";
        auto& names = fields[view];
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < names.size(); ++i) {
            text += "\r\n  " + QName(names[i].second);
            if (i + 1 != names.size())
                text += ',';
        }
        const std::string source =
            read ? sources[view]
                 : StoredText("RDB$VIEW_SOURCE", "RDB$RELATIONS where RDB$RELATION_NAME = ?", view, "View " + view);
        texts.push_back(text + "\r\n)\r\n AS " + source);
    }
    return texts;
}

std::vector<std::string> TViewAlterEngine::ViewsBuiltOn(const std::string& viewName)
{
    std::vector<std::string> order = OrderViews({{viewName, {}}});
    order.erase(std::remove(order.begin(), order.end(), viewName), order.end());
    return order;
}

std::vector<std::string> TViewAlterEngine::OrderViews(const std::map<std::string, std::vector<std::string>>& redefined)
{
    // The redefined views and every view that reads one of them, directly or
    // through others, in an order where each comes after the views it reads: a
    // redefined view by what its new text reads, the others by what they read now.
    // The edges of the whole database come in one read: a few rows per view, far
    // cheaper than a read per view. Ties go by name.
    std::map<std::string, std::vector<std::string>> readers;
    for (const auto& row : ReadRows("select RDB$RELATION_NAME, RDB$VIEW_NAME from RDB$VIEW_RELATIONS "
                                    "union select RDB$DEPENDED_ON_NAME, RDB$DEPENDENT_NAME from RDB$DEPENDENCIES "
                                    "where RDB$DEPENDENT_TYPE = 1")) {
        const std::string relation = TrimRight(row[0]), reader = TrimRight(row[1]);
        if (relation != reader && !redefined.count(reader))
            readers[relation].push_back(reader);
    }
    for (const auto& [view, reads] : redefined)
        for (const auto& relation : reads)
            if (relation != view)
                readers[relation].push_back(view);
    std::set<std::string> nodes;
    std::deque<std::string> pending;
    for (const auto& [view, reads] : redefined) {
        nodes.insert(view);
        pending.push_back(view);
    }
    while (!pending.empty()) {
        const std::string relation = pending.front();
        pending.pop_front();
        for (const auto& reader : readers[relation])
            if (nodes.insert(reader).second)
                pending.push_back(reader);
    }
    std::map<std::string, int> incoming;
    for (const auto& node : nodes)
        for (const auto& reader : readers[node])
            if (nodes.count(reader))
                ++incoming[reader];
    std::vector<std::string> ordered;
    std::set<std::string> ready;
    for (const auto& node : nodes)
        if (!incoming[node])
            ready.insert(node);
    while (!ready.empty()) {
        const std::string node = *ready.begin();
        ready.erase(ready.begin());
        ordered.push_back(node);
        for (const auto& reader : readers[node])
            if (nodes.count(reader) && --incoming[reader] == 0)
                ready.insert(reader);
    }
    // A circular remainder (committed by some other tool) comes last, by name.
    for (const auto& node : nodes)
        if (std::find(ordered.begin(), ordered.end(), node) == ordered.end())
            ordered.push_back(node);
    return ordered;
}

void TViewAlterEngine::BeginOne(TRun& run)
{
    TpKDXTransaction& tr = *catalogue_.pKDXTransaction2;
    // Whatever the window left in its definition transaction is not part of this.
    if (tr.Active())
        tr.Rollback();
    // Snapshot: the guard's two reads see only this transaction's own changes, and
    // a row another transaction changes meanwhile makes this one fail at once.
    const TTPBMode mode = tr.TPBMode;
    tr.TPBMode = tpbRepeatableRead;
    try {
        tr.StartTransaction();
    } catch (...) {
        tr.TPBMode = mode;
        throw;
    }
    tr.TPBMode = mode;
    const auto query = [this](const std::string& sql) { return ReadRows(sql); };
    // The dependency rows by name (what the commit may take away must be known);
    // of the privileges and triggers only how many there are.
    run.before.dependencies = TDependencyGuard::Dependencies(TDependencyGuard::DependencyRows(query));
    run.counts = TDependencyGuard::Counts(query);
    for (auto& note : LeftoverNotes())
        notes_.push_back(std::move(note));
    if (Hooks.Begun)
        Hooks.Begun();
}

void TViewAlterEngine::EndOne(bool commit)
{
    if (!commit) {
        if (OnStatement)
            OnStatement(TStatementUse::Commit, "COMMIT");  // where a real run commits
        RollbackDDL();
    } else if (!Send(TStatementUse::Commit, "COMMIT")) {
        RollbackDDL();
    }
    qryDDL->FreeHandle();
}

void TViewAlterEngine::FinishOne(TRun& run)
{
    if (Hooks.BeforeGuard)
        Hooks.BeforeGuard();
    run.scope.privilegesOfRelations = Hooks.ChangesPrivileges;
    const auto query = [this](const std::string& sql) { return ReadRows(sql); };
    // The dependency rows are written as the transaction commits: they are compared after it.
    if (TDependencyGuard::Counts(query) != run.counts) {
        // Rows changed: which, from the rows as this transaction made them and as
        // they stand committed (as they were when it began, but for what others committed since).
        TDependencyGuard::TState before = TDependencyGuard::Read(
            [this](const std::string& sql) { return CommittedRows(sql); }, false);
        TDependencyGuard::TState after = TDependencyGuard::Read(query, false);
        before.dependencies = after.dependencies = run.before.dependencies;
        auto lines = TDependencyGuard::Differences(before, after, run.scope, [&](const auto& row) {
            return TDependencyGuard::DependantName(query, row);
        });
        if (!lines.empty())
            throw TLinesError(std::move(lines));
    }
    if (Hooks.BeforeCommit)
        Hooks.BeforeCommit();
    EndOne(!Trial);
    if (Trial)
        return;
    // Committed: from here on nothing may undo the alteration or report it failed.
    try {
        for (auto& note : RepairAfterCommit(run))
            notes_.push_back(std::move(note));
    } catch (const std::exception& e) {
        notes_.push_back(std::string("[Note]: The dependency rows could not be checked after the commit: ") + e.what());
    }
    if (Hooks.Committed) {
        try {
            Hooks.Committed();
        } catch (const std::exception& e) {
            notes_.push_back(std::string("[Note]: ") + e.what());
        }
    }
}

std::vector<std::string> TViewAlterEngine::RepairAfterCommit(TRun& run)
{
    // The server writes dependency rows as the transaction commits; what it
    // deleted then shows only now. Each owner of a lost row is compiled again
    // from its own stored definition, which writes its rows anew.
    const auto query = [this](const std::string& sql) { return ReadRows(sql); };
    StartDDL();
    const auto lost = TDependencyGuard::LostDependencies(
        run.before.dependencies,
        TDependencyGuard::Dependencies(TDependencyGuard::DependencyRows(query)), run.scope);
    if (lost.empty()) {
        CommitDDL();
        return {};
    }
    std::vector<std::string> notes;
    std::vector<std::string> statements;
    std::set<std::string> owners;
    for (const auto& row : lost) {
        notes.push_back("[Note]: The server deleted the dependency of " + TDependencyGuard::DependantName(query, row) +
                        " on " + TDependencyGuard::DependedOnName(row) + " as the alteration was committed");
        if (!owners.insert(row.dependent).second)
            continue;
        if (row.dependentType == 1) {
            statements.push_back(ReplaceHeader(StoredViewDDL(row.dependent), QName(row.dependent),
                                               "ALTER VIEW " + QName(row.dependent) + " "));
        } else if (row.dependentType == 3) {
            const auto owner = ReadRows("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, iif(r.RDB$VIEW_BLR is null, 1, 0) "
                                        "from RDB$RELATION_FIELDS rf join RDB$RELATIONS r on r.RDB$RELATION_NAME = "
                                        "rf.RDB$RELATION_NAME where rf.RDB$FIELD_SOURCE = ?",
                                        {row.dependent});
            if (owner.empty())
                continue;
            const std::string relation = TrimRight(owner[0][0]);
            if (owner[0][2] != "1") {
                if (owners.insert(relation).second)
                    statements.push_back(ReplaceHeader(StoredViewDDL(relation), QName(relation),
                                                       "ALTER VIEW " + QName(relation) + " "));
                continue;
            }
            std::string source = Trim(StoredText("RDB$COMPUTED_SOURCE", "RDB$FIELDS where RDB$FIELD_NAME = ?",
                                                 row.dependent, "Computed field " + relation));
            if (source.empty() || source.front() != '(')
                source = "(" + source + ")";
            statements.push_back("ALTER TABLE " + QName(relation) + " ALTER " + QName(TrimRight(owner[0][1])) +
                                 " COMPUTED BY " + source);
        } else if (row.dependentType == 2) {
            const std::string source = StoredText("RDB$TRIGGER_SOURCE", "RDB$TRIGGERS where RDB$TRIGGER_NAME = ?",
                                                  row.dependent, "Trigger " + row.dependent);
            if (!Trim(source).empty())
                statements.push_back("ALTER TRIGGER " + QName(row.dependent) + " " + source);
        } else {
            notes.push_back("[Note]: Compile " + TDependencyGuard::DependantName(query, row) +
                            " again to restore its dependency rows");
        }
    }
    CommitDDL();
    if (statements.empty())
        return notes;
    try {
        StartDDL();
        for (const auto& statement : statements)
            ExecDDL(statement);
        CommitDDL();
        StartDDL();
        const auto still = TDependencyGuard::LostDependencies(
            run.before.dependencies, TDependencyGuard::Dependencies(TDependencyGuard::DependencyRows(query)),
            run.scope);
        CommitDDL();
        notes.push_back(still.empty() ? "[Note]: Restored by compiling the objects that own them again"
                                      : "[Note]: " + std::to_string(still.size()) +
                                            " of them are still missing: compile their owners again");
    } catch (const std::exception& e) {
        RollbackDDL();
        notes.push_back(std::string("[Note]: They could not be restored: ") + e.what());
    }
    return notes;
}

std::vector<std::vector<std::string>> TViewAlterEngine::SharedExpressionColumns(const std::string& viewName)
{
    return ReadRows("select rf.RDB$FIELD_NAME, rf.RDB$FIELD_SOURCE from RDB$RELATION_FIELDS rf "
                    "where rf.RDB$RELATION_NAME = ? and rf.RDB$BASE_FIELD is null and exists (select 1 from "
                    "RDB$RELATION_FIELDS o where o.RDB$FIELD_SOURCE = rf.RDB$FIELD_SOURCE and "
                    "o.RDB$RELATION_NAME <> rf.RDB$RELATION_NAME)",
                    {viewName});
}

std::vector<std::string> TViewAlterEngine::SharingViews(const std::string& viewName, const TProof& proof)
{
    std::vector<std::string> views;
    if (!proof.proved)
        return views;
    for (const auto& row : SharedExpressionColumns(viewName)) {
        const auto at = std::find(proof.columns.begin(), proof.columns.end(), TrimRight(row[0]));
        if (at == proof.columns.end() || !proof.plain[static_cast<size_t>(at - proof.columns.begin())])
            continue;
        for (const auto& sharing : ReadRows("select distinct rf.RDB$RELATION_NAME from RDB$RELATION_FIELDS rf join "
                                            "RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME where "
                                            "rf.RDB$FIELD_SOURCE = ? and rf.RDB$RELATION_NAME <> ? and "
                                            "r.RDB$VIEW_BLR is not null",
                                            {TrimRight(row[1]), viewName}))
            views.push_back(TrimRight(sharing[0]));
    }
    return views;
}

void TViewAlterEngine::StandIn(TRun& run, const std::string& view)
{
    // The view's columns with the types they have, reading nothing: its dependants
    // keep what they use, and nothing it read holds it any more.
    std::string columns, values;
    for (const auto& f : ReadRows("select rf.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, "
                                  "f.RDB$FIELD_LENGTH, f.RDB$FIELD_SCALE, f.RDB$FIELD_PRECISION, "
                                  "f.RDB$CHARACTER_LENGTH, cs.RDB$CHARACTER_SET_NAME "
                                  "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                                  "rf.RDB$FIELD_SOURCE left join RDB$CHARACTER_SETS cs on "
                                  "cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
                                  "where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION",
                                  {view})) {
        columns += (columns.empty() ? "" : ", ") + QName(TrimRight(f[0]));
        values += std::string(values.empty() ? "" : ", ") + "CAST(NULL AS " +
                  TypeSql(Number(f[1]), Number(f[2]), Number(f[3]), Number(f[4]), Number(f[5]), Number(f[6]),
                          TrimRight(f[7])) +
                  ")";
    }
    run.scope.relations.insert(view);
    for (const auto& source : TDependencyGuard::FieldSources([this](const std::string& sql) { return ReadRows(sql); },
                                                              {view}))
        run.scope.fieldSources.insert(source);
    ExecDDL("ALTER VIEW " + QName(view) + " (" + columns + ") AS SELECT " + values + " FROM RDB$DATABASE");
}

void TViewAlterEngine::RedefineInOne(TRun& run, const std::string& viewName, const std::string& newText, bool given,
                                     const TProof* proof)
{
    const auto alter = [&](const std::string& relation, const std::string& text) {
        return ReplaceHeader(text, QName(relation), "ALTER VIEW " + QName(relation) + " ");
    };
    // Everything the alteration sends is read, and put into the connection's
    // character set, before the first change.
    // The view's own text and those of the views built on it come in one read,
    // with the implicit domains these definitions own now (the guard leaves their rows to them).
    std::vector<std::string> redefined{viewName};
    for (auto& reader : ViewsBuiltOn(viewName))
        redefined.push_back(std::move(reader));
    const std::vector<std::string> texts = StoredViewDDLs(redefined, &run.scope.fieldSources);
    const std::string statement = alter(viewName, given ? newText : texts[0]);
    std::vector<std::pair<std::string, std::string>> builtOn;
    for (size_t i = 1; i < redefined.size(); ++i)
        builtOn.emplace_back(redefined[i], alter(redefined[i], texts[i]));

    // A column that was an expression and becomes a plain column takes its
    // implicit domain away, which the server refuses while views built on the
    // view share that domain ("cannot delete DOMAIN RDB$n"). Those views get a
    // stand-in definition that reads nothing first; they get their own
    // definition back below, after the view.
    if (proof)
        for (const auto& view : SharingViews(viewName, *proof))
            if (run.interim.insert(view).second)
                StandIn(run, view);

    run.scope.relations.insert(viewName);
    ExecDDL(statement);
    // Views built on it keep their old column types until they are defined again.
    for (const auto& [reader, text] : builtOn) {
        run.scope.relations.insert(reader);
        ExecDDL(text);
    }
}

bool TViewAlterEngine::RecompileInOne(const std::string& viewName, std::string& errorText, const std::string& newText,
                                      bool given)
{
    if (run_) {
        // A hook of the alteration under way: this joins its transaction.
        std::optional<TProof> proof;
        if (given)
            proof = ProveText(viewName, newText, true);
        if (proof && !proof->lostLines.empty())
            throw TLinesError(proof->lostLines);
        RedefineInOne(*run_, viewName, newText, given, proof ? &*proof : nullptr);
        return true;
    }
    TRun run;
    run_ = &run;
    struct TReset {
        TViewAlterEngine& engine;
        ~TReset() { engine.run_ = nullptr; }
    } reset{*this};
    const auto rollback = [&] {
        try {
            RollbackDDL();
        } catch (const std::exception& e) {
            errorText += std::string("\nThe rollback failed too: ") + e.what();
        }
    };
    try {
        BeginOne(run);
        std::optional<TProof> proof;
        if (given) {
            proof = ProveText(viewName, newText, true);
            if (!proof->lostLines.empty()) {
                rollback();
                errorText = JoinLines(proof->lostLines);
                failedAtFieldCheck_ = true;
                return false;
            }
        }
        RedefineInOne(run, viewName, newText, given, proof ? &*proof : nullptr);
        FinishOne(run);
        return true;
    } catch (const TLinesError& failure) {
        rollback();
        auto lines = failure.Lines;
        lines.push_back(NothingChanged);
        errorText = JoinLines(lines);
        failedAtFieldCheck_ = true;
        return false;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        rollback();
        if (IsConflict(message))
            errorText += "Another alteration holds view " + viewName +
                         " or an object this one changes; try again when it has finished.\n";
        errorText += message + "\n" + NothingChanged;
        return false;
    }
}

// ---- the command -----------------------------------------------------------------

TViewAlterEngine::TAlterOutcome TViewAlterEngine::Outcome(bool ok, const std::string& errorText,
                                                         const std::string& success,
                                                         const std::string& viewName) const
{
    TAlterOutcome outcome;
    outcome.Succeeded = ok;
    if (failedAtFieldCheck_) {
        // Each line ends with a break: no empty line after the last one.
        outcome.ErrorLines = SplitLines(errorText);
    } else {
        outcome.ErrorLines = ErrorListLines("[Error]:" + errorText);
    }
    outcome.Message = ok ? success + viewName : "Can't alter view " + viewName;
    outcome.Notes = notes_;
    return outcome;
}

// The conversion to the connection's character set puts this substitute in
// place of every character the set cannot hold.
static const char* const UnfitText = "The text holds characters that the connection's character set cannot hold";

TViewAlterEngine::TAlterOutcome TViewAlterEngine::AlterView(const std::string& viewName, const std::string& editorText)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    std::string errorText;
    bool ok = false;
    failedAtFieldCheck_ = false;
    notes_.clear();
    if (editorText.find('\x1A') != std::string::npos)
        errorText = UnfitText;
    else
        ok = RecompileView(viewName, errorText, editorText);
    return Outcome(ok, errorText, "Successfull recompile view ", viewName);
}

TViewAlterEngine::TAlterOutcome TViewAlterEngine::CheckView(const std::string& viewName, const std::string& newText)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    std::string errorText;
    bool ok = false;
    failedAtFieldCheck_ = false;
    notes_.clear();
    const std::string qname = QName(viewName);
    if (newText.find('\x1A') != std::string::npos) {
        errorText = UnfitText;
    } else if (const auto fault = FindTextFault(newText, catalogue_.ConnectionCharSet())) {
        errorText = TextFaultMessage(*fault, "The new text of view " + viewName);
    } else if (TransactionalDDL()) {
        // Everything in one transaction that is rolled back: nothing is committed, ever.
        TpKDXTransaction& tr = *catalogue_.pKDXTransaction2;
        try {
            CheckHeader(newText, qname);
            if (tr.Active())
                tr.Rollback();
            StartDDL();
            for (auto& note : LeftoverNotes())
                notes_.push_back(std::move(note));
            const TProof proof = ProveText(viewName, newText, true);
            if (!proof.lostLines.empty()) {
                errorText = JoinLines(proof.lostLines);
                failedAtFieldCheck_ = true;
            } else {
                ok = true;
            }
        } catch (const std::exception& e) {
            errorText += e.what();
        }
        try {
            RollbackDDL();
        } catch (const std::exception& e) {
            ok = false;
            errorText += std::string("\nThe rollback failed: ") + e.what();
        }
    } else if (!CheckDroppedFields(viewName, newText, errorText) && !errorText.empty()) {
        failedAtFieldCheck_ = true;
    } else {
        errorText.clear();
        std::string temp;
        bool tempExists = false;
        try {
            CheckHeader(newText, qname);
            CreateTempView(newText, qname, viewName, true, temp, tempExists);
            DropTempView(temp, tempExists);
            ok = true;
        } catch (const std::exception& e) {
            errorText += e.what();
            RecoverTempView(errorText, temp, tempExists);
        }
    }
    return Outcome(ok, errorText, "The new text passes every check for view ", viewName);
}

} // namespace qv
