// STAND-IN, to be replaced by TKDXQuery (see the header).
#include "connection/QueryValueStatement.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/KDXTransaction.h"
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qv {

namespace {

constexpr int StmtSelect = isc_info_sql_stmt_select;
constexpr int StmtSelectForUpdate = isc_info_sql_stmt_select_for_upd;
constexpr int StmtExecProcedure = isc_info_sql_stmt_exec_procedure;
constexpr int SqlBoolean = 32764;

// A procedure counts as returning rows because its output is described and read like a row,
// although it arrives without a cursor.
bool ReturnsRows(int type) { return type == StmtSelect || type == StmtSelectForUpdate || type == StmtExecProcedure; }

// Fifteen significant digits hide binary rounding noise: 0.1 prints as 0.1, not
// 0.10000000000000001.
std::string GeneralFloat(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Applies a decimal exponent: 12345 with scale -2 is divided by 10 twice and gives 123.45. The
// long double keeps the rounding of the repeated steps small.
double Scaled(int64_t value, int scale)
{
    long double result = static_cast<long double>(value);
    for (int i = 0; i < scale; ++i)
        result *= 10;
    for (int i = 0; i > scale; --i)
        result /= 10;
    return static_cast<double>(result);
}

// std::tm counts years from 1900 and months from 0. The fraction is in ten-thousandths of a
// second, so 1234 becomes 123 ms.
TDateTime FromTm(const std::tm& t, int fraction)
{
    return EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
           EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, fraction / 10);
}

} // namespace

TQueryValueStatement::TQueryValueStatement()
{
    // Runs while the attachment still exists, so the engine can free the statement. If that fails
    // the handle is just forgotten and the disconnect goes on.
    base_.OnDatabaseDisconnecting = [this](TKDXBase*) {
        try {
            FreeHandle();
        } catch (...) {
            handle_ = 0;
            prepared_ = false;
        }
    };
    base_.OnTransactionEnding = [this](TKDXBase* link) {
        // Only a full end closes the cursor; the prepared statement survives it and can be
        // executed again in a later transaction.
        TTransactionState state = link->Transaction()->State();
        if (state == tsRollbackEnding || state == tsCommitEnding) {
            try {
                Close();
            } catch (...) {
            }
        }
    };
}

TQueryValueStatement::~TQueryValueStatement()
{
    try {
        FreeHandle();
    } catch (...) {
    }
}

void TQueryValueStatement::SetSQL(const std::string& sql)
{
    // Freeing the handle also clears prepared_, so the next ExecQuery prepares the new text.
    if (handle_)
        FreeHandle();
    sql_ = sql;
}

// Going through the transaction marks it and its databases as in use, which holds off their idle
// timeouts. Without a transaction only the error check remains.
ISC_STATUS TQueryValueStatement::Call(ISC_STATUS result, bool raiseOnError)
{
    if (TKDXTransaction* transaction = base_.Transaction())
        return transaction->Call(result, raiseOnError);
    if (raiseOnError && result > 0)
        RaiseEngineError();
    return result;
}

int TQueryValueStatement::Dialect() const { return base_.Database() ? base_.Database()->SQLDialect() : 1; }

int TQueryValueStatement::ColumnCount() const
{
    return sqlda_.empty() ? 0 : reinterpret_cast<const XSQLDA*>(sqlda_.data())->sqld;
}

// Replaces the whole buffer, so pointers taken from Output before this call become invalid. The
// area has room for at least one column; sqln is that room, while sqld is the count the engine
// fills in.
void TQueryValueStatement::ResizeOutput(int columns)
{
    sqlda_.assign(XSQLDA_LENGTH(columns > 0 ? columns : 1), 0);
    XSQLDA* out = Output();
    out->version = SQLDA_VERSION1;
    out->sqln = static_cast<ISC_SHORT>(columns > 0 ? columns : 1);
}

void TQueryValueStatement::Prepare()
{
    if (open_)
        RaiseClientError(ceSQLOpen);
    // Both handles are fetched before the prepared_ test, so a missing or inactive database or
    // transaction raises even for a prepared statement.
    isc_db_handle* db = base_.GetDBHandle();
    isc_tr_handle* tr = base_.GetTRHandle();
    if (prepared_)
        return;
    if (sql_.empty())
        RaiseClientError(ceEmptyQuery);
    ISC_STATUS* status = CurrentStatusVector();
    try {
        Call(ClientEntryTable.isc_dsql_alloc_statement2(status, db, &handle_));
        // The first try has room for one column. The engine reports the full count even when it
        // does not fit: for three columns sqld is 3 and sqln is 1, so the area is enlarged below
        // and described again.
        ResizeOutput(1);
        Call(ClientEntryTable.isc_dsql_prepare(status, tr, &handle_, 0, sql_.c_str(),
                                               static_cast<unsigned short>(Dialect()), Output()));
        char item = isc_info_sql_stmt_type;
        char info[8] = {};
        Call(ClientEntryTable.isc_dsql_sql_info(status, &handle_, 1, &item, sizeof info, info));
        // The reply is the item byte, a 2-byte length and the value, least significant byte first.
        // A length of 4 takes 7 of the 8 bytes.
        if (info[0] != isc_info_sql_stmt_type)
            RaiseClientError(ceUnknownError);
        short length = static_cast<short>(ClientEntryTable.isc_vax_integer(info + 1, 2));
        sqlType_ = ClientEntryTable.isc_vax_integer(info + 3, length);
        int columns = Output()->sqld;
        if (!ReturnsRows(sqlType_))
            columns = 0;
        if (columns > Output()->sqln) {
            ResizeOutput(columns);
            Call(ClientEntryTable.isc_dsql_describe(status, &handle_, static_cast<unsigned short>(Dialect()),
                                                    Output()));
        }
        if (columns == 0) {
            ResizeOutput(0);
            Output()->sqld = 0;
        }
        // The column descriptors point into these two vectors, so neither may be resized while the
        // statement is in use.
        data_.assign(static_cast<size_t>(columns), {});
        nulls_.assign(static_cast<size_t>(columns), 0);
        for (int i = 0; i < columns; ++i) {
            XSQLVAR& var = Output()->sqlvar[i];
            size_t size = 0;
            // The low bit of sqltype says that the column may be NULL and is masked off to get the
            // type: 497 is a nullable SQL_LONG, 496.
            switch (var.sqltype & ~1) {
            // The text follows a 2-byte length that sqllen leaves out: a sqllen of 10 needs 12
            // bytes.
            case SQL_VARYING: size = static_cast<size_t>(var.sqllen) + 2; break;
            case SQL_TEXT: case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG: case SQL_SHORT: case SQL_TIMESTAMP:
            case SQL_BLOB: case SQL_D_FLOAT: case SQL_ARRAY: case SQL_QUAD: case SQL_TYPE_TIME:
            case SQL_TYPE_DATE: case SQL_INT64: case SqlBoolean:
                size = static_cast<size_t>(var.sqllen);
                break;
            default: RaiseClientError(ceUnknownSQLDataType, {var.sqltype & ~1});
            }
            data_[static_cast<size_t>(i)].assign(size ? size : 1, 0);
            var.sqldata = data_[static_cast<size_t>(i)].data();
            // A column that cannot be NULL has no indicator, so readers must test the low bit
            // before they follow sqlind.
            var.sqlind = (var.sqltype & 1) ? &nulls_[static_cast<size_t>(i)] : nullptr;
        }
        prepared_ = true;
    } catch (...) {
        // An error while freeing is dropped so that the caller gets the one that stopped the
        // preparation.
        try {
            FreeHandle();
        } catch (...) {
        }
        throw;
    }
}

void TQueryValueStatement::ExecQuery()
{
    if (!prepared_)
        Prepare();
    isc_tr_handle* tr = base_.GetTRHandle();
    ISC_STATUS* status = CurrentStatusVector();
    unsigned short dialect = static_cast<unsigned short>(Dialect());
    if (sqlType_ == StmtSelect || sqlType_ == StmtSelectForUpdate) {
        // Closes a cursor left from an earlier run, so the same prepared statement can be executed
        // repeatedly.
        Close();
        Call(ClientEntryTable.isc_dsql_execute(status, tr, &handle_, dialect, nullptr));
        open_ = true;
        eof_ = false;
        // Fetches the first row at once: columns can be read right after ExecQuery, and an empty
        // result shows as eof_.
        Next();
    } else if (sqlType_ == StmtExecProcedure) {
        // The single output row is written straight into the column buffers. open_ stays false, so
        // a following Next raises the closed error.
        Call(ClientEntryTable.isc_dsql_execute2(status, tr, &handle_, dialect, nullptr, Output()));
    } else {
        Call(ClientEntryTable.isc_dsql_execute(status, tr, &handle_, dialect, nullptr));
    }
}

bool TQueryValueStatement::Next()
{
    // Tested before open_, so repeated calls after the last row keep answering false.
    if (eof_)
        return false;
    if (!open_)
        RaiseClientError(ceSQLClosed);
    ISC_STATUS result = Call(ClientEntryTable.isc_dsql_fetch(CurrentStatusVector(), &handle_,
                                                             static_cast<unsigned short>(Dialect()), Output()),
                             false);
    // isc_dsql_fetch answers 100 when no row is left; isc_req_sync is treated as the end as well.
    if (result == 100 || StatusVectorContains({isc_req_sync})) {
        eof_ = true;
        return false;
    }
    if (result == 0)
        return true;
    Close();
    RaiseEngineError();
}

void TQueryValueStatement::Close()
{
    // The flags are cleared first, so the statement counts as closed even if the engine call
    // fails. DSQL_close ends only the cursor and keeps the statement prepared.
    bool wasOpen = open_;
    open_ = false;
    eof_ = false;
    if (handle_ && wasOpen && (sqlType_ == StmtSelect || sqlType_ == StmtSelectForUpdate)) {
        ISC_STATUS result = Call(ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &handle_, DSQL_close),
                                 false);
        // These two errors mean that the statement or its cursor is already gone, which is the
        // wanted outcome.
        if (result > 0 && !StatusVectorContains({isc_bad_stmt_handle, isc_dsql_cursor_close_err}))
            RaiseEngineError();
    }
}

void TQueryValueStatement::FreeHandle()
{
    bool had = handle_ != 0;
    prepared_ = false;
    open_ = false;
    eof_ = false;
    if (!had)
        return;
    ISC_STATUS result = Call(ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &handle_, DSQL_drop),
                             false);
    // Zeroed before an error is raised, so a failed drop is not tried again on the same handle.
    handle_ = 0;
    if (result > 0 && !StatusVectorContains({isc_bad_stmt_handle}))
        RaiseEngineError();
}

void TQueryValueStatement::ForgetStatementHandle()
{
    // Bypasses Call so that no error is raised and no idle flag is cleared. The prepared and open
    // flags are left to the two calls that follow by the owner's contract.
    if (handle_)
        ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &handle_, DSQL_drop);
    handle_ = 0;
}

const XSQLVAR& TQueryValueStatement::Column(int column)
{
    // Before the first Prepare the count is 0, so any index raises.
    if (column < 0 || column >= ColumnCount())
        RaiseClientError(ceFieldNotFound, {std::to_string(column)});
    return Output()->sqlvar[column];
}

TVariant TQueryValueStatement::AsVariant(int column)
{
    const XSQLVAR& var = Column(column);
    if ((var.sqltype & 1) && *var.sqlind == -1)
        return TVariant::Null();
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
    // Fixed-length text comes back at its full length, padding blanks included.
    case SQL_TEXT: return std::string(data, static_cast<size_t>(var.sqllen));
    case SQL_VARYING: {
        uint16_t length;
        std::memcpy(&length, data, 2);
        return std::string(data + 2, length);
    }
    case SQL_DOUBLE: case SQL_D_FLOAT: { double v; std::memcpy(&v, data, 8); return v; }
    case SQL_FLOAT: { float v; std::memcpy(&v, data, 4); return static_cast<double>(v); }
    case SQL_SHORT: case SQL_LONG: {
        int32_t v;
        if ((var.sqltype & ~1) == SQL_SHORT) {
            int16_t s;
            std::memcpy(&s, data, 2);
            v = s;
        } else {
            std::memcpy(&v, data, 4);
        }
        // An unscaled number stays an integer; with a scale it becomes a double, so 1250 at scale
        // -2 gives 12.5.
        return var.sqlscale == 0 ? TVariant(v) : TVariant(Scaled(v, var.sqlscale));
    }
    case SQL_INT64: {
        int64_t v;
        std::memcpy(&v, data, 8);
        // Up to four decimals fit a Currency, which counts ten-thousandths: 12345 at scale -2 is
        // multiplied by 10 twice, and 1234500 stands for 123.45. Other scales fall back on a
        // double.
        if (var.sqlscale >= -4 && var.sqlscale <= 0) {
            int64_t raw = v;
            for (int i = 0; i < 4 + var.sqlscale; ++i)
                raw *= 10;
            return TVariant::Currency(raw);
        }
        return Scaled(v, var.sqlscale);
    }
    case SQL_TIMESTAMP: {
        std::tm t{};
        ClientEntryTable.isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(data), &t);
        // std::tm has no part below a second, so it is taken from the raw time, which counts 10000
        // units per second: a remainder of 2500 is 250 ms.
        int fraction = static_cast<int>(reinterpret_cast<const ISC_TIMESTAMP*>(data)->timestamp_time % 10000);
        return TVariant::Date(FromTm(t, fraction));
    }
    case SQL_TYPE_DATE: {
        std::tm t{};
        ClientEntryTable.isc_decode_sql_date(reinterpret_cast<const ISC_DATE*>(data), &t);
        return TVariant::Date(FromTm(t, 0));
    }
    case SQL_TYPE_TIME: {
        std::tm t{};
        ClientEntryTable.isc_decode_sql_time(reinterpret_cast<const ISC_TIME*>(data), &t);
        int fraction = static_cast<int>(*reinterpret_cast<const ISC_TIME*>(data) % 10000);
        return TVariant::Date(EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, fraction / 10));
    }
    case SQL_BLOB: return std::string("(Blob)");
    case SQL_ARRAY: return std::string("(Array)");
    case SqlBoolean: return *data != 0;
    default: RaiseClientError(ceInvalidDataConversion);
    }
}

std::string TQueryValueStatement::AsString(int column)
{
    const XSQLVAR& var = Column(column);
    // NULL gives an empty text, the same as an empty string; AsVariant tells the two apart.
    if ((var.sqltype & 1) && *var.sqlind == -1)
        return {};
    // Handled before AsVariant, which answers only a placeholder for a blob.
    if ((var.sqltype & ~1) == SQL_BLOB)
        return BlobText(*reinterpret_cast<const ISC_QUAD*>(var.sqldata));
    TVariant value = AsVariant(column);
    switch (value.Type()) {
    case TVarType::String: return value.StringValue();
    case TVarType::Integer: return std::to_string(value.IntegerValue());
    case TVarType::Double: return GeneralFloat(value.DoubleValue());
    case TVarType::Boolean: return value.BooleanValue() ? "True" : "False";
    case TVarType::Currency: {
        int64_t raw = value.IntegerValue();
        // An unscaled 64-bit integer also arrives as Currency: 42 is held as 420000 and must print
        // as 42.
        if (var.sqlscale == 0)
            return std::to_string(raw / 10000);
        // The whole part is built without its sign, which is added at the end. For -5000 the whole
        // part is 0 and could not carry a minus, yet the result is -0.5.
        std::string text = std::to_string(raw < 0 ? -(raw / 10000) : raw / 10000);
        char fraction[8];
        // Padding to four digits keeps leading zeros: 500 becomes 0500, then 05 once the trailing
        // zeros are cut, which gives 0.05.
        std::snprintf(fraction, sizeof fraction, "%04lld", static_cast<long long>(std::llabs(raw % 10000)));
        std::string digits = fraction;
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        if (!digits.empty())
            text += "." + digits;
        return raw < 0 ? "-" + text : text;
    }
    case TVarType::Date: {
        int y, mo, d, h, mi, s, ms;
        DecodeDate(value.DoubleValue(), y, mo, d);
        DecodeTime(value.DoubleValue(), h, mi, s, ms);
        char text[40];
        // A timestamp at exactly midnight prints as a date alone. Milliseconds are not printed,
        // but a nonzero count still brings out the time part.
        if ((var.sqltype & ~1) == SQL_TYPE_TIME)
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, mi, s);
        else if ((var.sqltype & ~1) == SQL_TYPE_DATE || (h == 0 && mi == 0 && s == 0 && ms == 0))
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, mo, d);
        else
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        return text;
    }
    default: return {};
    }
}

// The whole blob as text; any failure leaves "(Blob)".
std::string TQueryValueStatement::BlobText(const ISC_QUAD& id)
{
    std::string text = "(Blob)";
    isc_blob_handle blob = 0;
    ISC_STATUS* status = CurrentStatusVector();
    try {
        ISC_QUAD blobId = id;
        Call(ClientEntryTable.isc_open_blob2(status, base_.GetDBHandle(), base_.GetTRHandle(), &blob, &blobId, 0,
                                             nullptr));
        std::string content;
        std::vector<char> segment(16384);
        for (;;) {
            unsigned short length = 0;
            ISC_STATUS result = Call(ClientEntryTable.isc_get_segment(status, &blob, &length,
                                                                      static_cast<unsigned short>(segment.size()),
                                                                      segment.data()),
                                     false);
            // End of blob ends the loop. isc_segment means that the segment was larger than the
            // buffer, so this part is kept and the next call brings more.
            if (result == isc_segstr_eof)
                break;
            if (result != 0 && result != isc_segment)
                RaiseEngineError();
            content.append(segment.data(), length);
        }
        // Assigned only after the whole blob has been read, so a failure halfway never returns
        // partial text.
        text = std::move(content);
    } catch (...) {
    }
    // Reached after success and failure alike, so an opened blob handle is not left behind.
    if (blob)
        ClientEntryTable.isc_close_blob(status, &blob);
    return text;
}

} // namespace qv
