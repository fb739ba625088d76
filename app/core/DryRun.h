#pragma once
// The alteration tried without changing anything: the engine runs the whole
// alteration (the proof of the text, the checks, ALTER VIEW, the views built on
// it, the guard) in its one transaction, which is rolled back where a real run
// commits. Firebird 3 and later keep definition changes in the transaction until
// commit, so that is a faithful trial; older servers are refused.
//
// The statements it sent come back as an isql script that runs them in one
// transaction (autoddl off), with the commit where a real run has it: running
// the script makes the alteration. The script of a trial that failed ends with
// a rollback instead, and any statement that fails stops the script (bail) with
// nothing committed: isql would otherwise commit what ran when the input ends.

#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class TDryRun {
public:
    TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine);

    struct TStep {
        // Prepared: a select the alteration prepared to prove its text, not run
        // (the script leaves it out; its text still places a compile error).
        enum class TKind { Statement, Commit, Rollback, Prepared };
        TKind kind = TKind::Statement;
        std::string text;
    };
    // Succeeded: a real run would succeed. The error lines and notes are those a
    // real run reports; the message is "The alteration of view V would succeed"
    // or a real run's verdict.
    struct TTrialOutcome : TOutcome {
        bool Ran = false;                // false: the server cannot take definition changes back
        std::vector<std::string> Order;  // several views: the order they were defined in
        std::vector<TStep> Steps;        // what the engine sent, in order
        std::string Script;              // the steps as an isql script
    };

    TTrialOutcome Run(const std::string& viewName, const std::string& editorText);
    // Several views in one alteration, tried the same way.
    TTrialOutcome RunSet(const std::vector<TViewText>& set);
    // The same with what a listener adds to the alteration (a revert's description
    // and grants); its Committed is never called.
    TTrialOutcome RunSet(const std::vector<TViewText>& set, TAlterListener& listener);

    // What the script connects to, when it connects itself: SET NAMES must come
    // before the CONNECT it is meant for (a connection isql already has keeps its set).
    struct TScriptConnection {
        std::string names;     // the character set the script is written in
        std::string database;  // the connection string; empty: the script does not connect
    };
    // One statement per step, each ended by ";" or, when it holds one, between
    // SET TERM lines with a terminator the text does not hold.
    static std::string IsqlScript(const std::vector<TStep>& steps, const std::string& heading = {},
                                  const TScriptConnection& connection = {});
    // The script's heading for a trial of `views` ("view V"): what running it does.
    static std::string ScriptHeading(const std::string& views, bool succeeded);

private:
    // The alteration run as a trial, its statements collected as steps.
    TTrialOutcome Trial(const std::string& views, const std::function<TViewAlterEngine::TSetOutcome()>& alter);

    TViewCatalogue& catalogue_;
    TViewAlterEngine& engine_;
};

} // namespace qv
