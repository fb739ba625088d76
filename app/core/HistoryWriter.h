#pragma once
// Who wrote a pending entry of the change history: the process (its id and the
// moment it started, so that a later process given the same id is not taken for
// it), the machine it ran on, and the database attachment of its alteration.
//
// A pending entry is settled from the database only once its writer is gone: a
// writer that still runs may yet commit, and its entry is left alone.

#include <cstdint>
#include <string>

namespace qv {

struct THistoryWriter {
    int64_t processId = 0;
    // The kernel's boot id and the process's start time in clock ticks since that
    // boot ("<boot id>/<ticks>"); together with the id they name one process.
    std::string processStart;
    std::string host;
    // CURRENT_CONNECTION of the alteration's attachment; 0 when not known.
    int64_t attachment = 0;

    // This program, without an attachment.
    static THistoryWriter ThisProcess();
    // The process with that id on this machine; processStart is empty when there is none.
    static THistoryWriter OfProcess(int64_t processId);
    // This machine's name.
    static std::string ThisHost();

    // Whether anything of the writer was recorded (entries written before writers were).
    bool Recorded() const { return processId != 0 || attachment != 0; }
    bool OnThisHost() const { return !host.empty() && host == ThisHost(); }
    // On this machine: whether the same process (same id, same start) still runs.
    bool ProcessRunning() const;
};

} // namespace qv
