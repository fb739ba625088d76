#pragma once
// The rows that tie a database's objects together, compared before and after a
// change of definitions.
//
// An alteration means to redefine some views (and, when it refreshes them, some
// computed fields); every other object's dependency, privilege and trigger rows
// must come out of it as they went in. The server is known to delete other
// objects' dependency rows in one case (dropping a view that selects a table's
// computed column); the guard exists for the cases nobody knows yet.
//
// The rows are read through the caller's reader (a function, for whole
// tables), so that the reads run in the caller's transaction and pass its
// execution point. Firebird writes
// dependency rows when a transaction commits, so a comparison inside the
// transaction sees privileges and triggers as they will be, and the dependency
// rows only as the statements left them; the engine therefore compares the
// dependency rows once more after its commit.
//
// An alteration's rows are read by name, through the system tables' indices
// (TWatch): those of the views it redefines, of what depends on them, of what
// they read and of the implicit domains of those relations' fields, which is
// where the server is known to reach as it commits. Read in the alteration's own
// snapshot, before and after (the commit keeps the snapshot for the reading after
// it), the rows differ only by what the alteration changed itself.

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class TCatalogueReader;

class TDependencyGuard {
public:
    using TRows = std::vector<std::vector<std::string>>;
    // Runs a query and returns its rows, each column as text ("" for NULL).
    using TQuery = std::function<TRows(const std::string& sql)>;

    struct TDependency {
        std::string dependent, dependedOn, field;
        int dependentType = 0, dependedOnType = 0;
        bool operator<(const TDependency& other) const;
        bool operator==(const TDependency& other) const = default;
    };
    struct TState {
        std::vector<TDependency> dependencies;  // sorted
        std::vector<std::string> privileges;    // one text per row, sorted
        std::vector<std::string> triggers;      // one text per user trigger, sorted
        // Triggers the server made itself (WITH CHECK OPTION), with their relation.
        std::vector<std::pair<std::string, std::string>> systemTriggers;
    };
    // What the change means to redefine.
    struct TScope {
        std::set<std::string> relations;     // views redefined (their rows may change)
        std::set<std::string> fieldSources;  // implicit domains of their fields and of refreshed computed fields
        bool privilegesOfRelations = false;  // their privileges change too (a revert)
    };

    // The names an alteration's rows are read by.
    struct TWatch {
        // The privileges on each and granted to it, the triggers on it and the trigger of that name.
        std::set<std::string> objects;
        // The dependency rows each has.
        std::set<std::string> dependents;
    };
    // For the views an alteration redefines, whose new texts read `newReads`: the
    // objects are the views, what depends on them and what they read now or will
    // read; the dependents are the same but the views (their own rows are theirs
    // to change), with the implicit domains of the fields of what they read
    // (dropping or redefining a view that selects a table's computed column can
    // delete that column's rows).
    static TWatch Watch(TCatalogueReader& reader, const std::set<std::string>& redefined,
                        const std::set<std::string>& newReads);

    // Every row of the tables. Without `dependencies` the dependency rows are not
    // read (inside a Firebird transaction they change only as it commits).
    static TState Read(const TQuery& query, bool dependencies = true);
    // The rows of the watched names alone, each name through the tables' indices.
    static TState Read(TCatalogueReader& reader, const TWatch& watch, bool dependencies = true);
    static TRows DependencyRows(TCatalogueReader& reader, const TWatch& watch);
    // Whether the privilege and trigger rows of the watched names are those of
    // `before` (read with them): as many as then, and none written by this
    // transaction (a deleted row lowers the count, an added or changed one is the
    // transaction's own). A short row a name travels instead of the rows.
    static bool Unchanged(TCatalogueReader& reader, const TWatch& watch, const TState& before);
    static std::vector<TDependency> Dependencies(const TRows& rows);
    // The implicit domains of the fields of these relations.
    static std::set<std::string> FieldSources(const TQuery& query, const std::set<std::string>& relations);

    // Dependency rows of `before` that `after` lacks, outside the scope.
    static std::vector<TDependency> LostDependencies(const std::vector<TDependency>& before,
                                                     const std::vector<TDependency>& after, const TScope& scope);
    // One "[Error]: ..." line per row lost or changed, outside the scope. `name`
    // turns a dependant's name and type into words ("computed field T.C (RDB$3)").
    static std::vector<std::string> Differences(const TState& before, const TState& after, const TScope& scope,
                                                const std::function<std::string(const TDependency&)>& name);
    // "procedure P", "view V", "trigger TR", and for an implicit domain the field
    // it stands for, found through `query`: "computed field T.C (RDB$3)".
    static std::string DependantName(const TQuery& query, const TDependency& row);
    static std::string DependedOnName(const TDependency& row);
};

} // namespace qv
