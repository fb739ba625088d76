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
    std::vector<size_t> textStart;  // texts: record i's characters are arena[textStart[i], textStart[i + 1])
    std::string arena;
    size_t commonStart = 0;  // texts: bytes every text shares at its start

    // -1, 0 or 1 in ascending order, NULL first.
    int Compare(uint32_t a, uint32_t b) const
    {
        const bool na = nulls[a] != 0, nb = nulls[b] != 0;
        if (na || nb)
            return na == nb ? 0 : na ? -1 : 1;
        if (kind != TKeyKind::Text)
            return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
        const size_t la = textStart[a + 1] - textStart[a], lb = textStart[b + 1] - textStart[b];
        const size_t skip = std::min({commonStart, la, lb});
        const int r = std::memcmp(arena.data() + textStart[a] + skip, arena.data() + textStart[b] + skip,
                                  std::min(la, lb) - skip);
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

void Extract(TSortColumn& c, const char* cache, size_t recordSize, int count, int column, const TFieldDescr& d)
{
    const auto n = static_cast<size_t>(count);
    c.nulls.resize(n);
    c.keys.resize(n);
    if (c.kind == TKeyKind::Text)
        c.textStart.resize(n + 1);
    const char* record = cache;
    for (size_t i = 0; i < n; ++i, record += recordSize) {
        const bool isNull = c.kind == TKeyKind::Null || record::IsNull(record, column);
        c.nulls[i] = isNull ? 1 : 0;
        const char* slot = record + d.DataOffset;
        uint64_t key = 0;
        if (c.kind == TKeyKind::Text) {
            c.textStart[i] = c.arena.size();
            if (!isNull)
                c.arena.append(slot, strnlen(slot, d.DataSize));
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
    if (c.kind != TKeyKind::Text)
        return;
    c.textStart[n] = c.arena.size();
    // Generated texts often share a long start ("customer 1", "customer 2"...):
    // the 8 bytes after it order most pairs without touching the texts.
    const char* first = nullptr;
    size_t common = 0;
    for (size_t i = 0; i < n; ++i) {
        if (c.nulls[i])
            continue;
        const char* text = c.arena.data() + c.textStart[i];
        const size_t length = c.textStart[i + 1] - c.textStart[i];
        if (!first) {
            first = text;
            common = length;
            continue;
        }
        size_t k = 0;
        const size_t limit = std::min(common, length);
        while (k < limit && text[k] == first[k])
            ++k;
        common = k;
    }
    c.commonStart = common;
    for (size_t i = 0; i < n; ++i) {
        uint64_t key = 0;
        if (!c.nulls[i]) {
            const char* text = c.arena.data() + c.textStart[i] + common;
            const size_t length = c.textStart[i + 1] - c.textStart[i] - common;
            for (size_t k = 0; k < 8; ++k)
                key = key << 8 | (k < length ? static_cast<uint8_t>(text[k]) : 0u);
        }
        c.keys[i] = key;
    }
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

    // For a 32-bit first key: 0 for NULL, else the value's place from 1, in 33 bits.
    uint64_t Key33(uint32_t i) const
    {
        const TSortColumn& c = columns_[0];
        if (c.nulls[i])
            return 0;
        const auto v = static_cast<int32_t>(static_cast<int64_t>(c.keys[i] ^ (uint64_t{1} << 63)));
        return static_cast<uint64_t>(static_cast<uint32_t>(v) ^ 0x80000000u) + 1;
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

    // Whether the first key alone orders the records.
    bool PrefixDecides() const { return firstExact_ && columns_.size() == 1; }

private:
    std::vector<TSortColumn>& columns_;
    bool firstExact_ = false;
};

// Hoare partitions around the middle record's values, read once per pass;
// records with equal values are never exchanged. The smaller side recurses and
// the larger one loops, which keeps the depth logarithmic; the sides are
// independent, so the order of work does not change the result.
template <typename Ops>
void Quicksort(Ops& ops, int lo, int hi)
{
    while (lo < hi) {
        ops.TakeReference(lo + (hi - lo) / 2);
        int i = lo, j = hi;
        do {
            while (ops.CompareWithReference(i) < 0)
                ++i;
            while (ops.CompareWithReference(j) > 0)
                --j;
            if (i <= j) {
                if (i != j && ops.Compare(i, j) != 0)
                    ops.Exchange(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j)
                Quicksort(ops, lo, j);
            lo = i;
        } else {
            if (i < hi)
                Quicksort(ops, i, hi);
            hi = j;
        }
    }
}

// Sorting an index of (first key, record) pairs; `Compare` orders two pairs.
template <typename CompareEntries>
struct TIndexOps {
    TEntry* e;
    CompareEntries compare;
    TEntry reference{};
    void TakeReference(int k) { reference = e[k]; }
    int CompareWithReference(int k) const { return compare(e[k], reference); }
    int Compare(int a, int b) const { return compare(e[a], e[b]); }
    void Exchange(int a, int b) { std::swap(e[a], e[b]); }
};

// One sort field as the raw record holds it, for exchanging records in place.
struct TRawColumn {
    TKeyKind kind;
    bool ascending;
    int column;
    int dataOffset;
    int dataSize;
};

// Sorting the records themselves inside the cache: no memory beyond two records.
struct TRecordOps {
    char* cache;
    size_t rs;
    const std::vector<TRawColumn>& columns;
    int& current;
    std::vector<char> reference, spare;

    char* At(int k) const { return cache + static_cast<size_t>(k) * rs; }
    void TakeReference(int k) { std::memcpy(reference.data(), At(k), rs); }
    int CompareWithReference(int k) const { return CompareRecords(At(k), reference.data()); }
    int Compare(int a, int b) const { return CompareRecords(At(a), At(b)); }
    void Exchange(int a, int b)
    {
        std::memcpy(spare.data(), At(a), rs);
        std::memcpy(At(a), At(b), rs);
        std::memcpy(At(b), spare.data(), rs);
        record::SetNumber(At(a), a);
        record::SetNumber(At(b), b);
        if (current == a)
            current = b;
        else if (current == b)
            current = a;
    }

    int CompareRecords(const char* a, const char* b) const
    {
        for (const TRawColumn& c : columns) {
            const bool na = c.kind == TKeyKind::Null || record::IsNull(a, c.column);
            const bool nb = c.kind == TKeyKind::Null || record::IsNull(b, c.column);
            int r = 0;
            if (na || nb) {
                r = na == nb ? 0 : na ? -1 : 1;
            } else {
                const char* x = a + c.dataOffset;
                const char* y = b + c.dataOffset;
                uint64_t kx = 0, ky = 0;
                switch (c.kind) {
                case TKeyKind::Int:
                    kx = IntKey(LoadInt(x, c.dataSize));
                    ky = IntKey(LoadInt(y, c.dataSize));
                    break;
                case TKeyKind::Int64:
                    kx = IntKey(LoadRaw<int64_t>(x));
                    ky = IntKey(LoadRaw<int64_t>(y));
                    break;
                case TKeyKind::Double:
                    kx = DoubleKey(LoadRaw<double>(x));
                    ky = DoubleKey(LoadRaw<double>(y));
                    break;
                default: {
                    const size_t lx = strnlen(x, static_cast<size_t>(c.dataSize));
                    const size_t ly = strnlen(y, static_cast<size_t>(c.dataSize));
                    const int m = std::memcmp(x, y, std::min(lx, ly));
                    kx = m < 0 ? 0 : m > 0 ? 2 : lx < ly ? 0 : lx > ly ? 2 : 1;
                    ky = 1;
                }
                }
                r = kx < ky ? -1 : kx > ky ? 1 : 0;
            }
            if (r != 0)
                return c.ascending ? r : -r;
        }
        return 0;
    }
};

// Puts the record at position order(j) at position j, for every j, by exchanges
// inside the cache: no second copy of the records. slots[k] keeps where record k
// is (low half) and which record position k holds (high half), so the loads for
// the next steps can be started early.
template <typename Order>
void PermuteInPlace(char* cache, size_t rs, size_t n, Order order, uint64_t* slots, int& current)
{
    constexpr uint64_t low = 0xFFFFFFFFu;
    auto where = [&](size_t record) { return static_cast<uint32_t>(slots[record] & low); };
    auto holder = [&](size_t position) { return static_cast<uint32_t>(slots[position] >> 32); };
    auto setWhere = [&](size_t record, uint32_t at) { slots[record] = (slots[record] & ~low) | at; };
    auto setHolder = [&](size_t position, uint32_t record) {
        slots[position] = (slots[position] & low) | static_cast<uint64_t>(record) << 32;
    };
    for (size_t k = 0; k < n; ++k)
        slots[k] = static_cast<uint64_t>(k) << 32 | k;
    std::vector<char> spare(rs);
    int moved = current;
    for (size_t j = 0; j < n; ++j) {
        if (j + 16 < n)
            __builtin_prefetch(&slots[order(j + 16)]);
        if (j + 8 < n)
            __builtin_prefetch(cache + static_cast<size_t>(where(order(j + 8))) * rs);
        const uint32_t record = order(j);
        if (static_cast<int>(record) == current)
            moved = static_cast<int>(j);
        const size_t at = where(record);
        if (at == j)
            continue;
        char* target = cache + j * rs;
        char* source = cache + at * rs;
        std::memcpy(spare.data(), target, rs);
        std::memcpy(target, source, rs);
        std::memcpy(source, spare.data(), rs);
        record::SetNumber(target, static_cast<int32_t>(j));
        record::SetNumber(source, static_cast<int32_t>(at));
        const uint32_t displaced = holder(j);
        setHolder(at, displaced);
        setWhere(displaced, static_cast<uint32_t>(at));
        setHolder(j, record);
        setWhere(record, static_cast<uint32_t>(j));
    }
    current = moved;
}

// One 32-bit number orders alone: 33 bits of key (NULL below every value) and
// 31 bits of record in one word make the partitions compare single words.
struct TPackedOps {
    uint64_t* e;
    uint64_t reference = 0;
    static constexpr int IndexBits = 31;
    void TakeReference(int k) { reference = e[k] >> IndexBits; }
    int CompareWithReference(int k) const
    {
        const uint64_t v = e[k] >> IndexBits;
        return v < reference ? -1 : v > reference ? 1 : 0;
    }
    int Compare(int a, int b) const
    {
        const uint64_t x = e[a] >> IndexBits, y = e[b] >> IndexBits;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    void Exchange(int a, int b) { std::swap(e[a], e[b]); }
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
    int current = IsEmpty() || !ActiveBuffer() ? -1 : record::Number(ActiveBuffer());
    bool reevaluate = false;
    TControlsDisabled controls(*this);  // enabled after the restore below
    TOnExit restore([&] {
        updateRecordTypes_ = savedTypes;
        allVisible_ = wasAllVisible;
        if (reevaluate)
            ReevaluateAfterSort(current);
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

    // An index of the records is sorted when memory allows the keys beside the
    // cache; otherwise the records are exchanged inside the cache. Both make the
    // same decisions, so the order is the same.
    const double room =
        static_cast<double>(FreePhysicalMemory()) / static_cast<double>(std::max<size_t>(cache_.Allocated(), 1));
    if (room > 0.9) {
        std::vector<TSortColumn> columns(sortFields.size());
        for (size_t k = 0; k < sortFields.size(); ++k) {
            const int column = ColumnOfField(*sortFields[k]);
            const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
            columns[k].kind = KindOf(sortFields[k]->DataType(), d);
            columns[k].ascending = k < ascending.size() ? static_cast<bool>(ascending[k]) : true;
            Extract(columns[k], cache_.Data(), static_cast<size_t>(recordSize_), cachedCount_, column, d);
        }
        const TSorter sorter(columns);
        const auto n = static_cast<size_t>(cachedCount_);
        const size_t rs = static_cast<size_t>(recordSize_);
        if (sorter.PrefixDecides()) {
            // The prefix of a 32-bit key takes 33 bits; reversed within them for descending.
            std::vector<uint64_t> packed(n);
            const bool up = columns[0].ascending;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t p = sorter.Key33(i);
                const uint64_t key = up ? p : ((uint64_t{1} << 33) - 1) - p;
                packed[i] = key << TPackedOps::IndexBits | i;
            }
            columns.clear();
            TPackedOps ops{packed.data()};
            Quicksort(ops, 0, cachedCount_ - 1);
            std::vector<uint64_t> slots(n);
            constexpr uint64_t mask = (uint64_t{1} << TPackedOps::IndexBits) - 1;
            PermuteInPlace(cache_.Data(), rs, n, [&](size_t j) { return static_cast<uint32_t>(packed[j] & mask); },
                           slots.data(), current);
        } else {
            std::vector<TEntry> entries(n);
            for (uint32_t i = 0; i < n; ++i)
                entries[i] = TEntry{sorter.Prefix(i), i};
            auto byValues = [&sorter](const TEntry& x, const TEntry& y) { return sorter.Compare(x, y); };
            TIndexOps<decltype(byValues)> ops{entries.data(), byValues};
            Quicksort(ops, 0, cachedCount_ - 1);
            columns.clear();
            // The pairs' keys are spent now: their words keep the positions.
            std::vector<uint64_t> slots(n);
            PermuteInPlace(cache_.Data(), rs, n, [&](size_t j) { return entries[j].index; }, slots.data(), current);
        }
    } else {
        std::vector<TRawColumn> columns;
        for (size_t k = 0; k < sortFields.size(); ++k) {
            const int column = ColumnOfField(*sortFields[k]);
            const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
            columns.push_back(TRawColumn{KindOf(sortFields[k]->DataType(), d),
                                         k < ascending.size() ? static_cast<bool>(ascending[k]) : true,
                                         column, d.DataOffset, d.DataSize});
        }
        const size_t rs = static_cast<size_t>(recordSize_);
        TRecordOps ops{cache_.Data(), rs, columns, current, std::vector<char>(rs), std::vector<char>(rs)};
        Quicksort(ops, 0, cachedCount_ - 1);
    }

    sortInfo_.emplace();
    for (size_t k = 0; k < sortFields.size(); ++k)
        sortInfo_->push_back(TSortRow{sortFields[k]->FieldName(), k < ascending.size() ? static_cast<bool>(ascending[k]) : true});
    sorted_ = true;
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
    char* cache = cache_.Data();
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
        record::SetNumber(cache + static_cast<size_t>(p) * rs, p);
    record::SetNumber(moved.data(), to - 1);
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
    const std::exception_ptr refreshFailure = TakeRefreshFailure();
    TDataSet::DoAfterPost();
    KeepSorting();
    if (refreshFailure)
        std::rethrow_exception(refreshFailure);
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
        // The search stops on the first record after the key, or on the last one
        // before it. Taking the record out shifts those after it, so a record
        // after the key going toward the end, or one before the key going toward
        // the start, would leave it one place off: it goes next to that record.
        int target = RecNo();
        if (target != keepSortingRecNo_) {
            int direction = 0;
            if (CompareKeys(GetFieldList(SortedFieldNames()), key, 0, direction) != 0) {
                if (target > keepSortingRecNo_ && direction < 0)
                    --target;
                else if (target < keepSortingRecNo_ && direction > 0)
                    ++target;
            }
        }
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
