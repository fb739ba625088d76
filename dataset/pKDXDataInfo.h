#pragma once
// The metadata information cache: facts about columns that a select statement
// does not deliver (computed, default, domain, primary key), read from the system
// tables once per database name and table and kept for the life of the process.
// Where the database holds the repository table KDX$FIELDS_INFO, each column also
// gets the display label, visibility and formats stored there; a second cache
// reads stored statement texts per dataset number from KDX$DATASETS_INFO.
//
// All callers run on the window's thread; nothing here is locked.

#include "client/ParamBlock.h"
#include "connection/KDXDatabase.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class TKDXCustomDataSet;

struct TpKDXFieldInfo {
    bool IsComputed = false;
    std::string DefaultValue;
    bool IsSimpleType = true;
    std::string DomainName;
    bool DefaultIsEmptyText = false;
    bool WithAdditionalInfo = false;
    std::string DisplayLabel;
    bool Visible = false;
    std::string EditFormat;
    std::string DisplayFormat;
    bool IsTriggered = false;
    TStringList OtherInfo;  // name=value lines of the other repository columns
};

class TpKDXTableInfo {
public:
    std::string DBName;
    std::string TableName;
    std::string PrimaryKeyFields;  // key columns in key order, joined by ";"
    // Column name to facts, in column-position order.
    std::vector<std::pair<std::string, TpKDXFieldInfo>> FieldsInfo;

    // Case-insensitive search; nullptr when absent.
    const TpKDXFieldInfo* FindField(const std::string& column) const;
    // Reads everything from the database, in a transaction of its own.
    void Load(TKDXDatabase& database);
};

struct TpDataSetInfo {
    std::string DBName;
    TStringList SelectSQL, InsertSQL, UpdateSQL, DeleteSQL, RefreshSQL;
    std::string KeyField;
    std::string NameGenerator;
};

class TpKDXTableInfoCollect {
public:
    TpKDXTableInfoCollect();
    ~TpKDXTableInfoCollect();
    TpKDXTableInfoCollect(const TpKDXTableInfoCollect&) = delete;
    TpKDXTableInfoCollect& operator=(const TpKDXTableInfoCollect&) = delete;

    // The column looked up with its double quotes removed and trimmed; nullptr when unknown.
    const TpKDXFieldInfo* GetFieldInfo(TKDXDatabase* database, const std::string& table, const std::string& column);
    // Loads the table on the first request; server errors propagate and nothing is stored.
    TpKDXTableInfo& GetTableInfo(TKDXDatabase& database, const std::string& table);
    TpKDXTableInfo* FindTableInfo(const std::string& dbName, const std::string& table) const;
    void ClearForDatabase(const TKDXDatabase& database) { ClearForName(database.DBName()); }
    void ClearForName(const std::string& dbName);
    bool HasFieldsInfoTable(TKDXDatabase& database);
    bool HasDataSetsInfoTable(TKDXDatabase& database);
    int Count() const { return static_cast<int>(tables_.size()); }

    // Stored statement texts of dataset number id; nullptr for a missing database or id 0.
    const TpDataSetInfo* GetDataSetInfo(TKDXDatabase* database, int id, const std::string& dataSetName = {});
    // Copies the stored texts that have lines and differ into the dataset; returns the entry.
    const TpDataSetInfo* ApplyDataSetInfo(TKDXCustomDataSet& dataSet, int id);

private:
    void Watch(TKDXDatabase& database);
    void DatabaseGone(TKDXDatabase* database);
    std::string& Presence(TKDXDatabase& database);
    TpDataSetInfo LoadDataSetInfo(TKDXDatabase* database, int id, const std::string& dataSetName);

    // Sorted by table name, letter case ignored.
    std::vector<std::unique_ptr<TpKDXTableInfo>> tables_;
    std::map<TKDXDatabase*, std::string> presence_;
    std::map<TKDXDatabase*, std::unique_ptr<TKDXBase>> watchers_;
    std::vector<std::unique_ptr<TKDXBase>> retired_;
    // Sorted by the id's decimal text.
    std::vector<std::pair<std::string, TpDataSetInfo>> dataSets_;
};

// The process-wide caches.
TpKDXTableInfoCollect& TableInfoCache();
inline const TpKDXFieldInfo* GetFieldInfo(TKDXDatabase* database, const std::string& table, const std::string& column)
{
    return TableInfoCache().GetFieldInfo(database, table, column);
}
inline TpKDXTableInfo& GetTableInfo(TKDXDatabase& database, const std::string& table)
{
    return TableInfoCache().GetTableInfo(database, table);
}

} // namespace qv
