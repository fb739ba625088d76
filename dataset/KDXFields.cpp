/*
 * Converts values between a field's slot in the record and text, variants, numbers and booleans,
 * for each field class of the dataset. Getters fetch the raw slot through GetData and treat a
 * false result as NULL; setters end in SetData or in the base class's setter. Scale and type come
 * from the owning dataset's column, found by a dynamic_cast, so a field with no such dataset falls
 * back to fixed defaults. The 64-bit field depends most on this: its scale decides whether the
 * slot holds a plain integer or a scaled currency amount. Each Change override notifies the
 * dataset before the base class.
 */
#include "dataset/KDXFields.h"

#include "dataset/KDXDataSet.h"
#include "platform/FormatSettings.h"

#include <ibase.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace qv {

// A field without a dataset, or in one of another class, is skipped: dynamic_cast of a null or
// unrelated pointer yields null.
void NotifyFieldChange(TField& field)
{
    if (auto* dataSet = dynamic_cast<TKDXCustomDataSet*>(field.DataSet()); dataSet && dataSet->OnFieldChange)
        dataSet->OnFieldChange(field);
}

// Only the fraction is scaled, so a large integer part loses no digits in the multiplication. With
// 2.125 and 2 decimals, 0.125 becomes 12.5, rounds to the even 12, and gives 2.12.
double RoundToDecimals(double value, int decimals)
{
    const double factor = std::pow(10.0, decimals);
    const double whole = std::trunc(value);
    // nearbyint rounds halves to even in the default rounding mode.
    return whole + std::nearbyint((value - whole) * factor) / factor;
}

namespace {

// Decimals are negative here: -2 means two decimals. Without the dataset, a calculated field gets
// -15 and others get 100, which SetAsFloat takes as "do not round". Neither is 0, so a 64-bit
// field then counts as currency.
int ColumnScale(const TField& field)
{
    auto* dataSet = dynamic_cast<const TKDXCustomDataSet*>(field.DataSet());
    if (!dataSet)
        return field.Calculated() ? -15 : 100;
    return dataSet->FieldColumnScale(field);
}

} // namespace

// ---- TKDXStringField

std::string TKDXStringField::GetAsString() const
{
    // Read per row by filters and grids: the slot buffer is reused, so the only
    // allocation left is the result's own (none for short values).
    thread_local std::vector<char> buffer;
    // The extra byte keeps the text terminated even when it fills the whole field; assign also
    // clears what the previous row left.
    buffer.assign(static_cast<size_t>(Size()) + 1, '\0');
    if (!GetData(buffer.data()))
        return {};
    if (Transliterate && DataSet())
        DataSet()->Translate(buffer.data(), buffer.data(), false);
    return std::string(buffer.data());
}

// Same result as GetAsString, but it works in the caller's string, whose capacity is reused from
// row to row.
void TKDXStringField::ReadString(std::string& out) const
{
    out.resize(static_cast<size_t>(Size()) + 1);
    if (!GetData(out.data())) {
        out.clear();
        return;
    }
    if (Transliterate && DataSet())
        DataSet()->Translate(out.data(), out.data(), false);
    // Cuts the string at its first zero byte, dropping the unused rest of the slot.
    out.resize(std::strlen(out.c_str()));
}

TVariant TKDXStringField::GetAsVariant() const
{
    // Tested separately because GetAsString returns empty text for NULL as well as for an empty
    // value.
    if (IsNull())
        return TVariant::Null();
    return TVariant(GetAsString());
}

void TKDXStringField::SetAsString(const std::string& value)
{
    std::vector<char> buffer(static_cast<size_t>(Size()) + 1, '\0');
    // Text longer than Size() is cut without an error; the zero-filled buffer supplies the
    // terminator.
    std::memcpy(buffer.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
    if (Transliterate && DataSet())
        DataSet()->Translate(buffer.data(), buffer.data(), true);
    SetData(buffer.data());
}

void TKDXStringField::Change()
{
    NotifyFieldChange(*this);
    TStringField::Change();
}

// ---- TKDXIntegerField

std::string TKDXIntegerField::GetText(bool displayText) const
{
    if (!IsTimeField || IsNull())
        return TIntegerField::GetText(displayText);
    const int32_t value = GetAsInteger();
    const int32_t hours = value / 3600;
    // Leftover seconds are dropped: 5430 gives 1 hour and 90 - 60 = 30 minutes, shown as 01:30
    // with a colon as separator.
    const int32_t minutes = value / 60 - hours * 60;
    auto two = [](int32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return two(hours) + ProcessFormatSettings().TimeSeparator + two(minutes);
}

void TKDXIntegerField::SetText(const std::string& text)
{
    if (!IsTimeField || text.empty()) {
        TIntegerField::SetText(text);
        return;
    }
    const char separator = ProcessFormatSettings().TimeSeparator;
    std::vector<std::string> parts(1);
    for (char c : text) {
        // After three separators, further ones stay inside the fourth part and reach StrToInt with
        // it.
        if (c == separator && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    int64_t numbers[4] = {0, 0, 0, 0};
    // Missing and empty parts count as 0, so with a colon "1:30" gives 3600 + 1800 = 5400. The sum
    // is kept in 64 bits so that the range check sees it before it is narrowed.
    for (size_t i = 0; i < parts.size(); ++i)
        numbers[i] = parts[i].empty() ? 0 : StrToInt(parts[i]);
    // A fourth part adds ten times its value (tenths of a minute's seconds in old forms).
    const int64_t value = numbers[0] * 3600 + numbers[1] * 60 + numbers[2] + numbers[3] * 10;
    if (value < INT32_MIN || value > INT32_MAX)
        throw EConvertError("'" + text + "' is not a valid integer value");
    SetAsInteger(static_cast<int32_t>(value));
}

bool TKDXIntegerField::IsValidChar(char c) const
{
    return TIntegerField::IsValidChar(c) || (IsTimeField && c == ProcessFormatSettings().TimeSeparator);
}

void TKDXIntegerField::Change()
{
    NotifyFieldChange(*this);
    TIntegerField::Change();
}

void TKDXSmallIntField::Change()
{
    NotifyFieldChange(*this);
    TSmallintField::Change();
}

// ---- TKDXFloatField

void TKDXFloatField::SetAsFloat(double value)
{
    if (RoundByScale && std::isfinite(value)) {
        const int scale = ColumnScale(*this);
        // Scale 0 and the no-column value 100 leave the number as it is; otherwise the sign is
        // turned, so -2 rounds to 2 decimals.
        if (scale != 0 && scale != 100)
            value = RoundToDecimals(value, -scale);
    }
    TFloatField::SetAsFloat(value);
}

void TKDXFloatField::Change()
{
    NotifyFieldChange(*this);
    TFloatField::Change();
}

// ---- TKDXBCDField

bool TKDXBCDField::IntegerForm() const { return ColumnScale(*this) == 0; }

// NULL reads as 0. A currency amount is rounded to a whole number, halves to even, so 2.5 gives 2.
int64_t TKDXBCDField::AsInt64() const
{
    int64_t v = 0;
    if (!GetData(&v))
        return 0;
    if (IntegerForm())
        return v;
    return RoundHalfEven(static_cast<long double>(v) / CurrencyScale);
}

void TKDXBCDField::SetAsInt64(int64_t value)
{
    if (IntegerForm()) {
        SetData(&value);
        return;
    }
    // Checked by division before multiplying, because signed overflow in the product would be
    // undefined.
    if (value > INT64_MAX / CurrencyScale || value < INT64_MIN / CurrencyScale)
        throw EConvertError("'" + std::to_string(value) + "' is not a valid currency value");
    TBCDField::SetAsCurrency(value * CurrencyScale);
}

TCurrency TKDXBCDField::GetAsCurrency() const
{
    int64_t v = 0;
    if (!GetData(&v))
        return 0;
    if (!IntegerForm())
        return v;
    // A whole number that fits the column can still be too large once scaled to currency, so this
    // getter may throw.
    if (v > INT64_MAX / CurrencyScale || v < INT64_MIN / CurrencyScale)
        throw EConvertError("'" + std::to_string(v) + "' is not a valid currency value");
    return v * CurrencyScale;
}

// In integer form the fraction is rounded away and the slot written directly, without the base
// class's setter.
void TKDXBCDField::SetAsCurrency(TCurrency value)
{
    if (IntegerForm()) {
        const int64_t v = RoundHalfEven(static_cast<long double>(value) / CurrencyScale);
        SetData(&v);
        return;
    }
    if (MinValue != 0 || MaxValue != 0) {
        const int scale = ColumnScale(*this);
        if (scale < 0 && scale > -4) {
            // The amount has four implied decimals. At scale -2 the unit is 100, so 1.2345, held
            // as 12345, becomes 12300. Scale -4 needs no rounding.
            const int64_t unit = static_cast<int64_t>(std::pow(10, 4 + scale));
            value = RoundHalfEven(static_cast<long double>(value) / unit) * unit;
        }
    }
    TBCDField::SetAsCurrency(value);
}

std::string TKDXBCDField::GetAsString() const
{
    int64_t v = 0;
    if (!GetData(&v))
        return {};
    return IntegerForm() ? std::to_string(v) : CurrToStr(v);
}

void TKDXBCDField::SetAsString(const std::string& value)
{
    // Empty text stores NULL, not zero.
    if (value.empty()) {
        Clear();
        return;
    }
    if (IntegerForm()) {
        SetAsInt64(StrToInt64(value));
        return;
    }
    auto* dataSet = dynamic_cast<TKDXCustomDataSet*>(DataSet());
    // For a 64-bit column the text is parsed straight to currency and passes through this class's
    // SetAsCurrency, with its rounding; other column types use the base class's parsing.
    if (dataSet && dataSet->FieldColumnType(*this) == SQL_INT64)
        SetAsCurrency(StrToCurr(value));
    else
        TBCDField::SetAsString(value);
}

TVariant TKDXBCDField::GetAsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    return TVariant::Currency(GetAsCurrency());
}

std::string TKDXBCDField::GetText(bool displayText) const
{
    // Integer form skips the base class's formatting and shows the plain digits.
    if (IntegerForm())
        return GetAsString();
    return TBCDField::GetText(displayText);
}

int32_t TKDXBCDField::GetAsInteger() const
{
    // Rounds first and checks the range afterwards, so the limits apply to the rounded number.
    const int64_t v = AsInt64();
    if (v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + GetAsString() + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

double TKDXBCDField::GetAsFloat() const
{
    if (IntegerForm())
        return static_cast<double>(AsInt64());
    return CurrToDouble(GetAsCurrency());
}

void TKDXBCDField::SetAsFloat(double value)
{
    if (IntegerForm()) {
        SetAsInt64(RoundHalfEven(value));
        return;
    }
    SetAsCurrency(DoubleToCurr(value));
}

void TKDXBCDField::Change()
{
    NotifyFieldChange(*this);
    TBCDField::Change();
}

// ---- TKDXBooleanField

int TKDXBooleanField::DataSize() const
{
    auto* dataSet = dynamic_cast<const TKDXCustomDataSet*>(DataSet());
    // The column length is kept within 1 to 4 because the getter and setter pass a four-byte
    // integer as the buffer. Calculated and other non-data fields use the base size.
    if (dataSet && FieldKind() == fkData)
        if (const TKDXXSQLVAR* column = dataSet->FieldColumn(*this))
            return std::min<int>(std::max<int>(column->Data()->sqllen, 1), 4);
    return TBooleanField::DataSize();
}

bool TKDXBooleanField::GetAsBoolean() const
{
    // Starts at zero so that bytes a shorter column does not fill cannot make the value look true.
    // NULL reads as false.
    int32_t v = 0;
    return GetData(&v) && v != 0;
}

std::string TKDXBooleanField::GetAsString() const
{
    if (IsNull())
        return {};
    return GetAsBoolean() ? TrueText : FalseText;
}

TVariant TKDXBooleanField::GetAsVariant() const
{
    if (IsNull())
        return TVariant::Null();
    return TVariant(GetAsBoolean());
}

void TKDXBooleanField::SetAsBoolean(bool value)
{
    const int32_t v = value ? 1 : 0;
    SetData(&v);
}

// Maps "1" and "0" and the field's own texts, compared exactly including case, to the base class's
// "T" and "F"; other input is left to the base class.
void TKDXBooleanField::SetAsString(const std::string& value)
{
    if (value == "1" || value == TrueText)
        TBooleanField::SetAsString("T");
    else if (value == "0" || value == FalseText)
        TBooleanField::SetAsString("F");
    else
        TBooleanField::SetAsString(value);
}

void TKDXBooleanField::Change()
{
    NotifyFieldChange(*this);
    TBooleanField::Change();
}

} // namespace qv
