#pragma once
// The alteration tried without changing anything: the engine runs the whole
// alteration (temporary view, checks, ALTER VIEW, the views built on it) inside
// one transaction, which is rolled back at the end. Firebird 3 and later keep
// definition changes in the transaction until commit, so that is a faithful
// trial; older servers are refused.
//
// The engine commits after each of its steps; during a dry run those commits
// only mark the place in the script, and the transaction goes on. The statements
// it sent come back as an isql script, with the commits where a real run has them.

#include "app/ViewAlterEngine.h"
#include "app/ViewCatalogue.h"

#include <string>
#include <vector>

namespace qv {

class TDryRun {
public:
    TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine);

    struct TStep {
        enum class TKind { Statement, Commit, Rollback };
        TKind kind = TKind::Statement;
        std::string text;
    };
    struct TResult {
        bool Ran = false;           // false: the server cannot take definition changes back
        bool WouldSucceed = false;
        std::vector<std::string> ErrorLines;  // as a real run reports them
        std::string Message;
        std::vector<TStep> Steps;   // what the engine sent, in order
        std::string Script;         // the steps as an isql script
    };

    TResult Run(const std::string& viewName, const std::string& editorText);

    // One statement per step, each ended by ";" or, when it holds one, between
    // SET TERM lines with a terminator the text does not hold.
    static std::string IsqlScript(const std::vector<TStep>& steps, const std::string& heading = {});

private:
    TViewCatalogue& catalogue_;
    TViewAlterEngine& engine_;
};

} // namespace qv
