/*
 * Fronts the alteration of views: it turns a request into a plan, picks the strategy that fits the
 * connected server, and turns the strategy's result into messages and error lines. Real runs and
 * trials pass through one private Apply, which refuses a second run while one is under way;
 * CheckView goes to the strategy's check instead. The smaller checks, privilege reads and
 * catalogue reads each open a short session that joins the definition transaction. Privileges are
 * read through a dataset on the catalogue's first transaction, while definition statements go
 * through a query on its second.
 */
#include "app/core/ViewAlterEngine.h"

#include "app/core/alter/Proof.h"
#include "app/core/alter/ViewDefinition.h"
#include "platform/ScreenCursor.h"
#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

namespace {

// The one parameter stands in both conditions, so the rows hold the privileges granted on the view
// as well as those the view itself holds on other objects.
const char* const GrantsViewSQL =
    "SELECT RDB$PRIVILEGE ,RDB$RELATION_NAME, RDB$USER ,\n"
    "    RDB$USER_PRIVILEGES.rdb$user_type,\n"
    "    RDB$FIELD_NAME\n"
    "    FROM RDB$USER_PRIVILEGES\n"
    "\n"
    "where rdb$relation_name=:ViewName\n"
    "or (rdb$user =:ViewName)";

// The conversion to the connection's character set puts this substitute in
// place of every character the set cannot hold.
const char* const UnfitText = "The text holds characters that the connection's character set cannot hold";

// Ends every line with a line break, the last included; an empty list gives an empty text.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// "view V" or "views A, B" of a set as given (a view named twice counts twice).
std::string Views(const std::vector<TViewText>& set)
{
    std::vector<std::string> names;
    for (const auto& item : set)
        names.push_back(item.view);
    return TAlterPlan::Views(std::move(names));
}

} // namespace

TViewAlterEngine::TViewAlterEngine(TViewCatalogue& catalogue) : catalogue_(catalogue)
{
    qryGrantsView = std::make_unique<TpKDXDataSet>();
    qryGrantsView->Name = "qryGrantsView";
    qryGrantsView->SetDatabase(catalogue.pKDXDatabase1.get());
    qryGrantsView->SetTransaction(catalogue.pKDXTransaction1.get());
    qryGrantsView->SetSelectSQLText(GrantsViewSQL);
    qryGrantsView->SetCachedUpdates(true);

    qryDDL = std::make_unique<TpKDXQuery>();
    qryDDL->Name = "qryDDL";
    qryDDL->SetDatabase(catalogue.pKDXDatabase1.get());
    qryDDL->SetTransaction(catalogue.pKDXTransaction2.get());
    // Definition texts may hold colons, in string literals for instance, which must reach the
    // server as written and not be taken for parameters.
    qryDDL->ParamCheck = false;
    qryDDL->BeforeExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };
    qryDDL->AfterExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };

    // Built last because it keeps working on qryGrantsView, which has to exist by then.
    byMove_ = std::make_unique<TAlterByMove>(*qryGrantsView);
}

TViewAlterEngine::~TViewAlterEngine() = default;

// Runs before and after each statement sent through qryDDL. In Firebird a prepared statement that
// is still held can keep a view in use and make a change to its definition fail, so the handles
// are let go on both sides of the execution.
void TViewAlterEngine::qryDDLAfterExecute(TpKDXQuery& sender)
{
    if (TKDXTransaction* transaction = sender.Transaction())
        transaction->ReleaseStatementHandles();
}

TStatementObservers::TSubscription TViewAlterEngine::Subscribe(TStatementObserver observer)
{
    return observers_.Subscribe(std::move(observer));
}

// Decided by whether the server protects its system tables: where it does, references cannot be
// moved by writing to them, so the alteration runs in one transaction. The engine stores no choice
// and asks on every call.
TAlterStrategy& TViewAlterEngine::Strategy()
{
    if (TServerVersion::Of(*catalogue_.pKDXDatabase1).systemTablesProtected)
        return inOne_;
    return *byMove_;
}

TAlterSession TViewAlterEngine::Session(TAlterSession::TStart start)
{
    return TAlterSession(catalogue_, *qryDDL, observers_, start);
}

bool TViewAlterEngine::CanTry() { return Strategy().Tries(); }

// ---- checks and privileges --------------------------------------------------------

bool TViewAlterEngine::CheckDroppedFields(const std::string& viewName, const std::string& newText,
                                          std::string& errorText)
{
    errorText.clear();
    const auto definition = TViewDefinition::Parse(newText, catalogue_.pKDXDatabase1->SQLDialect());
    // False with an empty errorText means the text could not be judged: it does not parse, it
    // names another view, or the prover gave no answer below. False with lines means fields would
    // be lost, so callers must look at both.
    if (!definition || !definition->Names(viewName))
        return false;
    TAlterSession session = Session(TAlterSession::TStart::Join);
    const auto lines = TProver(session).DroppedFieldLines(*definition, viewName);
    if (!lines)
        return false;
    errorText = Lines(*lines);
    return lines->empty();
}

void TViewAlterEngine::CheckCircularDependencies(const std::string& rel, const std::string& viewName)
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    TAlterByMove::CheckCircularDependencies(session, rel, viewName);
}

void TViewAlterEngine::LoadViewGrants(const std::string& viewName)
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    byMove_->LoadViewGrants(session, viewName);
}

// Works from the rows that LoadViewGrants left in qryGrantsView, so that call has to come first.
void TViewAlterEngine::RestoreViewGrants()
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    byMove_->RestoreViewGrants(session);
}

std::vector<TGrant> TViewAlterEngine::GrantsOf(const std::string& viewName)
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    return session.Reads().Grants(viewName);
}

std::string TViewAlterEngine::StoredViewDDL(const std::string& viewName)
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    TCatalogueReads& reads = session.Reads();
    return reads.ViewStatement(reads.StoredViews({viewName}).front(), TCatalogueReads::TVerb::Create);
}

// ---- the alteration ----------------------------------------------------------------

std::string TViewAlterEngine::MakeTempViewName()
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    return session.Reads().TemporaryName("ALT$VIEW_");
}

void TViewAlterEngine::MoveDependencies(const std::string& from, const std::string& to, bool deleteRows)
{
    TAlterSession session = Session(TAlterSession::TStart::Join);
    byMove_->MoveDependencies(session, from, to, deleteRows);
}

// Adds to errorText without clearing it, so a caller can gather the failures of several views in
// one text. It commits on success and takes no listener.
bool TViewAlterEngine::RecompileView(const std::string& viewName, std::string& errorText, std::string newText)
{
    TAlterListener none;
    TAlterResult result;
    if (newText.empty()) {
        result = Apply(TAlterPlan::Recompile(viewName), none, TFinish::Commit);
    } else {
        auto plan = TAlterPlan::Make({{viewName, std::move(newText)}}, catalogue_);
        if (plan)
            result = Apply(plan.Value, none, TFinish::Commit);
        else
            result.lines = plan.ErrorLines;
    }
    // A failure that is one text comes as it is (the error list puts "[Error]:" in
    // front of it); a list of lines (lost fields, the guard's findings) line by line.
    if (!result.succeeded)
        errorText += result.message.empty() ? Lines(result.lines) : result.message;
    return result.succeeded;
}

// The single way into a strategy's real or trial run. The strategy also says how the session
// starts, so it has to be chosen before the session is opened.
TAlterResult TViewAlterEngine::Apply(const TAlterPlan& plan, TAlterListener& listener, TFinish finish)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    if (running_) {
        // A listener's step asking for another alteration: its session would end this one's transaction.
        TAlterResult refused;
        refused.lines = {"[Error]:An alteration is already under way"};
        return refused;
    }
    running_ = true;
    // Clears the flag on every way out, exceptions included. It is set up only after the refusal
    // above, so a refused inner call leaves the outer run's flag standing. The session is declared
    // later and is therefore destroyed first, which keeps the flag up until the session has ended.
    struct TReset {
        bool& running;
        ~TReset() { running = false; }
    } reset{running_};
    TAlterStrategy& strategy = Strategy();
    TAlterSession session = Session(strategy.SessionStart());
    return strategy.Apply(plan, session, listener, finish);
}

TViewAlterEngine::TSetOutcome TViewAlterEngine::Run(const TAlterPlan& plan, TAlterListener& listener, TFinish finish)
{
    return Outcome(Apply(plan, listener, finish), "Successfull recompile ", plan.Views());
}

// Error lines are passed on only for a failure, whereas notes and order are passed on either way.
// The success text is put directly in front of the view names, so it has to end with a space.
TViewAlterEngine::TSetOutcome TViewAlterEngine::Outcome(const TAlterResult& result, const std::string& success,
                                                        const std::string& views)
{
    TSetOutcome outcome;
    outcome.Succeeded = result.succeeded;
    if (!result.succeeded)
        outcome.ErrorLines = result.lines;
    outcome.Message = result.succeeded ? success + views : "Can't alter " + views;
    outcome.Notes = result.notes;
    outcome.Order = result.order;
    return outcome;
}

TViewAlterEngine::TSetOutcome TViewAlterEngine::Alter(const std::vector<TViewText>& set, TAlterListener& listener,
                                                      TFinish finish)
{
    // A view that does not exist is named beside the other faults of the set.
    const auto plan = TAlterPlan::Make(set, catalogue_, [this](const std::string& view) {
        TAlterSession session = Session(TAlterSession::TStart::Join);
        return session.Reads().ViewExists(view);
    });
    if (!plan) {
        TSetOutcome refused;
        refused.ErrorLines = plan.ErrorLines;
        refused.Message = "Can't alter " + Views(set);
        return refused;
    }
    return Run(plan.Value, listener, finish);
}

TViewAlterEngine::TAlterOutcome TViewAlterEngine::AlterView(const std::string& viewName, const std::string& editorText)
{
    TAlterListener none;
    return AlterView(viewName, editorText, none);
}

TViewAlterEngine::TAlterOutcome TViewAlterEngine::AlterView(const std::string& viewName, const std::string& editorText,
                                                            TAlterListener& listener, TFinish finish)
{
    // Checked before anything else, so a text already damaged by the conversion is refused without
    // a statement being sent. Otherwise the substitute could end up in the stored definition,
    // inside a literal or a comment.
    if (editorText.find('\x1A') != std::string::npos) {
        TOutcome refused = TOutcome::Failed("Can't alter view " + viewName);
        refused.ErrorLines = {std::string("[Error]:") + UnfitText};
        return refused;
    }
    // An empty text compiles the view again from its own stored definition.
    if (editorText.empty())
        return Run(TAlterPlan::Recompile(viewName), listener, finish);
    // Returned as the plain outcome, so the order of the views that Alter reports is dropped here.
    return Alter({{viewName, editorText}}, listener, finish);
}

// Follows the path of AlterView up to the plan, then asks the strategy for its check instead of
// its run. No listener takes part.
TViewAlterEngine::TAlterOutcome TViewAlterEngine::CheckView(const std::string& viewName, const std::string& newText)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    if (newText.find('\x1A') != std::string::npos) {
        TOutcome refused = TOutcome::Failed("Can't alter view " + viewName);
        refused.ErrorLines = {std::string("[Error]:") + UnfitText};
        return refused;
    }
    const auto plan = TAlterPlan::Make({{viewName, newText}}, catalogue_);
    if (!plan) {
        TOutcome refused = TOutcome::Failed("Can't alter view " + viewName);
        refused.ErrorLines = plan.ErrorLines;
        return refused;
    }
    TAlterStrategy& strategy = Strategy();
    TAlterSession session = Session(strategy.SessionStart());
    return Outcome(strategy.Check(plan.Value, session), "The new text passes every check for ", plan.Value.Views());
}

} // namespace qv
