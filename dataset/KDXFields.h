#pragma once
// The dataset's own field classes: the framework's string, integer, float, BCD
// and boolean fields with what reading the packed record needs (trimming, empty
// text to NULL, exact 64-bit integers, rounding by the column's scale, seconds
// shown as hours and minutes). Each tells the dataset's OnFieldChange first when
// its value changes.

#include "platform/Fields.h"

#include <cstdint>
#include <string>

namespace qv {

class TKDXCustomDataSet;

// Calls the owning dataset's OnFieldChange, when there is one.
void NotifyFieldChange(TField& field);

class TKDXStringField : public TStringField {
public:
    explicit TKDXStringField(std::string name = {}, int size = 20) : TStringField(std::move(name), size) {}
    bool EmptyStrToNull = true;
    std::string GetAsString() const override;
    void ReadString(std::string& out) const override;
    TVariant GetAsVariant() const override;
    void SetAsString(const std::string& value) override;
    void Change() override;

protected:
    void CheckTypeSize(int) const override {}
};

class TKDXIntegerField : public TIntegerField {
public:
    explicit TKDXIntegerField(std::string name = {}) : TIntegerField(std::move(name)) {}
    // The value counts seconds, shown and typed as hours and minutes.
    bool IsTimeField = false;
    bool GetAsBoolean() const override { return GetAsInteger() > 0; }
    void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
    std::string GetText(bool displayText) const override;
    void SetText(const std::string& text) override;
    bool IsValidChar(char c) const override;
    void Change() override;
};

class TKDXSmallIntField : public TSmallintField {
public:
    explicit TKDXSmallIntField(std::string name = {}) : TSmallintField(std::move(name)) {}
    bool GetAsBoolean() const override { return GetAsInteger() > 0; }
    void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
    void Change() override;
};

class TKDXFloatField : public TFloatField {
public:
    explicit TKDXFloatField(std::string name = {}) : TFloatField(std::move(name)) {}
    bool RoundByScale = true;
    void SetAsFloat(double value) override;
    void Change() override;
};

// Column scale 0: the exact 64-bit integer; any other scale: currency.
class TKDXBCDField : public TBCDField {
public:
    explicit TKDXBCDField(std::string name = {}, int size = 8) : TBCDField(std::move(name), size) {}
    bool RoundByScale = true;
    int DataSize() const override { return 8; }
    TCurrency GetAsCurrency() const override;
    void SetAsCurrency(TCurrency value) override;
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant GetAsVariant() const override;
    std::string GetText(bool displayText) const override;
    int32_t GetAsInteger() const override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    int64_t AsInt64() const;
    void SetAsInt64(int64_t value);
    void Change() override;

protected:
    void CheckTypeSize(int) const override {}

private:
    bool IntegerForm() const;
};

class TKDXBooleanField : public TBooleanField {
public:
    explicit TKDXBooleanField(std::string name = {}) : TBooleanField(std::move(name)) {}
    std::string TrueText = "true";
    std::string FalseText = "false";
    // The column's length; the framework's size when there is no column.
    int DataSize() const override;
    bool GetAsBoolean() const override;
    int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
    std::string GetAsString() const override;
    TVariant GetAsVariant() const override;
    void SetAsBoolean(bool value) override;
    void SetAsInteger(int32_t value) override { SetAsBoolean(value > 0); }
    void SetAsString(const std::string& value) override;
    void Change() override;
};

// Rounds to `decimals` decimals, halves to even, keeping the integer part exact.
double RoundToDecimals(double value, int decimals);

} // namespace qv
