#pragma once
// A view's privileges as statements: what the alteration gives back after
// replacing a view, and what the change history records and restores. Names are
// formatted for the dialect by the connection's code page (dialect 1 upper-cases
// them); without it only ASCII letters are upper-cased, which leaves multi-byte
// characters whole.

#include "platform/TextCase.h"

#include <string>
#include <vector>

namespace qv {

// A privilege held on a view or granted to it (not the owner's own), as the
// statements that give it and take it away.
struct TGrant {
    std::string grant, revoke;
};

// The GRANT statement for one privilege row; empty for letters no statement
// exists for (membership, usage ...).
std::string GrantStatement(int dialect, const std::string& privilege, const std::string& object,
                           const std::string& grantee, int granteeType, const std::string& field,
                           Codepage cp = Codepage::Ascii);

// The rows (privilege, object, grantee, grantee type, field: as TCatalogueReads::Grants
// reads them) as statements, sorted, each once.
std::vector<TGrant> GrantTexts(int dialect, const std::vector<std::vector<std::string>>& rows,
                               Codepage cp = Codepage::Ascii);

} // namespace qv
