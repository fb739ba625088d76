// Runs one recorded alteration as another process would, and stops at a chosen
// statement so that a test can kill it there or let it go on.
//
//   alter_pause DATABASE VIEW TEXTFILE PAUSE_AT
//   alter_pause DATABASE --apply SCRIPTFILE PAUSE_AT
//
// The second form redefines the views of an isql-style script in one
// alteration, as ibquenvale-cli's apply does.
//
// Every statement the engine's observers see counts, from 1. At PAUSE_AT (a
// number, or "commit" for the call that commits the alteration) the
// program prints "paused N USE" and waits for a line on standard input. At the
// end it prints "calls N commit C" (C: the number of the commit call, 0 when
// there was none), then "ok" or the error lines, then each note as "note: ...".
// The user is SYSDBA; the password (on a server) comes from ISC_PASSWORD; the
// history goes to QV_HISTORY_DIR.
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewHistory.h"
#include "app/core/ViewSetAlteration.h"
#include "client/ParamBlock.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace qv;

namespace {

const char* UseName(TStatementUse use)
{
    using U = TStatementUse;
    switch (use) {
    case U::Execute: return "execute";
    case U::Probe: return "probe";
    case U::ReadDescription: return "description";
    case U::SaveDescription: return "save-description";
    case U::Read: return "read";
    case U::Proof: return "proof";
    case U::Commit: return "commit";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 5) {
        std::fputs("usage: alter_pause DATABASE VIEW|--apply TEXTFILE PAUSE_AT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const bool pauseAtCommit = std::string(argv[4]) == "commit";
    const long pauseAt = pauseAtCommit ? -1 : std::atol(argv[4]);
    try {
        TViewCatalogue catalogue;
        TViewAlterEngine engine(catalogue);
        TViewHistory history;
        TRecordedAlteration recorded(catalogue, engine, history);
        TpKDXDatabase& db = *catalogue.pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(argv[1]);
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        if (const char* password = std::getenv("ISC_PASSWORD"); password && *password)
            db.DBParams().SetValue(dpbPassword, password);
        db.Open();
        long calls = 0, commit = 0;
        const auto watch = engine.Subscribe([&](TStatementUse use, const std::string&) {
            ++calls;
            // The alteration's commit is the first; a repair after it may commit again.
            if (use == TStatementUse::Commit && commit == 0)
                commit = calls;
            if (calls == pauseAt || (pauseAtCommit && calls == commit)) {
                std::cout << "paused " << calls << " " << UseName(use) << std::endl;
                std::string line;
                std::getline(std::cin, line);
            }
            return true;
        });
        TOutcome outcome;
        if (std::string(argv[2]) == "--apply") {
            const auto set = TViewSetAlteration::ViewTexts(TViewSetAlteration::SplitScript(text.str()), db.SQLDialect());
            outcome = set ? TOutcome(recorded.Apply(set.Value)) : TOutcome(set);
        } else {
            outcome = recorded.Alter(argv[2], text.str());
        }
        std::cout << "calls " << calls << " commit " << commit << "\n";
        if (outcome.Succeeded)
            std::cout << "ok\n";
        else
            for (const auto& line : outcome.ErrorLines)
                std::cout << line << "\n";
        for (const auto& note : outcome.Notes)
            std::cout << "note: " << note << "\n";
        return outcome.Succeeded ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return 2;
    }
}
