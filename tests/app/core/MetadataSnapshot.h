#pragma once
// Everything a change of view definitions can touch, read section by section
// from a connection of its own: sources, descriptions, columns with their types,
// positions, nullability, defaults and descriptions, the user's domains, every
// dependency row (implicit domains also named by the field they stand for), view
// relations, triggers, privileges (grantor, grant option, column), procedures,
// functions and packages with their parameters and the domain each is typed by,
// and leftover temporary views. Two snapshots are equal exactly when no such row
// was lost, gained or changed.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv {
class TKDXDatabase;
class TKDXTransaction;
} // namespace qv

namespace qv::test {

class TestDatabase;

using Snapshot = std::map<std::string, std::vector<std::string>>;

// DATABASE is a path or host:path; the password is for a server, empty on the
// embedded engine; names and texts come in the connection's character set.
Snapshot TakeSnapshot(const std::string& database, const std::string& password = {},
                      const std::string& charset = "WIN1251");
// The rows of one query on a connection of its own, each as its columns joined by "|".
std::vector<std::string> SnapshotRows(const std::string& database, const std::string& sql,
                                      const std::string& password = {});
// One read-only snapshot transaction on a connection of its own, given to `read`.
void ReadCommitted(const std::string& database, const std::string& password, const std::string& charset,
                   const std::function<void(TKDXDatabase&, TKDXTransaction&)>& read);
// The same on a test database, as SYSDBA.
Snapshot TakeSnapshot(const TestDatabase& database, const std::string& charset = "WIN1251");
std::vector<std::string> SnapshotRows(const TestDatabase& database, const std::string& sql);
// A readable account of what differs ("dependencies: lost ..."), empty when equal.
std::string SnapshotDifference(const Snapshot& before, const Snapshot& after);
// The snapshot without the owner's USAGE of implicit domains, which come and go
// with a view's expression columns.
Snapshot WithoutDomainUsage(const Snapshot& full);
// What the users of the views see: descriptions, privileges (without the domains'
// USAGE), triggers, and temporary views left over.
Snapshot Kept(const Snapshot& full);

} // namespace qv::test
