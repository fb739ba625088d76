/*
 * Turns a reported version text into numbers. The number after "-V" fills all four parts first,
 * then a "Firebird M.N" name replaces only major and minor, so "LI-V6.3.11.33637 Firebird 3.0"
 * ends as 3, 0, 11, 33637 and Short gives "3.0.11".
 */
#include "client/FirebirdVersion.h"

#include <cctype>

namespace qv {

namespace {

// Up to four dot-separated numbers starting at `at`; missing ones stay 0.
void ReadNumbers(const std::string& text, size_t at, int* parts, int count)
{
    for (int i = 0; i < count && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++i) {
        long value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Further digits are passed over but no longer added, so the value stays below
            // 1000000000 and fits a 32-bit int.
            if (value < 100000000)
                value = value * 10 + (text[at] - '0');
            ++at;
        }
        parts[i] = static_cast<int>(value);
        if (at >= text.size() || text[at] != '.')
            break;
        ++at;
    }
}

} // namespace

TFirebirdVersion TFirebirdVersion::Parse(const std::string& text)
{
    TFirebirdVersion v;
    v.Text = text;
    int numbers[4] = {};
    if (const size_t at = text.find("-V"); at != std::string::npos)
        ReadNumbers(text, at + 2, numbers, 4);
    v.Major = numbers[0];
    v.Minor = numbers[1];
    v.Release = numbers[2];
    v.Build = numbers[3];
    const size_t name = text.find("Firebird ");
    // Without a digit after the name the text does not count as Firebird, and Short returns it
    // unchanged.
    if (name != std::string::npos && name + 9 < text.size() && std::isdigit(static_cast<unsigned char>(text[name + 9]))) {
        int product[2] = {};
        ReadNumbers(text, name + 9, product, 2);
        v.Firebird = true;
        v.Major = product[0];
        v.Minor = product[1];
    }
    return v;
}

std::string TFirebirdVersion::Short() const
{
    if (!Firebird)
        return Text;
    return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release);
}

} // namespace qv
