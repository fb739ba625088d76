#pragma once
// Field objects of a dataset and the field definitions they are created from.
//
// A field reads and writes one value of the dataset's active record through the
// dataset (GetFieldData/SetFieldData) in the field's native form, and converts it
// to and from text, integer, float, currency, date-time, boolean and variant.
// Native forms, as a dataset stores them:
//   string               zero-terminated characters in Size + 1 bytes
//   smallint/integer/word/auto-increment   int32
//   boolean              integer, 0 false and anything else true (DataSize bytes, 2 here)
//   float/currency       double
//   BCD                  int64 currency (the value times 10000)
//   date                 int32 day number (1 January of year 1 is day 1)
//   time                 int32 milliseconds since midnight
//   date-time            double: day number * 86400000 + milliseconds
//   bytes                Size bytes; blob and memo: an 8-byte reference, content via a stream
// Calculated and lookup fields keep their values in the record's calculated area,
// at Offset(): one assigned-flag byte followed by DataSize() bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Conversions.h"
#include "platform/Stream.h"
#include "platform/Variant.h"

namespace qv {

class TDataSet;

// Decimals of currency texts (fields with their Currency flag set).
constexpr int CurrencyDecimals = 2;

// The order matters: datasets give no field class to types after ftTypedBinary.
enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftLargeint,
};

const char* FieldTypeName(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TField;
using TFieldNotifyEvent = std::function<void(TField& sender)>;

class TField {
public:
    TField(TFieldType type, std::string name, int size = 0);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    // Identity and place in the dataset.
    const std::string& FieldName() const { return name_; }
    void SetFieldName(std::string name);
    TFieldType DataType() const { return type_; }
    TFieldKind FieldKind() const { return kind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return kind_ == fkCalculated || kind_ == fkLookup; }
    bool Lookup() const { return kind_ == fkLookup; }
    TDataSet* DataSet() const { return dataSet_; }
    int Index() const;       // position in the dataset's field list, -1 when not in one
    int FieldNo() const { return fieldNo_; }  // column number from 1; -1 for calculated fields; 0 unbound
    int Offset() const { return offset_; }    // slot in the calculated area
    int Size() const { return size_; }
    void SetSize(int size);
    virtual int DataSize() const { return 0; }  // bytes of the native value
    virtual bool IsBlob() const { return false; }

    // Presentation and editing rules.
    std::string DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    bool Visible = true;
    bool ReadOnly = false;
    bool Required = false;
    bool Transliterate = true;
    std::string DefaultExpression;
    std::string DisplayFormat;  // numeric and date-time fields
    std::string EditFormat;     // numeric fields
    int Tag = 0;

    // Lookup fields: the value of LookupResultField in LookupDataSet at the record
    // whose LookupKeyFields equal this dataset's KeyFields (names separated by ";").
    TDataSet* LookupDataSet = nullptr;
    std::string KeyFields;
    std::string LookupKeyFields;
    std::string LookupResultField;

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;

    // The native value of the record the dataset's state selects; false when NULL.
    bool GetData(void* buffer) const;
    // Stores a native value; nullptr stores NULL.
    void SetData(const void* buffer);
    bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }

    // Conversions. NULL reads as empty text, 0, false, or the null variant.
    virtual std::string GetAsString() const;
    virtual void SetAsString(const std::string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloat(double value);
    virtual TCurrency GetAsCurrency() const;
    virtual void SetAsCurrency(TCurrency value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TVariant GetAsVariant() const;
    // Null and empty clear the field; other kinds go through the matching setter.
    virtual void SetAsVariant(const TVariant& value);
    // The value as GetAsString gives it, written into out so that a caller reading
    // row after row (a filter handler) reuses one buffer.
    virtual void ReadString(std::string& out) const { out = GetAsString(); }

    std::string AsString() const { return GetAsString(); }
    int32_t AsInteger() const { return GetAsInteger(); }
    double AsFloat() const { return GetAsFloat(); }
    TCurrency AsCurrency() const { return GetAsCurrency(); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    bool AsBoolean() const { return GetAsBoolean(); }
    TVariant Value() const { return GetAsVariant(); }
    void SetValue(const TVariant& value) { SetAsVariant(value); }
    // The value before the current edit, and the value being posted.
    TVariant OldValue() const;
    TVariant NewValue() const;

    // Text for controls: display text (formatted) or edit text, and parsing typed text.
    virtual std::string GetText(bool displayText) const;
    std::string DisplayText() const { return GetText(true); }
    std::string Text() const { return GetText(false); }
    virtual void SetText(const std::string& text);
    virtual bool IsValidChar(char c) const;

    // Called by the dataset before it stores a value (buffer nullptr for NULL).
    virtual void Validate(const void* buffer);
    // The value changed: the dataset's field-change handling calls it.
    virtual void Change();

protected:
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void RangeError(const std::string& value, const std::string& min, const std::string& max) const;
    // Accepts or refuses a size given by SetSize (raises for an invalid one).
    virtual void CheckTypeSize(int size) const;

private:
    friend class TDataSet;
    TFieldType type_;
    std::string name_;
    std::string displayLabel_;
    int size_ = 0;
    TFieldKind kind_ = fkData;
    TDataSet* dataSet_ = nullptr;
    int fieldNo_ = 0;
    int offset_ = 0;
};

class TStringField : public TField {
public:
    explicit TStringField(std::string name = {}, int size = 20);
    int DataSize() const override { return Size() + 1; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency GetAsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override;
    TVariant GetAsVariant() const override;

protected:
    void CheckTypeSize(int size) const override;
};

// Integer, float and BCD fields: range limits and number formats.
class TNumericField : public TField {
public:
    using TField::TField;
    bool IsValidChar(char c) const override;
};

// Whether the field holds a number: the integer kinds (small, word, auto-increment,
// large ones included), float, currency and BCD. Numeric fields take number
// formats and a decimal separator in their default texts, and may hold keys that
// a generator fills.
bool IsNumericField(const TField& field);

class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(std::string name = {});
    int DataSize() const override { return 4; }
    // A range is checked when either limit is not 0.
    int32_t MinValue = 0;
    int32_t MaxValue = 0;

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency GetAsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;

protected:
    TIntegerField(TFieldType type, std::string name, int32_t low, int32_t high);
    bool Read(int32_t& value) const;

private:
    int32_t low_, high_;  // limits of the type itself
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(std::string name = {});
    TVariant GetAsVariant() const override;
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(std::string name = {});
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(std::string name = {});
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(std::string name = {});
    int DataSize() const override { return 8; }
    bool Currency = false;  // display with the currency decimals
    int Precision = 15;
    double MinValue = 0;
    double MaxValue = 0;

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency GetAsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;

protected:
    TFloatField(TFieldType type, std::string name);
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(std::string name = {});
};

// A fixed-point number kept as currency; Size is the number of decimals.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(std::string name = {}, int size = 4);
    int DataSize() const override { return 8; }
    bool Currency = false;
    int Precision = 18;
    TCurrency MinValue = 0;
    TCurrency MaxValue = 0;

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    TCurrency GetAsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;

protected:
    void CheckTypeSize(int size) const override;
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(std::string name = {});
    int DataSize() const override { return 2; }
    // "true word;false word": the texts shown, and the prefixes accepted as input.
    void SetDisplayValues(const std::string& values);
    const std::string& DisplayValues() const { return displayValues_; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override;
    TVariant GetAsVariant() const override;

private:
    std::string displayValues_ = "True;False";
    std::string trueText_ = "True", falseText_ = "False";
};

// Date-time fields; TDateField and TTimeField keep only their part.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(std::string name = {});
    int DataSize() const override { return 8; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;

protected:
    TDateTimeField(TFieldType type, std::string name);
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(std::string name = {});
    int DataSize() const override { return 4; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(std::string name = {});
    int DataSize() const override { return 4; }
};

// Raw bytes of a fixed size; text reads them as they are.
class TBytesField : public TField {
public:
    explicit TBytesField(std::string name = {}, int size = 16);
    int DataSize() const override { return Size(); }
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant GetAsVariant() const override;

protected:
    TBytesField(TFieldType type, std::string name, int size);
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(std::string name = {}, int size = 16);
};

// Blob fields: the record holds a reference; the content goes through the
// dataset's blob stream for the field.
class TBlobField : public TField {
public:
    explicit TBlobField(std::string name = {});
    int DataSize() const override { return 8; }
    bool IsBlob() const override { return true; }
    bool Modified = false;  // content written since the record was read

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

protected:
    TBlobField(TFieldType type, std::string name);
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(std::string name = {});
    std::string GetText(bool displayText) const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(std::string name = {});
};

// What a dataset answers when asked which class serves a field type.
using TFieldClass = std::unique_ptr<TField> (*)();
template <class F>
std::unique_ptr<TField> MakeField() { return std::make_unique<F>(); }

// One column the dataset can show, as the dataset describes it.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int FieldNo = 0;
    bool Required = false;
    int Precision = 0;
};

class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
    // Adds a definition numbered after the last one.
    TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
    void Clear();
    int Count() const { return static_cast<int>(defs_.size()); }
    const TFieldDef& operator[](int i) const { return defs_.at(static_cast<size_t>(i)); }
    TFieldDef& operator[](int i) { return defs_.at(static_cast<size_t>(i)); }
    // Case-insensitive search by name; nullptr when absent.
    const TFieldDef* Find(const std::string& name) const;
    // Asks the dataset for its definitions unless they are already built.
    void Update();
    bool Updated = false;

private:
    TDataSet* dataSet_;
    std::vector<TFieldDef> defs_;
};

} // namespace qv
