/*
 * Moves single column values between a dataset's record and its callers, converting them on the
 * way. Getters fetch the stored bytes through GetData and then convert; setters parse and check
 * the value, then pass it in native form to SetData, so the tests for a linked, active dataset sit
 * in those two methods. Blob content takes another path, a stream the dataset creates. A
 * conversion that a class leaves out ends in the base class, which raises an error. The definition
 * list at the end is filled on demand by the dataset.
 */
#include "platform/Fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/DataSet.h"
#include "platform/Exceptions.h"

namespace qv {

namespace {

// The sizes are compared first, so names of different length are settled without building two
// upper-case copies.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

// Strips the space character only; tabs and line ends stay. Text of nothing but spaces gives an
// empty string, which the setters below take as a request to clear the field. For "  T " the first
// and last non-blank are both at 2, so one character is copied.
std::string TrimBlanks(const std::string& text)
{
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

} // namespace

const char* FieldTypeName(TFieldType type)
{
    // Indexed by the numeric value of TFieldType, so the entries must keep the order of that enum.
    // A type added there without a name here falls back to "Unknown" through the bounds test.
    static const char* const names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
        "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
        "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Largeint",
    };
    const int i = static_cast<int>(type);
    return i >= 0 && i < static_cast<int>(std::size(names)) ? names[i] : "Unknown";
}

// ---- TField

TField::TField(TFieldType type, std::string name, int size) : type_(type), name_(std::move(name)), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name)
{
    // The dataset is asked before the name is touched, so a refusal leaves the field as it was. A
    // field that belongs to no dataset can be renamed freely; kind and size follow the same rule.
    if (dataSet_)
        dataSet_->CheckInactive();
    name_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind)
{
    if (dataSet_)
        dataSet_->CheckInactive();
    kind_ = kind;
}

// Finds the field by address, not by name, so the result follows the current order of the list.
// The cost grows with the number of fields, so avoid calling it for each record.
int TField::Index() const
{
    if (!dataSet_)
        return -1;
    for (int i = 0; i < dataSet_->FieldCount(); ++i)
        if (&dataSet_->Fields(i) == this)
            return i;
    return -1;
}

void TField::SetSize(int size)
{
    if (dataSet_)
        dataSet_->CheckInactive();
    CheckTypeSize(size);
    size_ = size;
}

// The base class accepts only 0, because most native forms have a fixed width. Classes with a
// meaningful size override this; SetSize calls it before storing, but the constructor does not.
void TField::CheckTypeSize(int size) const
{
    if (size != 0)
        throw EDatabaseError("Invalid field size");
}

// A null buffer is allowed and only asks whether there is a value, which is how IsNull works.
// Callers that ignore the result must preset their variable, since a false return promises nothing
// about the buffer.
bool TField::GetData(void* buffer) const
{
    if (!dataSet_)
        throw EDatabaseError("Field '" + name_ + "' has no dataset");
    dataSet_->CheckActive();
    return dataSet_->GetFieldData(*this, buffer);
}

// The single way in for native values, Clear included, since that passes nullptr. Typed setters
// must therefore finish their own range checks before they call it.
void TField::SetData(const void* buffer)
{
    if (!dataSet_)
        throw EDatabaseError("Field '" + name_ + "' has no dataset");
    dataSet_->CheckActive();
    const TDataSetState state = dataSet_->State();
    // ReadOnly binds only stored columns, and only in the browse, edit and insert states.
    // Calculated and lookup fields can still be filled when marked read-only, as can a data field
    // while the dataset is in another state.
    if (ReadOnly && kind_ == fkData && (state == dsBrowse || state == dsEdit || state == dsInsert))
        dataSet_->DatabaseError("Field '" + name_ + "' cannot be modified");
    dataSet_->SetFieldData(*this, buffer);
}

void TField::AccessError(const char* typeName) const
{
    throw EDatabaseError("Cannot access field '" + name_ + "' as type " + typeName);
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const
{
    throw EDatabaseError(value + " is not a valid value for field '" + DisplayLabel() + "'. The allowed range is " +
                         min + " to " + max);
}

// AccessError does not return, so these defaults need no return value. The currency pair is
// different: it converts through the float methods, so a class that supplies those gets currency
// too, and one that does not reports an access error naming Float.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
TCurrency TField::GetAsCurrency() const { return DoubleToCurr(GetAsFloat()); }
void TField::SetAsCurrency(TCurrency value) { SetAsFloat(CurrToDouble(value)); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TVariant TField::GetAsVariant() const { AccessError("Variant"); }

// Dispatches on the kind of the variant, not on the type of the field. The virtual setter it picks
// then converts to the native form or refuses, so a text variant given to an integer field is
// parsed by that field.
void TField::SetAsVariant(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        Clear();
        break;
    case TVarType::String:
        SetAsString(value.StringValue());
        break;
    case TVarType::Boolean:
        SetAsBoolean(value.BooleanValue());
        break;
    case TVarType::Single:
    case TVarType::Double:
        SetAsFloat(value.DoubleValue());
        break;
    case TVarType::Currency:
        // Handed on without scaling as a TCurrency, which counts ten-thousandths. Plain integers
        // in the default branch are whole units and go through VarToCurr when they need to become
        // currency.
        SetAsCurrency(value.IntegerValue());
        break;
    case TVarType::Date:
        SetAsDateTime(value.DoubleValue());
        break;
    // Integer kinds arrive here as 64 bits. 3000000000 does not fit int32, so a BCD or currency
    // field takes it as currency, a string field as digits, and others as a double, where an
    // integer field then raises its range error. Casting at once would store a wrong number.
    default: {
        const int64_t v = value.IntegerValue();
        if (v >= INT32_MIN && v <= INT32_MAX)
            SetAsInteger(static_cast<int32_t>(v));
        else if (type_ == ftBCD || type_ == ftCurrency)
            SetAsCurrency(VarToCurr(value));
        else if (type_ == ftString)
            SetAsString(std::to_string(v));
        else
            SetAsFloat(static_cast<double>(v));
    }
    }
}

TVariant TField::OldValue() const
{
    if (!dataSet_)
        return TVariant::Null();
    // The state object lives until the end of the method, so GetAsVariant runs while the dataset
    // selects the old values. The result is built before the object is destroyed.
    TDataSet::TTempState state(*dataSet_, dsOldValue);
    return GetAsVariant();
}

TVariant TField::NewValue() const
{
    if (!dataSet_)
        return TVariant::Null();
    TDataSet::TTempState state(*dataSet_, dsNewValue);
    return GetAsVariant();
}

std::string TField::GetText(bool) const { return GetAsString(); }
void TField::SetText(const std::string& text) { SetAsString(text); }
bool TField::IsValidChar(char) const { return true; }

void TField::Validate(const void*)
{
    if (OnValidate)
        OnValidate(*this);
}

void TField::Change()
{
    if (OnChange)
        OnChange(*this);
}

// ---- TStringField

TStringField::TStringField(std::string name, int size) : TField(ftString, std::move(name), size) {}

void TStringField::CheckTypeSize(int size) const
{
    if (size < 1)
        throw EDatabaseError("Invalid field size");
}

// Reads Size + 1 bytes, translates the characters if asked to, and only then cuts at the first
// zero. With Size 20 and "AB" stored, the 21-byte buffer shrinks to length 2. NULL and stored
// empty text both come back as "".
std::string TStringField::GetAsString() const
{
    std::string buffer(static_cast<size_t>(Size()) + 1, '\0');
    if (!GetData(buffer.data()))
        return {};
    if (Transliterate && DataSet()) {
        std::string translated(buffer.size(), '\0');
        DataSet()->Translate(buffer.data(), translated.data(), false);
        buffer.swap(translated);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

void TStringField::SetAsString(const std::string& value)
{
    std::string buffer(static_cast<size_t>(Size()) + 1, '\0');
    // Copies at most Size bytes, so longer text is cut without an error: "ABCDEF" in a field of
    // Size 4 becomes "ABCD". The extra byte stays zero and ends the text. An empty value is stored
    // as empty text, not as NULL.
    std::memcpy(buffer.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
    if (Transliterate && DataSet()) {
        std::string translated(buffer.size(), '\0');
        DataSet()->Translate(buffer.data(), translated.data(), true);
        buffer.swap(translated);
    }
    SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const
{
    // Only NULL reads as 0 here. Text that is present but empty still goes to the parser, as in
    // the float, currency and date-time getters below.
    if (IsNull())
        return 0;
    const int64_t v = StrToInt64(GetAsString());
    // Parsing in 64 bits lets a value such as 2147483648 be noticed and refused instead of
    // wrapping to a negative number.
    if (v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + GetAsString() + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

void TStringField::SetAsInteger(int32_t value) { SetAsString(std::to_string(value)); }
double TStringField::GetAsFloat() const { return IsNull() ? 0 : StrToFloat(GetAsString()); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
TCurrency TStringField::GetAsCurrency() const { return IsNull() ? 0 : StrToCurr(GetAsString()); }
void TStringField::SetAsCurrency(TCurrency value) { SetAsString(CurrToStr(value)); }
TDateTime TStringField::GetAsDateTime() const { return IsNull() ? 0 : StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }

// The first non-blank character decides alone: " yes" gives true and "nothing" gives false. Digits
// such as "1" raise an error, while NULL and blank text read as false.
bool TStringField::GetAsBoolean() const
{
    const std::string text = TrimBlanks(GetAsString());
    if (text.empty())
        return false;
    switch (text[0]) {
    case 'T': case 't': case 'Y': case 'y':
        return true;
    case 'F': case 'f': case 'N': case 'n':
        return false;
    }
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "True" : "False"); }

TVariant TStringField::GetAsVariant() const
{
    // This read serves only to tell NULL from empty text, because GetAsString returns "" for both.
    std::string buffer(static_cast<size_t>(Size()) + 1, '\0');
    if (!GetData(buffer.data()))
        return TVariant::Null();
    return TVariant(GetAsString());
}

// ---- TNumericField

bool TNumericField::IsValidChar(char c) const
{
    // Judges one character without its position, so a string of accepted characters may still be
    // no number. The parse in the setter decides that.
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' ||
           c == ProcessFormatSettings().DecimalSeparator;
}

// ---- TIntegerField and its kinds

TIntegerField::TIntegerField(std::string name) : TIntegerField(ftInteger, std::move(name), INT32_MIN, INT32_MAX) {}

TIntegerField::TIntegerField(TFieldType type, std::string name, int32_t low, int32_t high)
    : TNumericField(type, std::move(name)), low_(low), high_(high)
{
}

bool TIntegerField::Read(int32_t& value) const
{
    // Set to 0 before the read so that GetAsInteger can ignore the result and still return 0 for
    // NULL.
    value = 0;
    return GetData(&value);
}

std::string TIntegerField::GetAsString() const
{
    int32_t v;
    return Read(v) ? std::to_string(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& value)
{
    if (TrimBlanks(value).empty()) {
        Clear();
        return;
    }
    const int64_t v = StrToInt64(value);
    // Checked in 64 bits before the cast. Otherwise 4294967297 would narrow to 1 and pass.
    // SetAsInteger then applies MinValue and MaxValue.
    if (v < low_ || v > high_)
        RangeError(std::to_string(v), std::to_string(low_), std::to_string(high_));
    SetAsInteger(static_cast<int32_t>(v));
}

int32_t TIntegerField::GetAsInteger() const
{
    int32_t v;
    Read(v);
    return v;
}

void TIntegerField::SetAsInteger(int32_t value)
{
    // One limit other than 0 switches on both, and the pair replaces the limits of the type.
    // Setting only MaxValue to 100 makes 0 the lower limit, so -1 is refused.
    const bool ranged = MinValue != 0 || MaxValue != 0;
    const int32_t low = ranged ? MinValue : low_, high = ranged ? MaxValue : high_;
    if (value < low || value > high)
        RangeError(std::to_string(value), std::to_string(low), std::to_string(high));
    SetData(&value);
}

double TIntegerField::GetAsFloat() const { return GetAsInteger(); }

void TIntegerField::SetAsFloat(double value)
{
    // Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
    // becomes 4.
    const double rounded = std::nearbyint(value);
    // Written as a negated range test because every comparison with NaN is false, so NaN is
    // refused here too. It must come before the cast, which is undefined for values outside int32.
    if (!(rounded >= low_ && rounded <= high_))
        RangeError(FloatToStr(value), std::to_string(low_), std::to_string(high_));
    SetAsInteger(static_cast<int32_t>(rounded));
}

// Widened to 64 bits before the multiplication, since an int32 product would already overflow at
// 214749 units.
TCurrency TIntegerField::GetAsCurrency() const { return int64_t{GetAsInteger()} * CurrencyScale; }
void TIntegerField::SetAsCurrency(TCurrency value) { SetAsFloat(CurrToDouble(value)); }

TVariant TIntegerField::GetAsVariant() const
{
    int32_t v;
    return Read(v) ? TVariant(v) : TVariant::Null();
}

std::string TIntegerField::GetText(bool displayText) const
{
    int32_t v;
    if (!Read(v))
        return {};
    const std::string& format = displayText ? DisplayFormat : EditFormat;
    return format.empty() ? std::to_string(v) : FormatFloat(format, v);
}

TSmallintField::TSmallintField(std::string name) : TIntegerField(ftSmallint, std::move(name), INT16_MIN, INT16_MAX) {}

TVariant TSmallintField::GetAsVariant() const
{
    int32_t v;
    return Read(v) ? TVariant::Smallint(static_cast<int16_t>(v)) : TVariant::Null();
}

TWordField::TWordField(std::string name) : TIntegerField(ftWord, std::move(name), 0, 65535) {}
TAutoIncField::TAutoIncField(std::string name) : TIntegerField(ftAutoInc, std::move(name), INT32_MIN, INT32_MAX) {}

bool IsNumericField(const TField& field)
{
    switch (field.DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftFloat: case ftCurrency: case ftBCD:
        return true;
    default:
        return false;
    }
}

// ---- TFloatField

TFloatField::TFloatField(std::string name) : TFloatField(ftFloat, std::move(name)) {}
TFloatField::TFloatField(TFieldType type, std::string name) : TNumericField(type, std::move(name)) {}

std::string TFloatField::GetAsString() const
{
    double v = 0;
    return GetData(&v) ? FloatToStr(v) : std::string();
}

void TFloatField::SetAsString(const std::string& value)
{
    if (TrimBlanks(value).empty())
        Clear();
    else
        SetAsFloat(StrToFloat(value));
}

int32_t TFloatField::GetAsInteger() const
{
    const double v = std::nearbyint(GetAsFloat());
    if (!(v >= INT32_MIN && v <= INT32_MAX))
        throw EConvertError("'" + FloatToStr(v) + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }

double TFloatField::GetAsFloat() const
{
    double v = 0;
    GetData(&v);
    return v;
}

void TFloatField::SetAsFloat(double value)
{
    // Must precede the range test: NaN compares false with both limits and would pass it.
    if (!std::isfinite(value))
        throw EConvertError("'" + FloatToStr(value) + "' is not a valid floating point value");
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
        RangeError(FloatToStr(value), FloatToStr(MinValue), FloatToStr(MaxValue));
    SetData(&value);
}

TCurrency TFloatField::GetAsCurrency() const { return DoubleToCurr(GetAsFloat()); }
void TFloatField::SetAsCurrency(TCurrency value) { SetAsFloat(CurrToDouble(value)); }

TVariant TFloatField::GetAsVariant() const
{
    double v = 0;
    return GetData(&v) ? TVariant(v) : TVariant::Null();
}

std::string TFloatField::GetText(bool displayText) const
{
    double v = 0;
    if (!GetData(&v))
        return {};
    // An explicit format wins over the Currency flag, and that flag wins over the plain number
    // text. Display and edit text choose their format separately, so one may be formatted while
    // the other is not.
    const std::string& format = displayText ? DisplayFormat : EditFormat;
    if (!format.empty())
        return FormatFloat(format, v);
    if (Currency)
        return FloatToStrFixed(v, CurrencyDecimals, displayText);
    return FloatToStr(v);
}

TCurrencyField::TCurrencyField(std::string name) : TFloatField(ftCurrency, std::move(name)) { Currency = true; }

// ---- TBCDField

TBCDField::TBCDField(std::string name, int size) : TNumericField(ftBCD, std::move(name), size) {}

void TBCDField::CheckTypeSize(int size) const
{
    // Currency counts ten-thousandths, so a fifth decimal could not be held.
    if (size < 0 || size > 4)
        throw EDatabaseError("Invalid field size");
}

std::string TBCDField::GetAsString() const
{
    TCurrency v = 0;
    return GetData(&v) ? CurrToStr(v) : std::string();
}

void TBCDField::SetAsString(const std::string& value)
{
    if (TrimBlanks(value).empty())
        Clear();
    else
        SetAsCurrency(StrToCurr(value));
}

int32_t TBCDField::GetAsInteger() const
{
    const double v = std::nearbyint(GetAsFloat());
    if (!(v >= INT32_MIN && v <= INT32_MAX))
        throw EConvertError("'" + GetAsString() + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

// Scales in 64-bit integers without passing through a double: 7 is stored as 70000.
void TBCDField::SetAsInteger(int32_t value) { SetAsCurrency(int64_t{value} * CurrencyScale); }
double TBCDField::GetAsFloat() const { return CurrToDouble(GetAsCurrency()); }
void TBCDField::SetAsFloat(double value) { SetAsCurrency(DoubleToCurr(value)); }

TCurrency TBCDField::GetAsCurrency() const
{
    TCurrency v = 0;
    GetData(&v);
    return v;
}

void TBCDField::SetAsCurrency(TCurrency value)
{
    // Limits are in the same scaled unit as the value, so a maximum of 100 is written as MaxValue
    // 1000000.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
        RangeError(CurrToStr(value), CurrToStr(MinValue), CurrToStr(MaxValue));
    SetData(&value);
}

TVariant TBCDField::GetAsVariant() const
{
    TCurrency v = 0;
    return GetData(&v) ? TVariant::Currency(v) : TVariant::Null();
}

std::string TBCDField::GetText(bool displayText) const
{
    TCurrency v = 0;
    if (!GetData(&v))
        return {};
    const std::string& format = displayText ? DisplayFormat : EditFormat;
    if (!format.empty())
        return FormatFloat(format, CurrToDouble(v));
    if (Currency)
        return FloatToStrFixed(CurrToDouble(v), CurrencyDecimals, displayText);
    return CurrToStr(v);
}

// ---- TBooleanField

TBooleanField::TBooleanField(std::string name) : TField(ftBoolean, std::move(name)) {}

void TBooleanField::SetDisplayValues(const std::string& values)
{
    const size_t semi = values.find(';');
    // Both words must be present, because empty input clears the field and could never select an
    // empty word. "Yes;No" splits at 3 into "Yes" and "No". The check comes before the
    // assignments, so a bad text leaves the old words in place.
    if (semi == std::string::npos || semi == 0 || semi + 1 == values.size())
        throw EDatabaseError("Invalid format for boolean display values: '" + values + "'");
    displayValues_ = values;
    trueText_ = values.substr(0, semi);
    falseText_ = values.substr(semi + 1);
}

bool TBooleanField::GetAsBoolean() const
{
    // The zero start matters: only two of the four bytes are filled, and leftovers in the rest
    // would turn a stored false into true.
    int32_t v = 0;  // DataSize bytes arrive in the low end
    return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value)
{
    const int32_t v = value ? 1 : 0;
    SetData(&v);
}

std::string TBooleanField::GetAsString() const
{
    if (IsNull())
        return {};
    return GetAsBoolean() ? trueText_ : falseText_;
}

void TBooleanField::SetAsString(const std::string& value)
{
    const std::string text = UpperCase(TrimBlanks(value));
    if (text.empty()) {
        Clear();
        return;
    }
    const std::string t = UpperCase(trueText_), f = UpperCase(falseText_);
    // Any leading part of a word is enough, in either case: with "Yes;No", "y" gives true. The
    // true word is tried first, so with "On;Off" a lone "o" also means true.
    if (t.compare(0, text.size(), text) == 0 && text.size() <= t.size())
        SetAsBoolean(true);
    else if (f.compare(0, text.size(), text) == 0 && text.size() <= f.size())
        SetAsBoolean(false);
    else
        throw EConvertError("'" + value + "' is not a valid boolean value");
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int32_t value) { SetAsBoolean(value != 0); }

TVariant TBooleanField::GetAsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    return TVariant(GetAsBoolean());
}

// ---- Date-time fields

TDateTimeField::TDateTimeField(std::string name) : TDateTimeField(ftDateTime, std::move(name)) {}
TDateTimeField::TDateTimeField(TFieldType type, std::string name) : TField(type, std::move(name)) {}
TDateField::TDateField(std::string name) : TDateTimeField(ftDate, std::move(name)) {}
TTimeField::TTimeField(std::string name) : TDateTimeField(ftTime, std::move(name)) {}

namespace {

// Decodes the three native forms into one TDateTime. The value is zeroed first, so GetAsDateTime
// can ignore the result and return 0 for NULL.
bool ReadDateTime(const TField& field, TDateTime& value)
{
    value = 0;
    if (field.DataType() == ftDateTime) {
        double ms = 0;
        if (!field.GetData(&ms))
            return false;
        // Splits the total into days and a remainder: 176400000 gives day 2 and 3600000 ms, which
        // is one o'clock. Rounding down keeps the remainder from going negative.
        const double day = std::floor(ms / 86400000.0);
        value = DayNumberTimeMsToDateTime(static_cast<int32_t>(day), static_cast<int32_t>(ms - day * 86400000.0));
        return true;
    }
    int32_t v = 0;
    if (!field.GetData(&v))
        return false;
    // A date has no time part and takes 0; a time has no day and takes DateDelta in its place.
    value = field.DataType() == ftDate ? DayNumberTimeMsToDateTime(v, 0) : DayNumberTimeMsToDateTime(DateDelta, v);
    return true;
}

} // namespace

TDateTime TDateTimeField::GetAsDateTime() const
{
    TDateTime v;
    ReadDateTime(*this, v);
    return v;
}

void TDateTimeField::SetAsDateTime(TDateTime value)
{
    // Tested before the helpers turn the value into integers, where infinity or NaN would have no
    // meaning.
    if (!std::isfinite(value))
        throw EConvertError("Invalid argument to date encode");
    const int32_t day = DateTimeToDayNumber(value);
    const int32_t ms = DateTimeToTimeMs(value);
    if (DataType() != ftTime && (day < 1 || day > 3652059))  // 1 January 1 to 31 December 9999
        throw EConvertError("'" + FloatToStr(value) + "' is not a valid date");
    if (DataType() == ftDateTime) {
        // The day becomes a double before it is multiplied, as the product far exceeds int32. Even
        // the last allowed day gives about 3.2e14, below 2^53, so the milliseconds stay exact.
        const double stored = static_cast<double>(day) * 86400000.0 + ms;
        SetData(&stored);
    } else {
        const int32_t stored = DataType() == ftDate ? day : ms;
        SetData(&stored);
    }
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

// Uses the edit text, so DisplayFormat never changes what AsString returns.
std::string TDateTimeField::GetAsString() const { return GetText(false); }

void TDateTimeField::SetAsString(const std::string& value)
{
    if (TrimBlanks(value).empty())
        Clear();
    else
        SetAsDateTime(DataType() == ftTime ? StrToTime(value) : StrToDateTime(value));
}

TVariant TDateTimeField::GetAsVariant() const
{
    TDateTime v;
    return ReadDateTime(*this, v) ? TVariant::Date(v) : TVariant::Null();
}

std::string TDateTimeField::GetText(bool displayText) const
{
    TDateTime v;
    if (!ReadDateTime(*this, v))
        return {};
    if (displayText && !DisplayFormat.empty())
        return FormatDateTime(DisplayFormat, v);
    switch (DataType()) {
    case ftDate:
        return DateToStr(v);
    case ftTime:
        return TimeToStr(v);
    default:
        return DateTimeToStr(v);
    }
}

// ---- Bytes fields

TBytesField::TBytesField(std::string name, int size) : TBytesField(ftBytes, std::move(name), size) {}
TBytesField::TBytesField(TFieldType type, std::string name, int size) : TField(type, std::move(name), size) {}
TVarBytesField::TVarBytesField(std::string name, int size) : TBytesField(ftVarBytes, std::move(name), size) {}

std::string TBytesField::GetAsString() const
{
    // The result has the full DataSize length, zero bytes included, because binary data has no end
    // mark to cut at.
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    return GetData(buffer.data()) ? buffer : std::string();
}

void TBytesField::SetAsString(const std::string& value)
{
    std::string buffer(static_cast<size_t>(DataSize()), '\0');
    // Shorter input is padded with zero bytes and longer input is cut, so "AB" in a field of Size
    // 4 stores two characters and two zeros.
    std::memcpy(buffer.data(), value.data(), std::min(value.size(), buffer.size()));
    SetData(buffer.data());
}

TVariant TBytesField::GetAsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    return TVariant(GetAsString());
}

// ---- Blob fields

TBlobField::TBlobField(std::string name) : TBlobField(ftBlob, std::move(name)) {}
TBlobField::TBlobField(TFieldType type, std::string name) : TField(type, std::move(name)) {}
TMemoField::TMemoField(std::string name) : TBlobField(ftMemo, std::move(name)) {}
TGraphicField::TGraphicField(std::string name) : TBlobField(ftGraphic, std::move(name)) {}

std::string TBlobField::GetAsString() const
{
    if (!DataSet())
        throw EDatabaseError("Field '" + FieldName() + "' has no dataset");
    // Content does not pass through GetData, so the dataset and active checks are repeated here.
    // The cast is needed because CreateBlobStream takes a non-const field even for reading.
    DataSet()->CheckActive();
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
    return stream->ReadAll();
}

void TBlobField::SetAsString(const std::string& value)
{
    if (!DataSet())
        throw EDatabaseError("Field '" + FieldName() + "' has no dataset");
    DataSet()->CheckActive();
    auto stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    stream->WriteAll(value);
    // Reached only when WriteAll has not raised, so a failed write does not set the flag.
    Modified = true;
}

TVariant TBlobField::GetAsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    return TVariant(GetAsString());
}

// A placeholder for both display and edit text; the letter case shows whether there is content.
// Use GetAsString for the content itself. Memo fields differ in that their edit text is the
// content.
std::string TBlobField::GetText(bool) const { return IsNull() ? "(blob)" : "(BLOB)"; }

std::string TMemoField::GetText(bool displayText) const
{
    if (!displayText)
        return GetAsString();
    return IsNull() ? "(memo)" : "(MEMO)";
}

void TBlobField::LoadFromStream(TStream& stream) { SetAsString(stream.ReadAll()); }

void TBlobField::SaveToStream(TStream& stream) const
{
    const std::string content = GetAsString();
    if (!content.empty())
        stream.Write(content.data(), static_cast<int64_t>(content.size()));
}

// ---- TFieldDefs

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required)
{
    TFieldDef def;
    def.Name = std::move(name);
    def.DataType = type;
    def.Size = size;
    // Count is taken before the definition is appended, so the first column gets number 1.
    def.FieldNo = Count() + 1;
    def.Required = required;
    defs_.push_back(std::move(def));
    // Adding a definition by hand also counts as built, so a later Update does not ask the dataset
    // until Clear resets the flag.
    Updated = true;
    // The reference points into a vector: the next Add may move the elements, so finish with it
    // before then.
    return defs_.back();
}

void TFieldDefs::Clear()
{
    defs_.clear();
    Updated = false;
}

// With duplicate names the first definition wins. The pointer is good only until the list is next
// changed.
const TFieldDef* TFieldDefs::Find(const std::string& name) const
{
    for (const TFieldDef& def : defs_)
        if (SameText(def.Name, name))
            return &def;
    return nullptr;
}

void TFieldDefs::Update()
{
    // The flag is not set here but by Add. If the dataset adds nothing and leaves the flag alone,
    // the next call asks it again.
    if (!Updated && dataSet_)
        dataSet_->InitFieldDefs();
}

} // namespace qv
