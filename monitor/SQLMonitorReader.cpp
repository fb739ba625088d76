#include "monitor/SQLMonitorReader.h"

#include "platform/SharedObjects.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace qv {

namespace {

// Waits are cut into slices so a stop request is seen promptly.
constexpr int SliceMs = 20;
constexpr auto ProbeInterval = std::chrono::milliseconds(5);
// After this long without a chunk a pending full-size chunk is taken as complete.
constexpr int QuietMs = 200;

} // namespace

const char* TraceCategoryName(TraceCategory category)
{
    switch (category) {
    case TraceCategory::Prepare: return "Prepare";
    case TraceCategory::Execute: return "Execute";
    case TraceCategory::Fetch: return "Fetch";
    case TraceCategory::Connect: return "Connect";
    case TraceCategory::Transaction: return "Transaction";
    }
    return "Unknown";
}

std::string FormatTraceTime(TDateTime time)
{
    // 0001-01-01 and the day after 9999-12-31, in days since 1899-12-30.
    constexpr double FirstDay = -693593, EndDay = 2958466;
    if (!std::isfinite(time) || time <= FirstDay - 1 || time >= EndDay)
        return "(invalid time)";
    int year, month, day, hour, minute, second, ms;
    DecodeDate(time, year, month, day);
    DecodeTime(time, hour, minute, second, ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, ms);
    return text;
}

namespace {

// Times are compared as stored: a forged NaN must still join its own chunks.
bool SameTime(TDateTime a, TDateTime b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// ---- TTraceAssembler

std::vector<TTraceMessage> TTraceAssembler::Add(const TTraceChunk& chunk)
{
    std::vector<TTraceMessage> done;
    if (pending_ && pending_->Category == chunk.Category && SameTime(pending_->Time, chunk.Time)) {
        pending_->Text += chunk.Text;
    } else {
        if (pending_)
            done.push_back(std::move(*pending_));
        pending_ = TTraceMessage{chunk.Category, chunk.Time, chunk.Text};
    }
    if (chunk.Text.size() < MonitorLayout::TextSize) {
        done.push_back(std::move(*pending_));
        pending_.reset();
    }
    return done;
}

std::optional<TTraceMessage> TTraceAssembler::Flush()
{
    std::optional<TTraceMessage> message = std::move(pending_);
    pending_.reset();
    return message;
}

// ---- TSQLMonitorReader

TSQLMonitorReader::TSQLMonitorReader() = default;

TSQLMonitorReader::~TSQLMonitorReader() { Detach(); }

bool TSQLMonitorReader::Attach(const std::vector<TraceCategory>& categories, const std::atomic<bool>& stop,
                               int timeoutMs, bool registering)
{
    if (attached_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!channel_.Lock(SliceMs))
        if (stop.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
    categories_ = categories;
    // Under the mutex no writer is in a handshake, so no reader is counted and the
    // read event should be clear; a writer that gave up on a dead monitor signals it
    // itself and leaves it so, which would let the next chunk pass unread.
    if (channel_.ReaderCount() == 0)
        channel_.ReadEvent().Reset();
    if (registering) {
        slot_ = channel_.Register(categories_);
    } else {
        for (TraceCategory category : categories_)
            channel_.IncrementFromZero(MonitorLayout::FlagOffset(category));
        channel_.IncrementFromZero(MonitorLayout::MonitorCountOffset);
    }
    channel_.Unlock();
    attached_ = true;
    return true;
}

void TSQLMonitorReader::Detach()
{
    if (!attached_)
        return;
    attached_ = false;
    if (slot_ >= 0) {
        const std::optional<int32_t> readers = channel_.Unregister(slot_);
        slot_ = -1;
        if (counted_)
            LeaveReaders(readers);
        counted_ = false;
        return;
    }
    channel_.DecrementIfPositive(MonitorLayout::MonitorCountOffset);
    if (counted_)
        LeaveReaders(channel_.DecrementIfPositive(MonitorLayout::ReaderCountOffset));
    counted_ = false;
    for (TraceCategory category : categories_)
        channel_.DecrementIfPositive(MonitorLayout::FlagOffset(category));
}

// Leaving while counted as a reader: answer for this monitor as if it had read, so
// the writer need not wait out its time-out. `readers` is the reader count after
// this monitor's was taken off, nothing when a writer had taken it off already.
void TSQLMonitorReader::LeaveReaders(std::optional<int32_t> readers)
{
    if (!readers)
        return;
    if (channel_.WriteEvent().IsSet()) {
        if (*readers == 0) {
            channel_.ReadEvent().Reset();
            channel_.ReadFinishedEvent().Set();
        }
    } else if (*readers == 0) {
        channel_.ReadEvent().Reset();
    } else if (*readers >= channel_.MonitorCount()) {
        channel_.ReadEvent().Set();
    }
}

bool TSQLMonitorReader::ProbeIdle()
{
    if (!channel_.TryLock())
        return false;
    if (slot_ >= 0 && attached_)
        slot_ = channel_.Restore(slot_, categories_);
    channel_.Unlock();
    return true;
}

// The mutex is held for more than chunks: by a writer between its last chunk and
// the release, by a monitor attaching or probing. A monitor that counted in then
// waits for no chunk, and would stay counted, the read event signalled, while no
// writer is at work. Once the mutex is free no chunk is on its way: count out.
bool TSQLMonitorReader::LeaveIfIdle()
{
    if (!channel_.TryLock())
        return false;
    counted_ = false;
    // A writer that gave up on this monitor has taken its count off already.
    if (channel_.TakeReading(slot_)) {
        const int32_t readers = channel_.DecrementIfPositive(MonitorLayout::ReaderCountOffset);
        if (readers <= 0 || readers < channel_.MonitorCount())
            channel_.ReadEvent().Reset();
    }
    channel_.Unlock();
    return true;
}

bool TSQLMonitorReader::ReaderCountTakenOff() const
{
    return slot_ >= 0 && !channel_.Registry().Read(static_cast<std::size_t>(slot_)).Reading;
}

bool TSQLMonitorReader::Dropped() const
{
    if (slot_ < 0)
        return false;
    const TMonitorSlot seen = channel_.Registry().Read(static_cast<std::size_t>(slot_));
    return seen.State != TMonitorSlotState::Counted || seen.Process.Pid != static_cast<uint32_t>(getpid());
}

std::optional<TTraceChunk> TSQLMonitorReader::ReadChunk(const std::atomic<bool>& stop, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto expired = [&] {
        return stop.load() || (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline);
    };

    for (;;) {
        while (!counted_) {
            // 1. No chunk is being handed over. A write-finished event that stays reset
            // while nobody holds the mutex was left by a writer that died mid-chunk:
            // taking the mutex over puts the events back to rest.
            while (!channel_.WriteFinishedEvent().Wait(SliceMs)) {
                if (expired())
                    return std::nullopt;
                ProbeIdle();
            }
            // 2. A writer is at work.
            if (ProbeIdle()) {
                if (expired())
                    return std::nullopt;
                std::this_thread::sleep_for(ProbeInterval);
                continue;
            }
            if (!channel_.WriteFinishedEvent().IsSet())
                continue;
            // Dropped from the monitor count: counting in now would let the writer go
            // on before the monitors it counts have come in. Wait for the next idle
            // moment to put the count back.
            if (Dropped()) {
                if (expired())
                    return std::nullopt;
                std::this_thread::sleep_for(ProbeInterval);
                continue;
            }
            // 3. Count in; the last reader in lets the writer go on.
            const int32_t readers = channel_.Increment(MonitorLayout::ReaderCountOffset);
            counted_ = true;
            channel_.MarkReading(slot_);
            if (readers >= channel_.MonitorCount())
                channel_.ReadEvent().Set();
        }

        // 4. The chunk is there once the write event is signalled.
        while (counted_) {
            // A writer gave up on this monitor (it was stopped) and took its reader
            // count off: that chunk is gone. Start over, which puts its place back;
            // waiting on would wait for a writer that no longer counts it.
            if (ReaderCountTakenOff()) {
                counted_ = false;
                break;
            }
            if (channel_.WriteEvent().Wait(SliceMs))
                break;
            if (expired())
                return std::nullopt; // still counted: the next call resumes here
            if (LeaveIfIdle())
                break;
            const int32_t monitors = channel_.MonitorCount();
            if (monitors > 0 && channel_.ReaderCount() >= monitors && channel_.WriteFinishedEvent().IsSet())
                channel_.ReadEvent().Set();
        }
        if (counted_)
            break;
    }
    // The writer no longer needs the read event for this chunk; cleared at once so
    // a monitor dying now does not leave it signalled for the next one.
    channel_.ReadEvent().Reset();
    TTraceChunk chunk;
    channel_.GetChunk(chunk.Category, chunk.Time, chunk.Text);

    // 5. Count out; the last reader out tells the writer. A writer that timed out
    // on this monitor has taken its reader count off already.
    counted_ = false;
    if (channel_.TakeReading(slot_) && channel_.DecrementIfPositive(MonitorLayout::ReaderCountOffset) == 0) {
        channel_.ReadEvent().Reset();
        channel_.ReadFinishedEvent().Set();
    }
    return chunk;
}

void TSQLMonitorReader::Run(const std::atomic<bool>& stop, const std::function<void(const TTraceMessage&)>& onMessage,
                            const std::function<void(const TTraceChunk&)>& onChunk)
{
    TTraceAssembler assembler;
    while (!stop.load()) {
        std::optional<TTraceChunk> chunk = ReadChunk(stop, QuietMs);
        if (!chunk) {
            if (auto message = assembler.Flush())
                onMessage(*message);
            continue;
        }
        if (onChunk)
            onChunk(*chunk);
        for (const auto& message : assembler.Add(*chunk))
            onMessage(message);
    }
    if (auto message = assembler.Flush())
        onMessage(*message);
}

} // namespace qv
