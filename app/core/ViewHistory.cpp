/*
 * Stores view alterations and their GRANT statements in two SQLite tables through Qt's SQL
 * classes. The public calls run their work inside Guarded, which turns exceptions into outcomes,
 * and reach the file through Database, which opens it and brings its tables up to date on first
 * use. An entry is written by Store, usually as pending, and then either MarkDone or Drop settles
 * it. List and Group show only done entries, Pending only the unsettled ones, while Read takes an
 * entry in either state.
 */
#include "app/core/ViewHistory.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace qv {

namespace {

// Bound as a byte array, the text is stored as a blob and passes through no character set
// conversion. The explicit length keeps zero bytes too.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
// A NULL column gives an empty string, as new_ddl does for rows written before that column
// existed.
std::string Text(const QVariant& value)
{
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// SQLite's own words ("file is not a database", "database is locked").
std::string Reason(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.toStdString();
}

const char* const FileName = "history.sqlite";

// Kept short: a file locked by another program of ours should report, not hang.
const char* const ConnectOptions = "QSQLITE_BUSY_TIMEOUT=500";

// Run at every opening, hence "if not exists". A new file also starts without state, new_ddl and
// group_id, which Database adds right afterwards from AddedColumns. The index serves List and
// Pending, which filter by database_key first.
const char* const SchemaStatements[] = {
    "create table if not exists alteration ("
    " id integer primary key autoincrement,"
    " database_key blob not null, view_name blob not null,"
    " old_ddl blob not null, description blob, charset text,"
    " changed_at text not null, user_name blob)",
    "create table if not exists privilege ("
    " alteration_id integer not null references alteration(id) on delete cascade,"
    " position integer not null, grant_text blob not null,"
    " primary key (alteration_id, position))",
    "create index if not exists alteration_by_view on alteration (database_key, view_name, id)",
};

// Columns added since the first files were written: added to older files on open.
const char* const AddedColumns[][2] = {
    {"state", "alter table alteration add column state text not null default 'done'"},
    {"new_ddl", "alter table alteration add column new_ddl blob"},
    {"group_id", "alter table alteration add column group_id integer"},
};

// ReadEntry reads these by position, 0 for id up to 10 for group_id, so a change of order or a new
// column must be made in both places.
const char* const EntryColumns = "id, database_key, view_name, old_ddl, description, charset, changed_at, user_name, "
                                 "new_ddl, state, group_id";

// Expects the query to stand on a row selected with EntryColumns. The privileges live in the other
// table and are left untouched here.
void ReadEntry(const QSqlQuery& q, THistoryEntry& e)
{
    e.id = q.value(0).toLongLong();
    e.databaseKey = Text(q.value(1));
    e.viewName = Text(q.value(2));
    e.oldDDL = Text(q.value(3));
    e.description = Text(q.value(4));
    e.charset = q.value(5).toString().toStdString();
    e.time = q.value(6).toString().toStdString();
    e.user = Text(q.value(7));
    e.newDDL = Text(q.value(8));
    e.pending = q.value(9).toString() == "pending";
    e.group = q.value(10).isNull() ? 0 : q.value(10).toLongLong();
}

// A failure of the history, its message already naming the file.
class THistoryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

std::string TViewHistory::DefaultFolder()
{
    // The generic location carries no application name, so programs with different names share one
    // history.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return (base + "/IBQuenvale").toStdString();
}

TViewHistory::TViewHistory(const std::string& folder)
{
    std::string dir = folder;
    if (dir.empty()) {
        const char* env = std::getenv("QV_HISTORY_DIR");
        // A variable that is set but empty counts as unset. Nothing is created on disk here; that
        // waits for the first call of Database.
        dir = env && *env ? env : DefaultFolder();
    }
    path_ = QDir(QString::fromStdString(dir)).filePath(FileName).toStdString();
    // Qt keeps its connections in one registry for the whole process, so each object needs a name
    // of its own: the first gets qv-history-1, the next qv-history-2.
    static std::atomic<int> counter{0};
    connectionName_ = "qv-history-" + std::to_string(++counter);
}

TViewHistory::~TViewHistory()
{
    if (QSqlDatabase::contains(QString::fromStdString(connectionName_))) {
        {
            // The inner block destroys this handle before removeDatabase, which must not run while
            // a copy of the connection is still in use. The false argument keeps the lookup from
            // opening the file again.
            QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(connectionName_), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(QString::fromStdString(connectionName_));
    }
}

std::string TViewHistory::Failure(const std::string& what, const std::string& detail) const
{
    return "The change history " + path_ + " cannot be " + what + ": " + detail;
}

void TViewHistory::Raise(const std::string& what, const std::string& detail) const
{
    throw THistoryFailure(Failure(what, detail));
}

void TViewHistory::Exec(QSqlQuery& q, const char* what) const
{
    if (!q.exec())
        Raise(what, Reason(q.lastError()));
}

template <class F>
auto TViewHistory::Guarded(const char* what, F&& work)
{
    return Attempt([&] {
        try {
            return work();
        } catch (const THistoryFailure&) {
            // Passed on as it is, so the message is not wrapped twice: a Store that fails on
            // opening says "cannot be opened", not "cannot be written: ... cannot be opened".
            throw;
        } catch (const std::exception& e) {
            // Anything else that fails on the way is named as the history's failure too.
            throw THistoryFailure(Failure(what, e.what()));
        }
    });
}

QSqlDatabase TViewHistory::Database()
{
    const QString name = QString::fromStdString(connectionName_);
    if (open_)
        return QSqlDatabase::database(name, false);
    const QString file = QString::fromStdString(path_);
    // SQLite creates a missing file but not a missing folder. mkpath also succeeds when the folder
    // is already there.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        Raise("created", "the folder " + QFileInfo(file).absolutePath().toStdString() + " cannot be made");
    // After a failed attempt the name is still registered, so the retry takes that connection
    // instead of adding a second one under the same name.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QSQLITE", name);
    if (!db.isValid())
        Raise("opened", "the SQLite driver of Qt is not installed");
    db.setDatabaseName(file);
    // Connection options take effect only when set before open.
    db.setConnectOptions(ConnectOptions);
    if (!db.open())
        Raise("opened", Reason(db.lastError()));
    // A file that is not an SQLite database opens fine and fails on first read.
    QSqlQuery q(db);
    // The error text is copied before the query is reset, and the query is reset before the close
    // so that no statement holds the connection. open_ stays false, so the next call starts from
    // the beginning.
    auto failRead = [&] {
        const std::string detail = Reason(q.lastError());
        q = QSqlQuery();
        db.close();
        Raise("read", detail);
    };
    for (const char* sql : SchemaStatements)
        if (!q.exec(sql))
            failRead();
    std::vector<QString> columns;
    if (q.exec("pragma table_info(alteration)"))
        while (q.next())
            columns.push_back(q.value(1).toString());
    // SQLite has no "add column if not exists", so the existing names are compared first. Rows of
    // an older file get the state 'done' by default and so still appear in List.
    for (const auto& [column, sql] : AddedColumns)
        if (std::find(columns.begin(), columns.end(), QString(column)) == columns.end() && !q.exec(sql))
            failRead();
    // SQLite sets this per connection and has it off by default. Without it, Drop would leave the
    // entry's privilege rows behind.
    q.exec("pragma foreign_keys = on");
    // An entry is written twice around each alteration's commit: a write-ahead log
    // without a flush to disk at every commit keeps that cheap. A crash of the
    // machine may lose the last entries, never the file.
    q.exec("pragma journal_mode = wal");
    q.exec("pragma synchronous = normal");
    // Set last, so a failure in any checked step above makes the next call repeat the whole
    // opening.
    open_ = true;
    return db;
}

TOutcomeOf<int64_t> TViewHistory::Store(const THistoryEntry& entry)
{
    return Guarded("written", [&] {
        QSqlDatabase db = Database();
        // The entry and its privileges go in as one transaction, so a failure halfway leaves
        // neither.
        if (!db.transaction())
            Raise("written", Reason(db.lastError()));
        auto exec = [&](QSqlQuery& q) {
            if (q.exec())
                return;
            const std::string detail = Reason(q.lastError());
            // Without the rollback the connection would stay inside this transaction, and the next
            // Store could not begin its own.
            db.rollback();
            Raise("written", detail);
        };
        QSqlQuery q(db);
        q.prepare("insert into alteration (database_key, view_name, old_ddl, description, charset, changed_at, "
                  "user_name, new_ddl, state, group_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The placeholders are filled by position, so these calls must keep the order of the
        // column list above.
        q.addBindValue(Bytes(entry.databaseKey));
        q.addBindValue(Bytes(entry.viewName));
        q.addBindValue(Bytes(entry.oldDDL));
        q.addBindValue(Bytes(entry.description));
        q.addBindValue(QString::fromStdString(entry.charset));
        q.addBindValue(entry.time.empty()
                           ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
                           : QString::fromStdString(entry.time));
        q.addBindValue(Bytes(entry.user));
        q.addBindValue(Bytes(entry.newDDL));
        q.addBindValue(QString(entry.pending ? "pending" : "done"));
        // Group 0 is stored as NULL, which max() in NewGroup ignores and which no comparison in
        // Group matches.
        q.addBindValue(entry.group ? QVariant(static_cast<qint64>(entry.group)) : QVariant(QMetaType(QMetaType::LongLong)));
        exec(q);
        // Must be read before the privileges are inserted, because each further insert on the
        // connection replaces the last row id.
        const qint64 newId = q.lastInsertId().toLongLong();
        QSqlQuery p(db);
        p.prepare("insert into privilege (alteration_id, position, grant_text) values (?, ?, ?)");
        // The index becomes the position, which ReadEntryWithPrivileges sorts by to return the
        // statements in their original order.
        for (size_t i = 0; i < entry.privileges.size(); ++i) {
            p.addBindValue(newId);
            p.addBindValue(static_cast<qint64>(i));
            p.addBindValue(Bytes(entry.privileges[i]));
            exec(p);
        }
        if (!db.commit()) {
            // Copied before the rollback, which may replace the connection's last error.
            const std::string detail = Reason(db.lastError());
            db.rollback();
            Raise("written", detail);
        }
        return static_cast<int64_t>(newId);
    });
}

TOutcomeOf<int64_t> TViewHistory::NewGroup()
{
    return Guarded("read", [&] {
        QSqlQuery q(Database());
        // Without any group max() is NULL and the result is 1; with groups 1 and 4 it is 5. The
        // number is not reserved: it counts as taken only once Store has written an entry with it.
        if (!q.exec("select coalesce(max(group_id), 0) + 1 from alteration") || !q.next())
            Raise("read", Reason(q.lastError()));
        return static_cast<int64_t>(q.value(0).toLongLong());
    });
}

TOutcomeOf<std::vector<THistoryEntry>> TViewHistory::Group(int64_t group)
{
    return Guarded("read", [&] {
        QSqlQuery q(Database());
        q.prepare("select id from alteration where group_id = ? and state = 'done' order by id");
        q.addBindValue(static_cast<qint64>(group));
        Exec(q, "read");
        // The ids are collected first, then each entry is read with queries of its own. The oldest
        // comes first, and an unknown group gives an empty list.
        std::vector<int64_t> ids;
        while (q.next())
            ids.push_back(q.value(0).toLongLong());
        std::vector<THistoryEntry> entries;
        for (const int64_t id : ids)
            entries.push_back(ReadEntryWithPrivileges(id));
        return entries;
    });
}

TOutcome TViewHistory::MarkDone(int64_t id)
{
    return Guarded("written", [&] {
        QSqlQuery q(Database());
        // An id without a row changes nothing and still counts as success.
        q.prepare("update alteration set state = 'done' where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        Exec(q, "written");
    });
}

TOutcome TViewHistory::Drop(int64_t id)
{
    return Guarded("written", [&] {
        QSqlQuery q(Database());
        // The privilege rows go with the entry through the cascade. The state is not checked, so a
        // done entry would be deleted as well.
        q.prepare("delete from alteration where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        Exec(q, "written");
    });
}

TOutcomeOf<std::vector<THistoryEntry>> TViewHistory::Pending(const std::string& databaseKey)
{
    return Guarded("read", [&] {
        QSqlQuery q(Database());
        q.prepare(QString("select ") + EntryColumns +
                  " from alteration where database_key = ? and state = 'pending' order by id");
        q.addBindValue(Bytes(databaseKey));
        Exec(q, "read");
        // The oldest comes first, and the privileges of these entries stay empty; Read fetches
        // them by id.
        std::vector<THistoryEntry> entries;
        while (q.next())
            ReadEntry(q, entries.emplace_back());
        return entries;
    });
}

TOutcomeOf<std::vector<THistoryEntry>> TViewHistory::List(const std::string& databaseKey,
                                                         const std::string& viewName)
{
    return Guarded("read", [&] {
        QSqlQuery q(Database());
        q.prepare(QString::fromStdString(std::string("select ") + EntryColumns +
                                         " from alteration where database_key = ? and state = 'done'" +
                                         (viewName.empty() ? "" : " and view_name = ?") + " order by id desc"));
        q.addBindValue(Bytes(databaseKey));
        // The second placeholder exists only when a view is named, so this condition must match
        // the one in the query text.
        if (!viewName.empty())
            q.addBindValue(Bytes(viewName));
        Exec(q, "read");
        std::vector<THistoryEntry> entries;
        while (q.next())
            ReadEntry(q, entries.emplace_back());
        // next() returns false at the end of the rows and on an error alike; only lastError tells
        // a complete list from one cut short.
        if (q.lastError().isValid())
            Raise("read", Reason(q.lastError()));
        return entries;
    });
}

TOutcomeOf<THistoryEntry> TViewHistory::Read(int64_t id)
{
    return Guarded("read", [&] { return ReadEntryWithPrivileges(id); });
}

// Shared by Read and Group. It raises on failure, so it must be called inside Guarded.
THistoryEntry TViewHistory::ReadEntryWithPrivileges(int64_t id)
{
    QSqlDatabase db = Database();
    QSqlQuery q(db);
    q.prepare(QString("select ") + EntryColumns + " from alteration where id = ?");
    q.addBindValue(static_cast<qint64>(id));
    Exec(q, "read");
    // A missing row is no failure of the file, so the message is built here rather than by Raise.
    if (!q.next())
        throw THistoryFailure("The change history " + path_ + " holds no alteration number " + std::to_string(id));
    THistoryEntry entry;
    ReadEntry(q, entry);
    QSqlQuery p(db);
    p.prepare("select grant_text from privilege where alteration_id = ? order by position");
    p.addBindValue(static_cast<qint64>(id));
    Exec(p, "read");
    while (p.next())
        entry.privileges.push_back(Text(p.value(0)));
    return entry;
}

} // namespace qv
