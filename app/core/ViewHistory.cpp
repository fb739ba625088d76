/*
 * Keeps alterations and their privileges as rows of an SQLite file, reached through one named Qt
 * connection per history object. A public call wraps its work in Guarded, which turns whatever is
 * thrown inside into a failed outcome; the work asks Database for the connection, which opens the
 * file and completes its tables on first use. Work of several dependent statements runs inside
 * Writing, as one transaction. A pending entry is stored first, then either marked done or
 * dropped, and Group and List show done entries only.
 */
#include "app/core/ViewHistory.h"

#include "platform/CharsetText.h"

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
#include <type_traits>

namespace qv {

namespace {

// The length is passed along, so a text with zero bytes in it is stored whole. An empty text
// becomes an empty value rather than null, which the "not null" columns would refuse.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
std::string Text(const QVariant& value)
{
    // A null column gives an empty array and so an empty string.
    const QByteArray bytes = value.toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// SQLite's own words ("file is not a database", "database is locked").
std::string Reason(const QSqlError& error)
{
    // The driver's own words are preferred; an error raised by Qt itself may have none, and then
    // its general text is used.
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.toStdString();
}

const char* const FileName = "history.sqlite";

// Another program of ours holds the lock for a few milliseconds per write; a
// wait this long outlasts any of them on a busy machine, and a file locked by
// something else still reports instead of hanging.
const char* const ConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";

// Each statement has "if not exists", so the whole list can run on a file that has only some of
// the parts. "autoincrement" keeps the number of a deleted alteration from being given again, so a
// number held by a caller never comes to mean another entry. The index matches the filter and the
// order of List.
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
    // Group numbers given out, so that two programs never share one.
    "create table if not exists group_number (id integer primary key)",
};

// Columns added since the first files were written: added to older files on open.
const char* const AddedColumns[][2] = {
    {"state", "alter table alteration add column state text not null default 'done'"},
    {"new_ddl", "alter table alteration add column new_ddl blob"},
    {"group_id", "alter table alteration add column group_id integer"},
    {"writer_pid", "alter table alteration add column writer_pid integer"},
    {"writer_start", "alter table alteration add column writer_start text"},
    {"writer_host", "alter table alteration add column writer_host text"},
    {"writer_attachment", "alter table alteration add column writer_attachment integer"},
};

// ReadEntry takes these columns by position, 0 to 14: a column added, removed or moved here needs
// the same change there.
const char* const EntryColumns = "id, database_key, view_name, old_ddl, description, charset, changed_at, user_name, "
                                 "new_ddl, state, group_id, writer_pid, writer_start, writer_host, writer_attachment";

// Expects q to stand on a row selected with EntryColumns. The privileges are in a table of their
// own and are not touched here.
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
    // Whatever is not "pending" counts as done.
    e.pending = q.value(9).toString() == "pending";
    // The reverse of NullableNumber: a null group comes back as 0, an entry that stands alone.
    e.group = q.value(10).isNull() ? 0 : q.value(10).toLongLong();
    e.writer.processId = q.value(11).toLongLong();
    e.writer.processStart = q.value(12).toString().toStdString();
    e.writer.host = q.value(13).toString().toStdString();
    e.writer.attachment = q.value(14).toLongLong();
}

// Zero means "none" in the fields stored through this and becomes null. An entry with group 0 is
// therefore not matched by "group_id = ?", not even when the value asked for is 0.
QVariant NullableNumber(int64_t value)
{
    return value ? QVariant(static_cast<qint64>(value)) : QVariant(QMetaType(QMetaType::LongLong));
}

// A failure of the history, its message already naming the file.
class THistoryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

bool THistoryEntry::LeftAs(const std::string& text, const std::string& textCharset) const
{
    // In the same character set equal texts have equal bytes, so nothing is converted.
    if (textCharset == charset)
        return text == newDDL;
    // The same characters can have different bytes in two character sets, so each side is decoded
    // with its own before they are compared. An entry without newDDL matches nothing here.
    return !newDDL.empty() && FromConnectionText(text, textCharset) == FromConnectionText(newDDL, charset);
}

bool THistoryEntry::InCharset(const std::string& target, THistoryEntry& out, QString* unfit) const
{
    // The copy carries over what is not converted, such as the number, the group, the time and the
    // database key; the texts are then overwritten one by one. out must not be this entry itself:
    // charset is still read as the source after out.charset has changed.
    out = *this;
    if (target == charset)
        return true;
    out.charset = target;
    auto convert = [&](const std::string& text, std::string& converted) {
        return ToConnectionTextChecked(FromConnectionText(text, charset), target, converted, unfit);
    };
    // The chain stops at the first text that does not fit, so unfit tells of that one and not of a
    // later one. On false, out is a mixture of converted and unconverted texts and is of no use.
    bool fits = convert(viewName, out.viewName) && convert(oldDDL, out.oldDDL) && convert(newDDL, out.newDDL) &&
                convert(description, out.description) && convert(user, out.user);
    for (size_t i = 0; fits && i < privileges.size(); ++i)
        fits = convert(privileges[i], out.privileges[i]);
    return fits;
}

std::string TViewHistory::DefaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Qt gives an empty path when it can determine no such folder.
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return (base + "/IBQuenvale").toStdString();
}

// Only works out the path and the connection's name; neither folder nor file is touched until the
// first call that needs them.
TViewHistory::TViewHistory(const std::string& folder)
{
    std::string dir = folder;
    if (dir.empty()) {
        const char* env = std::getenv("QV_HISTORY_DIR");
        // A variable that is set but empty counts as not set.
        dir = env && *env ? env : DefaultFolder();
    }
    path_ = QDir(QString::fromStdString(dir)).filePath(FileName).toStdString();
    static std::atomic<int> counter{0};
    // Qt keeps connections by name for the whole process, so each history object needs its own:
    // "qv-history-1", then "qv-history-2". The counter is atomic because objects may be made on
    // several threads.
    connectionName_ = "qv-history-" + std::to_string(++counter);
}

TViewHistory::~TViewHistory()
{
    // The connection exists only once Database has got as far as adding it.
    if (QSqlDatabase::contains(QString::fromStdString(connectionName_))) {
        {
            // The handle lives in a block of its own, for removeDatabase must find no handle still
            // using the connection. The argument false keeps database() from opening the file just
            // to close it.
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

// For a statement already prepared and bound; the overload with sql runs a plain text.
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
            // Already worded by Raise, so it passes unchanged. Without this clause the next one
            // would catch it too and put "The change history ... cannot be ..." in front a second
            // time.
            throw;
        } catch (const std::exception& e) {
            // Anything else that fails on the way is named as the history's failure too.
            throw THistoryFailure(Failure(what, e.what()));
        }
    });
}

template <class F>
auto TViewHistory::Writing(QSqlDatabase& db, const char* what, F&& work)
{
    // "begin immediate" takes the write lock now (waiting the busy timeout for it):
    // a deferred transaction that reads first can fail at its first write without
    // waiting, when another program wrote in between.
    QSqlQuery control(db);
    // SQLite has no nested "begin", so work must not call Writing again. This is why callers fetch
    // the connection from Database first: opening a file may run a transaction of its own.
    if (!control.exec("begin immediate"))
        Raise(what, Reason(control.lastError()));
    auto end = [&] {
        // A commit can fail and leave the transaction open. The reason is saved before the
        // rollback, which replaces the last error of control.
        if (!control.exec("commit")) {
            const std::string detail = Reason(control.lastError());
            control.exec("rollback");
            Raise(what, detail);
        }
    };
    try {
        // A void result cannot be held in a variable, so work without a result has its own branch.
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            work();
            end();
        } else {
            // The result is held back until the commit is through: a caller that gets a number
            // from Store knows that its row is in the file.
            auto result = work();
            end();
            return result;
        }
    } catch (...) {
        // Also reached when the commit failed and was rolled back above; this second rollback then
        // finds no transaction, and its error is ignored.
        control.exec("rollback");
        throw;
    }
}

QSqlDatabase TViewHistory::Database(const char* what)
{
    const QString name = QString::fromStdString(connectionName_);
    // Later calls skip the checks of the tables and columns and get the same connection.
    if (open_)
        return QSqlDatabase::database(name, false);
    const QString file = QString::fromStdString(path_);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        Raise(what, "the folder " + QFileInfo(file).absolutePath().toStdString() + " cannot be made");
    // A failed attempt closes the connection but leaves it registered, so the next attempt takes
    // it up again instead of adding a second one under the same name.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase("QSQLITE", name);
    if (!db.isValid())
        Raise(what, "the SQLite driver of Qt is not installed");
    db.setDatabaseName(file);
    // Has to come before open(), which is when the options are read.
    db.setConnectOptions(ConnectOptions);
    if (!db.open())
        Raise(what, Reason(db.lastError()));
    try {
        QSqlQuery q(db);
        // An entry is written twice around each alteration's commit: a write-ahead log
        // without a flush to disk at every commit keeps that cheap, and lets readers
        // and one writer work at once. A crash of the machine may lose the last
        // entries, never the file. Set before the tables, so a new file starts so.
        q.exec("pragma journal_mode = wal");
        // The results of these settings are not checked: a file that refuses one, such as a
        // read-only file, can still be read.
        q.exec("pragma synchronous = normal");
        // SQLite applies foreign keys per connection and ignores this setting inside a
        // transaction, so it is made here on each opening. Drop relies on it: deleting an
        // alteration takes its privileges along through "on delete cascade".
        q.exec("pragma foreign_keys = on");
        // The tables and columns missing from a new or older file; none when it is
        // up to date, which is then only read (it may be read-only).
        auto missing = [&] {
            std::vector<const char*> statements;
            std::vector<QString> tables, columns;
            if (q.exec("select name from sqlite_master where type in ('table', 'index')"))
                while (q.next())
                    tables.push_back(q.value(0).toString());
            // assign replaces the list, so several missing names still give one copy of the
            // statements. When the query above fails, no name is found, all the statements count
            // as missing, and the write that follows reports the failure.
            for (const char* name : {"alteration", "privilege", "alteration_by_view", "group_number"})
                if (std::find(tables.begin(), tables.end(), QString(name)) == tables.end())
                    statements.assign(std::begin(SchemaStatements), std::end(SchemaStatements));
            if (q.exec("pragma table_info(alteration)"))
                while (q.next())
                    columns.push_back(q.value(1).toString());
            // Runs after the schema, since the columns can only be added to an existing table. A
            // new file has no columns yet and gets 4 + 7 = 11 statements. An older file without
            // "state" gets it with the default 'done', so its entries stay in the history.
            for (const auto& [column, sql] : AddedColumns)
                if (std::find(columns.begin(), columns.end(), QString(column)) == columns.end())
                    statements.push_back(sql);
            return statements;
        };
        // A file that is not an SQLite database opens fine and fails on first use.
        // Two programs opening an older file at once add its columns once: the
        // second finds them there once it has the lock.
        if (!missing().empty())
            Writing(db, what, [&] {
                // Asked again under the lock, because another program may have done the work since
                // the first look; the list is then empty and the transaction commits nothing.
                for (const char* sql : missing())
                    Exec(q, sql, what);
            });
    } catch (...) {
        db.close();
        throw;
    }
    // Set last, so that after any failure above the next call goes through the whole opening
    // again.
    open_ = true;
    return db;
}

void TViewHistory::Exec(QSqlQuery& q, const char* sql, const char* what) const
{
    if (!q.exec(sql))
        Raise(what, Reason(q.lastError()));
}

// The entry and its privileges go in as one transaction, so neither is ever seen without the
// other. The number in entry.id is not used; the file gives a new one.
TOutcomeOf<int64_t> TViewHistory::Store(const THistoryEntry& entry)
{
    return Guarded("written", [&] {
        QSqlDatabase db = Database("written");
        THistoryWriter writer = entry.writer;
        // Only a pending entry needs to say who left it. ThisProcess replaces the whole writer, so
        // the attachment given by the caller is put back afterwards.
        if (entry.pending && !writer.processId) {
            writer = THistoryWriter::ThisProcess();
            writer.attachment = entry.writer.attachment;
        }
        return Writing(db, "written", [&] {
            QSqlQuery q(db);
            q.prepare("insert into alteration (database_key, view_name, old_ddl, description, charset, changed_at, "
                      "user_name, new_ddl, state, group_id, writer_pid, writer_start, writer_host, writer_attachment) "
                      "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // The values are bound by position: their order has to follow the column list of the
            // insert.
            q.addBindValue(Bytes(entry.databaseKey));
            q.addBindValue(Bytes(entry.viewName));
            q.addBindValue(Bytes(entry.oldDDL));
            q.addBindValue(Bytes(entry.description));
            q.addBindValue(QString::fromStdString(entry.charset));
            q.addBindValue(entry.time.empty() ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
                                              : QString::fromStdString(entry.time));
            q.addBindValue(Bytes(entry.user));
            q.addBindValue(Bytes(entry.newDDL));
            q.addBindValue(QString(entry.pending ? "pending" : "done"));
            q.addBindValue(NullableNumber(entry.group));
            q.addBindValue(NullableNumber(writer.processId));
            q.addBindValue(QString::fromStdString(writer.processStart));
            q.addBindValue(QString::fromStdString(writer.host));
            q.addBindValue(NullableNumber(writer.attachment));
            Exec(q, "written");
            // Has to be read before the privileges are inserted: SQLite keeps the last row number
            // per connection, and those inserts change it.
            const qint64 newId = q.lastInsertId().toLongLong();
            QSqlQuery p(db);
            p.prepare("insert into privilege (alteration_id, position, grant_text) values (?, ?, ?)");
            // The index is stored as the position, by which the statements are later read back in
            // the same order.
            for (size_t i = 0; i < entry.privileges.size(); ++i) {
                p.addBindValue(newId);
                p.addBindValue(static_cast<qint64>(i));
                p.addBindValue(Bytes(entry.privileges[i]));
                Exec(p, "written");
            }
            return static_cast<int64_t>(newId);
        });
    });
}

TOutcomeOf<int64_t> TViewHistory::NewGroup()
{
    return Guarded("written", [&] {
        QSqlDatabase db = Database("written");
        // Above every number in use or given out, and recorded as given in the same
        // transaction: a program that asks at the same moment gets the next one.
        return Writing(db, "written", [&] {
            QSqlQuery q(db);
            // Each inner maximum is null when its table has nothing to offer, and the outer max
            // would then be null as well, hence the coalesce. With 7 the highest group in use and
            // 9 the highest given out, the result is 10; in an empty file it is 1, so 0 stays free
            // to mean "alone".
            Exec(q, "select max(coalesce((select max(group_id) from alteration), 0), "
                    "coalesce((select max(id) from group_number), 0)) + 1", "written");
            if (!q.next())
                Raise("written", Reason(q.lastError()));
            const qint64 group = q.value(0).toLongLong();
            q.finish();
            QSqlQuery given(db);
            // A number given out is spent, even if no entry is ever stored with it.
            given.prepare("insert into group_number (id) values (?)");
            given.addBindValue(group);
            Exec(given, "written");
            return static_cast<int64_t>(group);
        });
    });
}

TOutcomeOf<std::vector<THistoryEntry>> TViewHistory::Group(int64_t group)
{
    // The numbers are collected first and each entry is then read with its privileges, in the
    // order they were stored. A group without done entries gives an empty list, not a failure.
    return Guarded("read", [&] {
        QSqlQuery q(Database("read"));
        q.prepare("select id from alteration where group_id = ? and state = 'done' order by id");
        q.addBindValue(static_cast<qint64>(group));
        Exec(q, "read");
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
    // One statement is a transaction by itself, so Writing is not needed. A number that is not in
    // the file changes no row and still succeeds, and so does a repeated call.
    return Guarded("written", [&] {
        QSqlQuery q(Database("written"));
        q.prepare("update alteration set state = 'done' where id = ?");
        q.addBindValue(static_cast<qint64>(id));
        Exec(q, "written");
    });
}

TOutcome TViewHistory::Drop(int64_t id)
{
    return Guarded("written", [&] {
        QSqlQuery q(Database("written"));
        // The state is tested in the same statement that deletes, so an entry marked done by then
        // cannot be lost.
        q.prepare("delete from alteration where id = ? and state = 'pending'");
        q.addBindValue(static_cast<qint64>(id));
        Exec(q, "written");
    });
}

TOutcomeOf<std::vector<THistoryEntry>> TViewHistory::Pending(const std::string& databaseKey)
{
    return Guarded("read", [&] {
        QSqlQuery q(Database("read"));
        // Oldest first and without privileges; Read gives an entry of any state with them.
        q.prepare(QString("select ") + EntryColumns +
                  " from alteration where database_key = ? and state = 'pending' order by id");
        q.addBindValue(Bytes(databaseKey));
        Exec(q, "read");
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
        QSqlQuery q(Database("read"));
        // The number of marks depends on viewName, and the second value below is bound under the
        // same condition. The numbers grow as entries are stored, so descending order is newest
        // first.
        q.prepare(QString::fromStdString(std::string("select ") + EntryColumns +
                                         " from alteration where database_key = ? and state = 'done'" +
                                         (viewName.empty() ? "" : " and view_name = ?") + " order by id desc"));
        q.addBindValue(Bytes(databaseKey));
        if (!viewName.empty())
            q.addBindValue(Bytes(viewName));
        Exec(q, "read");
        std::vector<THistoryEntry> entries;
        while (q.next())
            ReadEntry(q, entries.emplace_back());
        // next() gives false at the end of the rows and on a failure alike; the check keeps a list
        // cut short from passing for a complete one.
        if (q.lastError().isValid())
            Raise("read", Reason(q.lastError()));
        return entries;
    });
}

TOutcomeOf<THistoryEntry> TViewHistory::Read(int64_t id)
{
    return Guarded("read", [&] { return ReadEntryWithPrivileges(id); });
}

TOutcomeOf<int64_t> TViewHistory::Adopt(const std::string& key, const std::vector<std::string>& formerKeys)
{
    // The returns below are of type int, so the type is named to make the outcome's value the
    // int64_t that is declared.
    return Guarded("written", [&]() -> int64_t {
        std::vector<std::string> keys;
        // Empty keys, the new key itself and repeats are left out: for key "K" and former keys "",
        // "K", "a", "a" only "a" remains. With nothing left, the file is not even opened.
        for (const auto& former : formerKeys)
            if (!former.empty() && former != key && std::find(keys.begin(), keys.end(), former) == keys.end())
                keys.push_back(former);
        if (keys.empty())
            return 0;
        std::string marks;
        // One mark per key, "?, ?" for two: only the marks go into the SQL text, the keys
        // themselves are bound.
        for (size_t i = 0; i < keys.size(); ++i)
            marks += i ? ", ?" : "?";
        QSqlDatabase db = Database("written");
        // Looked for first: a history with nothing to move is only read.
        QSqlQuery q(db);
        q.prepare(QString::fromStdString("select count(*) from alteration where database_key in (" + marks + ")"));
        for (const auto& former : keys)
            q.addBindValue(Bytes(former));
        Exec(q, "read");
        if (!q.next() || q.value(0).toLongLong() == 0)
            return 0;
        // Ends the read of the count, so the update starts a transaction of its own and sees the
        // file as it is by then.
        q.finish();
        q.prepare(QString::fromStdString("update alteration set database_key = ? where database_key in (" + marks +
                                         ")"));
        // The new key is bound first, for its mark stands in "set", before those of the list.
        q.addBindValue(Bytes(key));
        for (const auto& former : keys)
            q.addBindValue(Bytes(former));
        Exec(q, "written");
        // Counts alterations, pending ones included.
        return q.numRowsAffected();
    });
}

std::string TViewHistory::LocalTime(const std::string& time)
{
    QDateTime utc = QDateTime::fromString(QString::fromStdString(time), Qt::ISODate);
    if (!utc.isValid())
        return time;
    const QDateTime local = utc.toLocalTime();
    // The offset is the one in force at that time, not today's, so entries from summer and winter
    // can differ.
    const int offset = local.offsetFromUtc();
    // The sign is taken off here and written separately, so that the division and the remainder
    // stay positive: -12600 seconds give 210 minutes, then " -" and "03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString("yyyy-MM-dd HH:mm:ss").toStdString() + (offset < 0 ? " -" : " +") +
           QString("%1:%2").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0')).toStdString();
}

// Shared by Read and Group, which call it inside Guarded, so it may throw.
THistoryEntry TViewHistory::ReadEntryWithPrivileges(int64_t id)
{
    QSqlDatabase db = Database("read");
    QSqlQuery q(db);
    q.prepare(QString("select ") + EntryColumns + " from alteration where id = ?");
    q.addBindValue(static_cast<qint64>(id));
    Exec(q, "read");
    // Thrown directly, since the file itself was read without trouble and the wording of Raise,
    // "cannot be read", would not fit.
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
