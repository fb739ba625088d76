#pragma once
// Named objects shared between unrelated processes of the same user: shared
// memory, a recursive mutex and manual-reset events. Each lives in a POSIX shared
// memory object of its own name (tmpfs, not a file), created with mode 0600 so
// other users cannot open it. The mutex is a process-shared robust pthread mutex
// and an event is a flag word waited on with a futex (Linux), so a process that
// dies while holding or waiting on one does not block the others. A failure to
// create or open an object raises EOSError with errno.
//
// The names live in one directory shared by all users, so anyone may create a
// name first. An existing object is therefore opened only when it belongs to the
// current user, has mode 0600 and is not smaller than asked for (EACCES or EINVAL
// otherwise): another user's object could be read, forged or shrunk by them.
//
// An object shrunk after it was mapped (by the same user) would raise SIGBUS on the
// next access. Instead the mapping is replaced by private zeroed memory at that
// access and the object reports Broken(): the caller sees zero counters and flags
// and can give the object up, and the process lives on.
//
// Names are given without the leading slash ("KDX.SQL.MONITOR.Mutex").

#include <cstddef>
#include <string>

namespace qv {

// A named shared-memory area of a fixed size, created or opened.
class TSharedMemory {
public:
    TSharedMemory(const std::string& name, std::size_t size);
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // True when this object created the area (it starts zero-filled).
    bool Created() const { return created_; }
    // True once the object was found shrunk: the mapping now holds private zeros.
    bool Broken() const;

    // Removes the name; processes that have it open keep their mapping.
    static void Unlink(const std::string& name);

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
    int guardSlot_ = -1;
};

struct TNamedMutexData;

// A named mutex, recursive for the owning thread. If its holder dies the next
// locker takes it over instead of waiting forever. A holder that is alive but
// stopped keeps it, so every lock has a time limit.
class TNamedMutex {
public:
    explicit TNamedMutex(const std::string& name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Waits at most timeoutMs; true when locked. ownerDied, if given, tells whether
    // the lock was taken over from a holder that died.
    bool Lock(int timeoutMs, bool* ownerDied = nullptr);
    bool TryLock(bool* ownerDied = nullptr);
    void Unlock();
    bool Created() const { return memory_.Created(); }
    bool Broken() const { return memory_.Broken(); }

    static void Unlink(const std::string& name);

private:
    TSharedMemory memory_;
    TNamedMutexData* data_;
};

struct TNamedEventData;

// A named manual-reset event: stays signalled from Set until Reset.
class TNamedEvent {
public:
    // initiallySet applies only when this call creates the event.
    TNamedEvent(const std::string& name, bool initiallySet);
    ~TNamedEvent();
    TNamedEvent(const TNamedEvent&) = delete;
    TNamedEvent& operator=(const TNamedEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits until the event is signalled or timeoutMs runs out; true when signalled.
    bool Wait(int timeoutMs);
    bool Created() const { return memory_.Created(); }
    bool Broken() const { return memory_.Broken(); }

    static void Unlink(const std::string& name);

private:
    TSharedMemory memory_;
    TNamedEventData* data_;
};

} // namespace qv
