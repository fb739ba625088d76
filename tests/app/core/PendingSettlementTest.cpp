// Who wrote a pending entry and whether it is gone: a process that runs or has
// ended (or whose id another process now has), an attachment the server still
// lists or has ended, seen by a user who sees every attachment and by one who
// sees only their own; and the settling that touches only entries whose writer
// is gone, against a real database.
#include "app/core/PendingSettlement.h"

#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/TestSupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10));
create view V (ID, A) as select ID, A from T;
)SQL";

std::string NewFolder()
{
    const std::string dir = TempPath(".history");
    std::filesystem::create_directories(dir);
    return dir;
}

int64_t Attachment(EngineSession& s)
{
    return StrToInt64(TrimRight(s.catalogue.pKDXDatabase1->QueryValueAsString(
        "select CURRENT_CONNECTION from RDB$DATABASE", 0)));
}

// A process of this machine that has ended, as an entry written by it records it.
THistoryWriter EndedProcess()
{
    ChildProcess child({"cat"});
    const THistoryWriter writer = THistoryWriter::OfProcess(child.Pid());
    EXPECT_TRUE(writer.ProcessRunning());
    child.Signal(SIGKILL);
    child.Wait();
    return writer;
}

THistoryEntry Pending(const std::string& user, const THistoryWriter& writer, const std::string& newDDL = "x")
{
    THistoryEntry entry;
    entry.databaseKey = "k";
    entry.viewName = "V";
    entry.oldDDL = "CREATE VIEW V (ID, A) AS select ID, A from T where 1 = 0";
    entry.newDDL = newDDL;
    entry.charset = "WIN1251";
    entry.user = user;
    entry.pending = true;
    entry.writer = writer;
    return entry;
}

} // namespace

TEST(PendingSettlement, AProcessIsTheWriterWhileTheSameOneRuns)
{
    THistoryWriter writer;
    {
        ChildProcess child({"cat"});
        writer = THistoryWriter::OfProcess(child.Pid());
        EXPECT_TRUE(writer.ProcessRunning());
        EXPECT_EQ(writer.host, THistoryWriter::ThisHost());
        // Another process under the same id (a later start, or one of another boot) is not it.
        THistoryWriter reused = writer;
        reused.processStart += "0";
        EXPECT_FALSE(reused.ProcessRunning());
        reused.processStart = "another-boot/" + writer.processStart.substr(writer.processStart.find('/') + 1);
        EXPECT_FALSE(reused.ProcessRunning());
        // A process of another machine cannot be seen from here.
        THistoryWriter elsewhere = writer;
        elsewhere.host = "elsewhere.invalid";
        EXPECT_FALSE(elsewhere.OnThisHost());
        EXPECT_FALSE(elsewhere.ProcessRunning());
        child.Signal(SIGKILL);
        child.Wait();
    }
    EXPECT_FALSE(writer.ProcessRunning());
    EXPECT_TRUE(THistoryWriter::ThisProcess().ProcessRunning());
    EXPECT_TRUE(THistoryWriter::OfProcess(writer.processId).processStart.empty());
}

TEST(PendingSettlement, AWriterIsGoneWhenItsAttachmentOrItsProcessIs)
{
    EmbeddedDatabase file(Fixture);
    TViewHistory history(NewFolder());
    EngineSession sysdba(file.Path());
    EngineSession alice(file.Path(), "ALICE");
    auto other = std::make_unique<EngineSession>(file.Path());
    const int64_t live = Attachment(*other);
    const int64_t aliceOwn = Attachment(alice);
    const THistoryWriter ended = EndedProcess();
    const THistoryWriter here = THistoryWriter::ThisProcess();
    auto with = [](THistoryWriter writer, int64_t attachment, const std::string& host = {}) {
        writer.attachment = attachment;
        if (!host.empty())
            writer.host = host;
        return writer;
    };
    TPendingSettlement asSysdba(history, *sysdba.catalogue.pKDXDatabase1, nullptr);
    TPendingSettlement asAlice(history, *alice.catalogue.pKDXDatabase1, nullptr);

    struct Case {
        const char* what;
        THistoryEntry entry;
        bool goneForSysdba, goneForAlice;
    };
    auto cases = [&](bool attachmentEnded) {
        return std::vector<Case>{
            // SYSDBA sees every attachment; ALICE only hers, so for her the process decides.
            {"another machine's writer on a listed attachment", Pending("SYSDBA", with(here, live, "elsewhere.invalid")),
             attachmentEnded, false},
            {"a running process on a listed attachment", Pending("SYSDBA", with(here, live)), attachmentEnded, false},
            {"an ended process on a listed attachment", Pending("SYSDBA", with(ended, live)), attachmentEnded, true},
            {"an ended process, no attachment recorded", Pending("SYSDBA", ended), true, true},
            {"a running process, no attachment recorded", Pending("SYSDBA", here), false, false},
            {"another machine's writer, no attachment recorded", Pending("SYSDBA", with(here, 0, "elsewhere.invalid")),
             false, false},
            {"ALICE's own attachment, another machine", Pending("ALICE", with(here, aliceOwn, "elsewhere.invalid")),
             false, false},
            {"an entry from before writers were recorded", Pending("SYSDBA", THistoryWriter()), true, true},
        };
    };
    for (const Case& c : cases(false)) {
        EXPECT_EQ(asSysdba.WriterGone(c.entry), c.goneForSysdba) << "SYSDBA: " << c.what;
        EXPECT_EQ(asAlice.WriterGone(c.entry), c.goneForAlice) << "ALICE: " << c.what;
    }
    // The attachment ends: the server has ended its transaction, whoever's process lives.
    other.reset();
    for (const Case& c : cases(true)) {
        EXPECT_EQ(asSysdba.WriterGone(c.entry), c.goneForSysdba) << "SYSDBA, attachment ended: " << c.what;
        EXPECT_EQ(asAlice.WriterGone(c.entry), c.goneForAlice) << "ALICE, attachment ended: " << c.what;
    }
}

TEST(PendingSettlement, SettlesOnlyEntriesWhoseWriterIsGone)
{
    EmbeddedDatabase file(Fixture);
    const std::string folder = NewFolder();
    TViewHistory history(folder);
    EngineSession s(file.Path());
    const std::string stored = s.engine.StoredViewDDL("V");
    const std::string other = "CREATE VIEW V (ID, A) AS select ID, upper(A) from T";
    const THistoryWriter ended = EndedProcess();
    THistoryWriter elsewhere = THistoryWriter::ThisProcess();
    elsewhere.host = "elsewhere.invalid";

    const int64_t committed = ValueOf(history.Store(Pending("SYSDBA", ended, stored)));
    const int64_t rolledBack = ValueOf(history.Store(Pending("SYSDBA", ended, other)));
    const int64_t running = ValueOf(history.Store(Pending("SYSDBA", THistoryWriter::ThisProcess(), other)));
    const int64_t remote = ValueOf(history.Store(Pending("SYSDBA", elsewhere, other)));
    const int64_t older = ValueOf(history.Store(Pending("SYSDBA", ended, stored)));
    {
        // As a program of the version before writers were recorded left it.
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "older-program");
        raw.setDatabaseName(QString::fromStdString(history.FilePath()));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec("update alteration set writer_pid = null, writer_start = null, writer_host = null where id = " +
                           QString::number(older)));
        q = QSqlQuery();
        raw.close();
    }
    QSqlDatabase::removeDatabase("older-program");

    TPendingSettlement settlement(history, *s.catalogue.pKDXDatabase1,
                                  [&](const std::string& view) { return s.engine.StoredViewDDL(view); });
    EXPECT_EQ(settlement.Settle("k"), "");
    std::vector<int64_t> pending, done;
    for (const auto& entry : ValueOf(history.Pending("k")))
        pending.push_back(entry.id);
    for (const auto& entry : ValueOf(history.List("k", "V")))
        done.push_back(entry.id);
    EXPECT_EQ(pending, (std::vector<int64_t>{running, remote})) << "an entry of a writer that may still commit is left";
    EXPECT_EQ(done, (std::vector<int64_t>{older, committed}));
    EXPECT_FALSE(history.Read(rolledBack));
    // Nothing to settle on a database with no pending entry, and a history that cannot be read says so.
    EXPECT_EQ(settlement.Settle("another"), "");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/history.sqlite");
    TViewHistory unusable(folder);
    const std::string note = TPendingSettlement(unusable, *s.catalogue.pKDXDatabase1, nullptr).Settle("k");
    EXPECT_NE(note.find(unusable.FilePath()), std::string::npos) << note;
}
