#pragma once
// A tagged value that may be empty or null: the layer's variant.
//
// Deliberately small: the kinds the text routines and value comparisons need.
// Comparison follows the usual variant rules: numbers compare by value across
// integer, double and boolean; a string compared with a number is read as a
// number; empty and null equal only themselves; other mixes cannot be compared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

class Variant {
public:
    enum class Kind { Empty, Null, Bool, Int, Double, String };

    Variant() = default;
    static Variant Null() { Variant v; v.value_ = NullTag{}; return v; }
    Variant(bool b) : value_(b) {}
    Variant(int i) : value_(static_cast<std::int64_t>(i)) {}
    Variant(std::int64_t i) : value_(i) {}
    Variant(double d) : value_(d) {}
    Variant(std::string s) : value_(std::move(s)) {}
    Variant(const char* s) : value_(std::string(s)) {}

    Kind GetKind() const { return static_cast<Kind>(value_.index()); }
    bool IsEmpty() const { return GetKind() == Kind::Empty; }
    bool IsNull() const { return GetKind() == Kind::Null; }

    bool AsBool() const { return std::get<bool>(value_); }
    std::int64_t AsInt() const { return std::get<std::int64_t>(value_); }
    double AsDouble() const { return std::get<double>(value_); }
    const std::string& AsString() const { return std::get<std::string>(value_); }

private:
    struct EmptyTag { bool operator==(const EmptyTag&) const = default; };
    struct NullTag { bool operator==(const NullTag&) const = default; };
    // The order of the alternatives is the order of Kind.
    std::variant<EmptyTag, NullTag, bool, std::int64_t, double, std::string> value_;
};

// Equality of two variants; no value when the two kinds cannot be compared.
std::optional<bool> VariantEquals(const Variant& a, const Variant& b);

// A one-dimensional variant array indexed from 0.
using VariantArray = std::vector<Variant>;

// Whether elements 0..high of the two arrays are equal in order. False at the
// first difference, and false when an element is missing or cannot be compared.
bool CompareVarArrays(const VariantArray& a, const VariantArray& b, int high);

} // namespace qv
