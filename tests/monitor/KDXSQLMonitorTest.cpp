// The trace channel between this process (the writer) and monitors and writers
// running as separate processes (monitor_test_helper).

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "monitor/KDXSQLMonitor.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "platform/SharedObjects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

const std::string Title = "MonitorTest";

std::string TestPrefix() { return "KDX.SQL.MONITOR.test" + std::to_string(getpid()) + "."; }

// The channel's names are private to this run and removed at its end.
class ChannelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetMonitorObjectPrefix(TestPrefix());
        SetApplicationTitle(Title);
    }
    void TearDown() override { TSQLMonitorChannel::Unlink(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ChannelEnvironment);

struct Chunk {
    int Category = -1;
    std::size_t Length = 0;
    std::string Time; // bit pattern, compared exactly
    std::string Text;
};

// A helper process whose standard output is read line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            std::string program = MONITOR_HELPER;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    std::optional<std::string> ReadLine(int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char data[65536];
            ssize_t n = read(fd_, data, sizeof data);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(data, static_cast<std::size_t>(n));
        }
    }

    std::optional<Chunk> ReadChunk(int timeoutMs = 20000)
    {
        auto line = ReadLine(timeoutMs);
        if (!line || line->rfind("CHUNK ", 0) != 0)
            return std::nullopt;
        Chunk chunk;
        char time[32] = {};
        int consumed = 0;
        if (std::sscanf(line->c_str(), "CHUNK %d %zu %31s %n", &chunk.Category, &chunk.Length, time, &consumed) < 3)
            return std::nullopt;
        chunk.Time = time;
        for (std::size_t i = static_cast<std::size_t>(consumed); i + 1 < line->size(); i += 2)
            chunk.Text += static_cast<char>(std::stoi(line->substr(i, 2), nullptr, 16));
        return chunk;
    }

    void Signal(int sig) { kill(pid_, sig); }

    // Exit status, or -1 if it did not end in time.
    int Wait(int timeoutMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

std::unique_ptr<Child> StartMonitor(const std::string& categories)
{
    auto child = std::make_unique<Child>(std::vector<std::string>{"monitor", TestPrefix(), categories});
    auto line = child->ReadLine();
    if (!line || *line != "READY")
        throw std::runtime_error("monitor did not attach");
    return child;
}

template <typename Predicate> bool WaitUntil(Predicate done, int timeoutMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Head() { return "\r\n[Application: " + Title + "]\r\n"; }

class MonitorChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hook = MonitorHook();
        ASSERT_NE(hook, nullptr);
        ASSERT_TRUE(hook->Active());
        // Each case starts from a quiet channel: no monitor, nothing queued, no
        // counts left by a monitor an earlier case killed.
        ASSERT_TRUE(WaitUntil([&] { return hook->QueueLength() == 0; }));
        channel = std::make_unique<TSQLMonitorChannel>();
        channel->Store(MonitorLayout::MonitorCountOffset, 0);
        channel->Store(MonitorLayout::ReaderCountOffset, 0);
        for (int c = 0; c < TraceCategoryCount; ++c)
            channel->Store(MonitorLayout::FlagOffset(static_cast<TraceCategory>(c)), 0);
    }

    TKDXSQLMonitorHook* hook = nullptr;
    std::unique_ptr<TSQLMonitorChannel> channel;
};

TEST_F(MonitorChannelTest, NothingIsQueuedWithoutAMonitor)
{
    EXPECT_FALSE(hook->Wants(TraceCategory::Connect));
    hook->Connect("Early");
    hook->ExecuteError("qryEarly", "failed");
    EXPECT_EQ(hook->QueueLength(), 0u);

    // A monitor that attaches later sees only what happens from then on.
    auto monitor = StartMonitor("01234");
    hook->Connect("Late");
    auto chunk = monitor->ReadChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Text, Head() + "Late: [Connect]");
}

TEST_F(MonitorChannelTest, OnlyTheFlaggedKindsAreWritten)
{
    auto monitor = StartMonitor("3");
    EXPECT_FALSE(hook->Wants(TraceCategory::Execute));
    EXPECT_TRUE(hook->Wants(TraceCategory::Connect));
    // Queued in order: an execute written despite the flag would arrive first.
    hook->Execute("qryAllViews", "SELECT 1 FROM RDB$DATABASE\r\n", {}, std::nullopt);
    hook->TransactionStart("Trans1", 7);
    hook->Connect("pKDXDatabase1");
    auto chunk = monitor->ReadChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Category, 3);
    EXPECT_EQ(chunk->Text, "\r\n[Application: " + Title + "]\r\n" + "pKDXDatabase1: [Connect]");
    EXPECT_FALSE(monitor->ReadChunk(500)) << "nothing else may follow";
}

TEST_F(MonitorChannelTest, MessageTexts)
{
    auto monitor = StartMonitor("01234");
    const std::string sql = TraceSQLText({"SELECT *", "FROM T WHERE A = :A"});
    const std::string plan = "PLAN (T NATURAL)";
    struct Case {
        std::function<void()> trace;
        int category;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[&] { hook->Prepare("qry1", sql, &plan); }, 0,
         "qry1: [Prepare] SELECT *\r\nFROM T WHERE A = :A\r\n\r\n  Plan: PLAN (T NATURAL)"},
        {[&] { hook->Prepare("qry1", sql, nullptr); }, 0,
         "qry1: [Prepare] SELECT *\r\nFROM T WHERE A = :A\r\n\r\n  Plan: Can't retrieve plan "},
        {[&] {
             hook->Execute("qry1", sql, {{"A", TraceQuoted("x")}, {"B", TraceNullValue}, {"C", "12"}}, std::nullopt);
         },
         1, "qry1: [Execute] SELECT *\r\nFROM T WHERE A = :A\r\n\r\n  A = 'x'\r\n  B = <NULL>\r\n  C = 12"},
        {[&] { hook->Execute("qryUpd", "DELETE FROM T\r\n", {{"P", TraceUnprintableValue}}, 3); }, 1,
         "qryUpd: [Execute] DELETE FROM T\r\n\r\n  P = <Can't print value>\r\nRows Affected:  3"},
        {[&] { hook->Fetch("qry1", sql, false); }, 2, "qry1: [Fetch] SELECT *\r\nFROM T WHERE A = :A\r\n"},
        {[&] { hook->Fetch("qry1", sql, true); }, 2,
         "qry1: [Fetch] SELECT *\r\nFROM T WHERE A = :A\r\n\r\n  End of file reached"},
        {[&] { hook->Disconnect("DB"); }, 3, "DB: [Disconnect]"},
        {[&] { hook->TransactionStart("Tr", 12); }, 4, "Tr: [Start transaction](12)"},
        {[&] { hook->TransactionCommit("Tr", 12); }, 4, "Tr: [Commit (Hard commit)](12)"},
        {[&] { hook->TransactionCommitRetaining("Tr", 12); }, 4, "Tr: [Commit retaining (Soft commit)](12)"},
        {[&] { hook->TransactionRollback("Tr", 0); }, 4, "Tr: [Rollback](0)"},
        {[&] { hook->TransactionRollbackRetaining("Tr", 5); }, 4, "Tr: [Rollback retaining (Soft rollback)](5)"},
    };
    for (const auto& c : cases)
        c.trace();
    for (const auto& c : cases) {
        auto chunk = monitor->ReadChunk();
        ASSERT_TRUE(chunk) << c.text;
        EXPECT_EQ(chunk->Category, c.category) << c.text;
        EXPECT_EQ(chunk->Text, Head() + c.text);
    }
}

TEST_F(MonitorChannelTest, LongMessageArrivesInChunks)
{
    auto monitor = StartMonitor("01234");
    const std::string prefix = Head() + "qryBig: [Execute] ";
    std::string sql;
    for (std::size_t i = 0; sql.size() < 5000 - prefix.size(); ++i)
        sql += static_cast<char>('a' + i % 26);
    hook->Execute("qryBig", sql, {}, std::nullopt);

    std::vector<Chunk> chunks;
    for (int i = 0; i < 3; ++i) {
        auto chunk = monitor->ReadChunk();
        ASSERT_TRUE(chunk);
        chunks.push_back(*chunk);
    }
    EXPECT_EQ(chunks[0].Length, 2004u);
    EXPECT_EQ(chunks[1].Length, 2004u);
    EXPECT_EQ(chunks[2].Length, 992u);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.Category, 1);
        EXPECT_EQ(chunk.Time, chunks[0].Time);
    }
    EXPECT_EQ(chunks[0].Text + chunks[1].Text + chunks[2].Text, prefix + sql);
}

TEST_F(MonitorChannelTest, ErrorsAreWrittenWhateverTheFlags)
{
    auto monitor = StartMonitor("3");
    hook->ExecuteError("qryDDL", "Dynamic SQL Error");
    hook->PrepareError("qryDDL", "Token unknown");
    auto execute = monitor->ReadChunk();
    auto prepare = monitor->ReadChunk();
    ASSERT_TRUE(execute && prepare);
    EXPECT_EQ(execute->Category, 1);
    EXPECT_EQ(execute->Text, Head() + "qryDDL: [Execute] Dynamic SQL Error");
    EXPECT_EQ(prepare->Category, 0);
    EXPECT_EQ(prepare->Text, Head() + "qryDDL: [Prepare] Token unknown");
}

TEST_F(MonitorChannelTest, InterruptedMonitorRestoresTheCounts)
{
    auto monitor = StartMonitor("34");
    EXPECT_EQ(channel->MonitorCount(), 1);
    EXPECT_TRUE(channel->Traces(TraceCategory::Transaction));
    hook->Connect("DB");
    ASSERT_TRUE(monitor->ReadChunk());
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->ReadLine(), "DETACHED");
    EXPECT_EQ(monitor->Wait(), 0);
    EXPECT_EQ(channel->MonitorCount(), 0);
    EXPECT_EQ(channel->ReaderCount(), 0);
    EXPECT_FALSE(channel->Traces(TraceCategory::Connect));
    EXPECT_FALSE(channel->Traces(TraceCategory::Transaction));
}

TEST_F(MonitorChannelTest, KilledMonitorIsDroppedAndMessagesThenDropped)
{
    auto monitor = StartMonitor("01234");
    hook->Connect("Before");
    ASSERT_TRUE(monitor->ReadChunk());
    monitor->Signal(SIGKILL);
    monitor->Wait();
    ASSERT_EQ(channel->MonitorCount(), 1);

    // The writer's unanswered handshake takes the dead monitor off the count.
    hook->Connect("Unheard");
    EXPECT_TRUE(WaitUntil([&] { return channel->MonitorCount() == 0; }));
    EXPECT_FALSE(hook->Wants(TraceCategory::Connect));
    hook->ExecuteError("qry1", "lost");
    EXPECT_EQ(hook->QueueLength(), 0u);

    // The channel still works for the next monitor.
    auto next = StartMonitor("3");
    hook->Connect("After");
    auto chunk = next->ReadChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Text, Head() + "After: [Connect]");
}

TEST_F(MonitorChannelTest, TwoWriterProcessesNeverInterleaveChunks)
{
    auto monitor = StartMonitor("1");
    const int perWriter = 15;
    Child a({"write", TestPrefix(), "A", std::to_string(perWriter), "5000"});
    Child b({"write", TestPrefix(), "B", std::to_string(perWriter), "5000"});

    std::vector<Chunk> chunks;
    while (chunks.size() < 2 * 3 * perWriter) {
        auto chunk = monitor->ReadChunk(30000);
        ASSERT_TRUE(chunk) << "after " << chunks.size() << " chunks";
        chunks.push_back(*chunk);
    }
    // Each writer drained its queue at exit while the monitor was attached.
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);

    int fromA = 0;
    for (std::size_t i = 0; i < chunks.size(); i += 3) {
        const char letter = chunks[i + 2].Text.back();
        fromA += letter == 'A';
        EXPECT_EQ(chunks[i].Text.rfind("\r\n[Application: writer-" + std::string(1, letter) + "]", 0), 0u);
        for (std::size_t k = 0; k < 3; ++k) {
            const Chunk& chunk = chunks[i + k];
            EXPECT_EQ(chunk.Length, k < 2 ? 2004u : 992u) << "message " << i / 3;
            EXPECT_EQ(chunk.Time, chunks[i].Time);
            EXPECT_EQ(chunk.Text.find(letter == 'A' ? 'B' : 'A', k == 0 ? 40 : 0), std::string::npos)
                << "message " << i / 3 << " chunk " << k << " mixes writers";
        }
    }
    EXPECT_EQ(fromA, perWriter);
}

} // namespace

// The named objects on their own: the mutex survives the death of its holder.
TEST(SharedObjectsTest, MutexHeldByADeadProcessIsTakenOver)
{
    const std::string name = TestPrefix() + "DeadHolder";
    TNamedMutex mutex(name);
    pid_t pid = fork();
    if (pid == 0) {
        TNamedMutex inChild(name);
        inChild.Lock();
        inChild.Lock();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_TRUE(mutex.TryLock()) << "recursive for its owner";
    mutex.Unlock();
    mutex.Unlock();
    TNamedMutex::Unlink(name);
}

// A real session on an embedded database, as a monitor sees it: the components
// report their own steps through the hook.
TEST_F(MonitorChannelTest, RealSessionIsTraced)
{
    test::EmbeddedDatabase file("create table T (ID integer, NAME varchar(10));\n"
                                "insert into T values (1, 'one');\ninsert into T values (2, 'two');\n");
    auto monitor = StartMonitor("01234");
    {
        TKDXDatabase db;
        db.Name = "pKDXDatabase1";
        db.SetDBName(file.Path());
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        db.SynchronizeTime = false;
        TKDXTransaction tr;
        tr.Name = "pKDXTransaction1";
        tr.SetDefaultDatabase(&db);
        tr.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
        db.Open();
        tr.StartTransaction();
        TKDXQuery q;
        q.Name = "qryT";
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQLText("select NAME from T where ID >= :LO");
        q.ParamByName("LO").SetAsInteger(1);
        q.ExecQuery();
        while (q.Next()) {
        }
        q.Close();
        TKDXQuery bad;
        bad.Name = "qryBad";
        bad.SetDatabase(&db);
        bad.SetTransaction(&tr);
        bad.SetSQLText("select * from NO_SUCH_TABLE");
        EXPECT_THROW(bad.ExecQuery(), EKDXInterBaseError);
        tr.Commit();
        db.Close();
    }
    std::vector<std::string> texts;
    while (auto chunk = monitor->ReadChunk(3000))
        texts.push_back(chunk->Text.substr(Head().size()));
    auto has = [&](const std::string& start) {
        for (const auto& t : texts)
            if (t.rfind(start, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("pKDXDatabase1: [Connect]"));
    EXPECT_TRUE(has("pKDXTransaction1: [Start transaction]("));
    EXPECT_TRUE(has("qryT: [Prepare] select NAME from T where ID >= :LO\r\n\r\n  Plan: PLAN (T NATURAL)"));
    EXPECT_TRUE(has("qryT: [Execute] select NAME from T where ID >= :LO\r\n\r\n  LO = 1"));
    EXPECT_TRUE(has("qryT: [Fetch] select NAME from T where ID >= :LO\r\n\r\n  End of file reached"));
    EXPECT_TRUE(has("qryBad: [Prepare] "));
    EXPECT_TRUE(has("pKDXTransaction1: [Commit (Hard commit)]("));
    EXPECT_TRUE(has("pKDXDatabase1: [Disconnect]"));
}
