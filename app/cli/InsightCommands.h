#pragma once
// ibquenvale-cli's commands that show what an alteration will change before it
// runs: the text's diff, the rows that change and the graph of dependants.
// They answer as diff does: exit 0 when nothing differs, 1 when something
// does, 2 on an error (a usage error, a file that cannot be read, a select the
// server refuses) or, for compare, when a limit stopped it before it found any
// difference.

#include "app/cli/CliJson.h"
#include "app/core/ViewCatalogue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

struct TInsightOptions {
    int rows = 10;       // compare --rows: examples of each side
    int64_t limit = 0;   // compare --limit: rows read of each select
    int depth = 0;       // graph --depth
    bool reads = false;  // graph --reads
    std::string format = "dot";
};

// Whether the command is diff, compare or graph.
bool IsInsightCommand(const std::string& command);
// Takes the options of those commands out of the arguments; false with the
// problem when one has no value or a wrong one.
bool TakeInsightOptions(std::vector<std::string>& args, TInsightOptions& options, std::string& problem);

// Runs diff VIEW FILE, compare VIEW FILE or graph VIEW (args as after the
// options: DATABASE COMMAND VIEW [FILE]) on the connected catalogue; `findView`
// gives the view's stored name for the one typed. Its exit status.
int RunInsightCommand(TViewCatalogue& catalogue, TCliJson& json, const std::vector<std::string>& args,
                      const TInsightOptions& options, const std::function<std::string(const std::string&)>& findView);

} // namespace qv
