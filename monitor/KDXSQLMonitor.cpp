#include "monitor/KDXSQLMonitor.h"

#include "client/KDXError.h"
#include "platform/Exceptions.h"
#include "platform/SharedObjects.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv {

// The area is read by monitors built for the same machine; its integers are
// specified little-endian, which native access gives only on such hosts.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int IdleWaitMs = 50;
constexpr int HandshakeTimeoutMs = 1000;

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

std::string ObjectName(const char* suffix) { return MonitorObjectPrefix() + suffix; }

// Releases the named mutex once on every path out of a chunk or a message.
class TMutexRelease {
public:
    explicit TMutexRelease(TNamedMutex& mutex) : mutex_(mutex) {}
    ~TMutexRelease() { mutex_.Unlock(); }
    TMutexRelease(const TMutexRelease&) = delete;
    TMutexRelease& operator=(const TMutexRelease&) = delete;

private:
    TNamedMutex& mutex_;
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

TSQLMonitorChannel::TSQLMonitorChannel()
{
    try {
        memory_ = std::make_unique<TSharedMemory>(ObjectName("SharedMem"), MonitorLayout::Size);
        mutex_ = std::make_unique<TNamedMutex>(ObjectName("Mutex"));
        writeEvent_ = std::make_unique<TNamedEvent>(ObjectName("WriteEvent"), false);
        writeFinishedEvent_ = std::make_unique<TNamedEvent>(ObjectName("WriteFinishedEvent"), true);
        readEvent_ = std::make_unique<TNamedEvent>(ObjectName("ReadEvent"), false);
        readFinishedEvent_ = std::make_unique<TNamedEvent>(ObjectName("ReadFinishedEvent"), false);
    } catch (const EOSError& e) {
        RaiseClientError(ceCannotCreateSharedResource, {e.ErrorCode});
    }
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
}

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

void TSQLMonitorChannel::Unlink()
{
    for (const char* suffix :
         {"SharedMem", "Mutex", "WriteEvent", "WriteFinishedEvent", "ReadEvent", "ReadFinishedEvent"})
        TSharedMemory::Unlink(ObjectName(suffix));
}

// ---- TMonitorWriterThread

TMonitorWriterThread::TMonitorWriterThread(TSQLMonitorChannel& channel)
    : channel_(channel), thread_([this] { Execute(); })
{
}

TMonitorWriterThread::~TMonitorWriterThread()
{
    Terminate();
    WaitFor();
}

void TMonitorWriterThread::Add(TKDXTraceObject message)
{
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(message));
}

void TMonitorWriterThread::Terminate()
{
    {
        std::lock_guard lock(lock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TMonitorWriterThread::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

std::size_t TMonitorWriterThread::QueueLength()
{
    std::lock_guard lock(lock_);
    return queue_.size();
}

void TMonitorWriterThread::Execute()
{
    for (;;) {
        std::unique_lock lock(lock_);
        if (terminated_ && queue_.empty())
            return;
        if (channel_.MonitorCount() == 0) {
            // Nobody listens: everything queued is dropped at once, so a process
            // that exits with a long queue does not linger 50 ms per message.
            queue_.clear();
            if (!terminated_)
                wake_.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
            continue;
        }
        if (queue_.empty()) {
            wake_.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
            continue;
        }
        TKDXTraceObject message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            WriteMessage(message);
        } catch (const std::exception&) {
            // A broken shared object loses this message, never the writer.
        }
    }
}

void TMonitorWriterThread::WriteMessage(const TKDXTraceObject& message)
{
    TNamedMutex& mutex = channel_.Mutex();
    mutex.Lock();
    TMutexRelease release(mutex);
    if (channel_.MonitorCount() == 0)
        return;
    // All chunks of one message go out under one hold of the mutex, so monitors
    // never see chunks of two messages interleaved.
    std::size_t pos = 0;
    do {
        const std::size_t length = std::min(MonitorLayout::TextSize, message.Text.size() - pos);
        mutex.Lock();
        TMutexRelease chunkRelease(mutex);
        channel_.PutChunk(message.Category, message.Time, message.Text.data() + pos, length);
        CompleteChunk();
        pos += length;
    } while (pos < message.Text.size());
}

void TMonitorWriterThread::CompleteChunk()
{
    using namespace MonitorLayout;
    // A monitor that does not answer within a second is presumed gone.
    while (!channel_.ReadEvent().Wait(HandshakeTimeoutMs)) {
        channel_.DecrementIfPositive(MonitorCountOffset);
        const int32_t monitors = channel_.MonitorCount();
        if (channel_.ReaderCount() == monitors - 1 || monitors == 0)
            channel_.ReadEvent().Set();
    }
    channel_.WriteFinishedEvent().Reset();
    channel_.ReadFinishedEvent().Reset();
    channel_.WriteEvent().Set();
    while (!channel_.ReadFinishedEvent().Wait(HandshakeTimeoutMs)) {
        if (channel_.ReaderCount() == 0 || channel_.DecrementIfPositive(ReaderCountOffset) == 0)
            channel_.ReadFinishedEvent().Set();
    }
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

void TKDXSQLMonitorHook::StopWriter()
{
    std::lock_guard lock(stateLock_);
    if (writer_) {
        writer_->Terminate();
        writer_->WaitFor();
        writer_.reset();
    }
}

void TKDXSQLMonitorHook::Shutdown()
{
    std::lock_guard lock(stateLock_);
    shutDown_ = true;
    if (writer_) {
        writer_->Terminate();
        writer_->WaitFor();
        writer_.reset();
    }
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
