#include "app/core/alter/AlterSession.h"

#include "app/core/OwnTransaction.h"
#include "app/core/ViewCatalogue.h"
#include "connection/pKDXDatabase.h"
#include "dataset/pKDXDataSet.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "sql/pKDXQuery.h"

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
        for (int i = 0; i < q.Current().Count(); ++i)
            row.push_back(q.Fields(i).IsNull() ? std::string() : q.Fields(i).AsString());
        rows.push_back(std::move(row));
    }
    q.Close();
    return rows;
}

TCatalogueReader::TRows TTransactionReader::Read(const std::string& sql)
{
    TKDXQuery q;
    q.Name = "qryReader";
    q.ParamCheck = false;
    q.SetDatabase(&db_);
    q.SetTransaction(&tr_);
    q.SetSQLText(sql);
    return FetchRows(q);
}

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
        ddl_.FreeHandle();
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

TCatalogueReader::TRows TAlterSession::ReadCommitted(const std::string& sql)
{
    if (!observers_.Notify(TStatementUse::Read, sql))
        return {};
    // A transaction of its own on the same attachment: it sees what is committed,
    // not what the alteration's transaction has changed.
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&Database());
    tr.TRParams().Assign({"read", "nowait", "concurrency"});
    TOwnTransaction transaction(tr);
    TKDXQuery q;
    q.ParamCheck = false;
    q.SetDatabase(&Database());
    q.SetTransaction(&tr);
    q.SetSQLText(sql);
    TRows rows = FetchRows(q);
    q.FreeHandle();
    transaction.Commit();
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
    if (observers_.Notify(TStatementUse::SaveDescription, save.SQLText()))
        save.ExecQuery();
}

void TAlterSession::Reopen(TpKDXDataSet& dataSet)
{
    std::string text;
    for (const auto& line : dataSet.SelectSQL())
        text += (text.empty() ? "" : "\n") + line;
    if (!observers_.Notify(TStatementUse::Read, text)) {
        dataSet.Close();
        return;
    }
    dataSet.Reopen(true);
}

void TAlterSession::Commit()
{
    if (!observers_.Notify(TStatementUse::Commit, "COMMIT")) {
        Rollback();
        return;
    }
    Transaction().Commit();
}

void TAlterSession::EndTrial()
{
    observers_.Notify(TStatementUse::Commit, "COMMIT");
    Rollback();
}

void TAlterSession::Rollback()
{
    if (Transaction().Active())
        Transaction().Rollback();
}

void TAlterSession::Start()
{
    if (!Transaction().Active())
        Transaction().StartTransaction();
}

void TAlterSession::ReleaseStatement() { ddl_.FreeHandle(); }

} // namespace qv
