/*
 * Makes variants of kinds that share a C++ type with another kind, and reads values back under a
 * strict kind check. The factories build from the plain value and then set the type tag. The
 * readers never convert between storage groups: a mismatch, Null included, raises EConvertError.
 */
#include "platform/Variant.h"

#include "platform/Exceptions.h"

namespace qv {

namespace {

[[noreturn]] void WrongKind() { throw EConvertError("Invalid variant type conversion"); }

} // namespace

TVariant TVariant::Null()
{
    TVariant v;
    v.type_ = TVarType::Null;
    return v;
}

TVariant TVariant::Smallint(int16_t value)
{
    TVariant v(int32_t{value});
    v.type_ = TVarType::Smallint;
    return v;
}

TVariant TVariant::Currency(int64_t raw)
{
    TVariant v(raw);
    v.type_ = TVarType::Currency;
    return v;
}

TVariant TVariant::Date(double days)
{
    TVariant v(days);
    v.type_ = TVarType::Date;
    return v;
}

bool TVariant::BooleanValue() const
{
    if (type_ != TVarType::Boolean)
        WrongKind();
    return boolean_;
}

int64_t TVariant::IntegerValue() const
{
    switch (type_) {
    case TVarType::Smallint: case TVarType::Integer: case TVarType::Byte: case TVarType::Int64:
    case TVarType::Currency:
        // A Currency comes back as its raw integer, without scaling.
        return integer_;
    default: WrongKind();
    }
}

double TVariant::DoubleValue() const
{
    switch (type_) {
    // A Date yields its number of days; an Integer is refused here, not widened.
    case TVarType::Single: case TVarType::Double: case TVarType::Date: return double_;
    default: WrongKind();
    }
}

const std::string& TVariant::StringValue() const
{
    if (type_ != TVarType::String)
        WrongKind();
    return string_;
}

} // namespace qv
