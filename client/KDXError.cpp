/*
 * Turns failed engine calls and the layer's own failures into exceptions. An engine call leaves
 * its result in the calling thread's status vector; EngineErrorMessage reads that vector through
 * the client library's entry table, and EngineError adds its codes and SQLSTATE before
 * RaiseEngineError throws. Failures the layer finds itself take a number into the message table,
 * whose text RaiseClientError fills in through FormatMessage. The vector belongs to one thread,
 * while the choice of message parts is shared by the whole process behind a lock. An engine error
 * must be built before another engine call writes to the same vector.
 */
#include "client/KDXError.h"

#include "client/ClientLibrary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {

// The position of a text is its ClientError number, so a new text goes at the end together with
// its enum value; one inserted in the middle would give the later numbers the wrong words. The
// placeholders fix the order of the arguments a RaiseClientError call passes: number 75 takes a
// name, then a byte count.
const char* const ClientErrorMessages[ClientErrorCount] = {
    "Unknown error.",
    "Unsupported feature.",
    "Not permitted.",
    "Temporary file access error.",
    "Database connection timed out.",
    "Cannot set database.",
    "Cannot set transaction.",
    "Operation cancelled at user's request.",
    "DPB Constant (isc_dpb_%s) is unsupported.",
    "DPB Constant (%d) is unknown.",
    "TPB Constant (isc_tpb_%s) is unsupported.",
    "TPB Constant (%d) is unknown.",
    "Cannot perform operation -- DB is not open.",
    "Cannot perform operation -- DB is currently open.",
    "Database name is missing.",
    "Transaction is not active.",
    "Transaction is active.",
    "Timeout values cannot be negative.",
    "No databases are listed in transaction component.",
    "Updating wrong database.",
    "Updating wrong transaction.",
    "Database not assigned.",
    "Transaction not assigned.",
    "XSQLDA index out of range.",
    "XSQLDA name does not exist (%s).",
    "End of file.",
    "Beginning of file.",
    "Invalid statement handle.",
    "Dataset open.",
    "Dataset closed.",
    "Unknown SQL Data type (%d).",
    "Invalid column index (index exceeds permitted range).",
    "Invalid parameter index (index exceeds permitted range).",
    "Invalid data conversion.",
    "Column cannot be set to null (%s)",
    "Blob stream cannot be read.",
    "Blob stream cannot be written.",
    "Empty query.",
    "Cannot \"open\" a non-select statement. Use ExecQuery.",
    "No access to field \"%s\".",
    "Field \"%s\" is read-only.",
    "Field \"%s\" not found.",
    "DataSet not in Edit or Insert mode",
    "Not editing.",
    "Cannot insert into dataset. (No insert query).",
    "Cannot post. (No update/insert query).",
    "Cannot update. (No update query).",
    "Cannot delete from dataset. (No delete query).",
    "Cannot refresh row. (No refresh query).",
    "Buffer not set.",
    "Circular references not permitted.",
    "SQL Parse Error:\r\n\r\n%s",
    "User abort.",
    "Data set is uni-directional.",
    "Cannot create shared resource. (Windows error %d)",
    "Windows API error. (Windows error %d [$%.8x])",
    "Column lists do not match.",
    "Column types don't match. (From index: %d, To index: %d)",
    "Can't end a shared transaction unless it is forced and equal to the transaction's TimeoutAction.",
    "Column types \"%s\" is not array field",
    "Dimension %d don't exist in \"%s\" ",
    "SQL Dialect invalid",
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this functionality",
    "%s is an InterBase6 function. Please upgrade to InterBase6 to use this functonality",
    "InterBase Install DLL ibinstall.dll not found in the path. Please install InterBase 6 to use this functionality",
    "Cannot perform operation -- service is not attached",
    "Cannot perform operation -- service is attached",
    "Server Name Missing",
    "Query Parameters missing or incorrect",
    "Start Parameters missing or incorrect",
    "Unexpected Output buffer value",
    "Generic ServiceStart not applicable: Use Specific Procedures to set configuration params",
    "SPB Constant Not supported",
    "SPB Constant Unknown",
    "Field Size too small. Field %s.%s",
    // Parameter values that a block cannot carry: refused rather than truncated.
    "Parameter %s: value of %d bytes is too long (at most 255).",
    "Parameter %s needs a value.",
    "Parameter block of %d bytes is too long (at most 32767).",
    // Limits and failures the layer checks rather than passing on or ignoring.
    "Macro values would make the statement text longer than %d bytes.",
    "Database name of %d bytes is too long (at most %d).",
    "Alias name \"%s\" is not valid: %s.",
};

// Walks the format once and takes arguments from left to right: "Field %s.%s" with "A" and "B"
// gives "Field A.B". Surplus arguments are ignored.
std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign at the very end has nothing to select and is copied as it is.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        const FormatArg* arg = next != args.end() ? &*next : nullptr;
        if (rest.starts_with('%')) {
            out += '%';
            i += 1;
        } else if (rest.starts_with('s') || rest.starts_with('d')) {
            if (arg) {
                // The argument's own type decides how it is written, so a number given for %s or a
                // text given for %d still prints.
                if (auto* s = std::get_if<std::string>(&arg->value))
                    out += *s;
                else
                    out += std::to_string(std::get<long long>(arg->value));
                ++next;
            }
            i += 1;
        } else if (rest.starts_with(".8x")) {
            if (arg) {
                char buf[32];
                // A text argument prints as 00000000 here; a number is cut to its low 32 bits, so
                // -1 gives ffffffff.
                auto* n = std::get_if<long long>(&arg->value);
                snprintf(buf, sizeof buf, "%.8x", n ? static_cast<unsigned>(*n) : 0u);
                out += buf;
                ++next;
            }
            i += 3;
        } else {
            // An unknown placeholder keeps its percent sign, and the characters after it follow as
            // plain text.
            out += c;
        }
    }
    return out;
}

namespace {

// Held by pointer, so a thread has a vector only from its first request until it releases it or
// ends.
thread_local std::unique_ptr<std::array<ISC_STATUS, ISC_STATUS_LENGTH>> tlsStatus;

std::mutex& PartsLock()
{
    static std::mutex lock;
    return lock;
}
ErrorMessagePartSet parts = empSQLMessage | empEngineMessages;

void AppendPeriod(std::string& message)
{
    if (!message.empty() && message.back() != '.')
        message += '.';
}

// The next engine message line; the bounded call where the client has it, since
// the old one writes without a limit.
ISC_LONG InterpretNext(std::string& buffer, const ISC_STATUS** cursor)
{
    // Clearing removes the tail of the previous line, and the size less one passed below leaves
    // the last byte as terminator.
    std::fill(buffer.begin(), buffer.end(), '\0');
    const auto& api = ClientEntryTable;
    if (api.fb_interpret)
        return api.fb_interpret(buffer.data(), static_cast<unsigned>(buffer.size() - 1), cursor);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The old call wants a pointer to non-const words, so it moves a copy of the cursor, which is
    // then written back.
    ISC_STATUS* c = const_cast<ISC_STATUS*>(*cursor);
    ISC_LONG n = api.isc_interprete(buffer.data(), &c);
#pragma GCC diagnostic pop
    *cursor = c;
    return n;
}

// The engine code of the cluster that isc_interprete reads next from `at` (it
// passes over a leading SQLSTATE, and over the empty error code of a vector that
// holds only warnings); nothing when that is no error or warning code.
std::optional<ISC_STATUS> NextMessageCode(const ISC_STATUS* status, const ISC_STATUS* at)
{
    // Words past the end of the vector read as the end marker, so looking ahead stays inside it.
    auto word = [&](std::size_t k) -> ISC_STATUS {
        const std::size_t i = static_cast<std::size_t>(at - status) + k;
        return i < ISC_STATUS_LENGTH ? status[i] : isc_arg_end;
    };
    std::size_t k = word(0) == isc_arg_sql_state ? 2 : 0;
    // For isc_arg_gds, 0, isc_arg_warning, W this moves k to 2, and W is the code returned.
    if (word(k) == isc_arg_gds && word(k + 1) == 0 && word(k + 2) == isc_arg_warning)
        k += 2;
    if (word(k) != isc_arg_gds && word(k) != isc_arg_warning)
        return std::nullopt;
    return word(k + 1);
}

// Whether the client library has no text for `code`: it then writes the same
// fixed words whatever the arguments, where a message of its own would show them.
bool ClientHasNoText(ISC_STATUS code, const std::string& line)
{
    // A match alone is not proof: a message that consists of its argument could hold the same
    // words.
    if (line != "unknown ISC error " + std::to_string(code))
        return false;
    // The same code is asked for again with a control character as each argument. A text with a
    // placeholder then shows that character and differs from the line, while the library's fixed
    // words come out the same both times.
    static const char probe[] = "\x01";
    const auto arg = reinterpret_cast<ISC_STATUS>(probe);
    const ISC_STATUS vector[] = {isc_arg_gds,    code, isc_arg_string, arg, isc_arg_string, arg, isc_arg_string,
                                 arg, isc_arg_string, arg, isc_arg_string, arg, isc_arg_end};
    std::string buffer(512, '\0');
    const ISC_STATUS* cursor = vector;
    return InterpretNext(buffer, &cursor) > 0 && buffer.c_str() == line;
}

// The line of a code the client library has no text for: its number and the
// failure's SQLSTATE, instead of the library's "unknown ISC error N".
std::string CodeWithoutText(ISC_STATUS code, const std::string& sqlState)
{
    std::string line = "Engine error " + std::to_string(code);
    if (!sqlState.empty())
        line += " (SQLSTATE " + sqlState + ")";
    return line;
}

} // namespace

bool EKDXInterBaseError::HasEngineCode(ISC_STATUS code) const
{
    // Searches the codes copied into the error, so the answer holds even after the thread's vector
    // has been used again.
    return std::find(engineCodes_.begin(), engineCodes_.end(), code) != engineCodes_.end();
}

std::vector<ISC_STATUS> StatusVectorCodes(const ISC_STATUS* status)
{
    std::vector<ISC_STATUS> codes;
    std::size_t i = 0;
    while (i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end) {
        const ISC_STATUS type = status[i];
        // The zero code of a vector that holds only warnings is left out, and so are the warnings,
        // whose type is isc_arg_warning.
        if (type == isc_arg_gds && status[i + 1] != 0)
            codes.push_back(status[i + 1]);
        // An isc_arg_cstring cluster has three words (type, length, address), the others two; a
        // wrong step would read an argument as a type. For isc_arg_gds, isc_dsql_error,
        // isc_arg_gds, isc_sqlerr, isc_arg_number, -206 the result is the two gds codes.
        i += type == isc_arg_cstring ? 3 : 2;
    }
    return codes;
}

std::string StatusVectorSQLState(const ISC_STATUS* status)
{
    if (!ClientEntryTable.fb_sqlstate)
        return {};
    char state[FB_SQLSTATE_SIZE + 1] = {};
    ClientEntryTable.fb_sqlstate(state, status);
    return std::string(state, strnlen(state, FB_SQLSTATE_SIZE));
}

// The pointer stays the same for this thread until ReleaseCurrentStatusVector; after that, earlier
// copies of it must not be used.
ISC_STATUS* CurrentStatusVector()
{
    if (!tlsStatus)
        tlsStatus = std::make_unique<std::array<ISC_STATUS, ISC_STATUS_LENGTH>>();  // zero-filled
    return tlsStatus->data();
}

void ReleaseCurrentStatusVector()
{
    tlsStatus.reset();
}

ErrorMessagePartSet ErrorMessageParts()
{
    std::lock_guard guard(PartsLock());
    return parts;
}

void SetErrorMessageParts(ErrorMessagePartSet value)
{
    std::lock_guard guard(PartsLock());
    parts = value;
}

std::string EngineErrorMessage(int32_t* sqlCode)
{
    ISC_STATUS* status = CurrentStatusVector();
    // Read once, so a change made by another thread cannot mix two layouts in one message.
    const ErrorMessagePartSet want = ErrorMessageParts();
    const auto& api = ClientEntryTable;

    std::string message;
    // Worked out whatever parts are wanted, because the caller's error needs the number too.
    const int32_t code = api.isc_sqlcode(status);
    if (sqlCode)
        *sqlCode = code;

    // The whole buffer is zeroed so that text is always NUL-terminated within it.
    std::string buffer(20480, '\0');
    if (want & empSQLCode)
        message += "SQLCODE: " + std::to_string(code);
    if (want & empSQLMessage) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        api.isc_sql_interprete(static_cast<short>(code), buffer.data(), 512);
        if (want & empSQLCode)
            message += "\r\n";
        message += buffer.c_str();
        AppendPeriod(message);
    }
    if (want & empEngineMessages) {
        if (want & (empSQLCode | empSQLMessage))
            message += "\r\n";
        const ISC_STATUS* cursor = status;
        std::optional<std::string> sqlState;
        for (;;) {
            // The code has to be taken before InterpretNext, which moves the cursor past the
            // cluster it reads.
            const std::optional<ISC_STATUS> next = NextMessageCode(status, cursor);
            ISC_LONG length = InterpretNext(buffer, &cursor);
            if (length <= 0)
                break;
            if (next && ClientHasNoText(*next, buffer.c_str())) {
                // The SQLSTATE is asked for at most once per message, and only when a line has no
                // text of its own.
                if (!sqlState)
                    sqlState = StatusVectorSQLState(status);
                message += CodeWithoutText(*next, *sqlState);
            } else {
                message += buffer.c_str();
            }
            AppendPeriod(message);
            // With the default parts the message is the SQL text, a line break, then each engine
            // line with its period and line break, so it ends in CR LF.
            message += "\r\n";
        }
    }
    return message;
}

EKDXInterBaseError EngineError()
{
    int32_t code = 0;
    std::string message = EngineErrorMessage(&code);
    const ISC_STATUS* status = CurrentStatusVector();
    return EKDXInterBaseError(code, message, StatusVectorCodes(status), StatusVectorSQLState(status));
}

void RaiseEngineError()
{
    throw EngineError();
}

void RaiseClientError(int number, std::initializer_list<FormatArg> args)
{
    // A number outside the table becomes 0: the text is "Unknown error." and the arguments go
    // unused, as it has no placeholder.
    if (number < 0 || number >= ClientErrorCount)
        number = ceUnknownError;
    throw EKDXClientError(number, FormatMessage(ClientErrorMessages[number], args));
}

bool StatusVectorContains(std::initializer_list<ISC_STATUS> codes)
{
    const ISC_STATUS* v = CurrentStatusVector();
    size_t i = 0;
    while (i < ISC_STATUS_LENGTH && v[i] != isc_arg_end) {
        const ISC_STATUS type = v[i];
        // Unlike StatusVectorCodes, this also compares isc_arg_number values, so a search for -206
        // finds an SQLCODE passed as an argument. Warning codes are not compared.
        if (type == isc_arg_gds || type == isc_arg_number) {
            if (i + 1 < ISC_STATUS_LENGTH)
                for (ISC_STATUS c : codes)
                    if (v[i + 1] == c)
                        return true;
            i += 2;
        } else if (type == isc_arg_cstring) {
            i += 3;
        } else {
            i += 2;
        }
    }
    return false;
}

} // namespace qv
