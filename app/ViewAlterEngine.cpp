/*
 * Replaces a view's definition and recompiles the views built on it. The new text is first checked
 * for dropped fields and created under a temporary name; then, depending on the server, the view
 * is altered in place or dropped and created again while its dependants point at the temporary
 * view. Definitions run in the catalogue's second transaction, which the steps commit and restart
 * as they go, so recovery depends on flags that say what has already been committed. Errors are
 * collected in errorText, and AlterView and CheckView turn them into an outcome.
 */
#include "app/ViewAlterEngine.h"

#include "client/KDXError.h"
#include "platform/Exceptions.h"
#include "platform/ScreenCursor.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace qv {

namespace {

// Finds who uses which field of the view. The first half takes objects that name a field directly.
// The second covers columns whose field source depends on the view: there the dependent name is
// that source, and the join turns it into the name of the relation holding the column.
const char* const DependOnSQL =
    "Select\n"
    "    RDB$DEPENDENT_NAME ,\n"
    "    RDB$FIELD_NAME \n"
    "from\n"
    "RDB$DEPENDENCIES\n"
    "\n"
    "WHERE\n"
    "not RDB$FIELD_NAME is null\n"
    "and (RDB$DEPENDED_ON_NAME=:VIEW_NAME)\n"
    "\n"
    "union\n"
    "\n"
    "Select f.rdb$relation_name, d.rdb$field_name\n"
    "from  rdb$relation_fields f\n"
    "JOIN  rdb$dependencies d\n"
    // The server refuses a table's own name once it has an alias: the join names the aliases.
    " on(d.rdb$dependent_name=f.rdb$field_source)\n"
    "JOIN rdb$relations r on (r.rdb$relation_name=f.rdb$relation_name)\n"
    " where d.rdb$depended_on_name=:VIEW_NAME\n"
    " and not d.rdb$field_name is null";

// Lists views that take columns straight from this one, with the field each column comes from. The
// context must match as well as the name, or a view reading several relations would also show
// fields of the others.
const char* const DepsViewsSQL =
    "Select r.rdb$view_name,rf.rdb$base_field\n"
    "from      RDB$VIEW_RELATIONS r\n"
    "JOIN   RDB$RELATION_FIELDS rf on\n"
    "(rf.rdb$view_context=r.rdb$view_context and\n"
    " rf.rdb$relation_name=r.rdb$view_name\n"
    ")\n"
    "\n"
    "where r.rdb$relation_name=:CH_VIEW";

// Selects both the rights others hold on the view and the rights the view itself holds as a
// grantee; dropping the view loses both. RestoreViewGrants reads the columns by position, so their
// order matters.
const char* const GrantsViewSQL =
    "SELECT RDB$PRIVILEGE ,RDB$RELATION_NAME, RDB$USER ,\n"
    "    RDB$USER_PRIVILEGES.rdb$user_type,\n"
    "    RDB$FIELD_NAME\n"
    "    FROM RDB$USER_PRIVILEGES\n"
    "\n"
    "where rdb$relation_name=:ViewName\n"
    "or (rdb$user =:ViewName)";

// A name placed between single quotes.
std::string Literal(const std::string& value) { return TViewCatalogue::DoubleQuotes(value); }

// These datasets read in the first transaction, definitions run in the second, so the datasets do
// not see definition changes that are not yet committed.
std::unique_ptr<TpKDXDataSet> NewDataSet(TViewCatalogue& catalogue, const char* name, const char* sql)
{
    auto ds = std::make_unique<TpKDXDataSet>();
    ds->Name = name;
    ds->SetDatabase(catalogue.pKDXDatabase1.get());
    ds->SetTransaction(catalogue.pKDXTransaction1.get());
    ds->SetSelectSQLText(sql);
    return ds;
}

// Takes "\r\n", a lone "\r" and a lone "\n" each as one break. "a\r\nb" gives two lines, "a\r\n"
// gives "a" and an empty line, and an empty text gives one empty line, so the result is never
// empty.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

} // namespace

// Sets up the three reading datasets and the one query that executes definitions. The catalogue
// must outlive the engine, which keeps a reference to it and uses its connection and transactions.
TViewAlterEngine::TViewAlterEngine(TViewCatalogue& catalogue) : catalogue_(catalogue)
{
    qryDependOn = NewDataSet(catalogue, "qryDependOn", DependOnSQL);
    qryDepsViews = NewDataSet(catalogue, "qryDepsViews", DepsViewsSQL);
    qryGrantsView = NewDataSet(catalogue, "qryGrantsView", GrantsViewSQL);
    qryGrantsView->SetCachedUpdates(true);

    qryDDL = std::make_unique<TpKDXQuery>();
    qryDDL->Name = "qryDDL";
    qryDDL->SetDatabase(catalogue.pKDXDatabase1.get());
    qryDDL->SetTransaction(catalogue.pKDXTransaction2.get());
    // The texts executed here are complete, with names put in as literals, so there are no
    // parameters to look for.
    qryDDL->ParamCheck = false;
    // The same handler runs before and after each execution, so no older handle is left when a
    // statement starts and none when it ends.
    qryDDL->BeforeExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };
    qryDDL->AfterExecute = [this](TpKDXQuery& sender) { qryDDLAfterExecute(sender); };
}

TViewAlterEngine::~TViewAlterEngine() = default;

// Statements still prepared can keep a relation in use, and dropping or altering it may then fail.
void TViewAlterEngine::qryDDLAfterExecute(TpKDXQuery& sender)
{
    if (TKDXTransaction* transaction = sender.Transaction())
        transaction->ReleaseStatementHandles();
}

TKDXDatabase& TViewAlterEngine::Database() const { return *catalogue_.pKDXDatabase1; }
TKDXTransaction& TViewAlterEngine::DDLTransaction() const { return *catalogue_.pKDXTransaction2; }

std::string TViewAlterEngine::QName(const std::string& name) const { return catalogue_.FormatName(name); }

// Does nothing when the transaction is already active, so steps can call it without knowing what
// ran before them.
void TViewAlterEngine::StartDDL()
{
    if (!DDLTransaction().Active())
        DDLTransaction().StartTransaction();
}

// Needs an active transaction and leaves none: whoever executes something after this must call
// StartDDL first.
void TViewAlterEngine::CommitDDL() { DDLTransaction().Commit(); }

void TViewAlterEngine::RollbackDDL()
{
    if (DDLTransaction().Active())
        DDLTransaction().Rollback();
}

void TViewAlterEngine::ExecDDL(const std::string& text) { Send(TStatementUse::Execute, text); }

// Definitions, probes, the dependency walk and the description's reading and writing pass here, so
// OnStatement can watch or hold back each. Probe and ReadDescription need value, Walk needs
// column0.
void TViewAlterEngine::Send(TStatementUse use, const std::string& text, std::vector<std::string>* column0,
                            std::string* value)
{
    // A refused statement still gives an answer its caller can go on with: a probe says "0", which
    // ends the search for a free name, and a walk leaves its list empty, which ends the walk.
    if (OnStatement && !OnStatement(use, text)) {
        if (value)
            *value = use == TStatementUse::Probe ? "0" : "";
        return;
    }
    switch (use) {
    case TStatementUse::Execute:
        qryDDL->Close();
        qryDDL->SetSQLText(text);
        qryDDL->ExecQuery();
        break;
    case TStatementUse::Probe: {
        // A probe that fails counts as zero.
        const TVariant count = Database().QueryValue(text, 0);
        const bool failed = count.Type() == TVarType::Boolean || count.IsNull() || count.IsEmpty();
        // Any count other than zero gives "1", so three matching rows and one read the same.
        const std::optional<bool> zero = VariantEquals(count, TVariant(int32_t{0}));
        *value = !failed && zero && !*zero ? "1" : "0";
        break;
    }
    case TStatementUse::ReadDescription:
        *value = Database().QueryValueAsString(text, 0);
        break;
    case TStatementUse::Walk: {
        TKDXQuery step;
        step.Name = "qryWalk";
        step.ParamCheck = false;
        step.SetDatabase(&Database());
        step.SetTransaction(&DDLTransaction());
        step.SetSQLText(text);
        step.ExecQuery();
        // Executing a select fetches its first row already.
        while (!step.Eof()) {
            column0->push_back(TrimRight(step.Fields(0).AsString()));
            step.Next();
        }
        step.Close();
        break;
    }
    // The text serves only the hook. What runs is the catalogue's own query, whose parameters the
    // caller must have set before.
    case TStatementUse::SaveDescription:
        catalogue_.qrySaveDescr->ExecQuery();
        break;
    }
}

// ---- checks --------------------------------------------------------------------

bool TViewAlterEngine::CheckDroppedFields(const std::string& viewName, const std::string& newText,
                                          std::string& errorText)
{
    // Compares the fields that other objects use with the column list of the new text. A false
    // with errorText still empty means that no column list was found; a false with text names the
    // fields in use that would vanish.
    errorText.clear();
    const size_t open = newText.find('(');
    const size_t close = newText.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;

    // Names are compared in upper case, and letters beyond ASCII need the connection's code page
    // for that.
    const Codepage cp = catalogue_.ConnectionCodepage();
    std::vector<std::string> words;
    const std::string list = newText.substr(open + 1, close - open - 1);
    const int count = WordCount(list, CharSet("\r\n,"));
    for (int i = 1; i <= count; ++i) {
        std::string word = Trim(ExtractWord(i, list, CharSet("\r\n,")));
        // Quotes are taken off before the comparison: a list of ID and "Name" yields ID and NAME.
        if (!word.empty() && word.front() == '"')
            word = word.size() >= 2 ? word.substr(1, word.size() - 2) : std::string();
        if (!word.empty())
            words.push_back(UpperCase(word, cp));
    }

    std::vector<std::string> lines;
    // Both queries return a dependant and a field, so one routine serves them. If a procedure uses
    // PRICE and the new list holds only ID and NAME, one line names the procedure and PRICE.
    auto collect = [&](TpKDXDataSet& ds, const char* param) {
        ds.SelectParams().ByName(param)->SetAsString(viewName);
        ds.Close();
        ds.Open();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const std::string dependant = TrimRight(ds.Fields(0).AsString());
            const std::string field = TrimRight(ds.Fields(1).AsString());
            if (std::find(words.begin(), words.end(), UpperCase(field, cp)) == words.end())
                lines.push_back("[Error]: Object \"" + dependant + "\" dependence  from destroyed field \"" + field + "\"");
        }
        ds.Close();
    };
    collect(*qryDependOn, "VIEW_NAME");
    collect(*qryDepsViews, "CH_VIEW");

    for (const auto& line : lines)
        errorText += line + "\r\n";
    return lines.empty();
}

// Starts from the temporary view and follows what it reads. Reaching viewName means that the new
// text would make the view read itself, directly or through other views.
void TViewAlterEngine::CheckCircularDependencies(const std::string& rel, const std::string& viewName)
{
    std::vector<std::string> visited{rel};
    WalkRelation(rel, viewName, visited);
}

void TViewAlterEngine::WalkRelation(const std::string& rel, const std::string& viewName,
                                    std::vector<std::string>& visited)
{
    StartDDL();
    const std::string q = Literal(rel);
    // The names are all read and the query closed before the recursion, so only one walk query is
    // open at a time.
    std::vector<std::string> read;
    // The union brings in relations the view lists as its sources and objects its columns' field
    // sources depend on; the "<>" keeps a relation from counting as its own source.
    Send(TStatementUse::Walk,
         "Select RDB$RELATION_NAME from      RDB$VIEW_RELATIONS WHERE RDB$VIEW_NAME='" + q +
             "'union Select d.rdb$depended_on_name from  rdb$relation_fields JOIN  rdb$dependencies d "
             "on(d.rdb$dependent_name=rdb$relation_fields.rdb$field_source and "
             "rdb$relation_fields.rdb$relation_name<>d.rdb$depended_on_name) where "
             "rdb$relation_fields.rdb$relation_name='" + q + "'",
         &read);
    for (const auto& name : read) {
        if (name == viewName)
            throw EDatabaseError("Circular View dependencies not allowed");
        // A relation reached by two routes is walked once. This also ends the recursion when
        // existing relations refer to each other.
        if (std::find(visited.begin(), visited.end(), name) != visited.end())
            continue;
        visited.push_back(name);
        WalkRelation(name, viewName, visited);
    }
}

// ---- privileges ----------------------------------------------------------------

void TViewAlterEngine::LoadViewGrants(const std::string& viewName)
{
    // Must run before the view is dropped, since its privileges go with it. The rows wait in the
    // dataset until RestoreViewGrants reads them.
    qryGrantsView->SelectParams().ByName("ViewName")->SetAsString(viewName);
    qryGrantsView->Reopen(true);
}

// Builds one GRANT from a row of the privilege table. Letter U with field PRICE gives UPDATE on
// that column alone; letter X names a procedure and takes no column. An unsupported letter gives
// an empty string, which callers must skip.
std::string TViewAlterEngine::GrantStatement(int dialect, const std::string& privilege, const std::string& object,
                                             const std::string& grantee, int granteeType, const std::string& field)
{
    std::string word;
    // The system table pads the letter with blanks, so it is trimmed before the comparison.
    const std::string letter = Trim(privilege);
    if (letter == "S")
        word = "SELECT";
    else if (letter == "I")
        word = "INSERT";
    else if (letter == "U")
        word = "UPDATE";
    else if (letter == "D")
        word = "DELETE";
    else if (letter == "R")
        word = "REFERENCES";
    else if (letter == "X")
        word = "EXECUTE ON PROCEDURE ";
    else
        return {};  // no statement exists for other letters (membership, usage ...)
    const std::string column = TrimRight(field);
    if (letter != "X" && !column.empty())
        word += " (" + FormatIdentifier(dialect, column) + ")";
    if (letter != "X")
        word += " ON ";
    std::string sql = "GRANT " + word + FormatIdentifier(dialect, TrimRight(object)) + " TO ";
    // A view, trigger or procedure as grantee needs its kind named before it; other grantees are
    // written by name only.
    switch (granteeType) {
    case 1: sql += "VIEW"; break;
    case 2: sql += "TRIGGER"; break;
    case 5: sql += "PROCEDURE"; break;
    default: break;
    }
    return sql + " " + FormatIdentifier(dialect, TrimRight(grantee));
}

// Sends the rows LoadViewGrants kept. It neither starts nor commits a transaction, so the caller
// does both.
void TViewAlterEngine::RestoreViewGrants()
{
    TpKDXDataSet& ds = *qryGrantsView;
    const int dialect = Database().SQLDialect();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const std::string sql = GrantStatement(dialect, ds.Fields(0).AsString(), ds.Fields(1).AsString(),
                                               ds.Fields(2).AsString(), ds.Fields(3).AsInteger(),
                                               ds.Fields(4).AsString());
        if (!sql.empty())
            ExecDDL(sql);
    }
}

// ---- the alteration ------------------------------------------------------------

std::string TViewAlterEngine::MakeTempViewName()
{
    std::string temp = "ALT$VIEW_";
    // Each query text ends with an opening quote; the name and the closing quote are added here.
    // While the name is found in the table it grows by one letter: ALT$VIEW_, then ALT$VIEW_A,
    // then ALT$VIEW_AA.
    auto probe = [&](const char* sql) {
        for (;;) {
            std::string found;
            Send(TStatementUse::Probe, std::string(sql) + Literal(temp) + "'", nullptr, &found);
            if (found != "1")
                break;
            temp += "A";
        }
    };
    probe("SELECT Count(*) From RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME='");
    probe("SELECT Count(*) From RDB$RELATIONS WHERE RDB$RELATION_NAME='");
    probe("SELECT Count(*) From RDB$TRIGGERS WHERE RDB$RELATION_NAME='");
    return temp;
}

// Rewrites the system tables directly, so it is used only on the path for servers that permit it.
// Objects that referred to one name refer to the other afterwards. With deleteRows the dependency
// rows of the old name are removed and not renamed; the other two tables are updated either way.
void TViewAlterEngine::MoveDependencies(const std::string& from, const std::string& to, bool deleteRows)
{
    StartDDL();
    qryDDL->Close();
    const std::string f = Literal(from), t = Literal(to);
    if (deleteRows)
        ExecDDL("Delete from  RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='" + f + "'");
    else
        ExecDDL("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + t + "' WHERE RDB$DEPENDED_ON_NAME='" + f + "'");
    ExecDDL("Update RDB$VIEW_RELATIONS SET RDB$RELATION_NAME ='" + t + "' WHERE RDB$RELATION_NAME='" + f + "'");
    qryDDL->Close();
    ExecDDL("Update RDB$TRIGGERS SET RDB$RELATION_NAME ='" + t + "' WHERE RDB$RELATION_NAME='" + f + "'");
    qryDDL->Close();
}

// With the new header "ALTER VIEW V ", both "create view V (A) as" and "create view V(A) as" begin
// "ALTER VIEW V (A) as" afterwards. That is why callers end the header with a blank. A text that
// does not match comes back unchanged.
std::string TViewAlterEngine::ReplaceHeader(const std::string& text, const std::string& qname,
                                            const std::string& newHeader)
{
    // Only the header is rewritten. Turning every carriage return into a blank
    // and every "(" into " (" across the whole text would also change string
    // literals in the view's body (a view filtering on 'f(1)' would then filter
    // on 'f (1)'), and each alteration would add blanks to the stored sources of
    // the views recompiled after it.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return text;
    const std::string header = "CREATE VIEW " + qname;
    const Codepage cp = Codepage::Win1251;
    // Letter case is ignored but blanks are not: two spaces between CREATE and VIEW do not match.
    if (UpperCase(text.substr(start, header.size()), cp) != UpperCase(header, cp))
        return text;
    size_t rest = start + header.size();
    if (rest < text.size()) {
        const char next = text[rest];
        if (next == ' ' || next == '\r' || next == '\n' || next == '\t')
            ++rest; // the blank that ends the name belongs to the header
        else if (next != '(')
            return text; // a longer name that merely begins with this one
    }
    return text.substr(0, start) + newHeader + text.substr(rest);
}

// Puts a marker character in place of the header and looks for it at the start; it is there only
// if ReplaceHeader recognised the text. The later rewrites depend on this check, because an
// unrecognised text would be executed with its own header.
void TViewAlterEngine::CheckHeader(const std::string& text, const std::string& qname) const
{
    // The text must be a CREATE VIEW of this very view: a header naming another
    // view would otherwise create that view under its own name.
    const std::string passed = ReplaceHeader(text, qname, "\x01");
    const size_t start = passed.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || passed[start] != '\x01')
        throw EDatabaseError("The text is not a CREATE VIEW statement of view " + qname);
}

// An empty newText means that the stored definition is to be compiled again, as is done for
// dependent views. The work goes in place or by way of the temporary view, depending on the
// server.
bool TViewAlterEngine::RecompileView(const std::string& viewName, std::string& errorText, std::string newText)
{
    failedAtFieldCheck_ = false;
    const bool given = !newText.empty();
    if (!given)
        newText = catalogue_.GetViewDDL(viewName);
    // A stored text keeps the fields it has, so only a given one is checked for dropped fields.
    if (given && !CheckDroppedFields(viewName, newText, errorText)) {
        // Outcome reads this flag: the field check writes finished error lines, the other failures
        // write a bare message.
        failedAtFieldCheck_ = !errorText.empty();
        return false;
    }
    try {
        CheckHeader(newText, QName(viewName));
    } catch (const std::exception& e) {
        errorText += e.what();
        return false;
    }
    if (Database().ServerKind() == TKDXDatabase::TServerKind::SystemTablesProtected)
        return RecompileByAlter(viewName, errorText, newText, given);
    return RecompileByMove(viewName, errorText, newText, given);
}

bool TViewAlterEngine::RecompileDependentViews(const std::string& viewName, std::string& errorText)
{
    // Each recompilation calls this method again for its own dependants, using the same dataset.
    // The names are therefore copied and the dataset closed before the first one starts.
    TpKDXDataSet& ds = *catalogue_.qryAllDepViews;
    ds.SelectParams().ByName("ViewName")->SetAsString(viewName);
    ds.Close();
    ds.Open();
    std::vector<std::string> names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names.push_back(TrimRight(ds.Fields(0).AsString()));
    ds.Close();
    bool result = true;
    for (const auto& name : names) {
        // The first failure ends the loop. Views already recompiled have been committed and stay
        // so.
        result = RecompileView(name, errorText, {});
        if (!result)
            break;
    }
    return result;
}

void TViewAlterEngine::CreateTempView(const std::string& newText, const std::string& qname,
                                      const std::string& viewName, bool checkCircular, std::string& temp,
                                      bool& tempExists)
{
    // Leaves a committed temporary view and a fresh active transaction. The name goes out through
    // temp before the view exists; only tempExists says whether there is something to drop.
    StartDDL();
    temp = MakeTempViewName();
    ExecDDL(ReplaceHeader(newText, qname, "CREATE VIEW " + temp + " "));
    CommitDDL();
    // Set after the commit, because until then a rollback is enough to remove the view.
    tempExists = true;
    StartDDL();
    if (!checkCircular)
        return;
    // The server itself would accept a definition that reads the view.
    try {
        CheckCircularDependencies(temp, viewName);
    } catch (...) {
        // The temporary view is committed by now, so it has to be dropped explicitly before the
        // error goes on.
        DropTempView(temp, tempExists);
        throw;
    }
}

// The flag is cleared only after the commit: if either step fails, the caller still knows that the
// view exists. A new transaction is active on return.
void TViewAlterEngine::DropTempView(const std::string& temp, bool& tempExists)
{
    ExecDDL("DROP VIEW " + temp);
    CommitDDL();
    tempExists = false;
    StartDDL();
}

void TViewAlterEngine::RecoverTempView(std::string& errorText, const std::string& temp, bool tempExists)
{
    try {
        // The failed step may have left a half-done transaction; it is discarded before the drop
        // starts in a new one.
        RollbackDDL();
        StartDDL();
        if (tempExists)
            DropTempView(temp, tempExists);
    } catch (const std::exception& failure) {
        // Reported rather than raised: the caller still gets its error list.
        errorText += std::string("\nRecovery was incomplete: ") + failure.what();
    }
}

bool TViewAlterEngine::RecompileByAlter(const std::string& viewName, std::string& errorText,
                                        const std::string& newText, bool given)
{
    // Works in place, so the view never disappears and neither grants nor description are saved
    // here. Until ALTER VIEW is committed, the stored definition is unchanged.
    const std::string qname = QName(viewName);
    bool tempExists = false;
    std::string temp;
    try {
        // Proves that the text compiles, under a name nothing depends on.
        CreateTempView(newText, qname, viewName, given, temp, tempExists);
        DropTempView(temp, tempExists);
        ExecDDL(ReplaceHeader(newText, qname, "ALTER VIEW " + qname + " "));
        CommitDDL();
        qryDDL->FreeHandle();
        StartDDL();
        // Views built on it keep their old column types until they are defined again.
        return RecompileDependentViews(viewName, errorText);
    } catch (const std::exception& e) {
        errorText += e.what();
        RecoverTempView(errorText, temp, tempExists);
        return false;
    }
}

bool TViewAlterEngine::RecompileByMove(const std::string& viewName, std::string& errorText,
                                       const std::string& newText, bool given)
{
    // The dependants are pointed at the temporary view, the old view is dropped and created from
    // the new text, and the dependants are pointed back. Every stage is committed, so a later
    // failure cannot simply be rolled back; the flags below tell the recovery how far the work
    // got.
    const std::string qname = QName(viewName);
    std::string temp;
    std::string oldDDL;
    std::string description;
    bool tempExists = false;
    bool viewMissing = false;  // dropped and not created again yet
    bool grantsLoaded = false;
    try {
        StartDDL();
        // What recovery creates again if the new text fails after the drop.
        oldDDL = given ? catalogue_.GetViewDDL(viewName) : newText;
        CreateTempView(newText, qname, viewName, given, temp, tempExists);
        Send(TStatementUse::ReadDescription,
             " Select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME='" + Literal(viewName) + "'",
             nullptr, &description);
        // Description and grants are read while the view still exists; both are written back after
        // it has been created again.
        LoadViewGrants(viewName);
        grantsLoaded = true;
        // The server refuses to drop a view that others depend on, so the dependants must point at
        // the temporary one first.
        MoveDependencies(viewName, temp, false);
        CommitDDL();
        StartDDL();
        ExecDDL("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + Literal(temp) +
                "' WHERE RDB$DEPENDED_ON_NAME='" + Literal(viewName) + "'");
        qryDDL->Close();
        MoveDependencies(viewName, temp, false);
        CommitDDL();
        StartDDL();
        DDLTransaction().ReleaseStatementHandles();
        ExecDDL("DROP VIEW " + qname);
        qryDDL->Close();
        CommitDDL();
        // Set once the drop is committed: from here a rollback no longer brings the view back.
        viewMissing = true;
        StartDDL();
        ExecDDL(newText);
        qryDDL->Close();
        // In the same transaction as the new view, so the dependants return to the name only if
        // its creation is committed too.
        MoveDependencies(temp, viewName, false);
        CommitDDL();
        viewMissing = false;
        // Clears dependency rows that still name the temporary view, which would keep it from
        // being dropped.
        MoveDependencies(temp, viewName, true);
        CommitDDL();
        StartDDL();
        RestoreViewGrants();
        TpKDXQuery& save = *catalogue_.qrySaveDescr;
        // The parameters must be in place before Send, which executes this query as it stands.
        save.Prepare();
        save.Params().Vars(0).SetAsString(description);
        save.Params().Vars(1).SetAsString(viewName);
        Send(TStatementUse::SaveDescription, save.SQLText());
        CommitDDL();
        StartDDL();
        // Comes last, when nothing should refer to the temporary view any more.
        ExecDDL("DROP VIEW " + temp);
        CommitDDL();
        tempExists = false;
        qryDDL->FreeHandle();
        StartDDL();
        return RecompileDependentViews(viewName, errorText);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // Each step of the recovery is tried on its own: one that fails must not
        // keep the next from running (the moves fail harmlessly when nothing moved).
        std::string trouble;
        // Runs one recovery step and tells whether it succeeded. A failure adds its message to
        // trouble and rolls back, so the next step does not inherit a broken transaction.
        auto attempt = [&](const std::function<void()>& step) {
            try {
                step();
                return true;
            } catch (const std::exception& failure) {
                trouble += std::string("\n") + failure.what();
                try {
                    RollbackDDL();
                } catch (const std::exception&) {
                }
                return false;
            }
        };
        attempt([&] {
            RollbackDDL();
            StartDDL();
        });
        if (viewMissing) {
            // The view is gone and its new text failed: put the old one back before
            // anything points at the name again.
            const bool recreated = attempt([&] {
                StartDDL();
                ExecDDL(oldDDL);
                qryDDL->Close();
                CommitDDL();
            });
            // Stops here: moving the dependants back would point them at a view that does not
            // exist. The message carries the old definition so that it can be created by hand.
            if (!recreated) {
                // The dependants still refer to the temporary view, which stays.
                errorText += message + "\nData at risk: view " + viewName +
                             " could not be created again; its dependants refer to " + temp +
                             ". Its saved definition:\n" + oldDDL;
                return false;
            }
        }
        // An empty name means that the failure came before a temporary name was chosen, so nothing
        // can have been moved.
        if (!temp.empty()) {
            attempt([&] {
                StartDDL();
                MoveDependencies(temp, viewName, false);
                CommitDDL();
            });
            attempt([&] {
                StartDDL();
                MoveDependencies(temp, viewName, true);
                CommitDDL();
            });
        }
        // viewMissing stays true after the view has been put back; here it means that the view was
        // created anew and so lost its grants and description.
        if (viewMissing && grantsLoaded) {
            attempt([&] {
                StartDDL();
                RestoreViewGrants();
                TpKDXQuery& save = *catalogue_.qrySaveDescr;
                save.Prepare();
                save.Params().Vars(0).SetAsString(description);
                save.Params().Vars(1).SetAsString(viewName);
                Send(TStatementUse::SaveDescription, save.SQLText());
                CommitDDL();
            });
        }
        // Becomes true only when a drop was needed and failed, so the message can report the
        // temporary view left behind.
        bool tempLeft = false;
        if (tempExists) {
            tempLeft = !attempt([&] {
                StartDDL();
                ExecDDL("DROP VIEW " + temp);
                CommitDDL();
            });
        }
        // Leaves a transaction active, as the successful path does before it turns to the
        // dependants.
        attempt([&] { StartDDL(); });
        errorText += message;
        // Messages from moves that had nothing to move are left out: trouble is shown only if the
        // temporary view remains or the view had to be created again.
        if (tempLeft || (viewMissing && !trouble.empty()))
            errorText += "\nRecovery was incomplete:" + trouble;
        return false;
    }
}

// ---- the command -----------------------------------------------------------------

TViewAlterEngine::TAlterOutcome TViewAlterEngine::Outcome(bool ok, const std::string& errorText,
                                                         const std::string& success,
                                                         const std::string& viewName) const
{
    // After the field check the text is already a list of marked lines ending in a break, so it is
    // split and the empty last line removed. Other texts get the mark once, in front of the first
    // line.
    TAlterOutcome outcome;
    outcome.Succeeded = ok;
    if (failedAtFieldCheck_) {
        outcome.ErrorLines = SplitLines(errorText);
        if (!outcome.ErrorLines.empty() && outcome.ErrorLines.back().empty())
            outcome.ErrorLines.pop_back();
    } else {
        outcome.ErrorLines = SplitLines("[Error]:" + errorText);
    }
    outcome.Message = ok ? success + viewName : "Can't alter view " + viewName;
    return outcome;
}

// The conversion to the connection's character set puts this substitute in
// place of every character the set cannot hold.
static const char* const UnfitText = "The text holds characters that the connection's character set cannot hold";

TViewAlterEngine::TAlterOutcome TViewAlterEngine::AlterView(const std::string& viewName, const std::string& editorText)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    std::string errorText;
    bool ok = false;
    // Cleared here as well, because a text refused for its characters never reaches RecompileView
    // and would be formatted by the flag of an earlier run.
    failedAtFieldCheck_ = false;
    if (editorText.find('\x1A') != std::string::npos)
        errorText = UnfitText;
    else
        ok = RecompileView(viewName, errorText, editorText);
    return Outcome(ok, errorText, "Successfull recompile view ", viewName);
}

// Runs the proof half of an alteration: field check, header check, and a temporary view created,
// checked for circularity and dropped. The view itself is not altered, but the temporary one is
// committed for a moment, so the database must accept definitions.
TViewAlterEngine::TAlterOutcome TViewAlterEngine::CheckView(const std::string& viewName, const std::string& newText)
{
    TScreenCursor hourglass(crHourGlass);  // for the whole run, also when an error escapes
    std::string errorText;
    bool ok = false;
    failedAtFieldCheck_ = false;
    if (newText.find('\x1A') != std::string::npos) {
        errorText = UnfitText;
    } else if (!CheckDroppedFields(viewName, newText, errorText)) {
        failedAtFieldCheck_ = !errorText.empty();
    } else {
        const std::string qname = QName(viewName);
        std::string temp;
        bool tempExists = false;
        try {
            CheckHeader(newText, qname);
            CreateTempView(newText, qname, viewName, true, temp, tempExists);
            DropTempView(temp, tempExists);
            ok = true;
        } catch (const std::exception& e) {
            errorText += e.what();
            // Drops the temporary view if it still exists; a failure of that is added to the same
            // error text.
            RecoverTempView(errorText, temp, tempExists);
        }
    }
    return Outcome(ok, errorText, "The new text passes every check for view ", viewName);
}

} // namespace qv
