// The local change history: what goes in comes back byte for byte, newest
// first, per database and view; a corrupt, locked or unreachable file gives a
// failed outcome whose message names the file, never an exception. Every history lives in the
// test's own temporary folder.
#include "app/core/ViewHistory.h"

#include "tests/support/TestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        const auto stored = history.Store(Entry("/data/one.fdb", "V", "CREATE VIEW V AS select 1 from T"));
        EXPECT_FALSE(stored);
        EXPECT_NE(stored.Message.find(history.FilePath()), std::string::npos) << stored.Message;
        const auto listed = history.List("/data/one.fdb", "V");
        EXPECT_FALSE(listed);
        EXPECT_NE(listed.Message.find(history.FilePath()), std::string::npos) << listed.Message;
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
