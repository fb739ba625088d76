#include "app/core/ViewGrants.h"

#include "app/core/alter/CatalogueReads.h"

#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

namespace {

// The object as the statement names it: "PROCEDURE P", "FUNCTION F", "PACKAGE K"
// for EXECUTE, the relation alone otherwise.
std::string ExecutedObject(int objectType)
{
    switch (static_cast<TObjectType>(objectType)) {
    case TObjectType::Function: return "FUNCTION ";
    case TObjectType::Package: return "PACKAGE ";
    default: return "PROCEDURE ";
    }
}

// The three parts of a GRANT and a REVOKE: what on what ("SELECT ON V"), to whom
// ("VIEW V2", " BOB"), and by whom (" GRANTED BY ALICE"); empty for letters no
// statement exists for (membership, usage ...).
struct TParts {
    std::string what, whom, by;
};

TParts Parts(const TServerNames& names, const TPrivilegeRow& row, const std::string& currentUser)
{
    std::string word;
    const std::string letter = Trim(row.privilege);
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
        word = "EXECUTE ON " + ExecutedObject(row.objectType);
    else
        return {};
    const std::string column = TrimRight(row.field);
    if (letter != "X" && !column.empty())
        word += " (" + names.Format(column) + ")";
    if (letter != "X")
        word += " ON ";
    TParts parts;
    parts.what = word + names.Format(row.object);
    switch (static_cast<TObjectType>(row.granteeType)) {
    case TObjectType::View: parts.whom = "VIEW"; break;
    case TObjectType::Trigger: parts.whom = "TRIGGER"; break;
    case TObjectType::Procedure: parts.whom = "PROCEDURE"; break;
    case TObjectType::Function: parts.whom = "FUNCTION"; break;
    case TObjectType::Package: parts.whom = "PACKAGE"; break;
    default: break;
    }
    parts.whom += " " + names.Format(row.grantee);
    const std::string grantor = TrimRight(row.grantor);
    if (!grantor.empty() && grantor != TrimRight(currentUser))
        parts.by = " GRANTED BY " + names.Format(grantor);
    return parts;
}

} // namespace

std::string GrantStatement(const TServerNames& names, const TPrivilegeRow& row, const std::string& currentUser)
{
    const TParts parts = Parts(names, row, currentUser);
    if (parts.what.empty())
        return {};
    return "GRANT " + parts.what + " TO " + parts.whom + (row.grantOption ? " WITH GRANT OPTION" : "") + parts.by;
}

std::vector<TGrant> GrantTexts(const TServerNames& names, const std::vector<TPrivilegeRow>& rows,
                               const std::string& currentUser)
{
    std::vector<TGrant> grants;
    for (const auto& row : rows) {
        const TParts parts = Parts(names, row, currentUser);
        if (parts.what.empty())
            continue;
        // The revoke takes the whole privilege, its grant option with it.
        grants.push_back({GrantStatement(names, row, currentUser), "REVOKE " + parts.what + " FROM " + parts.whom + parts.by});
    }
    std::sort(grants.begin(), grants.end(), [](const TGrant& a, const TGrant& b) { return a.grant < b.grant; });
    grants.erase(std::unique(grants.begin(), grants.end(),
                             [](const TGrant& a, const TGrant& b) { return a.grant == b.grant; }),
                 grants.end());
    return grants;
}

} // namespace qv
