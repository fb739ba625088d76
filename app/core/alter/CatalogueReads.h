#pragma once
// What the alteration reads from the system tables, typed: every query it sends
// to RDB$RELATIONS, RDB$RELATION_FIELDS, RDB$DEPENDENCIES, RDB$VIEW_RELATIONS,
// RDB$TRIGGERS and RDB$USER_PRIVILEGES stands here, with the codes those tables
// use, so that the rest of the engine speaks of views, columns and dependants.
//
// This is where server versions differ: the reads take a TServerVersion, read once
// per connection, which is what will choose other queries, reserved words and
// name lengths for other servers. The guard's own row texts stay with the guard,
// which compares them.
//
// Names go into the statements as literals (TCatalogueReads::Literal), so every
// statement is seen at the execution point exactly as the server gets it.

#include "app/core/ViewGrants.h"
#include "sql/ServerNames.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class TKDXDatabase;
class TViewCatalogue;

// RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_TYPE, RDB$USER_TYPE and RDB$OBJECT_TYPE codes.
enum class TObjectType : int {
    Relation = 0,
    View = 1,
    Trigger = 2,
    ComputedField = 3,
    Validation = 4,
    Procedure = 5,
    ExpressionIndex = 6,
    Exception = 7,
    User = 8,
    Domain = 9,
    Index = 10,
    CharacterSet = 11,
    UserGroup = 12,
    Role = 13,
    Generator = 14,
    Function = 15,
    BlobFilter = 16,
    Collation = 17,
    Package = 18,
    PackageBody = 19,
};
constexpr int Code(TObjectType type) { return static_cast<int>(type); }
// "table", "view", "computed field", ...; "object" for a code it does not know.
std::string ObjectTypeWord(int code);

// RDB$FIELD_TYPE codes.
enum TRdbFieldType : int {
    rftSmallint = 7,
    rftInteger = 8,
    rftFloat = 10,
    rftDFloat = 11,
    rftDate = 12,
    rftTime = 13,
    rftChar = 14,
    rftInt64 = 16,
    rftBoolean = 23,
    // Firebird 4 and later.
    rftDecFloat16 = 24,
    rftDecFloat34 = 25,
    rftInt128 = 26,
    rftDouble = 27,
    rftTimeTz = 28,
    rftTimestampTz = 29,
    rftTimestamp = 35,
    rftVarchar = 37,
    rftCString = 40,
    rftBlob = 261,
};

// A column type as the catalogue stores it, ready to be written as SQL.
struct TSqlType {
    int type = 0;         // RDB$FIELD_TYPE
    int subType = 0;      // 1 NUMERIC, 2 DECIMAL for exact numbers; a blob's sub-type
    int length = 0;       // characters, for text types
    int scale = 0;
    int precision = 0;    // 0: the type's own
    std::string charset;  // text and text blobs; empty: none written
    bool operator==(const TSqlType&) const = default;
};
// The type as SQL ("NUMERIC(18,4)", "VARCHAR(30) CHARACTER SET UTF8"); empty for
// a type code it does not know.
std::string TypeSql(const TSqlType& type);

// What the server is, as far as the core depends on it: the one place that
// decides by server, from what the connection read once at attach. Nothing else
// in the core asks the server's version or kind.
struct TServerVersion {
    // The server refuses writes to its system tables, and keeps definition
    // statements in the transaction until it commits (Firebird 3 and later):
    // the one-transaction strategy, descriptions by COMMENT ON.
    bool systemTablesProtected = true;
    std::string engineVersion;  // "3.0.11", "4.0.5"; empty for a server that is not Firebird
    int maxNameLength = 31;     // in characters
    // PSQL functions and packages (Firebird 3 and later): RDB$PACKAGES, and the
    // package columns of RDB$FUNCTIONS and RDB$DEPENDENCIES.
    bool packages = true;
    // The session binds INT128, DECFLOAT and the zoned types to their legacy forms
    // (Firebird 4 and later, TNewTypeBindings): a described column shows the form
    // the client reads, not the type the server gives it; the system tables keep
    // the real type.
    bool newTypesBound = false;
    // The words the server reserves, for every name written into a statement.
    TServerNames names;
    static TServerVersion Of(TKDXDatabase& database);
};

// Runs the reads: in the work's transaction, through its execution point.
class TCatalogueReader {
public:
    using TRow = std::vector<std::string>;
    using TRows = std::vector<TRow>;
    virtual ~TCatalogueReader() = default;
    // Each column as text ("" for NULL).
    virtual TRows Read(const std::string& sql) = 0;
    // The select once for each of the names, prepared once, every parameter of it
    // (:NAME) set to the name: the rows of them all. A name looked up through an
    // index this way costs a few microseconds; as one of a list of literals, the
    // server's preparing and reading of the list costs several times that.
    virtual TRows ReadEach(const std::string& sql, const std::vector<std::string>& names) = 0;
    // Whether a count is above zero; a probe that fails counts as zero.
    virtual bool Probe(const std::string& sql) = 0;
};

// The objects with a dependency row on :NAME, each with its type once: (the
// name, the dependant, its type). Every read of them uses this one text, so that
// a session asks the server once a name (TAlterSession keeps what it read).
inline constexpr const char* DependentsSQL =
    "select distinct RDB$DEPENDED_ON_NAME, RDB$DEPENDENT_NAME, RDB$DEPENDENT_TYPE from RDB$DEPENDENCIES "
    "where RDB$DEPENDED_ON_NAME = :NAME";

// One edge of what objects read: `reader` reads `read`.
struct TReadEdge {
    enum class TKind {
        ViewRelation,   // a relation in a view's FROM (RDB$VIEW_RELATIONS)
        Dependency,     // a dependency row of a view, a procedure, a function or a package body
        ComputedField,  // the table's computed field `readerField` reads it (`readField` of it, if one)
        ReadsComputed,  // a dependency row that names a table's computed field: `readField` of `read`
    };
    std::string reader, read;
    TKind kind = TKind::ViewRelation;
    int readerType = 0, readType = 0;  // TObjectType codes of a dependency row
    std::string readerField, readField;
    bool operator==(const TReadEdge&) const = default;
};

class TCatalogueReads {
public:
    using TRows = TCatalogueReader::TRows;
    TCatalogueReads(TCatalogueReader& reader, TViewCatalogue& catalogue, TServerVersion server);

    const TServerVersion& Server() const { return server_; }
    // The value between single quotes, each single quote doubled.
    static std::string Literal(const std::string& value);
    // The names as a list of literals for "in (...)".
    static std::string LiteralList(const std::vector<std::string>& names);

    // ---- views and their columns
    bool ViewExists(const std::string& view);
    struct TColumn {
        std::string name;
        std::string baseField;     // empty: an expression
        std::string baseRelation;  // the relation of the view's context it takes baseField from
        std::string fieldSource;   // its domain
        bool operator==(const TColumn&) const = default;
    };
    std::vector<TColumn> Columns(const std::string& relation);
    // The columns of each of these relations in position order, in one read.
    std::map<std::string, std::vector<TColumn>> ColumnsOf(const std::vector<std::string>& relations);
    // The same through any reader (needs nothing of a catalogue).
    static std::map<std::string, std::vector<TColumn>> ColumnsOf(TCatalogueReader& reader,
                                                                 const std::vector<std::string>& relations);
    // A view's columns in order, and its source in the connection's character set.
    struct TStoredView {
        std::string name;
        std::vector<std::string> columns;
        std::string source;
    };
    // Two reads for any number of views, in their order; with ownDomains, also the
    // implicit domains of their expression columns.
    // `columns` (as ColumnsOf gives them) saves reading them again.
    std::vector<TStoredView> StoredViews(const std::vector<std::string>& views, std::set<std::string>* ownDomains = nullptr,
                                         const std::map<std::string, std::vector<TColumn>>* columns = nullptr);
    // The view as a statement with its columns and source: its CREATE VIEW text
    // as the catalogue composes it, or "ALTER VIEW <name> " with the same body.
    enum class TVerb { Create, Alter };
    std::string ViewStatement(const TStoredView& view, TVerb verb) const;
    struct TTypedColumn {
        std::string name;
        TSqlType type;
    };
    std::vector<TTypedColumn> ColumnTypes(const std::string& view);
    // The columns of several views with their types, in position order, in one
    // read; with the relation and field a column is taken from as it is (none for
    // an expression).
    struct TViewColumn {
        std::string name;
        TSqlType type;
        std::string baseRelation, baseField;
    };
    std::map<std::string, std::vector<TViewColumn>> ViewColumnTypes(const std::vector<std::string>& views);
    // The same for each of these relations, in one read.
    std::map<std::string, std::vector<TTypedColumn>> ColumnTypesOf(const std::vector<std::string>& relations);
    // The tables' computed fields that read these relations: the table, the
    // field and its domain, and what it reads (a field of it, if one is named).
    struct TComputedRead {
        std::string table, field, domain, read, readField;
    };
    // `viewDomains`: implicit domains of view columns the caller knows, which are
    // no table's field; their rows are left out before the join, which costs the
    // most (a chain of views has one such row per expression column).
    std::vector<TComputedRead> ComputedFieldsReading(const std::vector<std::string>& relations,
                                                     const std::set<std::string>& viewDomains = {});
    // Parameters and return values of procedures and functions (packaged ones
    // too) typed by a column of these relations (TYPE OF COLUMN), with the
    // domain they point to.
    struct TTypedParameter {
        int routineType = 0;             // TObjectType: Procedure or Function
        std::string package, routine;
        std::string parameter;           // empty: a function's return value
        std::string relation, field, domain;
    };
    std::vector<TTypedParameter> ParametersTypedBy(const std::vector<std::string>& relations);
    // Those of these domains that some relation's field still has.
    std::set<std::string> DomainsInUse(const std::set<std::string>& domains);
    // The statement that compiles a table's computed field again from its own text.
    std::string ComputedFieldStatement(const std::string& table, const std::string& field, const std::string& domain);
    // The view's expression columns whose implicit domain other relations' fields
    // share (views built on it that select them plainly).
    struct TSharedColumn {
        std::string field, domain;
    };
    std::vector<TSharedColumn> SharedExpressionColumns(const std::string& view);
    // The other views with a field of this domain.
    std::vector<std::string> ViewsSharing(const std::string& domain, const std::string& view);

    // ---- what depends on a view
    // A field of the view and the dependant that uses it, each pair once: dependency
    // rows that name a field, the base fields of the views built on it, and the
    // parameters typed by its columns (TYPE OF COLUMN). A CHECK constraint is
    // named by itself, not by the triggers the server made for it.
    struct TUsedField {
        std::string dependant, field;
    };
    std::vector<TUsedField> UsedFields(const std::string& view);
    // The field an implicit domain stands for.
    struct TFieldOwner {
        std::string relation, field;
        bool computed = false;  // a table's computed field, else a view's column
    };
    std::optional<TFieldOwner> FieldOwner(const std::string& domain);
    // Objects with a dependency row on the view: the trigger's relation, or the
    // relation of a field whose implicit domain it is.
    struct TDependantRow {
        std::string name;
        int type = 0;
        std::string triggerRelation, fieldRelation;
    };
    std::vector<TDependantRow> DependantsOf(const std::string& view);
    // What these views, procedures and computed fields of these relations read,
    // read now (what the transaction itself made), by name.
    std::vector<TReadEdge> ReadEdgesOf(const std::vector<std::string>& readers);
    // The views that read these (their FROM and their dependency rows), by name;
    // each a dependency edge of a view (the read's type left out).
    std::vector<TReadEdge> ViewEdgesOn(const std::vector<std::string>& read);

    // ---- what goes with a view
    std::vector<TGrant> Grants(const std::string& view);
    struct TTriggerRow {
        std::string name;
        int type = 0, sequence = 0;
        bool inactive = false;
    };
    // The user's triggers on the relation.
    std::vector<TTriggerRow> TriggersOn(const std::string& relation);
    // Descriptions by view (a view without one is left out).
    std::vector<std::pair<std::string, std::string>> Descriptions(const std::vector<std::string>& views);
    // The descriptions of a relation's columns, by column (those without one left out).
    std::vector<std::pair<std::string, std::string>> ColumnDescriptions(const std::string& relation);

    // ---- texts, in the connection's character set
    std::string TriggerSource(const std::string& trigger);
    std::string ComputedSource(const std::string& domain, const std::string& object);

    // ---- the session and the database
    std::string CurrentUser();
    // The relation's owner (RDB$OWNER_NAME).
    std::string OwnerOf(const std::string& relation);
    std::string ConnectionNumber();
    // CURRENT_USER and CURRENT_CONNECTION, in one answer.
    struct TAttachment {
        std::string user, connection;
    };
    TAttachment Attachment();
    // "ALT$VIEW_..." left by an alteration that did not finish.
    std::vector<std::string> LeftoverTemporaryViews();
    // `base`, with an "A" appended while a procedure, a relation, or a trigger
    // of a relation, has the name: the three probes in that order, none repeated.
    std::string TemporaryName(const std::string& base);

private:
    // A stored text (a source) of the row `from` selects, in the connection's set.
    std::string StoredText(const std::string& column, const std::string& from, const std::string& object);
    std::string ConnectionText(const std::string& utf8, const std::string& object);

    TCatalogueReader& reader_;
    TViewCatalogue& catalogue_;
    TServerVersion server_;
};

} // namespace qv
