#pragma once
// The writer's side of the SQL trace channel: every process that uses the layer
// hands the text of its connects, transactions, prepares, executes and fetches to
// an outside monitor program through named objects (shared memory, a mutex, four
// events, and a table in which monitors register). Messages are built only for the
// kinds a monitor asked for, and a writer thread does all waiting on the shared
// objects, so a slow or dead monitor never blocks the traced operation.
//
// How the components call it. At each traced point:
//
//     if (auto* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Execute))
//         hook->Execute(Name(), TraceSQLText(SQL), params, rowsAffected);
//
// MonitorHook() is one pointer load once the hook exists; Wants() reads the active
// flag, the monitor count and the category's flag, so with no monitor attached a
// traced point builds nothing. The operations check Wants() again themselves, so the
// guard only saves building the arguments (the SQL text, printed parameters, the
// plan, which costs a server call).
//
// - Statements (prepare, execute, fetch): `name` is the owning dataset's name when
//   the statement belongs to a dataset, else the statement's own name; `sqlText` is
//   TraceSQLText(lines). Execute's parameters are printed by the statement:
//   TraceNullValue for NULL, TraceQuoted(text) for CHAR and VARCHAR, the text form
//   alone for other types, TraceUnprintableValue when the conversion fails.
//   rowsAffected is given for insert, update and delete only. Prepare's plan is
//   nullptr when it cannot be read.
// - When preparing or executing fails with an exception, the statement calls
//   PrepareError / ExecuteError with the error's message, without the Wants() guard
//   (these are written whatever the flags), then lets the error continue.
// - Databases call Connect / Disconnect with their component name.
// - Transactions call the Transaction... operations only when they have a default
//   database, with their component name and their transaction id (0 when none).

#include "monitor/MonitorRegistry.h"
#include "platform/DateTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class TNamedMutex;
class TNamedEvent;
class TSharedMemory;

enum class TraceCategory : uint8_t { Prepare = 0, Execute = 1, Fetch = 2, Connect = 3, Transaction = 4 };
constexpr int TraceCategoryCount = 5;

// Byte offsets of the shared area; every integer is a little-endian 32-bit value.
namespace MonitorLayout {
constexpr std::size_t TextOffset = 0;
constexpr std::size_t TextSize = 2004;
constexpr std::size_t TimeOffset = 2004; // 8-byte date-time
constexpr std::size_t TraceTransactionsOffset = 2012;
constexpr std::size_t TraceConnectsOffset = 2016;
constexpr std::size_t TraceFetchesOffset = 2020;
constexpr std::size_t TraceExecutesOffset = 2024;
constexpr std::size_t TracePreparesOffset = 2028;
constexpr std::size_t ChunkLengthOffset = 2032;
constexpr std::size_t CategoryOffset = 2036;
constexpr std::size_t ReaderCountOffset = 2040;
constexpr std::size_t MonitorCountOffset = 2044;
constexpr std::size_t Size = 2048;
// The flags lie in reverse category order.
constexpr std::size_t FlagOffset(TraceCategory category)
{
    return TracePreparesOffset - 4 * static_cast<std::size_t>(category);
}
} // namespace MonitorLayout

// The names of the channel's objects start with this prefix, "KDX.SQL.MONITOR."
// unless changed, and end with "." and the user id, so each user has a channel of
// their own (see MonitorNames.h for the names used when another user has taken
// these). Tests change the prefix so they neither disturb nor see a user's monitor;
// it must be set before the first MonitorHook() and before opening a channel.
std::string MonitorObjectPrefix();
void SetMonitorObjectPrefix(const std::string& prefix);

// The most text a writer keeps queued for slow monitors, 16 MB unless changed.
// Beyond it messages are dropped and one line "... N trace messages dropped" takes
// their place in the stream.
constexpr std::size_t DefaultMonitorQueueLimit = 16u << 20;
std::size_t MonitorQueueLimit();
void SetMonitorQueueLimit(std::size_t bytes);

// The application's title, put at the head of each message. Defaults to the
// program's name.
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// The channel's named objects, opened or created: the six of the protocol and the
// table of registered monitors. Used by the writer and by monitors.
class TSQLMonitorChannel {
public:
    // Opens the objects under the usual names, or under the user's fallback names
    // when another user holds one of the usual ones (or a fallback channel already
    // exists). Takes off the registrations of monitors that have died. Raises client
    // error 54 with the system's error number on failure.
    TSQLMonitorChannel();
    ~TSQLMonitorChannel();
    TSQLMonitorChannel(const TSQLMonitorChannel&) = delete;
    TSQLMonitorChannel& operator=(const TSQLMonitorChannel&) = delete;

    // Atomic access to the 32-bit integers of the area.
    int32_t Load(std::size_t offset) const;
    void Store(std::size_t offset, int32_t value);
    int32_t Increment(std::size_t offset);
    // Raises the value by 1, a negative (forged) value taken as 0; returns the value after.
    int32_t IncrementFromZero(std::size_t offset);
    // Decrements unless the value is already 0 or less; returns the value after.
    int32_t DecrementIfPositive(std::size_t offset);

    int32_t MonitorCount() const { return Load(MonitorLayout::MonitorCountOffset); }
    int32_t ReaderCount() const { return Load(MonitorLayout::ReaderCountOffset); }
    bool Traces(TraceCategory category) const { return Load(MonitorLayout::FlagOffset(category)) > 0; }

    // The current chunk.
    void PutChunk(TraceCategory category, TDateTime time, const char* data, std::size_t length);
    void GetChunk(TraceCategory& category, TDateTime& time, std::string& text) const;

    // The named mutex, taken over from a holder that died mid-chunk by putting the
    // events back to rest, or monitors would wait for a write-finished event that
    // never comes and be dropped as dead. Lock waits at most timeoutMs.
    bool Lock(int timeoutMs);
    bool TryLock();
    void Unlock();
    TNamedMutex& Mutex() { return *mutex_; }
    TNamedEvent& WriteEvent() { return *writeEvent_; }
    TNamedEvent& WriteFinishedEvent() { return *writeFinishedEvent_; }
    TNamedEvent& ReadEvent() { return *readEvent_; }
    TNamedEvent& ReadFinishedEvent() { return *readFinishedEvent_; }

    // True once one of the objects was found shrunk under us (its memory now reads
    // as zeros); the channel is then useless.
    bool Broken() const;

    // The names in use, in TMonitorNames::Kinds() order.
    const std::vector<std::string>& Names() const { return names_; }
    // The names with "*" for the kind.
    std::string NamePattern() const;
    // Whether the fallback names are in use, the file keeping their suffix, and the
    // other user found holding a usual name (when this process found one).
    bool UsesFallbackNames() const { return !suffix_.empty(); }
    const std::string& SuffixFile() const { return suffixFile_; }
    std::optional<unsigned> UsualNamesTakenBy() const { return takenBy_; }

    // ---- registered monitors (MonitorRegistry.h)

    // For a monitor attaching, under the mutex: raises the flags of the categories
    // and the monitor count and records them with this process in a slot. Returns
    // the slot, or -1 when the table is full (the counts are raised all the same).
    int Register(const std::vector<TraceCategory>& categories);
    // For a monitor leaving: takes off what its registration still holds (the
    // monitor count unless dropped, the flags, the reader count if it is counted as
    // a reader). Returns the reader count left when it took a reader off.
    std::optional<int32_t> Unregister(int slot);
    // For a monitor, under the mutex: puts back the monitor count writers took off
    // while it did not answer, or registers anew if its slot was taken off.
    // Returns its slot.
    int Restore(int slot, const std::vector<TraceCategory>& categories);
    // Takes off for good the registrations of monitors whose process has ended:
    // monitor count, flags and reader count. Holding the mutex, also frees slots of
    // processes that died while attaching. Returns how many.
    int ReapGone(bool holdingMutex);
    // The writer's time-out while it waits for readers: each registered monitor
    // that has not counted in comes off the monitor count, for good when its
    // process has ended, else only until it answers again. Returns how many.
    int DropUnanswering();
    // The writer's time-out while it waits for readers to finish: the reader
    // counts of registered monitors that counted in and did not count out are
    // taken off. Returns how many.
    int ReleaseStalledReaders();
    // The reader mark of a registered monitor (see MonitorRegistry.h).
    void MarkReading(int slot);
    bool TakeReading(int slot);
    const TMonitorRegistry& Registry() const { return *registry_; }

    // The usual names of a user's objects under the current prefix.
    static std::vector<std::string> ObjectNames(unsigned userId);
    // Removes the names of the current user's objects under the current prefix,
    // usual and fallback.
    static void Unlink();

private:
    void Open(const std::vector<std::string>& names);
    void Recover();
    std::optional<int32_t> TakeOff(std::size_t slot, const TMonitorSlot& seen);
    int32_t CountedRegistrations() const;
    void TakeOffMonitorCount();

    std::unique_ptr<TSharedMemory> memory_;
    std::unique_ptr<TNamedMutex> mutex_;
    std::unique_ptr<TNamedEvent> writeEvent_;
    std::unique_ptr<TNamedEvent> writeFinishedEvent_;
    std::unique_ptr<TNamedEvent> readEvent_;
    std::unique_ptr<TNamedEvent> readFinishedEvent_;
    std::unique_ptr<TMonitorRegistry> registry_;
    std::vector<std::string> names_;
    std::string suffix_;
    std::string suffixFile_;
    std::optional<unsigned> takenBy_;
};

// One queued message.
struct TKDXTraceObject {
    std::string Text;
    TraceCategory Category = TraceCategory::Prepare;
    TDateTime Time = 0;
};

// Sends queued messages to the monitors, one whole message per hold of the named
// mutex, in chunks of at most 2004 bytes. Every wait on the channel is bounded: a
// mutex held by a stopped process is retried, never waited for without end.
class TMonitorWriterThread {
public:
    explicit TMonitorWriterThread(TSQLMonitorChannel& channel);
    // Terminates and waits (bounded by the drain limit).
    ~TMonitorWriterThread();

    // Queues a message; beyond MonitorQueueLimit() it is counted as dropped instead.
    void Add(TKDXTraceObject message);
    // Asks the thread to end once its queue is empty, giving up what is left after
    // DrainLimitMs.
    void Terminate();
    // Waits at most timeoutMs for the thread to end; true when it has.
    bool WaitFor(int timeoutMs);
    // Lets a thread that did not end go on alone; this object must then live on.
    void Detach();
    std::size_t QueueLength();

    static constexpr int DrainLimitMs = 1500;

private:
    class TGiveUp {};
    void Execute();
    void QueueDroppedLine();
    void WriteMessage(const TKDXTraceObject& message);
    void CompleteChunk();
    int WaitSlice(int ms);

    TSQLMonitorChannel& channel_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TKDXTraceObject> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_ = 0;
    TraceCategory droppedCategory_ = TraceCategory::Prepare;
    std::string droppedHeader_;
    bool terminated_ = false;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point drainDeadline_;
    bool finished_ = false;
    std::condition_variable finishedSignal_;
    std::thread thread_;
};

// One input parameter of an executed statement, its value already printed.
struct TTraceParam {
    std::string Name;
    std::string Value;
};

inline const std::string TraceNullValue = "<NULL>";
inline const std::string TraceUnprintableValue = "<Can't print value>";
// The printed form of a CHAR or VARCHAR value.
std::string TraceQuoted(const std::string& text);
// A statement's lines as the messages show them: each followed by CR LF.
std::string TraceSQLText(const std::vector<std::string>& lines);

class TKDXSQLMonitorHook {
public:
    // Opens the shared objects; when they cannot be opened the hook is inactive.
    TKDXSQLMonitorHook();
    virtual ~TKDXSQLMonitorHook();
    TKDXSQLMonitorHook(const TKDXSQLMonitorHook&) = delete;
    TKDXSQLMonitorHook& operator=(const TKDXSQLMonitorHook&) = delete;

    bool Active() const { return active_.load(std::memory_order_relaxed); }
    // False also stops the writer thread and waits for it.
    void SetActive(bool value);

    // Whether a message of this kind would be written now.
    bool Wants(TraceCategory category) const;

    virtual void Prepare(const std::string& name, const std::string& sqlText, const std::string* plan);
    virtual void Execute(const std::string& name, const std::string& sqlText, const std::vector<TTraceParam>& params,
                         std::optional<int64_t> rowsAffected);
    virtual void Fetch(const std::string& name, const std::string& sqlText, bool endOfFile);
    virtual void Connect(const std::string& componentName);
    virtual void Disconnect(const std::string& componentName);
    virtual void TransactionStart(const std::string& componentName, int64_t id);
    virtual void TransactionCommit(const std::string& componentName, int64_t id);
    virtual void TransactionCommitRetaining(const std::string& componentName, int64_t id);
    virtual void TransactionRollback(const std::string& componentName, int64_t id);
    virtual void TransactionRollbackRetaining(const std::string& componentName, int64_t id);

    // Written whatever the flags, while a monitor is attached.
    void PrepareError(const std::string& name, const std::string& message);
    void ExecuteError(const std::string& name, const std::string& message);

    // Messages waiting for the writer thread.
    std::size_t QueueLength();

    // Process exit: no more messages; the writer drains its queue and ends, or is
    // left behind after TMonitorWriterThread::DrainLimitMs and a little more.
    void Shutdown();

private:
    void Queue(const std::string& text, TraceCategory category);
    void OpenSharedObjects();
    void StopWriter();

    std::atomic<bool> active_{true};
    std::atomic<TSQLMonitorChannel*> channel_{nullptr};
    std::unique_ptr<TSQLMonitorChannel> ownedChannel_;
    std::mutex stateLock_;
    bool shutDown_ = false;
    std::unique_ptr<TMonitorWriterThread> writer_;
};

// The process's hook, created on first use; none once the process is exiting.
TKDXSQLMonitorHook* MonitorHook();

} // namespace qv
