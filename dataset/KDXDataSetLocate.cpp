// Locate and lookup on the buffered dataset: matching the key fields of a record
// against key values (null, text with case, partial-key and wildcard options,
// other types after conversion), the walk from the first record, and the
// bisection over record numbers when the records are sorted by the key fields.
#include "dataset/KDXDataSet.h"

#include "platform/ScopeGuards.h"
#include "sql/StdFuncs.h"

namespace qv {

// Returns 0 when every field matches; otherwise the sign says where to look: above 0 after the
// current record, below 0 before it. The first differing field decides. lastDirection is left
// unchanged on a match.
int TKDXCustomDataSet::CompareKeys(const std::vector<TField*>& fields, const TVarArray& keys, TLocateOptions options,
                                   int& lastDirection)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& field = *fields[i];
        const TVariant& key = keys[i];
        const TVariant value = field.GetAsVariant();
        const bool keyNull = key.IsNull() || key.IsEmpty();
        if (keyNull && value.IsNull())
            continue;
        // NULL sorts first: a present key lies after a NULL value.
        int cmp;
        // Two NULLs match and were passed over above, so just one side is NULL here.
        if (keyNull || value.IsNull()) {
            cmp = keyNull ? -1 : 1;
        } else {
            try {
                // One text side is enough to compare both as text, so a number field can be
                // searched with a string key.
                if (key.Type() == TVarType::String || field.DataType() == ftString) {
                    std::string text = VarToStr(value), wanted = VarToStr(key);
                    if (options & loCaseInsensitive) {
                        text = qv::UpperCase(text);
                        wanted = qv::UpperCase(wanted);
                    }
                    bool match;
                    if (options & loPartialKey)
                        match = text.compare(0, wanted.size(), wanted) == 0;
                    else if (options & loWildcards)
                        match = MatchMask(wanted, text);
                    else
                        match = text == wanted;
                    cmp = match ? 0 : wanted < text ? -1 : 1;
                } else {
                    const TVariant converted = VarAsType(value, key.Type());
                    if (converted == key) {
                        cmp = 0;
                    } else {
                        const double a = VarToDouble(key), b = VarToDouble(converted);
                        // Numbers decide the order: key 5 against value 3 gives 1. Booleans are
                        // ordered by the key, so a true key lies after a false value.
                        cmp = a < b ? -1 : a > b ? 1 : (key.Type() == TVarType::Boolean ? (VarToBool(key) ? 1 : -1) : 1);
                    }
                }
            } catch (const EConvertError&) {
                // A value that cannot be converted is a mismatch, not an error, so the search goes
                // on.
                cmp = 1;
            }
        }
        if (cmp != 0) {
            // Key greater than the value: the target lies after it in an ascending sort.
            lastDirection = cmp * SortDirection(static_cast<int>(i));
            return lastDirection;
        }
    }
    return 0;
}

bool TKDXCustomDataSet::SearchRecord(const std::vector<TField*>& fields, const TVarArray& keyValues,
                                     TLocateOptions options)
{
    if (keyValues.size() != fields.size())
        DatabaseError("Wrong number of key values");
    TVarArray keys = keyValues;
    if (fields.size() == 1 && (options & loCaseInsensitive) && keys[0].Type() == TVarType::String)
        keys[0] = TVariant(qv::UpperCase(keys[0].StringValue()));
    int direction = 0;
    bool found = false;
    if (!(options & loInSorted)) {
        // Starts at the current record, so LocateCore and Lookup call First before it. It stops at
        // the first match.
        while (!Eof() && !found) {
            found = CompareKeys(fields, keys, options, direction) == 0;
            if (!found)
                Next();
        }
        return found;
    }
    // Bisection over record numbers; every row must be in the cache first.
    if (!selectQuery_.Eof()) {
        FetchAll();
        TrimCache();
    }
    const int moving = KeepSortingRecNo();
    int last = RecordCount();
    if (last == moving && last > 1)
        --last;
    if (last <= 0)
        return false;
    // The last record is tested before the others; its direction sets the range to start from.
    // With 8 records and the match at 3, the probes are 8, 4, 2 and 3.
    SetRecNo(last);
    if (CompareKeys(fields, keys, options, direction) == 0)
        return true;
    int low = 1, high = last;
    if (direction > 0)
        low = high = last + 1;  // after the last record: nothing left to probe
    else
        high = last - 1;
    int movingHits = 0;
    while (low <= high) {
        int probe = (low + high) / 2;
        // The record at this number is not compared; its neighbour above is probed instead.
        // Meeting it a second time means that the range has closed around it without a match.
        if (probe == moving) {
            if (++movingHits > 1)
                return false;
            ++probe;
            if (probe > high)
                return false;
        }
        SetRecNo(probe);
        if (CompareKeys(fields, keys, options, direction) == 0)
            return true;
        if (direction < 0)
            high = probe - 1;
        else
            low = probe + 1;
    }
    // The last probe lies before the key here, so one step forward reaches the next greater value.
    // Among 10, 20 and 30, key 25 ends on 20 and moves to 30.
    if ((options & loNearest) && direction > 0 && RecNo() < RecordCount())
        SetRecNo(RecNo() + 1);
    return false;
}

bool TKDXCustomDataSet::LocateCore(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options,
                                   bool restore)
{
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const TBookmark saved = GetBookmark();
    First();
    const bool found = SearchRecord(fields, keyValues, options);
    if (!found && restore)
        GotoBookmark(saved);
    return found;
}

bool TKDXCustomDataSet::Locate(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    TControlsDisabled controls(*this);
    DoBeforeScroll();
    bool found = false;
    {
        // Holds back the scroll events of the walk. The block ends before DoAfterScroll, so a
        // successful search fires that event once.
        TCounterGuard quiet(scrollEventsDisabled_);
        // Other options are masked out, so this search walks the records one by one and returns to
        // the old position on a miss.
        found = LocateCore(keyFields, keyValues, options & (loCaseInsensitive | loPartialKey), true);
    }
    if (found)
        DoAfterScroll();
    return found;
}

bool TKDXCustomDataSet::LocateWithOptions(const std::string& keyFields, const TVarArray& keyValues,
                                          TLocateOptions options)
{
    CheckBrowseMode();
    TControlsDisabled controls(*this);
    DoBeforeScroll();
    TCounterGuard quiet(scrollEventsDisabled_);
    // After a miss in a sorted or nearest search the cursor stays where the search ended, as that
    // position is part of the result.
    const bool found = LocateCore(keyFields, keyValues, options, !(options & (loInSorted | loNearest)));
    if (found)
        DoAfterScroll();  // still counted as disabled: fires nothing
    // The controls go first, while the scroll events are still held back.
    controls.Enable();
    return found;
}

TVarArray TKDXCustomDataSet::Lookup(const std::string& keyFields, const TVarArray& keyValues,
                                    const std::string& resultFields)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const std::vector<TField*> results = GetFieldList(resultFields);
    TVarArray values;
    TControlsDisabled controls(*this);
    const TBookmark saved = GetBookmark();
    {
        TCounterGuard quiet(scrollEventsDisabled_);
        First();
        TLocateOptions options = 0;
        // Bisection needs the records sorted by exactly these fields in this order. It is chosen
        // above 20 records or while rows are still unfetched, in which case SearchRecord fetches
        // the rest first.
        if (!SortedFieldNames().empty() && SortedFieldNames() == keyFields &&
            (RecordCount() > 20 || !selectQuery_.Eof()))
            options = loInSorted;
        // The result fields are read while the cursor is on the match, before the bookmark moves
        // it back. A miss returns an empty array.
        if (SearchRecord(fields, keyValues, options))
            for (TField* field : results)
                values.push_back(field->GetAsVariant());
        GotoBookmark(saved);
    }
    return values;
}


} // namespace qv
