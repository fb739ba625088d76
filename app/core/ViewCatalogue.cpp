/*
 * Wires a database component, three transactions and a set of linked datasets into a browsable
 * catalogue of views. Selecting a view drives its dependants, and selecting a dependant drives the
 * fields it uses; the same dependency queries also run apart from the grids to give a plain list.
 * View texts are composed from the stored column names and source, on a transaction that is
 * committed at the end, while view rows have a transaction that is rolled back on leaving. The
 * list filter folds its text once by the connection's character set, then tests each name against
 * that stored form.
 */
#include "app/core/ViewCatalogue.h"

#include "app/core/alter/CatalogueReads.h"
#include "client/KDXError.h"
#include "client/ParamBlock.h"
#include "platform/CharsetText.h"
#include "platform/UserSettings.h"
#include "sql/StdFuncs.h"

#include <QList>

#include <cstdio>

namespace qv {

namespace {

// The alias NAME is relied on outside this text: SelectedViewName and the list filter both look
// the field up by it. Relations without a view source, such as tables, are left out.
const char* const AllViewsSQL =
    "select\n"
    " RDB$RELATION_NAME AS NAME,\n"
    " RDB$VIEW_SOURCE   AS SOURCE,\n"
    " RDB$DESCRIPTION   AS DESCRIPTION\n"
    " from RDB$RELATIONS\n"
    " where RDB$FLAGS = 1\n"
    " and NOT (RDB$VIEW_SOURCE IS NULL)\n"
    " order by RDB$RELATION_NAME";

// Reads one row of the list again, so it has to give the same three columns under the same aliases
// and keep the same two conditions as AllViewsSQL. If a column is added to one text, it belongs in
// the other too.
const char* const AllViewsRefreshSQL =
    "select\n"
    " RDB$RELATION_NAME AS NAME,\n"
    " RDB$VIEW_SOURCE   AS SOURCE,\n"
    " RDB$DESCRIPTION   AS DESCRIPTION\n"
    " from RDB$RELATIONS\n"
    " where \n"
    "    (    \n"
    "            RDB$RELATIONS.RDB$RELATION_NAME = ?OLD_NAME\n"
    "    ) and \n"
    "    RDB$FLAGS = 1\n"
    " and NOT (RDB$VIEW_SOURCE IS NULL)";

// The order matters: ComposeViewDDL writes these names as the view's column list, and the server
// pairs that list with the select's columns by position. Sorted by name instead, the composed view
// would give its columns the wrong data.
const char* const ViewFieldsSQL =
    " Select RDB$FIELD_NAME from  RDB$RELATION_FIELDS\n"
    " where  RDB$RELATION_NAME=?tabName\n"
    "order by RDB$FIELD_POSITION";

// The fourth part also lists tables: a computed field of a table that reads the
// view makes the server refuse to drop the view just as a view's field does.
// The last lists PSQL functions and package bodies (the reads of a package's
// routines, its header's types among them): it names no table that servers
// before Firebird 3 lack, where no dependency row has those types. The
// procedures' part takes procedures only: a function may share a procedure's name.
const char* const ViewDependSQL =
    "select distinct\n"
    "  d.RDB$DEPENDENT_NAME as Name,\n"
    "  cast('Trigger' as Varchar(15)) TYPE1\n"
    "from \n"
    "     RDB$DEPENDENCIES d\n"
    "join rdb$triggers t on (t.rdb$trigger_name=d.rdb$dependent_name)\n"
    "where\n"
    "  RDB$DEPENDED_ON_NAME = :Name\n"
    "union\n"
    "select distinct\n"
    "  d.RDB$DEPENDENT_NAME as Name,\n"
    "  cast('Procedure' as Varchar(15))\n"
    "from \n"
    "     RDB$DEPENDENCIES d\n"
    "join rdb$procedures p on (p.rdb$procedure_name=d.rdb$dependent_name)\n"
    "where\n"
    "  RDB$DEPENDED_ON_NAME = :Name\n"
    "  and d.RDB$DEPENDENT_TYPE = 5\n"
    "union\n"
    "Select r.rdb$view_name,\n"
    " cast('View' as Varchar(15))\n"
    "from      RDB$VIEW_RELATIONS r\n"
    "where r.rdb$relation_name=:Name\n"
    "union\n"
    "\n"
    "Select f.rdb$relation_name,\n"
    " cast(iif(r.RDB$VIEW_BLR IS NULL, 'Table', 'View') as Varchar(15))\n"
    "from  rdb$relation_fields f\n"
    "JOIN  rdb$dependencies d\n"
    " on(d.rdb$dependent_name=f.rdb$field_source)\n"
    "JOIN rdb$relations r on (r.rdb$relation_name=f.rdb$relation_name)\n"
    " where d.rdb$depended_on_name=:Name\n"
    "union\n"
    "select distinct\n"
    "  d.RDB$DEPENDENT_NAME,\n"
    "  cast(iif(d.RDB$DEPENDENT_TYPE = 15, 'Function', 'Package body') as Varchar(15))\n"
    "from RDB$DEPENDENCIES d\n"
    "where\n"
    "  d.RDB$DEPENDED_ON_NAME = :Name\n"
    "  and d.RDB$DEPENDENT_TYPE in (15, 19)\n"
    "\n"
    "order by 2,1";

// The last part names its tables by their aliases: current servers refuse the
// table names once an alias is given.
const char* const DependFieldSQL =
    "Select\n"
    " distinct\n"
    "    RDB$FIELD_NAME as ON_FIELD\n"
    "from\n"
    "RDB$DEPENDENCIES\n"
    "\n"
    "WHERE\n"
    "not   RDB$FIELD_NAME is null\n"
    "and  (RDB$DEPENDENT_NAME=:NAME)\n"
    "AND  RDB$DEPENDED_ON_NAME = :ViewName\n"
    "\n"
    "union\n"
    "\n"
    "Select rf.rdb$base_field\n"
    "from      RDB$VIEW_RELATIONS r\n"
    "JOIN   RDB$RELATION_FIELDS rf on\n"
    "(rf.rdb$view_context=r.rdb$view_context and\n"
    " rf.rdb$relation_name=r.rdb$view_name\n"
    ")\n"
    "\n"
    "where r.rdb$relation_name=:ViewName\n"
    "   and r.rdb$view_name=:NAME\n"
    "union\n"
    "\n"
    "Select d.rdb$field_name\n"
    "from  rdb$relation_fields f\n"
    "JOIN  rdb$dependencies d\n"
    " on(d.rdb$dependent_name=f.rdb$field_source)\n"
    "JOIN rdb$relations r on (r.rdb$relation_name=f.rdb$relation_name)\n"
    " where d.rdb$depended_on_name=:ViewName\n"
    " and f.rdb$relation_name=:Name\n"
    " and not d.rdb$field_name is null\n"
    "order by 1";

// Takes the name exactly as stored, not as FormatName writes it, because it is compared with a
// column value and is not used as an identifier.
const char* const GetSrcSQL =
    "select\n"
    " RDB$VIEW_SOURCE   AS SOURCE\n"
    " from RDB$RELATIONS\n"
    " where RDB$FLAGS = 1\n"
    " and NOT (RDB$VIEW_SOURCE IS NULL)\n"
    " and  RDB$RELATION_NAME =:ViewName";

// Gives direct readers only. If V2 reads V1 and V3 reads V2, asking for V1 returns V2 but not V3.
// There is no distinct, so a view that reads the relation in two places can come back twice.
const char* const AllDepViewsSQL =
    "Select v.rdb$view_name\n"
    "from  RDB$VIEW_RELATIONS v\n"
    "where v.rdb$relation_name=:ViewName";

// SaveDescription fills these two parameters by position, the description first and the name
// second, so their order here must not change on its own.
const char* const SaveDescrSQL =
    "update RDB$RELATIONS set RDB$DESCRIPTION =?OldDescr\n"
    "where RDB$RELATION_NAME=?ViewName";

// The transaction holds a plain pointer to the database, so the database has to outlive it. If the
// transaction times out, its work is rolled back, not committed.
std::unique_ptr<TpKDXTransaction> NewTransaction(const char* name, TpKDXDatabase* database)
{
    auto transaction = std::make_unique<TpKDXTransaction>();
    transaction->Name = name;
    transaction->SetDefaultDatabase(database);
    transaction->TimeoutAction = TARollback;
    return transaction;
}

// The caller owns the dataset; the database and transaction are only referred to and must live
// longer. The settings here are shared by all the catalogue's datasets, so what a single one
// needs, such as its detail conditions, is set by the constructor afterwards.
std::unique_ptr<TpKDXDataSet> NewDataSet(const char* name, TpKDXDatabase* database, TpKDXTransaction* transaction,
                                         const char* sql)
{
    auto dataSet = std::make_unique<TpKDXDataSet>();
    dataSet->Name = name;
    dataSet->SetDatabase(database);
    dataSet->SetTransaction(transaction);
    dataSet->Options = poTrimCharFields | poRefreshAfterPost | poStartTransaction | poAutoFormatFields;
    dataSet->SetBufferChunks(32);
    dataSet->SetUpdateRecordTypes(UpdateRecordType(cusUnmodified) | UpdateRecordType(cusModified) |
                                  UpdateRecordType(cusInserted));
    dataSet->SetUniDirectional(false);
    dataSet->SetCachedUpdates(false);
    // A null text is allowed: qryViewData is created without one and gets its select in
    // OpenViewData, once the view is known.
    if (sql)
        dataSet->SetSelectSQLText(sql);
    return dataSet;
}

// A name the statement does not have raises an error here, so a mistyped parameter shows up at
// once and does not run the query with a value missing.
void SetParam(TKDXXSQLDA& params, const char* name, const std::string& value)
{
    TKDXXSQLVAR* param = params.ByName(name);
    if (!param)
        RaiseClientError(ceFieldNotFound, {std::string(name)});
    param->SetAsString(value);
}

} // namespace

TViewCatalogue::TViewCatalogue()
{
    pKDXDatabase1 = std::make_unique<TpKDXDatabase>();
    pKDXDatabase1->Name = "pKDXDatabase1";
    // Separate transactions keep the work apart: committing a definition read or a saved
    // description on the second does not end the one the views list reads in, and rolling back the
    // data rows touches neither.
    pKDXTransaction1 = NewTransaction("pKDXTransaction1", pKDXDatabase1.get());
    pKDXTransaction2 = NewTransaction("pKDXTransaction2", pKDXDatabase1.get());
    trDataView = NewTransaction("trDataView", pKDXDatabase1.get());

    // In dialect 3 text in double quotes is an identifier and may hold small letters or blanks, so
    // "My View" can be named in a statement.
    pKDXDatabase1->SetSQLDialect(3);
    pKDXDatabase1->SetDefaultTransaction(pKDXTransaction1.get());
    pKDXDatabase1->SetTimeout(0);
    pKDXDatabase1->SynchronizeTime = false;
    pKDXDatabase1->SetAliasName("Quenvale");
    TStringList params = {"user_name=SYSDBA", "lc_ctype=WIN1251"};
    // No password is built in: it comes from the user's settings, if any.
    if (const std::string password = DefaultPassword(); !password.empty())
        params.push_back("password=" + password);
    pKDXDatabase1->DBParams().Assign(params);

    TpKDXDatabase* db = pKDXDatabase1.get();
    qryAllViews = NewDataSet("qryAllViews", db, pKDXTransaction1.get(), AllViewsSQL);
    // The text goes through a short-lived TKDXQuery because SetRefreshSQL is given the form that
    // SQL() returns, not a plain string.
    qryAllViews->SetRefreshSQL([] {
        TKDXQuery splitter;
        splitter.SetSQLText(AllViewsRefreshSQL);
        return splitter.SQL();
    }());
    qryViewDepend = NewDataSet("qryViewDepend", db, pKDXTransaction1.get(), ViewDependSQL);
    qryViewDepend->SetDetailConditions(dcWaitEndMasterScroll | dcForceOpen);
    qryDependField = NewDataSet("qryDependField", db, pKDXTransaction1.get(), DependFieldSQL);
    qryDependField->SetDetailConditions(dcWaitEndMasterScroll | dcForceOpen);
    // The master of this dataset is the dependants list, which has no field for the view itself.
    // The view's name therefore has to be put in just before each opening.
    qryDependField->BeforeOpen = [this](TDataSet&) { qryDependFieldBeforeOpen(); };
    qryViewData = NewDataSet("qryViewData", db, trDataView.get(), nullptr);
    qryViewData->PrepareOptions |= psAskRecordCount;
    // The rows are read by a person: Firebird 4's new types as exact text.
    qryViewData->SetNewTypesAsText(true);
    qryViewFields = NewDataSet("qryViewFields", db, pKDXTransaction2.get(), ViewFieldsSQL);
    qryViewFields->SetDetailConditions(dcForceMasterRefresh | dcForceOpen);
    qryGetSrc = NewDataSet("qryGetSrc", db, pKDXTransaction1.get(), GetSrcSQL);
    qryAllDepViews = NewDataSet("qryAllDepViews", db, pKDXTransaction1.get(), AllDepViewsSQL);

    DataSource1 = std::make_unique<TDataSource>(qryAllViews.get());
    dsViewDepend = std::make_unique<TDataSource>(qryViewDepend.get());
    DataSource3 = std::make_unique<TDataSource>(qryDependField.get());
    dsViewData = std::make_unique<TDataSource>(qryViewData.get());
    // The dependants follow the selected view, the fields they use the selected dependant.
    qryViewDepend->SetDataSource(DataSource1.get());
    qryDependField->SetDataSource(dsViewDepend.get());

    qrySaveDescr = std::make_unique<TpKDXQuery>();
    qrySaveDescr->Name = "qrySaveDescr";
    qrySaveDescr->SetDatabase(db);
    qrySaveDescr->SetTransaction(pKDXTransaction2.get());
    qrySaveDescr->ParamCheck = true;
    qrySaveDescr->SetSQLText(SaveDescrSQL);
}

TViewCatalogue::~TViewCatalogue()
{
    // Datasets and statements go before the transactions and the database they use.
    qrySaveDescr.reset();
    // The data sources refer to the datasets, so they go first. The transactions and the database
    // are left to the members' own destruction, which runs in reverse order of declaration and so
    // takes the database last.
    DataSource1.reset();
    dsViewDepend.reset();
    DataSource3.reset();
    dsViewData.reset();
    qryAllDepViews.reset();
    qryGetSrc.reset();
    qryViewFields.reset();
    qryViewData.reset();
    qryDependField.reset();
    qryViewDepend.reset();
    qryAllViews.reset();
}

// The name is upper-cased so that it can be compared with the name the database reports and looked
// up in one form: "win1251" in the parameters comes out as "WIN1251".
std::string TViewCatalogue::ConnectionCharSet() const
{
    std::string charSet = pKDXDatabase1->DBParams().Value(dpbLcCtype);
    return charSet.empty() ? std::string("NONE") : UpperCaseAscii(charSet);
}

Codepage TViewCatalogue::ConnectionCodepage() const { return CodepageForCharSet(ConnectionCharSet()); }

std::string TViewCatalogue::FormatName(const std::string& name) const
{
    return pKDXDatabase1->Names().Format(name);
}

// Turns it's into it''s. The outer quotes are not added; ReadDescription and SaveDescription write
// them around the result.
std::string TViewCatalogue::DoubleQuotes(const std::string& text) { return ReplaceStr(text, "'", "''"); }

std::string TViewCatalogue::DefaultPassword()
{
    TUserSettings settings;
    const auto value = settings.ReadValue({"Software", "IBQuenvale", "Connection"}, "Password");
    return value ? value->text : std::string();
}

// Trailing blanks are cut because UnfitCharacterText compares this name with the connection's.
// Left padded, equal sets would look different and the message would advise a pointless reconnect.
std::string TViewCatalogue::DatabaseCharSet()
{
    // The one-value query gives an empty text when it fails.
    return TrimRight(pKDXDatabase1->QueryValueAsString(
        "select coalesce(RDB$CHARACTER_SET_NAME, 'NONE') from RDB$DATABASE", 0));
}

std::string TViewCatalogue::UnfitCharacterText(const std::string& object, char32_t character,
                                               const std::string& connectionCharSet,
                                               const std::string& databaseCharSet)
{
    char code[16];
    // At least four hexadecimal digits are written, more when needed: 0xDF gives U+00DF and
    // 0x1F600 gives U+1F600. Even eight digits with the prefix and the closing zero take 11 of the
    // 16 bytes.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
    std::string text = object + " holds the character " + code + ", which the connection's character set " +
                       connectionCharSet + " cannot carry";
    // The advice is given only when it could help: not when the database's set is unknown, nor
    // when the connection already uses it.
    if (!databaseCharSet.empty() && databaseCharSet != connectionCharSet)
        text += "; connect in the database's character set " + databaseCharSet;
    return text;
}

TOutcomeOf<std::string> TViewCatalogue::ToConnection(const QString& text, const std::string& object)
{
    TOutcomeOf<std::string> outcome;
    QString unfit;
    outcome.Succeeded = ToConnectionTextChecked(text, ConnectionCharSet(), outcome.Value, &unfit);
    if (!outcome) {
        // UTF-32 joins a surrogate pair into one code point, so a character outside the basic
        // plane is reported whole and not as its first half.
        const auto code = unfit.toUcs4();
        outcome.Message =
            UnfitCharacterText(object, code.isEmpty() ? 0 : code.front(), ConnectionCharSet(), DatabaseCharSet());
    }
    return outcome;
}

std::string TViewCatalogue::ComposeViewDDL(const std::string& viewName, const std::string& source)
{
    TpKDXTransaction& tr = *pKDXTransaction2;
    // Any transaction still open is committed first, so the columns are read in a fresh one that
    // can see changes committed since. Work pending on pKDXTransaction2 is therefore committed by
    // this call.
    if (tr.Active())
        tr.Commit();
    tr.StartTransaction();
    TpKDXDataSet& fields = *qryViewFields;
    SetParam(fields.SelectParams(), "tabName", viewName);
    fields.Close();
    fields.Open();
    fields.FetchAllRecords();

    std::vector<std::string> columns;
    TField& fieldName = fields.FieldByName("RDB$FIELD_NAME");
    for (fields.First(); !fields.Eof(); fields.Next())
        columns.push_back(fieldName.AsString());
    // Everything needed is copied into the string before the dataset is closed and the transaction
    // committed.
    const std::string text = "CREATE VIEW " + FormatName(viewName) + ComposeBody(columns, source);
    fields.Close();
    tr.Commit();
    return text;
}

// Columns A and B with the source "select 1, 2 from T" give "(", then "  A," and "  B" on lines of
// their own, then ")" and " AS select 1, 2 from T". The comma is left off the last column, and
// line ends are CR LF.
std::string TViewCatalogue::ComposeBody(const std::vector<std::string>& columns, const std::string& source) const
{
    std::string text = "(";
    for (size_t i = 0; i < columns.size(); ++i) {
        text += "\r\n  " + FormatName(columns[i]);
        if (i + 1 != columns.size())
            text += ',';
    }
    return text + "\r\n)\r\n AS " + source;
}

std::string TViewCatalogue::GetViewDDL(const std::string& viewName)
{
    TpKDXDataSet& src = *qryGetSrc;
    SetParam(src.SelectParams(), "ViewName", viewName);
    src.Close();
    src.Open();
    const std::string source = src.FieldByName("SOURCE").AsString();
    return ComposeViewDDL(viewName, source);
}

std::string TViewCatalogue::ReadDescription(const std::string& viewName)
{
    try {
        // Here the name is a string value compared with the stored one, so its single quotes are
        // doubled. FormatName would be wrong, as it writes an identifier.
        return pKDXDatabase1->QueryValueAsString(
            " Select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME='" + DoubleQuotes(viewName) + "'", 0);
    } catch (...) {
        return {};
    }
}

void TViewCatalogue::SaveDescription(const std::string& viewName, const std::string& text)
{
    TpKDXTransaction& tr = *pKDXTransaction2;
    // An active transaction is joined, not restarted, so the commit at the end also covers
    // whatever was already pending in it.
    if (!tr.Active())
        tr.StartTransaction();
    if (TServerVersion::Of(*pKDXDatabase1).systemTablesProtected) {
        // These servers refuse DML on system tables; their own statement stores
        // the text (an empty literal clears it to NULL).
        TKDXQuery comment;
        comment.Name = "qrySaveDescr";
        // The description is part of the statement's text, and may hold a colon or a question
        // mark. With parameter checking on, "see :note" could be taken for a parameter called
        // note.
        comment.ParamCheck = false;
        comment.SetDatabase(pKDXDatabase1.get());
        comment.SetTransaction(&tr);
        comment.SetSQLText("COMMENT ON VIEW " + FormatName(viewName) + " IS '" + DoubleQuotes(text) + "'");
        comment.ExecQuery();
        comment.FreeHandle();
    } else {
        TpKDXQuery& save = *qrySaveDescr;
        save.Prepare();
        save.Params().Vars(0).SetAsString(text);
        save.Params().Vars(1).SetAsString(viewName);
        save.ExecQuery();
    }
    tr.Commit();
}

TOutcomeOf<std::vector<TViewDependant>> TViewCatalogue::Dependants(const std::string& viewName)
{
    return Attempt([&] { return ReadDependants(viewName); });
}

std::vector<TViewDependant> TViewCatalogue::ReadDependants(const std::string& viewName)
{
    TpKDXTransaction& tr = *pKDXTransaction1;
    if (!tr.Active())
        tr.StartTransaction();
    // These queries are apart from the grids' datasets, so reading the dependants does not move or
    // reopen what the window shows.
    auto newQuery = [&](const char* sql) {
        auto query = std::make_unique<TKDXQuery>();
        query->SetDatabase(pKDXDatabase1.get());
        query->SetTransaction(&tr);
        query->SetSQLText(sql);
        return query;
    };
    std::vector<TViewDependant> result;
    auto depend = newQuery(ViewDependSQL);
    SetParam(depend->Params(), "Name", viewName);
    for (depend->ExecQuery(); !depend->Eof(); depend->Next())
        result.push_back({TrimRight(depend->Fields(0).AsString()), TrimRight(depend->Fields(1).AsString()), {}});
    depend->Close();

    auto fields = newQuery(DependFieldSQL);
    // One prepared text serves every dependant, with new parameter values each time; it is closed
    // after each pass so that it can be run again. An object with no field rows keeps an empty
    // list.
    for (TViewDependant& dependant : result) {
        SetParam(fields->Params(), "NAME", dependant.Name);
        SetParam(fields->Params(), "Name", dependant.Name);
        SetParam(fields->Params(), "ViewName", viewName);
        for (fields->ExecQuery(); !fields->Eof(); fields->Next())
            dependant.Fields.push_back(TrimRight(fields->Fields(0).AsString()));
        fields->Close();
    }
    return result;
}

void TViewCatalogue::OpenViewData(const std::string& viewName)
{
    qryViewData->Close();
    // The formatted name is used because the view stands here as an identifier, and the dataset is
    // closed before its text is replaced.
    qryViewData->SetSelectSQLText("Select * from " + FormatName(viewName));
    // The count is asked before the rows, in the transaction the rows come from.
    if (!trDataView->Active())
        trDataView->StartTransaction();
    qryViewData->Open();
}

void TViewCatalogue::ReleaseViewData()
{
    qryViewData->Close();
    if (trDataView->Active())
        trDataView->Rollback();
    // The select and the record count's statement both name the view.
    qryViewData->SelectQuery().FreeHandle();
    trDataView->ReleaseStatementHandles();
}

// Parameters that are not found are passed over here, where SetParam would raise. NAME must
// already hold the selected dependant when this runs, since its value is the one copied.
void TViewCatalogue::qryDependFieldBeforeOpen()
{
    TKDXXSQLDA& params = qryDependField->SelectParams();
    if (TKDXXSQLVAR* param = params.ByName("ViewName"))
        param->SetAsString(SelectedViewName());
    // The text writes the dependant's name as :NAME and as :Name; in dialect 3
    // these are two parameters, and both stand for the same name.
    TKDXXSQLVAR* upper = params.ByName("NAME");
    TKDXXSQLVAR* mixed = params.ByName("Name");
    // The last test covers a lookup that ignores letter case: both calls would then return the
    // same parameter, and there is nothing to copy.
    if (upper && mixed && upper != mixed)
        mixed->SetAsString(upper->AsString());
}

std::string TViewCatalogue::SelectedViewName() const
{
    if (!qryAllViews->Active() || qryAllViews->IsEmpty())
        return {};
    return qryAllViews->FieldByName("NAME").AsString();
}

// The fold is built before the text is folded, and both are kept. After a change of the
// connection's character set the filter must be set again, or names would be folded by the old
// rules.
void TViewCatalogue::SetViewFilter(const std::string& text)
{
    viewFilter_ = text;
    filterFold_ = MakeFold();
    foldedFilter_ = filterFold_(text);
}

bool TViewCatalogue::ViewFilterAccepts(const std::string& name) const
{
    return foldedFilter_.empty() || filterFold_.Contains(name, foldedFilter_);
}

bool TViewCatalogue::ViewFilterAccepts(TKDXCustomDataSet& list) const
{
    if (foldedFilter_.empty())
        return true;
    // Every row passes here on each keystroke: find the field by name only when the
    // list's fields are not where they were, and read the name in place.
    constexpr std::string_view nameField = "NAME";
    // The remembered position is only a hint. It starts at -1, may lie past the end if the list
    // now has fewer fields, and may point at another field, so both the range and the name are
    // checked before it is used.
    const TField* field = nameField_ >= 0 && nameField_ < list.FieldCount() ? &list.Fields(nameField_) : nullptr;
    if (!field || std::string_view(field->FieldName()) != nameField) {
        field = &list.FieldByName(std::string(nameField));
        nameField_ = field->Index();
    }
    std::string_view name;
    // A row whose name cannot be read is rejected. filterName_ is lent as working space, so the
    // view in name should be used at once and not kept beyond this row.
    return list.ReadFieldText(*field, filterName_, name) && filterFold_.Contains(name, foldedFilter_);
}

TViewCatalogue::TFold TViewCatalogue::MakeFold() const
{
    TFold fold;
    fold.charSet = ConnectionCharSet();
    fold.codepage = CodepageForCharSet(fold.charSet);
    // Single-byte sets with a table of their own are folded by it; multi-byte and
    // other known sets go through Unicode; sets without a converter by ASCII rules.
    fold.viaUnicode = fold.codepage == Codepage::Ascii && IsKnownCharset(fold.charSet);
    // Each byte value is folded once here, so testing a name later costs one table lookup per
    // byte: 0x61, the letter a, maps to 0x41.
    for (int c = 0; c < 256; ++c)
        fold.upper[c] = static_cast<unsigned char>(UpperChar(static_cast<char>(c), fold.codepage));
    return fold;
}

// The needle must already be folded by this same object and must not be empty, because its first
// byte is read directly; both callers accept the row earlier when the filter is empty.
bool TViewCatalogue::TFold::Contains(std::string_view text, const std::string& needle) const
{
    if (viaUnicode)
        return (*this)(std::string(text)).find(needle) != std::string::npos;
    // Every row of the list passes here on each keystroke: compare in place.
    const size_t n = needle.size();
    // Without this a name shorter than the filter would still be safe from overrun by the loop's
    // own bound; the test just ends early.
    if (n > text.size())
        return false;
    const auto first = static_cast<unsigned char>(needle[0]);
    // With needle AB and text xaab, position 0 fails on X, position 1 matches A but then finds A
    // instead of B, and position 2 matches both bytes, so the answer is true. Starting points
    // where the needle would run past the end are not tried.
    for (size_t i = 0; i + n <= text.size(); ++i) {
        if (upper[static_cast<unsigned char>(text[i])] != first)
            continue;
        size_t k = 1;
        while (k < n && upper[static_cast<unsigned char>(text[i + k])] == static_cast<unsigned char>(needle[k]))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// Both the filter and, for sets folded through Unicode, each name pass through here. The two sides
// must be folded alike, or a name would fail to match its own text. The result is turned back into
// the connection's set so that the search compares bytes of one encoding.
std::string TViewCatalogue::TFold::operator()(const std::string& text) const
{
    if (!viaUnicode)
        return UpperCase(text, codepage);
    return ToConnectionText(FromConnectionText(text, charSet).toUpper(), charSet);
}

} // namespace qv
