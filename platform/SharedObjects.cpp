#include "platform/SharedObjects.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>

namespace qv {

namespace {

// How long an opener waits for the creator to finish setting an object up.
constexpr auto SetupWait = std::chrono::seconds(2);

[[noreturn]] void RaiseOSError(int code, const std::string& what)
{
    throw EOSError(code, what + ": " + std::strerror(code));
}

std::string ObjectPath(const std::string& name) { return "/" + name; }

void InitRobustMutex(pthread_mutex_t* mutex, bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        RaiseOSError(rc, "pthread_mutex_init");
}

// A lock whose previous holder died is taken over: the data it guards are plain
// flags and counters that stay meaningful.
bool LockRobustFor(pthread_mutex_t* mutex, int timeoutMs, bool* ownerDied)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ns = deadline.tv_nsec + static_cast<long long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(mutex);
    if (rc == ETIMEDOUT)
        return false;
    if (rc != 0)
        RaiseOSError(rc, "pthread_mutex_clocklock");
    return true;
}

// Mappings whose object may be shrunk behind our back. A SIGBUS inside one of them
// replaces the whole mapping with private zeroed memory and marks it broken, and
// the faulting access is retried on that memory. Slots are claimed and released
// with atomics only, as the signal handler reads them.
struct TGuardedMapping {
    std::atomic<uintptr_t> start{0};
    std::atomic<uintptr_t> length{0};
    std::atomic<bool> broken{false};
};
constexpr int GuardedMappingCount = 256;
TGuardedMapping g_guarded[GuardedMappingCount];
struct sigaction g_previousBusAction;

void ForwardBusError(int sig, siginfo_t* info, void* context)
{
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        if (g_previousBusAction.sa_sigaction)
            g_previousBusAction.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previousBusAction.sa_handler != SIG_DFL && g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(sig);
        return;
    }
    // The default action: a fault repeats on return and ends the process as it
    // would have without us; a signal sent by someone is raised again.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGBUS, &defaultAction, nullptr);
    if (info->si_code <= 0)
        raise(sig);
}

extern "C" void OnBusError(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR) {
        for (auto& mapping : g_guarded) {
            const uintptr_t start = mapping.start.load(std::memory_order_acquire);
            const uintptr_t length = mapping.length.load(std::memory_order_acquire);
            if (start <= 1 || address < start || address - start >= length)
                continue;
            // The raw system call: a signal handler may use it, whatever wraps mmap.
            const long rc = syscall(SYS_mmap, start, length, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (rc != -1) {
                mapping.broken.store(true);
                errno = savedErrno;
                return;
            }
        }
    }
    errno = savedErrno;
    ForwardBusError(sig, info, context);
}

void InstallBusHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

int GuardMapping(void* data, std::size_t size)
{
    InstallBusHandler();
    const long page = sysconf(_SC_PAGESIZE);
    const uintptr_t length = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                             static_cast<std::size_t>(page);
    for (int slot = 0; slot < GuardedMappingCount; ++slot) {
        uintptr_t expected = 0;
        // A claimed slot holds 1 until its range is complete.
        if (g_guarded[slot].start.compare_exchange_strong(expected, 1)) {
            g_guarded[slot].broken.store(false);
            g_guarded[slot].length.store(length);
            g_guarded[slot].start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
            return slot;
        }
    }
    return -1; // more mappings than slots: this one stays unguarded
}

void UnguardMapping(int slot)
{
    if (slot >= 0) {
        g_guarded[slot].length.store(0);
        g_guarded[slot].start.store(0, std::memory_order_release);
    }
}

// Waits for the creating process to publish the object.
void WaitReady(const std::atomic<uint32_t>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + SetupWait;
    while (ready.load(std::memory_order_acquire) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            RaiseOSError(ETIMEDOUT, "shared object not initialised");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TSharedMemory::TSharedMemory(const std::string& name, std::size_t size) : size_(size)
{
    const std::string path = ObjectPath(name);
    int fd = -1;
    // Another process may remove the name between our create and open attempts.
    for (int attempt = 0; fd < 0; ++attempt) {
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            created_ = true;
            // 0600 whatever the umask: openers insist on it.
            if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                int code = errno;
                close(fd);
                shm_unlink(path.c_str());
                RaiseOSError(code, "ftruncate " + path);
            }
            break;
        }
        if (errno != EEXIST)
            RaiseOSError(errno, "shm_open " + path);
        fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd < 0 && (errno != ENOENT || attempt >= 10))
            RaiseOSError(errno, "shm_open " + path);
    }
    if (!created_) {
        struct stat st {};
        auto fail = [&](int code, const std::string& what) {
            close(fd);
            RaiseOSError(code, what + " " + path);
        };
        if (fstat(fd, &st) != 0)
            fail(errno, "fstat");
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)
            fail(EACCES, "not owned by this user with mode 0600:");
        // The creator sizes the object right after creating it; an object already
        // sized, but too small, is someone else's.
        const auto deadline = std::chrono::steady_clock::now() + SetupWait;
        while (static_cast<std::size_t>(st.st_size) < size) {
            if (st.st_size != 0)
                fail(EINVAL, "shared memory too small");
            if (std::chrono::steady_clock::now() > deadline)
                fail(ETIMEDOUT, "shared memory never sized");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fstat(fd, &st) != 0)
                fail(errno, "fstat");
        }
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int code = errno;
    close(fd);
    if (mapped == MAP_FAILED)
        RaiseOSError(code, "mmap " + path);
    data_ = static_cast<unsigned char*>(mapped);
    guardSlot_ = GuardMapping(data_, size_);
}

TSharedMemory::~TSharedMemory()
{
    if (data_) {
        UnguardMapping(guardSlot_);
        munmap(data_, size_);
    }
}

bool TSharedMemory::Broken() const { return guardSlot_ >= 0 && g_guarded[guardSlot_].broken.load(); }

void TSharedMemory::Unlink(const std::string& name) { shm_unlink(ObjectPath(name).c_str()); }

struct TNamedMutexData {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutex;
};

TNamedMutex::TNamedMutex(const std::string& name)
    : memory_(name, sizeof(TNamedMutexData)), data_(reinterpret_cast<TNamedMutexData*>(memory_.Data()))
{
    if (memory_.Created()) {
        new (&data_->ready) std::atomic<uint32_t>(0);
        InitRobustMutex(&data_->mutex, true);
        data_->ready.store(1, std::memory_order_release);
    } else {
        WaitReady(data_->ready);
    }
}

TNamedMutex::~TNamedMutex() = default;

bool TNamedMutex::Lock(int timeoutMs, bool* ownerDied) { return LockRobustFor(&data_->mutex, timeoutMs, ownerDied); }

bool TNamedMutex::TryLock(bool* ownerDied)
{
    int rc = pthread_mutex_trylock(&data_->mutex);
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(&data_->mutex);
    if (rc == EBUSY)
        return false;
    if (rc != 0)
        RaiseOSError(rc, "pthread_mutex_trylock");
    return true;
}

void TNamedMutex::Unlock() { pthread_mutex_unlock(&data_->mutex); }

void TNamedMutex::Unlink(const std::string& name) { TSharedMemory::Unlink(name); }

// The event is one flag word waited on with a futex. A process-shared condition
// variable would be simpler, but a waiter killed inside it can leave later
// broadcasts blocked forever; a futex keeps no state beyond the word.
struct TNamedEventData {
    std::atomic<uint32_t> ready;
    std::atomic<uint32_t> signalled;
};

namespace {

void FutexWake(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* relative)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, relative, nullptr, 0);
}

} // namespace

TNamedEvent::TNamedEvent(const std::string& name, bool initiallySet)
    : memory_(name, sizeof(TNamedEventData)), data_(reinterpret_cast<TNamedEventData*>(memory_.Data()))
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    if (memory_.Created()) {
        new (&data_->ready) std::atomic<uint32_t>(0);
        new (&data_->signalled) std::atomic<uint32_t>(initiallySet ? 1 : 0);
        data_->ready.store(1, std::memory_order_release);
    } else {
        WaitReady(data_->ready);
    }
}

TNamedEvent::~TNamedEvent() = default;

void TNamedEvent::Set()
{
    data_->signalled.store(1);
    FutexWake(&data_->signalled);
}

void TNamedEvent::Reset() { data_->signalled.store(0); }

bool TNamedEvent::IsSet() { return data_->signalled.load() != 0; }

bool TNamedEvent::Wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (data_->signalled.load() == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        FutexWait(&data_->signalled, 0, &relative);
    }
    return true;
}

void TNamedEvent::Unlink(const std::string& name) { TSharedMemory::Unlink(name); }

} // namespace qv
