#pragma once
// The statement component: an SQL text bound to a database and a transaction,
// prepared with the client library, executed, fetched row by row and freed.
//
// Texts are written with named parameters and macros; before each prepare the
// statement scans them into a parameter list that callers fill by name, and into
// the text the server gets, with a bare "?" per parameter and an execution
// parameter area matching those markers. Values move between the two areas at
// execution. Everything the layer sends to the server, apart from connection and
// transaction control, passes through here.

#include "client/ParamBlock.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXXSQLDA.h"

#include <ibase.h>

#include <functional>
#include <string>

namespace qv {

class TKDXSQLMonitorHook;

enum TpKDXQueryOption : unsigned { qoStartTransaction = 1, qoAutoCommit = 2 };
using TpKDXQueryOptions = unsigned;

// Statement types the server reports for a prepared text.
enum TKDXSQLType : int {
    SQLUnknown = 0,
    SQLSelect = 1,
    SQLInsert = 2,
    SQLUpdate = 3,
    SQLDelete = 4,
    SQLDDL = 5,
    SQLGetSegment = 6,
    SQLPutSegment = 7,
    SQLExecProcedure = 8,
    SQLStartTransaction = 9,
    SQLCommit = 10,
    SQLRollback = 11,
    SQLSelectForUpdate = 12,
    SQLSetGenerator = 13,
};

class TKDXQuery : public TKDXBaseOwner, public TKDXSQLOwner {
public:
    TKDXQuery();
    ~TKDXQuery() override;
    TKDXQuery(const TKDXQuery&) = delete;
    TKDXQuery& operator=(const TKDXQuery&) = delete;

    std::string Name;
    // The dataset that owns this statement, if any: trace lines carry its name.
    std::string OwnerName;

    // --- properties
    TKDXDatabase* Database() const { return base_.Database(); }
    void SetDatabase(TKDXDatabase* database);
    TKDXTransaction* Transaction() const { return base_.Transaction(); }
    void SetTransaction(TKDXTransaction* transaction);
    const TStringList& SQL() const { return sql_; }
    void SetSQL(const TStringList& lines);
    // Splits the text at line breaks.
    void SetSQLText(const std::string& text);
    // The lines, each followed by a line break.
    std::string SQLText() const;
    bool ParamCheck = true;
    // Values a person reads: on Firebird 4 and later the statement is prepared
    // with INT128, DECFLOAT and the zoned types bound to text, which shows them
    // exactly (the session's legacy binding rounds and shifts them; NewTypeBindings.h).
    bool NewTypesAsText = false;
    bool GoToFirstRecordOnExecute = true;
    TpKDXQueryOptions Options = 0;
    std::function<void(TKDXQuery&)> OnSQLChanging;
    // Called before each fetch with the rows fetched so far; setting stop ends the
    // fetch with a silent abort.
    std::function<void(int recordNumber, bool& stop)> OnFetch;
    // While loading from a stored form nothing is rewritten and a fetch stop is ignored.
    bool Loading = false;

    // --- state
    TKDXBase& Base() { return base_; }
    isc_stmt_handle Handle() const { return handle_; }
    bool Prepared() const { return prepared_; }
    bool Open() const { return open_; }
    bool Eof() const { return eof_ || !open_; }
    bool Bof() const { return bof_; }
    bool ProcExecuted() const { return procExecuted_; }
    int RecordCount() const { return recordCount_; }
    int SQLType() const { return sqlType_; }
    const std::string& NormalizedText() const { return normalized_; }
    const std::string& ProcessedText() const { return processed_; }

    // --- operations
    void Prepare();
    virtual void ExecQuery();
    // The output row, or nullptr at the end of the rows.
    TKDXXSQLDA* Next();
    void Close();
    void FreeHandle();
    // Rebuilds the parameter list from the SQL text.
    void ScanParams();

    TKDXXSQLDA& Params();
    TKDXXSQLDA& Current() { return current_; }
    TKDXXSQLDA& ExecParamArea() { return execParams_; }
    TKDXXSQLVAR& Fields(int i)
    {
        if (i < 0 || i >= current_.Count())
            FieldIndexError(i);
        return current_.Vars(i);
    }
    TKDXXSQLVAR& FieldByName(const std::string& name);
    int FieldIndex(const std::string& name);
    TKDXXSQLVAR& ParamByName(const std::string& name);

    int RowsAffected();
    std::string Plan();
    std::string ModifiedTable();
    std::string WhereClause(int n);

    // --- the link's owner side
    bool IsStatement() const override { return true; }
    void ReleaseStatementHandle() override { FreeHandle(); }
    void ForgetStatementHandle() override;
    void CloseStatement() override { Close(); }
    void MarkUnprepared() override { prepared_ = false; }

    // --- what the descriptor areas ask of their statement
    bool HasDatabase() const override { return base_.Database() != nullptr; }
    int SQLDialect() const override;
    bool UpperOldNames() const override;
    std::string ReadBlob(const ISC_QUAD& id) override;
    ISC_QUAD CreateBlob(const std::string& content) override;
    TKDXXSQLDA* UserParams() override { return &params_; }
    TKDXXSQLDA* ExecParams(bool prepare) override;
    // Through isc_dsql_sql_info, which gives names whole (measured through the
    // Firebird 3 client against Firebird 4: field, relation and alias up to 252 bytes).
    bool ReadFullNames(const TKDXXSQLDA& area, std::vector<TColumnNames>& names) override;

protected:
    // The check step of the statement's engine calls: the transaction's, or the
    // plain raise when it has none.
    ISC_STATUS Call(ISC_STATUS result, bool raiseOnError = true);
    std::string TraceName() const { return OwnerName.empty() ? Name : OwnerName; }

private:
    void SQLChanging();
    void SQLChanged();
    bool ParamsChanged() const;
    std::string SubstituteMacros(const std::string& text);
    std::string RewriteNulls(const std::string& text);
    void ScanExecute(const std::string& text);
    void CopyParams();
    void DoPrepare();
    // isc_dsql_prepare of the processed text, in the binding the statement asks
    // for; unchecked, the prepare's own status is ignored.
    void PrepareText(XSQLDA* output, bool checked = true);
    void Execute(bool withParams);
    [[noreturn]] static void FieldIndexError(int i);
    void TraceExecute(TKDXSQLMonitorHook& hook);
    int InfoItem(char item, std::string& reply, size_t size);
    // After a fetch overflowed on a connection that binds Firebird 4's types the
    // legacy way: a line naming the columns of those types, or nothing.
    std::string LegacyBindingNote();

    TKDXBase base_{this};
    TStringList sql_;
    isc_stmt_handle handle_ = 0;
    bool prepared_ = false;
    bool open_ = false;
    bool eof_ = false;
    bool bof_ = false;
    bool procExecuted_ = false;
    int recordCount_ = 0;
    int sqlType_ = SQLUnknown;
    std::string normalized_;
    std::string processed_;
    bool scanned_ = false;
    std::string modifiedTable_ = "-1";
    TKDXXSQLDA params_{this};
    TKDXXSQLDA execParams_{this};
    TKDXXSQLDA current_{this};
};

} // namespace qv
