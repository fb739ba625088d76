/*
 * Sorts failures by engine code: the three named tests each pass their list to HasEngineCode,
 * which is true as soon as one code matches.
 */
#include "app/core/alter/EngineErrors.h"

#include "client/KDXError.h"

#include <iberror.h>

namespace qv {

bool HasEngineCode(const std::exception& failure, std::initializer_list<ISC_STATUS> codes)
{
    // An exception of another type carries no engine codes, so every test here answers false for
    // it.
    const auto* error = dynamic_cast<const EKDXInterBaseError*>(&failure);
    if (!error)
        return false;
    for (const ISC_STATUS code : codes)
        if (error->HasEngineCode(code))
            return true;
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
