// Writes the change history as an alteration of two views at once does, over
// and over, so that several of these programs together show whether writes from
// several processes lose or mix anything.
//
//   history_race FOLDER COUNT TAG
//
// Each round takes a group number, stores two pending entries of that group
// (views TAG_<round>_A and TAG_<round>_B, database key "race") and marks them
// done. It waits for a line on standard input before the first round, so that
// the programs of a test start together, prints every failure, and at the end
// "rounds N failures F".
#include "app/core/ViewHistory.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace qv;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fputs("usage: history_race FOLDER COUNT TAG\n", stderr);
        return 2;
    }
    TViewHistory history(argv[1]);
    const int count = std::atoi(argv[2]);
    const std::string tag = argv[3];
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    int failures = 0;
    auto failed = [&](const TOutcome& outcome) {
        if (outcome)
            return false;
        std::cout << "failure: " << outcome.Message << std::endl;
        ++failures;
        return true;
    };
    for (int round = 0; round < count; ++round) {
        const auto group = history.NewGroup();
        if (failed(group))
            continue;
        for (const char* view : {"A", "B"}) {
            THistoryEntry entry;
            entry.databaseKey = "race";
            entry.viewName = tag + "_" + std::to_string(round) + "_" + view;
            entry.oldDDL = "CREATE VIEW " + entry.viewName + " AS select 1 from RDB$DATABASE";
            entry.newDDL = entry.oldDDL + " where 1 = 1";
            entry.pending = true;
            entry.group = group.Value;
            const auto stored = history.Store(entry);
            if (!failed(stored))
                failed(history.MarkDone(stored.Value));
        }
    }
    std::cout << "rounds " << count << " failures " << failures << std::endl;
    return failures ? 1 : 0;
}
