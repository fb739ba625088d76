#include "platform/SharedObjects.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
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
void LockRobust(pthread_mutex_t* mutex)
{
    int rc = pthread_mutex_lock(mutex);
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(mutex);
    if (rc != 0)
        RaiseOSError(rc, "pthread_mutex_lock");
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
            if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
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
        // The creator sizes the object right after creating it.
        const auto deadline = std::chrono::steady_clock::now() + SetupWait;
        struct stat st {};
        while (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) < size) {
            if (std::chrono::steady_clock::now() > deadline) {
                close(fd);
                RaiseOSError(ETIMEDOUT, "shared memory too small " + path);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int code = errno;
    close(fd);
    if (mapped == MAP_FAILED)
        RaiseOSError(code, "mmap " + path);
    data_ = static_cast<unsigned char*>(mapped);
}

TSharedMemory::~TSharedMemory()
{
    if (data_)
        munmap(data_, size_);
}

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

void TNamedMutex::Lock() { LockRobust(&data_->mutex); }

bool TNamedMutex::TryLock()
{
    int rc = pthread_mutex_trylock(&data_->mutex);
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
