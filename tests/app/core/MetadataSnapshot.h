#pragma once
// Everything a change of view definitions can touch, read section by section
// from a connection of its own: sources, descriptions, columns and their types,
// every dependency row (implicit domains also named by the field they stand for),
// view relations, triggers, privileges, procedures, and leftover temporary views.
// Two snapshots are equal exactly when no such row was lost, gained or changed.

#include <map>
#include <string>
#include <vector>

namespace qv::test {

using Snapshot = std::map<std::string, std::vector<std::string>>;

// DATABASE is a path or host:path; the password is for a server, empty on the embedded engine.
Snapshot TakeSnapshot(const std::string& database, const std::string& password = {});
// The rows of one query on a connection of its own, each as its columns joined by "|".
std::vector<std::string> SnapshotRows(const std::string& database, const std::string& sql,
                                      const std::string& password = {});
// A readable account of what differs ("dependencies: lost ..."), empty when equal.
std::string SnapshotDifference(const Snapshot& before, const Snapshot& after);
// The snapshot without the owner's USAGE of implicit domains, which come and go
// with a view's expression columns.
Snapshot WithoutDomainUsage(const Snapshot& full);
// What the users of the views see: descriptions, privileges (without the domains'
// USAGE), triggers, and temporary views left over.
Snapshot Kept(const Snapshot& full);

} // namespace qv::test
