#pragma once
// STAND-IN, to be replaced by TKDXQuery: the least statement the database's
// one-value queries need. It prepares a text as written (no parameter scanning),
// executes it, fetches the first row of a select into one XSQLDA and reads a
// column as a variant or as text. Dates read as text use a fixed ISO-like form
// here rather than the locale's formats.

#include "connection/KDXDatabase.h"
#include "platform/Variant.h"

#include <ibase.h>

#include <string>
#include <vector>

namespace qv {

class TKDXTransaction;

class TQueryValueStatement : public TKDXBaseOwner {
public:
    TQueryValueStatement();
    ~TQueryValueStatement() override;
    TQueryValueStatement(const TQueryValueStatement&) = delete;
    TQueryValueStatement& operator=(const TQueryValueStatement&) = delete;

    TKDXBase& Base() { return base_; }
    void SetDatabase(TKDXDatabase* database) { base_.SetDatabase(database); }
    void SetTransaction(TKDXTransaction* transaction) { base_.SetTransaction(transaction); }
    void SetSQL(const std::string& sql);

    void Prepare();
    // Prepares when needed and executes; a select fetches its first row.
    void ExecQuery();
    // Fetches the next row; false at the end.
    bool Next();
    void Close();
    void FreeHandle();

    bool Prepared() const { return prepared_; }
    bool Open() const { return open_; }
    bool Eof() const { return eof_; }
    isc_stmt_handle Handle() const { return handle_; }
    int SQLType() const { return sqlType_; }
    int ColumnCount() const;

    // A column beyond the last raises client error 41.
    TVariant AsVariant(int column);
    std::string AsString(int column);

    bool IsStatement() const override { return true; }
    void ReleaseStatementHandle() override { FreeHandle(); }
    void ForgetStatementHandle() override;
    void CloseStatement() override { Close(); }
    void MarkUnprepared() override { prepared_ = false; }

private:
    ISC_STATUS Call(ISC_STATUS result, bool raiseOnError = true);
    int Dialect() const;
    void ResizeOutput(int columns);
    XSQLDA* Output() { return reinterpret_cast<XSQLDA*>(sqlda_.data()); }
    const XSQLVAR& Column(int column);
    std::string BlobText(const ISC_QUAD& id);

    TKDXBase base_{this};
    std::string sql_;
    isc_stmt_handle handle_ = 0;
    bool prepared_ = false;
    bool open_ = false;
    bool eof_ = false;
    int sqlType_ = 0;
    std::vector<char> sqlda_;
    std::vector<std::vector<char>> data_;
    std::vector<short> nulls_;
};

} // namespace qv
