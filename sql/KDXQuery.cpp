/*
 * Drives one SQL statement through the client library's DSQL calls, from text to rows. Setting the
 * text scans it into params_, the values the caller sets; Prepare then works macros and nulls into
 * the text, giving processed_ and execParams_, the variables the server describes. ExecQuery
 * prepares where needed, copies params_ into execParams_ by name and executes, after which Next
 * fetches rows into current_. The members handle_, prepared_ and open_ record how far the
 * statement has come: Close ends the cursor but keeps the prepared statement, while FreeHandle
 * drops both.
 */
#include "sql/KDXQuery.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "monitor/KDXSQLMonitor.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "sql/KDXBlobStream.h"
#include "sql/SQLParamScanner.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <cstring>

namespace qv {

namespace {

// Firebird 3's BOOLEAN.
constexpr int SqlBoolean = 32764;

// Statements of these types leave a cursor open after execution. Execute lists the same two types
// in its own switch, so the two places have to agree, or Close would not close what Execute
// opened.
bool IsCursorType(int type)
{
    return type == SQLSelect || type == SQLSelectForUpdate;
}

// Variables of these types hold the id of the content, not the content itself, so CopyParams
// passes the id on and ScanParams does not carry it over to a new text.
bool IsBlobOrArray(int type)
{
    return type == SQL_BLOB || type == SQL_ARRAY;
}

// A variant read as a date-time, as a parameter of a date or time column takes it.
TDateTime VariantAsDateTime(const TVariant& v)
{
    // Numbers count as days since 30 December 1899 with the time as the fraction: 2.5 is noon on 1
    // January 1900. A currency holds its value times 10000, so raw 25000 is divided back to 2.5.
    // Empty, null and Boolean variants raise a conversion error.
    switch (v.Type()) {
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
        return v.DoubleValue();
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Byte:
    case TVarType::Int64:
        return static_cast<double>(v.IntegerValue());
    case TVarType::Currency:
        return static_cast<double>(v.IntegerValue()) / 10000;
    case TVarType::String:
        return StrToDate(v.StringValue());
    default:
        RaiseClientError(ceInvalidDataConversion);
    }
}

// Numbers are true when they differ from zero. Text has to be one of four words after trimming and
// upper-casing, so " true " is accepted while "yes" raises a conversion error.
bool VariantAsBoolean(const TVariant& v)
{
    switch (v.Type()) {
    case TVarType::Boolean:
        return v.BooleanValue();
    case TVarType::String: {
        const std::string s = UpperCase(Trim(v.StringValue()));
        if (s == "TRUE" || s == "1")
            return true;
        if (s == "FALSE" || s == "0")
            return false;
        RaiseClientError(ceInvalidDataConversion);
    }
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
        return v.DoubleValue() != 0;
    // The raw integer is enough for a currency too: 0.5 is held as 5000 and so counts as true. An
    // empty or null variant has no integer value, and IntegerValue raises for it.
    default:
        return v.IntegerValue() != 0;
    }
}

} // namespace

TKDXQuery::TKDXQuery()
{
    // The statement is released while the connection can still take the calls. The cursor goes
    // first, then the handle, and a later execution prepares from the start.
    base_.OnDatabaseDisconnecting = [this](TKDXBase*) {
        if (handle_) {
            Close();
            FreeHandle();
        }
    };
    base_.OnTransactionEnding = [this](TKDXBase*) {
        // Only the full ends take the cursor with them; the retaining ones keep it.
        TKDXTransaction* t = Transaction();
        if (open_ && t && (t->State() == tsRollbackEnding || t->State() == tsCommitEnding))
            Close();
    };
}

TKDXQuery::~TKDXQuery()
{
    // Close and FreeHandle have separate try blocks so that a failing Close does not keep the
    // handle from being dropped. Nothing may escape, as an exception leaving a destructor ends the
    // program.
    try {
        if (open_)
            Close();
    } catch (...) {
    }
    try {
        if (handle_)
            FreeHandle();
    } catch (...) {
    }
}

// Passes a client call's result through the transaction when there is one, so that errors are
// handled there. Callers that judge the result themselves pass false: a fetch, for one, returns
// 100 at the end of the rows, which the test below would take for an error.
ISC_STATUS TKDXQuery::Call(ISC_STATUS result, bool raiseOnError)
{
    if (TKDXTransaction* t = Transaction())
        return t->Call(result, raiseOnError);
    if (raiseOnError && result > 0)
        RaiseEngineError();
    return result;
}

int TKDXQuery::SQLDialect() const
{
    // Dialect 3 stands in until a database is assigned.
    return Database() ? Database()->SQLDialect() : 3;
}

bool TKDXQuery::UpperOldNames() const
{
    return Database() && Database()->UpperOldNames;
}

std::string TKDXQuery::ReadBlob(const ISC_QUAD& id)
{
    return ReadBlobContent(Database(), Transaction(), id);
}

ISC_QUAD TKDXQuery::CreateBlob(const std::string& content)
{
    return CreateBlobWithContent(Database(), Transaction(), content);
}

// With prepare set, the area is filled from the server's description first; without it the caller
// gets whatever the last scan or preparation left there.
TKDXXSQLDA* TKDXQuery::ExecParams(bool prepare)
{
    if (prepare && !prepared_)
        Prepare();
    return &execParams_;
}

// ---- text, database and transaction -------------------------------------------

void TKDXQuery::SetDatabase(TKDXDatabase* database)
{
    if (database == Database())
        return;
    // The handle belongs to the old database, so it is dropped before base_ points to the new one.
    if (handle_ || prepared_)
        FreeHandle();
    base_.SetDatabase(database);
}

void TKDXQuery::SetTransaction(TKDXTransaction* transaction)
{
    base_.SetTransaction(transaction);
}

// Each line gets a line end, the last one included: the lines "select 1" and "from T" give "select
// 1\r\nfrom T\r\n". Prepare compares this exact text with processed_ when there are no parameters.
std::string TKDXQuery::SQLText() const
{
    std::string text;
    for (const auto& line : sql_)
        text += line + "\r\n";
    return text;
}

// Runs before sql_ is replaced. If the query is open or the OnSQLChanging handler throws, both the
// old text and its prepared handle stay as they were.
void TKDXQuery::SQLChanging()
{
    if (open_)
        RaiseClientError(ceSQLOpen);
    if (OnSQLChanging)
        OnSQLChanging(*this);
    if (handle_)
        FreeHandle();
}

void TKDXQuery::SQLChanged()
{
    if (Database())
        ScanParams();
    else
        scanned_ = false;  // scanned again once there is a database, not from the old text
}

void TKDXQuery::SetSQL(const TStringList& lines)
{
    SQLChanging();
    sql_ = lines;
    SQLChanged();
}

void TKDXQuery::SetSQLText(const std::string& text) { SetSQL(SplitLines(text)); }

// ---- parameters ---------------------------------------------------------------

TKDXXSQLDA& TKDXQuery::Params()
{
    // An area that already has slots is returned without a scan, even when the text has changed
    // since. Values set in it are carried over by name when Prepare scans the new text.
    if (!scanned_ && params_.AllocatedSlots() == 0)
        ScanParams();
    return params_;
}

TKDXXSQLVAR& TKDXQuery::ParamByName(const std::string& name)
{
    TKDXXSQLVAR* v = Params().ByName(name);
    if (!v)
        RaiseClientError(ceFieldNotFound, {name});
    return *v;
}

// Rebuilds params_ from the current text, keeping values by parameter name. If id holds 5 and the
// text changes from using :id to using :id and :name, id is still 5 afterwards and name is null.
void TKDXQuery::ScanParams()
{
    const std::string text = SQLText();
    normalized_ = NormalizeSQL(text, '@');
    // Marks the table name as not yet worked out, so that ModifiedTable derives it again from the
    // new text.
    modifiedTable_ = "-1";
    if (ParamCheck && !sql_.empty() && text.find_first_of("?:@") != std::string::npos) {
        const ScanResult scan = ScanSQLParams(normalized_, ScanMode::List);
        // Values set before survive a change of the text; blobs and arrays do not.
        struct Pair {
            std::string name;
            TVariant value;
        };
        // The old values are collected before SetCount and AddName reuse the slots; read later,
        // they could belong to another parameter. A macro with no earlier value starts from the
        // default written in the text.
        std::vector<Pair> pairs;
        for (const ScannedName& n : scan.Names) {
            Pair pair{n.Name, n.IsMacro && !n.Default.empty() ? TVariant(n.Default) : TVariant()};
            if (TKDXXSQLVAR* old = params_.ByName(n.Name)) {
                // The placeholder matches no ordinary parameter name, so the restoring loop finds
                // no slot for it and the blob or array parameter stays null.
                if (IsBlobOrArray(old->SQLType()))
                    pair.name = "<WREN>";
                else
                    pair.value = old->AsVariant();
            }
            pairs.push_back(std::move(pair));
        }
        params_.SetCount(static_cast<int>(scan.Names.size()));
        for (size_t i = 0; i < scan.Names.size(); ++i) {
            const int slot = static_cast<int>(i);
            params_.AddName(scan.Names[i].Name, slot);
            TKDXXSQLVAR& v = params_.Vars(slot);
            // Clears the type left by the slot's earlier use; DoPrepare sets it again if the
            // server describes a blob or array there.
            v.Data()->sqltype = 0;
            v.IsMacro = scan.Names[i].IsMacro;
            v.MacroQuoted = scan.Names[i].MacroQuoted;
            v.OldValue = TVariant::Null();
        }
        // All slots are made null first, so those with no value to restore have a defined state.
        for (int i = 0; i < params_.Count(); ++i)
            params_.Vars(i).SetIsNull(true);
        for (const Pair& pair : pairs)
            if (TKDXXSQLVAR* v = params_.ByName(pair.name))
                v->SetAsVariant(pair.value);
        scanned_ = true;
    } else {
        if (scanned_)
            params_.SetCount(0);
        // With nothing to replace, the normalized text stands as the processed one until Prepare
        // compares it with the text as written.
        processed_ = normalized_;
        scanned_ = true;
    }
}

// Tells whether the text sent to the server would differ, not whether any value differs. Changing
// a plain parameter from 5 to 7 gives false, and the prepared statement is used again; changing it
// from 5 to null gives true, because RewriteNulls works nulls into the text. For a macro each new
// value counts, since it is part of the text.
bool TKDXQuery::ParamsChanged() const
{
    if (!prepared_)
        return true;
    for (int i = 0; i < params_.Count(); ++i) {
        const TKDXXSQLVAR& v = params_.Vars(i);
        if (v.IsMacro && !(v.AsVariant() == v.OldValue))
            return true;
        if (v.IsNull() != v.OldValue.IsNull())
            return true;
    }
    return false;
}

// Replaces the macros in the text by their values and remembers those values in OldValue, which
// ParamsChanged compares with on the next execution.
std::string TKDXQuery::SubstituteMacros(const std::string& text)
{
    if (text.find('@') == std::string::npos)
        return text;
    std::vector<MacroValue> macros;
    for (int i = 0; i < params_.Count(); ++i) {
        TKDXXSQLVAR& v = params_.Vars(i);
        if (v.IsMacro)
            macros.push_back({v.Name, v.MacroQuoted, v.AsString()});
    }
    std::string result = qv::SubstituteMacros(text, macros);
    for (int i = 0; i < params_.Count(); ++i) {
        TKDXXSQLVAR& v = params_.Vars(i);
        if (v.IsMacro)
            v.OldValue = TVariant(v.AsString());
    }
    return result;
}

// Comparing a column with a null parameter is never true in SQL, so conditions on null parameters
// are rewritten in the text. Text without a WHERE, as in a plain insert, is returned unchanged and
// its nulls are sent as parameter values.
std::string TKDXQuery::RewriteNulls(const std::string& text)
{
    if (Loading || WhereCount(text) == 0)
        return text;
    std::vector<std::string> nulls;
    for (int i = 0; i < params_.Count(); ++i)
        if (params_.Vars(i).IsNull())
            nulls.push_back(params_.Vars(i).Name);
    if (nulls.empty())
        return text;
    std::string result = qv::RewriteNulls(text, nulls, SQLDialect());
    // Records that the text was built with these parameters null; giving one a value later makes
    // ParamsChanged return true.
    for (int i = 0; i < params_.Count(); ++i)
        if (params_.Vars(i).IsNull())
            params_.Vars(i).OldValue = TVariant::Null();
    return result;
}

void TKDXQuery::ScanExecute(const std::string& text)
{
    const ScanResult scan = ScanSQLParams(text, ScanMode::Execute);
    // Macros were substituted into the text before this pass; substituting again
    // would expand macros written inside their values (and inside literals).
    std::string output = scan.Text;
    const std::vector<std::string> names = scan.ParamNames();
    // The slots follow the names found in the rewritten text, so their number and order can differ
    // from those of params_. CopyParams therefore pairs the two areas by name and not by index.
    execParams_.SetCount(static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        execParams_.AddName(names[i], static_cast<int>(i));
    for (int i = 0; i < execParams_.Count(); ++i)
        execParams_.Vars(i).SetIsNull(true);
    processed_ = output;
}

// ---- prepare, execute, fetch --------------------------------------------------

int TKDXQuery::InfoItem(char item, std::string& reply, size_t size)
{
    // Asks the server for one item about the prepared statement. The reply holds the item code in
    // byte 0, the value's length in bytes 1 and 2 and the value from byte 3 on; the length is
    // returned and callers read the value at offset 3. The size has to fit in a short.
    const char items[] = {item, isc_info_end};
    reply.assign(size, '\0');
    Call(ClientEntryTable.isc_dsql_sql_info(CurrentStatusVector(), &handle_, sizeof items, items,
                                            static_cast<short>(size), reply.data()));
    // A reply that does not begin with the requested item, such as a truncation or error code,
    // holds no value to read.
    if (reply[0] != item)
        RaiseClientError(ceUnknownError);
    return ClientEntryTable.isc_vax_integer(reply.data() + 1, 2);
}

// Reads the column or parameter names through an information request, which does not have the
// fixed name lengths of an XSQLDA. Only current_ and execParams_ can be asked for, as they belong
// to this statement. When it returns false, names may be partly filled and should not be used.
bool TKDXQuery::ReadFullNames(const TKDXXSQLDA& area, std::vector<TColumnNames>& names)
{
    if (!handle_ || (&area != &current_ && &area != &execParams_))
        return false;
    const char kind = &area == &current_ ? isc_info_sql_select : isc_info_sql_bind;
    names.assign(static_cast<size_t>(area.Count()), {});
    // An answer that does not hold every variable ends in isc_info_truncated; the
    // next request starts after the last variable it held whole.
    int start = 1;
    std::string reply(16384, '\0');
    while (start <= area.Count()) {
        // The request names the first variable wanted as a 2-byte number, low byte first: 300 is
        // sent as 0x2C, 0x01. The 2 before it is the length of that number.
        const char items[] = {isc_info_sql_sqlda_start, 2, static_cast<char>(start & 0xFF),
                              static_cast<char>((start >> 8) & 0xFF), kind, isc_info_sql_describe_vars,
                              isc_info_sql_sqlda_seq, isc_info_sql_field, isc_info_sql_relation, isc_info_sql_owner,
                              isc_info_sql_alias, isc_info_sql_describe_end};
        // Clears the previous answer so that none of its bytes can be read as part of this one.
        std::fill(reply.begin(), reply.end(), '\0');
        Call(ClientEntryTable.isc_dsql_sql_info(CurrentStatusVector(), &handle_, sizeof items, items,
                                                static_cast<short>(reply.size()), reply.data()));
        const char* p = reply.data();
        const char* const end = p + reply.size();
        int last = start - 1, seq = 0;
        bool truncated = false, done = false;
        TColumnNames current;
        while (p < end && !done && !truncated) {
            const char item = *p++;
            switch (item) {
            case isc_info_end:
                done = true;
                break;
            case isc_info_truncated:
                truncated = true;
                break;
            case isc_info_sql_select:
            case isc_info_sql_bind:
                break;
            case isc_info_sql_describe_end:
                // The server numbers variables from 1 and the vector from 0. A number outside the
                // area is not stored, which keeps the write within the vector.
                if (seq >= 1 && seq <= area.Count())
                    names[static_cast<size_t>(seq - 1)] = current;
                last = std::max(last, seq);
                current = {};
                break;
            case isc_info_sql_describe_vars:
            case isc_info_sql_sqlda_seq:
            case isc_info_sql_field:
            case isc_info_sql_relation:
            case isc_info_sql_owner:
            case isc_info_sql_alias: {
                if (end - p < 2)
                    return false;
                const int length = ClientEntryTable.isc_vax_integer(p, 2);
                p += 2;
                // A length reaching past the reply would make the string below read outside the
                // buffer.
                if (length < 0 || end - p < length)
                    return false;
                const std::string value(p, static_cast<size_t>(length));
                if (item == isc_info_sql_sqlda_seq)
                    seq = ClientEntryTable.isc_vax_integer(p, static_cast<short>(std::min(length, 4)));
                else if (item == isc_info_sql_field)
                    current.SQLName = value;
                else if (item == isc_info_sql_relation)
                    current.RelName = value;
                else if (item == isc_info_sql_owner)
                    current.OwnName = value;
                else if (item == isc_info_sql_alias)
                    current.AliasName = value;
                p += length;
                break;
            }
            default:
                return false;  // isc_info_error or an item this reading does not know
            }
        }
        // An answer that was not cut short is complete only if its end mark was reached.
        if (!truncated)
            return done;
        if (last < start)
            return false;  // not even one variable fits the answer
        // If variables 1 to 40 arrived whole and 41 was cut, the next request starts at 41. The
        // check above makes sure start grows on each pass, so the loop ends.
        start = last + 1;
    }
    return true;
}

// Brings the server's statement into step with the text and the parameters, and does nothing on
// the server when both still fit. The transaction is started before CheckTransaction so that
// qoStartTransaction can satisfy that check.
void TKDXQuery::Prepare()
{
    if (open_)
        RaiseClientError(ceSQLOpen);
    base_.CheckDatabase();
    if ((Options & qoStartTransaction) && Transaction() && !Transaction()->Active())
        Transaction()->StartTransaction();
    base_.CheckTransaction();

    if (ParamCheck && Params().Count() > 0) {
        // Params() does not scan while slots of an earlier text remain, so a text set without a
        // database is scanned here.
        if (!scanned_)
            ScanParams();
        if (ParamsChanged()) {
            const std::string before = processed_;
            // The order matters: macros go in first so that conditions inside their values are
            // also seen by RewriteNulls, and ScanExecute comes last because it turns the finished
            // text into processed_ and execParams_.
            ScanExecute(RewriteNulls(SubstituteMacros(normalized_)));
            // FreeHandle clears prepared_, which makes DoPrepare run below.
            if (processed_ != before)
                FreeHandle();
        }
    } else {
        // Without parameters the text goes to the server exactly as written.
        const std::string text = SQLText();
        if (processed_ != text) {
            processed_ = text;
            FreeHandle();
        }
    }
    if (!prepared_)
        DoPrepare();
}

// Prepares processed_ on the present handle. Unchecked, it reports no failure at all: Execute uses
// that for its second try, where the execution that follows shows whether it worked.
void TKDXQuery::PrepareText(XSQLDA* output, bool checked)
{
    const auto prepare = [&] {
        const auto dialect = static_cast<unsigned short>(SQLDialect());
        if (checked) {
            Call(ClientEntryTable.isc_dsql_prepare(CurrentStatusVector(), base_.GetTRHandle(), &handle_, 0,
                                                   processed_.c_str(), dialect, output));
        } else {
            // A status vector of its own keeps a failure here out of the current one.
            ISC_STATUS_ARRAY ignored{};
            ClientEntryTable.isc_dsql_prepare(ignored, base_.GetTRHandle(), &handle_, 0, processed_.c_str(), dialect,
                                              output);
        }
    };
    if (!NewTypesAsText) {
        prepare();
    } else if (checked) {
        Database()->PrepareWithNewTypesAsText(prepare);
    } else {
        try {
            Database()->PrepareWithNewTypesAsText(prepare);
        } catch (const std::exception&) {
        }
    }
}

// Allocates a handle, prepares the text and describes both variable areas. On failure the handle
// is dropped again, so the query is left unprepared rather than half prepared.
void TKDXQuery::DoPrepare()
{
    if (Trim(processed_).empty())
        RaiseClientError(ceEmptyQuery);
    try {
        Call(ClientEntryTable.isc_dsql_alloc_statement2(CurrentStatusVector(), base_.GetDBHandle(), &handle_));
        // One slot is enough for the first call: the server still reports the full column count in
        // sqld. A select of five columns that finds less room gets five slots and a second
        // describe below.
        current_.SetCount(1);
        PrepareText(current_.AsXSQLDA());
        std::string reply;
        const char typeItem = isc_info_sql_stmt_type;
        const int length = InfoItem(typeItem, reply, 8);
        sqlType_ = static_cast<uint8_t>(ClientEntryTable.isc_vax_integer(reply.data() + 3, static_cast<short>(length)));

        switch (sqlType_) {
        case SQLGetSegment:
        case SQLPutSegment:
        case SQLStartTransaction:
            // These statements have calls of their own and are refused here. FreeHandle has
            // already zeroed the handle, so the catch block reports the error to the monitor and
            // has nothing left to drop.
            FreeHandle();
            RaiseClientError(ceNotPermitted);
        default:
            break;
        }
        if (sqlType_ != SQLUnknown && sqlType_ <= SQLSetGenerator) {
            if (execParams_.AsXSQLDA())
                Call(ClientEntryTable.isc_dsql_describe_bind(CurrentStatusVector(), &handle_,
                                                             static_cast<unsigned short>(SQLDialect()),
                                                             execParams_.AsXSQLDA()));
            execParams_.Initialize();
            if (IsCursorType(sqlType_) || sqlType_ == SQLExecProcedure) {
                const int columns = current_.AsXSQLDA()->sqld;
                if (columns > current_.AsXSQLDA()->sqln) {
                    current_.SetCount(columns);
                    Call(ClientEntryTable.isc_dsql_describe(CurrentStatusVector(), &handle_,
                                                            static_cast<unsigned short>(SQLDialect()),
                                                            current_.AsXSQLDA()));
                } else if (columns == 0) {
                    current_.SetCount(0);
                }
                current_.Initialize();
            } else {
                current_.SetCount(0);
            }
            // Parameters the server describes as BLOB or ARRAY take that type, so text
            // written to them afterwards becomes a blob (for every kind of statement:
            // an insert's blob parameter needs it as much as a select's).
            for (int i = 0; i < params_.Count(); ++i) {
                // The low bit of sqltype marks a variable that can be null. It is kept from the
                // user's side while the type comes from the server: SQL_BLOB, 520, becomes 521
                // when the bit is set.
                TKDXXSQLVAR& user = params_.Vars(i);
                if (TKDXXSQLVAR* described = execParams_.ByName(user.Name);
                    described && IsBlobOrArray(described->SQLType()))
                    user.Data()->sqltype = static_cast<short>(described->SQLType() | (user.Data()->sqltype & 1));
            }
        }
        prepared_ = true;
    } catch (const std::exception& e) {
        if (TKDXSQLMonitorHook* hook = MonitorHook())
            hook->PrepareError(TraceName(), e.what());
        if (handle_) {
            // An error while dropping the handle is swallowed so that the caller gets the one that
            // made the preparation fail.
            try {
                FreeHandle();
            } catch (...) {
            }
        }
        throw;
    }
    if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Prepare)) {
        std::string plan;
        bool havePlan = true;
        try {
            // Plan returns an empty text unless prepared_ is set, so this has to follow the block
            // above. A plan that cannot be read is passed on as nullptr and does not fail the
            // preparation.
            plan = Plan();
        } catch (const std::exception&) {
            havePlan = false;
        }
        hook->Prepare(TraceName(), SQLText(), havePlan ? &plan : nullptr);
    }
}

// Moves the caller's values into the variables the server described, choosing the setter by both
// types. It has to run after Prepare, which creates and describes the targets.
void TKDXQuery::CopyParams()
{
    for (int i = 0; i < params_.Count(); ++i) {
        TKDXXSQLVAR& user = params_.Vars(i);
        if (user.IsMacro)
            continue;
        // Macros are already part of the text, and a parameter missing from the rewritten text has
        // no slot, so neither has a value to send.
        TKDXXSQLVAR* target = execParams_.ByName(user.Name);
        if (!target)
            continue;
        const int type = target->SQLType();
        if (user.IsNull())
            target->SetIsNull(true);
        else if (IsBlobOrArray(user.SQLType()) && IsBlobOrArray(type))
            target->SetAsQuad(user.AsQuad());
        else if (user.SQLType() == SQL_INT64)
            user.SQLScale() == 0 ? target->SetAsInt64(user.AsInt64()) : target->SetAsVariant(user.AsVariant());
        else if (type == SQL_TIMESTAMP || type == SQL_TYPE_TIME || type == SQL_TYPE_DATE) {
            // Only a text (or an unusual type) can read as empty: a date or time value
            // is not formatted as text just to find out, on every execution.
            const bool dateValue =
                user.SQLType() == SQL_TIMESTAMP || user.SQLType() == SQL_TYPE_TIME || user.SQLType() == SQL_TYPE_DATE;
            if (!dateValue && user.AsString().empty())
                target->SetAsVariant(user.AsVariant());
            else if (user.SQLType() == SQL_TEXT)
                target->SetAsString(user.AsString());  // the server converts the text
            else {
                const TDateTime value = VariantAsDateTime(user.AsVariant());
                if (type == SQL_TIMESTAMP)
                    target->SetAsDateTime(value);
                else if (type == SQL_TYPE_TIME)
                    target->SetAsTime(value);
                else
                    target->SetAsDate(value);
            }
        } else if (type == SqlBoolean && user.SQLType() != SQL_TEXT)
            // The server converts text to BOOLEAN but not numbers: send a Boolean.
            target->SetAsBoolean(VariantAsBoolean(user.AsVariant()));
        else
            target->SetAsVariant(user.AsVariant());
    }
}

// Runs the statement from any state: it starts the transaction if asked to, closes an open cursor,
// prepares, copies the values and executes. With parameters Prepare is called every time, because
// a new null or macro value can change the text; without them a prepared statement is simply
// executed again.
void TKDXQuery::ExecQuery()
{
    if ((Options & qoStartTransaction) && Transaction() && !Transaction()->Active())
        Transaction()->StartTransaction();
    // Executing again closes the open cursor first; Prepare would refuse it.
    if (open_)
        Close();
    const bool withParams = ParamCheck && Params().Count() > 0;
    if (withParams || !prepared_)
        Prepare();
    if (withParams)
        CopyParams();

    try {
        // An EAbort, as Next raises when OnFetch stops the fetch, passes without being reported to
        // the monitor as an execution error.
        Execute(withParams);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        if (TKDXSQLMonitorHook* hook = MonitorHook())
            hook->ExecuteError(TraceName(), e.what());
        throw;
    }
    // Reached only when the execution succeeded; after an error the transaction is left to the
    // caller.
    if ((Options & qoAutoCommit) && Transaction())
        Transaction()->Commit();
}

void TKDXQuery::Execute(bool withParams)
{
    const auto dialect = static_cast<unsigned short>(SQLDialect());
    XSQLDA* in = execParams_.AsXSQLDA();
    switch (sqlType_) {
    case SQLSelect:
    case SQLSelectForUpdate:
        if (open_)
            Close();
        Call(ClientEntryTable.isc_dsql_execute(CurrentStatusVector(), base_.GetTRHandle(), &handle_, dialect, in));
        open_ = true;
        // The cursor stands before its first row until Next has fetched one, which also clears
        // bof_.
        bof_ = true;
        eof_ = false;
        recordCount_ = 0;
        if (GoToFirstRecordOnExecute)
            Next();
        break;
    case SQLExecProcedure: {
        const ISC_STATUS r = Call(ClientEntryTable.isc_dsql_execute2(CurrentStatusVector(), base_.GetTRHandle(),
                                                                     &handle_, dialect, in, current_.AsXSQLDA()),
                                  false);
        if (r != 0) {
            // A deadlock or an exception raised by the procedure is a real outcome, so it is
            // reported at once and not tried again.
            if (StatusVectorContains({isc_deadlock, isc_except}))
                RaiseEngineError();
            // One more try on a freshly prepared text: the procedure may have been altered.
            PrepareText(nullptr, false);
            Call(ClientEntryTable.isc_dsql_execute2(CurrentStatusVector(), base_.GetTRHandle(), &handle_, dialect, in,
                                                    current_.AsXSQLDA()));
        }
        procExecuted_ = true;
        break;
    }
    default:
        Call(ClientEntryTable.isc_dsql_execute(CurrentStatusVector(), base_.GetTRHandle(), &handle_, dialect, in));
        break;
    }
    if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Execute))
        TraceExecute(*hook);
    // Keeps the executed values as the state that ParamsChanged compares with before the next
    // execution.
    if (withParams)
        for (int i = 0; i < params_.Count(); ++i)
            params_.Vars(i).OldValue = params_.Vars(i).AsVariant();
}

void TKDXQuery::TraceExecute(TKDXSQLMonitorHook& hook)
{
    std::vector<TTraceParam> printed;
    for (int i = 0; i < params_.Count(); ++i) {
        const TKDXXSQLVAR& v = params_.Vars(i);
        if (v.IsMacro)
            continue;
        std::string value;
        // A value that cannot be shown as text gets a placeholder; tracing must not fail a
        // statement that has already run.
        try {
            if (v.IsNull())
                value = TraceNullValue;
            else if (v.SQLType() == SQL_TEXT || v.SQLType() == SQL_VARYING)
                value = TraceQuoted(v.AsString());
            else
                value = v.AsString();
        } catch (const std::exception&) {
            value = TraceUnprintableValue;
        }
        printed.push_back({v.Name, value});
    }
    std::optional<int64_t> rows;
    if (sqlType_ == SQLInsert || sqlType_ == SQLUpdate || sqlType_ == SQLDelete) {
        try {
            rows = RowsAffected();
        } catch (const std::exception&) {
        }
    }
    hook.Execute(TraceName(), SQLText(), printed, rows);
}

// Fetches one row into current_, overwriting the previous one, and returns nullptr at the end. The
// end is tested before open_, so further calls after the last row keep returning nullptr, while a
// call after Close raises ceSQLClosed.
TKDXXSQLDA* TKDXQuery::Next()
{
    if (eof_)
        return nullptr;
    if (!open_)
        RaiseClientError(ceSQLClosed);
    if (OnFetch) {
        bool stop = false;
        // The handler gets the number of rows fetched so far, 0 before the first. Stopping raises
        // EAbort and leaves the cursor open; while Loading is set, the request to stop is ignored.
        OnFetch(recordCount_, stop);
        if (stop && !Loading)
            throw EAbort();
    }
    const ISC_STATUS r = Call(ClientEntryTable.isc_dsql_fetch(CurrentStatusVector(), &handle_,
                                                              static_cast<unsigned short>(SQLDialect()),
                                                              current_.AsXSQLDA()),
                              false);
    if (r == 0) {
        ++recordCount_;
        bof_ = false;
        if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Fetch))
            hook->Fetch(TraceName(), SQLText(), false);
        return &current_;
    }
    // The client returns 100 when no row is left; a cursor error is treated as the end as well.
    // The cursor stays open until Close.
    if (r == 100 || StatusVectorContains({isc_dsql_cursor_err})) {
        eof_ = true;
        if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Fetch))
            hook->Fetch(TraceName(), SQLText(), true);
        return nullptr;
    }
    // The error is taken before Close overwrites the status vector.
    EKDXInterBaseError error = EngineError();
    // LegacyBindingNote prepares a statement of its own, so it too needs the error to be copied
    // beforehand. The note is added only to arithmetic errors, and an empty one leaves the message
    // unchanged.
    if (error.HasEngineCode(isc_arith_except))
        if (const std::string note = LegacyBindingNote(); !note.empty())
            error = EKDXInterBaseError(error, error.what() + note);
    try {
        Close();
    } catch (...) {
    }
    throw error;
}

// Builds the hint added to an arithmetic error during a fetch, or returns an empty text when it
// does not apply. The probe query is only prepared, not executed, and any failure in it gives no
// hint, so the original error still reaches the caller.
std::string TKDXQuery::LegacyBindingNote()
{
    TKDXDatabase* database = Database();
    if (NewTypesAsText || !database || !TNewTypeBindings::ServerHasThem(database->Version()))
        return {};
    // The columns of the new types are those that the same text, prepared with
    // them bound to text, describes as text where this statement has numbers.
    std::string columns;
    try {
        TKDXQuery probe;
        probe.Name = "LegacyBindingProbe";
        // The text in processed_ has already been through the parameter scan, so the probe sends
        // it as it stands.
        probe.ParamCheck = false;
        probe.NewTypesAsText = true;
        probe.SetDatabase(database);
        probe.SetTransaction(Transaction());
        probe.SetSQLText(processed_);
        probe.Prepare();
        // Columns are matched by position, as both statements come from the same text. One
        // described as SQL_INT64 here and as SQL_VARYING by the probe is listed.
        for (int i = 0; i < current_.Count() && i < probe.Current().Count(); ++i) {
            const int legacy = current_.Vars(i).SQLType();
            if ((legacy == SQL_INT64 || legacy == SQL_DOUBLE) && probe.Current().Vars(i).SQLType() == SQL_VARYING)
                columns += (columns.empty() ? "" : ", ") + current_.Vars(i).AliasName();
        }
    } catch (const std::exception&) {
        return {};
    }
    if (columns.empty())
        return {};
    return "Columns of Firebird 4's INT128 or DECFLOAT, which this connection reads as BIGINT and DOUBLE "
           "PRECISION (the client cannot read them): " +
           columns + "; read as text (NewTypesAsText), a value beyond those types shows whole.\r\n";
}

void TKDXQuery::Close()
{
    // Decided before the next line clears open_. The flags are reset ahead of the server call, so
    // the query counts as closed even if that call raises.
    const bool closeCursor = handle_ && IsCursorType(sqlType_) && open_;
    eof_ = bof_ = open_ = procExecuted_ = false;
    recordCount_ = 0;
    if (!closeCursor)
        return;
    const ISC_STATUS r = Call(ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &handle_, DSQL_close), false);
    // A cursor the server no longer knows or has already closed is no error here, since the wanted
    // state is reached.
    if (CurrentStatusVector()[0] == isc_arg_gds && r > 0 &&
        !StatusVectorContains({isc_bad_stmt_handle, isc_dsql_cursor_close_err}))
        RaiseEngineError();
}

// Drops the server's statement and with it any cursor and the column descriptions. The text and
// the values in params_ stay, so the query can be prepared again.
void TKDXQuery::FreeHandle()
{
    current_.SetCount(0);
    // A cursor does not outlive its statement handle.
    eof_ = bof_ = open_ = procExecuted_ = false;
    recordCount_ = 0;
    prepared_ = false;
    if (!handle_)
        return;
    const ISC_STATUS r = Call(ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &handle_, DSQL_drop), false);
    // Zeroed before any error is raised, so that the destructor or a later call does not drop the
    // same handle twice.
    handle_ = 0;
    if (CurrentStatusVector()[0] == isc_arg_gds && r > 0 && !StatusVectorContains({isc_bad_stmt_handle}))
        RaiseEngineError();
}

void TKDXQuery::ForgetStatementHandle()
{
    // The connection is gone: the client still holds its statement object, which
    // is released with errors ignored so it does not trip the client at exit.
    if (handle_) {
        // Errors go into a local vector, leaving the current status vector as it was.
        ISC_STATUS_ARRAY ignored{};
        ClientEntryTable.isc_dsql_free_statement(ignored, &handle_, DSQL_drop);
    }
    handle_ = 0;
    eof_ = bof_ = open_ = procExecuted_ = false;
    recordCount_ = 0;
    prepared_ = false;
}

// ---- results ------------------------------------------------------------------

void TKDXQuery::FieldIndexError(int i)
{
    RaiseClientError(ceFieldNotFound, {"Field No: " + std::to_string(i)});
}

TKDXXSQLVAR& TKDXQuery::FieldByName(const std::string& name)
{
    TKDXXSQLVAR* v = current_.ByName(name);
    if (!v)
        RaiseClientError(ceFieldNotFound, {name});
    return *v;
}

// Returns -1 for an unknown name, where FieldByName raises.
int TKDXQuery::FieldIndex(const std::string& name)
{
    const TKDXXSQLVAR* v = current_.ByName(name);
    return v ? v->Index : -1;
}

// Returns -1 when the statement is not prepared, is not an insert, update or delete, or the reply
// holds no matching count.
int TKDXQuery::RowsAffected()
{
    if (!prepared_)
        return -1;
    std::string reply;
    InfoItem(isc_info_sql_records, reply, 1049);
    char wanted;
    switch (sqlType_) {
    case SQLUpdate: wanted = isc_info_req_update_count; break;
    case SQLDelete: wanted = isc_info_req_delete_count; break;
    case SQLInsert: wanted = isc_info_req_insert_count; break;
    default: return -1;
    }
    // The counts follow as (item, 2-byte length, value) groups.
    for (size_t i = 3; i + 3 <= reply.size() && reply[i] != isc_info_end;) {
        // The first group starts at byte 3, after the reply's own item and length. With a 4-byte
        // count the next one starts at 3 + 3 + 4 = 10. A length reaching past the reply ends the
        // search.
        const int length = ClientEntryTable.isc_vax_integer(reply.data() + i + 1, 2);
        if (length < 0 || i + 3 + static_cast<size_t>(length) > reply.size())
            break;
        if (reply[i] == wanted)
            return ClientEntryTable.isc_vax_integer(reply.data() + i + 3, static_cast<short>(length));
        i += 3 + static_cast<size_t>(length);
    }
    return -1;
}

std::string TKDXQuery::Plan()
{
    if (!prepared_)
        return {};
    switch (sqlType_) {
    case SQLSelect:
    case SQLUpdate:
    case SQLDelete:
    case SQLExecProcedure:
    case SQLSelectForUpdate:
        break;
    default:
        return {};
    }
    std::string reply;
    const int length = InfoItem(isc_info_sql_get_plan, reply, 16385);
    // The length is limited to what follows the 3 header bytes, 16382 of the 16385 requested, so a
    // longer or negative one cannot lead outside the reply.
    const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), reply.size() - 3);
    return Trim(reply.substr(3, n));
}

std::string TKDXQuery::ModifiedTable()
{
    if (modifiedTable_ == "-1") {
        // ScanParams refreshes normalized_ and resets modifiedTable_ to "-1", so the name has to
        // be assigned after it. The result is kept until the next scan.
        ScanParams();
        modifiedTable_ = GetModifiedTable(normalized_, true);
    }
    return modifiedTable_;
}

std::string TKDXQuery::WhereClause(int n)
{
    // Works on the text as set, before macros and nulls are written into it.
    return GetWhereClause(SQLText(), n).Condition;
}

} // namespace qv
