#pragma once
// Dependants of a view whose stored column types lag behind their own definition.
//
// ALTER VIEW leaves the views built on the altered view, and the computed fields
// that read it, with the column types they were given when they were last
// compiled. This unit finds them (it prepares each dependant's own source and
// compares the described columns with RDB$RELATION_FIELDS / RDB$FIELDS) and
// refreshes them on request by compiling them again from their own text.
//
// Where the session binds Firebird 4's new types to their legacy forms, a
// describe cannot tell an INT128 from a BIGINT: there each dependant is compiled
// again inside a savepoint that is rolled back, and the types it gets are read
// from the catalogue (which needs the right to alter it).
//
// What a describe cannot show: the server hands text columns out in the
// connection's character set, so on a connection that is not NONE a change of
// character set alone is seen only when the length in characters changes too.
// A computed field declared with an explicit type looks the same in the
// catalogue as one that takes the expression's type; it is reported stale when
// the expression's type differs, and a refresh gives it the expression's type.

#include "app/core/Outcome.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"

#include <map>
#include <string>
#include <vector>

namespace qv {

// One column type as the catalogue stores it (RDB$FIELDS codes).
struct TColumnType {
    int type = 0;      // RDB$FIELD_TYPE
    int subType = 0;   // numeric/decimal flag, blob sub-type
    int length = 0;    // characters for text types, bytes otherwise
    int scale = 0;
    int charset = -1;  // text and text blobs; -1 elsewhere
    bool operator==(const TColumnType&) const = default;
};

struct TStaleColumn {
    std::string name;
    std::string stored;   // e.g. "VARCHAR(10) CHARACTER SET WIN1251"
    std::string current;  // what the definition gives today
};

struct TStaleDependant {
    enum class TKind { View, ComputedField };
    TKind kind = TKind::View;
    std::string relation;  // the view, or the table that holds the computed field
    std::string field;     // the computed field; empty for a view
    std::vector<TStaleColumn> columns;  // the columns that no longer match
    std::string error;     // the definition no longer compiles: the server's message
};

class TStaleDependants {
public:
    // Works in transactions of its own on an open database.
    explicit TStaleDependants(TKDXDatabase& database);
    ~TStaleDependants();
    TStaleDependants(const TStaleDependants&) = delete;
    TStaleDependants& operator=(const TStaleDependants&) = delete;

    // The views built on the view (directly or through other views) and the
    // computed fields reading any of them that are stale now, in dependency order.
    // A dependant further down the chain shows up once the one it reads is refreshed.
    TOutcomeOf<std::vector<TStaleDependant>> Find(const std::string& viewName);
    // Compiles every stale dependant again, the ones read by others first,
    // checking each after the ones before it changed, all in one transaction
    // committed once, under the same guard as an alteration. Gives what it
    // refreshed. A failing step rolls everything back; the message is the
    // server's error, or the guard's findings.
    TOutcomeOf<std::vector<TStaleDependant>> Refresh(const std::string& viewName);
    // The statement that compiles one dependant again from its own text, a view's
    // stars written out as the columns they read (unless told not to); raises
    // the server's error (a step of Refresh, public for the tests).
    std::string RefreshStatement(const TStaleDependant& dependant, bool writeOutStars = true);

    // The type as text ("NUMERIC(18,4)", "VARCHAR(30) CHARACTER SET UTF8").
    std::string TypeText(const TColumnType& type) const;

private:
    void RefreshView(const TStaleDependant& dependant);
    struct TNode {
        TStaleDependant::TKind kind;
        std::string relation, field;
    };
    std::vector<TNode> DependantsInOrder(const std::string& viewName);
    std::vector<TStaleDependant> RefreshAll(const std::string& viewName);
    // Compares a node's stored columns with its definition; true when stale.
    bool Check(const TNode& node, TStaleDependant& result);
    struct TStoredColumn {
        std::string name;
        TColumnType type;
    };
    // The node's columns as the catalogue stores them, and its stored source.
    std::vector<TStoredColumn> StoredColumns(const TNode& node, std::string& source);
    // The types its source gives, as the server describes them.
    std::vector<TColumnType> DescribedTypes(const TNode& node, const std::string& source);
    // The types the server gives it when it is compiled again, read from the
    // catalogue inside a savepoint that is rolled back.
    std::vector<TColumnType> CompiledTypes(const TNode& node, const TStaleDependant& dependant);
    void LoadCharsets();
    int ConnectionCharset();
    std::string Quote(const std::string& name) const;

    TKDXDatabase& db_;
    TKDXTransaction tr_;
    struct TCharsetInfo {
        std::string name;
        int bytesPerChar = 1;
    };
    std::map<int, TCharsetInfo> charsets_;
    int connectionCharset_ = -1;
};

} // namespace qv
