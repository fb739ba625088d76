#pragma once
// The layer's error family and the per-thread status vector.
//
// Engine failures arrive in the calling thread's status vector and become
// EKDXInterBaseError; failures the layer detects itself are EKDXClientError with a
// number that selects a fixed message. The message text is the whole user-visible
// report, so its layout is kept exactly (see RaiseEngineError).

#include "platform/Exceptions.h"

#include <ibase.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

class EKDXError : public EDatabaseError {
public:
    EKDXError(int32_t errorCode, const std::string& message) : EDatabaseError(message), ErrorCode(errorCode) {}
    int32_t ErrorCode;
};

// Engine error: ErrorCode is the SQLCODE. Beside it the error keeps the status
// vector's own engine codes and its SQLSTATE, so that callers tell failures apart
// by code (a lock conflict, an unknown column) and never by the message's words.
class EKDXInterBaseError : public EKDXError {
public:
    EKDXInterBaseError(int32_t sqlCode, const std::string& message, std::vector<ISC_STATUS> engineCodes = {},
                       std::string sqlState = {})
        : EKDXError(sqlCode, message), engineCodes_(std::move(engineCodes)), sqlState_(std::move(sqlState))
    {
    }
    // The same failure told in other words.
    EKDXInterBaseError(const EKDXInterBaseError& from, const std::string& message)
        : EKDXInterBaseError(from.ErrorCode, message, from.engineCodes_, from.sqlState_)
    {
    }

    // The engine (gds) codes of the status vector, in order: the failure first,
    // then what the engine adds (isc_lock_conflict, isc_deadlock,
    // isc_update_conflict, isc_concurrent_transaction; isc_dsql_error, isc_sqlerr,
    // isc_dsql_field_err, ...).
    const std::vector<ISC_STATUS>& EngineCodes() const { return engineCodes_; }
    bool HasEngineCode(ISC_STATUS code) const;
    // The five-character SQLSTATE ("42S22"); empty when the client library cannot say.
    const std::string& SQLState() const { return sqlState_; }

private:
    std::vector<ISC_STATUS> engineCodes_;
    std::string sqlState_;
};

// The layer's own error: ErrorCode is the client error number.
class EKDXClientError : public EKDXError {
public:
    using EKDXError::EKDXError;
};

// Client error numbers: indexes into ClientErrorMessages.
enum ClientError : int {
    ceUnknownError = 0,
    ceNotSupported = 1,
    ceNotPermitted = 2,
    ceFileAccessError = 3,
    ceConnectionTimeout = 4,
    ceCannotSetDatabase = 5,
    ceCannotSetTransaction = 6,
    ceOperationCancelled = 7,
    ceDPBConstantNotSupported = 8,
    ceDPBConstantUnknown = 9,
    ceTPBConstantNotSupported = 10,
    ceTPBConstantUnknown = 11,
    ceDatabaseClosed = 12,
    ceDatabaseOpen = 13,
    ceDatabaseNameMissing = 14,
    ceNotInTransaction = 15,
    ceInTransaction = 16,
    ceTimeoutNegative = 17,
    ceNoDatabasesInTransaction = 18,
    ceUpdateWrongDB = 19,
    ceUpdateWrongTR = 20,
    ceDatabaseNotAssigned = 21,
    ceTransactionNotAssigned = 22,
    ceXSQLDAIndexOutOfRange = 23,
    ceXSQLDANameDoesNotExist = 24,
    ceEOF = 25,
    ceBOF = 26,
    ceInvalidStatementHandle = 27,
    ceSQLOpen = 28,
    ceSQLClosed = 29,
    ceUnknownSQLDataType = 30,
    ceInvalidColumnIndex = 31,
    ceInvalidParamColumnIndex = 32,
    ceInvalidDataConversion = 33,
    ceColumnIsNotNullable = 34,
    ceBlobCannotBeRead = 35,
    ceBlobCannotBeWritten = 36,
    ceEmptyQuery = 37,
    ceCannotOpenNonSQLSelect = 38,
    ceNoFieldAccess = 39,
    ceFieldReadOnly = 40,
    ceFieldNotFound = 41,
    ceNotEditingDataSet = 42,
    ceNotEditing = 43,
    ceCannotInsert = 44,
    ceCannotPost = 45,
    ceCannotUpdate = 46,
    ceCannotDelete = 47,
    ceCannotRefresh = 48,
    ceBufferNotSet = 49,
    ceCircularReference = 50,
    ceSQLParseError = 51,
    ceUserAbort = 52,
    ceDataSetUniDirectional = 53,
    ceCannotCreateSharedResource = 54,
    ceWindowsAPIError = 55,
    ceColumnListsDontMatch = 56,
    ceColumnTypesDontMatch = 57,
    ceCantEndSharedTransaction = 58,
    ceNotArrayField = 59,
    ceDimensionNotExists = 60,
    ceSQLDialectInvalid = 61,
    ceClientLibraryNotFound = 62,
    ceInterBase6Function = 63,
    ceInstallDLLNotFound = 64,
    ceServiceNotAttached = 65,
    ceServiceAttached = 66,
    ceServerNameMissing = 67,
    ceQueryParamsError = 68,
    ceStartParamsError = 69,
    ceOutputParsingError = 70,
    ceUseSpecificProcedures = 71,
    ceSPBConstantNotSupported = 72,
    ceSPBConstantUnknown = 73,
    ceFieldSizeTooSmall = 74,
    // The layer's own additions for input the fixed table has no words for.
    ceParamValueTooLong = 75,
    ceParamValueMissing = 76,
    ceParamBlockTooLong = 77,
    ceSQLTextTooLong = 78,
    ceDatabaseNameTooLong = 79,
    ceInvalidAliasName = 80,
};

constexpr int ClientErrorCount = 81;
extern const char* const ClientErrorMessages[ClientErrorCount];

// One argument of a client error message: %s takes text, %d and %.8x take numbers.
using ClientErrorArg = std::variant<std::string, long long>;

struct FormatArg {
    ClientErrorArg value;
    FormatArg(const char* s) : value(std::string(s ? s : "")) {}
    FormatArg(const std::string& s) : value(s) {}
    FormatArg(std::string_view s) : value(std::string(s)) {}
    template <typename T>
        requires std::is_integral_v<T>
    FormatArg(T n) : value(static_cast<long long>(n)) {}
};

// Formats a message with %s, %d and %.8x placeholders, taking the arguments in order.
// A placeholder without an argument gives nothing; "%%" gives "%".
std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args);

// The calling thread's 20-word status vector, created zero-filled on first request.
ISC_STATUS* CurrentStatusVector();
// Drops the calling thread's vector; the next request creates a fresh one.
void ReleaseCurrentStatusVector();

// Which parts make up an engine error message.
enum ErrorMessagePart { empSQLCode = 1, empSQLMessage = 2, empEngineMessages = 4 };
using ErrorMessagePartSet = unsigned;
ErrorMessagePartSet ErrorMessageParts();
void SetErrorMessageParts(ErrorMessagePartSet parts);

// Builds the engine error message from the calling thread's status vector. A
// code the client library has no text for (a newer server's, which an older
// client shows as "unknown ISC error N") reads "Engine error N (SQLSTATE S)".
std::string EngineErrorMessage(int32_t* sqlCode = nullptr);
// The engine error of the calling thread's status vector: message, SQLCODE,
// engine codes and SQLSTATE. For a caller that must make other engine calls
// (closing a cursor) before it raises.
EKDXInterBaseError EngineError();
[[noreturn]] void RaiseEngineError();
// The engine (gds) codes of a status vector, in order.
std::vector<ISC_STATUS> StatusVectorCodes(const ISC_STATUS* status);
// The status vector's SQLSTATE as the client library gives it; empty when the
// library lacks fb_sqlstate.
std::string StatusVectorSQLState(const ISC_STATUS* status);
[[noreturn]] void RaiseClientError(int number, std::initializer_list<FormatArg> args = {});
// Whether the calling thread's status vector holds any of the given engine codes.
bool StatusVectorContains(std::initializer_list<ISC_STATUS> codes);

} // namespace qv
