#include "app/core/alter/EngineErrors.h"

#include "client/KDXError.h"

#include <iberror.h>

#include <string>

namespace qv {

namespace {

// The text each code's message begins with in the client's message file. The
// layer's error keeps the message only; HasEngineCode reads it through this
// table until the error keeps the status vector's codes themselves.
const char* CodeText(ISC_STATUS code)
{
    switch (code) {
    case isc_deadlock: return "deadlock";
    case isc_update_conflict: return "update conflicts with concurrent update";
    case isc_lock_conflict: return "lock conflict on no wait transaction";
    case isc_concurrent_transaction: return "concurrent transaction number is";
    case isc_lock_timeout: return "lock time-out on wait transaction";
    case isc_dsql_field_err: return "Column unknown";
    case isc_string_truncation: return "string right truncation";
    default: return nullptr;
    }
}

} // namespace

bool HasEngineCode(const std::exception& failure, std::initializer_list<ISC_STATUS> codes)
{
    if (!dynamic_cast<const EKDXInterBaseError*>(&failure))
        return false;
    const std::string message = failure.what();
    for (const ISC_STATUS code : codes) {
        const char* text = CodeText(code);
        if (text && message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

bool IsConflict(const std::exception& failure)
{
    return HasEngineCode(failure, {isc_deadlock, isc_update_conflict, isc_lock_conflict, isc_concurrent_transaction,
                                   isc_lock_timeout});
}

bool IsUnknownColumn(const std::exception& failure) { return HasEngineCode(failure, {isc_dsql_field_err}); }

bool IsTruncation(const std::exception& failure) { return HasEngineCode(failure, {isc_string_truncation}); }

} // namespace qv
