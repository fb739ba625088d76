/*
 * Compares two variants by value and, built on that, two arrays element by element. A pair passes
 * a chain of cases, first empty and null, then two strings, two integers and other numeric pairs,
 * so that one string against one number is all that remains. That string is parsed, and if it does
 * not read as a number the pair has no answer, which the array comparison counts as a difference.
 */
#include "sql/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qv {

namespace {

bool IsNumeric(Variant::Kind k)
{
    return k == Variant::Kind::Bool || k == Variant::Kind::Int || k == Variant::Kind::Double;
}

// Booleans count as 0 and -1, as in the variant arithmetic of the dataset framework.
double NumberOf(const Variant& v)
{
    switch (v.GetKind()) {
    case Variant::Kind::Bool: return v.AsBool() ? -1.0 : 0.0;
    case Variant::Kind::Int: return static_cast<double>(v.AsInt());
    default: return v.AsDouble();
    }
}

std::optional<double> ParseNumber(const std::string& s)
{
    const char* begin = s.c_str();
    while (*begin == ' ')
        ++begin;
    if (*begin == '\0')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(begin, &end);
    while (end && *end == ' ')
        ++end;
    // Refuses overflow, trailing text and infinities: " 12 " gives 12, while "12x" and "1e999"
    // give no value.
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace

std::optional<bool> VariantEquals(const Variant& a, const Variant& b)
{
    using K = Variant::Kind;
    const K ka = a.GetKind(), kb = b.GetKind();
    if (ka == K::Empty || kb == K::Empty || ka == K::Null || kb == K::Null)
        return ka == kb;
    if (ka == K::String && kb == K::String)
        return a.AsString() == b.AsString();
    // Compared as integers, because a double cannot tell 9007199254740993 from 9007199254740992.
    if (ka == K::Int && kb == K::Int)
        return a.AsInt() == b.AsInt();
    if (IsNumeric(ka) && IsNumeric(kb))
        return NumberOf(a) == NumberOf(b);
    // One string, one number: the string must read as a number.
    const Variant& str = ka == K::String ? a : b;
    const Variant& num = ka == K::String ? b : a;
    const std::optional<double> d = ParseNumber(str.AsString());
    if (!d)
        return std::nullopt;
    return *d == NumberOf(num);
}

bool CompareVarArrays(const VariantArray& a, const VariantArray& b, int high)
{
    // A negative high compares nothing and gives true.
    for (int i = 0; i <= high; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (k >= a.size() || k >= b.size())
            return false;
        const std::optional<bool> eq = VariantEquals(a[k], b[k]);
        if (!eq || !*eq)
            return false;
    }
    return true;
}

} // namespace qv
