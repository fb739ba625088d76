// Editing in the extended dataset: per-kind permissions with the server's own
// verdict, generated modify statements and generator keys, new-record defaults,
// in-place insertion, locking of the edited row, the dataset's own post and
// delete error handling, and applying cached updates.
#include "dataset/pKDXDataSet.h"

#include "client/KDXError.h"
#include "connection/pKDXDatabase.h"
#include "dataset/pKDXDataInfo.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"
#include "platform/RawValue.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

const char* const CrLf = "\r\n";
const char* const Indent = "     ";

// Whether two records hold the same value in a column's slot. A text ends at the
// slot's end or at its first zero: the bytes after it may be left from a longer
// value that the slot held before.
bool SameSlotValue(const TFieldDescr& d, const char* a, const char* b)
{
    const char* x = a + d.DataOffset;
    const char* y = b + d.DataOffset;
    // Numbers, dates and the other non-text types are compared over the whole slot, because each
    // of their bytes belongs to the value.
    if (d.SqlType != SQL_TEXT && d.SqlType != SQL_VARYING)
        return std::memcmp(x, y, d.DataSize) == 0;
    // Only the part before the first zero counts: a slot holding AB, a zero and a leftover C
    // equals one holding AB and zeros.
    const size_t lx = strnlen(x, d.DataSize), ly = strnlen(y, d.DataSize);
    return lx == ly && std::memcmp(x, y, lx) == 0;
}

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Splits a ";"-separated list into trimmed names and drops empty parts, so "ID; ;CODE;" gives ID
// and CODE, and an empty string gives an empty list.
std::vector<std::string> SplitKeys(const std::string& keys)
{
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t at = keys.find(';', start);
        const std::string name = Trim(keys.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (!name.empty())
            names.push_back(name);
        if (at == std::string::npos)
            return names;
        start = at + 1;
    }
}

} // namespace

void TAutoUpdateOptions::SetUpdateTableName(const std::string& table)
{
    updateTableName_ = table;
    // Only an empty generator name is filled. Setting ORDERS and later ITEMS therefore leaves
    // GEN_ORDERS in place until GeneratorName is cleared or set by hand.
    if (GeneratorName.empty() && !table.empty())
        GeneratorName = "GEN_" + table;
}

// Runs as the initializer of editingSetUp_, so it may only touch members declared before that one.
// The result exists just to give the initializer a value.
bool TpKDXDataSet::SetUpEditing()
{
    lockQuery_.Name = "LockQuery";
    generatorQuery_.Name = "GeneratorQuery";
    for (TKDXQuery* q : {&lockQuery_, &generatorQuery_}) {
        q->ParamCheck = true;
        // Executing must not fetch by itself: AssignGeneratorValue takes its single row with its
        // own call of Next.
        q->GoToFirstRecordOnExecute = false;
    }
    // The qualification matters: this class declares events of the same names, so an unqualified
    // OnPostError would be the user's event, which HandlePostError calls later.
    TDataSet::OnPostError = [this](TDataSet& dataSet, EDatabaseError& error, TDataAction& action) {
        HandlePostError(dataSet, error, action);
    };
    TDataSet::OnDeleteError = [this](TDataSet& dataSet, EDatabaseError& error, TDataAction& action) {
        HandleDeleteError(dataSet, error, action);
    };
    return true;
}

// ---------------------------------------------------------------- permissions

bool TpKDXDataSet::EditAllowed() const
{
    // While updates are cached, an OnUpdateRecord handler is enough to allow the edit even if the
    // base refuses it. A kind whose bit is cleared in AllowedUpdateKinds stays refused either way.
    return (TKDXDataSet::EditAllowed() || (CachedUpdates() && OnUpdateRecord)) &&
           (AllowedUpdateKinds & UpdateKindBit(ukModify));
}

bool TpKDXDataSet::InsertAllowed() const
{
    return (TKDXDataSet::InsertAllowed() || (CachedUpdates() && OnUpdateRecord)) &&
           (AllowedUpdateKinds & UpdateKindBit(ukInsert));
}

bool TpKDXDataSet::DeleteAllowed() const
{
    return (TKDXDataSet::DeleteAllowed() || (CachedUpdates() && OnUpdateRecord)) &&
           (AllowedUpdateKinds & UpdateKindBit(ukDelete));
}

bool TpKDXDataSet::CanModify() const { return EditAllowed() || InsertAllowed() || DeleteAllowed(); }

// Finds out the user's rights by preparing the statement, which happens only while it has text, is
// unprepared and is not a no-action statement. The update transaction is started first in every
// case. Leaves by EAbort if the kind is not allowed, and passes on any server error other than
// -551.
void TpKDXDataSet::CheckModifyPermission(TUpdateKind kind)
{
    StartUpdateTransaction();
    TKDXQuery& statement = kind == ukModify ? UpdateQuery() : kind == ukInsert ? InsertQuery() : DeleteQuery();
    if (HasText(statement.SQL()) && !statement.Prepared() && !IsNoAction(statement)) {
        try {
            statement.Prepare();
        } catch (const EKDXInterBaseError& error) {
            // The server's verdict on the user's rights: the kind is no longer offered.
            if (error.ErrorCode != -551)
                throw;
            AllowedUpdateKinds &= ~UpdateKindBit(kind);
        }
    }
    // Asked after the preparation because the catch above may just have cleared the bit. The bit
    // stays cleared for later calls, until AllowedUpdateKinds is set again.
    const bool allowed = kind == ukModify ? EditAllowed() : kind == ukInsert ? InsertAllowed() : DeleteAllowed();
    if (!allowed)
        throw EAbort();
}

// ---------------------------------------------------------------- edit

void TpKDXDataSet::DoBeforeEdit()
{
    if (!EditAllowed())
        throw EAbort();
    // With cached updates nothing goes to the server at this point, so there is no statement to
    // prepare yet.
    if (!CachedUpdates())
        CheckModifyPermission(ukModify);
    char* record = ActiveBuffer();
    // A row that DoAfterPost has marked usModified is still locked by this dataset and is skipped
    // here. ResetLocks removes the marks, after which the next edit locks again.
    if ((Options & poProtectedEdit) && record && record::UpdateStatus(record) == usUnmodified) {
        // The refresh comes before the edit begins, so the user starts from the server's present
        // values and not from those read when the dataset was opened.
        if (HasText(RefreshSQL()))
            RefreshRecordFrom(RefreshQuery(), record);
        LockCurrentRecord(true);
    }
    TellContainer(kdeBeforeEdit);
    TKDXDataSet::DoBeforeEdit();
}

void TpKDXDataSet::DoAfterEdit()
{
    TellContainer(kdeAfterEdit);
    TKDXDataSet::DoAfterEdit();
}

// Locks by running an update that writes one column of the row; the server then holds the row
// until the update transaction ends. For a field ID of table ORDERS the text is "UPDATE ORDERS SET
// ID= ?ID WHERE" plus the condition of the update statement. If no field belongs to the table, the
// whole update statement is run instead. Throws if there is no update statement, even when
// raiseOnError is false.
TLockStatus TpKDXDataSet::LockCurrentRecord(bool raiseOnError)
{
    if (!HasText(UpdateSQL()))
        throw Exception("Can't lock record. Update query is empty");
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    const std::string table = GetModifiedTable(UpdateQuery().SQLText());
    const TField* field = nullptr;
    for (int i = 0; i < FieldCount() && !field; ++i)
        if (FieldRelationName(Fields(i)) == table)
            field = &Fields(i);
    std::string text;
    if (field)
        text = "UPDATE " + FormatIdentifier(dialect, table) + " SET " + FieldColumnName(*field) + "= ?" +
               FormatIdentifier(dialect, field->FieldName()) + " WHERE " + UpdateQuery().WhereClause(1);
    else
        text = UpdateQuery().SQLText();
    // The text is replaced only when it differs, so locking one row after another of the same
    // table keeps using the same statement.
    if (Trim(lockQuery_.SQLText()) != Trim(text))
        lockQuery_.SetSQLText(text);
    lockQuery_.SetDatabase(Database());
    lockQuery_.SetTransaction(UpdateTransaction());
    char* record = ActiveBuffer();
    FillModifyParams(lockQuery_, record);
    if (CachedUpdates()) {
        // The row is addressed as the server still has it.
        TKDXXSQLDA& params = lockQuery_.Params();
        for (int i = 0; i < params.Count(); ++i) {
            TKDXXSQLVAR& param = params.Vars(i);
            TField* f = FindField(param.Name);
            // Parameters that match no field, blobs and macros keep what FillModifyParams gave
            // them.
            if (!f || f->IsBlob() || param.IsMacro)
                continue;
            const TVariant old = f->OldValue();
            if (old.IsNull())
                param.SetIsNull(true);
            else if (f->DataType() == ftDateTime || f->DataType() == ftDate || f->DataType() == ftTime)
                param.SetAsDateTime(VarToDateTime(old));
            else
                param.SetAsVariant(old);
        }
    }
    // Repeats the update until it succeeds or a way out is chosen. An OnLockError handler that
    // sets neither daFail nor daAbort causes another attempt.
    for (;;) {
        TLockStatus status = lockOk;
        try {
            lockQuery_.ExecQuery();
            const int rows = lockQuery_.RowsAffected();
            // Exactly one row must be hit: none means the condition no longer finds the row, and
            // two or more mean that it does not single out one record.
            status = rows == 1 ? lockOk : rows == 0 ? lockNoRecord : lockManyRecords;
        } catch (const EKDXInterBaseError& error) {
            status = error.ErrorCode == -913 ? lockDeadlock : lockUnknown;
        } catch (const EKDXError&) {
            status = lockUnknown;
        }
        // Without raiseOnError the first result is returned as it is, and OnLockError is not
        // called.
        if (status == lockOk || !raiseOnError)
            return status;
        // Indexed by TLockStatus, so the texts must stay in the order of the enum's values.
        static const char* const reasons[] = {"", "Deadlock detected", "Record does not exist",
                                              "Attempt edit multiply records", "Unknown error"};
        std::string message = std::string("Update record error: ") + reasons[status];
        // Failing is the preset, so without a handler a failed lock raises the message. A handler
        // may change both the message and the action.
        TDataAction action = daFail;
        if (OnLockError)
            OnLockError(*this, status, message, action);
        if (action == daFail)
            throw Exception(message);
        if (action == daAbort)
            throw EAbort();
    }
}

// Takes back the marks that keep rows from being locked again. The whole cache is walked, because
// any number of rows may have been posted since the locks were taken.
void TpKDXDataSet::ResetLocks()
{
    std::vector<char> record(static_cast<size_t>(RecordSize()));
    for (int i = 0; i < CachedCount(); ++i) {
        ReadRecord(i, record.data());
        const uint8_t status = record::UpdateStatus(record.data());
        // Deleted records are passed over and keep their status, so they stay hidden.
        if (status != usModified && status != usInserted)
            continue;
        record::ClearStatuses(record.data());
        WriteRecord(i, record.data());
        KeepSavedCopy(record.data());
    }
    hasPending_ = false;
    pendingUpdates_ = 0;
    // Done only while browsing, so that a record being edited or inserted is not disturbed.
    if (State() == dsBrowse)
        Resync(false, false);
}

void TpKDXDataSet::ReadTransactionEnded()
{
    // These are the conditions under which DoAfterPost leaves its marks. With cached updates the
    // statuses belong to changes not yet applied, and resetting them would lose track of those.
    if (Active() && (Options & poProtectedEdit) && !CachedUpdates())
        ResetLocks();
}

// ---------------------------------------------------------------- insert and new records

void TpKDXDataSet::DoBeforeInsert()
{
    // A waiting detail settles on its master first, so the new row belongs to the right one.
    CheckMasterState();
    if (!InsertAllowed())
        throw EAbort();
    if (!CachedUpdates())
        CheckModifyPermission(ukInsert);
    const char* record = ActiveBuffer();
    // Taken while the active buffer still shows the record the user stood on. An empty dataset, or
    // a record with a negative number, gives position 0.
    insertPosition_ = record && !IsEmpty() ? std::max(record::Number(record), 0) : 0;
    movedUpFrom_ = -1;
    TellContainer(kdeBeforeInsert);
    TDataSet::DoBeforeInsert();
}

void TpKDXDataSet::DoAfterInsert()
{
    const char* record = ActiveBuffer();
    // A new record at the end has no place to be put back to. With -1, DoBeforePost plans no move
    // and DoAfterCancel leaves the cursor alone.
    if (!record || record::Number(record) < 0 || record::BookmarkFlag(record) == bfEOF)
        insertPosition_ = -1;
    TellContainer(kdeAfterInsert);
    TKDXDataSet::DoAfterInsert();
}

void TpKDXDataSet::DoOnNewRecord()
{
    // With GenBeforePost off the user sees the key at once. With it on, DoBeforePost fetches the
    // number, so a cancelled insert uses up none.
    if (!AutoUpdateOptions.GenBeforePost)
        AssignGeneratorValue();
    // The generator's key field is left out of the defaults: a default would overwrite its number,
    // or, being positive, would keep AssignGeneratorValue from fetching one.
    const TField* key = AutoUpdateOptions.SelectGenID ? FindField(AutoUpdateOptions.KeyFields) : nullptr;
    // Only a TpKDXDatabase supplies a time difference to correct the local clock by; with another
    // connection, or none, the local time is used as it is.
    const double difference = dynamic_cast<TpKDXDatabase*>(Database()) ? Database()->TimeDifference() : 0.0;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        if (&field == key)
            continue;
        // The upper-case copy serves for comparing only. A text that is no keyword is assigned as
        // it was written, and NULL leaves the field untouched.
        const std::string expression = UpperAscii(Trim(field.DefaultExpression));
        if (expression.empty())
            continue;
        const TDateTime now = Now() - difference;
        // A TDateTime counts days with the time as its fraction, so 45000.75 becomes 45000 and
        // tomorrow is 45001. The correction comes first, so the day changes at the corrected
        // midnight.
        const TDateTime today = std::floor(now);
        if (expression == "NOW" || expression == "CURRENT_TIME" || expression == "CURRENT_TIMESTAMP")
            field.SetAsDateTime(now);
        else if (expression == "TODAY" || expression == "CURRENT_DATE")
            field.SetAsDateTime(today);
        else if (expression == "TOMORROW")
            field.SetAsDateTime(today + 1);
        else if (expression == "YESTERDAY")
            field.SetAsDateTime(today - 1);
        else if (expression != "NULL")
            field.SetAsString(field.DefaultExpression);
    }
    TellContainer(kdeNewRecord);
    TKDXDataSet::DoOnNewRecord();
}

// Fills the key of a new record from the generator. Does nothing if SelectGenID is off or no
// numeric key field is found, so it can be called for each post.
void TpKDXDataSet::AssignGeneratorValue()
{
    if (!AutoUpdateOptions.SelectGenID)
        return;
    TField* key = FindField(AutoUpdateOptions.KeyFields);
    // A positive key is kept, whether the user typed it or an earlier attempt to post fetched it.
    // Null, zero and negative values are replaced. KeyFields is looked up as one whole name here,
    // so it has to name a single field.
    if (!key || !IsNumericField(*key) || (!key->IsNull() && key->AsFloat() > 0))
        return;
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    // GEN_ID advances the generator by one and returns the new value; RDB$DATABASE is a system
    // table with one row, so the number is drawn once.
    const std::string text =
        "SELECT GEN_ID(" + FormatIdentifier(dialect, AutoUpdateOptions.GeneratorName) + ",1) FROM  RDB$DATABASE";
    generatorQuery_.SetDatabase(Database());
    generatorQuery_.SetTransaction(Transaction());
    if (generatorQuery_.SQL().empty() || generatorQuery_.SQL().front() != text)
        generatorQuery_.SetSQLText(text);
    if (!generatorQuery_.Prepared())
        generatorQuery_.Prepare();
    generatorQuery_.ExecQuery();
    TKDXXSQLDA* row = generatorQuery_.Next();
    if (!row) {
        generatorQuery_.Close();
        return;
    }
    const int64_t value = row->Vars(0).AsInt64();
    generatorQuery_.Close();
    // A BCD key without decimals takes the full 64-bit value. Other keys are set as 32-bit
    // integers, so their generator has to stay within 2147483647.
    if (auto* bcd = dynamic_cast<TKDXBCDField*>(key); bcd && FieldColumnScale(*key) == 0)
        bcd->SetAsInt64(value);
    else
        key->SetAsInteger(static_cast<int32_t>(value));
}

// ---------------------------------------------------------------- post

void TpKDXDataSet::DoBeforePost()
{
    // The number is fetched before the container and the base step run, so both already see the
    // key filled.
    if (State() == dsInsert && AutoUpdateOptions.GenBeforePost)
        AssignGeneratorValue();
    // The records from the insert position on make room when the post itself starts,
    // so that a check failing before it (a required field) leaves the cache as it is.
    moveUpFrom_ = State() == dsInsert && !(Options & poAppendMode) && Modified() && insertPosition_ >= 0 &&
                          insertPosition_ < CachedCount()
                      ? insertPosition_
                      : -1;
    TellContainer(kdeBeforePost);
    // The update statement depends on what was changed in this record, so it is built anew for
    // each post of an edit, after the container has had its chance to change fields.
    if (State() == dsEdit && AutoUpdateOptions.UpdateOnlyModifiedFields && !AutoUpdateOptions.KeyFields.empty() &&
        !AutoUpdateOptions.UpdateTableName().empty()) {
        const TStringList lines =
            SplitLines(GenerateModifySQL(AutoUpdateOptions.UpdateTableName(), AutoUpdateOptions.KeyFields, 0));
        // Equal lines are not set again, so posts that change the same columns share one
        // statement.
        if (lines != UpdateSQL())
            SetUpdateSQL(lines);
    }
    TKDXDataSet::DoBeforePost();
    // Without poRefreshAfterPost the refresh text is taken away for the length of the post. It
    // happens after the base step, so a check failing there leaves the text alone. DoAfterPost or
    // HandlePostError puts it back, and the flag keeps the saved copy from being overwritten
    // meanwhile.
    if (!(Options & poRefreshAfterPost) && !refreshEmptied_ && HasText(RefreshSQL())) {
        savedRefresh_ = RefreshSQL();
        SetRefreshSQL({});
        refreshEmptied_ = true;
    }
}

void TpKDXDataSet::InternalPost()
{
    char* record = ActiveBuffer();
    if (moveUpFrom_ >= 0 && record && State() == dsInsert) {
        std::vector<char> moving(static_cast<size_t>(RecordSize()));
        // Runs from the end so that no record is overwritten before it is copied. With 5 records
        // and position 2, record 4 goes to 5, 3 to 4 and 2 to 3, and the new record takes 2.
        for (int i = CachedCount() - 1; i >= moveUpFrom_; --i) {
            ReadRecord(i, moving.data());
            record::SetNumber(moving.data(), i + 1);
            WriteRecord(i + 1, moving.data());
        }
        // Remembers the place for MoveInsertedBack and clears the plan, so a repeated call for the
        // same insert does not move the records twice.
        movedUpFrom_ = moveUpFrom_;
        moveUpFrom_ = -1;
        record::SetNumber(record, movedUpFrom_);
        currentIndex_ = movedUpFrom_;
    }
    TKDXDataSet::InternalPost();
}

void TpKDXDataSet::RestoreRefreshText()
{
    // Both the success and the error path call this, so it must do nothing when no text was taken
    // away.
    if (!refreshEmptied_)
        return;
    refreshEmptied_ = false;
    SetRefreshSQL(savedRefresh_);
}

// Writes one record to the server and then to the cache. ApplyCachedUpdates calls it too, for each
// pending record. A no-action statement returns before the transaction is started, and a statement
// without text still stores the record in the cache.
void TpKDXDataSet::PostRecordWith(TKDXQuery& statement, char* record)
{
    if (IsNoAction(statement))
        return;
    StartUpdateTransaction();
    SettleBlobStreams(record, false);
    if (HasText(statement.SQL())) {
        RunAuxiliaryStatements(statement, false);
        FillModifyParams(statement, record);
        // An earlier run that returned a row may have left the cursor open; it has to be closed
        // before the statement runs again.
        if (statement.Open())
            statement.Close();
        statement.ExecQuery();
        const int type = statement.SQLType();
        // A statement of these types hands back a row, so values the server set or changed are
        // copied into the record before it is stored.
        if (type == SQLSelect || type == SQLSelectForUpdate || type == SQLExecProcedure)
            RefreshRecordFrom(statement, record);
        RunAuxiliaryStatements(statement, true);
    }
    // The statuses go because the record now matches the server. ApplyCachedUpdates sets them
    // again afterwards, since for it the change is settled only after the commit.
    record::ClearStatuses(record);
    SetModified(false);
    WriteRecord(record::Number(record), record);
    editBackup_.assign(record, record + RecordSize());
    // While updates are cached, the commit is left to the caller, which makes one for all records.
    if (!CachedUpdates())
        AutoCommitUpdate();
    // The refresh follows the automatic commit, so its failure cannot undo the post.
    if (HasText(RefreshSQL()) && (Options & poRefreshAfterPost)) {
        DoBeforeRefresh();
        try {
            RefreshRecordFrom(RefreshQuery(), record);
        } catch (...) {
            // The row is on the server: the post completes (an insert is counted,
            // the edit ends) and the failure is raised once it has.
            if (!KeepRefreshFailure())
                throw;
            return;
        }
        DoAfterRefresh();
    }
}

void TpKDXDataSet::DoAfterPost()
{
    // Raised here, at the end of the whole after-post step, not by the base step.
    const std::exception_ptr refreshFailure = TakeRefreshFailure();
    TellContainer(kdeAfterPost);
    // The insert is finished, so neither a later error nor a later cancel may act on its
    // positions.
    insertPosition_ = moveUpFrom_ = movedUpFrom_ = -1;
    TKDXDataSet::DoAfterPost();
    RestoreRefreshText();
    if ((Options & poProtectedEdit) && !CachedUpdates()) {
        // The row stays locked in the update transaction: mark it so the next edit does not lock again.
        if (char* record = ActiveBuffer()) {
            record::SetUpdateStatus(record, usModified);
            // A number outside the cache has no slot to write to; then only the buffer carries the
            // mark.
            const int32_t number = record::Number(record);
            if (number >= 0 && number < CachedCount())
                WriteRecord(number, record);
        }
    }
    // The order matters: changes are sent, then committed, and only then marked as settled. If one
    // of the first two steps throws, the records stay pending and can be applied again.
    if (AutoCommit && CachedUpdates()) {
        ApplyCachedUpdates();
        AutoCommitUpdate();
        CommitCachedUpdates();
    }
    if (refreshFailure)
        std::rethrow_exception(refreshFailure);
}

// Undoes the move made by InternalPost after a failed insert; does nothing if no records were
// moved.
void TpKDXDataSet::MoveInsertedBack()
{
    if (movedUpFrom_ < 0)
        return;
    std::vector<char> moving(static_cast<size_t>(RecordSize()));
    // Runs upwards, the reverse of InternalPost: with 5 records and position 2, slot 3 goes back
    // to 2, 4 to 3 and 5 to 4.
    for (int i = movedUpFrom_; i < CachedCount(); ++i) {
        ReadRecord(i + 1, moving.data());
        record::SetNumber(moving.data(), i);
        WriteRecord(i, moving.data());
    }
    movedUpFrom_ = -1;
    // The unposted record gets the number after the last one, so it no longer claims a slot that
    // holds another record. The next post plans its move again from insertPosition_.
    if (char* record = ActiveBuffer())
        record::SetNumber(record, CachedCount());
}

void TpKDXDataSet::HandlePostError(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)
{
    // Comes first, so that the handlers and a following attempt find the refresh statement in
    // place.
    RestoreRefreshText();
    TellContainerError(kdePostError, error, action);
    if (OnPostError)
        OnPostError(dataSet, error, action);
    // A retry keeps the gap open, because InternalPost has already cleared its plan and would not
    // make room again. The handlers run before this test, since they decide the action.
    if (action != daRetry && State() == dsInsert && !(Options & poAppendMode))
        MoveInsertedBack();
}

void TpKDXDataSet::HandleDeleteError(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)
{
    TellContainerError(kdeDeleteError, error, action);
    if (OnDeleteError)
        OnDeleteError(dataSet, error, action);
}

// ---------------------------------------------------------------- cancel and delete

void TpKDXDataSet::DoBeforeCancel()
{
    // Cancelling an edit must not move the cursor in DoAfterCancel, so a position left over from
    // an insert is dropped here.
    if (State() != dsInsert)
        insertPosition_ = -1;
    TellContainer(kdeBeforeCancel);
    TKDXDataSet::DoBeforeCancel();
}

void TpKDXDataSet::DoAfterCancel()
{
    // Copied and then cleared before SetRecNo, so whatever the move of the cursor triggers finds
    // no insert in progress.
    const int position = insertPosition_;
    insertPosition_ = moveUpFrom_ = movedUpFrom_ = -1;
    // Positions count from 0 and RecNo from 1: an insert begun at position 4 returns to record 5.
    if (position >= 0 && position < CachedCount() && RecNo() != position + 1)
        SetRecNo(position + 1);
    TellContainer(kdeAfterCancel);
    TKDXDataSet::DoAfterCancel();
}

void TpKDXDataSet::DoBeforeDelete()
{
    if (!DeleteAllowed())
        throw EAbort();
    if (!CachedUpdates())
        CheckModifyPermission(ukDelete);
    TellContainer(kdeBeforeDelete);
    TKDXDataSet::DoBeforeDelete();
}

void TpKDXDataSet::DeleteRecordWith(TKDXQuery& statement, char* record)
{
    StartUpdateTransaction();
    // Without a usable statement the record is still marked deleted below, so it disappears from
    // the view with nothing sent.
    if (HasText(statement.SQL()) && !IsNoAction(statement)) {
        RunAuxiliaryStatements(statement, false);
        FillModifyParams(statement, record);
        if (statement.Open())
            statement.Close();
        statement.ExecQuery();
        RunAuxiliaryStatements(statement, true);
    }
    // The record stays in its slot and is only marked, so the numbers of the others do not change.
    // It counts as settled, not as a pending change; ApplyCachedUpdates restores the pending
    // status itself.
    record::SetStatuses(record, cusUnmodified, usDeleted);
    WriteRecord(record::Number(record), record);
    if (!CachedUpdates())
        AutoCommitUpdate();
}

void TpKDXDataSet::DoAfterDelete()
{
    TellContainer(kdeAfterDelete);
    // Uses the same order as DoAfterPost: send, commit, then settle the cache.
    if (AutoCommit && CachedUpdates()) {
        ApplyCachedUpdates();
        AutoCommitUpdate();
        CommitCachedUpdates();
    }
    TKDXDataSet::DoAfterDelete();
}

// ---------------------------------------------------------------- generated statements

std::string TpKDXDataSet::GenerateModifySQL(const std::string& table, const std::string& keyFields, int kind)
{
    std::vector<TField*> keys;
    // Names without a matching field are dropped. If none is left, or there is no connection, the
    // result is an empty text.
    for (const std::string& name : SplitKeys(keyFields))
        if (TField* field = FindField(name))
            keys.push_back(field);
    if (keys.empty() || !Database())
        return {};
    const TpKDXTableInfo& info = GetTableInfo(*Database(), table);
    const int dialect = Database()->SQLDialect();
    const std::string formattedTable = FormatIdentifier(dialect, table);
    std::string condition;
    // Goes through the keys from last to first, so "A;B" gives T.B=?OLD_B and T.A=?OLD_A.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        const TField& field = **it;
        const std::string relation = FieldRelationName(field), column = FieldColumnName(field);
        const TpKDXFieldInfo* facts = info.FindField(column);
        // A key counts only if it belongs to this table, is known to the metadata and has a simple
        // type. A field joined in from another table cannot address the row.
        if (relation != formattedTable || !facts || !facts->IsSimpleType)
            continue;
        if (!condition.empty())
            condition += " and ";
        // OLD_ asks for the value before the edit, so the row is found even if the user changed
        // its key.
        condition += relation + "." + column + "=?" + "OLD_" + FormatIdentifier(dialect, field.FieldName());
    }
    if (condition.empty())
        return {};
    if (kind == 2)
        return "Delete from " + formattedTable + CrLf + "where " + condition;
    if (kind == 3)
        return AddWhereCondition(SelectQuery().SQLText(), condition);

    // Columns are compared only for an update built during an edit. In other states there is no
    // changed record to compare, and all writable columns are listed.
    const bool onlyModified = kind == 0 && State() == dsEdit && AutoUpdateOptions.UpdateOnlyModifiedFields;
    std::vector<char> old;
    const char* current = onlyModified ? ActiveBuffer() : nullptr;
    if (current) {
        old.resize(static_cast<size_t>(RecordSize()));
        ReadRecord(record::Number(current), old.data(), true);
    }
    std::string columns, values;
    int listed = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& field = Fields(i);
        if (field.FieldKind() != fkData)
            continue;
        const std::string column = FieldColumnName(field);
        const TpKDXFieldInfo* facts = info.FindField(column);
        if (FormatIdentifier(dialect, FieldRelationName(field)) != formattedTable || !facts || facts->IsComputed)
            continue;
        if (current) {
            // A blob's slot does not show whether its contents changed, so its Modified flag
            // decides.
            if (field.IsBlob() && !static_cast<const TBlobField&>(field).Modified)
                continue;
            // FieldNo counts from 1, the descriptors from 0.
            const int c = field.FieldNo() - 1;
            if (!field.IsBlob() && c >= 0 && c < ColumnCount()) {
                const TFieldDescr& d = Descriptors()[static_cast<size_t>(c)];
                const bool nullNow = record::IsNull(current, c), nullBefore = record::IsNull(old.data(), c);
                // Null on both sides is unchanged whatever bytes the slots hold. A change from
                // null to a value, or back, always lists the column.
                if (nullNow == nullBefore && (nullNow || SameSlotValue(d, current, old.data())))
                    continue;
            }
        }
        // The comma leads each column but the first, so skipped fields leave no stray one behind.
        const std::string separator = std::string(CrLf) + Indent + (listed > 0 ? "," : "");
        const std::string param = "?NEW_" + FormatIdentifier(dialect, field.FieldName());
        if (kind == 0) {
            columns += separator + FormatIdentifier(dialect, column) + "=" + param;
        } else {
            columns += separator + FormatIdentifier(dialect, column);
            values += separator + param;
        }
        ++listed;
    }
    // Reached if the table has no writable column among the fields, or if the edit changed none of
    // them.
    if (listed == 0)
        return "No Action";
    if (kind == 0)
        return "Update " + formattedTable + " Set" + columns + CrLf + "where " + condition;
    return "Insert into " + formattedTable + "(" + columns + CrLf + ")" + CrLf + "values (" + values + CrLf + ")";
}

void TpKDXDataSet::RewriteModifySQLs()
{
    // Without fields no statement can be built; preparing the select provides them.
    if (FieldCount() == 0 && !Prepared())
        Prepare();
    const std::string& table = AutoUpdateOptions.UpdateTableName();
    if (AutoUpdateOptions.KeyFields.empty() && !table.empty() && Database()) {
        std::string keys;
        for (const std::string& column : SplitKeys(GetTableInfo(*Database(), table).PrimaryKeyFields)) {
            const TField* field = FindFieldByOrigin(table + "." + column);
            if (!field) {
                // A primary key that is only partly selected could match several rows, so it is
                // given up as a whole.
                keys.clear();
                break;
            }
            keys += (keys.empty() ? "" : ";") + field->FieldName();
        }
        // With no usable primary key, all fields together serve as the key. GenerateModifySQL
        // later drops those that do not fit a condition.
        if (keys.empty())
            for (int i = 0; i < FieldCount(); ++i)
                keys += (i > 0 ? ";" : "") + Fields(i).FieldName();
        AutoUpdateOptions.KeyFields = keys;
    }
    if (AutoUpdateOptions.KeyFields.empty())
        return;
    const auto regenerate = [&](const TStringList& current, int kind, void (TpKDXDataSet::*set)(const TStringList&)) {
        // A statement that already has text is replaced only if CanChangeSQLs permits it, so
        // hand-written ones survive by default.
        if (AutoUpdateOptions.CanChangeSQLs || !HasText(current))
            (this->*set)(SplitLines(GenerateModifySQL(table, AutoUpdateOptions.KeyFields, kind)));
    };
    regenerate(DeleteSQL(), 2, &TpKDXDataSet::SetDeleteSQL);
    regenerate(UpdateSQL(), 0, &TpKDXDataSet::SetUpdateSQL);
    regenerate(InsertSQL(), 1, &TpKDXDataSet::SetInsertSQL);
    regenerate(RefreshSQL(), 3, &TpKDXDataSet::SetRefreshSQL);
}

// ---------------------------------------------------------------- cached updates

void TpKDXDataSet::ApplyCachedUpdates()
{
    // The record still being edited is posted first, so the loop finds its change in the cache.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    ResolveConnection();
    std::vector<char> work(static_cast<size_t>(RecordSize()));
    // May be called only from inside a catch block, because the bare throw raises the exception
    // being handled. With no handler the preset uaFailUpdate lets the error through; other choices
    // return to the loop.
    const auto offerError = [&](EKDXError& error, TUpdateKind kind, TKDXUpdateAction& action) {
        action = uaFailUpdate;
        if (OnUpdateError)
            OnUpdateError(*this, error, kind, action);
        if (action == uaFailUpdate)
            throw;
        if (action == uaAbortUpdate)
            throw EAbort();
    };
    for (int i = 0; i < CachedCount(); ++i) {
        ReadRecord(i, work.data());
        // Both statuses are kept aside because posting or deleting overwrites them in the work
        // record.
        const uint8_t cached = record::CachedStatus(work.data()), update = record::UpdateStatus(work.data());
        if (cached == cusUnmodified)
            continue;
        hasPending_ = true;
        // An inserted record that was deleted again is reported to the handler as ukDelete, but
        // the switch below sends nothing for it.
        const TUpdateKind kind = cached == cusModified ? ukModify : cached == cusInserted ? ukInsert : ukDelete;
        TKDXUpdateAction action = uaApplyUpdate;
        if (OnUpdateRecord) {
            applying_ = true;
            applyIndex_ = i;
            applyRecord_ = work.data();
            // The handler has to choose uaApplyUpdate for the dataset's own statement to run. If
            // it leaves the preset, the record is not sent and stays pending.
            action = uaFailUpdate;
            try {
                OnUpdateRecord(*this, kind, action);
            } catch (EKDXError& error) {
                applying_ = false;
                // The pointer refers to the local work buffer, so it is cleared on every way out
                // of the handler.
                applyRecord_ = nullptr;
                offerError(error, kind, action);
            } catch (...) {
                applying_ = false;
                applyRecord_ = nullptr;
                throw;
            }
            applying_ = false;
            applyRecord_ = nullptr;
        }
        // Only these two actions send the record. A retry chosen in OnUpdateError goes round
        // again; a skip moves on to the next record.
        while (action == uaRetryUpdate || action == uaApplyUpdate) {
            try {
                switch (cached) {
                case cusModified:
                    if (EditAllowed())
                        PostRecordWith(UpdateQuery(), work.data());
                    break;
                case cusInserted:
                    if (InsertAllowed())
                        PostRecordWith(InsertQuery(), work.data());
                    break;
                case cusDeleted:
                    if (DeleteAllowed())
                        DeleteRecordWith(DeleteQuery(), work.data());
                    break;
                default:
                    break;
                }
                // Puts the pending status back, so the change can be applied again if the
                // transaction is rolled back. CommitCachedUpdates clears it.
                record::SetStatuses(work.data(), cached, update);
                WriteRecord(i, work.data());
                action = uaAppliedUpdate;
            } catch (EKDXError& error) {
                offerError(error, kind, action);
            }
        }
    }
}

// Works on the cache alone and sends nothing, so it belongs after the commit on the server. Called
// earlier, it would make changes look settled that a rollback could still undo.
void TpKDXDataSet::CommitCachedUpdates()
{
    std::vector<char> record(static_cast<size_t>(RecordSize()));
    for (int i = 0; i < CachedCount(); ++i) {
        ReadRecord(i, record.data());
        const uint8_t cached = record::CachedStatus(record.data());
        if (cached == cusUnmodified)
            continue;
        // Records deleted here, and inserted ones deleted again, stay hidden.
        record::SetStatuses(record.data(), cusUnmodified,
                            cached == cusDeleted || cached == cusUninserted ? usDeleted : usUnmodified);
        WriteRecord(i, record.data());
        KeepSavedCopy(record.data());
    }
    hasPending_ = false;
    pendingUpdates_ = 0;
    if (State() == dsBrowse)
        Resync(false, false);
}

} // namespace qv
