#pragma once
// The variant: a tagged value that may be empty or null, as the layer hands out
// single values (one-value queries, parameter and column values).
//
// This holds the kinds and their raw values; value conversions between kinds
// belong to the descriptor areas that produce and consume variants.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum class TVarType : uint8_t {
    Empty,
    Null,
    Smallint,
    Integer,
    Byte,
    Single,
    Double,
    Currency,  // 64-bit integer holding the value times 10000
    Date,      // days since 30 December 1899, the fraction being the time of day
    String,    // 8-bit text in the connection's character set
    Boolean,
    Int64,
};

class TVariant {
public:
    TVariant() = default;  // empty
    TVariant(bool value) : type_(TVarType::Boolean), boolean_(value) {}
    TVariant(int32_t value) : type_(TVarType::Integer), integer_(value) {}
    TVariant(int64_t value) : type_(TVarType::Int64), integer_(value) {}
    TVariant(double value) : type_(TVarType::Double), double_(value) {}
    TVariant(std::string value) : type_(TVarType::String), string_(std::move(value)) {}
    TVariant(const char* value) : TVariant(std::string(value ? value : "")) {}

    static TVariant Null();
    static TVariant Smallint(int16_t value);
    static TVariant Currency(int64_t raw);
    static TVariant Date(double days);

    TVarType Type() const { return type_; }
    bool IsEmpty() const { return type_ == TVarType::Empty; }
    bool IsNull() const { return type_ == TVarType::Null; }

    // Raw values of the kind held; asking for another kind raises EConvertError.
    bool BooleanValue() const;
    int64_t IntegerValue() const;  // Smallint, Integer, Byte, Int64, Currency (raw)
    double DoubleValue() const;    // Single, Double, Date
    const std::string& StringValue() const;

    bool operator==(const TVariant& other) const = default;

private:
    // Plain members rather than std::variant: only the one the kind names is used.
    TVarType type_ = TVarType::Empty;
    bool boolean_ = false;
    int64_t integer_ = 0;
    double double_ = 0;
    std::string string_;
};

// A one-dimensional variant array indexed from 0 (key values, lookup results).
using TVarArray = std::vector<TVariant>;

} // namespace qv
