#include "platform/Variant.h"

#include "platform/Exceptions.h"

namespace qv {

namespace {

template <typename T>
const T& Held(const std::variant<std::monostate, bool, int64_t, double, std::string>& value)
{
    if (const T* p = std::get_if<T>(&value))
        return *p;
    throw EConvertError("Invalid variant type conversion");
}

} // namespace

TVariant TVariant::Null() { return TVariant(TVarType::Null, std::monostate{}); }
TVariant TVariant::Smallint(int16_t value) { return TVariant(TVarType::Smallint, int64_t{value}); }
TVariant TVariant::Currency(int64_t raw) { return TVariant(TVarType::Currency, raw); }
TVariant TVariant::Date(double days) { return TVariant(TVarType::Date, days); }

bool TVariant::BooleanValue() const { return Held<bool>(value_); }
int64_t TVariant::IntegerValue() const { return Held<int64_t>(value_); }
double TVariant::DoubleValue() const { return Held<double>(value_); }
const std::string& TVariant::StringValue() const { return Held<std::string>(value_); }

} // namespace qv
