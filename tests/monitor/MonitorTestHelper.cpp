// Stand-alone processes for the trace channel tests, so the monitor and extra
// writers run outside the test program as they do in real use.
//
//   monitor_test_helper monitor <prefix> <categories as digits>
//   monitor_test_helper monitor-unregistered <prefix> <categories as digits>
//       Attaches (the second without registering, as monitors built before the
//       table of monitors did), prints "READY <names, * for the kind>", then one
//       line per chunk:
//       "CHUNK <category> <length> <time bits in hex> <text in hex>".
//       SIGINT or SIGTERM detaches it; it prints "DETACHED" and exits 0.
//   monitor_test_helper write <prefix> <letter> <count> <size>
//       Waits for an attached monitor, queues <count> execute messages of <size>
//       bytes each (title "writer-<letter>", filled with <letter>) and exits,
//       leaving the queue to be drained at exit.
//   monitor_test_helper trace <prefix> <title> <count>
//       A short program that traces as the tools do: a connect, <count> executes and
//       a disconnect under the title <title>, without waiting for a monitor; exits.
//   monitor_test_helper hold <prefix>
//       Opens the channel, takes its mutex and prints "LOCKED"; SIGUSR1 makes it
//       release the mutex and print "RELEASED". Runs until killed.
//   monitor_test_helper die-mid-chunk <prefix>
//       Takes the mutex, hands a chunk over as a writer does (write-finished reset,
//       write event set) and dies there, still holding the mutex.
//   monitor_test_helper squat <prefix> <user id> <mode in octal> <size>
//       Creates the channel's objects under the usual names of the given user with
//       this mode and size, as another user might before that user's first
//       program; prints "DONE".

#include "monitor/KDXSQLMonitor.h"
#include "monitor/SQLMonitorReader.h"
#include "platform/SharedObjects.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};
extern "C" void OnStop(int) { g_stop = true; }

int RunMonitor(const std::string& digits, bool registering)
{
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<qv::TraceCategory> categories;
    for (char c : digits)
        categories.push_back(static_cast<qv::TraceCategory>(c - '0'));
    qv::TSQLMonitorReader reader;
    if (!reader.Attach(categories, g_stop, 10000, registering))
        return 1;
    std::printf("READY %s\n", reader.Channel().NamePattern().c_str());
    std::fflush(stdout);
    reader.Run(
        g_stop, [](const qv::TTraceMessage&) {},
        [](const qv::TTraceChunk& chunk) {
            uint64_t bits;
            std::memcpy(&bits, &chunk.Time, sizeof bits);
            std::string hex;
            static const char digitsHex[] = "0123456789abcdef";
            for (unsigned char ch : chunk.Text) {
                hex += digitsHex[ch >> 4];
                hex += digitsHex[ch & 15];
            }
            std::printf("CHUNK %d %zu %016llx %s\n", static_cast<int>(chunk.Category), chunk.Text.size(),
                        static_cast<unsigned long long>(bits), hex.c_str());
            std::fflush(stdout);
        });
    reader.Detach();
    std::printf("DETACHED\n");
    std::fflush(stdout);
    return 0;
}

int RunWriter(const std::string& letter, int count, std::size_t size)
{
    qv::SetApplicationTitle("writer-" + letter);
    qv::TKDXSQLMonitorHook* hook = qv::MonitorHook();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hook->Wants(qv::TraceCategory::Execute)) {
        if (std::chrono::steady_clock::now() > deadline)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string head = "\r\n[Application: writer-" + letter + "]\r\n" + letter + ": [Execute] ";
    const std::string sql(size - head.size(), letter[0]);
    for (int i = 0; i < count; ++i)
        hook->Execute(letter, sql, {}, std::nullopt);
    return 0;
}

int RunTracer(const std::string& title, int count)
{
    qv::SetApplicationTitle(title);
    qv::TKDXSQLMonitorHook* hook = qv::MonitorHook();
    hook->Connect(title);
    for (int i = 0; i < count; ++i)
        hook->Execute(title, "select " + std::to_string(i) + " from RDB$DATABASE\r\n", {}, std::nullopt);
    hook->Disconnect(title);
    return 0;
}

int RunHolder()
{
    // Taken with sigwait, so the release happens outside a signal handler.
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    sigprocmask(SIG_BLOCK, &release, nullptr);
    qv::TSQLMonitorChannel channel;
    if (!channel.Lock(10000))
        return 1;
    std::printf("LOCKED\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&release, &signal);
    channel.Unlock();
    std::printf("RELEASED\n");
    std::fflush(stdout);
    for (;;)
        pause();
}

int RunDyingWriter()
{
    qv::TSQLMonitorChannel channel;
    if (!channel.Lock(10000))
        return 1;
    channel.WriteFinishedEvent().Reset();
    channel.ReadFinishedEvent().Reset();
    channel.WriteEvent().Set();
    _exit(0);
}

int RunSquatter(unsigned userId, mode_t mode, off_t size)
{
    for (const std::string& name : qv::TSQLMonitorChannel::ObjectNames(userId)) {
        const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0 || fchmod(fd, mode) != 0 || ftruncate(fd, size) != 0)
            return 1;
        close(fd);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    qv::SetMonitorObjectPrefix(argv[2]);
    if ((mode == "monitor" || mode == "monitor-unregistered") && argc == 4)
        return RunMonitor(argv[3], mode == "monitor");
    if (mode == "trace" && argc == 5)
        return RunTracer(argv[3], std::atoi(argv[4]));
    if (mode == "hold")
        return RunHolder();
    if (mode == "die-mid-chunk")
        return RunDyingWriter();
    if (mode == "squat" && argc == 6)
        return RunSquatter(static_cast<unsigned>(std::atol(argv[3])),
                           static_cast<mode_t>(std::strtol(argv[4], nullptr, 8)),
                           static_cast<off_t>(std::atol(argv[5])));
    if (mode == "write" && argc == 6)
        return RunWriter(argv[3], std::atoi(argv[4]), static_cast<std::size_t>(std::atol(argv[5])));
    return 2;
}
