#pragma once
// A view's privileges as statements: what the alteration gives back after
// replacing a view, and what the change history records and restores. Names are
// written as the server in use takes them (TServerNames: its reserved words, the
// dialect, the connection's code page).
//
// A privilege comes back as it was: limited to its column, WITH GRANT OPTION
// where it had one, and GRANTED BY its grantor where that is not the user who
// runs the statement (the server records the runner otherwise).

#include "sql/ServerNames.h"

#include <string>
#include <vector>

namespace qv {

// A privilege held on a view or granted to it (not the owner's own), as the
// statements that give it and take it away.
struct TGrant {
    std::string grant, revoke;
};

// One row of RDB$USER_PRIVILEGES.
struct TPrivilegeRow {
    std::string privilege;  // the letter: S, I, U, D, R, X ...
    std::string object;     // RDB$RELATION_NAME: the relation, procedure, function or package
    std::string grantee;
    int granteeType = 8;    // RDB$USER_TYPE
    std::string field;      // a privilege limited to one column
    int objectType = 0;     // RDB$OBJECT_TYPE of the object (5 procedure, 15 function, 18 package)
    bool grantOption = false;
    std::string grantor;    // empty: left to the server
};

// The GRANT statement for one privilege row; empty for letters no statement
// exists for (membership, usage ...). `currentUser` is who will run it.
std::string GrantStatement(const TServerNames& names, const TPrivilegeRow& row, const std::string& currentUser = {});

// The rows as statements, sorted, each once.
std::vector<TGrant> GrantTexts(const TServerNames& names, const std::vector<TPrivilegeRow>& rows,
                               const std::string& currentUser);

} // namespace qv
