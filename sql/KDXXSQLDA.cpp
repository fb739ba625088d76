/*
 * Converts the raw bytes of XSQLVAR records to program values and back, and manages the memory
 * those records point at. SetCount lays out the records; once a describe has filled them,
 * Initialize takes the names and gives each variable its buffer and indicator. The readers choose
 * a conversion by the record's current type and scale, while most setters replace that type with
 * one that fits the new value. Writes of values and of null state go through ForEachNamed, so
 * variables of one name stay equal. Null state sits in two places that must agree: the low bit of
 * sqltype permits NULL, and an indicator of -1 says it is there.
 */
#include "sql/KDXXSQLDA.h"

#include "client/KDXError.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/RawValue.h"
#include "sql/EngineCodec.h"
#include "sql/StdFuncs.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qv {

namespace {

// Firebird 3's BOOLEAN, which the older type table does not list.
constexpr short SqlBoolean = 32764;

// Length of the number as decimal text: 9 gives 1, 10 gives 2. Initialize needs it to know how
// many characters a full-length name must give up for its number.
int Digits(int n)
{
    return static_cast<int>(std::to_string(n).size());
}

std::string BoolToStr(bool b)
{
    // Text form of a Boolean, as the platform writes it.
    return b ? "True" : "False";
}

} // namespace

// ---- TKDXXSQLVAR ------------------------------------------------------------

TKDXXSQLVAR::TKDXXSQLVAR(TKDXXSQLDA* parent, TKDXSQLOwner* owner) : parent_(parent), owner_(owner) {}

TKDXXSQLVAR::~TKDXXSQLVAR() = default;

// Does not return, and the readers depend on that: a case or catch block that ends in this call
// cannot run on into the next case.
void TKDXXSQLVAR::ConversionError()
{
    RaiseClientError(ceInvalidDataConversion);
}

// Dialect 3 is assumed while there is no owner or no database, which selects the exact INT64, DATE
// and TIME forms in the setters.
int TKDXXSQLVAR::Dialect() const
{
    return owner_ && owner_->HasDatabase() ? owner_->SQLDialect() : 3;
}

// Calls f for the variables among the first Count slots that share this Name. An empty Name
// matches no other variable, so unnamed variables are written one at a time.
template <typename F>
void TKDXXSQLVAR::ForEachNamed(F&& f)
{
    bool self = false;
    for (int i = 0; i < parent_->AllocatedSlots() && i < std::max(parent_->Count(), 0); ++i) {
        TKDXXSQLVAR& v = *parent_->vars_[static_cast<size_t>(i)];
        if (&v == this || (!Name.empty() && v.Name == Name)) {
            self = self || &v == this;
            f(v);
        }
    }
    // A slot kept from an earlier, larger count lies past the range of the loop. It still has to
    // receive its own write.
    if (!self)
        f(*this);
}

// Leaves sqllen alone, so a caller sets the length itself. Zero bytes give a null sqldata, not an
// empty buffer. Pointers taken from sqldata before the call are dead afterwards.
void TKDXXSQLVAR::ResizeData(size_t bytes)
{
    // A fresh zeroed buffer; the old bytes are not kept since every caller rewrites them.
    buffer_ = bytes ? std::make_unique<char[]>(bytes) : nullptr;
    bufferSize_ = bytes;
    data_->sqldata = buffer_.get();
}

// Keeps an indicator that already exists, with its value. Callers that need a fresh "not null"
// state reset it first or overwrite it afterwards.
void TKDXXSQLVAR::AllocIndicator()
{
    if (!indicator_)
        indicator_ = std::make_unique<short>(0);
    data_->sqlind = indicator_.get();
}

// The record's pointer is cleared together with the memory, or the client library would be handed
// a dangling sqlind.
void TKDXXSQLVAR::FreeIndicator()
{
    indicator_.reset();
    data_->sqlind = nullptr;
}

// Variables already in the wanted state are skipped, so asking for nullable again does not wipe an
// indicator that holds -1. One that becomes nullable gets a new indicator of 0, which means not
// null.
void TKDXXSQLVAR::SetIsNullable(bool value)
{
    ForEachNamed([&](TKDXXSQLVAR& v) {
        if (v.IsNullable() == value)
            return;
        if (value) {
            v.data_->sqltype = static_cast<short>(v.data_->sqltype | 1);
            v.indicator_.reset();
            v.AllocIndicator();
        } else {
            v.data_->sqltype = static_cast<short>(v.data_->sqltype & ~1);
            v.FreeIndicator();
        }
    });
}

void TKDXXSQLVAR::SetIsNull(bool value)
{
    if (value) {
        // Has to come first: a variable that was not nullable has no indicator yet, and the next
        // step writes through sqlind.
        SetIsNullable(true);
        ForEachNamed([](TKDXXSQLVAR& v) { *v.data_->sqlind = -1; });
    } else {
        // Clearing NULL keeps the variable nullable and only resets the indicator. Variables
        // without one are passed over, since they cannot be null.
        ForEachNamed([](TKDXXSQLVAR& v) {
            if (v.IsNullable() && v.data_->sqlind)
                *v.data_->sqlind = 0;
        });
    }
}

// Common path of the fixed-size setters. The low bit of sqltype is carried over, so a nullable
// variable stays nullable under its new type. A null `scale` leaves sqlscale as it was. `write`
// runs once per same-named variable, each time on that variable's own new buffer.
template <typename F>
void TKDXXSQLVAR::Store(short type, const short* scale, short length, F&& write)
{
    SetIsNull(false);
    ForEachNamed([&](TKDXXSQLVAR& v) {
        v.data_->sqltype = static_cast<short>(type | (v.data_->sqltype & 1));
        if (scale)
            v.data_->sqlscale = *scale;
        v.data_->sqllen = length;
        v.ResizeData(static_cast<size_t>(length));
        write(v.data_->sqldata);
    });
}

// sqlscale is a power of ten, negative for decimals: raw 1999 with scale -2 is 19.99.
long double TKDXXSQLVAR::Scaled(long double raw) const { return ScaleValue(raw, data_->sqlscale); }

// NULL reads as empty text, so a caller that must tell the two apart asks IsNull. For numbers and
// dates the work is passed to AsDouble and AsDateTime; those call back here only for the text
// types, so the calls cannot loop.
std::string TKDXXSQLVAR::AsString() const
{
    if (IsNull())
        return {};
    const char* p = data_->sqldata;
    switch (SQLType()) {
    case SQL_TEXT:
        return std::string(p, static_cast<size_t>(std::max<short>(data_->sqllen, 0)));
    case SQL_VARYING:
        return std::string(VaryingText(p, static_cast<size_t>(std::max<short>(data_->sqllen, 0))));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_FLOAT:
        return FloatToStr(AsDouble());
    case SQL_LONG:
    case SQL_SHORT: {
        if (data_->sqlscale == 0)
            return std::to_string(SQLType() == SQL_LONG ? LoadRaw<int32_t>(p) : LoadRaw<int16_t>(p));
        return FloatToStr(AsDouble());
    }
    case SQL_INT64:
        // Whole numbers, and scaled ones with up to four decimals, are turned into text from the
        // integer itself. A double holds only about 15 to 17 significant digits, so it would lose
        // the end of a large INT64.
        if (data_->sqlscale == 0)
            return std::to_string(LoadRaw<int64_t>(p));
        if (data_->sqlscale >= -4)
            return ScaledDecimalText(LoadRaw<int64_t>(p), data_->sqlscale, ProcessFormatSettings().DecimalSeparator);
        return FloatToStr(AsDouble());
    case SQL_TIMESTAMP:
        return DateTimeToStr(AsDateTime());
    case SQL_TYPE_TIME:
        return TimeToStr(AsDateTime());
    case SQL_TYPE_DATE:
        return DateToStr(AsDateTime());
    case SQL_BLOB: {
        // Reading a blob as text never fails: what cannot be read shows as "(Blob)".
        if (!owner_)
            return "(Blob)";
        try {
            return owner_->ReadBlob(AsQuad());
        } catch (const std::exception&) {
            return "(Blob)";
        }
    }
    case SQL_ARRAY:
        return "(Array)";
    case SqlBoolean:
        return BoolToStr(*p != 0);
    default:
        ConversionError();
    }
}

// Repeats the TEXT and VARYING cases of AsString without the temporary string; a change to either
// case there belongs here too. Other types still build a string through AsString.
void TKDXXSQLVAR::ReadString(std::string& out) const
{
    if (IsNull()) {
        out.clear();
        return;
    }
    const char* p = data_->sqldata;
    const auto length = static_cast<size_t>(std::max<short>(data_->sqllen, 0));
    // Cleared and appended: within the string's room that is a plain copy.
    switch (SQLType()) {
    case SQL_TEXT:
        out.clear();
        out.append(p, length);
        break;
    case SQL_VARYING:
        out.clear();
        out.append(VaryingText(p, length));
        break;
    default:
        out = AsString();
    }
}

// Fractions are cut off toward zero, not rounded: raw 1999 with scale -2 gives 19, and raw -1999
// gives -19. NULL gives 0.
int32_t TKDXXSQLVAR::AsInteger() const
{
    if (IsNull())
        return 0;
    long double v;
    switch (SQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        try {
            return StrToInt(Trim(AsString()));
        } catch (const std::exception&) {
            ConversionError();
        }
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_FLOAT:
        v = std::trunc(static_cast<long double>(AsDouble()));
        break;
    case SQL_LONG:
        if (data_->sqlscale == 0)  // the common case, read as it is
            return LoadRaw<int32_t>(data_->sqldata);
        v = std::trunc(Scaled(LoadRaw<int32_t>(data_->sqldata)));
        break;
    case SQL_SHORT:
        if (data_->sqlscale == 0)
            return LoadRaw<int16_t>(data_->sqldata);
        v = std::trunc(Scaled(LoadRaw<int16_t>(data_->sqldata)));
        break;
    case SqlBoolean:
        return *data_->sqldata != 0;
    default:
        ConversionError();
    }
    // Written as a negated "inside the range" test so that a NaN, for which both comparisons are
    // false, is refused as well. Casting an out-of-range floating value to int32_t would be
    // undefined behaviour.
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        ConversionError();
    return static_cast<int32_t>(v);
}

// The numeric hub: AsString, AsInteger, AsInt64, AsCurrency and AsVariant come here for types they
// do not read directly. INT64 values beyond 2^53 can lose their last digits on the way, which is
// why some of those callers handle INT64 before calling.
double TKDXXSQLVAR::AsDouble() const
{
    if (IsNull())
        return 0.0;
    const char* p = data_->sqldata;
    switch (SQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        try {
            return StrToFloat(AsString());
        } catch (const std::exception&) {
            ConversionError();
        }
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return LoadRaw<double>(p);
    case SQL_FLOAT:
        return LoadRaw<float>(p);
    case SQL_LONG:
        return static_cast<double>(Scaled(LoadRaw<int32_t>(p)));
    case SQL_SHORT:
        return static_cast<double>(Scaled(LoadRaw<int16_t>(p)));
    case SQL_INT64:
        return static_cast<double>(Scaled(LoadRaw<int64_t>(p)));
    case SqlBoolean:
        return *p != 0 ? 1.0 : 0.0;
    default:
        ConversionError();
    }
}

// Goes through RoundHalfEven where AsInteger truncates, so 19.99 becomes 20 here and 19 there. A
// scaled INT64 is passed on as long double without a detour through double.
int64_t TKDXXSQLVAR::AsInt64() const
{
    if (IsNull())
        return 0;
    try {
        switch (SQLType()) {
        case SQL_INT64:
            if (data_->sqlscale == 0)
                return LoadRaw<int64_t>(data_->sqldata);
            return RoundHalfEven(Scaled(LoadRaw<int64_t>(data_->sqldata)));
        case SqlBoolean:
            return *data_->sqldata != 0;
        default:
            return RoundHalfEven(AsDouble());
        }
    } catch (const EConvertError&) {
        ConversionError();
    }
}

TCurrency TKDXXSQLVAR::AsCurrency() const
{
    if (IsNull())
        return 0;
    if (SQLType() == SQL_INT64 && Dialect() == 3) {
        // Exact: never through a double, and never an error (0 when out of range).
        TCurrency currency = 0;
        return ScaledToCurrency(LoadRaw<int64_t>(data_->sqldata), data_->sqlscale, currency) ? currency : 0;
    }
    // These types go through a double and are then brought to ten-thousandths: a SQL_LONG of 1999
    // with scale -2 is 19.99 and gives 199900. INT64 arrives here only when the dialect is not 3.
    // Dates, blobs and arrays are refused.
    switch (SQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_FLOAT:
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_INT64:
    case SqlBoolean:
        try {
            return RoundHalfEven(static_cast<long double>(AsDouble()) * 10000);
        } catch (const EConvertError&) {
            ConversionError();
        }
    default:
        ConversionError();
    }
}

TDateTime TKDXXSQLVAR::AsDateTime() const
{
    if (IsNull())
        return 0;
    switch (SQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        try {
            return StrToDate(AsString());
        } catch (const EConvertError&) {
            ConversionError();
        }
    case SQL_TIMESTAMP:
        return EngineTimestampToDateTime(LoadRaw<ISC_TIMESTAMP>(data_->sqldata));
    case SQL_TYPE_TIME:
        return EngineTimeToDateTime(LoadRaw<ISC_TIME>(data_->sqldata));
    case SQL_TYPE_DATE:
        return EngineDateToDateTime(LoadRaw<ISC_DATE>(data_->sqldata));
    default:
        ConversionError();
    }
}

// NULL gives the zero id instead of an error. Types that do not hold an eight-byte id raise a
// conversion error, which also guards SaveToStream against being used on plain values.
ISC_QUAD TKDXXSQLVAR::AsQuad() const
{
    if (IsNull())
        return ISC_QUAD{0, 0};
    switch (SQLType()) {
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD:
        return LoadRaw<ISC_QUAD>(data_->sqldata);
    default:
        ConversionError();
    }
}

// The variant's type follows the column: whole LONG and SHORT become integers, INT64 becomes
// currency where that fits, and scaled or floating values become doubles. A blob yields only a
// marker text, without reading its content as AsString does.
TVariant TKDXXSQLVAR::AsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    switch (SQLType()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return TVariant(AsString());
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_FLOAT:
        return TVariant(AsDouble());
    case SQL_LONG:
    case SQL_SHORT:
        if (data_->sqlscale == 0)
            return TVariant(AsInteger());
        return TVariant(AsDouble());
    case SQL_INT64:
        // Currency keeps four decimals, so a finer scale would lose digits in it.
        if (data_->sqlscale < -4)
            return TVariant(AsDouble());
        // Beyond the currency range a value would read as 0: a whole number stays
        // whole, a scaled one becomes a double.
        {
            const int64_t v = LoadRaw<int64_t>(data_->sqldata);
            // The largest raw value whose currency form still fits in 64 bits. With scale 0 it is
            // about 9.22e14, so 1e15 is returned as a whole number. Each decimal place multiplies
            // the limit by ten: with scale -2 it is about 9.22e16.
            long double limit = static_cast<long double>(std::numeric_limits<int64_t>::max()) / 10000;
            for (int i = 0; i > data_->sqlscale; --i)
                limit *= 10;
            if (static_cast<long double>(v) > limit || static_cast<long double>(v) < -limit)
                return data_->sqlscale == 0 ? TVariant(v) : TVariant(AsDouble());
        }
        return TVariant::Currency(AsCurrency());
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_DATE:
        return TVariant::Date(AsDateTime());
    case SQL_BLOB:
        return TVariant("(Blob)");
    case SQL_ARRAY:
        return TVariant("(Array)");
    case SqlBoolean:
        return TVariant(*data_->sqldata != 0);
    default:
        ConversionError();
    }
}

// A blob variable takes the text as a new blob, and returns before the size check because blob
// content has no 16-bit length. Any other variable becomes TEXT of exactly the value's length,
// whatever type it had, except for a database key.
void TKDXXSQLVAR::SetAsString(const std::string& value)
{
    if (SQLType() == SQL_BLOB) {
        if (!owner_)
            RaiseClientError(ceBlobCannotBeWritten);
        SetAsQuad(owner_->CreateBlob(value));
        return;
    }
    // A TEXT value carries its length in 16 bits; longer text cannot be sent.
    if (value.size() > static_cast<size_t>(std::numeric_limits<short>::max()) - 1)
        ConversionError();
    SetIsNull(false);
    ForEachNamed([&](TKDXXSQLVAR& v) {
        // strnlen is bounded by the field size because the name need not end in a zero byte.
        const std::string sqlName(v.data_->sqlname, strnlen(v.data_->sqlname, sizeof v.data_->sqlname));
        if (sqlName == "DB_KEY" || sqlName == "RDB$DB_KEY") {
            // The text is the raw key: it goes over the key buffer the server described.
            if (v.data_->sqldata)
                std::memcpy(v.data_->sqldata, value.data(),
                            std::min(value.size(), static_cast<size_t>(std::max<short>(v.data_->sqllen, 0))));
            return;
        }
        v.data_->sqltype = static_cast<short>(SQL_TEXT | (v.data_->sqltype & 1));
        v.data_->sqllen = static_cast<short>(value.size());
        // The extra byte leaves a zero after the text and keeps sqldata non-null for an empty
        // value. sqllen does not count it.
        v.ResizeData(value.size() + 1);
        std::memcpy(v.data_->sqldata, value.data(), value.size());
    });
}

void TKDXXSQLVAR::SetAsInteger(int32_t value)
{
    Store(SQL_LONG, nullptr, 4, [&](char* p) { StoreRaw(p, value); });
}

void TKDXXSQLVAR::SetAsDouble(double value)
{
    Store(SQL_DOUBLE, nullptr, 8, [&](char* p) { StoreRaw(p, value); });
}

// TCurrency is already a count of ten-thousandths, so with scale -4 the integer is stored
// unchanged: 19.99 is 199900 in both forms. Below dialect 3 it is sent as a double, 199900 /
// 10000.
void TKDXXSQLVAR::SetAsCurrency(TCurrency value)
{
    if (Dialect() < 3) {
        SetAsDouble(static_cast<double>(static_cast<long double>(value) / 10000));
        return;
    }
    const short scale = -4;
    Store(SQL_INT64, &scale, 8, [&](char* p) { StoreRaw(p, value); });
}

void TKDXXSQLVAR::SetAsInt64(int64_t value)
{
    const short scale = 0;
    Store(SQL_INT64, &scale, 8, [&](char* p) { StoreRaw(p, value); });
}

void TKDXXSQLVAR::SetAsDateTime(TDateTime value)
{
    const ISC_TIMESTAMP ts = DateTimeToEngineTimestamp(value);
    Store(SQL_TIMESTAMP, nullptr, 8, [&](char* p) { StoreRaw(p, ts); });
}

// Dialect 1 has no separate date-only type, so below dialect 3 the value goes as a full timestamp.
// SetAsTime does the same.
void TKDXXSQLVAR::SetAsDate(TDateTime value)
{
    if (Dialect() < 3) {
        SetAsDateTime(value);
        return;
    }
    const ISC_DATE date = DateTimeToEngineDate(value);
    Store(SQL_TYPE_DATE, nullptr, 4, [&](char* p) { StoreRaw(p, date); });
}

void TKDXXSQLVAR::SetAsTime(TDateTime value)
{
    if (Dialect() < 3) {
        SetAsDateTime(value);
        return;
    }
    const ISC_TIME time = DateTimeToEngineTime(value);
    Store(SQL_TYPE_TIME, nullptr, 4, [&](char* p) { StoreRaw(p, time); });
}

// An ARRAY variable keeps its type, since its id has the same eight-byte form. Every other type is
// turned into BLOB.
void TKDXXSQLVAR::SetAsQuad(const ISC_QUAD& value)
{
    SetIsNull(false);
    ForEachNamed([&](TKDXXSQLVAR& v) {
        if (v.SQLType() != SQL_BLOB && v.SQLType() != SQL_ARRAY)
            v.data_->sqltype = static_cast<short>(SQL_BLOB | (v.data_->sqltype & 1));
        v.data_->sqllen = 8;
        v.ResizeData(8);
        StoreRaw(v.data_->sqldata, value);
    });
}

void TKDXXSQLVAR::SetAsBoolean(bool value)
{
    if (SQLType() == SqlBoolean) {
        // A BOOLEAN described by the server takes the value itself.
        Store(SqlBoolean, nullptr, 1, [&](char* p) { *p = value ? 1 : 0; });
        return;
    }
    // Columns that are not BOOLEAN get the substitute value set on this variable. With the
    // defaults, true is stored as the integer 1 and false as 0.
    SetAsVariant(value ? TrueValue : FalseValue);
}

// For doubles and dates the variable's present type has a say in the form stored, so the result
// depends on what the server described or what was written before. The remaining kinds call the
// setter that matches them.
void TKDXXSQLVAR::SetAsVariant(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Null:
    case TVarType::Empty:
        SetIsNull(true);
        break;
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Byte:
        SetAsInteger(static_cast<int32_t>(value.IntegerValue()));
        break;
    case TVarType::Int64:
        SetAsInt64(value.IntegerValue());
        break;
    case TVarType::Single:
    case TVarType::Double:
        // A double written to a date or timestamp variable is taken as a date number, not stored
        // as a floating value.
        if (SQLType() == SQL_TIMESTAMP || SQLType() == SQL_TYPE_DATE)
            SQLType() == SQL_TYPE_DATE ? SetAsDate(value.DoubleValue()) : SetAsDateTime(value.DoubleValue());
        else
            SetAsDouble(value.DoubleValue());
        break;
    case TVarType::Currency:
        SetAsCurrency(value.IntegerValue());
        break;
    case TVarType::Date:
        if (SQLType() == SQL_TYPE_TIME)
            SetAsTime(value.DoubleValue());
        else if (SQLType() == SQL_TYPE_DATE)
            SetAsDate(value.DoubleValue());
        else
            SetAsDateTime(value.DoubleValue());
        break;
    case TVarType::String:
        SetAsString(value.StringValue());
        break;
    case TVarType::Boolean:
        SetAsBoolean(value.BooleanValue());
        break;
    }
}

namespace {

// A name field of the record: at most its length, never past the field nor its first zero byte.
template <size_t N>
std::string RecordName(const char (&field)[N], short length)
{
    // With a reported length of 40 over 31 characters and a zero byte, the result has 31
    // characters. A negative length gives an empty name.
    return std::string(field, std::min(static_cast<size_t>(std::max<short>(length, 0)), strnlen(field, N)));
}

// The record's fields hold names of up to 31 bytes.
constexpr short RecordNameLimit = 31;

} // namespace

bool TKDXXSQLVAR::TakeRecordNames()
{
    XSQLVAR& x = *data_;
    // Tested before the lengths are rewritten below. Once they match the fields, nothing in the
    // record shows that the server's name was longer.
    const bool cut = x.sqlname_length > RecordNameLimit || x.relname_length > RecordNameLimit ||
                     x.ownname_length > RecordNameLimit || x.aliasname_length > RecordNameLimit;
    names_.SQLName = RecordName(x.sqlname, x.sqlname_length);
    names_.RelName = RecordName(x.relname, x.relname_length);
    names_.OwnName = RecordName(x.ownname, x.ownname_length);
    names_.AliasName = RecordName(x.aliasname, x.aliasname_length);
    // The lengths then say what the fields hold, so that no reader of the record
    // goes past them.
    x.sqlname_length = static_cast<short>(names_.SQLName.size());
    x.relname_length = static_cast<short>(names_.RelName.size());
    x.ownname_length = static_cast<short>(names_.OwnName.size());
    x.aliasname_length = static_cast<short>(names_.AliasName.size());
    return cut;
}

// The target takes over the whole description of the source, its nullable bit included, but gets
// its own buffer and indicator. A source without data gives a zeroed value of the described
// length.
void TKDXXSQLVAR::Assign(const XSQLVAR& source)
{
    // A VARYING buffer starts with a two-byte length word that sqllen does not count: sqllen 10
    // needs 12 bytes.
    const size_t length = static_cast<size_t>(std::max<short>(source.sqllen, 0)) +
                          ((source.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    // Copy the source out first: it may be one of the variables written below.
    XSQLVAR record = source;
    std::string bytes = source.sqldata ? std::string(source.sqldata, length) : std::string(length, '\0');
    const bool nullable = (source.sqltype & 1) != 0;
    const short indicator = nullable && source.sqlind ? *source.sqlind : 0;
    ForEachNamed([&](TKDXXSQLVAR& v) {
        *v.data_ = record;
        // The copied pointers belong to the source record. They are cleared before this variable's
        // own memory takes their place.
        v.data_->sqldata = nullptr;
        v.data_->sqlind = nullptr;
        if (nullable) {
            v.AllocIndicator();
            *v.data_->sqlind = indicator;
        } else {
            v.FreeIndicator();
        }
        v.ResizeData(length);
        if (length)
            std::memcpy(v.data_->sqldata, bytes.data(), length);
        v.TakeRecordNames();
    });
}

// NULL is handled before the types are looked at. An array on either side then leaves the target
// unchanged. Without a blob on either side the record is copied by Assign, so the target also
// takes the source's type.
void TKDXXSQLVAR::AssignValue(const TKDXXSQLVAR& source)
{
    if (source.IsNull()) {
        SetIsNull(true);
        return;
    }
    if (SQLType() == SQL_ARRAY || source.SQLType() == SQL_ARRAY)
        return;
    if (SQLType() != SQL_BLOB && source.SQLType() != SQL_BLOB) {
        Assign(*source.data_);
        return;
    }
    bool toBlob = SQLType() == SQL_BLOB;
    if (!toBlob && owner_ && parent_ == owner_->UserParams()) {
        // A parameter whose server description is BLOB takes the content as a blob.
        if (TKDXXSQLDA* exec = owner_->ExecParams(true))
            if (TKDXXSQLVAR* described = exec->ByName(Name); described && described->SQLType() == SQL_BLOB) {
                SetAsQuad(described->AsQuad());
                toBlob = true;
            }
    }
    std::string content;
    if (source.SQLType() == SQL_BLOB) {
        if (!source.owner_)
            RaiseClientError(ceBlobCannotBeRead);
        content = source.owner_->ReadBlob(source.AsQuad());
    } else if (source.SQLType() == SQL_VARYING) {
        // The characters themselves: the length word and the unused tail are not content.
        content = source.AsString();
    } else {
        content.assign(source.data_->sqldata, static_cast<size_t>(std::max<short>(source.data_->sqllen, 0)));
    }
    if (toBlob) {
        if (!owner_)
            RaiseClientError(ceBlobCannotBeWritten);
        SetAsQuad(owner_->CreateBlob(content));
        return;
    }
    if (content.size() > static_cast<size_t>(std::numeric_limits<short>::max()))
        ConversionError();
    // Only blob content going to a variable that is not a blob gets this far. The type is set
    // without its nullable bit, so the indicator has to go too.
    ForEachNamed([&](TKDXXSQLVAR& v) {
        v.data_->sqltype = SQL_TEXT;
        v.FreeIndicator();
        v.data_->sqllen = static_cast<short>(content.size());
        v.ResizeData(content.size());
        std::memcpy(v.data_->sqldata, content.data(), content.size());
    });
}

void TKDXXSQLVAR::LoadFromStream(TStream& in)
{
    if (!owner_)
        RaiseClientError(ceBlobCannotBeWritten);
    SetAsQuad(owner_->CreateBlob(in.ReadAll()));
}

// ReadBlob returns the content as one string, so the whole blob is in memory before the first byte
// is written.
void TKDXXSQLVAR::SaveToStream(TStream& out) const
{
    if (!owner_)
        RaiseClientError(ceBlobCannotBeRead);
    const std::string bytes = owner_->ReadBlob(AsQuad());
    out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- TKDXXSQLDA -------------------------------------------------------------

TKDXXSQLDA::TKDXXSQLDA(TKDXSQLOwner* owner) : owner_(owner) {}

TKDXXSQLDA::~TKDXXSQLDA()
{
    vars_.clear();  // buffers and indicators go with their variables
}

// Slots only grow: going from 5 to 2 keeps all five variables, and a later 4 uses them again.
// Names are dropped on every call, even for an unchanged count, so AddName or Initialize must
// follow. A first call with 0 allocates nothing and leaves AsXSQLDA null.
void TKDXXSQLDA::SetCount(int n)
{
    names_.clear();
    count_ = std::max(n, 0);
    const int allocated = AllocatedSlots();
    if (count_ > allocated) {
        const size_t oldSize = allocated ? XSQLDA_LENGTH(allocated) : 0;
        auto memory = std::make_unique<char[]>(XSQLDA_LENGTH(count_));  // zeroed
        // Carries the old header and records over, with their sqldata and sqlind pointers. Those
        // stay valid because each variable owns its buffer and indicator outside this block.
        if (oldSize)
            std::memcpy(memory.get(), memory_.get(), oldSize);
        memory_ = std::move(memory);
        sqlda_ = reinterpret_cast<XSQLDA*>(memory_.get());
        sqlda_->version = SQLDA_VERSION1;
        while (AllocatedSlots() < count_)
            vars_.push_back(std::make_unique<TKDXXSQLVAR>(this, owner_));
        // The records have moved, so older variables must be pointed at the new block as well as
        // the added ones. XSQLDA or XSQLVAR pointers that a caller kept from before are invalid
        // now.
        for (int i = 0; i < AllocatedSlots(); ++i)
            vars_[static_cast<size_t>(i)]->data_ = &sqlda_->sqlvar[i];
    }
    if (AllocatedSlots() > 0) {
        sqlda_->sqln = static_cast<short>(count_);
        sqlda_->sqld = static_cast<short>(count_);
    }
}

void TKDXXSQLDA::IndexError()
{
    RaiseClientError(ceXSQLDAIndexOutOfRange);
}

// The index is checked against the allocated slots, not Count. Naming slot 3 first fills names 0
// to 2 with empty strings.
void TKDXXSQLDA::AddName(const std::string& name, int i)
{
    if (i < 0 || i >= AllocatedSlots())
        RaiseClientError(ceXSQLDAIndexOutOfRange);
    const bool dialect1 = !owner_ || !owner_->HasDatabase() || owner_->SQLDialect() == 1;
    const std::string stored = dialect1 ? FormatIdentifier(1, name) : name;
    if (names_.size() <= static_cast<size_t>(i))
        names_.resize(static_cast<size_t>(i) + 1);
    names_[static_cast<size_t>(i)] = stored;
    TKDXXSQLVAR& v = *vars_[static_cast<size_t>(i)];
    v.Name = stored;
    v.Index = i;
}

// Returns the first match in slot order. Without a database, or in dialect 1, the key gets the
// same FormatIdentifier treatment as AddName gives to stored names. In other dialects the match is
// exact, unless UpperOldNames is on and the name needs no quotes; then both sides are compared in
// upper case.
TKDXXSQLVAR* TKDXXSQLDA::FindName(const std::string& name) const
{
    const bool hasDatabase = owner_ && owner_->HasDatabase();
    const int dialect = hasDatabase ? owner_->SQLDialect() : 1;
    std::string key = name;
    bool upperStored = false;
    if (!hasDatabase || dialect == 1) {
        key = FormatIdentifier(1, name);
        upperStored = hasDatabase;
    } else if (owner_->UpperOldNames() && !NeedsQuotingAnyCase(name)) {
        key = UpperCase(name);
        upperStored = true;
    }
    for (size_t i = 0; i < names_.size() && i < vars_.size(); ++i) {
        const std::string& stored = names_[i];
        if ((upperStored ? UpperCase(stored) : stored) == key)
            return vars_[i].get();
    }
    return nullptr;
}

TKDXXSQLVAR* TKDXXSQLDA::ByName(const std::string& name) const
{
    if (TKDXXSQLVAR* v = FindName(name))
        return v;
    // Only the user's parameter list falls back to the execution parameters, and it passes false
    // so that a lookup does not ask for a prepare. Calling FindName there, not ByName, keeps the
    // search from going round again.
    if (owner_ && owner_->UserParams() == this)
        if (TKDXXSQLDA* exec = owner_->ExecParams(false); exec && exec != this)
            return exec->FindName(name);
    return nullptr;
}

void TKDXXSQLDA::Initialize()
{
    // Read before the loop, because AddName fills names_ as columns are named. Names already
    // registered, such as those of parameters, are kept and no new ones are made.
    const bool nameColumns = names_.empty();
    bool cut = false;
    for (int i = 0; i < count_; ++i)
        cut = vars_[static_cast<size_t>(i)]->TakeRecordNames() || cut;
    if (cut && owner_) {
        std::vector<TColumnNames> whole;
        if (owner_->ReadFullNames(*this, whole))
            for (int i = 0; i < count_ && static_cast<size_t>(i) < whole.size(); ++i)
                vars_[static_cast<size_t>(i)]->names_ = whole[static_cast<size_t>(i)];
    }
    for (int i = 0; i < count_; ++i) {
        TKDXXSQLVAR& v = *vars_[static_cast<size_t>(i)];
        XSQLVAR& x = *v.data_;
        if (nameColumns) {
            std::string base = v.names_.AliasName;
            std::string candidate = base;
            size_t length = base.size();
            if (base.empty()) {
                base = "F_";
                candidate = "F_1";
                length = 2;
            }
            // A repeated name gets a number, within the record's 31 bytes; a longer
            // name (Firebird 4) lives only here and keeps its whole length.
            for (int n = 1; FindName(candidate); ++n) {
                const int digits = Digits(n);
                candidate = length <= RecordNameLimit && static_cast<size_t>(digits) + length > RecordNameLimit
                                ? base.substr(0, static_cast<size_t>(RecordNameLimit - digits)) + std::to_string(n)
                                : base + std::to_string(n);
            }
            // At most 31 bytes are copied into the cleared 32-byte field, so a zero byte always
            // ends it.
            std::memset(x.aliasname, 0, sizeof x.aliasname);
            std::memcpy(x.aliasname, candidate.data(), std::min(candidate.size(), sizeof x.aliasname - 1));
            x.aliasname_length = static_cast<short>(std::min(candidate.size(), sizeof x.aliasname - 1));
            v.names_.AliasName = candidate;
            AddName(candidate, i);
        }
        const short type = static_cast<short>(x.sqltype & ~1);
        size_t size;
        switch (type) {
        case SQL_VARYING:
            size = static_cast<size_t>(std::max<short>(x.sqllen, 0)) + 2;
            break;
        case SQL_TEXT: case SQL_DOUBLE: case SQL_FLOAT: case SQL_LONG: case SQL_SHORT: case SQL_TIMESTAMP:
        case SQL_BLOB: case SQL_D_FLOAT: case SQL_ARRAY: case SQL_QUAD: case SQL_TYPE_TIME: case SQL_TYPE_DATE:
        case SQL_INT64: case SqlBoolean:
            size = static_cast<size_t>(std::max<short>(x.sqllen, 0));
            break;
        default:
            // Raised in the middle of the loop: earlier variables already have their buffers,
            // later ones are untouched.
            RaiseClientError(ceUnknownSQLDataType, {type});
        }
        v.ResizeData(size);
        if (x.sqltype & 1) {
            // A new indicator starts at 0, so a -1 left from earlier use of the slot does not make
            // the variable read as NULL.
            v.indicator_.reset();
            v.AllocIndicator();
        } else {
            v.FreeIndicator();
        }
    }
}

} // namespace qv
