#include "monitor/KDXSQLMonitor.h"

#include "client/KDXError.h"
#include "monitor/MonitorNames.h"
#include "platform/Exceptions.h"
#include "platform/SharedObjects.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qv {

// The area is read by monitors built for the same machine; its integers are
// specified little-endian, which native access gives only on such hosts.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int IdleWaitMs = 50;
constexpr int HandshakeTimeoutMs = 1000;
// How often a writer waiting for monitors looks for registered ones that have died.
constexpr int DeadCheckMs = 50;

std::mutex& NamesLock()
{
    static std::mutex lock;
    return lock;
}

std::string& Prefix()
{
    static std::string prefix = "KDX.SQL.MONITOR.";
    return prefix;
}

std::string& Title()
{
    static std::string title = program_invocation_short_name;
    return title;
}

std::atomic<std::size_t> g_queueLimit{DefaultMonitorQueueLimit};

// The extra time Shutdown grants a writer past its drain limit to end on its own.
constexpr int ExitGraceMs = 300;

// Releases the named mutex once on every path out of a chunk or a message.
class TMutexRelease {
public:
    explicit TMutexRelease(TSQLMonitorChannel& channel) : channel_(channel) {}
    ~TMutexRelease() { channel_.Unlock(); }
    TMutexRelease(const TMutexRelease&) = delete;
    TMutexRelease& operator=(const TMutexRelease&) = delete;

private:
    TSQLMonitorChannel& channel_;
};

} // namespace

std::string MonitorObjectPrefix()
{
    std::lock_guard lock(NamesLock());
    return Prefix();
}

void SetMonitorObjectPrefix(const std::string& prefix)
{
    std::lock_guard lock(NamesLock());
    Prefix() = prefix;
}

std::size_t MonitorQueueLimit() { return g_queueLimit.load(std::memory_order_relaxed); }

void SetMonitorQueueLimit(std::size_t bytes) { g_queueLimit.store(bytes, std::memory_order_relaxed); }

std::string ApplicationTitle()
{
    std::lock_guard lock(NamesLock());
    return Title();
}

void SetApplicationTitle(const std::string& title)
{
    std::lock_guard lock(NamesLock());
    Title() = title;
}

// ---- TSQLMonitorChannel

std::vector<std::string> TSQLMonitorChannel::ObjectNames(unsigned userId) { return TMonitorNames::Names(userId); }

namespace {

// The channel cannot be used under these names because another user holds one.
struct TNamesTaken {
    uid_t Owner;
    int ErrorCode;
};

} // namespace

TSQLMonitorChannel::TSQLMonitorChannel()
{
    const unsigned userId = geteuid();
    const std::vector<std::string> usual = TMonitorNames::Names(userId);
    // Opens under these names; an object another user holds is told apart from one
    // of ours that cannot be used (another mode or size), which stays an error.
    auto tryOpen = [&](const std::vector<std::string>& names) -> std::optional<TNamesTaken> {
        try {
            Open(names);
            return std::nullopt;
        } catch (const EOSError& e) {
            if (auto owner = TMonitorNames::TakenByAnotherUser(names))
                return TNamesTaken{*owner, e.ErrorCode};
            RaiseClientError(ceCannotCreateSharedResource, {e.ErrorCode});
        }
    };

    suffixFile_ = TMonitorNames::SuffixFile();
    std::string rejected;
    // A fallback channel, once made, stays in use while it exists: were the usual
    // names freed later, writers and monitors started before and after would
    // otherwise part.
    std::optional<std::string> kept = TMonitorNames::ReadSuffix(suffixFile_);
    const bool fallback = kept && TMonitorNames::Exists(TMonitorNames::Names(userId, *kept)[0]);
    std::optional<TNamesTaken> taken;
    if (fallback) {
        suffix_ = *kept;
        taken = tryOpen(TMonitorNames::Names(userId, suffix_));
        if (taken)
            rejected = suffix_;
    } else {
        taken = tryOpen(usual);
        if (taken)
            takenBy_ = taken->Owner;
    }
    // Someone learnt the suffix (or raced us to names just made): a new one, a few times.
    for (int attempt = 0; taken && attempt < 3; ++attempt) {
        suffix_ = TMonitorNames::KeepSuffix(suffixFile_, rejected);
        if (suffix_.empty())
            break;
        taken = tryOpen(TMonitorNames::Names(userId, suffix_));
        rejected = suffix_;
    }
    if (taken) {
        suffix_.clear();
        RaiseClientError(ceCannotCreateSharedResource, {taken->ErrorCode});
    }
    if (!suffix_.empty() && !takenBy_)
        takenBy_ = TMonitorNames::TakenByAnotherUser(usual);
    if (memory_->Created()) {
        for (std::size_t offset : {MonitorLayout::MonitorCountOffset, MonitorLayout::ReaderCountOffset,
                                   MonitorLayout::ChunkLengthOffset})
            Store(offset, 0);
        for (int c = 0; c < TraceCategoryCount; ++c)
            Store(MonitorLayout::FlagOffset(static_cast<TraceCategory>(c)), 0);
    }
    if (MonitorCount() < 0)
        Store(MonitorLayout::MonitorCountOffset, 0);
    if (ReaderCount() < 0)
        Store(MonitorLayout::ReaderCountOffset, 0);
    // Monitors that died since the last program looked cost nobody a time-out.
    ReapGone(false);
}

void TSQLMonitorChannel::Open(const std::vector<std::string>& names)
{
    try {
        memory_ = std::make_unique<TSharedMemory>(names[0], MonitorLayout::Size);
        mutex_ = std::make_unique<TNamedMutex>(names[1]);
        writeEvent_ = std::make_unique<TNamedEvent>(names[2], false);
        writeFinishedEvent_ = std::make_unique<TNamedEvent>(names[3], true);
        readEvent_ = std::make_unique<TNamedEvent>(names[4], false);
        readFinishedEvent_ = std::make_unique<TNamedEvent>(names[5], false);
        registry_ = std::make_unique<TMonitorRegistry>(names[6]);
        names_ = names;
    } catch (...) {
        registry_.reset();
        readFinishedEvent_.reset();
        readEvent_.reset();
        writeFinishedEvent_.reset();
        writeEvent_.reset();
        mutex_.reset();
        memory_.reset();
        throw;
    }
}

std::string TSQLMonitorChannel::NamePattern() const { return TMonitorNames::Pattern(geteuid(), suffix_); }

TSQLMonitorChannel::~TSQLMonitorChannel() = default;

int32_t TSQLMonitorChannel::Load(std::size_t offset) const
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + offset);
    return std::atomic_ref<int32_t>(*p).load();
}

void TSQLMonitorChannel::Store(std::size_t offset, int32_t value)
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + offset);
    std::atomic_ref<int32_t>(*p).store(value);
}

int32_t TSQLMonitorChannel::Increment(std::size_t offset)
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + offset);
    return std::atomic_ref<int32_t>(*p).fetch_add(1) + 1;
}

int32_t TSQLMonitorChannel::IncrementFromZero(std::size_t offset)
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + offset);
    std::atomic_ref<int32_t> value(*p);
    int32_t current = value.load();
    while (!value.compare_exchange_weak(current, std::max(current, 0) + 1)) {
    }
    return std::max(current, 0) + 1;
}

int32_t TSQLMonitorChannel::DecrementIfPositive(std::size_t offset)
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + offset);
    std::atomic_ref<int32_t> value(*p);
    int32_t current = value.load();
    while (current > 0 && !value.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? current - 1 : current;
}

void TSQLMonitorChannel::PutChunk(TraceCategory category, TDateTime time, const char* data, std::size_t length)
{
    length = std::min(length, MonitorLayout::TextSize);
    Store(MonitorLayout::CategoryOffset, static_cast<int32_t>(category));
    std::memcpy(memory_->Data() + MonitorLayout::TimeOffset, &time, sizeof time);
    Store(MonitorLayout::ChunkLengthOffset, static_cast<int32_t>(length));
    std::memcpy(memory_->Data() + MonitorLayout::TextOffset, data, length);
}

void TSQLMonitorChannel::GetChunk(TraceCategory& category, TDateTime& time, std::string& text) const
{
    category = static_cast<TraceCategory>(Load(MonitorLayout::CategoryOffset));
    std::memcpy(&time, memory_->Data() + MonitorLayout::TimeOffset, sizeof time);
    int32_t length = std::clamp<int32_t>(Load(MonitorLayout::ChunkLengthOffset), 0,
                                         static_cast<int32_t>(MonitorLayout::TextSize));
    text.assign(reinterpret_cast<const char*>(memory_->Data() + MonitorLayout::TextOffset),
                static_cast<std::size_t>(length));
}

bool TSQLMonitorChannel::Lock(int timeoutMs)
{
    bool ownerDied = false;
    if (!mutex_->Lock(timeoutMs, &ownerDied))
        return false;
    if (ownerDied)
        Recover();
    return true;
}

bool TSQLMonitorChannel::TryLock()
{
    bool ownerDied = false;
    if (!mutex_->TryLock(&ownerDied))
        return false;
    if (ownerDied)
        Recover();
    return true;
}

void TSQLMonitorChannel::Unlock() { mutex_->Unlock(); }

// The dead holder may have handed a chunk over (write event set, write-finished
// reset); its readers have read it or will read the next one. Counters stay: the
// time-out rules repair them.
void TSQLMonitorChannel::Recover()
{
    if (!writeFinishedEvent_->IsSet()) {
        writeEvent_->Reset();
        writeFinishedEvent_->Set();
    }
}

bool TSQLMonitorChannel::Broken() const
{
    return memory_->Broken() || mutex_->Broken() || writeEvent_->Broken() || writeFinishedEvent_->Broken() ||
           readEvent_->Broken() || readFinishedEvent_->Broken() || registry_->Broken();
}

void TSQLMonitorChannel::Unlink()
{
    for (const std::string& name : ObjectNames(geteuid()))
        TSharedMemory::Unlink(name);
    if (auto suffix = TMonitorNames::ReadSuffix(TMonitorNames::SuffixFile()))
        for (const std::string& name : TMonitorNames::Names(geteuid(), *suffix))
            TSharedMemory::Unlink(name);
}

// ---- registered monitors

namespace {

uint32_t FlagMask(const std::vector<TraceCategory>& categories)
{
    uint32_t mask = 0;
    for (TraceCategory category : categories)
        mask |= 1u << static_cast<unsigned>(category);
    return mask;
}

bool Registered(TMonitorSlotState state)
{
    return state == TMonitorSlotState::Counted || state == TMonitorSlotState::Dropped;
}

} // namespace

int TSQLMonitorChannel::Register(const std::vector<TraceCategory>& categories)
{
    ReapGone(true);
    const TProcessIdentity self = TProcessIdentity::Current();
    const int slot = registry_->Claim(self);
    if (slot >= 0)
        registry_->Fill(static_cast<std::size_t>(slot), self, FlagMask(categories));
    // A negative flag or count (forged) would otherwise stay at or below 0 and
    // silently switch off what this monitor asks for.
    for (TraceCategory category : categories)
        IncrementFromZero(MonitorLayout::FlagOffset(category));
    IncrementFromZero(MonitorLayout::MonitorCountOffset);
    if (slot >= 0)
        registry_->Move(static_cast<std::size_t>(slot), self.Pid, TMonitorSlotState::Attaching,
                        TMonitorSlotState::Counted);
    return slot;
}

int32_t TSQLMonitorChannel::CountedRegistrations() const
{
    int32_t counted = 0;
    for (std::size_t index = 0; index < MonitorRegistryLayout::SlotCount; ++index)
        counted += registry_->Read(index).State == TMonitorSlotState::Counted;
    return counted;
}

// The monitor count stays at least the number of registered monitors still counted:
// a writer built before the table may have taken a monitor off already by the plain
// time-out rule, and taking it off again must not cost a live monitor its place.
void TSQLMonitorChannel::TakeOffMonitorCount()
{
    auto* p = reinterpret_cast<int32_t*>(memory_->Data() + MonitorLayout::MonitorCountOffset);
    std::atomic_ref<int32_t> count(*p);
    const int32_t floor = CountedRegistrations();
    int32_t current = count.load();
    while (current > floor && !count.compare_exchange_weak(current, current - 1)) {
    }
}

// The caller has moved the slot to leaving, so nobody else takes these counts off.
std::optional<int32_t> TSQLMonitorChannel::TakeOff(std::size_t slot, const TMonitorSlot& seen)
{
    const bool reading = registry_->TakeReading(slot);
    if (seen.State == TMonitorSlotState::Counted)
        TakeOffMonitorCount();
    for (int c = 0; c < TraceCategoryCount; ++c)
        if (seen.Flags & (1u << c))
            DecrementIfPositive(MonitorLayout::FlagOffset(static_cast<TraceCategory>(c)));
    std::optional<int32_t> readers;
    if (reading)
        readers = DecrementIfPositive(MonitorLayout::ReaderCountOffset);
    registry_->Move(slot, seen.Process.Pid, TMonitorSlotState::Leaving, TMonitorSlotState::Free);
    return readers;
}

std::optional<int32_t> TSQLMonitorChannel::Unregister(int slot)
{
    if (slot < 0)
        return std::nullopt;
    const auto index = static_cast<std::size_t>(slot);
    // A writer may move it between counted and dropped meanwhile: read again.
    for (;;) {
        const TMonitorSlot seen = registry_->Read(index);
        if (seen.Process.Pid != static_cast<uint32_t>(getpid()) || !Registered(seen.State))
            return std::nullopt; // already taken off by someone who found it gone
        if (registry_->Move(index, seen.Process.Pid, seen.State, TMonitorSlotState::Leaving))
            return TakeOff(index, seen);
    }
}

int TSQLMonitorChannel::Restore(int slot, const std::vector<TraceCategory>& categories)
{
    if (slot < 0)
        return slot;
    const auto index = static_cast<std::size_t>(slot);
    const TMonitorSlot seen = registry_->Read(index);
    if (seen.Process.Pid == static_cast<uint32_t>(getpid())) {
        if (seen.State == TMonitorSlotState::Counted) {
            // Taken off by a writer built before the table, by the plain rule.
            if (MonitorCount() < CountedRegistrations())
                IncrementFromZero(MonitorLayout::MonitorCountOffset);
            return slot;
        }
        if (seen.State == TMonitorSlotState::Dropped) {
            // The count first: it never falls below the registered monitors counted.
            IncrementFromZero(MonitorLayout::MonitorCountOffset);
            if (registry_->Move(index, seen.Process.Pid, TMonitorSlotState::Dropped, TMonitorSlotState::Counted))
                return slot;
            DecrementIfPositive(MonitorLayout::MonitorCountOffset);
        }
    }
    return Register(categories);
}

int TSQLMonitorChannel::ReapGone(bool holdingMutex)
{
    int reaped = 0;
    for (std::size_t index = 0; index < MonitorRegistryLayout::SlotCount; ++index) {
        const TMonitorSlot seen = registry_->Read(index);
        if (seen.State == TMonitorSlotState::Free)
            continue;
        if (Registered(seen.State)) {
            if (CheckProcess(seen.Process) == TProcessLiveness::Gone &&
                registry_->Move(index, seen.Process.Pid, seen.State, TMonitorSlotState::Leaving)) {
                TakeOff(index, seen);
                ++reaped;
            }
        } else if (seen.State == TMonitorSlotState::Attaching && holdingMutex &&
                   CheckProcess(seen.Process) == TProcessLiveness::Gone) {
            // It attaches under the mutex we hold, so it died attaching. Whatever it
            // raised before dying is left to the time-out rule.
            registry_->Move(index, seen.Process.Pid, TMonitorSlotState::Attaching, TMonitorSlotState::Free);
        }
    }
    return reaped;
}

int TSQLMonitorChannel::DropUnanswering()
{
    int dropped = 0;
    for (std::size_t index = 0; index < MonitorRegistryLayout::SlotCount; ++index) {
        const TMonitorSlot seen = registry_->Read(index);
        if (seen.State != TMonitorSlotState::Counted || seen.Reading)
            continue;
        if (CheckProcess(seen.Process) == TProcessLiveness::Gone) {
            if (registry_->Move(index, seen.Process.Pid, seen.State, TMonitorSlotState::Leaving)) {
                TakeOff(index, seen);
                ++dropped;
            }
        } else if (registry_->Move(index, seen.Process.Pid, seen.State, TMonitorSlotState::Dropped)) {
            // Alive but silent (stopped, or too slow): its flags stay, and it puts
            // its count back itself once it runs again.
            TakeOffMonitorCount();
            ++dropped;
        }
    }
    return dropped;
}

int TSQLMonitorChannel::ReleaseStalledReaders()
{
    int released = 0;
    for (std::size_t index = 0; index < MonitorRegistryLayout::SlotCount; ++index) {
        const TMonitorSlot seen = registry_->Read(index);
        if (!Registered(seen.State) || !seen.Reading)
            continue;
        if (CheckProcess(seen.Process) == TProcessLiveness::Gone) {
            if (registry_->Move(index, seen.Process.Pid, seen.State, TMonitorSlotState::Leaving)) {
                TakeOff(index, seen);
                ++released;
            }
        } else if (registry_->TakeReading(index)) {
            DecrementIfPositive(MonitorLayout::ReaderCountOffset);
            ++released;
        }
    }
    return released;
}

void TSQLMonitorChannel::MarkReading(int slot)
{
    if (slot >= 0)
        registry_->SetReading(static_cast<std::size_t>(slot));
}

bool TSQLMonitorChannel::TakeReading(int slot)
{
    return slot < 0 || registry_->TakeReading(static_cast<std::size_t>(slot));
}

// ---- TMonitorWriterThread

TMonitorWriterThread::TMonitorWriterThread(TSQLMonitorChannel& channel)
    : channel_(channel), thread_([this] { Execute(); })
{
}

TMonitorWriterThread::~TMonitorWriterThread()
{
    Terminate();
    if (thread_.joinable())
        thread_.join(); // every wait of the thread ends within the drain limit
}

void TMonitorWriterThread::Add(TKDXTraceObject message)
{
    std::lock_guard lock(lock_);
    // One message is always taken, however long, so a big statement is not lost to
    // an empty queue.
    if (!queue_.empty() && queuedBytes_ + message.Text.size() > MonitorQueueLimit()) {
        if (dropped_++ == 0) {
            droppedCategory_ = message.Category;
            droppedHeader_ = "\r\n[Application: " + ApplicationTitle() + "]\r\n";
        }
        return;
    }
    QueueDroppedLine();
    queuedBytes_ += message.Text.size();
    queue_.push_back(std::move(message));
}

// Called under lock_: marks the gap left by dropped messages.
void TMonitorWriterThread::QueueDroppedLine()
{
    if (dropped_ == 0)
        return;
    std::string text = droppedHeader_ + "... " + std::to_string(dropped_) + " trace messages dropped";
    dropped_ = 0;
    queuedBytes_ += text.size();
    queue_.push_back({std::move(text), droppedCategory_, Now()});
}

void TMonitorWriterThread::Terminate()
{
    {
        std::lock_guard lock(lock_);
        if (!terminated_) {
            terminated_ = true;
            drainDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(DrainLimitMs);
            stopping_.store(true);
        }
    }
    wake_.notify_all();
}

bool TMonitorWriterThread::WaitFor(int timeoutMs)
{
    if (!thread_.joinable())
        return true;
    {
        std::unique_lock lock(lock_);
        if (!finishedSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; }))
            return false;
    }
    thread_.join();
    return true;
}

void TMonitorWriterThread::Detach()
{
    if (thread_.joinable())
        thread_.detach();
}

std::size_t TMonitorWriterThread::QueueLength()
{
    std::lock_guard lock(lock_);
    return queue_.size();
}

// The length of the next wait on the channel: whole once terminated only up to
// the drain limit, after which the writer gives up.
int TMonitorWriterThread::WaitSlice(int ms)
{
    if (!stopping_.load())
        return ms;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainDeadline_ -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0)
        throw TGiveUp();
    return static_cast<int>(std::min<long long>(ms, left.count()));
}

void TMonitorWriterThread::Execute()
{
    for (;;) {
        std::unique_lock lock(lock_);
        const bool pastDeadline = terminated_ && std::chrono::steady_clock::now() >= drainDeadline_;
        if ((terminated_ && queue_.empty()) || pastDeadline)
            break;
        if (channel_.MonitorCount() == 0) {
            // Nobody listens: everything queued is dropped at once, so a process
            // that exits with a long queue does not linger 50 ms per message.
            queue_.clear();
            queuedBytes_ = 0;
            dropped_ = 0;
            if (!terminated_)
                wake_.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
            continue;
        }
        if (queue_.empty()) {
            QueueDroppedLine();
            if (queue_.empty())
                wake_.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
            continue;
        }
        TKDXTraceObject message = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= message.Text.size();
        lock.unlock();
        try {
            WriteMessage(message);
        } catch (const TGiveUp&) {
            // The drain limit has passed: what is left is dropped.
        } catch (const std::exception&) {
            // A broken shared object loses this message, never the writer.
        }
    }
    std::lock_guard lock(lock_);
    queue_.clear();
    finished_ = true;
    finishedSignal_.notify_all();
}

void TMonitorWriterThread::WriteMessage(const TKDXTraceObject& message)
{
    // A holder that is stopped, not dead, keeps the mutex: retried in slices, the
    // message dropped once nobody listens any more.
    while (!channel_.Lock(WaitSlice(HandshakeTimeoutMs)))
        if (channel_.MonitorCount() == 0)
            return;
    TMutexRelease release(channel_);
    if (channel_.MonitorCount() == 0)
        return;
    // All chunks of one message go out under one hold of the mutex, so monitors
    // never see chunks of two messages interleaved.
    std::size_t pos = 0;
    do {
        const std::size_t length = std::min(MonitorLayout::TextSize, message.Text.size() - pos);
        if (!channel_.TryLock()) // recursive: the writer already owns it
            return;
        TMutexRelease chunkRelease(channel_);
        channel_.PutChunk(message.Category, message.Time, message.Text.data() + pos, length);
        CompleteChunk();
        pos += length;
    } while (pos < message.Text.size());
}

void TMonitorWriterThread::CompleteChunk()
{
    using namespace MonitorLayout;
    // A monitor that does not answer within a second is presumed gone. Registered
    // monitors are looked at sooner: one whose process has ended is taken off at
    // once, so a dead monitor costs one short look, not a time-out per program. A
    // wait cut short by the drain limit is no time-out and drops nobody.
    int waited = 0;
    bool setHere = false;
    for (;;) {
        const int slice = WaitSlice(std::min(DeadCheckMs, HandshakeTimeoutMs - waited));
        if (channel_.ReadEvent().Wait(slice)) {
            // A monitor signals only once every monitor has counted in, and while this
            // writer holds the mutex nobody counts out. Fewer readers than monitors
            // means the signal was left by one that counted in while the mutex was
            // held for something else (a monitor attaching) and died before it could
            // count out: handing over now would pass the live monitors by.
            const int32_t monitors = channel_.MonitorCount();
            if (setHere || monitors <= 0 || channel_.ReaderCount() >= monitors)
                break;
            channel_.ReadEvent().Reset();
            continue;
        }
        waited += slice;
        if (channel_.ReapGone(true) > 0) {
            const int32_t monitors = channel_.MonitorCount();
            if (channel_.ReaderCount() >= monitors || monitors == 0)
                channel_.ReadEvent().Set();
            continue;
        }
        if (waited < HandshakeTimeoutMs)
            continue; // WaitSlice gives up once the limit has passed
        waited = 0;
        if (channel_.DropUnanswering() > 0) {
            const int32_t monitors = channel_.MonitorCount();
            if (channel_.ReaderCount() >= monitors || monitors == 0)
                channel_.ReadEvent().Set();
            continue;
        }
        // A monitor that has not registered: the plain rule.
        channel_.DecrementIfPositive(MonitorCountOffset);
        const int32_t monitors = channel_.MonitorCount();
        if (channel_.ReaderCount() == monitors - 1 || monitors == 0) {
            channel_.ReadEvent().Set();
            setHere = true;
        }
    }
    channel_.WriteFinishedEvent().Reset();
    channel_.ReadFinishedEvent().Reset();
    channel_.WriteEvent().Set();
    try {
        waited = 0;
        for (;;) {
            const int slice = WaitSlice(std::min(DeadCheckMs, HandshakeTimeoutMs - waited));
            if (channel_.ReadFinishedEvent().Wait(slice))
                break;
            waited += slice;
            // With no monitor and no reader left nobody will answer: a monitor found
            // dead costs no second time-out here.
            if (channel_.ReapGone(true) > 0 || channel_.MonitorCount() == 0) {
                if (channel_.ReaderCount() == 0)
                    channel_.ReadFinishedEvent().Set();
                continue;
            }
            if (waited < HandshakeTimeoutMs)
                continue;
            waited = 0;
            if (channel_.ReleaseStalledReaders() > 0) {
                if (channel_.ReaderCount() == 0)
                    channel_.ReadFinishedEvent().Set();
                continue;
            }
            if (channel_.ReaderCount() == 0 || channel_.DecrementIfPositive(ReaderCountOffset) == 0)
                channel_.ReadFinishedEvent().Set();
        }
    } catch (const TGiveUp&) {
        // Leave the channel idle for the next writer.
        channel_.WriteEvent().Reset();
        channel_.WriteFinishedEvent().Set();
        throw;
    }
    // The read event has done its work for this chunk. Left signalled (by the time-out
    // rule when no monitor answered) it would let the next chunk pass without a wait
    // and so without the time-out that drops the next dead monitor.
    channel_.ReadEvent().Reset();
    channel_.WriteEvent().Reset();
    channel_.WriteFinishedEvent().Set();
}

// ---- messages

std::string TraceQuoted(const std::string& text) { return "'" + text + "'"; }

std::string TraceSQLText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// ---- TKDXSQLMonitorHook

TKDXSQLMonitorHook::TKDXSQLMonitorHook()
{
    try {
        OpenSharedObjects();
    } catch (const EKDXClientError&) {
        active_ = false;
    }
}

TKDXSQLMonitorHook::~TKDXSQLMonitorHook() { StopWriter(); }

void TKDXSQLMonitorHook::OpenSharedObjects()
{
    ownedChannel_ = std::make_unique<TSQLMonitorChannel>();
    channel_.store(ownedChannel_.get(), std::memory_order_release);
}

void TKDXSQLMonitorHook::SetActive(bool value)
{
    active_ = value;
    if (!value)
        StopWriter();
}

// The writer drains what it can within its limit; one that does not end even then
// is left to itself (and leaked with its queue) rather than waited for.
void TKDXSQLMonitorHook::StopWriter()
{
    std::lock_guard lock(stateLock_);
    if (writer_) {
        writer_->Terminate();
        if (writer_->WaitFor(TMonitorWriterThread::DrainLimitMs + ExitGraceMs)) {
            writer_.reset();
        } else {
            writer_->Detach();
            static_cast<void>(writer_.release());
        }
    }
}

void TKDXSQLMonitorHook::Shutdown()
{
    {
        std::lock_guard lock(stateLock_);
        shutDown_ = true;
    }
    StopWriter();
}

bool TKDXSQLMonitorHook::Wants(TraceCategory category) const
{
    if (!Active())
        return false;
    const TSQLMonitorChannel* channel = channel_.load(std::memory_order_acquire);
    return channel && channel->MonitorCount() > 0 && channel->Traces(category);
}

std::size_t TKDXSQLMonitorHook::QueueLength()
{
    std::lock_guard lock(stateLock_);
    return writer_ ? writer_->QueueLength() : 0;
}

void TKDXSQLMonitorHook::Queue(const std::string& text, TraceCategory category)
{
    std::unique_lock lock(stateLock_);
    if (shutDown_)
        return;
    TSQLMonitorChannel* channel = channel_.load(std::memory_order_acquire);
    if (!channel) {
        try {
            OpenSharedObjects();
            channel = ownedChannel_.get();
        } catch (const EKDXClientError&) {
            active_ = false;
            lock.unlock();
            StopWriter();
            return;
        }
    }
    if (channel->Broken()) {
        // Shrunk under us: tracing ends here, the program goes on.
        active_ = false;
        lock.unlock();
        StopWriter();
        return;
    }
    if (!writer_)
        writer_ = std::make_unique<TMonitorWriterThread>(*channel);
    if (channel->MonitorCount() != 0)
        writer_->Add({"\r\n[Application: " + ApplicationTitle() + "]\r\n" + text, category, Now()});
}

void TKDXSQLMonitorHook::Prepare(const std::string& name, const std::string& sqlText, const std::string* plan)
{
    if (!Wants(TraceCategory::Prepare))
        return;
    Queue(name + ": [Prepare] " + sqlText + "\r\n" + "  Plan: " + (plan ? *plan : "Can't retrieve plan "),
          TraceCategory::Prepare);
}

void TKDXSQLMonitorHook::Execute(const std::string& name, const std::string& sqlText,
                                 const std::vector<TTraceParam>& params, std::optional<int64_t> rowsAffected)
{
    if (!Wants(TraceCategory::Execute))
        return;
    std::string text = name + ": [Execute] " + sqlText;
    for (const auto& param : params)
        text += "\r\n  " + param.Name + " = " + param.Value;
    if (rowsAffected)
        text += "\r\nRows Affected:  " + std::to_string(*rowsAffected);
    Queue(text, TraceCategory::Execute);
}

void TKDXSQLMonitorHook::Fetch(const std::string& name, const std::string& sqlText, bool endOfFile)
{
    if (!Wants(TraceCategory::Fetch))
        return;
    Queue(name + ": [Fetch] " + sqlText + (endOfFile ? "\r\n  End of file reached" : ""), TraceCategory::Fetch);
}

void TKDXSQLMonitorHook::Connect(const std::string& componentName)
{
    if (Wants(TraceCategory::Connect))
        Queue(componentName + ": [Connect]", TraceCategory::Connect);
}

void TKDXSQLMonitorHook::Disconnect(const std::string& componentName)
{
    if (Wants(TraceCategory::Connect))
        Queue(componentName + ": [Disconnect]", TraceCategory::Connect);
}

namespace {
std::string TransactionText(const std::string& name, const char* action, int64_t id)
{
    return name + ": [" + action + "](" + std::to_string(id) + ")";
}
} // namespace

void TKDXSQLMonitorHook::TransactionStart(const std::string& componentName, int64_t id)
{
    if (Wants(TraceCategory::Transaction))
        Queue(TransactionText(componentName, "Start transaction", id), TraceCategory::Transaction);
}

void TKDXSQLMonitorHook::TransactionCommit(const std::string& componentName, int64_t id)
{
    if (Wants(TraceCategory::Transaction))
        Queue(TransactionText(componentName, "Commit (Hard commit)", id), TraceCategory::Transaction);
}

void TKDXSQLMonitorHook::TransactionCommitRetaining(const std::string& componentName, int64_t id)
{
    if (Wants(TraceCategory::Transaction))
        Queue(TransactionText(componentName, "Commit retaining (Soft commit)", id), TraceCategory::Transaction);
}

void TKDXSQLMonitorHook::TransactionRollback(const std::string& componentName, int64_t id)
{
    if (Wants(TraceCategory::Transaction))
        Queue(TransactionText(componentName, "Rollback", id), TraceCategory::Transaction);
}

void TKDXSQLMonitorHook::TransactionRollbackRetaining(const std::string& componentName, int64_t id)
{
    if (Wants(TraceCategory::Transaction))
        Queue(TransactionText(componentName, "Rollback retaining (Soft rollback)", id), TraceCategory::Transaction);
}

void TKDXSQLMonitorHook::PrepareError(const std::string& name, const std::string& message)
{
    Queue(name + ": [Prepare] " + message, TraceCategory::Prepare);
}

void TKDXSQLMonitorHook::ExecuteError(const std::string& name, const std::string& message)
{
    Queue(name + ": [Execute] " + message, TraceCategory::Execute);
}

// ---- the process's hook

namespace {

std::atomic<TKDXSQLMonitorHook*> g_hook{nullptr};
std::atomic<bool> g_shuttingDown{false};

std::mutex& HookCreationLock()
{
    static std::mutex lock;
    return lock;
}

void ShutdownMonitorHook()
{
    g_shuttingDown = true;
    if (TKDXSQLMonitorHook* hook = g_hook.load())
        hook->Shutdown();
}

} // namespace

TKDXSQLMonitorHook* MonitorHook()
{
    TKDXSQLMonitorHook* hook = g_hook.load(std::memory_order_acquire);
    if (hook || g_shuttingDown.load(std::memory_order_relaxed))
        return hook;
    std::lock_guard lock(HookCreationLock());
    hook = g_hook.load();
    if (!hook && !g_shuttingDown) {
        // Kept until the process ends; at exit its writer drains and stops before
        // the statics it uses are destroyed (handlers run before earlier statics die).
        ApplicationTitle(); // its storage must outlive the exit handler below
        hook = new TKDXSQLMonitorHook();
        g_hook.store(hook, std::memory_order_release);
        std::atexit(ShutdownMonitorHook);
    }
    return hook;
}

} // namespace qv
