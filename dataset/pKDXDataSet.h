#pragma once
// The extended dataset the windows use: filter event, record count from the
// server, default formats, field preparation from the metadata cache, generated
// modify statements with generator keys, protected editing, new-record defaults,
// in-place insertion, per-kind permissions and event routing to a container.

#include "dataset/DSContainer.h"
#include "dataset/KDXDataSet.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// ======== Editing types (pKDXDataSetEdit.cpp)

enum TLockStatus { lockOk, lockDeadlock, lockNoRecord, lockManyRecords, lockUnknown };
using TLockErrorEvent =
    std::function<void(TDataSet& dataSet, TLockStatus lockError, std::string& errorMessage, TDataAction& action)>;

// Generated modify statements and keys taken from a generator.
class TAutoUpdateOptions {
public:
    const std::string& UpdateTableName() const { return updateTableName_; }
    // Also names the generator "GEN_" + table while no generator is named.
    void SetUpdateTableName(const std::string& table);
    std::string KeyFields;  // ";"-separated
    bool AutoReWriteSqls = false;
    bool CanChangeSQLs = false;
    std::string GeneratorName;
    bool SelectGenID = false;
    bool GenBeforePost = true;
    bool UpdateOnlyModifiedFields = false;

private:
    std::string updateTableName_;
};

// ======== Browsing types (pKDXDataSet.cpp)

// Formats that poAutoFormatFields gives fields without formats of their own.
struct TFormatFields {
    TFormatFields();
    std::string DateTimeDisplayFormat = "dd.mm.yyyy";
    std::string NumericDisplayFormat = "#,###0.";
    std::string NumericEditFormat = "0.";
    std::string DisplayFormatDate;  // the locale's short date format
    std::string DisplayFormatTime;  // the locale's short time format
    // The name=value pairs a stored form carries: each value that differs from
    // the one it is compared with (the locale's formats, or its own default).
    std::vector<std::pair<std::string, std::string>> StoredValues() const;
};

class TpKDXDataSet : public TKDXDataSet {
public:
    TpKDXDataSet();
    ~TpKDXDataSet() override;

    // ======== Editing (pKDXDataSetEdit.cpp)
    TUpdateKinds AllowedUpdateKinds = UpdateKindBit(ukModify) | UpdateKindBit(ukInsert) | UpdateKindBit(ukDelete);
    TAutoUpdateOptions AutoUpdateOptions;
    // Called from the dataset's own post and delete error handling, which sits in
    // the framework's slots of the same names.
    TDataSetErrorEvent OnPostError, OnDeleteError;
    TLockErrorEvent OnLockError;

    bool EditAllowed() const override;
    bool InsertAllowed() const override;
    bool DeleteAllowed() const override;
    bool CanModify() const override;
    void PostRecordWith(TKDXQuery& statement, char* record) override;
    void DeleteRecordWith(TKDXQuery& statement, char* record) override;
    TLockStatus LockCurrentRecord(bool raiseOnError);
    void ResetLocks();
    // kind: 0 update, 1 insert, 2 delete, 3 refresh.
    std::string GenerateModifySQL(const std::string& table, const std::string& keyFields, int kind);
    void RewriteModifySQLs();
    void AssignGeneratorValue();
    void ApplyCachedUpdates();
    void CommitCachedUpdates();
    // Cache position where the current insert began; -1 none.
    int InsertPosition() const { return insertPosition_; }

protected:
    // Hook points around the dataset's own modify statements: nothing is run here.
    virtual void RunAuxiliaryStatements(TKDXQuery& /*statement*/, bool /*after*/) {}
    // Prepares the modify statement of a kind; a missing permission removes the kind.
    void CheckModifyPermission(TUpdateKind kind);
    void DoBeforeEdit() override;
    void DoAfterEdit() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoBeforeCancel() override;
    void DoAfterCancel() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoOnNewRecord() override;
    void ReadTransactionEnded() override;
    void InternalPost() override;

private:
    void HandlePostError(TDataSet& dataSet, EDatabaseError& error, TDataAction& action);
    void HandleDeleteError(TDataSet& dataSet, EDatabaseError& error, TDataAction& action);
    void RestoreRefreshText();
    void MoveInsertedBack();

    TKDXQuery lockQuery_, generatorQuery_;
    int insertPosition_ = -1;
    int moveUpFrom_ = -1;   // records to move down the view when the post starts
    int movedUpFrom_ = -1;  // where they were moved from, until the post ends
    bool refreshEmptied_ = false;
    TStringList savedRefresh_;
    // Installs the error handlers in the framework's slots and names the editing
    // statements while the dataset is constructed (after the members above).
    bool SetUpEditing();
    bool editingSetUp_ = SetUpEditing();
    // ======== end of editing

    // ======== Browsing: filter, record count, formats, field preparation,
    // stored forms, repository and container (pKDXDataSet.cpp)
public:
    // The filter is evaluated again on every set, also to the value it has.
    void SetFiltered(bool value) override;
    int FilteredCount() const { return filteredCount_; }
    // Record count asked from the server before open (psAskRecordCount); 0 when not asked.
    int ServerCount() const { return serverCount_; }
    int CountRecords();
    bool IsSequenced() const override;
    bool GetFieldData(const TField& field, void* buffer) override;
    bool ReadFieldText(const TField& field, std::string& scratch, std::string_view& text) override;

    TFormatFields DefaultFormats;
    // Formats (poAutoFormatFields) and the metadata cache's facts for every field.
    void PrepareFields();
    // Sets PrepareOptions; newly setting psApplyRepositary prepares the fields at once.
    void SetPrepareOptions(TpPrepareOptions value);

    // Stored forms carry PrepareOptions and DetailConditions as one boolean per flag.
    // The names a stored form holds, with their values, in the order of writing.
    std::vector<std::pair<std::string, bool>> StoredOptionFlags() const;
    // Sets or clears the flag of a stored name; false for a name that is none of them.
    bool ReadStoredOptionFlag(const std::string& name, bool value);

    // Number of the dataset in the repository table KDX$DATASETS_INFO.
    int DataSet_ID() const { return dataSetID_; }
    void SetDataSet_ID(int value);
    // Copies the repository's texts for DataSet_ID into the dataset.
    void ApplyDataSetInfo();

    // The select statement's parameter of that name, the connection resolved first.
    TKDXXSQLVAR* SelectParam(const std::string& name);
    // The first field whose relation is the table.
    TField* FindFieldByRelation(const std::string& table) const;

    // Container routing and user events.
    TDataSetsContainer* Container() const { return container_; }
    void SetContainer(TDataSetsContainer* container);
    TStringList ReceiveEvents;  // names (wildcards allowed) of the user events accepted; empty: all
    TUserEvent OnUserEvent;
    // Name of the component that owns the dataset, for receiver masks "owner.dataset".
    std::string OwnerName;
    // "CLOSE" closes, "OPEN" opens, any other name goes to the container chain;
    // then OnUserEvent.
    void ReceiveUserEvent(void* sender, const std::string& eventName, TVariant& info);

protected:
    bool FilterRecord() override;
    int GetRecordCount() const override;
    void RepositoryStep() override;
    void SelectSQLChanged() override;
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    void DoOnCalcFields() override;

private:
    friend class TDataSetsContainer;
    // Filtered, and nothing has passed the filter since the last repositioning: fields
    // read no values.
    bool ShowsNoValues() const
    {
        return Filtered() && filteredCount_ == 0 && State() != dsInsert && State() != dsFilter;
    }
    TKDXQuery countQuery_;
    std::string countText_;
    int serverCount_ = 0;
    int dataSetID_ = 0;
    bool selectChanged_ = false;
    TDataSetsContainer* container_ = nullptr;
    // Containers whose lists hold this dataset (told when it is destroyed).
    std::vector<TDataSetsContainer*> listedIn_;
    // ======== end of browsing

protected:
    // Tells the dataset's container (when it has one) of one of its steps, and
    // of a post or delete error. Every step of the dataset that the container
    // hears of calls these.
    void TellContainer(TKindDataSetEvent event);
    void TellContainerError(TKindDataSetError kind, EDatabaseError& error, TDataAction& action);
};

} // namespace qv
