#include "tests/app/core/MetadataSnapshot.h"

#include "client/ParamBlock.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "tests/support/LayerTestSupport.h"

#include <algorithm>
#include <iterator>

namespace qv::test {

namespace {

// One read-only snapshot transaction on the database, given to `read`.
template <typename Read> void ReadCommitted(const std::string& database, const std::string& password, Read read)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(database);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    if (!password.empty())
        db.DBParams().SetValue(dpbPassword, password);
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "nowait", "concurrency"});
    db.Open();
    tr.StartTransaction();
    read(db, tr);
    tr.Commit();
    db.Close();
}

} // namespace

std::vector<std::string> SnapshotRows(const std::string& database, const std::string& sql,
                                      const std::string& password)
{
    std::vector<std::string> rows;
    ReadCommitted(database, password, [&](TKDXDatabase& db, TKDXTransaction& tr) { rows = QueryRows(db, tr, sql); });
    return rows;
}

Snapshot TakeSnapshot(const std::string& database, const std::string& password)
{
    // One connection per section would be slow on a server; the sections are few.
    const std::pair<const char*, const char*> sections[] = {
        {"relations", "select trim(RDB$RELATION_NAME), RDB$RELATION_TYPE, RDB$FLAGS, trim(RDB$OWNER_NAME) "
                      "from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
        // As stored (UTF-8 bytes), so that any character set's text compares.
        {"sources", "select trim(RDB$RELATION_NAME), "
                    "cast(RDB$VIEW_SOURCE as blob sub_type text character set OCTETS) from RDB$RELATIONS "
                    "where RDB$VIEW_BLR is not null and coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
        {"descriptions", "select trim(RDB$RELATION_NAME), "
                         "cast(RDB$DESCRIPTION as blob sub_type text character set OCTETS) from RDB$RELATIONS "
                         "where RDB$DESCRIPTION is not null order by 1"},
        {"fields", "select trim(rf.RDB$RELATION_NAME), trim(rf.RDB$FIELD_NAME), rf.RDB$FIELD_POSITION, "
                   "trim(rf.RDB$FIELD_SOURCE), trim(rf.RDB$BASE_FIELD), rf.RDB$VIEW_CONTEXT, f.RDB$FIELD_TYPE, "
                   "f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, f.RDB$FIELD_SCALE, f.RDB$CHARACTER_SET_ID, "
                   "cast(f.RDB$COMPUTED_SOURCE as blob sub_type text character set OCTETS) "
                   "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                   "where coalesce(rf.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
        // Every row; an implicit domain also by the field it stands for.
        {"dependencies", "select trim(d.RDB$DEPENDENT_NAME) || coalesce(' = ' || (select first 1 "
                         "trim(rf.RDB$RELATION_NAME) || '.' || trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf "
                         "where rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME order by rf.RDB$RELATION_NAME), ''), "
                         "d.RDB$DEPENDENT_TYPE, trim(d.RDB$DEPENDED_ON_NAME), d.RDB$DEPENDED_ON_TYPE, "
                         "trim(d.RDB$FIELD_NAME) from RDB$DEPENDENCIES d order by 1, 2, 3, 4, 5"},
        {"view relations", "select trim(RDB$VIEW_NAME), trim(RDB$RELATION_NAME), RDB$VIEW_CONTEXT, "
                           "trim(RDB$CONTEXT_NAME) from RDB$VIEW_RELATIONS order by 1, 3"},
        {"triggers", "select trim(RDB$TRIGGER_NAME), trim(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, "
                     "RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE, RDB$SYSTEM_FLAG, "
                     "cast(RDB$TRIGGER_SOURCE as blob sub_type text character set OCTETS) from RDB$TRIGGERS "
                     "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 or RDB$TRIGGER_NAME starting 'CHECK_' order by 1"},
        {"privileges", "select trim(RDB$USER), trim(RDB$GRANTOR), RDB$PRIVILEGE, RDB$GRANT_OPTION, "
                       "trim(RDB$RELATION_NAME), trim(RDB$FIELD_NAME), RDB$USER_TYPE, RDB$OBJECT_TYPE "
                       "from RDB$USER_PRIVILEGES order by 1, 2, 3, 4, 5, 6, 7, 8"},
        {"procedures", "select trim(RDB$PROCEDURE_NAME), "
                       "cast(RDB$PROCEDURE_SOURCE as blob sub_type text character set OCTETS) "
                       "from RDB$PROCEDURES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
        {"temporary", "select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                      "where RDB$RELATION_NAME starting 'ALT$VIEW_'"},
    };
    Snapshot snapshot;
    ReadCommitted(database, password, [&](TKDXDatabase& db, TKDXTransaction& tr) {
        for (const auto& [name, sql] : sections)
            snapshot[name] = QueryRows(db, tr, sql);
    });
    return snapshot;
}

std::string SnapshotDifference(const Snapshot& before, const Snapshot& after)
{
    std::string text;
    for (const auto& [section, rows] : before) {
        const auto other = after.find(section);
        std::vector<std::string> now = rows, then;
        if (other != after.end())
            then = other->second;
        std::sort(now.begin(), now.end());
        std::sort(then.begin(), then.end());
        std::vector<std::string> lost, gained;
        std::set_difference(now.begin(), now.end(), then.begin(), then.end(), std::back_inserter(lost));
        std::set_difference(then.begin(), then.end(), now.begin(), now.end(), std::back_inserter(gained));
        for (const auto& row : lost)
            text += section + ": lost " + row + "\n";
        for (const auto& row : gained)
            text += section + ": gained " + row + "\n";
    }
    return text;
}

Snapshot WithoutDomainUsage(const Snapshot& full)
{
    Snapshot snapshot = full;
    auto& privileges = snapshot["privileges"];
    privileges.erase(std::remove_if(privileges.begin(), privileges.end(),
                                    [](const std::string& row) {
                                        return row.find("|G     |") != std::string::npos &&
                                               row.find("|RDB$") != std::string::npos;
                                    }),
                     privileges.end());
    return snapshot;
}

Snapshot Kept(const Snapshot& full)
{
    const Snapshot plain = WithoutDomainUsage(full);
    return {{"descriptions", plain.at("descriptions")},
            {"privileges", plain.at("privileges")},
            {"triggers", plain.at("triggers")},
            {"temporary", plain.at("temporary")}};
}

} // namespace qv::test
