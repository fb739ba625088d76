/*
 * Turns lines of text such as "user_name=SYSDBA" into the binary parameter blocks the engine takes
 * for attaching to a database or starting a transaction. Each line is split into name and value,
 * the name's place in a table gives the code, and a switch on the code picks how the value is
 * written. An unknown or unsupported name, or a value or block that is too long, raises a client
 * error. The get and set functions work on the same lines before a block is built. No state is
 * kept between calls.
 */
#include "client/ParamBlock.h"

#include "client/KDXError.h"
#include "platform/Conversions.h"
#include "platform/Exceptions.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>

namespace qv {

// The index is the engine's code, so user_name stands at 28. Empty strings hold the places of
// codes that have no name here; removing one would shift the names after it.
const char* const DPBNames[DPBNameCount + 1] = {
    "",
    "cdd_pathname", "allocation", "journal", "page_size", "num_buffers", "buffer_length", "debug",
    "garbage_collect", "verify", "sweep", "enable_journal", "disable_journal", "dbkey_scope",
    "number_of_users", "trace", "no_garbage_collect", "damaged", "license", "sys_user_name",
    "encrypt_key", "activate_shadow", "sweep_interval", "delete_shadow", "force_write", "begin_log",
    "quit_log", "no_reserve", "user_name", "password", "password_enc", "sys_user_name_enc", "interp",
    "online_dump", "old_file_size", "old_num_files", "old_file", "old_start_page", "old_start_seqno",
    "old_start_file", "drop_walfile", "old_dump_id", "wal_backup_dir", "wal_chkptlen", "wal_numbufs",
    "wal_bufsize", "wal_grp_cmt_wait", "lc_messages", "lc_ctype", "cache_manager", "shutdown", "online",
    "shutdown_delay", "reserved", "overwrite", "sec_attach", "disable_wal", "connect_timeout",
    "dummy_packet_interval", "gbak_attach", "sql_role_name", "set_page_buffers", "working_directory",
    "sql_dialect", "set_db_readonly", "set_db_sql_dialect", "gfix_attach", "gstat_attach",
    // Firebird 2 to 5 (consts_pub.h).
    "set_db_charset", "gsec_attach", "address_path", "process_id", "no_db_triggers", "trusted_auth",
    "process_name", "trusted_role", "org_filename", "utf8_filename", "ext_call_depth", "auth_block",
    "client_version", "remote_protocol", "host_name", "os_user", "specific_auth_data", "auth_plugin_list",
    "auth_plugin_name", "config", "nolinger", "reset_icu", "map_attach", "session_time_zone", "set_db_replica",
    "set_bind", "decfloat_round", "decfloat_traps", "clear_map", "upgrade_db", "", "", "parallel_workers",
    "worker_attach", "", "max_blob_cache_size", "max_inline_blob_size",
};

const char* const TPBNames[TPBNameCount + 1] = {
    "",
    "consistency", "concurrency", "shared", "protected", "exclusive", "wait", "nowait", "read", "write",
    "lock_read", "lock_write", "verb_time", "commit_time", "ignore_limbo", "read_committed", "autocommit",
    "rec_version", "no_rec_version", "restart_requests", "no_auto_undo",
    // Firebird 2 to 5.
    "lock_timeout", "read_consistency", "at_snapshot_number", "auto_release_temp_blobid",
};

static_assert(sizeof DPBNames / sizeof DPBNames[0] == DPBNameCount + 1);
static_assert(sizeof TPBNames / sizeof TPBNames[0] == TPBNameCount + 1);

namespace {

// The engine takes a block's length as a signed 16-bit count.
constexpr size_t MaxBlockLength = 32767;
// The length in front of a value is a single byte.
constexpr size_t MaxValueLength = 255;

// Only A to Z change, whatever the locale, so the bytes of other characters pass through.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Line {
    std::string name;   // lower case, prefix removed
    std::string value;  // as written
};

Line SplitLine(const std::string& text, std::string_view prefix)
{
    Line line;
    // Only the first equals sign divides the line, so "password=a=b" has the value "a=b". A line
    // that starts with one is taken whole as the name, which no table entry matches.
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        line.name = Lower(text);
    else {
        line.name = Lower(std::string_view(text).substr(0, eq));
        line.value = text.substr(eq + 1);
    }
    // Removed after lowering the case, so "ISC_DPB_User_Name" and "user_name" give the same name.
    if (line.name.starts_with(prefix))
        line.name.erase(0, prefix.size());
    return line;
}

int Lookup(const char* const* names, int count, const std::string& name)
{
    // Without this test a blank line would match the first gap in the table. Zero means not found.
    if (name.empty())
        return 0;
    for (int i = 1; i <= count; ++i)
        if (name == names[i])
            return i;
    return 0;
}

// A value in `bytes` bytes, least significant first.
void AppendInteger(ParamBlock& block, int code, uint64_t value, int bytes)
{
    block += static_cast<char>(code);
    block += static_cast<char>(bytes);
    // Shifting gives the same bytes on any processor: 20000 in four bytes is 32, 78, 0, 0.
    for (int i = 0; i < bytes; ++i)
        block += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An item that is on or off: a bare name means on.
int FlagValue(const std::string& value)
{
    // "no_db_triggers" alone gives 1, "no_db_triggers=0" gives 0.
    return value.empty() ? 1 : StrToInt(value) & 0xFF;
}


void AppendCounted(ParamBlock& block, int code, const std::string& value, const std::string& paramName)
{
    // Checked before anything is appended, since a size of 256 would become 0 in the length byte.
    // The error names the parameter and the size but not the value, which can be a password.
    if (value.size() > MaxValueLength)
        RaiseClientError(ceParamValueTooLong, {paramName, value.size()});
    block += static_cast<char>(code);
    block += static_cast<char>(value.size());
    block += value;
}

void CheckBlockLength(const ParamBlock& block)
{
    if (block.size() > MaxBlockLength)
        RaiseClientError(ceParamBlockTooLong, {block.size()});
}

} // namespace

ParamBlock BuildDPB(const TStringList& lines)
{
    // An empty list still gives a block of one byte, the version.
    ParamBlock block(1, static_cast<char>(isc_dpb_version1));
    for (const auto& text : lines) {
        const Line line = SplitLine(text, "isc_dpb_");
        const int code = Lookup(DPBNames, DPBNameCount, line.name);
        const std::string paramName = std::string("isc_dpb_") + (code ? DPBNames[code] : "");
        switch (code) {
        case 18: case 19: case 20: case 28: case 29: case 30: case 47: case 48: case 60:
        // process_name, auth_plugin_list, config, session_time_zone, set_bind, decfloat_round, decfloat_traps
        case 74: case 85: case 87: case 91: case 93: case 94: case 95:
            // "user_name=SYSDBA" gives 28, 6 and the six letters.
            AppendCounted(block, code, line.value, paramName);
            break;
        // no_db_triggers, nolinger, reset_icu
        case 72: case 88: case 89:
            AppendInteger(block, code, static_cast<uint64_t>(FlagValue(line.value)), 1);
            break;
        // parallel_workers, max_blob_cache_size, max_inline_blob_size
        case 100: case 103: case 104:
            AppendInteger(block, code, static_cast<uint32_t>(StrToInt(line.value)), 4);
            break;
        case 63: {
            // The dialect travels as its digit's value, not its character.
            if (line.value.empty())
                RaiseClientError(ceParamValueMissing, {paramName});
            // Exactly one digit is accepted: "sql_dialect=3" gives 63, 1, 3.
            if (line.value.size() != 1 || line.value[0] < '0' || line.value[0] > '9')
                throw EConvertError("'" + line.value + "' is not a valid integer value");
            std::string value = line.value;
            value[0] = static_cast<char>(value[0] - '0');
            AppendCounted(block, code, value, paramName);
            break;
        }
        case 5: case 9: case 13: case 17: case 24: case 27: case 57: case 58:
            block += static_cast<char>(code);
            block += static_cast<char>(1);
            block += static_cast<char>(StrToInt(line.value) & 0xFF);
            break;
        // For sweep the byte is isc_dpb_records, whatever value the line has.
        case 10:
            block += static_cast<char>(code);
            block += static_cast<char>(1);
            block += static_cast<char>(isc_dpb_records);
            break;
        case 22:
            // "sweep_interval=20000" gives 22, 4, 32, 78, 0, 0.
            AppendInteger(block, code, static_cast<uint32_t>(StrToInt(line.value)), 4);
            break;
        // These items carry one zero byte; a value on the line is not read.
        case 8: case 16: case 21: case 23: case 25: case 26:
            block += static_cast<char>(code);
            block += static_cast<char>(1);
            block += static_cast<char>(0);
            break;
        case 0:
            // Blank and misspelt lines end here. The call does not return, so control cannot run
            // on into the default case.
            RaiseClientError(ceDPBConstantUnknown, {0});
        default:
            // A name that is in the table but has no case above, such as page_size, is refused by
            // name.
            RaiseClientError(ceDPBConstantNotSupported, {DPBNames[code]});
        }
        CheckBlockLength(block);
    }
    return block;
}

ParamBlock BuildTPB(const TStringList& lines)
{
    // No lines give an empty block, without even the version byte that BuildDPB would write.
    if (lines.empty())
        return {};
    ParamBlock block(1, static_cast<char>(isc_tpb_version3));
    for (const auto& text : lines) {
        Line line;
        if (size_t eq = text.find('='); eq != std::string::npos) {
            line.name = Lower(std::string_view(text).substr(0, eq));
            line.value = text.substr(eq + 1);
        } else {
            line.name = Lower(text);
        }
        if (line.name.starts_with("isc_tpb_"))
            line.name.erase(0, 8);
        const int code = Lookup(TPBNames, TPBNameCount, line.name);
        switch (code) {
        case 10: case 11:
            // Locking needs a table name: "lock_read=EMPLOYEE" gives 10, 8 and the eight letters,
            // while a bare "lock_read" raises an error.
            if (line.value.empty())
                RaiseClientError(ceParamValueMissing, {std::string("isc_tpb_") + TPBNames[code]});
            AppendCounted(block, code, line.value, std::string("isc_tpb_") + TPBNames[code]);
            break;
        case 21:  // lock_timeout: seconds
            // "lock_timeout=10" gives 21, 4, 10, 0, 0, 0.
            AppendInteger(block, code, static_cast<uint32_t>(StrToInt(line.value)), 4);
            break;
        case 23:  // at_snapshot_number: a 64-bit snapshot number
            AppendInteger(block, code, static_cast<uint64_t>(StrToInt64(line.value)), 8);
            break;
        case 12: case 13: case 16: case 19: case 20:
            RaiseClientError(ceTPBConstantNotSupported, {TPBNames[code]});
        case 0:
            RaiseClientError(ceTPBConstantUnknown, {0});
        default:
            // The remaining options are a bare code, and a value after the equals sign is dropped.
            // The lines read_committed, rec_version, nowait add 15, 17, 7 in the order written.
            block += static_cast<char>(code);
        }
        CheckBlockLength(block);
    }
    return block;
}

int FindParamLine(const TStringList& lines, std::string_view name)
{
    if (name.empty())
        return -1;
    const std::string want = Lower(name);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = Lower(lines[i]).find(want);
        // The name may start the line or follow an eight-character prefix such as "isc_dpb_". The
        // first matching line wins.
        if (at == 0 || at == 8)
            return static_cast<int>(i);
    }
    return -1;
}

std::string GetDPBParamValue(const TStringList& lines, int code)
{
    // Codes outside the table and the unnamed gaps in it, such as 98, have no line to look for.
    if (code < 1 || code > DPBNameCount || !*DPBNames[code])
        return {};
    const int i = FindParamLine(lines, DPBNames[code]);
    if (i < 0)
        return {};
    const std::string& line = lines[static_cast<size_t>(i)];
    const size_t eq = line.find('=');
    // A bare name reads as empty, just like a missing line, so a caller cannot tell the two apart
    // here.
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

void SetDPBParamValue(TStringList& lines, int code, const std::string& value)
{
    if (code < 1 || code > DPBNameCount || !*DPBNames[code])
        return;
    const int i = FindParamLine(lines, DPBNames[code]);
    // An empty value removes the line instead of storing a name with nothing after it.
    if (value.empty()) {
        if (i >= 0)
            lines.erase(lines.begin() + i);
        return;
    }
    // The whole line is rebuilt: setting code 28 to "B" turns "isc_dpb_user_name=A" into
    // "user_name=B" at the same position. The value is not checked until BuildDPB reads it.
    std::string line = std::string(DPBNames[code]) + "=" + value;
    if (i >= 0)
        lines[static_cast<size_t>(i)] = std::move(line);
    else
        lines.push_back(std::move(line));
}

} // namespace qv
