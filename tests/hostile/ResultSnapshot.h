#pragma once
// What every object of a database returns: each table's and view's rows, each
// selectable procedure's without inputs, each function's without arguments,
// with the column names and types the server describes. Taken before and after
// an alteration, it shows a dependant that now returns other data, other types
// or its columns in another order, also where the catalogue looks the same.

#include <map>
#include <string>
#include <vector>

namespace qv::test {

// Keyed "relation NAME", "procedure NAME", "function NAME" (a package's as
// PACKAGE.NAME); the first line the described columns, then the rows sorted,
// or one line "error: ..." when the object cannot be read.
using Results = std::map<std::string, std::vector<std::string>>;

// In one read-only snapshot transaction on a connection of its own (UTF8).
// Objects of more than `rowLimit` rows are compared by their count alone.
Results TakeResults(const std::string& database, const std::string& password = {}, std::size_t rowLimit = 5000);

// "relation V3: ..." lines for what differs. Objects named in `skip` are left
// out; of those named in `columnsOnly` (their rows change by themselves: they
// read the clock or the monitoring tables) only the columns are compared.
std::string ResultsDifference(const Results& before, const Results& after, const std::vector<std::string>& skip = {},
                              const std::vector<std::string>& columnsOnly = {});
// The objects whose rows differ between two reads of the same database.
std::vector<std::string> Volatile(const Results& first, const Results& second);

} // namespace qv::test
