#pragma once
// The dataset's packed record: every record, in the cache and in the framework's
// buffers, is one flat block without alignment:
//   [bookmark flag:1][record number:4][cached status:1][update status:1]
//   [saved position:4][null flag per column][column values][calculated area]
//   [blob stream slots]
// The header and the null flags are read and written only here, by name, so the
// byte offsets live in one place.

#include "platform/DataSet.h"
#include "platform/RawValue.h"

#include <cstdint>

namespace qv {

// What cached updates did to a record.
enum TCachedUpdateStatus : uint8_t { cusUnmodified, cusModified, cusInserted, cusDeleted, cusUninserted };

namespace record {

constexpr int FlagAt = 0;           // the framework's bookmark flag
constexpr int NumberAt = 1;         // position in the cache from 0, -1 in the empty record; the bookmark
constexpr int CachedStatusAt = 5;   // TCachedUpdateStatus
constexpr int UpdateStatusAt = 6;   // TUpdateStatus
constexpr int SavedPositionAt = 7;  // byte position of the saved copy in the old-values block, -1 none
constexpr int HeaderSize = 11;      // the null flags follow, one byte a column
constexpr int NumberSize = 4;

inline TBookmarkFlag BookmarkFlag(const char* r) { return static_cast<TBookmarkFlag>(r[FlagAt]); }
inline void SetBookmarkFlag(char* r, TBookmarkFlag flag) { r[FlagAt] = static_cast<char>(flag); }

inline int32_t Number(const char* r) { return LoadRaw<int32_t>(r + NumberAt); }
inline void SetNumber(char* r, int32_t number) { StoreRaw(r + NumberAt, number); }

inline uint8_t CachedStatus(const char* r) { return static_cast<uint8_t>(r[CachedStatusAt]); }
inline void SetCachedStatus(char* r, TCachedUpdateStatus status) { r[CachedStatusAt] = static_cast<char>(status); }

inline uint8_t UpdateStatus(const char* r) { return static_cast<uint8_t>(r[UpdateStatusAt]); }
inline void SetUpdateStatus(char* r, TUpdateStatus status) { r[UpdateStatusAt] = static_cast<char>(status); }

// Both statuses back to unmodified: the record matches the server (or was never changed).
inline void ClearStatuses(char* r)
{
    r[CachedStatusAt] = static_cast<char>(cusUnmodified);
    r[UpdateStatusAt] = static_cast<char>(usUnmodified);
}
// Both statuses at once, in the order a caller restores them.
inline void SetStatuses(char* r, uint8_t cached, uint8_t update)
{
    r[CachedStatusAt] = static_cast<char>(cached);
    r[UpdateStatusAt] = static_cast<char>(update);
}

inline int32_t SavedPosition(const char* r) { return LoadRaw<int32_t>(r + SavedPositionAt); }
inline void SetSavedPosition(char* r, int32_t position) { StoreRaw(r + SavedPositionAt, position); }

// The null flag of the column (from 0): true when the column holds NULL.
inline bool IsNull(const char* r, int column) { return r[HeaderSize + column] != 0; }
inline void SetNull(char* r, int column, bool isNull) { r[HeaderSize + column] = isNull ? 1 : 0; }
// Where the column values begin: after the header and one null flag a column.
constexpr int ValuesAt(int columns) { return HeaderSize + columns; }

} // namespace record

} // namespace qv
