// sqlmonitor: a console monitor for the SQL trace channel. It attaches, prints
// every message the layer's processes write, with its time and kind, and detaches
// on Ctrl+C (or SIGTERM), giving back the counts it raised.

#include "monitor/MonitorNames.h"
#include "monitor/SQLMonitorReader.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { g_stop = true; }

void Usage(std::FILE* out)
{
    std::fputs("Usage: sqlmonitor [options]\n"
               "Prints the SQL trace of running programs until Ctrl+C.\n"
               "  -p, --prepare      trace statement preparation\n"
               "  -e, --execute      trace statement execution\n"
               "  -f, --fetch        trace fetches\n"
               "  -c, --connect      trace connects and disconnects\n"
               "  -t, --transaction  trace transaction starts and ends\n"
               "  -a, --all          all of the above (the default)\n"
               "  -h, --help         this text\n"
               "      --version      the program's version\n",
               out);
}

// Which names the channel uses, and why when they are not the usual ones: a
// program of the same user that does not trace to this monitor may be using
// other names.
void SayNames(const qv::TSQLMonitorChannel& channel)
{
    if (!channel.UsesFallbackNames()) {
        std::fprintf(stderr, "sqlmonitor: trace channel %s\n", channel.NamePattern().c_str());
        return;
    }
    const std::string usual = qv::TMonitorNames::Pattern(geteuid());
    const std::string why = channel.UsualNamesTakenBy()
                                ? "the usual names " + usual + " are held by user " +
                                      std::to_string(*channel.UsualNamesTakenBy())
                                : "in use instead of the usual names " + usual;
    std::fprintf(stderr, "sqlmonitor: trace channel %s: %s (suffix kept in %s)\n", channel.NamePattern().c_str(),
                 why.c_str(), channel.SuffixFile().c_str());
}

// Messages use CR LF; the console wants LF. The leading line break is dropped.
std::string ConsoleText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    if (!out.empty() && out.front() == '\n')
        out.erase(0, 1);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    using qv::TraceCategory;
    std::vector<TraceCategory> categories;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-p" || arg == "--prepare")
            categories.push_back(TraceCategory::Prepare);
        else if (arg == "-e" || arg == "--execute")
            categories.push_back(TraceCategory::Execute);
        else if (arg == "-f" || arg == "--fetch")
            categories.push_back(TraceCategory::Fetch);
        else if (arg == "-c" || arg == "--connect")
            categories.push_back(TraceCategory::Connect);
        else if (arg == "-t" || arg == "--transaction")
            categories.push_back(TraceCategory::Transaction);
        else if (arg == "-a" || arg == "--all")
            categories.clear(), i = argc;
        else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("sqlmonitor " QUENVALE_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "sqlmonitor: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (categories.empty())
        for (int c = 0; c < qv::TraceCategoryCount; ++c)
            categories.push_back(static_cast<TraceCategory>(c));

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    try {
        qv::TSQLMonitorReader reader;
        SayNames(reader.Channel());
        // A program stopped while it holds the channel's mutex delays the attach;
        // waiting in slices keeps Ctrl+C working meanwhile.
        bool told = false;
        while (!reader.Attach(categories, g_stop, 2000)) {
            if (g_stop)
                return 0;
            if (!told)
                std::fputs("sqlmonitor: waiting for the trace channel, held by another program...\n", stderr);
            told = true;
        }
        std::fputs("sqlmonitor: attached; Ctrl+C to stop.\n", stderr);
        reader.Run(g_stop, [](const qv::TTraceMessage& message) {
            std::printf("%s  [%s]\n%s\n\n", qv::FormatTraceTime(message.Time).c_str(),
                        qv::TraceCategoryName(message.Category),
                        ConsoleText(message.Text).c_str());
            std::fflush(stdout);
        });
        reader.Detach();
        std::fputs("sqlmonitor: detached.\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sqlmonitor: %s\n", e.what());
        return 1;
    }
    return 0;
}
