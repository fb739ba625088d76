/*
 * Sends an alteration's statements to the server and looks after the transaction they run in. A
 * session's statement is shown to the observers first and goes out only if none held it back. Rows
 * fetched by ReadEach are kept in read_ until a method that may change the catalogue clears them
 * through Forget. The constructor settles how the transaction begins; Commit, EndTrial and
 * Rollback end it, and the destructor rolls back what is still open if the session owns it.
 * TTransactionReader and the two fetch functions work without observers.
 */
#include "app/core/alter/AlterSession.h"

#include "app/core/ViewCatalogue.h"
#include "connection/pKDXDatabase.h"
#include "dataset/pKDXDataSet.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "sql/pKDXQuery.h"

#include <algorithm>

namespace qv {

// ---- observers -----------------------------------------------------------------------

TStatementObservers::TSubscription::TSubscription(TSubscription&& other) noexcept
    : owner_(other.owner_), id_(other.id_)
{
    other.owner_ = nullptr;
}

TStatementObservers::TSubscription& TStatementObservers::TSubscription::operator=(TSubscription&& other) noexcept
{
    if (this != &other) {
        this->~TSubscription();
        owner_ = other.owner_;
        id_ = other.id_;
        other.owner_ = nullptr;
    }
    return *this;
}

TStatementObservers::TSubscription::~TSubscription()
{
    // Entries are found by id, since a std::function cannot be compared. The subscription holds a
    // plain pointer to its owner, so the observers object must outlive it; a moved-from
    // subscription has none and removes nothing.
    if (owner_)
        owner_->observers_.remove_if([this](const auto& entry) { return entry.first == id_; });
    owner_ = nullptr;
}

TStatementObservers::TSubscription TStatementObservers::Subscribe(TStatementObserver observer)
{
    const int id = ++next_;
    observers_.emplace_back(id, std::move(observer));
    return TSubscription(this, id);
}

bool TStatementObservers::Notify(TStatementUse use, const std::string& text) const
{
    // A false does not end the loop: later observers still see a statement that is already held
    // back. Only an exception cuts the round short.
    bool send = true;
    for (const auto& [id, observer] : observers_)
        if (!observer(use, text))
            send = false;
    return send;
}

// ---- the session ---------------------------------------------------------------------

TCatalogueReader::TRows FetchRows(TKDXQuery& q)
{
    TCatalogueReader::TRows rows;
    // Executing a select fetches its first row already.
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
        std::vector<std::string> row;
        // NULL and an empty string come out alike, so callers cannot tell them apart in the rows.
        for (int i = 0; i < q.Current().Count(); ++i)
            row.push_back(q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString());
        rows.push_back(std::move(row));
    }
    q.Close();
    return rows;
}

TCatalogueReader::TRows FetchEach(TKDXQuery& q, const std::vector<std::string>& names)
{
    TCatalogueReader::TRows rows;
    if (names.empty())
        return rows;
    q.Prepare();
    // Rows follow the order of the names, and a name given twice is read twice;
    // TAlterSession::ReadEach is the one that remembers.
    for (const auto& name : names) {
        for (int i = 0; i < q.Params().Count(); ++i)
            q.Params().Vars(i).SetAsString(name);
        for (auto& row : FetchRows(q))
            rows.push_back(std::move(row));
    }
    return rows;
}

TCatalogueReader::TRows TTransactionReader::Read(const std::string& sql)
{
    TKDXQuery q;
    q.Name = "qryReader";
    // With parameter parsing off, a colon in the text stays plain text. ReadEach leaves it on
    // because it has parameters to fill.
    q.ParamCheck = false;
    q.SetDatabase(&db_);
    q.SetTransaction(&tr_);
    q.SetSQLText(sql);
    return FetchRows(q);
}

TCatalogueReader::TRows TTransactionReader::ReadEach(const std::string& sql, const std::vector<std::string>& names)
{
    TKDXQuery q;
    q.Name = "qryReader";
    q.SetDatabase(&db_);
    q.SetTransaction(&tr_);
    q.SetSQLText(sql);
    return FetchEach(q, names);
}

// reads_ receives this session before each_ and read_ are constructed, so nothing may be read
// through it until the constructor's body runs.
TAlterSession::TAlterSession(TViewCatalogue& catalogue, TpKDXQuery& ddl, const TStatementObservers& observers,
                             TStart start)
    : catalogue_(catalogue), ddl_(ddl), observers_(observers),
      reads_(*this, catalogue, TServerVersion::Of(*catalogue.pKDXDatabase1)), own_(start != TStart::Join)
{
    TpKDXTransaction& tr = *catalogue_.pKDXTransaction2;
    if (start == TStart::Join) {
        if (!tr.Active())
            tr.StartTransaction();
        return;
    }
    // Whatever the window left in its definition transaction is not part of this.
    if (tr.Active())
        tr.Rollback();
    if (start == TStart::Fresh) {
        tr.StartTransaction();
        return;
    }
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
}

TAlterSession::~TAlterSession()
{
    // Never commits and never raises: the error that is leaving the scope is the one to report.
    try {
        // The statements are released before the rollback ends the transaction they were prepared
        // in. Each part has its own try, so a failure here does not prevent the rollback.
        ddl_.FreeHandle();
        each_.clear();
    } catch (...) {
    }
    if (own_ && Transaction().Active()) {
        try {
            Transaction().Rollback();
        } catch (...) {
        }
    }
}

TKDXDatabase& TAlterSession::Database() const { return *catalogue_.pKDXDatabase1; }
TKDXTransaction& TAlterSession::Transaction() const { return *catalogue_.pKDXTransaction2; }
std::string TAlterSession::QName(const std::string& name) const { return catalogue_.FormatName(name); }

bool TAlterSession::Execute(const std::string& sql)
{
    if (!observers_.Notify(TStatementUse::Execute, sql))
        return false;
    // Cleared before the statement runs, so a definition that fails leaves no old rows either. A
    // statement held back changes nothing and keeps them.
    Forget();
    ddl_.Close();
    ddl_.SetSQLText(sql);
    ddl_.ExecQuery();
    return true;
}

TCatalogueReader::TRows TAlterSession::Read(const std::string& sql)
{
    if (!observers_.Notify(TStatementUse::Read, sql))
        return {};
    TKDXQuery q;
    q.Name = "qryAlterRead";
    q.ParamCheck = false;
    q.SetDatabase(&Database());
    q.SetTransaction(&Transaction());
    q.SetSQLText(sql);
    return FetchRows(q);
}

TCatalogueReader::TRows TAlterSession::ReadEach(const std::string& sql, const std::vector<std::string>& names)
{
    if (names.empty() || !observers_.Notify(TStatementUse::Read, sql))
        return {};
    // Only names not yet known for this exact text go to the server, each once. For A, B, A with A
    // already known, only B is asked, and the result is A's rows, B's rows and A's rows again.
    auto& known = read_[sql];
    std::vector<std::string> unknown;
    for (const auto& name : names)
        if (!known.count(name) && std::find(unknown.begin(), unknown.end(), name) == unknown.end())
            unknown.push_back(name);
    if (!unknown.empty()) {
        auto& q = each_[sql];
        if (!q) {
            q = std::make_unique<TKDXQuery>();
            q->Name = "qryAlterRead";
            q->SetDatabase(&Database());
            q->SetTransaction(&Transaction());
            q->SetSQLText(sql);
        }
        q->Prepare();
        for (const auto& name : unknown) {
            for (int i = 0; i < q->Params().Count(); ++i)
                q->Params().Vars(i).SetAsString(name);
            // A name without rows is stored too, as an empty list, and so is not asked again.
            known[name] = FetchRows(*q);
        }
    }
    TRows rows;
    for (const auto& name : names)
        for (const auto& row : known[name])
            rows.push_back(row);
    return rows;
}

std::optional<std::vector<TAlterSession::TDescribedColumn>> TAlterSession::Prepare(const std::string& select)
{
    if (!observers_.Notify(TStatementUse::Proof, select))
        return std::nullopt;
    TKDXQuery proof;
    proof.Name = "qryProof";
    proof.ParamCheck = false;
    proof.SetDatabase(&Database());
    proof.SetTransaction(&Transaction());
    proof.SetSQLText(select);
    // Preparing makes the server compile the select, so a faulty text raises here and the error
    // goes on to the caller.
    proof.Prepare();
    std::vector<TDescribedColumn> columns;
    // The names whole, as the server gave them (never the record's cut fields).
    for (int i = 0; i < proof.Current().Count(); ++i)
        columns.push_back({proof.Current().Vars(i).AliasName(), proof.Current().Vars(i).RelName()});
    proof.FreeHandle();
    return columns;
}

bool TAlterSession::Probe(const std::string& sql)
{
    if (!observers_.Notify(TStatementUse::Probe, sql))
        return false;
    // The database's one-value query never raises: a probe that fails counts as zero.
    const TVariant count = Database().QueryValue(sql, 0);
    // Whatever cannot be read as a number counts as zero: a Boolean, NULL or empty value here, and
    // below a value that cannot be compared with 0. A count of 3 gives true, 0 gives false.
    if (count.Type() == TVarType::Boolean || count.IsNull() || count.IsEmpty())
        return false;
    const std::optional<bool> zero = VariantEquals(count, TVariant(int32_t{0}));
    return zero && !*zero;
}

std::string TAlterSession::ReadValue(const std::string& sql)
{
    if (!observers_.Notify(TStatementUse::ReadDescription, sql))
        return {};
    return Database().QueryValueAsString(sql, 0);
}

void TAlterSession::SaveDescription(const std::string& view, const std::string& description)
{
    TpKDXQuery& save = *catalogue_.qrySaveDescr;
    save.Prepare();
    save.Params().Vars(0).SetAsString(description);
    save.Params().Vars(1).SetAsString(view);
    // The parameters are filled before the observers are asked, so they can see the values as they
    // would be sent.
    if (observers_.Notify(TStatementUse::SaveDescription, save.SQLText())) {
        Forget();
        save.ExecQuery();
    }
}

void TAlterSession::Reopen(TpKDXDataSet& dataSet)
{
    std::string text;
    for (const auto& line : dataSet.SelectSQL())
        text += (text.empty() ? "" : "\n") + line;
    if (!observers_.Notify(TStatementUse::Read, text)) {
        // Closed rather than left open, so that a held-back read does not leave earlier rows on
        // show.
        dataSet.Close();
        return;
    }
    dataSet.Reopen(true);
}

bool TAlterSession::CommitGoesAhead()
{
    // Forgotten before the observers are asked, so the rows are gone whether the commit goes
    // ahead, is held back or an observer raises.
    Forget();
    if (observers_.Notify(TStatementUse::Commit, "COMMIT"))
        return true;
    Rollback();
    return false;
}

void TAlterSession::Commit()
{
    if (CommitGoesAhead())
        Transaction().Commit();
}

void TAlterSession::CommitRetaining()
{
    // The transaction stays active after this, so a session that owns it still rolls it back at
    // its end.
    if (CommitGoesAhead())
        Transaction().CommitRetaining();
}

void TAlterSession::EndTrial()
{
    Forget();
    // The answer is ignored because the work is rolled back either way.
    observers_.Notify(TStatementUse::Commit, "COMMIT");
    Rollback();
}

void TAlterSession::Rollback()
{
    Forget();
    if (Transaction().Active())
        Transaction().Rollback();
}

// Does nothing to a transaction already active. The snapshot mode was set back in the constructor,
// so one started here runs with the transaction's own settings, whatever TStart the session was
// given.
void TAlterSession::Start()
{
    Forget();
    if (!Transaction().Active())
        Transaction().StartTransaction();
}

void TAlterSession::ReleaseStatement() { ddl_.FreeHandle(); }

} // namespace qv
