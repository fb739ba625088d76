/*
 * Builds the system error message and parses strict decimal integers, raising EConvertError for
 * malformed or out-of-range text.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qv {

EOSError::EOSError(int code, const std::string& text)
    : Exception("System Error.  Code: " + std::to_string(code) + ".\n" + text), ErrorCode(code) {}

int StrToInt(const std::string& text)
{
    auto fail = [&]() -> int { throw EConvertError("'" + text + "' is not a valid integer value"); };
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size())
        return fail();
    // strtoll would skip leading blanks and stop quietly at trailing text, so every character is
    // checked first.
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return fail();
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return fail();
    return static_cast<int>(v);
}

} // namespace qv
