#include "app/core/HistoryWriter.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qv {

namespace {

std::string BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot; "" when
// there is no such process. The command name (field 2) may hold blanks and
// parentheses: the fields are counted from its closing parenthesis.
std::string StartTicks(int64_t processId)
{
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return {};
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return {};
    return field;
}

} // namespace

std::string THistoryWriter::ThisHost()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

THistoryWriter THistoryWriter::OfProcess(int64_t processId)
{
    THistoryWriter writer;
    writer.processId = processId;
    writer.host = ThisHost();
    if (const std::string ticks = StartTicks(processId); !ticks.empty())
        writer.processStart = BootId() + "/" + ticks;
    return writer;
}

THistoryWriter THistoryWriter::ThisProcess() { return OfProcess(getpid()); }

bool THistoryWriter::ProcessRunning() const
{
    if (processId <= 0 || processStart.empty() || !OnThisHost())
        return false;
    // Another boot, or another process under a reused id, is not the writer.
    return OfProcess(processId).processStart == processStart;
}

} // namespace qv
