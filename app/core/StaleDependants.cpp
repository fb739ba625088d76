#include "app/core/StaleDependants.h"

#include "app/core/DependencyGuard.h"
#include "app/core/OwnTransaction.h"
#include "app/core/ViewText.h"
#include "app/core/alter/AlterSession.h"
#include "app/core/alter/CatalogueReads.h"
#include "app/core/alter/MeaningGuard.h"
#include "app/core/alter/StarExpansion.h"

#include "client/KDXError.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <deque>
#include <memory>
#include <set>

namespace qv {

namespace {

int FieldTypeOf(int sqlType)
{
    switch (sqlType) {
    case SQL_TEXT: return rftChar;
    case SQL_VARYING: return rftVarchar;
    case SQL_SHORT: return rftSmallint;
    case SQL_LONG: return rftInteger;
    case SQL_INT64: return rftInt64;
    case SQL_FLOAT: return rftFloat;
    case SQL_DOUBLE: return rftDouble;
    case SQL_D_FLOAT: return rftDFloat;
    case SQL_TIMESTAMP: return rftTimestamp;
    case SQL_TYPE_DATE: return rftDate;
    case SQL_TYPE_TIME: return rftTime;
    case SQL_BLOB: return rftBlob;
    case SQL_BOOLEAN: return rftBoolean;
    default: return -sqlType;  // never equal to a stored code
    }
}

bool IsText(int type) { return type == rftChar || type == rftVarchar || type == rftCString; }
bool IsExact(int type) { return type == rftSmallint || type == rftInteger || type == rftInt64; }

// The form a stored type of Firebird 4 takes when the session binds it to its
// legacy one, as a describe shows it (an INT128 a BIGINT of the same scale).
TColumnType LegacyForm(TColumnType t)
{
    switch (t.type) {
    case rftInt128: t.type = rftInt64; t.length = 8; break;
    case rftDecFloat16:
    case rftDecFloat34: t = TColumnType{rftDouble, 0, 8, 0, -1}; break;
    case rftTimeTz: t = TColumnType{rftTime, 0, 4, 0, -1}; break;
    case rftTimestampTz: t = TColumnType{rftTimestamp, 0, 8, 0, -1}; break;
    default: break;
    }
    return t;
}

// RDB$ names come padded to the column width.
std::string Name(const TKDXXSQLVAR& v) { return TrimRight(v.AsString()); }

// With withParams false a colon in the text is not taken for the start of a parameter. That is
// needed where the statement holds stored source text, which is passed on as it stands.
std::unique_ptr<TKDXQuery> NewQuery(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql,
                                    bool withParams = true)
{
    auto q = std::make_unique<TKDXQuery>();
    q->Name = "StaleDependants";
    q->ParamCheck = withParams;
    q->SetDatabase(&db);
    q->SetTransaction(&tr);
    q->SetSQLText(sql);
    return q;
}

// The line feed keeps pairs apart that would otherwise join to the same text, such as AB with C
// and A with BC. A view is keyed with an empty field.
std::string Key(const std::string& relation, const std::string& field) { return relation + '\n' + field; }

} // namespace

TStaleDependants::TStaleDependants(TKDXDatabase& database) : db_(database)
{
    tr_.Name = "StaleDependants";
    tr_.SetDefaultDatabase(&db_);
    // With nowait a lock conflict is an error at once instead of a wait. Under read committed,
    // each query sees what others have committed by then. RefreshAll changes these settings for
    // its own run and puts the same list back.
    tr_.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
}

TStaleDependants::~TStaleDependants()
{
    // An exception that left a destructor would end the program, so a failed rollback is
    // swallowed.
    try {
        if (tr_.Active())
            tr_.Rollback();
    } catch (...) {
    }
}

std::string TStaleDependants::Quote(const std::string& name) const
{
    // As the server takes names: its reserved words, the dialect (1 upper-cases)
    // and the connection's code page (a single-byte table would turn the bytes
    // of a UTF-8 letter into another letter).
    return db_.Names().Format(name);
}

void TStaleDependants::LoadCharsets()
{
    // The table is read once and kept for the life of the object; later calls cost no query.
    if (!charsets_.empty())
        return;
    auto q = NewQuery(db_, tr_,
                      "select RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER "
                      "from RDB$CHARACTER_SETS");
    q->ExecQuery();
    while (!q->Eof()) {
        TCharsetInfo info{Name(q->Fields(1)), q->Fields(2).IsNull() ? 1 : q->Fields(2).AsInteger()};
        // Check divides byte lengths by this width, so a null, zero or negative value has to
        // become 1.
        if (info.bytesPerChar < 1)
            info.bytesPerChar = 1;
        charsets_[q->Fields(0).AsInteger()] = info;
        q->Next();
    }
}

int TStaleDependants::ConnectionCharset()
{
    // A negative value means the server has not been asked yet. No row or a null is kept as 0, and
    // with 0 Check makes no allowance for the connection's character set.
    if (connectionCharset_ < 0) {
        auto q = NewQuery(db_, tr_,
                          "select MON$CHARACTER_SET_ID from MON$ATTACHMENTS "
                          "where MON$ATTACHMENT_ID = CURRENT_CONNECTION");
        q->ExecQuery();
        connectionCharset_ = q->Eof() || q->Fields(0).IsNull() ? 0 : q->Fields(0).AsInteger();
    }
    return connectionCharset_;
}

std::string TStaleDependants::TypeText(const TColumnType& t) const
{
    TSqlType type;
    type.type = t.type;
    type.subType = t.subType;
    type.length = t.length;
    type.scale = t.scale;
    if (t.charset >= 0 && (IsText(t.type) || t.type == rftBlob)) {
        const auto it = charsets_.find(t.charset);
        type.charset = it == charsets_.end() ? std::to_string(t.charset) : it->second.name;
    }
    const std::string text = TypeSql(type);
    return text.empty() ? "TYPE " + std::to_string(t.type) : text;
}

// A breadth-first search from the view collects the nodes, then a topological sort puts each one
// after the nodes it reads, as far as no circle prevents it. If A reads the view and B reads both
// the view and A, the result is A, B, even when B was found first. The refresh depends on this
// order, because a reader takes its column types from what it reads.
std::vector<TStaleDependants::TNode> TStaleDependants::DependantsInOrder(const std::string& viewName)
{
    // Views read a relation (or one field of it); computed fields on tables read
    // a relation or a field of their own table. View columns that are expressions
    // are recorded as computed fields too: their view covers them.
    static const char* const viewsOnRelation =
        "select distinct d.RDB$DEPENDENT_NAME from RDB$DEPENDENCIES d "
        "join RDB$RELATIONS r on r.RDB$RELATION_NAME = d.RDB$DEPENDENT_NAME "
        "where d.RDB$DEPENDED_ON_NAME = :REL and d.RDB$DEPENDED_ON_TYPE in (0, 1) "
        "and d.RDB$DEPENDENT_TYPE = 1 and r.RDB$VIEW_BLR is not null";
    // The dependency of a computed field is recorded under the name of its field source, not of
    // its table, so the join through RDB$FIELD_SOURCE is what leads back to the table and the
    // field.
    static const char* const computedOnRelation =
        "select distinct rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME from RDB$DEPENDENCIES d "
        "join RDB$RELATION_FIELDS rf on rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME "
        "join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
        "where d.RDB$DEPENDED_ON_NAME = :REL and d.RDB$DEPENDED_ON_TYPE in (0, 1) "
        "and d.RDB$DEPENDENT_TYPE = 3 and r.RDB$VIEW_BLR is null";
    // Added when the source is a computed field. Without it every reader of that field's table
    // would count as a reader of the field.
    const std::string onField = " and d.RDB$FIELD_NAME = :FLD";

    std::vector<TNode> nodes;
    std::map<std::string, int> index;
    std::vector<std::vector<int>> edges;  // read-by: node -> nodes that read it
    struct TSource {
        std::string relation, field;
        int node;  // -1: the view itself
    };
    // The view asked about starts the search as node -1: its readers are wanted, not the view
    // itself.
    std::deque<TSource> pending{{viewName, "", -1}};
    std::set<std::string> searched;

    // Gives each relation and field one node however many paths lead to it, and queues it only
    // when it is first met. The edge is added every time, since the sort has to know each node a
    // reader waits for. Readers of the starting view get no edge for it, because it has no place
    // in the order.
    auto reach = [&](int from, TStaleDependant::TKind kind, const std::string& relation, const std::string& field) {
        const std::string key = Key(relation, field);
        int id;
        if (auto it = index.find(key); it != index.end()) {
            id = it->second;
        } else {
            id = static_cast<int>(nodes.size());
            index[key] = id;
            nodes.push_back({kind, relation, field});
            edges.emplace_back();
            pending.push_back({relation, field, id});
        }
        if (from >= 0)
            edges[static_cast<size_t>(from)].push_back(id);
    };

    while (!pending.empty()) {
        const TSource source = pending.front();
        pending.pop_front();
        // Nodes are queued once each, so this catches the starting view when a circle leads back
        // to it; its readers are not searched again.
        if (!searched.insert(Key(source.relation, source.field)).second)
            continue;
        for (bool views : {true, false}) {
            std::string sql = views ? viewsOnRelation : computedOnRelation;
            if (!source.field.empty())
                sql += onField;
            auto q = NewQuery(db_, tr_, sql);
            q->ParamByName("REL").SetAsString(source.relation);
            if (!source.field.empty())
                q->ParamByName("FLD").SetAsString(source.field);
            q->ExecQuery();
            while (!q->Eof()) {
                if (views)
                    reach(source.node, TStaleDependant::TKind::View, Name(q->Fields(0)), "");
                else
                    reach(source.node, TStaleDependant::TKind::ComputedField, Name(q->Fields(0)), Name(q->Fields(1)));
                q->Next();
            }
        }
    }

    // The ones read by others first; a circular remainder keeps its discovery order.
    std::vector<int> incoming(nodes.size(), 0);
    // Counts for each node the edges that lead to it. The loop below takes off each edge once, so
    // a repeated edge does no harm, and a node is ready when the count reaches 0.
    for (const auto& out : edges)
        for (int to : out)
            ++incoming[static_cast<size_t>(to)];
    std::vector<TNode> ordered;
    std::vector<bool> placed(nodes.size(), false);
    std::deque<int> ready;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (incoming[i] == 0)
            ready.push_back(static_cast<int>(i));
    while (!ready.empty()) {
        const int n = ready.front();
        ready.pop_front();
        placed[static_cast<size_t>(n)] = true;
        ordered.push_back(nodes[static_cast<size_t>(n)]);
        for (int to : edges[static_cast<size_t>(n)])
            if (--incoming[static_cast<size_t>(to)] == 0)
                ready.push_back(to);
    }
    // Nodes in a circle, and those that wait for one, never get down to 0. They are appended here
    // so that they are still checked.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!placed[i])
            ordered.push_back(nodes[i]);
    return ordered;
}

std::vector<TStaleDependants::TStoredColumn> TStaleDependants::StoredColumns(const TNode& node, std::string& source)
{
    const bool isView = node.kind == TStaleDependant::TKind::View;
    std::string sql =
        "select rf.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, "
        "f.RDB$FIELD_SCALE, f.RDB$CHARACTER_SET_ID, f.RDB$CHARACTER_LENGTH, f.RDB$COMPUTED_SOURCE, "
        "r.RDB$VIEW_SOURCE "
        "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
        "join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
        "where rf.RDB$RELATION_NAME = :REL";
    if (!isView)
        sql += " and rf.RDB$FIELD_NAME = :FLD";
    sql += " order by rf.RDB$FIELD_POSITION";
    auto q = NewQuery(db_, tr_, sql);
    q->ParamByName("REL").SetAsString(node.relation);
    if (!isView)
        q->ParamByName("FLD").SetAsString(node.field);
    std::vector<TStoredColumn> stored;
    for (q->ExecQuery(); !q->Eof(); q->Next()) {
        TStoredColumn s;
        s.name = Name(q->Fields(0));
        s.type.type = q->Fields(1).AsInteger();
        s.type.subType = q->Fields(2).IsNull() ? 0 : q->Fields(2).AsInteger();
        s.type.scale = q->Fields(4).IsNull() ? 0 : q->Fields(4).AsInteger();
        if (IsText(s.type.type) || (s.type.type == rftBlob && s.type.subType == 1))
            s.type.charset = q->Fields(5).IsNull() ? 0 : q->Fields(5).AsInteger();
        if (IsText(s.type.type)) {
            const int bpc = charsets_.count(s.type.charset) ? charsets_[s.type.charset].bytesPerChar : 1;
            s.type.length = q->Fields(6).IsNull() ? q->Fields(3).AsInteger() / bpc : q->Fields(6).AsInteger();
        } else if (s.type.type != rftBlob) {
            s.type.length = q->Fields(3).AsInteger();
        }
        source = isView ? q->Fields(8).AsString() : q->Fields(7).AsString();
        stored.push_back(std::move(s));
    }
    return stored;
}

std::vector<TColumnType> TStaleDependants::DescribedTypes(const TNode& node, const std::string& source)
{
    const bool isView = node.kind == TStaleDependant::TKind::View;
    const std::string select = isView ? WithoutCheckOption(source, db_.SQLDialect())
                                      : "select " + source + " from " + Quote(node.relation);
    std::vector<TColumnType> current;
    auto q = NewQuery(db_, tr_, select, false);
    q->Prepare();
    for (int i = 0; i < q->Current().Count(); ++i) {
        const XSQLVAR* v = q->Current().Vars(i).Data();
        TColumnType t;
        t.type = FieldTypeOf(v->sqltype & ~1);
        if (IsText(t.type)) {
            t.charset = v->sqlsubtype & 0xFF;
            const int bpc = charsets_.count(t.charset) ? charsets_[t.charset].bytesPerChar : 1;
            t.length = v->sqllen / bpc;
        } else if (t.type == rftBlob) {
            t.subType = v->sqlsubtype;
            if (t.subType == 1)
                t.charset = v->sqlscale & 0xFF;
        } else {
            t.subType = IsExact(t.type) ? v->sqlsubtype : 0;
            t.scale = v->sqlscale;
            t.length = v->sqllen;
        }
        current.push_back(t);
    }
    q->FreeHandle();
    return current;
}

std::vector<TColumnType> TStaleDependants::CompiledTypes(const TNode& node, const TStaleDependant& dependant)
{
    // The definition sent inside a savepoint, the types it gets read back from the
    // catalogue, the savepoint rolled back: nothing of it stays.
    auto run = [&](const std::string& sql) {
        auto q = NewQuery(db_, tr_, sql, false);
        q->ExecQuery();
    };
    run("SAVEPOINT QV_STALE");
    std::vector<TColumnType> current;
    try {
        run(RefreshStatement(dependant));
        std::string source;
        for (const auto& column : StoredColumns(node, source))
            current.push_back(column.type);
    } catch (...) {
        try {
            run("ROLLBACK TO SAVEPOINT QV_STALE");
        } catch (...) {
            // The caller's transaction is rolled back whole.
        }
        throw;
    }
    run("ROLLBACK TO SAVEPOINT QV_STALE");
    return current;
}

bool TStaleDependants::Check(const TNode& node, TStaleDependant& result)
{
    result = {};
    result.kind = node.kind;
    result.relation = node.relation;
    result.field = node.field;

    std::string source;
    const std::vector<TStoredColumn> stored = StoredColumns(node, source);
    if (stored.empty())
        return false;  // dropped meanwhile
    if (Trim(source).empty()) {
        result.error = "no stored definition";
        return true;
    }

    // Where the session binds Firebird 4's types to their legacy forms, a describe
    // shows an INT128 as a BIGINT: only the catalogue tells the types apart, so
    // the dependant is compiled again (and taken back) to see the types it gets.
    // A user who may not alter it (or a read-only database) leaves the describe,
    // with the stored types seen in their legacy forms too: whether it compiles
    // is the describe's to say.
    const bool bound = TServerVersion::Of(db_).newTypesBound;
    bool compiled = false;
    std::vector<TColumnType> current;
    try {
        if (bound) {
            try {
                current = CompiledTypes(node, result);
                compiled = true;
            } catch (const EKDXError&) {
            }
        }
        if (!compiled)
            current = DescribedTypes(node, source);
    } catch (const EKDXError& e) {
        result.error = e.what();
        return true;
    }

    // Text comes out of a describe in the connection's character set: a described
    // set equal to the connection's says nothing about the stored one.
    const int connection = compiled ? 0 : ConnectionCharset();
    auto same = [&](TColumnType s, TColumnType c) {
        if (bound && !compiled)
            s = LegacyForm(s);
        if (s.type == rftBlob)
            s.scale = c.scale = s.length = c.length = 0;
        if (s.charset != c.charset && connection != 0 && c.charset == connection)
            c.charset = s.charset;
        return s == c;
    };
    if (current.size() != stored.size()) {
        result.columns.push_back({"", std::to_string(stored.size()) + " columns",
                                  std::to_string(current.size()) + " columns"});
        return true;
    }
    for (size_t i = 0; i < stored.size(); ++i)
        if (!same(stored[i].type, current[i]))
            result.columns.push_back({stored[i].name, TypeText(stored[i].type), TypeText(current[i])});
    return !result.columns.empty();
}

TOutcomeOf<std::vector<TStaleDependant>> TStaleDependants::Find(const std::string& viewName)
{
    return Attempt([&] {
        std::vector<TStaleDependant> stale;
        TOwnTransaction transaction(tr_);
        LoadCharsets();
        for (const TNode& node : DependantsInOrder(viewName)) {
            TStaleDependant d;
            if (Check(node, d))
                stale.push_back(std::move(d));
        }
        // Ended by a rollback: a check may have compiled a dependant inside a savepoint.
        return stale;
    });
}

std::string TStaleDependants::RefreshStatement(const TStaleDependant& d, bool writeOutStars)
{
    TOwnTransaction transaction(tr_);
    std::string sql;
    if (d.kind == TStaleDependant::TKind::View) {
        auto q = NewQuery(db_, tr_,
                          "select rf.RDB$FIELD_NAME, r.RDB$VIEW_SOURCE from RDB$RELATION_FIELDS rf "
                          "join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
                          "where rf.RDB$RELATION_NAME = :REL order by rf.RDB$FIELD_POSITION");
        q->ParamByName("REL").SetAsString(d.relation);
        q->ExecQuery();
        std::string columns, source;
        while (!q->Eof()) {
            columns += (columns.empty() ? "" : ", ") + Quote(Name(q->Fields(0)));
            source = q->Fields(1).AsString();
            q->Next();
        }
        source = Trim(source);
        if (writeOutStars) {
            // A star is expanded again by position: written out as the columns the
            // view reads now, by name, it keeps reading them wherever they moved.
            TTransactionReader reader(db_, tr_);
            TStarExpansion::TColumns read;
            // The map kept while its list is walked (a range over a member of a
            // temporary would outlive the temporary).
            auto columnsOf = TCatalogueReads::ColumnsOf(reader, {d.relation});
            for (const auto& column : columnsOf[d.relation])
                if (!column.baseRelation.empty() && !column.baseField.empty())
                    read[column.baseRelation].push_back(column.baseField);
            auto written = TStarExpansion::WriteOut(source, read, db_.Names());
            if (written.changed && written.problems.empty())
                source = std::move(written.text);
        }
        sql = "ALTER VIEW " + Quote(d.relation) + " (" + columns + ") AS\n" + source;
    } else {
        auto q = NewQuery(db_, tr_,
                          "select f.RDB$COMPUTED_SOURCE from RDB$RELATION_FIELDS rf "
                          "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                          "where rf.RDB$RELATION_NAME = :REL and rf.RDB$FIELD_NAME = :FLD");
        q->ParamByName("REL").SetAsString(d.relation);
        q->ParamByName("FLD").SetAsString(d.field);
        q->ExecQuery();
        std::string source = q->Eof() ? std::string() : Trim(q->Fields(0).AsString());
        if (source.empty() || source.front() != '(')
            source = "(" + source + ")";
        sql = "ALTER TABLE " + Quote(d.relation) + " ALTER " + Quote(d.field) + " COMPUTED BY " + source;
    }
    transaction.Commit();
    return sql;
}

void TStaleDependants::RefreshView(const TStaleDependant& d)
{
    // Compiled again, the view must still read the same columns under the same
    // names: its stars written out as what they read (a star that read a column
    // twice cannot be told apart from its neighbours, so the text as stored is
    // the second try), and refused when neither keeps what it meant.
    TTransactionReader reader(db_, tr_);
    const TMeaningGuard guard(TCatalogueReads::ColumnsOf(reader, {d.relation}));
    const auto run = [&](const std::string& sql) { NewQuery(db_, tr_, sql, false)->ExecQuery(); };
    const auto differences = [&] { return guard.Differences(TCatalogueReads::ColumnsOf(reader, {d.relation})); };
    const std::string written = RefreshStatement(d, true);
    const std::string stored = RefreshStatement(d, false);
    if (written != stored) {
        run("SAVEPOINT QV_REFRESH");
        try {
            run(written);
            if (differences().empty())
                return;
        } catch (const EKDXError&) {
        }
        run("ROLLBACK TO SAVEPOINT QV_REFRESH");
    }
    run(stored);
    if (const auto lines = differences(); !lines.empty()) {
        std::string text;
        for (const auto& line : lines)
            text += (text.empty() ? "" : "\n") + line;
        throw EDatabaseError(text + "\nNothing was changed: the refresh was rolled back whole.");
    }
}

TOutcomeOf<std::vector<TStaleDependant>> TStaleDependants::Refresh(const std::string& viewName)
{
    return Attempt([&] { return RefreshAll(viewName); });
}

std::vector<TStaleDependant> TStaleDependants::RefreshAll(const std::string& viewName)
{
    // One transaction, committed once: every stale dependant is compiled again
    // or none is. Each check runs after the steps before it, in the same
    // transaction, so it sees the dependants it reads as they were refreshed.
    std::vector<TStaleDependant> refreshed;
    const auto query = [this](const std::string& sql) {
        TDependencyGuard::TRows rows;
        auto q = NewQuery(db_, tr_, sql, false);
        for (q->ExecQuery(); !q->Eof(); q->Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < q->Current().Count(); ++i)
                row.push_back(q->Fields(i).IsNull() ? std::string() : q->Fields(i).AsString());
            rows.push_back(std::move(row));
        }
        return rows;
    };
    // Snapshot for the guard's two reads; the finding goes back to read committed.
    struct TParams {
        TKDXTransaction& tr;
        ~TParams() { tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"}); }
    } params{tr_};
    tr_.TRParams().Assign({"write", "nowait", "concurrency"});
    TOwnTransaction transaction(tr_);
    const TDependencyGuard::TState before = TDependencyGuard::Read(query);
    TDependencyGuard::TScope scope;
    LoadCharsets();
    for (const TNode& node : DependantsInOrder(viewName)) {
        TStaleDependant d;
        if (!Check(node, d) || !d.error.empty())
            continue;
        if (d.kind == TStaleDependant::TKind::View) {
            scope.relations.insert(d.relation);
            for (const auto& source : TDependencyGuard::FieldSources(query, {d.relation}))
                scope.fieldSources.insert(source);
        } else {
            auto q = NewQuery(db_, tr_, "select RDB$FIELD_SOURCE from RDB$RELATION_FIELDS "
                                        "where RDB$RELATION_NAME = :REL and RDB$FIELD_NAME = :FLD");
            q->ParamByName("REL").SetAsString(d.relation);
            q->ParamByName("FLD").SetAsString(d.field);
            q->ExecQuery();
            if (!q->Eof())
                scope.fieldSources.insert(Name(q->Fields(0)));
        }
        if (d.kind == TStaleDependant::TKind::View)
            RefreshView(d);
        else
            NewQuery(db_, tr_, RefreshStatement(d), false)->ExecQuery();
        refreshed.push_back(std::move(d));
    }
    for (const auto& source : TDependencyGuard::FieldSources(query, scope.relations))
        scope.fieldSources.insert(source);
    const auto lines = TDependencyGuard::Differences(before, TDependencyGuard::Read(query), scope,
                                                     [&](const auto& row) {
                                                         return TDependencyGuard::DependantName(query, row);
                                                     });
    if (!lines.empty()) {
        std::string text;
        for (const auto& line : lines)
            text += (text.empty() ? "" : "\n") + line;
        throw EDatabaseError(text + "\nNothing was changed: the refresh was rolled back whole.");
    }
    transaction.Commit();
    (void)params;
    return refreshed;
}

} // namespace qv
