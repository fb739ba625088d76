#pragma once
// Descriptor areas: the client library's XSQLDA with its XSQLVAR records, and the
// rules by which a raw SQL value is read and written as program values.
//
// A statement owns three areas (its parameter list, the execution parameters bound
// to the server's description, and the output row). Each variable points at its
// record inside the area's memory and owns that record's data buffer and null
// indicator. Several variables may carry one name (one per occurrence of a
// parameter in the SQL text): every write addresses all of them.

#include "platform/DateTime.h"
#include "platform/Stream.h"
#include "platform/Variant.h"

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TKDXXSQLDA;

// The names the server gives a described column, whole.
struct TColumnNames {
    std::string SQLName, RelName, OwnName, AliasName;
};

// What the areas need from the statement that owns them. Blob content moves
// through the owner, which holds the database and transaction for it.
class TKDXSQLOwner {
public:
    virtual ~TKDXSQLOwner() = default;
    virtual bool HasDatabase() const = 0;
    virtual int SQLDialect() const = 0;
    virtual bool UpperOldNames() const = 0;
    // The whole content of a blob; raises the server error on failure.
    virtual std::string ReadBlob(const ISC_QUAD& id) = 0;
    // Stores bytes as a new blob in the owner's transaction and returns its id.
    virtual ISC_QUAD CreateBlob(const std::string& content) = 0;
    // The user-visible parameter list, and the execution parameters (prepared on request).
    virtual TKDXXSQLDA* UserParams() { return nullptr; }
    virtual TKDXXSQLDA* ExecParams(bool /*prepare*/) { return nullptr; }
    // The whole names of a described area's variables, in slot order, asked of the
    // server; false when it cannot tell them.
    virtual bool ReadFullNames(const TKDXXSQLDA& /*area*/, std::vector<TColumnNames>& /*names*/) { return false; }
};

// Currency: the value times 10000.
using TCurrency = int64_t;

class TKDXXSQLVAR {
public:
    TKDXXSQLVAR(TKDXXSQLDA* parent, TKDXSQLOwner* owner);
    ~TKDXXSQLVAR();
    TKDXXSQLVAR(const TKDXXSQLVAR&) = delete;
    TKDXXSQLVAR& operator=(const TKDXXSQLVAR&) = delete;

    int Index = 0;
    std::string Name;
    TVariant FalseValue{int32_t{0}};
    TVariant TrueValue{int32_t{1}};
    bool IsMacro = false;
    bool MacroQuoted = false;
    TVariant OldValue = TVariant::Null();

    XSQLVAR* Data() const { return data_; }
    TKDXXSQLDA* Parent() const { return parent_; }
    // The column's names as the server gave them, whole. Read names here, never
    // from the record: its 32-byte fields hold 31 bytes at most (a Firebird 3
    // client cuts the longer names of Firebird 4 there, sometimes inside a
    // character, and reports their full lengths), and an area's Initialize asks
    // the server for the whole names when one was cut.
    const std::string& SQLName() const { return names_.SQLName; }
    const std::string& RelName() const { return names_.RelName; }
    const std::string& OwnName() const { return names_.OwnName; }
    const std::string& AliasName() const { return names_.AliasName; }
    int SQLType() const { return data_->sqltype & ~1; }
    int SQLScale() const { return data_->sqlscale; }

    // Every read asks these first: kept inline.
    bool IsNull() const { return (data_->sqltype & 1) && data_->sqlind && *data_->sqlind == -1; }
    void SetIsNull(bool value);
    bool IsNullable() const { return (data_->sqltype & 1) != 0; }
    void SetIsNullable(bool value);

    std::string AsString() const;
    // AsString's text written into `out`, whose memory is used again: a loop over
    // many rows reads its texts without a new string per value.
    void ReadString(std::string& out) const;
    int32_t AsInteger() const;
    double AsDouble() const;
    TCurrency AsCurrency() const;
    int64_t AsInt64() const;
    TDateTime AsDateTime() const;
    ISC_QUAD AsQuad() const;
    TVariant AsVariant() const;

    void SetAsString(const std::string& value);
    void SetAsInteger(int32_t value);
    void SetAsDouble(double value);
    void SetAsCurrency(TCurrency value);
    void SetAsInt64(int64_t value);
    void SetAsDateTime(TDateTime value);
    void SetAsDate(TDateTime value);
    void SetAsTime(TDateTime value);
    void SetAsQuad(const ISC_QUAD& value);
    void SetAsBoolean(bool value);
    void SetAsVariant(const TVariant& value);

    // Copies type, scale, names, length, null state and data of a raw record.
    void Assign(const XSQLVAR& source);
    // Copies another variable's value, moving blob content where needed.
    void AssignValue(const TKDXXSQLVAR& source);
    // Stores the stream's bytes as a new blob and takes its id; writes the blob's content.
    void LoadFromStream(TStream& in);
    void SaveToStream(TStream& out) const;

private:
    friend class TKDXXSQLDA;

    int Dialect() const;
    long double Scaled(long double raw) const;
    // Every variable of the parent area carrying this one's name, this one included.
    template <typename F>
    void ForEachNamed(F&& f);
    // Clears NULL, then gives each same-named variable the type and a zeroed buffer of `length`.
    template <typename F>
    void Store(short type, const short* scale, short length, F&& write);
    void ResizeData(size_t bytes);
    // The names the record's fields hold, never reading past them; whether one was cut.
    bool TakeRecordNames();
    void AllocIndicator();
    void FreeIndicator();
    [[noreturn]] static void ConversionError();

    TKDXXSQLDA* parent_;
    TKDXSQLOwner* owner_;
    XSQLVAR* data_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    size_t bufferSize_ = 0;
    std::unique_ptr<short> indicator_;
    TColumnNames names_;
};

class TKDXXSQLDA {
public:
    explicit TKDXXSQLDA(TKDXSQLOwner* owner);
    ~TKDXXSQLDA();
    TKDXXSQLDA(const TKDXXSQLDA&) = delete;
    TKDXXSQLDA& operator=(const TKDXXSQLDA&) = delete;

    int Count() const { return count_; }
    void SetCount(int n);
    const std::vector<std::string>& Names() const { return names_; }
    int AllocatedSlots() const { return static_cast<int>(vars_.size()); }

    // Raises client error 23 outside 0..Count-1.
    TKDXXSQLVAR& Vars(int i) const
    {
        if (i < 0 || i >= count_)
            IndexError();
        return *vars_[static_cast<size_t>(i)];
    }
    TKDXXSQLVAR* ByName(const std::string& name) const;
    void AddName(const std::string& name, int i);
    XSQLDA* AsXSQLDA() const { return sqlda_; }
    // After a describe: takes each variable's names (whole, from the server when
    // the record cut one), names unnamed output columns and allocates buffers.
    void Initialize();

    TKDXSQLOwner* Owner() const { return owner_; }

private:
    friend class TKDXXSQLVAR;
    TKDXXSQLVAR* FindName(const std::string& name) const;
    [[noreturn]] static void IndexError();

    TKDXSQLOwner* owner_;
    int count_ = 0;
    std::vector<std::string> names_;
    std::unique_ptr<char[]> memory_;
    XSQLDA* sqlda_ = nullptr;
    std::vector<std::unique_ptr<TKDXXSQLVAR>> vars_;
};

} // namespace qv
