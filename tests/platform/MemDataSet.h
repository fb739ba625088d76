#pragma once
// A dataset over rows held in memory: a real subclass of the framework that the
// framework's tests drive. Records are laid out as
//   [row id: int32][bookmark flag: 1][per column: null byte + value][calculated area]
// and the row id is the bookmark.

#include <map>
#include <string>
#include <vector>

#include "platform/DataSet.h"

namespace qv::test {

class TMemDataSet : public TDataSet {
public:
    struct Column {
        std::string Name;
        TFieldType Type;
        int Size = 0;
    };

    explicit TMemDataSet(std::vector<Column> columns);
    ~TMemDataSet() override;

    void AddRow(const TVarArray& values);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Raw stored state of a row: NULL or not, and a blob column's content.
    bool RowIsNull(int row, int column) const;
    const std::string& RowBlob(int row, int column) const { return rows_.at(row).Blobs.at(column); }
    bool FailOpen = false;   // the next opens fail
    bool FailPost = false;   // posting fails (the post-error handler may retry)
    int PostAttempts = 0;

    bool GetFieldData(const TField& field, void* buffer) override;
    void SetFieldData(TField& field, const void* buffer) override;
    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    bool BookmarkValid(const TBookmark& bookmark) const override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

protected:
    TGetResult GetRecord(char* buffer, TGetMode mode, bool doCheck) override;
    int GetRecordSize() const override;
    void GetBookmarkData(const char* buffer, void* data) const override;
    void SetBookmarkData(char* buffer, const void* data) override;
    TBookmarkFlag GetBookmarkFlag(const char* buffer) const override;
    void SetBookmarkFlag(char* buffer, TBookmarkFlag flag) override;
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = RowCount(); }
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalSetToRecord(char* buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override;
    void InternalInitRecord(char* buffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalEdit() override;
    void InternalCancel() override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    void InternalSetRecNo(int value) override;
    void ClearCalcFields(char* buffer) override;

private:
    friend class TMemBlobStream;
    struct Row {
        int32_t Id;
        std::vector<char> Data;
        std::vector<std::string> Blobs;
    };
    static constexpr int HeaderSize = 5;

    int Width(const Column& column) const;
    int IndexOfId(int32_t id) const;
    bool Visible(int row);
    void Fill(char* buffer, int row) const;
    char* RecordForState() const;
    char* ColumnSlot(char* record, int column) const { return record + HeaderSize + offsets_[column]; }

    std::vector<Column> columns_;
    std::vector<int> offsets_;
    int dataSize_ = 0;
    std::vector<Row> rows_;
    int32_t nextId_ = 1;
    int cursor_ = -1;
    bool open_ = false;
    std::vector<char> filterRecord_;
    std::vector<char> oldRecord_;
    bool hasOld_ = false;
    std::map<int, std::string> pendingBlobs_;
};

} // namespace qv::test
