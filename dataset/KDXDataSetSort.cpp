// Sorting of the cached records: in memory, by one or more fields, each
// ascending or descending; the order information taken from the select's ORDER
// BY; keeping a posted record in its sorted place; sorting again after reopen.
//
// A sort reads every sort value once from the raw cached bytes into compact
// arrays (an order-preserving 64-bit key per number, the characters of each text
// in one arena), sorts an array of (first key, record) pairs with the partition
// scheme below, and moves the records to their places once at the end. The
// partitions make the same decisions as exchanging the records themselves would,
// so both ways of moving records give the same order.
#include "dataset/KDXDataSet.h"

#include "platform/RawValue.h"
#include "platform/ScreenCursor.h"
#include "platform/SystemMemory.h"
#include "sql/SqlTxtRtns.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qv {

namespace {

enum class TKeyKind : uint8_t { Null, Int, Int64, Double, Text };

// One sort field's values for every cached record, indexed by cache position.
struct TSortColumn {
    TKeyKind kind = TKeyKind::Null;
    bool ascending = true;
    std::vector<uint64_t> keys;  // numbers: order-preserving; texts: first 8 bytes, big-endian
    std::vector<uint8_t> nulls;
    std::vector<uint32_t> textStart;  // texts: record i's characters are arena[textStart[i], textStart[i + 1])
    std::string arena;

    // -1, 0 or 1 in ascending order, NULL first.
    int Compare(uint32_t a, uint32_t b) const
    {
        const bool na = nulls[a] != 0, nb = nulls[b] != 0;
        if (na || nb)
            return na == nb ? 0 : na ? -1 : 1;
        if (kind != TKeyKind::Text)
            return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
        const size_t la = textStart[a + 1] - textStart[a], lb = textStart[b + 1] - textStart[b];
        const int r = std::memcmp(arena.data() + textStart[a], arena.data() + textStart[b], std::min(la, lb));
        if (r != 0)
            return r < 0 ? -1 : 1;
        return la < lb ? -1 : la > lb ? 1 : 0;
    }
};

uint64_t IntKey(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

uint64_t DoubleKey(double v)
{
    if (v == 0)
        v = 0;  // -0 and 0 are the same number
    const auto bits = std::bit_cast<uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// The stored form of the field's column decides how its bytes are read.
TKeyKind KindOf(TFieldType type, const TFieldDescr& d)
{
    switch (type) {
    case ftString:
        return d.SqlType == SQL_TEXT || d.SqlType == SQL_VARYING ? TKeyKind::Text : TKeyKind::Null;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftBoolean:
    case ftDate:
    case ftTime:
        return d.DataSize == 8 ? TKeyKind::Int64 : TKeyKind::Int;
    case ftLargeint:
        return TKeyKind::Int64;
    case ftBCD:
        return d.SqlType == SQL_INT64 && d.Scale <= 0 && d.Scale >= -4 ? TKeyKind::Int64 : TKeyKind::Double;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
        return TKeyKind::Double;
    default:
        return TKeyKind::Null;
    }
}

int64_t LoadInt(const char* slot, int size)
{
    switch (size) {
    case 1: return static_cast<uint8_t>(slot[0]);
    case 2: return LoadRaw<int16_t>(slot);
    case 8: return LoadRaw<int64_t>(slot);
    default: return LoadRaw<int32_t>(slot);
    }
}

void Extract(TSortColumn& c, const char* cache, size_t recordSize, int count, int nullOffset, const TFieldDescr& d)
{
    const auto n = static_cast<size_t>(count);
    c.nulls.resize(n);
    c.keys.resize(n);
    if (c.kind == TKeyKind::Text)
        c.textStart.resize(n + 1);
    const char* record = cache;
    for (size_t i = 0; i < n; ++i, record += recordSize) {
        const bool isNull = c.kind == TKeyKind::Null || record[nullOffset] != 0;
        c.nulls[i] = isNull ? 1 : 0;
        const char* slot = record + d.DataOffset;
        uint64_t key = 0;
        if (c.kind == TKeyKind::Text) {
            c.textStart[i] = static_cast<uint32_t>(c.arena.size());
            if (!isNull) {
                const size_t length = strnlen(slot, d.DataSize);
                c.arena.append(slot, length);
                for (size_t k = 0; k < 8; ++k)
                    key = key << 8 | (k < length ? static_cast<uint8_t>(slot[k]) : 0u);
            }
        } else if (!isNull) {
            switch (c.kind) {
            case TKeyKind::Int:
                key = IntKey(LoadInt(slot, d.DataSize));
                break;
            case TKeyKind::Int64:
                key = IntKey(LoadRaw<int64_t>(slot));
                break;
            default:
                key = DoubleKey(LoadRaw<double>(slot));
            }
        }
        c.keys[i] = key;
    }
    if (c.kind == TKeyKind::Text)
        c.textStart[n] = static_cast<uint32_t>(c.arena.size());
}

// A record in the sort: the direction-adjusted key of the first sort field and
// the record's cache position before the sort.
struct TEntry {
    uint64_t prefix;
    uint32_t index;
};

class TSorter {
public:
    TSorter(std::vector<TSortColumn>& columns) : columns_(columns)
    {
        // A 32-bit number, with NULL folded in below every value, decides alone.
        firstExact_ = columns_[0].kind == TKeyKind::Int || columns_[0].kind == TKeyKind::Null;
    }

    // Prefix of record i: the key, NULL below every value, reversed for a descending field.
    uint64_t Prefix(uint32_t i) const
    {
        const TSortColumn& c = columns_[0];
        uint64_t p = 0;
        if (!c.nulls[i])
            p = c.kind == TKeyKind::Int ? c.keys[i] + 1 : c.keys[i];  // a 32-bit key never reaches the top
        return c.ascending ? p : ~p;
    }

    int Compare(const TEntry& x, const TEntry& y) const
    {
        if (x.prefix != y.prefix)
            return x.prefix < y.prefix ? -1 : 1;
        for (size_t f = firstExact_ ? 1 : 0; f < columns_.size(); ++f) {
            const int r = columns_[f].Compare(x.index, y.index);
            if (r != 0)
                return columns_[f].ascending ? r : -r;
        }
        return 0;
    }

    // Hoare partitions around the middle record's values; records with equal
    // values are never exchanged. The smaller side recurses and the larger one
    // loops, which keeps the depth logarithmic; the sides are independent, so
    // the order of work does not change the result.
    void Sort(TEntry* e, int lo, int hi) const
    {
        while (lo < hi) {
            const TEntry reference = e[lo + (hi - lo) / 2];
            int i = lo, j = hi;
            do {
                while (Compare(e[i], reference) < 0)
                    ++i;
                while (Compare(e[j], reference) > 0)
                    --j;
                if (i <= j) {
                    if (i != j && Compare(e[i], e[j]) != 0)
                        std::swap(e[i], e[j]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (j - lo < hi - i) {
                if (lo < j)
                    Sort(e, lo, j);
                lo = i;
            } else {
                if (i < hi)
                    Sort(e, i, hi);
                hi = j;
            }
        }
    }

private:
    std::vector<TSortColumn>& columns_;
    bool firstExact_ = false;
};

// Restores the dataset's state when a sort ends, also by an error.
template <typename F>
class TOnExit {
public:
    explicit TOnExit(F f) : f_(std::move(f)) {}
    ~TOnExit() noexcept(false)
    {
        if (std::uncaught_exceptions() > pending_) {
            try {
                f_();
            } catch (...) {
            }
        } else {
            f_();
        }
    }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    F f_;
    int pending_ = std::uncaught_exceptions();
};

[[noreturn]] void InvalidSortItem(size_t index)
{
    throw Exception("Can't sort. Invalid parameter: Fields[" + std::to_string(index) + "]");
}

} // namespace

// ---------------------------------------------------------------- sort information

std::string TKDXCustomDataSet::SortedFieldNames() const
{
    std::string names;
    if (!sortInfo_)
        return names;
    for (const TSortRow& row : *sortInfo_) {
        if (!names.empty())
            names += ';';
        names += row.FieldName;
    }
    return names;
}

TSortFieldInfo TKDXCustomDataSet::SortFieldInfo(int position) const
{
    TSortFieldInfo info;
    if (position < 1 || position > SortFieldCount()) {
        info.FieldName = "Unknown";
        return info;
    }
    const TSortRow& row = (*sortInfo_)[static_cast<size_t>(position - 1)];
    info.FieldName = row.FieldName;
    info.IndexInFields = FieldByName(row.FieldName).Index();
    info.SortPosition = position;
    info.Ascending = row.Ascending;
    return info;
}

int TKDXCustomDataSet::SortDirection(int keyIndex) const
{
    if (keyIndex < 0 || keyIndex >= SortFieldCount())
        return 1;
    return (*sortInfo_)[static_cast<size_t>(keyIndex)].Ascending ? 1 : -1;
}

// ---------------------------------------------------------------- sorting

void TKDXCustomDataSet::SortRecords(const std::vector<TSortItem>& fields, const std::vector<bool>& ascending)
{
    CheckActive();
    // A one-way cache holds two records at most: there is nothing to order.
    if (uniDirectional_)
        return;
    TScreenCursor cursor(SQLScreenCursor);
    const bool wasAllVisible = allVisible_;
    const TKDXUpdateRecordTypes savedTypes = updateRecordTypes_;
    allVisible_ = true;
    int current = IsEmpty() || !ActiveBuffer() ? -1 : RecordNumberOf(ActiveBuffer());
    bool reevaluate = false;
    DisableControls();
    TOnExit restore([&] {
        updateRecordTypes_ = savedTypes;
        allVisible_ = wasAllVisible;
        if (reevaluate)
            ReevaluateAfterSort(current);
        EnableControls();
    });
    if (!selectQuery_.Eof()) {
        FetchAll();
        TrimCache();
    }
    if (cachedCount_ < 2)
        return;
    reevaluate = true;
    updateRecordTypes_ = UpdateRecordType(cusUnmodified) | UpdateRecordType(cusModified) |
                         UpdateRecordType(cusInserted) | UpdateRecordType(cusDeleted) |
                         UpdateRecordType(cusUninserted);

    // Every item resolves before any record moves.
    std::vector<TField*> sortFields;
    for (size_t k = 0; k < fields.size(); ++k) {
        const TSortItem& item = fields[k];
        TField* field = nullptr;
        switch (item.ItemKind()) {
        case TSortItem::Kind::Field:
            if (item.Field() && item.Field()->DataSet() == this)
                field = const_cast<TField*>(item.Field());
            break;
        case TSortItem::Kind::Name:
            field = FindField(item.Name());
            break;
        case TSortItem::Kind::Position:
            field = &Fields(item.Position());
            break;
        case TSortItem::Kind::Variant: {
            const TVariant& v = item.Variant();
            if (v.Type() == TVarType::Integer || v.Type() == TVarType::Smallint || v.Type() == TVarType::Byte)
                field = &Fields(static_cast<int>(v.IntegerValue()));
            else if (v.Type() == TVarType::String)
                field = FindField(v.StringValue());
            break;
        }
        }
        // A calculated or lookup field has no stored value to order by.
        if (!field || field->Calculated() || field->Lookup() || ColumnOfField(*field) < 0)
            InvalidSortItem(k);
        sortFields.push_back(field);
    }
    if (sortFields.empty())
        return;

    std::vector<uint32_t> order(static_cast<size_t>(cachedCount_));
    {
        std::vector<TSortColumn> columns(sortFields.size());
        for (size_t k = 0; k < sortFields.size(); ++k) {
            const int column = ColumnOfField(*sortFields[k]);
            const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
            columns[k].kind = KindOf(sortFields[k]->DataType(), d);
            columns[k].ascending = k < ascending.size() ? static_cast<bool>(ascending[k]) : true;
            Extract(columns[k], cache_.data, static_cast<size_t>(recordSize_), cachedCount_, HeaderSize + column, d);
        }
        const TSorter sorter(columns);
        std::vector<TEntry> entries(order.size());
        for (uint32_t i = 0; i < entries.size(); ++i)
            entries[i] = TEntry{sorter.Prefix(i), i};
        sorter.Sort(entries.data(), 0, cachedCount_ - 1);
        for (size_t j = 0; j < entries.size(); ++j)
            order[j] = entries[j].index;
    }
    SortCache(order, current);

    sortInfo_.emplace();
    for (size_t k = 0; k < sortFields.size(); ++k)
        sortInfo_->push_back(TSortRow{sortFields[k]->FieldName(), k < ascending.size() ? static_cast<bool>(ascending[k]) : true});
    sorted_ = true;
}

void TKDXCustomDataSet::SortCache(const std::vector<uint32_t>& order, int& current)
{
    const size_t rs = static_cast<size_t>(recordSize_);
    const size_t n = order.size();
    char* cache = cache_.data;
    auto place = [&](size_t j, const char* record) {
        std::memcpy(cache + j * rs, record, rs);
        StoreRaw<int32_t>(cache + j * rs + 1, static_cast<int32_t>(j));
    };
    // A copy of the records is the fast way; without the memory for it, records
    // move along the permutation's cycles through one spare record.
    char* copy = nullptr;
    const double room = static_cast<double>(FreePhysicalMemory()) / static_cast<double>(std::max<size_t>(cache_.allocated, 1));
    if (room > 0.9)
        copy = static_cast<char*>(std::malloc(n * rs));
    if (copy) {
        std::memcpy(copy, cache, n * rs);
        for (size_t j = 0; j < n; ++j)
            if (order[j] != j)
                place(j, copy + order[j] * rs);
        std::free(copy);
    } else {
        std::vector<char> spare(rs);
        std::vector<bool> done(n);
        for (size_t start = 0; start < n; ++start) {
            if (done[start] || order[start] == start)
                continue;
            std::memcpy(spare.data(), cache + start * rs, rs);
            size_t j = start;
            for (;;) {
                done[j] = true;
                const size_t from = order[j];
                if (from == start) {
                    place(j, spare.data());
                    break;
                }
                place(j, cache + from * rs);
                j = from;
            }
        }
    }
    if (current >= 0)
        for (size_t j = 0; j < n; ++j)
            if (order[j] == static_cast<uint32_t>(current)) {
                current = static_cast<int>(j);
                break;
            }
}

void TKDXCustomDataSet::ReevaluateAfterSort(int current)
{
    if (!open_ || current < 0)
        return;
    currentIndex_ = current;
    try {
        Resync(true, false);
    } catch (const EDatabaseError&) {
        // The record is hidden now: the nearest visible one becomes current.
        Resync(false, false);
    }
    if (Filtered())
        SetFiltered(true);
}

// ---------------------------------------------------------------- moving one record

void TKDXCustomDataSet::MoveRecord(int from, int to)
{
    CheckActive();
    const int current = RecNo();
    const bool movedIsCurrent = from == current;
    if (to <= 0)
        to = 1;
    if (to > cachedCount_) {
        if (!selectQuery_.Eof()) {
            FetchAll();
            TrimCache();
        }
        to = std::min(to, cachedCount_);
    }
    if (from == to || from < 1 || from > cachedCount_ || uniDirectional_)
        return;
    const size_t rs = static_cast<size_t>(recordSize_);
    char* cache = cache_.data;
    std::vector<char> moved(cache + static_cast<size_t>(from - 1) * rs, cache + static_cast<size_t>(from) * rs);
    int first, last;  // positions (from 0) whose records shift by one
    if (to < from) {
        std::memmove(cache + static_cast<size_t>(to) * rs, cache + static_cast<size_t>(to - 1) * rs,
                     static_cast<size_t>(from - to) * rs);
        first = to;
        last = from - 1;
    } else {
        std::memmove(cache + static_cast<size_t>(from - 1) * rs, cache + static_cast<size_t>(from) * rs,
                     static_cast<size_t>(to - from) * rs);
        first = from - 1;
        last = to - 2;
    }
    for (int p = first; p <= last; ++p)
        StoreRaw<int32_t>(cache + static_cast<size_t>(p) * rs + 1, p);
    StoreRaw<int32_t>(moved.data() + 1, to - 1);
    std::memcpy(cache + static_cast<size_t>(to - 1) * rs, moved.data(), rs);

    // The cursor stays on its record: the moved one, or one of those that shifted.
    int target = current;
    if (movedIsCurrent)
        target = to;
    else if (to < from && current >= to && current < from)
        target = current + 1;
    else if (to > from && current > from && current <= to)
        target = current - 1;
    if (target <= 0 || IsEmpty()) {
        Resync(false, false);
        return;
    }
    currentIndex_ = target - 1;
    Resync(true, false);
}

// ---------------------------------------------------------------- steps around open and post

void TKDXCustomDataSet::ReadOrderInfo()
{
    if ((Options & poPersistentSorting) && SortFieldCount() > 0 && sorted_)
        return;
    if (!sortInfo_ && !sorted_) {
        const std::string select = selectQuery_.SQLText();
        const auto items = GetOrderInfo(select);
        if (items) {
            std::vector<TSortRow> rows;
            for (const OrderByItem& item : *items) {
                const std::string& text = item.Field;
                const bool number = !text.empty() && text.size() < 10 &&
                                    std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                                    std::stoi(text) > 0;
                std::string name;
                if (number) {
                    const TField* field = FindFieldByNumber(std::stoi(text));
                    name = field ? field->FieldName() : "NotPresented";
                } else {
                    TField* field = nullptr;
                    if (text.find('.') != std::string::npos) {
                        field = FindFieldByOrigin(text);
                        if (!field)
                            field = FindFieldByOrigin(FullFieldName(select, text));
                    } else {
                        field = FindFieldByColumn(text);
                    }
                    if (!field) {
                        rows.clear();
                        break;
                    }
                    name = field->FieldName();
                }
                rows.push_back(TSortRow{name, item.Ascending});
            }
            if (!rows.empty())
                sortInfo_ = std::move(rows);
        }
    }
    sorted_ = false;
}

void TKDXCustomDataSet::ResortAfterOpen()
{
    if (!(Options & poPersistentSorting) || !sorted_ || SortFieldCount() == 0)
        return;
    std::vector<TSortItem> items;
    std::vector<bool> ascending;
    for (const TSortRow& row : *sortInfo_) {
        items.emplace_back(FieldByName(row.FieldName).Index());
        ascending.push_back(row.Ascending);
    }
    SortRecords(items, ascending);
    First();
}

void TKDXCustomDataSet::DoAfterPost()
{
    TDataSet::DoAfterPost();
    KeepSorting();
}

void TKDXCustomDataSet::KeepSorting()
{
    if (SortFieldCount() == 0)
        return;
    if (!(Options & poKeepSorting)) {
        sortInfo_.reset();
        return;
    }
    keepSortingRecNo_ = RecNo();
    try {
        TVarArray key;
        for (const TSortRow& row : *sortInfo_)
            key.push_back(FieldByName(row.FieldName).GetAsVariant());
        LocateWithOptions(SortedFieldNames(), key, loInSorted | loNearest);
        const int target = RecNo();
        MoveRecord(keepSortingRecNo_, target);
        keepSortingRecNo_ = -1;
        if (RecNo() != target)
            SetRecNo(target);
    } catch (...) {
        keepSortingRecNo_ = -1;
        throw;
    }
}

} // namespace qv
