/*
 * Reads facts about columns and stored statement texts from the database's own tables and keeps
 * them in two sorted lists, matched by name and database name. A request searches its list first;
 * on a miss the facts are read through statements in a short transaction of their own and inserted
 * at the sorted place. Loading a table asks the same collection whether the repository tables
 * exist, an answer held per database object. Each database that was asked gets a watcher link,
 * whose notice drops the entries when the database goes; a change of a database's name drops them
 * too. Entries must be inserted with the same ordering the searches use.
 */
#include "dataset/pKDXDataInfo.h"

#include "client/KDXError.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// Names go to the server as bind parameters, never inside SQL literals.
const char* const PrimaryKeySQL =
    "select i.rdb$field_name from    rdb$relation_constraints r, rdb$index_segments i where   "
    "r.rdb$relation_name=:T and r.rdb$constraint_type='PRIMARY KEY' and r.rdb$index_name=i.rdb$index_name "
    "order by i.rdb$field_position";
// Load reads these columns by index, so their order is fixed: name, domain, computed source,
// column default, domain default, type, dimensions.
const char* const FieldsSQL =
    "Select R.RDB$FIELD_NAME,R.RDB$FIELD_SOURCE,F.RDB$COMPUTED_BLR, R.RDB$DEFAULT_SOURCE DS,F.RDB$DEFAULT_SOURCE DS1, "
    "F.RDB$FIELD_TYPE, F.RDB$DIMENSIONS from  RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON (R.RDB$FIELD_SOURCE = "
    "F.RDB$FIELD_NAME) where  R.RDB$RELATION_NAME=:T order by R.RDB$FIELD_POSITION";
// Stands in for FieldsSQL when the name has no relation fields, so it fills the same seven places.
// The constant 0 in the third place is not null, and Load therefore marks these output parameters
// as computed.
const char* const ProcedureSQL =
    "Select RDB$PARAMETER_NAME,0,0,0,0, RDB$PARAMETER_TYPE,0 from RDB$PROCEDURE_PARAMETERS WHERE "
    "RDB$PROCEDURE_NAME=:T AND RDB$PARAMETER_TYPE=1 ";
const char* const RepositorySQL = "Select * from KDX$FIELDS_INFO where TABLE_NAME=:T ORDER BY FIELD_NAME";
// A count query delivers a row even when nothing matches, which is why Presence reads its first
// field without testing for the end.
const char* const PresenceSQL =
    "select COUNT(RDB$RELATION_NAME) from RDB$RELATIONS where RDB$FLAGS = 1 and RDB$RELATION_NAME=?RT";
const char* const DataSetSQL = "SELECT * FROM KDX$DATASETS_INFO WHERE DS_ID=:ID";

// Three-way comparison of the upper-cased names: "Orders" and "ORDERS" give 0. This is the sort
// order of tables_, so the searches and the insert there must go on using it.
int CompareCI(const std::string& a, const std::string& b)
{
    const std::string x = UpperCase(a), y = UpperCase(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// A transaction and statements of their own for one load, ended on every path.
class TTemporaryWork {
public:
    // Sets up a read-only transaction that sees committed rows and does not wait on locks. It is
    // not started here but by the first Query.
    explicit TTemporaryWork(TKDXDatabase& database)
    {
        transaction_.SetDefaultDatabase(&database);
        transaction_.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
        database_ = &database;
    }
    // An exception leaving a destructor would end the process, so a failed commit is swallowed.
    // Users declare their statements after this object, and those are therefore destroyed before
    // the commit runs.
    ~TTemporaryWork()
    {
        try {
            if (transaction_.Active())
                transaction_.Commit();
        } catch (...) {
        }
    }
    // The queries handed out point at the transaction inside this object, so it must neither be
    // copied nor outlived by them.
    TTemporaryWork(const TTemporaryWork&) = delete;
    TTemporaryWork& operator=(const TTemporaryWork&) = delete;

    // Hands back a statement with its text set but not run: the caller binds the parameters and
    // executes it.
    std::unique_ptr<TKDXQuery> Query(const std::string& sql)
    {
        if (!transaction_.Active())
            transaction_.StartTransaction();
        auto q = std::make_unique<TKDXQuery>();
        // Trace lines name who asked.
        q->Name = "TableInfoCache";
        q->SetDatabase(database_);
        q->SetTransaction(&transaction_);
        q->SetSQLText(sql);
        return q;
    }

private:
    TKDXDatabase* database_;
    TKDXTransaction transaction_;
};

using TRow = std::vector<std::pair<std::string, std::string>>;

// Strips the keyword and the quotes of a default source text.
std::string DefaultText(const std::string& source)
{
    std::string text = Trim(source);
    // Seven is the length of the word DEFAULT. "DEFAULT 'abc'" becomes "'abc'" here and abc below;
    // "DEFAULT 0" becomes 0. A text of seven characters or fewer has nothing after the keyword and
    // gives an empty result.
    text = text.size() > 7 ? Trim(text.substr(7)) : std::string();
    if (!text.empty() && (text[0] == '\'' || text[0] == '"'))
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    return text;
}

// Fills the repository attributes from the first row whose FIELD_NAME, without trailing blanks,
// equals the column exactly, letter case included. With no such row the info stays as it was.
void Merge(TpKDXFieldInfo& info, const std::vector<TRow>& rows, const std::string& column)
{
    try {
        for (const TRow& row : rows) {
            auto name = std::find_if(row.begin(), row.end(), [](const auto& c) { return c.first == "FIELD_NAME"; });
            if (name == row.end() || TrimRight(name->second) != column)
                continue;
            // PrepareFields tests this mark before it applies anything from here. Without it, the
            // default Visible = false would hide columns the repository does not describe.
            info.WithAdditionalInfo = true;
            // Keys without a branch of their own, FIELD_NAME and TABLE_NAME among them, end up in
            // OtherInfo as name=value lines.
            for (const auto& [key, value] : row) {
                if (key == "DISPLAY_LABEL")
                    info.DisplayLabel = value;
                else if (key == "VISIBLE")
                    info.Visible = Trim(value) == "1";
                else if (key == "EDIT_FORMAT")
                    info.EditFormat = value;
                else if (key == "DISPLAY_FORMAT")
                    info.DisplayFormat = value;
                else if (key == "TRIGGERED")
                    info.IsTriggered = Trim(value) == "1";
                else
                    info.OtherInfo.push_back(key + "=" + value);
            }
            return;
        }
    } catch (...) {
        // Repository attributes are optional: a row that cannot be read adds nothing.
    }
}

} // namespace

// ---------------------------------------------------------------- one table

const TpKDXFieldInfo* TpKDXTableInfo::FindField(const std::string& column) const
{
    // A linear search, because the list keeps column order rather than name order. The pointer
    // refers into this table's entry and ends with it.
    for (const auto& [name, info] : FieldsInfo)
        if (CompareCI(name, column) == 0)
            return &info;
    return nullptr;
}

// TableName must be set before the call. Errors from the key and column queries reach the caller,
// while a failing repository query merely leaves the repository attributes out. A name the server
// does not know yields an empty column list, not an error.
void TpKDXTableInfo::Load(TKDXDatabase& database)
{
    DBName = database.DBName();
    TTemporaryWork work(database);

    auto pk = work.Query(PrimaryKeySQL);
    pk->ParamByName("T").SetAsString(TableName);
    pk->ExecQuery();
    std::string keys;
    while (!pk->Eof()) {
        // Two key columns ID and LINE give "ID;LINE"; Trim takes off the blanks that pad system
        // names.
        keys += (keys.empty() ? "" : ";") + Trim(pk->Fields(0).AsString());
        pk->Next();
    }
    PrimaryKeyFields = keys;

    std::vector<TRow> repository;
    bool haveRepository = false;
    // The first question for a database opens a second short transaction inside Presence while
    // this one is still active; later ones are answered from memory.
    if (TableInfoCache().HasFieldsInfoTable(database)) {
        try {
            auto q = work.Query(RepositorySQL);
            q->ParamByName("T").SetAsString(TableName);
            q->ExecQuery();
            while (!q->Eof()) {
                TRow row;
                for (int i = 0; i < q->Current().Count(); ++i)
                    row.emplace_back(q->Current().Vars(i).Name, q->Fields(i).AsString());
                repository.push_back(std::move(row));
                q->Next();
            }
            // Set after the last row, so a read that breaks off halfway counts as no repository at
            // all, and the rows already collected are dropped below.
            haveRepository = true;
        } catch (const EDatabaseError&) {
            repository.clear();
        }
    }

    FieldsInfo.clear();
    // ALIAS is a name reserved for repository rows that describe select columns by their alias.
    // The system tables are not asked for its columns; the list is built from the repository rows
    // instead.
    if (TableName != "ALIAS") {
        auto q = work.Query(FieldsSQL);
        q->ParamByName("T").SetAsString(TableName);
        q->ExecQuery();
        if (q->Eof()) {
            q = work.Query(ProcedureSQL);
            q->ParamByName("T").SetAsString(TableName);
            q->ExecQuery();
        }
        while (!q->Eof()) {
            TpKDXFieldInfo info;
            const std::string name = Trim(q->Fields(0).AsString());
            info.DomainName = Trim(q->Fields(1).AsString());
            info.IsComputed = !q->Fields(2).IsNull();
            std::string source = Trim(q->Fields(3).AsString());
            // The column's own default goes before the one of its domain.
            if (source.empty())
                source = Trim(q->Fields(4).AsString());
            info.DefaultValue = DefaultText(source);
            // Tells "DEFAULT ''" from no default: both leave DefaultValue empty, but the first has
            // a source text.
            info.DefaultIsEmptyText = !source.empty() && info.DefaultValue.empty();
            const int type = q->Fields(5).IsNull() ? 0 : q->Fields(5).AsInteger();
            const int dimensions = q->Fields(6).IsNull() ? 0 : q->Fields(6).AsInteger();
            // A null type or dimension count was read as 0, which by itself does not make the
            // column less than simple.
            info.IsSimpleType = type != 261 && type != 9 && dimensions == 0;
            if (haveRepository)
                Merge(info, repository, name);
            FieldsInfo.emplace_back(name, std::move(info));
            q->Next();
        }
    } else if (haveRepository) {
        for (const TRow& row : repository) {
            auto field = std::find_if(row.begin(), row.end(), [](const auto& c) { return c.first == "FIELD_NAME"; });
            if (field == row.end())
                continue;
            TpKDXFieldInfo info;
            const std::string name = Trim(field->second);
            // Merge compares against the name with trailing blanks removed, so it gets that form
            // and not the fully trimmed one. If two rows share a name, both entries take the
            // attributes of the first.
            Merge(info, repository, TrimRight(field->second));
            FieldsInfo.emplace_back(name, std::move(info));
        }
    }
}

// ---------------------------------------------------------------- the collection

TpKDXTableInfoCollect& TableInfoCache()
{
    // Built on first use, so the name-change handler is installed no earlier than that.
    static TpKDXTableInfoCollect cache;
    return cache;
}

TpKDXTableInfoCollect::TpKDXTableInfoCollect()
{
    TKDXDatabase::OnDatabaseNameChanged = [this](const std::string& name) { ClearForName(name); };
}

// Databases may outlive the cache, so the handlers that point back to it are taken off before its
// members are destroyed.
TpKDXTableInfoCollect::~TpKDXTableInfoCollect()
{
    TKDXDatabase::OnDatabaseNameChanged = nullptr;
    for (auto& [database, link] : watchers_)
        link->OnDatabaseFree = nullptr;
}

TpKDXTableInfo* TpKDXTableInfoCollect::FindTableInfo(const std::string& dbName, const std::string& table) const
{
    // The list is sorted without regard to letter case: the first entry of that
    // name answers for any spelling of it; the entries after it (other databases)
    // must carry the name exactly.
    auto it = std::lower_bound(tables_.begin(), tables_.end(), table,
                               [](const auto& entry, const std::string& t) { return CompareCI(entry->TableName, t) < 0; });
    if (it == tables_.end() || CompareCI((*it)->TableName, table) != 0)
        return nullptr;
    if ((*it)->DBName == dbName)
        return it->get();
    // The first entry was tested above; the walk stops at the first name that differs, even by
    // letter case alone.
    for (++it; it != tables_.end() && (*it)->TableName == table; ++it)
        if ((*it)->DBName == dbName)
            return it->get();
    return nullptr;
}

// Entries are held by pointer, so the reference survives later inserts. It ends when the entries
// of that database name are cleared.
TpKDXTableInfo& TpKDXTableInfoCollect::GetTableInfo(TKDXDatabase& database, const std::string& table)
{
    // The notices that put links here have returned by now, so the links can be destroyed.
    retired_.clear();
    if (TpKDXTableInfo* found = FindTableInfo(database.DBName(), table))
        return *found;
    auto info = std::make_unique<TpKDXTableInfo>();
    info->TableName = table;
    info->Load(database);
    // Behind entries of the same name, so the entry already in front stays the one FindTableInfo
    // compares without regard to case.
    auto at = std::upper_bound(tables_.begin(), tables_.end(), table,
                               [](const std::string& t, const auto& entry) { return CompareCI(t, entry->TableName) < 0; });
    TpKDXTableInfo& result = **tables_.insert(at, std::move(info));
    Watch(database);
    return result;
}

const TpKDXFieldInfo* TpKDXTableInfoCollect::GetFieldInfo(TKDXDatabase* database, const std::string& table,
                                                          const std::string& column)
{
    if (!database || table.empty())
        return nullptr;
    std::string name = column;
    // A column given as "Price" in double quotes is looked up as Price. The table name is passed
    // on unchanged.
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    return GetTableInfo(*database, table).FindField(Trim(name));
}

// Entries go by name, so two database objects with the same name lose them together. References
// and pointers handed out for them end here.
void TpKDXTableInfoCollect::ClearForName(const std::string& dbName)
{
    std::erase_if(tables_, [&](const auto& entry) { return entry->DBName == dbName; });
    std::erase_if(dataSets_, [&](const auto& entry) { return entry.second.DBName == dbName; });
}

void TpKDXTableInfoCollect::Watch(TKDXDatabase& database)
{
    if (watchers_.count(&database))
        return;
    auto link = std::make_unique<TKDXBase>();
    link->OnDatabaseFree = [this, db = &database](TKDXBase*) { DatabaseGone(db); };
    link->SetDatabase(&database);
    watchers_[&database] = std::move(link);
}

// Reads the name from the database that is going, so it must run while that object can still
// answer. The presence answer goes too, since a later database could be allocated at the same
// address.
void TpKDXTableInfoCollect::DatabaseGone(TKDXDatabase* database)
{
    ClearForDatabase(*database);
    presence_.erase(database);
    // The link is still running its notice: free it at the next request.
    if (auto it = watchers_.find(database); it != watchers_.end()) {
        // Moved out before the erase, which would otherwise destroy the link inside its own
        // callback.
        retired_.push_back(std::move(it->second));
        watchers_.erase(it);
    }
}

// The answer is a short code: "12" with both tables, "1" or "02" with one, "0" with none. It is
// stored after both counts succeed, so a server error leaves the question open for the next
// request.
std::string& TpKDXTableInfoCollect::Presence(TKDXDatabase& database)
{
    auto it = presence_.find(&database);
    if (it != presence_.end())
        return it->second;
    std::string code;
    {
        TTemporaryWork work(database);
        auto q = work.Query(PresenceSQL);
        q->ParamByName("RT").SetAsString("KDX$FIELDS_INFO");
        q->ExecQuery();
        code = q->Fields(0).AsInt64() < 1 ? "0" : "1";
        // The same statement runs a second time with another name, so its first result is closed
        // before that.
        q->Close();
        q->ParamByName("RT").SetAsString("KDX$DATASETS_INFO");
        q->ExecQuery();
        if (q->Fields(0).AsInt64() > 0)
            code += "2";
    }
    Watch(database);
    return presence_[&database] = code;
}

bool TpKDXTableInfoCollect::HasFieldsInfoTable(TKDXDatabase& database)
{
    return Presence(database).find('1') != std::string::npos;
}

bool TpKDXTableInfoCollect::HasDataSetsInfoTable(TKDXDatabase& database)
{
    return Presence(database).find('2') != std::string::npos;
}

// ---------------------------------------------------------------- stored dataset texts

TpDataSetInfo TpKDXTableInfoCollect::LoadDataSetInfo(TKDXDatabase* database, int id, const std::string& dataSetName)
{
    if (id == 0)
        throw EDatabaseError(dataSetName + ".DataSet_ID must be greater 0");
    if (!database)
        throw EDatabaseError(" database not assigned");
    if (!HasDataSetsInfoTable(*database))
        throw EDatabaseError("Table KDX$DATASETS_INFO not exist.");
    TpDataSetInfo info;
    info.DBName = database->DBName();
    TTemporaryWork work(*database);
    auto q = work.Query(DataSetSQL);
    q->ParamByName("ID").SetAsInteger(id);
    q->ExecQuery();
    // An unknown number returns an entry holding just the database name. GetDataSetInfo stores it
    // as well, so the server is not asked again for that number.
    if (q->Eof())
        return info;
    auto text = [&](const char* column) { return q->FieldByName(column).AsString(); };
    info.SelectSQL = SplitLines(text("SELECT_SQL"));
    info.UpdateSQL = SplitLines(text("UPDATE_SQL"));
    info.InsertSQL = SplitLines(text("INSERT_SQL"));
    info.DeleteSQL = SplitLines(text("DELETE_SQL"));
    info.RefreshSQL = SplitLines(text("REFRESH_SQL"));
    info.KeyField = text("KEY_FIELD");
    info.NameGenerator = text("NAME_GENERATOR");
    return info;
}

// The list is ordered by the text of the number, so "10" stands before "9"; both searches compare
// text for that reason. The entries are held by value, so a later insert or clear can invalidate
// the returned pointer.
const TpDataSetInfo* TpKDXTableInfoCollect::GetDataSetInfo(TKDXDatabase* database, int id,
                                                           const std::string& dataSetName)
{
    if (!database || id == 0)
        return nullptr;
    const std::string key = std::to_string(id);
    auto it = std::lower_bound(dataSets_.begin(), dataSets_.end(), key,
                               [](const auto& entry, const std::string& k) { return entry.first < k; });
    // The same number may be stored for several databases; the database name decides.
    for (auto at = it; at != dataSets_.end() && at->first == key; ++at)
        if (at->second.DBName == database->DBName())
            return &at->second;
    if (database->DBName().empty())
        throw EDatabaseError("Can't  get info for " + key + "\n database not assigned");
    TpDataSetInfo info = LoadDataSetInfo(database, id, dataSetName);
    it = std::upper_bound(dataSets_.begin(), dataSets_.end(), key,
                          [](const std::string& k, const auto& entry) { return k < entry.first; });
    it = dataSets_.insert(it, {key, std::move(info)});
    Watch(*database);
    return &it->second;
}

const TpDataSetInfo* TpKDXTableInfoCollect::ApplyDataSetInfo(TKDXCustomDataSet& dataSet, int id)
{
    const TpDataSetInfo* info = GetDataSetInfo(dataSet.Database(), id, dataSet.Name);
    if (!info)
        return nullptr;
    auto apply = [](const TStringList& stored, const TStringList& current, auto set) {
        // An empty stored text leaves the dataset's own statement in place, and an equal one does
        // not call the setter.
        if (!stored.empty() && stored != current)
            set(stored);
    };
    apply(info->SelectSQL, dataSet.SelectSQL(), [&](const TStringList& l) { dataSet.SetSelectSQL(l); });
    apply(info->InsertSQL, dataSet.InsertSQL(), [&](const TStringList& l) { dataSet.SetInsertSQL(l); });
    apply(info->UpdateSQL, dataSet.UpdateSQL(), [&](const TStringList& l) { dataSet.SetUpdateSQL(l); });
    apply(info->DeleteSQL, dataSet.DeleteSQL(), [&](const TStringList& l) { dataSet.SetDeleteSQL(l); });
    apply(info->RefreshSQL, dataSet.RefreshSQL(), [&](const TStringList& l) { dataSet.SetRefreshSQL(l); });
    return info;
}

} // namespace qv
