#pragma once
// The walk over one schema, through the command line as a DBA would drive it:
// for every view with dependants, the identity alteration (the view's own
// `show` text), a change that keeps every column, an added column and the
// columns reversed; for each text `check`, `check --dry-run` with its script
// run through isql-fb, and `alter`; around each, the full metadata snapshot
// and what every object returns. Whatever a DBA would call wrong becomes a
// finding: a success that changed a dependant (its rows, types, column order,
// a grant option, a description), a refusal that changed anything or that the
// server itself would not make, a `show` text the server does not take back,
// a dry run that disagrees with the alteration or whose script fails.

#include "tests/hostile/SchemaServer.h"
#include "tests/hostile/ViewVariants.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

struct TFinding {
    std::string Schema;
    std::string View;
    std::string Step;  // "identity", "where 1 = 1", "added column", "reversed columns", "show"
    std::string Kind;  // one of the kinds below
    std::string Detail;
};

// The kinds of finding.
namespace finding {
constexpr const char* ChangedDependant = "success changed what a dependant has or returns";
constexpr const char* IdentityChangedText = "identity alteration changed the view's stored text";
constexpr const char* RefusalChanged = "refusal changed the database";
constexpr const char* FalseRefusal = "refused what the server accepts";
constexpr const char* ShowNotTakenBack = "show text not taken back by the server";
constexpr const char* CheckChanged = "check changed the database";
constexpr const char* CheckDisagrees = "check refuses what the alteration does";
constexpr const char* DryRunChanged = "dry run changed the database";
constexpr const char* DryRunDisagrees = "dry run disagrees with the alteration";
constexpr const char* ScriptFails = "dry-run script fails in isql";
constexpr const char* ScriptDiffers = "dry-run script does not do what the alteration did";
constexpr const char* CommandFailed = "command line failed";
// Not the tool's fault but the walk's: a text it wrote that the server itself refuses.
constexpr const char* VariantRefused = "the server refuses the walk's own text";
} // namespace finding

// What one run of the command line answered (its --json document).
struct TCliAnswer {
    int ExitStatus = -1;
    bool Succeeded = false;
    std::vector<std::string> Errors;
    std::vector<std::string> Notes;
    std::string Message;
    std::string Script;
    std::string Definition;
    std::string Raw;  // the document as printed
};
// ibquenvale-cli with these arguments, `input` on standard input, on a
// database of `server`; the change history goes to a folder of the test's own.
TCliAnswer RunCli(const TSchemaServer& server, const std::vector<std::string>& args, const std::string& input = {});

class TSchemaWalk {
public:
    TSchemaWalk(TSchemaServer& server, const TSchema& schema);

    const TSchemaDatabase& Loaded() const { return *loaded_; }
    // Views that something depends on (dependency rows, or a TYPE OF COLUMN use), by name.
    std::vector<std::string> ViewsWithDependants() const;
    TViewFacts Facts(const std::string& view) const;
    // Every step for one view; each step starts from a fresh copy of the schema.
    // What the view's `show` text itself gives is the step "show".
    std::vector<TFinding> Walk(const std::string& view);
    // One text through check, the dry run, its script and alter.
    std::vector<TFinding> Step(const std::string& view, const std::string& step, const std::string& text,
                               bool keepsTheView);

    // Called after each step with what it found (for a report while the walk runs).
    std::function<void(const std::string& view, const std::string& step, const std::vector<TFinding>&)> OnStep;

private:
    TSchemaServer& server_;
    TSchema schema_;
    std::unique_ptr<TSchemaDatabase> loaded_;
    std::vector<std::string> volatile_;  // objects whose rows change by themselves
};

// The text with its leading CREATE VIEW made ALTER VIEW, as a DBA would run it by hand.
std::string AsAlterView(const std::string& createView);
// "schema / view / step: kind: detail".
std::string Describe(const TFinding& f);

} // namespace qv::test
