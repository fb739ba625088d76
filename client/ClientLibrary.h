#pragma once
// The Firebird client library, loaded at run time and called through one table.
//
// The layer never links the client library: the first database component loads it
// by name and resolves every entry point into ClientEntryTable. Entries an older
// client lacks are bound to stubs that raise client error 63 naming the entry, and
// until a load succeeds every entry is a stub that raises client error 62, so no
// call can ever reach an unresolved address.

#include <ibase.h>

#include <string>
#include <vector>

namespace qv {

// Entry points in the order of resolution: name, group.
//  R: required; P: the version-6 probe (isc_rollback_retaining); V6: version-6 entries.
#define QV_CLIENT_ENTRIES(X)                                                                    \
    X(BLOB_get, R) X(BLOB_put, R) X(isc_sqlcode, R) X(isc_sql_interprete, R)                    \
    X(isc_interprete, R) X(isc_vax_integer, R) X(isc_blob_info, R) X(isc_open_blob2, R)         \
    X(isc_close_blob, R) X(isc_get_segment, R) X(isc_put_segment, R) X(isc_create_blob2, R)     \
    X(isc_decode_date, R) X(isc_encode_date, R) X(isc_dsql_free_statement, R)                   \
    X(isc_dsql_execute2, R) X(isc_dsql_execute, R) X(isc_dsql_set_cursor_name, R)               \
    X(isc_dsql_fetch, R) X(isc_dsql_sql_info, R) X(isc_dsql_alloc_statement2, R)                \
    X(isc_dsql_prepare, R) X(isc_dsql_describe_bind, R) X(isc_dsql_describe, R)                 \
    X(isc_dsql_execute_immediate, R) X(isc_drop_database, R) X(isc_detach_database, R)          \
    X(isc_attach_database, R) X(isc_database_info, R) X(isc_start_multiple, R)                  \
    X(isc_commit_transaction, R) X(isc_commit_retaining, R) X(isc_rollback_transaction, R)      \
    X(isc_cancel_events, R) X(isc_que_events, R) X(isc_event_counts, R) X(isc_event_block, R)   \
    X(isc_free, R) X(isc_array_lookup_bounds, R) X(isc_array_get_slice, R)                      \
    X(isc_array_put_slice, R) X(isc_wait_for_event, R) X(isc_transaction_info, R)               \
    X(isc_rollback_retaining, P) X(isc_service_attach, V6) X(isc_service_detach, V6)            \
    X(isc_service_query, V6) X(isc_service_start, V6) X(isc_decode_sql_date, V6)                \
    X(isc_decode_sql_time, V6) X(isc_decode_timestamp, V6) X(isc_encode_sql_date, V6)           \
    X(isc_encode_sql_time, V6) X(isc_encode_timestamp, V6) X(isc_portable_integer, V6)

enum class ClientEntry : int {
#define QV_ENTRY_ENUM(name, group) name,
    QV_CLIENT_ENTRIES(QV_ENTRY_ENUM)
#undef QV_ENTRY_ENUM
    Count
};
constexpr int ClientEntryCount = static_cast<int>(ClientEntry::Count);
static_assert(ClientEntryCount == 55);

// Name of entry i (0-based, table order).
const char* ClientEntryName(int index);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct ClientEntryTableType {
#define QV_ENTRY_FIELD(name, group) decltype(&::name) name;
    QV_CLIENT_ENTRIES(QV_ENTRY_FIELD)
#undef QV_ENTRY_FIELD

    // Beyond the table: newer calls used when the client has them, null otherwise.
    // fb_interpret is the bounded form of isc_interprete; fb_sqlstate gives a
    // status vector's SQLSTATE.
    decltype(&::fb_interpret) fb_interpret;
    decltype(&::isc_get_client_version) isc_get_client_version;
    decltype(&::fb_sqlstate) fb_sqlstate;
};
#pragma GCC diagnostic pop

// Process-wide; filled by a successful load and only read afterwards.
extern ClientEntryTableType ClientEntryTable;

// Loads the client and fills the table. Returns whether a library is now held.
// A library that lacks a required entry raises EOSError naming the entry and is
// released again: the table goes back to the not-loaded stubs.
bool LoadClientLibrary();
// Loads on first use; a failed load is tried again on every later call.
bool IsClientLibraryLoaded();
// Raises client error 62 when the library cannot be loaded.
void CheckClientLibrary();
// Whether the loaded client has the version-6 entries (isc_rollback_retaining present).
bool IsVersion6Client();
// The file the library was loaded from, empty when none is held.
std::string ClientLibraryFile();

// The file names tried in turn; the default is the platform's Firebird client.
// Tests point this at libraries of their own.
void SetClientLibraryNames(std::vector<std::string> names);
std::vector<std::string> ClientLibraryNames();
// Frees the library and resets the table (done at process exit; tests call it too).
void UnloadClientLibrary();

} // namespace qv
