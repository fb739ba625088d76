/*
 * Compares the rows and columns of a view's stored select with those of a new text, inside one
 * read-only snapshot. TResultComparison::Compare parses both texts, has TComparer describe their
 * columns, then compares the rows over the columns both have. Each side becomes a TSortedSelect
 * ordered by keys that both sides compute alike, and Merge walks the two streams together,
 * counting the surplus copies of each row. The dependants are judged by the same method over just
 * the fields they use, reusing results where possible. TProgress is shared by all the selects, and
 * cancelling unwinds everything as a TCancelled exception.
 */
#include "app/core/ResultComparison.h"

#include "app/core/OwnTransaction.h"
#include "app/core/ViewText.h"
#include "connection/NewTypeBindings.h"
#include "platform/Exceptions.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace qv {

namespace {

// How a column is ordered and compared.
enum class TClass { Exact, Approx, Date, Timestamp, Time, Boolean, Text, Octets, Blob, Skipped };

// Firebird's id for the set whose values are plain bytes. Such columns are kept apart from text,
// because their trailing blanks count.
constexpr int CharsetOctets = 1;
// Characters enough for the text of any INT128, DECFLOAT(34) or zoned time.
constexpr int NewTypeText = 80;

// One column of one select, as the server describes it.
struct TColumnInfo {
    // sqlType is stored without its lowest bit, which the descriptor uses for nullability, and
    // length is in bytes, not characters.
    std::string name;
    TClass kind = TClass::Skipped;
    short sqlType = 0, subType = 0, length = 0, scale = 0;
    bool nullable = true;
    int charset = 0;  // text and text blobs
    // INT128, DECFLOAT or a zoned time that the session's legacy binding hands out
    // as BIGINT, DOUBLE PRECISION or a time without zone: rounded or shifted, so
    // compared as the server's text of the value instead.
    bool newType = false;
};

// Expects the type with the nullable bit already cleared. Skipped columns still take part in the
// column report but are left out of the comparison of rows.
TClass ClassOf(short sqlType, int charset)
{
    switch (sqlType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return TClass::Exact;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TClass::Approx;
    case SQL_TYPE_DATE: return TClass::Date;
    case SQL_TIMESTAMP: return TClass::Timestamp;
    case SQL_TYPE_TIME: return TClass::Time;
    case SQL_BOOLEAN: return TClass::Boolean;
    case SQL_TEXT:
    case SQL_VARYING: return charset == CharsetOctets ? TClass::Octets : TClass::Text;
    case SQL_BLOB: return TClass::Blob;
    default: return TClass::Skipped;  // arrays, and types this client cannot describe
    }
}

// ---- keys and values ---------------------------------------------------------

// The ranks keys of different classes sort by; NULLs first, as the server sorts them.
enum : int { rkNull = 0, rkNumber = 1, rkDateTime = 2, rkTime = 3, rkBoolean = 4, rkText = 5, rkBlob = 6 };

// A column's sort key, and for numbers, dates, times and booleans its value.
struct TKey {
    // A default key is a NULL. i holds the mantissa, the day, the time, the boolean or the digest,
    // depending on the rank; j holds a timestamp's time of day or a blob's length; d is for
    // approximate numbers only.
    int rank = rkNull;
    bool exact = false;  // numbers: an integer mantissa with a decimal scale, or a double
    int scale = 0;
    int64_t i = 0, j = 0;
    double d = 0;
};

__int128 Pow10(int n)
{
    __int128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Used where one side is exact and the other approximate. A mantissa of 125 with scale -2 is
// divided by ten twice and gives 1.25.
long double AsReal(const TKey& k)
{
    if (!k.exact)
        return k.d;
    long double v = static_cast<long double>(k.i);
    for (int s = k.scale; s < 0; ++s)
        v /= 10;
    for (int s = k.scale; s > 0; --s)
        v *= 10;
    return v;
}

int Sign(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// Must order keys just as the server's ORDER BY does, or the merge loses its place. Different
// ranks decide first, so a column that is a number on one side and text on the other still has a
// fixed order, and its values never match.
int CompareKey(const TKey& a, const TKey& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    switch (a.rank) {
    case rkNull: return 0;
    case rkNumber:
        // Both mantissas are brought to the finer scale. 1.5 is 15 with scale -1 and 1.50 is 150
        // with scale -2, so the first becomes 150 and they are equal. The 128-bit type leaves room
        // for a 64-bit mantissa times a power of ten up to 18.
        if (a.exact && b.exact) {
            __int128 x = a.i, y = b.i;
            if (a.scale > b.scale)
                x *= Pow10(a.scale - b.scale);
            else if (b.scale > a.scale)
                y *= Pow10(b.scale - a.scale);
            return Sign(x < y, x > y);
        } else {
            const long double x = AsReal(a), y = AsReal(b);
            return Sign(x < y, x > y);
        }
    case rkDateTime:
    case rkBlob:
        // A DATE leaves j at 0, so it equals a TIMESTAMP of the same day at midnight.
        if (a.i != b.i)
            return Sign(a.i < b.i, a.i > b.i);
        return Sign(a.j < b.j, a.j > b.j);
    default: return Sign(a.i < b.i, a.i > b.i);
    }
}

// The first column that differs decides. Both vectors must cover the same columns in the same
// order.
int CompareKeys(const std::vector<TKey>& a, const std::vector<TKey>& b)
{
    for (size_t c = 0; c < a.size(); ++c)
        if (const int r = CompareKey(a[c], b[c]))
            return r;
    return 0;
}

// A column's value as the comparison keeps it: the key, and a text's bytes
// (without trailing blanks) or a blob's id.
struct TValue {
    // The rank says which of the other fields count; those it does not cover may still hold data
    // of an earlier row, since values are reused.
    TKey key;
    std::string text;
    ISC_QUAD blob{};
    bool textBlob = false;
};

// Decides equality once the keys have brought two rows together. Texts are compared by their
// bytes, because two different texts can share a digest; blobs are compared by digest and length,
// without fetching their contents.
bool SameValue(const TValue& a, const TValue& b)
{
    if (a.key.rank != b.key.rank)
        return false;
    switch (a.key.rank) {
    case rkText: return a.text == b.text;
    case rkNumber:
        if (a.key.exact != b.key.exact)
            return AsReal(a.key) == AsReal(b.key);
        return a.key.exact ? CompareKey(a.key, b.key) == 0 : a.key.d == b.key.d;
    default: return CompareKey(a.key, b.key) == 0;
    }
}

bool SameRow(const std::vector<TValue>& a, const std::vector<TValue>& b)
{
    for (size_t c = 0; c < a.size(); ++c)
        if (!SameValue(a[c], b[c]))
            return false;
    return true;
}

// Copies the bytes out instead of casting the buffer pointer, so the buffer need not be aligned.
// Anything that is not a 16-bit or 32-bit integer is read as 64 bits, so callers pass only integer
// columns, digests and lengths.
int64_t ReadInteger(const XSQLVAR& x)
{
    switch (x.sqltype & ~1) {
    case SQL_SHORT: {
        int16_t v;
        std::memcpy(&v, x.sqldata, sizeof v);
        return v;
    }
    case SQL_LONG: {
        int32_t v;
        std::memcpy(&v, x.sqldata, sizeof v);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, x.sqldata, sizeof v);
        return v;
    }
    }
}

// ---- display of an example's values -------------------------------------------

std::string ExactText(int64_t mantissa, int scale)
{
    const bool negative = mantissa < 0;
    // The magnitude as unsigned, so the most negative value has one too.
    std::string digits = std::to_string(negative ? 0 - static_cast<uint64_t>(mantissa) : static_cast<uint64_t>(mantissa));
    if (scale > 0)
        digits += std::string(static_cast<size_t>(scale), '0');
    else if (scale < 0) {
        const size_t places = static_cast<size_t>(-scale);
        if (digits.size() <= places)
            digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, ".");
    }
    return negative ? "-" + digits : digits;
}

// ISC_DATE counts days from 17 November 1858.
std::string DateText(int64_t days)
{
    // Days to a civil date (the proleptic Gregorian calendar), from 1 March of year 0.
    const int64_t z = days - 40587 + 719468;  // 1970-01-01 is day 40587
    // An era is 400 years of 146097 days. The subtraction makes the division round down for
    // negative days as well.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of the year counted from 1 March, which puts the leap day last. For day 40587, z is
    // 719468, era 4, yoe 369 and doy 306; mp is then 10, and the result is 1970-01-01.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they need one more.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

// ISC_TIME counts ten-thousandths of a second.
std::string TimeText(int64_t ticks)
{
    char text[64];
    // 452961234 splits into 45296 seconds and a fraction of 1234, shown as 12:34:56.1234. A zero
    // fraction is left out.
    const long long seconds = ticks / 10000, fraction = ticks % 10000;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::string result = text;
    if (fraction) {
        std::snprintf(text, sizeof text, ".%04lld", fraction);
        result += text;
    }
    return result;
}

std::string RealText(double value)
{
    char text[64];
    // Gives the shortest text that reads back as the same double, whatever the locale.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// ---- one sorted select ---------------------------------------------------------

// Rows read, for the progress and the cancellation of the whole comparison.
struct TCancelled {};

// Counts rows over every select of one comparison, so the number reported goes on rising from one
// select to the next. TCancelled is not a std::exception, so only a handler that names it, or one
// that catches everything, stops it.
class TProgress {
public:
    TProgress(const std::function<void(int64_t)>& report, const std::atomic<bool>& cancelled)
        : report_(report), cancelled_(cancelled)
    {
    }
    void Row()
    {
        ++rows_;
        // The flag is tested on each row, but the callback runs once in 4096 rows. Relaxed order
        // is enough because the flag guards no other data.
        if (cancelled_.load(std::memory_order_relaxed))
            throw TCancelled{};
        if (report_ && rows_ % 4096 == 0)
            report_(rows_);
    }
    // For the moments before a statement that may run long without delivering a row.
    void Check() const
    {
        if (cancelled_.load(std::memory_order_relaxed))
            throw TCancelled{};
    }

private:
    const std::function<void(int64_t)>& report_;
    const std::atomic<bool>& cancelled_;
    int64_t rows_ = 0;
};

std::unique_ptr<TKDXQuery> NewQuery(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql)
{
    auto q = std::make_unique<TKDXQuery>();
    q->Name = "ResultComparison";
    q->ParamCheck = false;
    q->SetDatabase(&db);
    q->SetTransaction(&tr);
    q->SetSQLText(sql);
    return q;
}

// Where a column's key and value stand in the sorted select's row.
struct TSlot {
    // Zero-based positions in the select list. Text, octets and blobs have a digest as key and the
    // column itself as value, and only blobs have a length; for the other kinds key and value are
    // the same item.
    TClass kind;
    int key = -1, length = -1, value = -1;
};

// A forward-only stream of rows that always stands on a row or at the end. The Read methods and
// Shown use the query's current row or its handle, and reading keys or values is allowed only
// while AtEnd is false.
class TSortedSelect {
public:
    TSortedSelect(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql, std::vector<TSlot> places,
                  TProgress& progress)
        : q_(NewQuery(db, tr, sql)), places_(std::move(places)), progress_(progress)
    {
        q_->Prepare();
        if (q_->SQLType() != SQLSelect)
            throw Exception("Only a select can be compared");
        // The server may sort the whole result inside ExecQuery, so a cancellation already asked
        // for is honoured first.
        progress_.Check();
        q_->ExecQuery();
        // The first row is already current after ExecQuery, so it is counted here and not in Next.
        atEnd_ = q_->Eof();
        if (!atEnd_)
            progress_.Row();
    }

    bool AtEnd() const { return atEnd_; }
    void Next()
    {
        q_->Next();
        atEnd_ = q_->Eof();
        if (!atEnd_)
            progress_.Row();
    }

    void ReadKeys(std::vector<TKey>& keys) const
    {
        keys.resize(places_.size());
        for (size_t c = 0; c < places_.size(); ++c)
            keys[c] = Key(c);
    }

    // Fills the caller's vector in place, so its strings keep their buffers from row to row.
    void ReadValues(std::vector<TValue>& values) const
    {
        values.resize(places_.size());
        for (size_t c = 0; c < places_.size(); ++c) {
            TValue& v = values[c];
            v.key = Key(c);
            const TSlot& slot = places_[c];
            if (slot.kind == TClass::Text || slot.kind == TClass::Octets) {
                v.text.clear();
                const TKDXXSQLVAR& var = q_->Current().Vars(slot.value);
                if (var.IsNull()) {
                    v.key.rank = rkNull;  // the digest of a NULL is NULL too
                    continue;
                }
                const XSQLVAR& x = *var.Data();
                const char* p = x.sqldata;
                size_t n = static_cast<size_t>(std::max<short>(x.sqllen, 0));
                // A VARCHAR starts with a two-byte length followed by its bytes, while a CHAR
                // fills the whole declared length.
                if ((x.sqltype & ~1) == SQL_VARYING) {
                    short length;
                    std::memcpy(&length, p, sizeof length);
                    p += sizeof length;
                    n = static_cast<size_t>(std::max<short>(length, 0));
                }
                // CHAR values arrive padded, so "abc" from a CHAR(5) must equal "abc" from a
                // VARCHAR. The digest in Sorted trims the same way, which keeps equal texts under
                // equal keys.
                if (slot.kind == TClass::Text)
                    while (n > 0 && p[n - 1] == ' ')
                        --n;
                v.text.assign(p, n);
            } else if (slot.kind == TClass::Blob) {
                const TKDXXSQLVAR& var = q_->Current().Vars(slot.value);
                if (!var.IsNull()) {
                    // Only the blob's id is kept; its contents are read if the row becomes an
                    // example.
                    v.blob = var.AsQuad();
                    v.textBlob = var.Data()->sqlsubtype == 1;
                }
            }
        }
    }

    // The example's values as texts; a blob's from the server.
    std::vector<std::optional<std::string>> Shown(const std::vector<TValue>& values) const
    {
        // A NULL becomes an empty optional, so it can be told from an empty text. The row may have
        // been read by the other select: its blob ids still work, since both run in one
        // transaction.
        std::vector<std::optional<std::string>> shown;
        for (size_t c = 0; c < values.size(); ++c) {
            const TValue& v = values[c];
            const TKey& k = v.key;
            switch (k.rank) {
            case rkNull: shown.emplace_back(); break;
            case rkNumber: shown.push_back(k.exact ? ExactText(k.i, k.scale) : RealText(k.d)); break;
            case rkDateTime:
                shown.push_back(places_[c].kind == TClass::Date ? DateText(k.i) : DateText(k.i) + " " + TimeText(k.j));
                break;
            case rkTime: shown.push_back(TimeText(k.i)); break;
            case rkBoolean: shown.push_back(k.i ? "TRUE" : "FALSE"); break;
            case rkText: shown.push_back(v.text); break;
            case rkBlob:
                shown.push_back(v.textBlob ? q_->ReadBlob(v.blob) : "(BLOB, " + std::to_string(k.j) + " bytes)");
                break;
            }
        }
        return shown;
    }

private:
    // Reads the key item of one column. A NULL returns the default key, whose rank sorts it first,
    // as the select's "nulls first" does.
    TKey Key(size_t c) const
    {
        const TSlot& slot = places_[c];
        const TKDXXSQLVAR& var = q_->Current().Vars(slot.key);
        TKey k;
        if (var.IsNull())
            return k;
        const XSQLVAR& x = *var.Data();
        switch (slot.kind) {
        case TClass::Exact:
            k.rank = rkNumber;
            k.exact = true;
            k.i = ReadInteger(x);
            k.scale = x.sqlscale;
            break;
        case TClass::Approx:
            k.rank = rkNumber;
            if ((x.sqltype & ~1) == SQL_FLOAT) {
                float f;
                std::memcpy(&f, x.sqldata, sizeof f);
                k.d = f;
            } else {
                std::memcpy(&k.d, x.sqldata, sizeof k.d);
            }
            // Negative zero compares equal to zero already, but would be shown as "-0" in an
            // example.
            if (k.d == 0)
                k.d = 0;  // -0 is 0
            break;
        case TClass::Date: {
            ISC_DATE date;
            std::memcpy(&date, x.sqldata, sizeof date);
            k.rank = rkDateTime;
            k.i = date;
            break;
        }
        case TClass::Timestamp: {
            ISC_TIMESTAMP stamp;
            std::memcpy(&stamp, x.sqldata, sizeof stamp);
            k.rank = rkDateTime;
            k.i = stamp.timestamp_date;
            k.j = stamp.timestamp_time;
            break;
        }
        case TClass::Time: {
            ISC_TIME time;
            std::memcpy(&time, x.sqldata, sizeof time);
            k.rank = rkTime;
            k.i = time;
            break;
        }
        case TClass::Boolean:
            k.rank = rkBoolean;
            k.i = *x.sqldata != 0;
            break;
        case TClass::Text:
        case TClass::Octets:
            k.rank = rkText;
            // The item here is the server's digest, not the text, so texts are ordered by a number
            // and no collation plays a part.
            k.i = ReadInteger(x);
            break;
        case TClass::Blob: {
            k.rank = rkBlob;
            k.i = ReadInteger(x);
            const TKDXXSQLVAR& length = q_->Current().Vars(slot.length);
            // The length is a key of its own, so blobs with equal digests but different lengths
            // fall into different groups.
            k.j = length.IsNull() ? 0 : ReadInteger(*length.Data());
            break;
        }
        case TClass::Skipped: break;
        }
        return k;
    }

    std::unique_ptr<TKDXQuery> q_;
    std::vector<TSlot> places_;
    TProgress& progress_;
    bool atEnd_ = true;
};

// ---- the comparison -----------------------------------------------------------

// A distinct row of a group of equal keys, with how often each side has it.
struct TEntry {
    // One kept copy of the row stands for all its equals on both sides.
    std::vector<TValue> row;
    int64_t current = 0, changed = 0;
};

// Does the work on the server's side for one comparison. The constructor already runs a query, so
// the transaction must be started before the comparer is made, and the options and progress must
// outlive it.
class TComparer {
public:
    TComparer(TViewCatalogue& catalogue, TKDXTransaction& tr, const TResultComparison::TOptions& options,
              TProgress& progress)
        : catalogue_(catalogue), db_(*catalogue.pKDXDatabase1), tr_(tr), options_(options), progress_(progress)
    {
        LoadCharsets();
    }

    // The columns of `select * from source` (names as given when there are any).
    std::vector<TColumnInfo> Describe(const std::string& source, const std::vector<std::string>& names)
    {
        std::string list = "*";
        if (!names.empty()) {
            list.clear();
            for (const auto& name : names)
                list += (list.empty() ? "" : ", ") + catalogue_.FormatName(name);
        }
        auto q = NewQuery(db_, tr_, "select " + list + " from " + source);
        q->Prepare();
        if (q->SQLType() != SQLSelect)
            throw Exception("Only a select can be compared");
        std::vector<TColumnInfo> columns;
        TKDXXSQLDA& row = q->Current();
        for (int i = 0; i < row.Count(); ++i) {
            const XSQLVAR& x = *row.Vars(i).Data();
            TColumnInfo c;
            // Whole: the descriptor's own field holds 31 bytes of a longer name.
            c.name = names.empty() ? row.Vars(i).AliasName() : names[static_cast<size_t>(i)];
            c.sqlType = static_cast<short>(x.sqltype & ~1);
            c.subType = x.sqlsubtype;
            c.length = x.sqllen;
            c.scale = x.sqlscale;
            c.nullable = (x.sqltype & 1) != 0;
            // A text blob carries its character set in the scale field. A CHAR or VARCHAR has it
            // in the low byte of the subtype, with the collation above it. For other types the
            // number means nothing and is not used.
            c.charset = c.sqlType == SQL_BLOB ? x.sqlscale : (x.sqlsubtype & 0xFF);
            c.kind = ClassOf(c.sqlType, c.charset);
            columns.push_back(c);
        }
        q->FreeHandle();
        if (TNewTypeBindings::ServerHasThem(db_.Version())) {
            // Prepared again with the new types bound to text: the columns that turn
            // into text are those the legacy binding stands in for.
            q->NewTypesAsText = true;
            q->Prepare();
            TKDXXSQLDA& bound = q->Current();
            for (int i = 0; i < bound.Count() && i < static_cast<int>(columns.size()); ++i) {
                const short type = static_cast<short>(bound.Vars(i).Data()->sqltype & ~1);
                TColumnInfo& c = columns[static_cast<size_t>(i)];
                // A column that was no text in the first description but is now must be one of the
                // new types; a real CHAR or VARCHAR is text both times.
                c.newType = (type == SQL_VARYING || type == SQL_TEXT) && c.sqlType != SQL_VARYING && c.sqlType != SQL_TEXT;
            }
            q->FreeHandle();
        }
        return columns;
    }

    // These texts decide whether a column counts as changed, so two columns with the same text are
    // treated as having the same type.
    std::string TypeText(const TColumnInfo& c) const
    {
        auto charset = [&](int id) {
            const auto it = charsets_.find(id);
            return it == charsets_.end() ? std::string() : " CHARACTER SET " + it->second.first;
        };
        // The precision is the most the storage type holds, not the one declared: a NUMERIC(5,2)
        // stored in 32 bits is shown as NUMERIC(9,2). Scale 0 with subtype 0 is a plain integer.
        auto numeric = [&](const char* integer, int precision) {
            if (c.scale == 0 && c.subType == 0)
                return std::string(integer);
            return std::string(c.subType == 2 ? "DECIMAL(" : "NUMERIC(") + std::to_string(precision) + "," +
                   std::to_string(-c.scale) + ")";
        };
        if (c.newType)
            switch (c.sqlType) {
            case SQL_INT64: return numeric("INT128", 38);
            case SQL_DOUBLE: return "DECFLOAT";
            case SQL_TYPE_TIME: return "TIME WITH TIME ZONE";
            case SQL_TIMESTAMP: return "TIMESTAMP WITH TIME ZONE";
            default: break;
            }
        switch (c.sqlType) {
        case SQL_SHORT: return numeric("SMALLINT", 4);
        case SQL_LONG: return numeric("INTEGER", 9);
        case SQL_INT64: return numeric("BIGINT", 18);
        case SQL_FLOAT: return "FLOAT";
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return "DOUBLE PRECISION";
        case SQL_TYPE_DATE: return "DATE";
        case SQL_TYPE_TIME: return "TIME";
        case SQL_TIMESTAMP: return "TIMESTAMP";
        case SQL_BOOLEAN: return "BOOLEAN";
        case SQL_TEXT:
        case SQL_VARYING:
            return std::string(c.sqlType == SQL_TEXT ? "CHAR(" : "VARCHAR(") + std::to_string(Characters(c)) + ")" +
                   charset(c.charset);
        case SQL_BLOB:
            return c.subType == 1 ? "BLOB SUB_TYPE TEXT" + charset(c.charset)
                   : c.subType == 0 ? std::string("BLOB SUB_TYPE BINARY")
                                    : "BLOB SUB_TYPE " + std::to_string(c.subType);
        case SQL_ARRAY: return "ARRAY";
        default: return "TYPE " + std::to_string(c.sqlType);
        }
    }

    // The two sources' rows over `columns` (present and comparable on both sides).
    TRowDifference Compare(const std::string& currentSource, const std::vector<TColumnInfo>& currentColumns,
                           const std::string& newSource, const std::vector<TColumnInfo>& newColumns,
                           const std::vector<std::string>& columns)
    {
        // Every name in columns must be in both descriptions; Sorted looks it up without a check.
        TRowDifference diff;
        diff.columns = columns;
        if (columns.empty()) {
            // Rows of no columns: only how many there are.
            diff.currentRows = Count(currentSource);
            diff.newRows = Count(newSource);
            // With 5 rows now and 3 in the new text, two are only in the current result and none
            // only in the new one. There are no values, so no examples are given.
            diff.onlyCurrent = std::max<int64_t>(0, diff.currentRows - diff.newRows);
            diff.onlyNew = std::max<int64_t>(0, diff.newRows - diff.currentRows);
            return diff;
        }
        // A column of a new type on either side is compared as text on both.
        std::set<std::string> asText;
        for (const auto* side : {&currentColumns, &newColumns})
            for (const auto& c : *side)
                if (c.newType)
                    asText.insert(c.name);
        // Both selects are open at once on the same transaction, so they read the same state of
        // the database.
        TSortedSelect current = Sorted(currentSource, currentColumns, columns, asText);
        TSortedSelect changed = Sorted(newSource, newColumns, columns, asText);
        Merge(current, changed, diff);
        return diff;
    }

private:
    void LoadCharsets()
    {
        auto q = NewQuery(db_, tr_,
                          "select RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER "
                          "from RDB$CHARACTER_SETS");
        for (q->ExecQuery(); !q->Eof(); q->Next())
            charsets_[q->Fields(0).AsInteger()] = {TrimRight(q->Fields(1).AsString()),
                                                   q->Fields(2).IsNull() ? 1 : std::max(1, q->Fields(2).AsInteger())};
        q->Close();
    }

    int BytesPerCharacter(int id) const
    {
        const auto it = charsets_.find(id);
        return it == charsets_.end() ? 1 : it->second.second;
    }

    // A CHAR of 40 bytes in a set of 4 bytes per character has 10 characters. The result is never
    // below 1, so it can stand in a VARCHAR declaration.
    int Characters(const TColumnInfo& c) const { return std::max(1, c.length / BytesPerCharacter(c.charset)); }

    int64_t Count(const std::string& source)
    {
        progress_.Check();
        auto q = NewQuery(db_, tr_, "select count(*) from " + source);
        q->ExecQuery();
        const int64_t count = q->Fields(0).AsInt64();
        q->Close();
        return count;
    }

    // `select <keys and values> from source order by <keys>` over the columns.
    TSortedSelect Sorted(const std::string& source, const std::vector<TColumnInfo>& described,
                         const std::vector<std::string>& columns, const std::set<std::string>& asText)
    {
        const std::string connection = catalogue_.ConnectionCharSet();
        int connectionId = 0;
        for (const auto& [id, set] : charsets_)
            if (set.first == connection)
                connectionId = id;
        std::vector<std::string> items;
        std::vector<int> order;
        std::vector<TSlot> places;
        auto add = [&](const std::string& item, bool key) {
            items.push_back(item);
            // ORDER BY counts the select's items from 1, while the returned position, used for the
            // slots, counts from 0.
            if (key)
                order.push_back(static_cast<int>(items.size()));
            return static_cast<int>(items.size()) - 1;
        };
        for (const auto& name : columns) {
            const auto info = std::find_if(described.begin(), described.end(), [&](const TColumnInfo& c) { return c.name == name; });
            std::string column = catalogue_.FormatName(name);
            TColumnInfo shown = *info;
            if (asText.count(name)) {
                // The server's text of the value: exact for INT128 and DECFLOAT, the
                // zone kept; a value equal in another form (10 and 10.00) then differs.
                column = "cast(" + column + " as varchar(" + std::to_string(NewTypeText) +
                         ") character set " + connection + ")";
                shown.kind = TClass::Text;
                // Given in bytes, as a described column has it, so Characters turns it back into
                // NewTypeText characters.
                shown.length = static_cast<short>(NewTypeText * BytesPerCharacter(connectionId));
                shown.charset = connectionId;
            }
            TSlot slot{shown.kind};
            switch (shown.kind) {
            case TClass::Text: {
                // Its digest in the connection's set, where the texts arrive, so the
                // same text on both sides has the same key whatever its column's set.
                const int length = std::max(1, std::min(Characters(shown), 32765 / BytesPerCharacter(connectionId)));
                slot.key = add("hash(cast(trim(trailing from " + column + ") as varchar(" + std::to_string(length) +
                                   ") character set " + connection + "))",
                               true);
                slot.value = add(column, false);
                break;
            }
            case TClass::Octets:
                slot.key = add("hash(" + column + ")", true);
                slot.value = add(column, false);
                break;
            case TClass::Blob:
                slot.key = add("hash(" + column + ")", true);
                slot.length = add("octet_length(" + column + ")", true);
                slot.value = add(column, false);
                break;
            // Numbers, dates, times and booleans are their own keys, so one item serves for both.
            default: slot.key = slot.value = add(column, true); break;
            }
            places.push_back(slot);
        }
        std::string sql = "select ";
        for (size_t i = 0; i < items.size(); ++i)
            sql += (i ? ", " : "") + items[i];
        sql += "\nfrom " + source + "\norder by ";
        // "nulls first" is spelled out because CompareKey ranks NULL lowest; any other placing
        // would break the merge.
        for (size_t i = 0; i < order.size(); ++i)
            sql += (i ? ", " : "") + std::to_string(order[i]) + " nulls first";
        return TSortedSelect(db_, tr_, sql, std::move(places), progress_);
    }

    // Walks both streams in key order, one group of equal keys at a time. The smaller key is taken
    // first, and equal keys are taken from both sides into the same entries, so each surplus copy
    // shows up as a difference between two counts.
    void Merge(TSortedSelect& current, TSortedSelect& changed, TRowDifference& diff)
    {
        std::vector<TKey> currentKey, changedKey, group;
        if (!current.AtEnd())
            current.ReadKeys(currentKey);
        if (!changed.AtEnd())
            changed.ReadKeys(changedKey);
        while (!current.AtEnd() || !changed.AtEnd()) {
            // Tested between groups only, so a group is always read whole and a count may end
            // above the limit. When both selects end exactly at the limit, the loop is over and
            // the comparison is complete. A limit of 0 or less means none.
            if (options_.limit > 0 && (diff.currentRows >= options_.limit || diff.newRows >= options_.limit)) {
                diff.complete = false;
                return;
            }
            // A stream that has ended counts as greater than any key, so the rest of the other one
            // is taken as surplus.
            const int side = current.AtEnd() ? 1 : changed.AtEnd() ? -1 : CompareKeys(currentKey, changedKey);
            // A copy is needed, because TakeGroup overwrites the stream's key with that of the
            // next group while it still compares against this one.
            group = side <= 0 ? currentKey : changedKey;
            used_ = 0;
            if (side <= 0)
                TakeGroup(current, currentKey, group, true, diff.currentRows);
            if (side >= 0)
                TakeGroup(changed, changedKey, group, false, diff.newRows);
            for (size_t e = 0; e < used_; ++e) {
                const TEntry& entry = entries_[e];
                // A row found 3 times now and once in the new text adds 2 to onlyCurrent, as one
                // example with count 2. Equal counts leave no trace.
                if (entry.current > entry.changed)
                    Excess(current, entry, entry.current - entry.changed, diff.onlyCurrent, diff.currentExamples);
                else if (entry.changed > entry.current)
                    Excess(changed, entry, entry.changed - entry.current, diff.onlyNew, diff.newExamples);
            }
        }
    }

    // Every row of the stream with the group's key, counted into the entries.
    void TakeGroup(TSortedSelect& stream, std::vector<TKey>& key, const std::vector<TKey>& group, bool isCurrent,
                   int64_t& rows)
    {
        while (!stream.AtEnd()) {
            stream.ReadValues(scratch_);
            size_t e = 0;
            // Rows with one key can still differ, for example two texts with the same digest, so
            // the full values are compared with every entry of the group.
            while (e < used_ && !SameRow(entries_[e].row, scratch_))
                ++e;
            if (e == used_) {
                if (used_ == entries_.size())
                    entries_.emplace_back();
                TEntry& fresh = entries_[used_++];
                // The entry takes the row; the scratch row takes the entry's old buffers.
                fresh.row.swap(scratch_);
                fresh.current = fresh.changed = 0;
            }
            ++(isCurrent ? entries_[e].current : entries_[e].changed);
            ++rows;
            stream.Next();
            if (stream.AtEnd())
                return;
            stream.ReadKeys(key);
            // A smaller key after a larger one means that the server's order and CompareKeys
            // disagree. Going on would report equal rows as differences, so the comparison stops.
            const int order = CompareKeys(key, group);
            if (order < 0)
                throw Exception("The server returned the rows of a select out of the order the comparison asked for; "
                                "the results cannot be compared");
            if (order > 0)
                return;
        }
    }

    void Excess(const TSortedSelect& stream, const TEntry& entry, int64_t count, int64_t& total,
                std::vector<TRowExample>& examples)
    {
        // The total covers every surplus row, while the examples stop at the number asked for;
        // blob contents are therefore read for those few rows alone.
        total += count;
        if (static_cast<int>(examples.size()) < options_.examples)
            examples.push_back({stream.Shown(entry.row), count});
    }

    TViewCatalogue& catalogue_;
    TKDXDatabase& db_;
    TKDXTransaction& tr_;
    const TResultComparison::TOptions& options_;
    TProgress& progress_;
    std::map<int, std::pair<std::string, int>> charsets_;  // id: name, bytes per character
    std::vector<TEntry> entries_;  // reused from group to group; the first used_ hold the group
    size_t used_ = 0;
    std::vector<TValue> scratch_;
};

// The pointer leads into the vector and is valid only while that is unchanged.
const TColumnInfo* Find(const std::vector<TColumnInfo>& columns, const std::string& name)
{
    const auto it = std::find_if(columns.begin(), columns.end(), [&](const TColumnInfo& c) { return c.name == name; });
    return it == columns.end() ? nullptr : &*it;
}

// The select of the new text without a final ";".
std::string SelectOf(const TViewHeader& header)
{
    std::string select = header.select;
    // Removes any run of blanks, control characters and semicolons, so "select 1 from T ; " ends
    // after T. The cast keeps bytes above 127 from counting as negative, and so as blanks.
    while (!select.empty() && (static_cast<unsigned char>(select.back()) <= ' ' || select.back() == ';'))
        select.pop_back();
    return select;
}

// "(select ...) ALIAS (columns)": a text's select, its columns named by its column list.
std::string DerivedTable(const TViewHeader& header, const std::string& alias, const TViewCatalogue& catalogue)
{
    // On lines of their own, so a comment at the end of the select ends there.
    std::string source = "(\n" + SelectOf(header) + "\n) " + alias;
    // The column list renames the select's columns by position, which also names expressions that
    // have no name of their own.
    if (header.hasColumnList) {
        std::string list;
        for (const auto& name : header.columns)
            list += (list.empty() ? "" : ", ") + catalogue.FormatName(name);
        source += " (" + list + ")";
    }
    return source;
}

} // namespace

bool TResultReport::Complete() const
{
    if (!rows.complete)
        return false;
    // A dependant without rows was not compared because it lacks a field, so it does not count as
    // unfinished.
    return std::all_of(dependants.begin(), dependants.end(),
                       [](const TDependantRows& d) { return !d.rows || d.rows->complete; });
}

bool TResultReport::Differs() const
{
    // A changed type or order of columns is a difference even when all the rows agree.
    if (!columnChanges.empty() || reordered || rows.Differs())
        return true;
    return std::any_of(dependants.begin(), dependants.end(), [](const TDependantRows& d) {
        return !d.missing.empty() || (d.rows && d.rows->Differs());
    });
}

// Being stopped by the limit without a difference is neither Same nor Differs, which is why
// VerdictText has a third answer.
bool TResultReport::Same() const { return !Differs() && Complete(); }

std::string TResultReport::VerdictText(int64_t limit) const
{
    if (Same())
        return "The results are the same";
    if (Differs())
        return std::string("The results differ") + (Complete() ? "" : " (the comparison stopped at the limit)");
    return "Stopped at the limit of " + std::to_string(limit) + (limit == 1 ? " row" : " rows") +
           " of each select before finding a difference: the results are not known to be the same";
}

std::string TColumnChange::Text() const
{
    // An empty type on one side means that the column does not exist there.
    if (current.empty())
        return "Added column " + name + ": " + changed;
    if (changed.empty())
        return "Dropped column " + name + ": " + current;
    return "Changed column " + name + ": " + current + " -> " + changed;
}

TResultComparison::TResultComparison(TViewCatalogue& catalogue) : catalogue_(catalogue) {}

TOutcomeOf<TResultReport> TResultComparison::Compare(const std::string& view, const std::string& newText,
                                                     const TOptions& options)
{
    // Clears the flag of an earlier run; a cancellation made before this point is forgotten.
    cancelled_ = false;
    TProgress progress(OnProgress, cancelled_);
    try {
        return Attempt([&] {
            TpKDXDatabase& db = *catalogue_.pKDXDatabase1;
            const auto header = ParseViewHeader(newText, db.SQLDialect());
            if (!header)
                throw Exception("The new text does not start with CREATE VIEW name [(columns)] AS");
            // The names must match exactly as parsed, so a text for another view is refused before
            // anything is read.
            if (header->name != view)
                throw Exception("The new text defines view " + header->name + ", not " + view);
            const auto stored = ParseViewHeader(catalogue_.GetViewDDL(view), db.SQLDialect());
            if (!stored)
                throw Exception("The stored definition of view " + view + " cannot be read");
            auto dependants = catalogue_.Dependants(view);
            if (!dependants)
                throw Exception(dependants.Message);

            TKDXTransaction tr;
            tr.Name = "ResultComparison";
            tr.SetDefaultDatabase(&db);
            // One snapshot for every select, and nothing written.
            tr.TRParams().Assign({"read", "nowait", "concurrency"});
            TOwnTransaction own(tr);
            TComparer comparer(catalogue_, tr, options, progress);

            // Both selects as derived tables: the server describes a view's
            // columns as nullable whatever they read, a select's as they are.
            const std::string currentSource = DerivedTable(*stored, "QV$CURRENT", catalogue_);
            const std::string newSource = DerivedTable(*header, "QV$NEW", catalogue_);
            const std::vector<TColumnInfo> current = comparer.Describe(currentSource, stored->columns);
            const std::vector<TColumnInfo> changed = comparer.Describe(newSource, header->columns);

            TResultReport report;
            for (const auto& c : current)
                report.currentColumns.push_back({c.name, comparer.TypeText(c), c.nullable});
            for (const auto& c : changed)
                report.newColumns.push_back({c.name, comparer.TypeText(c), c.nullable});
            std::vector<std::string> common, commonInNewOrder;
            for (const auto& c : report.currentColumns) {
                const auto it = std::find_if(report.newColumns.begin(), report.newColumns.end(),
                                             [&](const TResultColumn& n) { return n.name == c.name; });
                if (it == report.newColumns.end())
                    report.columnChanges.push_back({c.name, c.Text(), {}});
                else if (!(*it == c))
                    report.columnChanges.push_back({c.name, c.Text(), it->Text()});
            }
            for (const auto& n : report.newColumns) {
                // With columns A, B, C now and B, A, D in the new text, C is reported as dropped
                // and D as added. The common columns are A, B in one order and B, A in the other,
                // so the view is also reported as reordered.
                const TColumnInfo* before = Find(current, n.name);
                if (!before)
                    report.columnChanges.push_back({n.name, {}, n.Text()});
                else
                    commonInNewOrder.push_back(n.name);
            }
            // What can be compared: the columns both have, arrays left out.
            auto comparable = [&](const std::string& name) {
                // Both sides must have the column in a class that can be ordered. Different
                // classes are allowed, and their values then differ wherever they are not NULL.
                const TColumnInfo* a = Find(current, name);
                const TColumnInfo* b = Find(changed, name);
                return a && b && a->kind != TClass::Skipped && b->kind != TClass::Skipped;
            };
            for (const auto& c : current)
                if (Find(changed, c.name))
                    common.push_back(c.name);
            report.reordered = common != commonInNewOrder;
            std::vector<std::string> compared;
            for (const auto& name : common)
                if (comparable(name))
                    compared.push_back(name);
            report.rows = comparer.Compare(currentSource, current, newSource, changed, compared);

            // Each dependant's fields, compared once per set of fields.
            std::map<std::set<std::string>, TRowDifference> projections;
            // Starts with the full comparison, so a dependant that uses all the compared columns
            // costs no further select.
            projections[{compared.begin(), compared.end()}] = report.rows;
            for (const TViewDependant& dependant : dependants.Value) {
                TDependantRows entry{dependant, {}, std::nullopt};
                std::vector<std::string> fields;
                for (const auto& field : dependant.Fields) {
                    if (!Find(changed, field))
                        entry.missing.push_back(field);
                    else if (comparable(field))
                        fields.push_back(field);
                }
                // A dependant that lacks a field cannot work with the new text, so its rows are
                // left unset instead of being compared over the remaining fields.
                if (entry.missing.empty()) {
                    const std::set<std::string> key(fields.begin(), fields.end());
                    auto it = projections.find(key);
                    if (it == projections.end()) {
                        // A projection of equal rows is equal: no need to read them again.
                        const bool within = std::all_of(fields.begin(), fields.end(), [&](const std::string& f) {
                            return std::find(compared.begin(), compared.end(), f) != compared.end();
                        });
                        TRowDifference rows;
                        // If the rows do differ, the projection has to be read, since it may still
                        // be equal: when only B changed, a dependant that reads just A sees the
                        // same rows. An unfinished comparison proves nothing about the projection
                        // either.
                        if (within && report.rows.complete && !report.rows.Differs()) {
                            rows.currentRows = report.rows.currentRows;
                            rows.newRows = report.rows.newRows;
                        } else {
                            // In the view's own column order.
                            std::vector<std::string> ordered;
                            for (const auto& name : compared)
                                if (key.count(name))
                                    ordered.push_back(name);
                            // An empty set of fields ends up as a comparison of row counts alone.
                            rows = comparer.Compare(currentSource, current, newSource, changed, ordered);
                        }
                        rows.columns.clear();
                        for (const auto& name : compared)
                            if (key.count(name))
                                rows.columns.push_back(name);
                        it = projections.emplace(key, std::move(rows)).first;
                    }
                    entry.rows = it->second;
                }
                report.dependants.push_back(std::move(entry));
            }
            own.Commit();
            return report;
        });
    } catch (const TCancelled&) {
        // Rows counted so far are given up; a cancelled comparison returns an empty report with
        // this message.
        return TOutcomeOf<TResultReport>{TOutcome::Failed(CancelledText), {}};
    }
}

} // namespace qv
