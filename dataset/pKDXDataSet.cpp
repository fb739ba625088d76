// The extended dataset, browsing side: the filter and its re-evaluation, the
// record count asked from the server, default formats and field preparation from
// the metadata cache, stored option names, the dataset repository and the
// routing of steps and user events to a container. The editing side is in
// pKDXDataSetEdit.cpp.
#include "dataset/pKDXDataSet.h"

#include "client/KDXError.h"
#include "dataset/pKDXDataInfo.h"
#include "platform/ScreenCursor.h"
#include "platform/TextCase.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

namespace {

bool IsDateTimeField(const TField& field)
{
    return field.DataType() == ftDate || field.DataType() == ftTime || field.DataType() == ftDateTime;
}

// The locale's time format without its seconds.
std::string ShortTimeFormat(const TFormatSettings& fs)
{
    // Cuts from the first ":s" through the run of "s" after it and keeps what follows: "h:mm:ss
    // AMPM" becomes "h:mm AMPM". When nothing follows, as in "hh:mm:ss", the search gives npos;
    // npos minus the start still exceeds what is left, so erase stops at the end of the text. A
    // format without ":s" comes back unchanged.
    std::string format = fs.LongTimeFormat;
    const size_t seconds = format.find(":s");
    if (seconds != std::string::npos)
        format.erase(seconds, format.find_first_not_of('s', seconds + 1) - seconds);
    return format;
}

// A format's text up to and including its first ".", followed by `decimals` zeros.
std::string WithDecimals(const std::string& format, int decimals)
{
    // Whatever follows the dot is replaced, not extended: "#,###0." with 2 decimals gives
    // "#,###0.00", and "0.0" with 3 gives "0.000". A negative count adds no zeros.
    const size_t dot = format.find('.');
    std::string head = dot == std::string::npos ? format : format.substr(0, dot + 1);
    return head + std::string(static_cast<size_t>(std::max(decimals, 0)), '0');
}

// Stored boolean names of PrepareOptions and DetailConditions, and whether the
// name is written while its flag is set (otherwise while clear, as false).
struct TStoredFlag {
    const char* name;
    // Tells which word the flag belongs to: PrepareOptions when true, the detail conditions when
    // false. The bit in flag means nothing without it.
    bool prepareOption;
    unsigned flag;
    bool writtenWhenSet;
};
// StoredOptionFlags writes from this table and ReadStoredOptionFlag reads by it, so a changed name
// makes settings already stored under the old one unreadable. A false in the last column marks an
// option stored only when switched off.
constexpr TStoredFlag StoredFlags[] = {
    {"poUseBooleanField", true, psUseBooleanField, false},
    {"poImportDefaultValues", true, pfImportDefaultValues, false},
    {"poGetOrderInfo", true, psGetOrderInfo, false},
    {"poSetRequiredFields", true, pfSetRequiredFields, true},
    {"poSetReadOnlyFields", true, pfSetReadOnlyFields, true},
    {"poApplyRepositary", true, psApplyRepositary, true},
    {"poAskRecordCount", true, psAskRecordCount, true},
    {"WaitEndMasterScroll", false, dcWaitEndMasterScroll, true},
    {"dcForceMasterRefresh", false, dcForceMasterRefresh, true},
    {"dcForceOpen", false, dcForceOpen, true},
};

} // namespace

// ---------------------------------------------------------------- formats

TFormatFields::TFormatFields()
    : DisplayFormatDate(ProcessFormatSettings().ShortDateFormat),
      DisplayFormatTime(ShortTimeFormat(ProcessFormatSettings()))
{
}

// Gives only the values that differ from their defaults. The date and time defaults are worked out
// from the process settings at the time of the call, not remembered from construction.
// NumericEditFormat "0." yields no entry, for example, while "0.0" does.
std::vector<std::pair<std::string, std::string>> TFormatFields::StoredValues() const
{
    const std::string shortDate = ProcessFormatSettings().ShortDateFormat;
    const std::string shortTime = ShortTimeFormat(ProcessFormatSettings());
    std::vector<std::pair<std::string, std::string>> values;
    auto add = [&](const char* name, const std::string& value, const std::string& unless) {
        if (value != unless)
            values.emplace_back(name, value);
    };
    add("DateTimeDisplayFormat", DateTimeDisplayFormat, shortDate);
    add("NumericDisplayFormat", NumericDisplayFormat, "#,###0.");
    add("NumericEditFormat", NumericEditFormat, "0.");
    add("DisplayFormatDate", DisplayFormatDate, shortDate);
    add("DisplayFormatTime", DisplayFormatTime, shortTime);
    return values;
}

// ---------------------------------------------------------------- construction

TpKDXDataSet::TpKDXDataSet()
{
    countQuery_.Name = "CountQuery";
    // CountRecords fills the count statement's parameters by name, so they have to be recognised
    // in its text.
    countQuery_.ParamCheck = true;
}

// The loop walks a copy of listedIn_, so a container that takes itself off that list while
// forgetting this dataset cannot disturb the iteration. Containers are only pointed to here, never
// deleted.
TpKDXDataSet::~TpKDXDataSet()
{
    // Containers forget a member that goes; its own container too.
    for (TDataSetsContainer* c : std::vector<TDataSetsContainer*>(listedIn_))
        c->ForgetDataSet(*this);
    listedIn_.clear();
    container_ = nullptr;
}

// ---------------------------------------------------------------- filtering

bool TpKDXDataSet::FilterRecord()
{
    bool accept;
    {
        // The dataset is in dsFilter only while the handler runs; the block ends before the count
        // is raised. Without a handler, a record is accepted whenever there is a current index.
        TTempState filtering(*this, dsFilter);
        accept = CurrentIndex() >= 0;
        if (OnFilterRecord)
            OnFilterRecord(*this, accept);
    }
    if (accept)
        ++filteredCount_;
    return accept;
}

// While closed, only the base class's flag changes. While open, the method switches the flag,
// tests the former current record against the new filter, then goes to the first record and from
// there back to the former one if it is still visible.
void TpKDXDataSet::SetFiltered(bool value)
{
    if (!Active()) {
        TKDXDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    const int recNo = RecNo();
    {
        // The flag alone: the repositioning below is this step's own.
        TTempState closed(*this, dsInactive);
        TKDXDataSet::SetFiltered(value);
    }
    // Whether the record that was current passes the new filter.
    bool stays = false;
    // Record numbers count from 1 and cache positions from 0, so record 5 is read from position 4.
    // A recNo of 0, meaning no current record, or one beyond the cache leaves stays false.
    if (recNo > 0 && recNo <= CachedCount()) {
        std::vector<char> record(static_cast<size_t>(RecordSize()));
        ReadRecord(recNo - 1, record.data());
        const int saved = currentIndex_;
        // The filter step looks at CurrentIndex, so the tested record has to be the current one
        // during the check; the former index is put back right after.
        currentIndex_ = recNo - 1;
        stays = RecordVisible(record.data());
        currentIndex_ = saved;
    }
    // Zeroed after the trial check and before First, so that the check leaves nothing in the count
    // of accepted records.
    filteredCount_ = 0;
    TControlsDisabled controls(*this);
    // Scroll events stay off during First and SetRecNo, which would otherwise report intermediate
    // moves. Both the normal and the exception path must switch them on again.
    DisableScrollEvents();
    try {
        if (!stays && BeforeScroll)
            BeforeScroll(*this);
        First();
        if (stays && recNo != RecNo())
            SetRecNo(recNo);
    } catch (...) {
        EnableScrollEvents();
        throw;
    }
    EnableScrollEvents();
    if (AfterScroll)
        AfterScroll(*this);
}

bool TpKDXDataSet::GetFieldData(const TField& field, void* buffer)
{
    // While the dataset shows no values, the answer is false, as for a field without a value, and
    // the buffer is not written.
    return !ShowsNoValues() && TKDXDataSet::GetFieldData(field, buffer);
}

bool TpKDXDataSet::ReadFieldText(const TField& field, std::string& scratch, std::string_view& text)
{
    return !ShowsNoValues() && TKDXDataSet::ReadFieldText(field, scratch, text);
}

bool TpKDXDataSet::IsSequenced() const
{
    // A server count makes the dataset sequenced only without a filter, since that count knows
    // nothing of the records OnFilterRecord rejects.
    return TKDXDataSet::IsSequenced() || (!Filtered() && serverCount_ != 0);
}

// ---------------------------------------------------------------- record count from the server

int TpKDXDataSet::GetRecordCount() const { return std::max(TKDXDataSet::GetRecordCount(), serverCount_); }

// Runs the count form of the select in the select's own transaction. Without an active
// transaction, or when no count statement can be made from the text, the answer is 0, which the
// rest of the class takes as "no server count".
int TpKDXDataSet::CountRecords()
{
    TKDXQuery& select = SelectQuery();
    if (!select.Transaction() || !select.Transaction()->Active())
        return 0;
    countQuery_.SetDatabase(select.Database());
    countQuery_.SetTransaction(select.Transaction());
    const std::string text = MakeCountQuery(select.SQLText());
    // The text is assigned only when it differs from the last one, so reopening with the same
    // select, as a detail does for each master record, keeps the statement already set.
    if (text != countText_) {
        countQuery_.SetSQLText(text);
        countText_ = text;
    }
    if (Trim(text).empty())
        return 0;
    TScreenCursor cursor(SQLScreenCursor);
    // A detail counts the rows of its master's current record, not of the last one.
    ParamsFromMaster();
    TKDXXSQLDA& params = countQuery_.Params();
    for (int i = 0; i < params.Count(); ++i) {
        TKDXXSQLVAR& param = params.Vars(i);
        // Parameters are matched by name, not by position, as the count statement may hold fewer
        // than the select. One the select does not know keeps its value.
        if (TKDXXSQLVAR* source = select.Params().ByName(param.Name))
            param.SetAsVariant(source->AsVariant());
    }
    countQuery_.ExecQuery();
    const auto count = static_cast<int>(countQuery_.Fields(0).AsInt64());
    countQuery_.Close();
    return count;
}

// ---------------------------------------------------------------- open and close steps

void TpKDXDataSet::DoBeforeOpen()
{
    // Returns before the base step too, and leaves serverCount_ as it was. The close steps differ:
    // there only the container's notice is skipped.
    if (OpenCloseEventsSuppressed())
        return;
    ResolveConnection();
    TellContainer(kdeBeforeOpen);
    TKDXDataSet::DoBeforeOpen();
    // Counted last, so that changes the container or the base step made to the select or its
    // parameters are included. Without the option, the count of an earlier opening is dropped.
    serverCount_ = (PrepareOptions & psAskRecordCount) ? CountRecords() : 0;
}

void TpKDXDataSet::DoAfterOpen()
{
    // The modifying statements are rewritten before PrepareFields, which compares each field's
    // table with the tables those statements modify. In the other order, the read-only flags would
    // follow the old statements.
    if (selectChanged_ && AutoUpdateOptions.AutoReWriteSqls)
        RewriteModifySQLs();
    PrepareFields();
    hasPending_ = false;
    if (PrepareOptions & psGetOrderInfo)
        ReadOrderInfo();
    // Cleared only after the steps above have succeeded; if one throws, the next opening rewrites
    // the statements again.
    selectChanged_ = false;
    TellContainer(kdeAfterOpen);
    TKDXDataSet::DoAfterOpen();
}

void TpKDXDataSet::DoBeforeClose()
{
    if (!OpenCloseEventsSuppressed())
        TellContainer(kdeBeforeClose);
    TKDXDataSet::DoBeforeClose();
}

void TpKDXDataSet::DoAfterClose()
{
    if (!OpenCloseEventsSuppressed())
        TellContainer(kdeAfterClose);
    TKDXDataSet::DoAfterClose();
}

void TpKDXDataSet::DoBeforeScroll()
{
    TellContainer(kdeBeforeScroll);
    TKDXDataSet::DoBeforeScroll();
}

void TpKDXDataSet::DoAfterScroll()
{
    TellContainer(kdeAfterScroll);
    TKDXDataSet::DoAfterScroll();
}

void TpKDXDataSet::DoOnCalcFields()
{
    TellContainer(kdeCalcFields);
    TKDXDataSet::DoOnCalcFields();
}

void TpKDXDataSet::SelectSQLChanged()
{
    selectChanged_ = true;
    TKDXDataSet::SelectSQLChanged();
}

// ---------------------------------------------------------------- field preparation

void TpKDXDataSet::SetPrepareOptions(TpPrepareOptions value)
{
    // Only switching psApplyRepositary on prepares the fields at once. Other changes take effect
    // the next time PrepareFields runs.
    const bool newlyApplied = (value & psApplyRepositary) && !(PrepareOptions & psApplyRepositary);
    PrepareOptions = value;
    if (newlyApplied)
        PrepareFields();
}

// Works in layers for each field: default formats fill the empty ones, then the metadata cache
// sets read-only, default value and required, and last the repository's own label and formats
// replace what is there.
void TpKDXDataSet::PrepareFields()
{
    const TFormatSettings& locale = ProcessFormatSettings();
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);

        if (Options & poAutoFormatFields) {
            if (field.DisplayFormat.empty()) {
                if (field.DataType() == ftDate)
                    field.DisplayFormat = DefaultFormats.DisplayFormatDate;
                else if (field.DataType() == ftTime)
                    field.DisplayFormat = DefaultFormats.DisplayFormatTime;
                else if (field.DataType() == ftDateTime)
                    field.DisplayFormat = DefaultFormats.DateTimeDisplayFormat;
            }
            if (IsNumericField(field)) {
                const bool hasColumn = FieldColumn(field) != nullptr;
                int scale = 0;
                bool formatted = false;
                // A BCD field that has no column, or is calculated, takes its decimals from Size:
                // Size 2 gives scale -2 and the display format "#,###0.00". Other numeric fields
                // use the column's scale, and a scale of 0 sets no format.
                if (field.DataType() == ftBCD && (!hasColumn || field.Calculated())) {
                    scale = -field.Size();
                    formatted = true;
                } else if (hasColumn) {
                    scale = FieldColumnScale(field);
                    formatted = true;
                }
                if (formatted && scale < 0) {
                    if (field.DisplayFormat.empty())
                        field.DisplayFormat = WithDecimals(DefaultFormats.NumericDisplayFormat, -scale);
                    if (field.EditFormat.empty())
                        field.EditFormat = WithDecimals(DefaultFormats.NumericEditFormat, -scale);
                }
            }
        }

        if (PrepareOptions == 0 || !Database())
            continue;
        // Facts may also be kept under the table name "ALIAS", keyed by the field's name in the
        // result. The pointer survives the second look-up below: the cache holds its tables by
        // unique_ptr, so adding one does not move the others.
        const TpKDXFieldInfo* aliasInfo = GetFieldInfo(Database(), "ALIAS", field.FieldName());
        const std::string relation = FieldRelationName(field);
        const std::string column = FieldColumnName(field);
        // A field becomes read-only when its table is the target of neither the insert nor the
        // update statement. The flag is only ever raised here, so a field already read-only stays
        // so.
        if ((PrepareOptions & pfSetReadOnlyFields) && !field.ReadOnly)
            field.ReadOnly = relation != InsertQuery().ModifiedTable() && relation != UpdateQuery().ModifiedTable();
        const TpKDXFieldInfo* info = nullptr;
        if ((!relation.empty() && !column.empty()) || aliasInfo) {
            info = GetFieldInfo(Database(), relation, column);
            if (!info)
                info = aliasInfo;
        }
        if (!info)
            continue;

        // The default comes from the real column where it is known; the alias entry serves only as
        // fallback here, but takes precedence for everything after this block.
        if (PrepareOptions & pfImportDefaultValues) {
            const std::string& value = info->DefaultValue;
            if (value.empty()) {
                field.DefaultExpression.clear();
            } else if (IsNumericField(field)) {
                // The database writes numbers with a point, the field expects the locale's
                // separator: "0.5" becomes "0,5" where that is a comma.
                field.DefaultExpression = ReplaceStr(value, ".", std::string(1, locale.DecimalSeparator));
            } else if (IsDateTimeField(field)) {
                const int kind = field.DataType() == ftDate ? dtkDate : field.DataType() == ftTime ? dtkTime : dtkDateTime;
                try {
                    field.DefaultExpression = ConvertDateText(value, kind, locale);
                } catch (const EConvertError&) {
                    // CURRENT_TIME, 'NOW' and the like on a time column: a word, not a time text.
                    field.DefaultExpression = UpperCase(value);
                }
            } else {
                field.DefaultExpression = value;
            }
        }
        if (aliasInfo)
            info = aliasInfo;
        if ((PrepareOptions & pfSetReadOnlyFields) && info->IsComputed)
            field.ReadOnly = true;
        if (PrepareOptions & pfSetRequiredFields) {
            const TKDXXSQLVAR* v = FieldColumn(field);
            // Required means the user must supply the value: the column refuses NULL and neither a
            // default nor a trigger fills it. A field without a column is never required. The flag
            // is set both ways, so an earlier setting is overwritten.
            field.Required = info->DefaultValue.empty() && !info->IsTriggered && v && !v->IsNullable();
        }
        if ((PrepareOptions & psApplyRepositary) && info->WithAdditionalInfo) {
            if (!info->DisplayLabel.empty())
                field.SetDisplayLabel(info->DisplayLabel);
            field.Visible = info->Visible;
            if (!info->DisplayFormat.empty() && (IsNumericField(field) || IsDateTimeField(field)))
                field.DisplayFormat = info->DisplayFormat;
            if (!info->EditFormat.empty() && IsNumericField(field))
                field.EditFormat = info->EditFormat;
        }
    }
}

// ---------------------------------------------------------------- stored option names

std::vector<std::pair<std::string, bool>> TpKDXDataSet::StoredOptionFlags() const
{
    std::vector<std::pair<std::string, bool>> stored;
    const TDetailConditions conditions = DetailConditions();
    for (const TStoredFlag& f : StoredFlags) {
        // For instance, psAskRecordCount set is stored as true and clear is left out, while
        // psGetOrderInfo clear is stored as false and set is left out.
        const bool set = ((f.prepareOption ? PrepareOptions : conditions) & f.flag) != 0;
        if (set == f.writtenWhenSet)
            stored.emplace_back(f.name, set);
    }
    return stored;
}

// Names must match exactly; an unknown one changes nothing and answers false. PrepareOptions is
// written directly, so reading settings does not start PrepareFields, whereas the detail
// conditions go through their setter.
bool TpKDXDataSet::ReadStoredOptionFlag(const std::string& name, bool value)
{
    for (const TStoredFlag& f : StoredFlags) {
        if (name != f.name)
            continue;
        if (f.prepareOption) {
            PrepareOptions = value ? (PrepareOptions | f.flag) : (PrepareOptions & ~f.flag);
        } else {
            const TDetailConditions conditions = DetailConditions();
            SetDetailConditions(value ? (conditions | f.flag) : (conditions & ~f.flag));
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- repository

void TpKDXDataSet::SetDataSet_ID(int value)
{
    if (Active())
        RaiseClientError(ceSQLOpen);
    // The prepared statement belongs to the former number, whose stored texts may differ, so it is
    // given up before the number changes.
    Unprepare();
    dataSetID_ = value;
    if (value > 0)
        PrepareOptions |= psApplyRepositary;
}

void TpKDXDataSet::ApplyDataSetInfo()
{
    const TpDataSetInfo* info = TableInfoCache().ApplyDataSetInfo(*this, dataSetID_);
    if (!info)
        return;
    // Key and generator are taken over even when empty, replacing earlier settings. Generated keys
    // need both names, so one alone leaves SelectGenID off.
    AutoUpdateOptions.KeyFields = info->KeyField;
    AutoUpdateOptions.GeneratorName = info->NameGenerator;
    AutoUpdateOptions.SelectGenID = !info->KeyField.empty() && !info->NameGenerator.empty();
}

void TpKDXDataSet::RepositoryStep()
{
    if ((PrepareOptions & psApplyRepositary) && dataSetID_ > 0)
        ApplyDataSetInfo();
}

// ---------------------------------------------------------------- look-ups

TKDXXSQLVAR* TpKDXDataSet::SelectParam(const std::string& name)
{
    ResolveConnection();
    return SelectParams().ByName(name);
}

// Answers the first field, in field order, whose table name equals the given one, letter case
// included; nullptr when there is none.
TField* TpKDXDataSet::FindFieldByRelation(const std::string& table) const
{
    for (int i = 0; i < FieldCount(); ++i)
        if (FieldRelationName(Fields(i)) == table)
            return &Fields(i);
    return nullptr;
}

// ---------------------------------------------------------------- container

void TpKDXDataSet::SetContainer(TDataSetsContainer* container)
{
    // Setting the same container again must not list the dataset twice. On a change, the old
    // container lets go while container_ still points to it, and the new one is entered before it
    // is asked to add the dataset.
    if (container == container_)
        return;
    if (container_)
        container_->RemoveDataSet(*this);
    container_ = container;
    if (container_)
        container_->AddDataSet(*this);
}

void TpKDXDataSet::TellContainer(TKindDataSetEvent event)
{
    if (container_)
        container_->NotifyDataSetEvent(*this, event);
}

// The action is passed by reference, so the container can change how the caller proceeds; without
// a container it stays as the caller set it.
void TpKDXDataSet::TellContainerError(TKindDataSetError kind, EDatabaseError& error, TDataAction& action)
{
    if (container_)
        container_->NotifyDataSetError(*this, kind, error, action);
}

void TpKDXDataSet::ReceiveUserEvent(void* sender, const std::string& eventName, TVariant& info)
{
    // "open" and "close" are recognised in any letter case and carried out here, not passed to the
    // container. Other events reach the container with their name as sent. OnUserEvent follows in
    // both cases, so for "OPEN" it runs once Open has returned.
    const std::string name = UpperCase(eventName);
    if (name == "CLOSE")
        Close();
    else if (name == "OPEN")
        Open();
    else if (container_)
        container_->NotifyUserEvent(sender, *this, eventName, info);
    if (OnUserEvent)
        OnUserEvent(sender, *this, eventName, info);
}

} // namespace qv
