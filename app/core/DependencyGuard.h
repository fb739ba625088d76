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
// The rows are read through a function the caller gives, so that the reads run
// in the caller's transaction and pass its execution point. Firebird writes
// dependency rows when a transaction commits, so a comparison inside the
// transaction sees privileges and triggers as they will be, and the dependency
// rows only as the statements left them; the engine therefore compares the
// dependency rows once more after its commit.

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qv {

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

    // Without `dependencies` the dependency rows are not read (inside a Firebird
    // transaction they change only as it commits).
    static TState Read(const TQuery& query, bool dependencies = true);
    static TRows DependencyRows(const TQuery& query);
    // "count:own/count:own" for the privilege and trigger rows Read compares: how
    // many there are, and how many this transaction wrote. The rows are as they
    // were when the transaction began exactly when the text is the same as then
    // and "own" is 0 (a deleted row lowers the count, an added or changed one is
    // the transaction's own): no row needs to travel for that.
    static std::string Counts(const TQuery& query);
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
