/*
 * Builds SET BIND texts, fixed ones or one per user rule, and returns them in order without
 * touching a connection.
 */
#include "connection/NewTypeBindings.h"

#include "client/FirebirdVersion.h"

namespace qv {

bool TNewTypeBindings::ServerHasThem(const TFirebirdVersion& server)
{
    return server.FirebirdAtLeast(4);
}

std::vector<std::string> TNewTypeBindings::Statements(TNewTypeBinding binding)
{
    // VARCHAR without a length: the server sizes it for each column.
    const char* to = binding == TNewTypeBinding::Legacy ? "LEGACY" : "VARCHAR";
    std::vector<std::string> out;
    for (const char* from : {"INT128", "DECFLOAT", "TIME ZONE"})
        out.push_back(std::string("SET BIND OF ") + from + " TO " + to);
    return out;
}

std::vector<std::string> TNewTypeBindings::RuleStatements(const std::string& setBind)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Ends because the last piece puts end at the size and start one past it; an empty value makes
    // a single blank pass.
    while (start <= setBind.size()) {
        size_t end = setBind.find(';', start);
        if (end == std::string::npos)
            end = setBind.size();
        std::string rule = setBind.substr(start, end - start);
        const size_t first = rule.find_first_not_of(" \t\r\n");
        // Blank pieces, as from ";;" or a trailing semicolon, give no statement; " int128 to
        // legacy " becomes "SET BIND OF int128 to legacy".
        if (first != std::string::npos)
            out.push_back("SET BIND OF " + rule.substr(first, rule.find_last_not_of(" \t\r\n") - first + 1));
        start = end + 1;
    }
    return out;
}

} // namespace qv
