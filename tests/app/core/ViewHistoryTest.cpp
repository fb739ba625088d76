// The local change history: what goes in comes back byte for byte, newest
// first, per database and view; a corrupt, locked or unreachable file gives a
// failed outcome whose message names the file and what could not be done, never
// an exception; several programs writing at once lose and mix nothing; a pending
// entry knows its writer; entries filed under an older key are adopted. Every
// history lives in the test's own temporary folder.
#include "app/core/ViewHistory.h"

#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

using namespace qv;
using namespace qv::test;

namespace {

std::string NewFolder()
{
    const std::string dir = TempPath(".history");
    std::filesystem::create_directories(dir);
    return dir;
}

THistoryEntry Entry(const std::string& db, const std::string& view, const std::string& ddl)
{
    THistoryEntry e;
    e.databaseKey = db;
    e.viewName = view;
    e.oldDDL = ddl;
    e.charset = "WIN1251";
    e.user = "SYSDBA";
    return e;
}

} // namespace

TEST(ViewHistory, StoresAndReadsBackPerDatabaseAndView)
{
    const std::string folder = NewFolder();
    // WIN1251 bytes, quotes and a NUL: kept as bytes, never re-encoded.
    const char raw[] = "CREATE VIEW \"\xC2\xE8\xE4\" (A) AS\nselect 'it''s' from T\0x";
    const std::string cyrillicDDL(raw, sizeof raw - 1);
    int64_t first = 0, second = 0, third = 0;
    {
        TViewHistory history(folder);
        THistoryEntry e = Entry("/data/one.fdb", "V", cyrillicDDL);
        e.description = "\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5";
        e.privileges = {"GRANT SELECT ON V TO PUBLIC", "GRANT INSERT, UPDATE ON V TO \"joe\" WITH GRANT OPTION"};
        e.time = "2026-01-02T03:04:05Z";
        auto stored = history.Store(e);
        ASSERT_TRUE(stored) << stored.Message;
        first = stored.Value;
        stored = history.Store(Entry("/data/one.fdb", "V", "CREATE VIEW V (A) AS select 2 from T"));
        ASSERT_TRUE(stored) << stored.Message;
        second = stored.Value;
        stored = history.Store(Entry("/data/one.fdb", "W", "CREATE VIEW W (A) AS select 3 from T"));
        ASSERT_TRUE(stored) << stored.Message;
        third = stored.Value;
        ASSERT_TRUE(history.Store(Entry("Quenvale", "V", "CREATE VIEW V (A) AS select 4 from T")));
    }
    // A new object on the same folder sees what the first one stored.
    TViewHistory history(folder);
    auto listed = history.List("/data/one.fdb", "V");
    ASSERT_TRUE(listed) << listed.Message;
    std::vector<THistoryEntry> list = listed.Value;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, second);  // newest first
    EXPECT_EQ(list[1].id, first);
    EXPECT_EQ(list[1].oldDDL, cyrillicDDL);
    EXPECT_TRUE(list[1].privileges.empty());  // List leaves them to Read
    // Store stamps the time when the caller gives none.
    EXPECT_EQ(list[0].time.size(), 20u) << list[0].time;
    EXPECT_EQ(list[0].time.back(), 'Z');

    EXPECT_EQ(history.List("/data/one.fdb", "").Value.size(), 3u);
    list = history.List("Quenvale", "").Value;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].databaseKey, "Quenvale");
    listed = history.List("/data/none.fdb", "V");
    ASSERT_TRUE(listed) << listed.Message;
    EXPECT_TRUE(listed.Value.empty());

    const auto found = history.Read(first);
    ASSERT_TRUE(found) << found.Message;
    const THistoryEntry& read = found.Value;
    EXPECT_EQ(read.databaseKey, "/data/one.fdb");
    EXPECT_EQ(read.viewName, "V");
    EXPECT_EQ(read.oldDDL, cyrillicDDL);
    EXPECT_EQ(read.description, "\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5");
    EXPECT_EQ(read.privileges, (std::vector<std::string>{"GRANT SELECT ON V TO PUBLIC",
                                                         "GRANT INSERT, UPDATE ON V TO \"joe\" WITH GRANT OPTION"}));
    EXPECT_EQ(read.time, "2026-01-02T03:04:05Z");
    EXPECT_EQ(read.user, "SYSDBA");
    EXPECT_EQ(read.charset, "WIN1251");

    const auto missing = history.Read(third + 100);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.Message.find("no alteration"), std::string::npos) << missing.Message;
}

TEST(ViewHistory, UnusableFileGivesAMessageNamingIt)
{
    // Not an SQLite file.
    const std::string corrupt = NewFolder();
    std::ofstream(corrupt + "/history.sqlite") << std::string(4096, '\x5a');
    // The folder's place is taken by a plain file.
    const std::string blocked = TempPath(".notafolder");
    std::ofstream(blocked) << "x";

    for (const std::string& folder : {corrupt, blocked + "/sub"}) {
        SCOPED_TRACE(folder);
        TViewHistory history(folder);
        // The message says what could not be done: a write is not reported as a read.
        const auto stored = history.Store(Entry("/data/one.fdb", "V", "CREATE VIEW V AS select 1 from T"));
        EXPECT_FALSE(stored);
        EXPECT_EQ(stored.Message.rfind("The change history " + history.FilePath() + " cannot be written: ", 0), 0u)
            << stored.Message;
        EXPECT_FALSE(history.NewGroup());
        const auto listed = history.List("/data/one.fdb", "V");
        EXPECT_FALSE(listed);
        EXPECT_EQ(listed.Message.rfind("The change history " + history.FilePath() + " cannot be read: ", 0), 0u)
            << listed.Message;
        EXPECT_FALSE(history.Read(1));
    }
    // The corrupt file is left as it was, for the user to look at.
    EXPECT_EQ(std::filesystem::file_size(corrupt + "/history.sqlite"), 4096u);
}

TEST(ViewHistory, LockedFileReportsAndRecoversOnceReleased)
{
    const std::string folder = NewFolder();
    TViewHistory history(folder);
    ASSERT_TRUE(history.Store(Entry("k", "V", "CREATE VIEW V AS select 1 from T")));
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other-holder");
        other.setDatabaseName(QString::fromStdString(history.FilePath()));
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec("begin exclusive"));
        const auto locked = history.Store(Entry("k", "V", "CREATE VIEW V AS select 2 from T"));
        EXPECT_FALSE(locked);
        EXPECT_NE(locked.Message.find("locked"), std::string::npos) << locked.Message;
        EXPECT_NE(locked.Message.find(history.FilePath()), std::string::npos) << locked.Message;
        ASSERT_TRUE(lock.exec("rollback"));
        lock = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase("other-holder");
    EXPECT_TRUE(history.Store(Entry("k", "V", "CREATE VIEW V AS select 3 from T")));
    const auto listed = history.List("k", "V");
    ASSERT_TRUE(listed) << listed.Message;
    ASSERT_EQ(listed.Value.size(), 2u);
    EXPECT_EQ(listed.Value[0].oldDDL, "CREATE VIEW V AS select 3 from T");
}

TEST(ViewHistory, FolderFromTheEnvironmentOrTheUsersDataFolder)
{
    const std::string folder = NewFolder();
    ::setenv("QV_HISTORY_DIR", folder.c_str(), 1);
    EXPECT_EQ(TViewHistory().FilePath(), folder + "/history.sqlite");
    ::unsetenv("QV_HISTORY_DIR");
    EXPECT_EQ(TViewHistory().FilePath(), TViewHistory::DefaultFolder() + "/history.sqlite");
    const std::string fallback = TViewHistory::DefaultFolder();
    EXPECT_EQ(fallback.substr(fallback.size() - 11), "/IBQuenvale");
    // Only the names are worked out above: nothing was created in the user's folder by this test.
}

TEST(ViewHistory, PendingEntriesKnowTheirWriterAndOnlyThoseAreDropped)
{
    TViewHistory history(NewFolder());
    THistoryEntry pending = Entry("k", "V", "CREATE VIEW V AS select 1 from T");
    pending.pending = true;
    pending.writer.attachment = 42;  // the alteration's own, given by the caller
    const int64_t mine = ValueOf(history.Store(pending));
    THistoryEntry other = pending;
    other.writer = {4242, "boot/17", "elsewhere", 7};
    const int64_t theirs = ValueOf(history.Store(other));
    const int64_t done = ValueOf(history.Store(Entry("k", "V", "CREATE VIEW V AS select 2 from T")));

    const std::vector<THistoryEntry> entries = ValueOf(history.Pending("k"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, mine);
    EXPECT_EQ(entries[0].writer.processId, getpid());
    EXPECT_EQ(entries[0].writer.processStart, THistoryWriter::ThisProcess().processStart);
    EXPECT_FALSE(entries[0].writer.processStart.empty());
    EXPECT_EQ(entries[0].writer.host, THistoryWriter::ThisHost());
    EXPECT_EQ(entries[0].writer.attachment, 42);
    EXPECT_EQ(entries[1].id, theirs);
    EXPECT_EQ(entries[1].writer.processId, 4242);
    EXPECT_EQ(entries[1].writer.processStart, "boot/17");
    EXPECT_EQ(entries[1].writer.host, "elsewhere");
    EXPECT_EQ(entries[1].writer.attachment, 7);

    // Drop takes a pending entry only: one that was marked done is part of the history.
    ASSERT_TRUE(history.MarkDone(theirs));
    ASSERT_TRUE(history.Drop(theirs));
    ASSERT_TRUE(history.Drop(done));
    ASSERT_TRUE(history.Drop(mine));
    std::vector<int64_t> left;
    for (const auto& entry : ValueOf(history.List("k", "V")))
        left.push_back(entry.id);
    EXPECT_EQ(left, (std::vector<int64_t>{done, theirs}));
    EXPECT_TRUE(ValueOf(history.Pending("k")).empty());
}

TEST(ViewHistory, EntriesUnderFormerKeysAreAdopted)
{
    TViewHistory history(NewFolder());
    for (const char* key : {"Quenvale", "/data/one.fdb", "/data/two.fdb", "vm:/data/one.fdb created 2026"})
        ASSERT_TRUE(history.Store(Entry(key, "V", std::string("CREATE VIEW V AS select 1 from ") + key)));
    const std::string key = "vm:/data/one.fdb created 2026";
    EXPECT_EQ(ValueOf(history.Adopt(key, {"Quenvale", "/data/one.fdb", key, ""})), 2);
    EXPECT_EQ(ValueOf(history.List(key, "V")).size(), 3u);
    EXPECT_TRUE(ValueOf(history.List("Quenvale", "")).empty());
    EXPECT_EQ(ValueOf(history.List("/data/two.fdb", "")).size(), 1u);  // another database's
    EXPECT_EQ(ValueOf(history.Adopt(key, {"Quenvale", "/data/one.fdb"})), 0);
}

TEST(ViewHistory, SeveralProgramsWritingAtOnceLoseAndMixNothing)
{
    const std::string folder = NewFolder();
    // A file of the first version (no state, group or writer yet): the programs
    // bring it up to date as they open it, all at the same moment.
    {
        QSqlDatabase first = QSqlDatabase::addDatabase("QSQLITE", "first-version");
        first.setDatabaseName(QString::fromStdString(folder + "/history.sqlite"));
        ASSERT_TRUE(first.open());
        QSqlQuery q(first);
        for (const char* sql : {"create table alteration (id integer primary key autoincrement,"
                                " database_key blob not null, view_name blob not null, old_ddl blob not null,"
                                " description blob, charset text, changed_at text not null, user_name blob)",
                                "create table privilege (alteration_id integer not null references alteration(id)"
                                " on delete cascade, position integer not null, grant_text blob not null,"
                                " primary key (alteration_id, position))",
                                "insert into alteration (database_key, view_name, old_ddl, changed_at)"
                                " values (cast('old' as blob), cast('V' as blob), cast('CREATE VIEW V AS select 1 from T' as blob),"
                                " '2020-01-01T00:00:00Z')"})
            ASSERT_TRUE(q.exec(sql)) << sql;
        q = QSqlQuery();
        first.close();
    }
    QSqlDatabase::removeDatabase("first-version");

    const int programs = 4, rounds = 100;
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (int i = 0; i < programs; ++i) {
        running.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{QV_HISTORY_RACE, folder, std::to_string(rounds), "P" + std::to_string(i)}));
        ASSERT_NE(running.back()->WaitFor("ready"), "") << running.back()->Rest();
    }
    for (auto& program : running)
        program->WriteLine("go");
    for (auto& program : running) {
        const std::string end = program->WaitFor("rounds ");
        const std::string rest = program->Rest();
        EXPECT_EQ(end, "rounds " + std::to_string(rounds) + " failures 0") << rest;
        EXPECT_EQ(program->Wait(), 0) << rest;
    }

    TViewHistory history(folder);
    const std::vector<THistoryEntry> entries = ValueOf(history.List("race", ""));
    EXPECT_EQ(entries.size(), static_cast<size_t>(programs * rounds * 2));
    EXPECT_TRUE(ValueOf(history.Pending("race")).empty());
    // Every group number went to one round of one program: its two views, no one else's.
    std::map<int64_t, std::set<std::string>> groups;
    for (const auto& entry : entries)
        groups[entry.group].insert(entry.viewName);
    EXPECT_EQ(groups.size(), static_cast<size_t>(programs * rounds));
    for (const auto& [group, views] : groups) {
        ASSERT_EQ(views.size(), 2u) << group;
        const std::string a = *views.begin(), b = *views.rbegin();
        EXPECT_EQ(a.substr(0, a.size() - 1) + "B", b) << group;
    }
    const std::vector<THistoryEntry> old = ValueOf(history.List("old", ""));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_FALSE(old[0].pending);
}
