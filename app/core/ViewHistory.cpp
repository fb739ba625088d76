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

namespace qv {

namespace {

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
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

const char* const EntryColumns = "id, database_key, view_name, old_ddl, description, charset, changed_at, user_name, "
                                 "new_ddl, state, group_id";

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

} // namespace

std::string TViewHistory::DefaultFolder()
{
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
        dir = env && *env ? env : DefaultFolder();
    }
    path_ = QDir(QString::fromStdString(dir)).filePath(FileName).toStdString();
    static std::atomic<int> counter{0};
    connectionName_ = "qv-history-" + std::to_string(++counter);
}

TViewHistory::~TViewHistory()
{
    if (QSqlDatabase::contains(QString::fromStdString(connectionName_))) {
        {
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

std::string TViewHistory::Open()
{
    if (open_)
        return {};
    const QString name = QString::fromStdString(connectionName_);
    const QString file = QString::fromStdString(path_);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return Failure("created", "the folder " + QFileInfo(file).absolutePath().toStdString() +
                                      " cannot be made");
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QSQLITE", name);
    if (!db.isValid())
        return Failure("opened", "the SQLite driver of Qt is not installed");
    db.setDatabaseName(file);
    db.setConnectOptions(ConnectOptions);
    if (!db.open())
        return Failure("opened", Reason(db.lastError()));
    // A file that is not an SQLite database opens fine and fails on first read.
    QSqlQuery q(db);
    for (const char* sql : SchemaStatements)
        if (!q.exec(sql)) {
            const std::string detail = Reason(q.lastError());
            q = QSqlQuery();
            db.close();
            return Failure("read", detail);
        }
    std::vector<QString> columns;
    if (q.exec("pragma table_info(alteration)"))
        while (q.next())
            columns.push_back(q.value(1).toString());
    for (const auto& [column, sql] : AddedColumns)
        if (std::find(columns.begin(), columns.end(), QString(column)) == columns.end() && !q.exec(sql)) {
            const std::string detail = Reason(q.lastError());
            q = QSqlQuery();
            db.close();
            return Failure("read", detail);
        }
    q.exec("pragma foreign_keys = on");
    // An entry is written twice around each alteration's commit: a write-ahead log
    // without a flush to disk at every commit keeps that cheap. A crash of the
    // machine may lose the last entries, never the file.
    q.exec("pragma journal_mode = wal");
    q.exec("pragma synchronous = normal");
    open_ = true;
    return {};
}

std::string TViewHistory::Store(const THistoryEntry& entry, int64_t* id)
{
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(connectionName_), false);
        if (!db.transaction())
            return Failure("written", Reason(db.lastError()));
        auto fail = [&](const QSqlQuery& q) {
            const std::string detail = Reason(q.lastError());
            db.rollback();
            return Failure("written", detail);
        };
        QSqlQuery q(db);
        q.prepare("insert into alteration (database_key, view_name, old_ddl, description, charset, changed_at, "
                  "user_name, new_ddl, state, group_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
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
        q.addBindValue(entry.group ? QVariant(static_cast<qint64>(entry.group)) : QVariant(QMetaType(QMetaType::LongLong)));
        if (!q.exec())
            return fail(q);
        const qint64 newId = q.lastInsertId().toLongLong();
        QSqlQuery p(db);
        p.prepare("insert into privilege (alteration_id, position, grant_text) values (?, ?, ?)");
        for (size_t i = 0; i < entry.privileges.size(); ++i) {
            p.addBindValue(newId);
            p.addBindValue(static_cast<qint64>(i));
            p.addBindValue(Bytes(entry.privileges[i]));
            if (!p.exec())
                return fail(p);
        }
        if (!db.commit()) {
            const std::string detail = Reason(db.lastError());
            db.rollback();
            return Failure("written", detail);
        }
        if (id)
            *id = newId;
        return {};
    } catch (const std::exception& e) {
        return Failure("written", e.what());
    }
}

std::string TViewHistory::NewGroup(int64_t& group)
{
    group = 0;
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlQuery q(QSqlDatabase::database(QString::fromStdString(connectionName_), false));
        if (!q.exec("select coalesce(max(group_id), 0) + 1 from alteration") || !q.next())
            return Failure("read", Reason(q.lastError()));
        group = q.value(0).toLongLong();
        return {};
    } catch (const std::exception& e) {
        return Failure("read", e.what());
    }
}

std::string TViewHistory::Group(int64_t group, std::vector<THistoryEntry>& out)
{
    out.clear();
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlQuery q(QSqlDatabase::database(QString::fromStdString(connectionName_), false));
        q.prepare("select id from alteration where group_id = ? and state = 'done' order by id");
        q.addBindValue(static_cast<qint64>(group));
        if (!q.exec())
            return Failure("read", Reason(q.lastError()));
        std::vector<int64_t> ids;
        while (q.next())
            ids.push_back(q.value(0).toLongLong());
        for (const int64_t id : ids) {
            THistoryEntry entry;
            if (std::string error = Read(id, entry); !error.empty())
                return error;
            out.push_back(std::move(entry));
        }
        return {};
    } catch (const std::exception& e) {
        return Failure("read", e.what());
    }
}

std::string TViewHistory::MarkDone(int64_t id)
{
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlQuery q(QSqlDatabase::database(QString::fromStdString(connectionName_), false));
        q.prepare("update alteration set state = 'done' where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        return q.exec() ? std::string() : Failure("written", Reason(q.lastError()));
    } catch (const std::exception& e) {
        return Failure("written", e.what());
    }
}

std::string TViewHistory::Drop(int64_t id)
{
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlQuery q(QSqlDatabase::database(QString::fromStdString(connectionName_), false));
        q.prepare("delete from alteration where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        return q.exec() ? std::string() : Failure("written", Reason(q.lastError()));
    } catch (const std::exception& e) {
        return Failure("written", e.what());
    }
}

std::string TViewHistory::Pending(const std::string& databaseKey, std::vector<THistoryEntry>& out)
{
    out.clear();
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlQuery q(QSqlDatabase::database(QString::fromStdString(connectionName_), false));
        q.prepare(QString("select ") + EntryColumns +
                  " from alteration where database_key = ? and state = 'pending' order by id");
        q.addBindValue(Bytes(databaseKey));
        if (!q.exec())
            return Failure("read", Reason(q.lastError()));
        while (q.next()) {
            THistoryEntry e;
            ReadEntry(q, e);
            out.push_back(std::move(e));
        }
        return {};
    } catch (const std::exception& e) {
        return Failure("read", e.what());
    }
}

std::string TViewHistory::List(const std::string& databaseKey, const std::string& viewName,
                               std::vector<THistoryEntry>& out)
{
    out.clear();
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(connectionName_), false);
        QSqlQuery q(db);
        q.prepare(QString::fromStdString(std::string("select ") + EntryColumns +
                                         " from alteration where database_key = ? and state = 'done'" +
                                         (viewName.empty() ? "" : " and view_name = ?") + " order by id desc"));
        q.addBindValue(Bytes(databaseKey));
        if (!viewName.empty())
            q.addBindValue(Bytes(viewName));
        if (!q.exec())
            return Failure("read", Reason(q.lastError()));
        while (q.next()) {
            THistoryEntry e;
            ReadEntry(q, e);
            out.push_back(std::move(e));
        }
        if (q.lastError().isValid())
            return Failure("read", Reason(q.lastError()));
        return {};
    } catch (const std::exception& e) {
        return Failure("read", e.what());
    }
}

std::string TViewHistory::Read(int64_t id, THistoryEntry& out)
{
    out = {};
    try {
        if (std::string error = Open(); !error.empty())
            return error;
        QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(connectionName_), false);
        QSqlQuery q(db);
        q.prepare(QString("select ") + EntryColumns + " from alteration where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        if (!q.exec())
            return Failure("read", Reason(q.lastError()));
        if (!q.next())
            return "The change history " + path_ + " holds no alteration number " + std::to_string(id);
        ReadEntry(q, out);
        QSqlQuery p(db);
        p.prepare("select grant_text from privilege where alteration_id = ? order by position");
        p.addBindValue(static_cast<qint64>(id));
        if (!p.exec())
            return Failure("read", Reason(p.lastError()));
        while (p.next())
            out.privileges.push_back(Text(p.value(0)));
        return {};
    } catch (const std::exception& e) {
        return Failure("read", e.what());
    }
}

} // namespace qv
