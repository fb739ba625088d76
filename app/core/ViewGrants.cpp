#include "app/core/ViewGrants.h"

#include "app/core/alter/CatalogueReads.h"

#include "sql/StdFuncs.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

std::string GrantStatement(int dialect, const std::string& privilege, const std::string& object,
                           const std::string& grantee, int granteeType, const std::string& field, Codepage cp)
{
    std::string word;
    const std::string letter = Trim(privilege);
    if (letter == "S")
        word = "SELECT";
    else if (letter == "I")
        word = "INSERT";
    else if (letter == "U")
        word = "UPDATE";
    else if (letter == "D")
        word = "DELETE";
    else if (letter == "R")
        word = "REFERENCES";
    else if (letter == "X")
        word = "EXECUTE ON PROCEDURE ";
    else
        return {};  // no statement exists for other letters (membership, usage ...)
    const std::string column = TrimRight(field);
    if (letter != "X" && !column.empty())
        word += " (" + FormatIdentifier(dialect, column, cp) + ")";
    if (letter != "X")
        word += " ON ";
    std::string sql = "GRANT " + word + FormatIdentifier(dialect, TrimRight(object), cp) + " TO ";
    switch (static_cast<TObjectType>(granteeType)) {
    case TObjectType::View: sql += "VIEW"; break;
    case TObjectType::Trigger: sql += "TRIGGER"; break;
    case TObjectType::Procedure: sql += "PROCEDURE"; break;
    default: break;
    }
    return sql + " " + FormatIdentifier(dialect, TrimRight(grantee), cp);
}

std::vector<TGrant> GrantTexts(int dialect, const std::vector<std::vector<std::string>>& rows, Codepage cp)
{
    std::vector<TGrant> grants;
    for (const auto& r : rows) {
        const std::string grant = GrantStatement(dialect, r[0], r[1], r[2], std::atoi(r[3].c_str()), r[4], cp);
        if (grant.empty())
            continue;
        // "GRANT x ON y TO z" and "REVOKE x ON y FROM z" differ in two words only.
        std::string revoke = "REVOKE" + grant.substr(5);
        const size_t to = revoke.rfind(" TO ");
        if (to != std::string::npos)
            revoke.replace(to, 4, " FROM ");
        grants.push_back({grant, revoke});
    }
    std::sort(grants.begin(), grants.end(), [](const TGrant& a, const TGrant& b) { return a.grant < b.grant; });
    grants.erase(std::unique(grants.begin(), grants.end(),
                             [](const TGrant& a, const TGrant& b) { return a.grant == b.grant; }),
                 grants.end());
    return grants;
}

} // namespace qv
