#pragma once
// Which database a connection reaches, whatever name opened it: the server's
// own name for its machine, the database's file as the server names it, and the
// moment the database was created. An alias, a relative path, localhost:path and
// the embedded engine's path all reach one database and get one key, so the
// change history of a database is one history; a copy of the file, or a
// database created again under the same name, is another database.
//
// The facts come from the server's database information (isc_info_db_id,
// isc_info_creation_date), which every server answers without a transaction or
// a right; a server that gives no creation time is keyed by machine and path.

#include <string>
#include <vector>

namespace qv {

class TpKDXDatabase;

class TDatabaseIdentity {
public:
    std::string Site;     // the server's machine, as the server names it
    std::string Path;     // the database file as the server names it
    std::string Created;  // "yyyy-MM-dd HH:mm:ss.ffff" as the server stamped it; empty when not given
    // The keys the change history filed this database's entries under before it
    // was keyed by identity: the alias it is open by, the name it was opened as,
    // and every stored alias of that name.
    std::vector<std::string> FormerKeys;

    // "vm:/srv/db/sales.fdb created 2026-01-02 03:04:05.0600".
    std::string Key() const;

    // Asks the server about an open connection; raises what the engine raises.
    static TDatabaseIdentity Of(TpKDXDatabase& database);
};

} // namespace qv
