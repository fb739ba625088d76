#pragma once
// Database and transaction parameter blocks built from text lines.
//
// A connection's parameters are lines such as "user_name=SYSDBA" or "lc_ctype=WIN1251";
// a transaction's are lines such as "write" or "read_committed". The engine wants them
// as isc_dpb_* / isc_tpb_* byte strings. Names are matched in lower case, with an
// optional "isc_dpb_" / "isc_tpb_" prefix; values are used as written.
//
// The tables run to the items of Firebird 5 (isc_dpb_max_inline_blob_size, 104;
// isc_tpb_auto_release_temp_blobid, 24), by Firebird's own names and numbers, so
// a line such as "set_bind=int128 to legacy" reaches the server. A server older
// than a connection item ignores it; one older than a transaction item refuses
// the transaction ("invalid format for transaction parameter block").

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Ordered text lines, also read as name=value pairs.
using TStringList = std::vector<std::string>;

constexpr int DPBNameCount = 104;
constexpr int TPBNameCount = 24;
// Index 1..104 / 1..24 is the published code; index 0 and codes Firebird does not
// publish (98, 99, 102) are empty.
extern const char* const DPBNames[DPBNameCount + 1];
extern const char* const TPBNames[TPBNameCount + 1];

// A built block; its bytes' size is the length handed to the engine.
using ParamBlock = std::string;

// Raises client errors 8 and 9 (unsupported / unknown name), 75 to 77 (values or a
// block that cannot be encoded) and EConvertError for a numeric value that is not
// a decimal integer.
ParamBlock BuildDPB(const TStringList& lines);
// Raises client errors 10 and 11, 75 to 77.
ParamBlock BuildTPB(const TStringList& lines);

// Index of the first line that sets the parameter (case-insensitive, with or without
// an 8-character prefix such as "isc_dpb_"), or -1. A prefix match: "password" also
// finds a password_enc line.
int FindParamLine(const TStringList& lines, std::string_view name);
// Value of the DPB parameter with this code (1..DPBNameCount); empty when absent.
std::string GetDPBParamValue(const TStringList& lines, int code);
// Sets the DPB parameter with this code; an empty value removes its line.
void SetDPBParamValue(TStringList& lines, int code, const std::string& value);

// Codes the layer uses by name.
enum DPBCode : int {
    dpbUserName = 28,
    dpbPassword = 29,
    dpbLcCtype = 48,
    dpbSqlRoleName = 60,
    dpbSqlDialect = 63,
    dpbSetBind = 93,
};

} // namespace qv
