#pragma once
// The monitor's side of the SQL trace channel: attach, take part in the writer's
// handshake chunk by chunk, reassemble chunked messages, detach.
//
// Per chunk a monitor:
//  1. waits for the write-finished event (no chunk is being handed over);
//  2. waits until a writer holds the named mutex (probed with a try-lock that is
//     released at once), so that while no writer is busy it counts as no reader
//     and leaves the read event alone: a monitor that dies while idle then stops
//     answering the read event, and the writer drops it from the monitor count;
//  3. increments the reader count; the reader that makes it reach the monitor
//     count signals the read event;
//  4. waits for the write event, copies the chunk (category, time, length, text);
//  5. decrements the reader count; the reader that brings it to 0 resets the read
//     event and signals the read-finished event.
// While waiting in step 4 it signals the read event itself whenever the reader
// count has reached the monitor count, so a dead fellow monitor, once the writer
// has dropped it from the count, does not cost the live ones their place. And
// when a try-lock of the mutex succeeds there, it counted in while the mutex was
// held for something other than a chunk (a writer finishing its last one, a
// monitor attaching): it counts out again and starts over at step 1.
//
// It registers while attached (MonitorRegistry.h) and marks its slot while it is
// counted as a reader. When it finds that writers dropped it from the monitor
// count (it was stopped or too slow to answer), it puts the count back at the next
// moment no writer is at work, and counts in as a reader only once it has.

#include "monitor/KDXSQLMonitor.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// One chunk as the writer put it into the shared area.
struct TTraceChunk {
    TraceCategory Category = TraceCategory::Prepare;
    TDateTime Time = 0;
    std::string Text;
};

// A whole message, its chunks joined.
struct TTraceMessage {
    TraceCategory Category = TraceCategory::Prepare;
    TDateTime Time = 0;
    std::string Text;
};

// Joins chunks into messages. A chunk shorter than 2004 bytes ends its message; a
// full one waits for the next chunk: one with the same category and time continues
// the message, anything else (or Flush, when the channel has gone quiet) ends it.
// Writers hold the mutex for a whole message, so chunks of two messages never mix;
// only a message of an exact multiple of 2004 bytes followed by one of the same
// category queued in the same millisecond would be joined with it.
class TTraceAssembler {
public:
    // Returns the messages this chunk completes (at most two).
    std::vector<TTraceMessage> Add(const TTraceChunk& chunk);
    std::optional<TTraceMessage> Flush();

private:
    std::optional<TTraceMessage> pending_;
};

class TSQLMonitorReader {
public:
    // Opens the channel (client error 54 on failure); not yet attached.
    TSQLMonitorReader();
    ~TSQLMonitorReader();
    TSQLMonitorReader(const TSQLMonitorReader&) = delete;
    TSQLMonitorReader& operator=(const TSQLMonitorReader&) = delete;

    // Raises the flags of the given categories and the monitor count (a negative,
    // forged value taken as 0), registering this process with them unless
    // `registering` is false (as monitors built before the table did). Needs the
    // named mutex, which a stopped writer may hold: waits for it in slices and
    // returns false when `stop` turns true or timeoutMs passes first.
    bool Attach(const std::vector<TraceCategory>& categories, const std::atomic<bool>& stop, int timeoutMs,
                bool registering = true);
    // Restores the counts and flags this monitor raised; safe to call twice.
    void Detach();
    bool Attached() const { return attached_; }

    // Takes part in the handshake for one chunk. Returns nothing when `stop` turns
    // true or timeoutMs (negative: no limit) passes first.
    std::optional<TTraceChunk> ReadChunk(const std::atomic<bool>& stop, int timeoutMs = -1);

    // Reads until `stop` turns true, handing out each chunk and each whole message.
    void Run(const std::atomic<bool>& stop, const std::function<void(const TTraceMessage&)>& onMessage,
             const std::function<void(const TTraceChunk&)>& onChunk = {});

    TSQLMonitorChannel& Channel() { return channel_; }
    // The slot of this monitor's registration, -1 when it has none.
    int Slot() const { return slot_; }

private:
    void LeaveReaders(std::optional<int32_t> readers);
    // A try-lock of the mutex: true when no writer is at work. Having it, puts back
    // a registration writers dropped or a dead holder's events.
    bool ProbeIdle();
    // Counted in, waiting for a chunk: when the mutex is free (no writer is at
    // work), counts out again and returns true.
    bool LeaveIfIdle();
    bool Dropped() const;
    bool ReaderCountTakenOff() const;

    TSQLMonitorChannel channel_;
    std::vector<TraceCategory> categories_;
    bool attached_ = false;
    bool counted_ = false; // this monitor is in the reader count
    int slot_ = -1;
};

// "Prepare", "Execute", "Fetch", "Connect", "Transaction".
const char* TraceCategoryName(TraceCategory category);

// "yyyy-mm-dd hh:nn:ss.zzz", or "(invalid time)" for a value no date-time can have
// (not finite, or outside the years 1 to 9999): the time comes from another process.
std::string FormatTraceTime(TDateTime time);

} // namespace qv
