#pragma once
// The demo database a new user connects to: created once in the user's data
// folder on the embedded engine, with views that have every kind of dependant,
// and stored as the alias "Quenvale" when the user has no alias yet.

#include <string>

namespace qv {

// <user data folder>/demo.fdb
std::string DemoDatabasePath();
// Creates the database file with isql-fb and checks it (CheckDemoDatabase); false
// with the tool's output or the differences in error, and the file removed. The
// same database whatever the caller's locale.
bool CreateDemoDatabase(const std::string& path, std::string* error = nullptr);
// Reads the names and texts that need more than ASCII back from the database (the
// views, the customers, the rows of the Cyrillic view, the descriptions) and
// compares them with what the script wrote; false with one line per difference.
bool CheckDemoDatabase(const std::string& path, std::string* error = nullptr);
// Stores the alias "Quenvale" for path unless some alias is stored already.
// True when it stored it.
bool SeedDemoAlias(const std::string& path);
// Both, once: an existing file is left alone. Returns 0 or prints why it failed.
int EnsureDemoDatabase();

} // namespace qv
