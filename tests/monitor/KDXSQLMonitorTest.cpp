// The trace channel between this process (the writer) and monitors and writers
// running as separate processes (monitor_test_helper).

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "monitor/KDXSQLMonitor.h"
#include "monitor/MonitorNames.h"
#include "monitor/SQLMonitorReader.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "platform/SharedObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

const std::string Title = "MonitorTest";

std::string TestPrefix() { return "KDX.SQL.MONITOR.test" + std::to_string(getpid()) + "."; }

bool g_privateShm = false;

// A /dev/shm of this run's own (a mount namespace with a fresh tmpfs), shared with
// the helper processes it starts, so a run never meets a real user's channel. Needs
// root; without it the private prefix below keeps the names apart.
bool UsePrivateShm()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Private first, or the new mount would show in the namespace we came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("qv-monitor-test", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") == 0;
}

std::string g_runtimeFolder;

std::string SuffixFile() { return g_runtimeFolder + "/KDX.SQL.MONITOR.suffix"; }

// The channel's names are private to this run and removed at its end. So is the
// runtime folder that keeps the fallback names' suffix; the helpers inherit it.
class ChannelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_privateShm = UsePrivateShm();
        if (!g_privateShm)
            std::fprintf(stderr, "note: no private /dev/shm (needs root); using a private name prefix only\n");
        char folder[] = "/tmp/qv-monitor-runtime-XXXXXX";
        if (mkdtemp(folder))
            g_runtimeFolder = folder;
        setenv("XDG_RUNTIME_DIR", g_runtimeFolder.c_str(), 1);
        SetMonitorObjectPrefix(TestPrefix());
        SetApplicationTitle(Title);
    }
    void TearDown() override
    {
        TSQLMonitorChannel::Unlink();
        if (!g_runtimeFolder.empty()) {
            std::remove(SuffixFile().c_str());
            rmdir(g_runtimeFolder.c_str());
        }
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ChannelEnvironment);

struct Chunk {
    int Category = -1;
    std::size_t Length = 0;
    std::string Time; // bit pattern, compared exactly
    std::string Text;
};

// A second account for the tests between users: created when run as root.
struct TestUser {
    uid_t Uid;
    gid_t Gid;
};

std::optional<TestUser> SecondUser()
{
    const char* name = "qvmontest";
    if (geteuid() != 0)
        return std::nullopt;
    if (!getpwnam(name)) {
        // Two test programs may race here; the loser's useradd fails harmlessly.
        const std::string command =
            std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    const passwd* entry = getpwnam(name);
    if (!entry)
        return std::nullopt;
    return TestUser{entry->pw_uid, entry->pw_gid};
}

// A helper process whose standard output is read line by line.
class Child {
public:
    // The test helper with these arguments; as another user (through setpriv) if given.
    explicit Child(const std::vector<std::string>& args, std::optional<TestUser> user = std::nullopt)
        : Child(Command(MONITOR_HELPER, args, user), false)
    {
    }

    static std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args,
                                            std::optional<TestUser> user = std::nullopt)
    {
        std::vector<std::string> command;
        if (user)
            command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->Uid),
                       "--regid=" + std::to_string(user->Gid), "--clear-groups", "--"};
        command.push_back(program);
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    // Any program: command[0] is its path; its standard error too is read if asked.
    Child(std::vector<std::string> command, bool withStderr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (withStderr)
                dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : command)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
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
    pid_t Pid() const { return pid_; }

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

struct MonitorOptions {
    std::optional<TestUser> user = std::nullopt;
    bool registering = true;
    std::string* names = nullptr; // receives the names it uses, "*" for the kind
};

std::unique_ptr<Child> StartMonitor(const std::string& categories, const MonitorOptions& options = {})
{
    auto child = std::make_unique<Child>(
        std::vector<std::string>{options.registering ? "monitor" : "monitor-unregistered", MonitorObjectPrefix(),
                                 categories},
        options.user);
    auto line = child->ReadLine();
    if (!line || line->rfind("READY ", 0) != 0)
        throw std::runtime_error("monitor did not attach");
    if (options.names)
        *options.names = line->substr(6);
    return child;
}

// Slots of the table of monitors that hold a registration.
int Registrations(const TSQLMonitorChannel& channel)
{
    int count = 0;
    for (std::size_t slot = 0; slot < MonitorRegistryLayout::SlotCount; ++slot)
        count += channel.Registry().Read(slot).State != TMonitorSlotState::Free;
    return count;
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

// Whether the process has come to a stop (SIGSTOP is delivered asynchronously).
bool IsStopped(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return false;
    char state = 0;
    const bool read = std::fscanf(file, "%*d (%*[^)]) %c", &state) == 1;
    std::fclose(file);
    return read && state == 'T';
}

// Objects under another prefix for the length of a scope.
class PrefixScope {
public:
    explicit PrefixScope(const std::string& prefix) { SetMonitorObjectPrefix(prefix); }
    ~PrefixScope()
    {
        TSQLMonitorChannel::Unlink();
        SetMonitorObjectPrefix(TestPrefix());
    }
};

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

TEST_F(MonitorChannelTest, EveryDeadMonitorIsDropped)
{
    for (int dead : {2, 3}) {
        SCOPED_TRACE(std::to_string(dead) + " monitors killed");
        {
            std::vector<std::unique_ptr<Child>> monitors;
            for (int i = 0; i < dead; ++i)
                monitors.push_back(StartMonitor("01234"));
            ASSERT_EQ(channel->MonitorCount(), dead);
            for (auto& monitor : monitors) {
                monitor->Signal(SIGKILL);
                monitor->Wait();
            }
        }
        // Unanswered handshakes take them off the count one by one, down to none;
        // a count stuck above 0 would cost every later message a time-out.
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (hook->QueueLength() == 0)
                    hook->Connect("Unheard");
                return channel->MonitorCount() == 0;
            },
            30000));
        EXPECT_EQ(channel->ReaderCount(), 0);
        EXPECT_TRUE(WaitUntil([&] { return !channel->ReadEvent().IsSet(); }, 5000))
            << "a read event left signalled lets the next dead monitor go unnoticed";

        auto next = StartMonitor("3");
        hook->Connect("After");
        auto chunk = next->ReadChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->Text, Head() + "After: [Connect]");
        EXPECT_EQ(channel->MonitorCount(), 1);
        next->Signal(SIGINT);
        EXPECT_EQ(next->Wait(), 0);
    }
}

// Runs a short tracing program to its end; returns its run time in seconds.
double RunShortProgram(const std::string& title, int executes)
{
    const auto start = std::chrono::steady_clock::now();
    Child program({"trace", MonitorObjectPrefix(), title, std::to_string(executes)});
    EXPECT_EQ(program.Wait(), 0) << title;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ReportTimes(const char* what, const std::vector<double>& seconds)
{
    std::string line;
    for (double s : seconds)
        line += (line.empty() ? "" : " ") + std::to_string(static_cast<int>(s * 1000 + 0.5));
    std::printf("%s (ms): %s\n", what, line.c_str());
    ::testing::Test::RecordProperty(what, line);
}

// Monitors killed while attached must not cost every later program a handshake
// time-out at its exit: the first one to find them dead takes them off for good.
TEST_F(MonitorChannelTest, KilledMonitorsCostLaterProgramsNothing)
{
    {
        std::vector<std::unique_ptr<Child>> monitors;
        for (int i = 0; i < 3; ++i)
            monitors.push_back(StartMonitor("01234"));
        ASSERT_EQ(channel->MonitorCount(), 3);
        ASSERT_EQ(Registrations(*channel), 3);
        for (auto& monitor : monitors) {
            monitor->Signal(SIGKILL);
            monitor->Wait();
        }
    }
    std::vector<double> seconds;
    for (int i = 0; i < 10; ++i) {
        seconds.push_back(RunShortProgram("short-" + std::to_string(i), 3));
        // Gone for good after the first program: registrations, counts and flags.
        EXPECT_EQ(Registrations(*channel), 0) << "after program " << i;
        EXPECT_EQ(channel->MonitorCount(), 0) << "after program " << i;
        for (int c = 0; c < TraceCategoryCount; ++c)
            EXPECT_FALSE(channel->Traces(static_cast<TraceCategory>(c))) << "category " << c << ", program " << i;
    }
    ReportTimes("exit times after three monitors were killed", seconds);

    // A live monitor attached afterwards hears every message of every program.
    auto live = StartMonitor("01234");
    seconds.clear();
    for (int i = 0; i < 10; ++i)
        seconds.push_back(RunShortProgram("after-" + std::to_string(i), 3));
    ReportTimes("exit times with a live monitor", seconds);
    for (int i = 0; i < 10; ++i) {
        const std::string title = "after-" + std::to_string(i);
        const std::string head = "\r\n[Application: " + title + "]\r\n" + title;
        std::vector<std::string> expected{head + ": [Connect]"};
        for (int k = 0; k < 3; ++k)
            expected.push_back(head + ": [Execute] select " + std::to_string(k) + " from RDB$DATABASE\r\n");
        expected.push_back(head + ": [Disconnect]");
        for (const std::string& text : expected) {
            auto chunk = live->ReadChunk(5000);
            ASSERT_TRUE(chunk) << "missing: " << text.substr(2);
            EXPECT_EQ(chunk->Text, text);
        }
    }
    EXPECT_EQ(channel->MonitorCount(), 1);
    EXPECT_EQ(Registrations(*channel), 1);
}

// A monitor that is only stopped is dropped from the count while it does not
// answer, so writers go on, and takes its place again once it is continued:
// stopped while idle, or while counted as a reader of a chunk.
TEST_F(MonitorChannelTest, StoppedMonitorHearsLaterMessagesOnceContinued)
{
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "stopped while counted as a reader" : "stopped while idle");
        auto monitor = StartMonitor("3");
        hook->Connect("Before");
        auto chunk = monitor->ReadChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->Text, Head() + "Before: [Connect]");

        if (reading) {
            // A process holding the mutex looks like a writer at work: the monitor
            // counts in and waits for a chunk, and is stopped there.
            Child holder({"hold", MonitorObjectPrefix()});
            ASSERT_EQ(holder.ReadLine(), "LOCKED");
            ASSERT_TRUE(WaitUntil([&] { return channel->ReaderCount() == 1; }));
            monitor->Signal(SIGSTOP);
            // Still running once the holder is gone, it would count out again.
            ASSERT_TRUE(WaitUntil([&] { return IsStopped(monitor->Pid()); }));
            holder.Signal(SIGKILL);
            holder.Wait();
        } else {
            // Stopped inside its probe of the mutex, it would hold every writer up
            // until continued: stop it again until it stops outside.
            for (int attempt = 0;; ++attempt) {
                monitor->Signal(SIGSTOP);
                ASSERT_TRUE(WaitUntil([&] { return IsStopped(monitor->Pid()); }));
                if (channel->TryLock()) {
                    channel->Unlock();
                    break;
                }
                ASSERT_LT(attempt, 20);
                monitor->Signal(SIGCONT);
            }
        }
        hook->Connect("Unheard1");
        hook->Connect("Unheard2");
        EXPECT_TRUE(WaitUntil([&] { return channel->MonitorCount() == 0 && hook->QueueLength() == 0; }))
            << "writers wait for a stopped monitor";
        EXPECT_EQ(Registrations(*channel), 1) << "a stopped monitor is not gone";
        EXPECT_TRUE(channel->Traces(TraceCategory::Connect));
        std::this_thread::sleep_for(std::chrono::seconds(5));
        EXPECT_EQ(Registrations(*channel), 1);

        monitor->Signal(SIGCONT);
        ASSERT_TRUE(WaitUntil([&] { return channel->MonitorCount() == 1; }))
            << "the monitor did not take its place again";
        for (int i = 0; i < 5; ++i)
            hook->Connect("Later" + std::to_string(i));
        for (int i = 0; i < 5; ++i) {
            chunk = monitor->ReadChunk(5000);
            ASSERT_TRUE(chunk) << "message " << i;
            EXPECT_EQ(chunk->Text, Head() + "Later" + std::to_string(i) + ": [Connect]");
        }
        EXPECT_EQ(channel->MonitorCount(), 1);
        // It may count in while the writer ends its last chunk, the mutex still held,
        // but not stay counted once the writer has let go.
        EXPECT_TRUE(WaitUntil([&] { return channel->ReaderCount() == 0 && !channel->ReadEvent().IsSet(); }, 3000))
            << "readers " << channel->ReaderCount();
        monitor->Signal(SIGINT);
        EXPECT_EQ(monitor->ReadLine(), "DETACHED");
        EXPECT_EQ(monitor->Wait(), 0);
        EXPECT_EQ(Registrations(*channel), 0);
        EXPECT_EQ(channel->MonitorCount(), 0);
        EXPECT_FALSE(channel->Traces(TraceCategory::Connect));
    }
}

// The mutex is held for more than chunks (a writer ending its last one, a monitor
// attaching); a monitor that counted in meanwhile must count out once it is free,
// or it stays counted with the read event signalled while no writer is at work.
TEST_F(MonitorChannelTest, MonitorCountedInWithoutAChunkCountsOutOnceTheMutexIsFree)
{
    auto monitor = StartMonitor("3");
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "the holder releases the mutex" : "the holder dies");
        Child holder({"hold", MonitorObjectPrefix()});
        ASSERT_EQ(holder.ReadLine(), "LOCKED");
        ASSERT_TRUE(WaitUntil([&] { return channel->ReaderCount() == 1; }));
        if (released) {
            holder.Signal(SIGUSR1);
            ASSERT_EQ(holder.ReadLine(), "RELEASED");
        } else {
            holder.Signal(SIGKILL);
            holder.Wait();
        }
        EXPECT_TRUE(WaitUntil([&] { return channel->ReaderCount() == 0 && !channel->ReadEvent().IsSet(); }, 3000))
            << "readers " << channel->ReaderCount();
        EXPECT_EQ(channel->MonitorCount(), 1);
        EXPECT_EQ(Registrations(*channel), 1);

        const std::string title = released ? "AfterRelease" : "AfterDeath";
        hook->Connect(title);
        auto chunk = monitor->ReadChunk(5000);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->Text, Head() + title + ": [Connect]");
    }
}

// A monitor that does not register (built before the table of monitors) is still
// dropped by the plain time-out when it dies, beside a registered one.
TEST_F(MonitorChannelTest, UnregisteredDeadMonitorIsDroppedByTheTimeOut)
{
    auto old = StartMonitor("3", {.registering = false});
    auto live = StartMonitor("3");
    ASSERT_EQ(channel->MonitorCount(), 2);
    EXPECT_EQ(Registrations(*channel), 1);
    old->Signal(SIGKILL);
    old->Wait();
    for (int i = 0; i < 3; ++i)
        hook->Connect("Next" + std::to_string(i));
    for (int i = 0; i < 3; ++i) {
        auto chunk = live->ReadChunk();
        ASSERT_TRUE(chunk) << "message " << i;
        EXPECT_EQ(chunk->Text, Head() + "Next" + std::to_string(i) + ": [Connect]");
    }
    EXPECT_EQ(channel->MonitorCount(), 1);
    EXPECT_EQ(Registrations(*channel), 1);
}

// A monitor that counts in while the mutex is held by someone other than a writer
// (here a holder; in life a monitor attaching) and dies before it can count out
// leaves the read event signalled. The next writer must still wait for the live
// monitors rather than hand its chunk over to nobody.
TEST_F(MonitorChannelTest, MonitorKilledWhileCountedInWithoutAChunkCostsTheOthersNothing)
{
    auto old = StartMonitor("3", {.registering = false});
    {
        Child holder({"hold", MonitorObjectPrefix()});
        ASSERT_EQ(holder.ReadLine(), "LOCKED");
        ASSERT_TRUE(WaitUntil([&] { return channel->ReaderCount() == 1 && channel->ReadEvent().IsSet(); }));
        old->Signal(SIGKILL);
        old->Wait();
        holder.Signal(SIGUSR1);
        ASSERT_EQ(holder.ReadLine(), "RELEASED");
    }
    auto live = StartMonitor("3");
    for (int i = 0; i < 2; ++i)
        hook->Connect("Next" + std::to_string(i));
    for (int i = 0; i < 2; ++i) {
        auto chunk = live->ReadChunk();
        ASSERT_TRUE(chunk) << "message " << i;
        EXPECT_EQ(chunk->Text, Head() + "Next" + std::to_string(i) + ": [Connect]");
    }
}

// A writer killed between handing a chunk over and finishing it leaves the events
// mid-handshake; the monitor must not be taken for dead because of it.
TEST_F(MonitorChannelTest, WriterKilledMidChunkCostsTheMonitorNothing)
{
    auto monitor = StartMonitor("3");
    Child dying({"die-mid-chunk", MonitorObjectPrefix()});
    EXPECT_EQ(dying.Wait(), 0);
    hook->Connect("After");
    std::optional<Chunk> chunk;
    do
        chunk = monitor->ReadChunk(); // the dead writer's stale chunk may come first
    while (chunk && chunk->Text != Head() + "After: [Connect]");
    EXPECT_TRUE(chunk);
    EXPECT_EQ(channel->MonitorCount(), 1);
}

TEST_F(MonitorChannelTest, NegativeFlagsAndCountsAreTakenAsZeroOnAttach)
{
    channel->Store(MonitorLayout::FlagOffset(TraceCategory::Execute), -3);
    channel->Store(MonitorLayout::MonitorCountOffset, -5);
    auto monitor = StartMonitor("1");
    EXPECT_EQ(channel->MonitorCount(), 1);
    EXPECT_TRUE(hook->Wants(TraceCategory::Execute));
    hook->Execute("qry1", "select 1\r\n", {}, std::nullopt);
    auto chunk = monitor->ReadChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Category, 1);
}

TEST_F(MonitorChannelTest, FullQueueDropsMessagesAndSaysHowMany)
{
    constexpr std::size_t limit = 64 * 1024;
    SetMonitorQueueLimit(limit);
    struct Restore {
        ~Restore() { SetMonitorQueueLimit(DefaultMonitorQueueLimit); }
    } restore;

    auto monitor = StartMonitor("1");
    // A process holding the mutex keeps the writer from sending while we queue.
    Child holder({"hold", MonitorObjectPrefix()});
    ASSERT_EQ(holder.ReadLine(), "LOCKED");
    const int sent = 200;
    for (int i = 0; i < sent; ++i)
        hook->Execute("q", std::to_string(i) + "#" + std::string(1000, 'x'), {}, std::nullopt);
    EXPECT_LE(hook->QueueLength(), limit / 1000 + 2);
    holder.Signal(SIGKILL);
    holder.Wait();

    std::vector<std::string> texts;
    while (auto chunk = monitor->ReadChunk(3000))
        texts.push_back(chunk->Text.substr(Head().size()));
    // In order, every message either arrives or is counted by a line standing where
    // it would have been (more than one line when the queue made room in between).
    int next = 0, lines = 0;
    for (const std::string& text : texts) {
        int dropped = 0;
        if (std::sscanf(text.c_str(), "... %d trace messages dropped", &dropped) == 1) {
            EXPECT_EQ(text, "... " + std::to_string(dropped) + " trace messages dropped");
            EXPECT_GT(dropped, 0);
            next += dropped;
            ++lines;
        } else {
            EXPECT_EQ(text.rfind("q: [Execute] " + std::to_string(next) + "#", 0), 0u) << text.substr(0, 20);
            ++next;
        }
    }
    EXPECT_GE(lines, 1);
    EXPECT_EQ(next, sent);
}

// A program that traces must still end promptly, and a monitor must still answer
// its signals, when the channel is held by a stopped process or its counts are
// forged. The deadlines here only detect a hang.
TEST_F(MonitorChannelTest, StoppedHolderOrForgedCountsHoldNobodyUp)
{
    struct Case {
        const char* what;
        bool stoppedHolder;
        int32_t monitors, readers;
    };
    const Case cases[] = {{"a process stopped while it holds the mutex", true, 1, 0},
                          {"forged monitor and reader counts", false, 100000, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Child> holder;
        if (c.stoppedHolder) {
            holder = std::make_unique<Child>(std::vector<std::string>{"hold", MonitorObjectPrefix()});
            ASSERT_EQ(holder->ReadLine(), "LOCKED");
            holder->Signal(SIGSTOP);
        }
        channel->Store(MonitorLayout::MonitorCountOffset, c.monitors);
        channel->Store(MonitorLayout::ReaderCountOffset, c.readers);
        channel->Store(MonitorLayout::FlagOffset(TraceCategory::Execute), 1);

        Child writer({"write", MonitorObjectPrefix(), "W", "20", "3000"});
        EXPECT_EQ(writer.Wait(20000), 0) << "the writer did not end";

        if (holder) {
            holder->Signal(SIGKILL);
            holder->Wait();
        }
        channel->Store(MonitorLayout::MonitorCountOffset, 0);
        channel->Store(MonitorLayout::ReaderCountOffset, 0);
        channel->Store(MonitorLayout::FlagOffset(TraceCategory::Execute), 0);
    }
}

// sqlmonitor uses the real names, so this runs only in the run's own /dev/shm.
TEST(SqlMonitorProgramTest, SignalEndsAnAttachHeldUpByAStoppedWriter)
{
    if (!g_privateShm)
        GTEST_SKIP() << "needs a private /dev/shm (root) to hold the real channel's mutex";
    PrefixScope realNames("KDX.SQL.MONITOR.");
    Child holder({"hold", MonitorObjectPrefix()});
    ASSERT_EQ(holder.ReadLine(), "LOCKED");
    holder.Signal(SIGSTOP);
    Child monitor(Child::Command(SQLMONITOR, {"-a"}), true);
    EXPECT_EQ(monitor.ReadLine(), "sqlmonitor: trace channel KDX.SQL.MONITOR.*." + std::to_string(geteuid()));
    EXPECT_EQ(monitor.ReadLine(), "sqlmonitor: waiting for the trace channel, held by another program...");
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(20000), 0) << "sqlmonitor did not end";
    holder.Signal(SIGKILL);
    holder.Wait();
}

TEST(SqlMonitorProgramTest, SaysWhichNamesItUsesWhenTheUsualOnesAreTaken)
{
    const auto user = SecondUser();
    if (!g_privateShm || !user)
        GTEST_SKIP() << "needs root: a private /dev/shm for the real names, and a second account";
    PrefixScope realNames("KDX.SQL.MONITOR.");
    const std::string uid = std::to_string(geteuid());
    Child squatter({"squat", MonitorObjectPrefix(), uid, "600", "4096"}, user);
    ASSERT_EQ(squatter.ReadLine(), "DONE");

    Child monitor(Child::Command(SQLMONITOR, {"-c"}), true);
    auto said = monitor.ReadLine();
    const auto suffix = TMonitorNames::ReadSuffix(SuffixFile());
    ASSERT_TRUE(suffix);
    EXPECT_EQ(said, "sqlmonitor: trace channel KDX.SQL.MONITOR.*." + uid + "." + *suffix +
                        ": the usual names KDX.SQL.MONITOR.*." + uid + " are held by user " +
                        std::to_string(user->Uid) + " (suffix kept in " + SuffixFile() + ")");
    EXPECT_EQ(monitor.ReadLine(), "sqlmonitor: attached; Ctrl+C to stop.");

    Child program({"trace", MonitorObjectPrefix(), "squatted", "0"});
    EXPECT_EQ(program.Wait(), 0);
    std::vector<std::string> heard;
    while (auto line = monitor.ReadLine(5000)) {
        heard.push_back(*line);
        if (*line == "squatted: [Disconnect]")
            break;
    }
    EXPECT_NE(std::find(heard.begin(), heard.end(), "squatted: [Connect]"), heard.end());
    EXPECT_EQ(heard.empty() ? "" : heard.back(), "squatted: [Disconnect]");
    monitor.Signal(SIGTERM);
    EXPECT_EQ(monitor.Wait(20000), 0);
}

TEST_F(MonitorChannelTest, ShrunkChannelEndsTracingNotTheProgram)
{
    PrefixScope scope(TestPrefix() + "shrunk.");
    auto monitor = StartMonitor("01234");
    TKDXSQLMonitorHook local;
    ASSERT_TRUE(local.Active());
    local.Connect("Before");
    ASSERT_TRUE(monitor->ReadChunk());

    // The same user shrinks the shared memory and the mutex to nothing.
    const auto names = TSQLMonitorChannel::ObjectNames(geteuid());
    for (const std::string& name : {names[0], names[1]}) {
        const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        close(fd);
    }
    local.Connect("After");
    local.ExecuteError("qry1", "failed");
    EXPECT_FALSE(local.Active());
}

// The names carry the user id: a monitor of another user has a channel of its own.
TEST_F(MonitorChannelTest, AnotherUsersMonitorSeesNothing)
{
    const auto user = SecondUser();
    if (!user)
        GTEST_SKIP() << "needs root to create a second account";
    auto theirs = StartMonitor("01234", {.user = user});
    EXPECT_EQ(channel->MonitorCount(), 0);
    EXPECT_FALSE(hook->Wants(TraceCategory::Connect));
    auto ours = StartMonitor("3");
    hook->Connect("Private");
    auto chunk = ours->ReadChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Text, Head() + "Private: [Connect]");
    EXPECT_FALSE(theirs->ReadChunk(1500));
}

// Objects under our own name that are not safely ours (another mode, too small)
// are refused, not replaced: only this user can have made them so.
TEST(SharedObjectsTest, OwnObjectsNotSafeAreRefused)
{
    struct Case {
        const char* what;
        const char* mode;
        int size;
    };
    const Case cases[] = {{"ours but open to others", "644", 4096}, {"ours but too small", "600", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrefixScope scope(TestPrefix() + "squat.");
        Child squatter({"squat", MonitorObjectPrefix(), std::to_string(geteuid()), c.mode, std::to_string(c.size)});
        ASSERT_EQ(squatter.ReadLine(), "DONE");
        try {
            TSQLMonitorChannel refused;
            ADD_FAILURE() << "opened";
        } catch (const EKDXClientError& e) {
            EXPECT_EQ(e.ErrorCode, 54);
        }
        // Tracing goes off and the program goes on, also when an error retries.
        TKDXSQLMonitorHook local;
        EXPECT_FALSE(local.Active());
        local.ExecuteError("qry1", "failed");
        EXPECT_FALSE(local.Active());
    }
}

// Another user who takes this user's names first does not silence them: writers
// and monitors move to names carrying a suffix only this user can read.
TEST(SharedObjectsTest, NamesTakenByAnotherUserGiveWayToSecretOnes)
{
    const auto user = SecondUser();
    if (!user)
        GTEST_SKIP() << "needs root to create a second account";
    for (const char* mode : {"600", "666"}) {
        SCOPED_TRACE(std::string("taken with mode ") + mode);
        PrefixScope scope(TestPrefix() + "taken.");
        Child squatter({"squat", MonitorObjectPrefix(), std::to_string(geteuid()), mode, "4096"}, user);
        ASSERT_EQ(squatter.ReadLine(), "DONE");

        std::string names;
        auto monitor = StartMonitor("3", {.names = &names});
        TKDXSQLMonitorHook local;
        ASSERT_TRUE(local.Active());
        local.Connect("Heard");
        auto chunk = monitor->ReadChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->Text, Head() + "Heard: [Connect]");

        struct stat st {};
        ASSERT_EQ(stat(SuffixFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const auto suffix = TMonitorNames::ReadSuffix(SuffixFile());
        ASSERT_TRUE(suffix);
        EXPECT_EQ(names, MonitorObjectPrefix() + "*." + std::to_string(geteuid()) + "." + *suffix);
        for (const std::string& name : TSQLMonitorChannel::ObjectNames(geteuid())) {
            ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, user->Uid) << "the other user's object is left alone: " << name;
        }

        // Once the other user frees the usual names, programs started later still
        // find the monitor where it is.
        for (const std::string& name : TSQLMonitorChannel::ObjectNames(geteuid()))
            shm_unlink(("/" + name).c_str());
        Child later({"trace", MonitorObjectPrefix(), "later", "0"});
        EXPECT_EQ(later.Wait(), 0);
        chunk = monitor->ReadChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->Text, "\r\n[Application: later]\r\nlater: [Connect]");
    }
}

TEST_F(MonitorChannelTest, TwoWriterProcessesNeverInterleaveChunks)
{
    auto monitor = StartMonitor("1");
    const int perWriter = 15;
    Child a({"write", MonitorObjectPrefix(), "A", std::to_string(perWriter), "5000"});
    Child b({"write", MonitorObjectPrefix(), "B", std::to_string(perWriter), "5000"});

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

TEST(TraceTimeTest, ForgedTimesShowAsInvalid)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double time : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 2958466.0, -693594.0})
        EXPECT_EQ(FormatTraceTime(time), "(invalid time)") << time;
    EXPECT_EQ(FormatTraceTime(0), "1899-12-30 00:00:00.000");
    EXPECT_EQ(FormatTraceTime(2958465.5), "9999-12-31 12:00:00.000");
    EXPECT_EQ(FormatTraceTime(-693593.25), "0001-01-01 06:00:00.000");
}

// The named objects on their own: the mutex survives the death of its holder.
TEST(SharedObjectsTest, MutexHeldByADeadProcessIsTakenOver)
{
    const std::string name = TestPrefix() + "DeadHolder";
    TNamedMutex mutex(name);
    pid_t pid = fork();
    if (pid == 0) {
        TNamedMutex inChild(name);
        inChild.Lock(5000);
        inChild.Lock(5000);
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
