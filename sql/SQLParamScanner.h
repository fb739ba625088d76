#pragma once
// The parameter scanner: turns a statement text written with named parameters
// (":NAME", "?NAME", ':"Any Name"') and macros ("@NAME", "@NAME%default",
// "@NAME%#quoted default") into what the server understands, and the two
// rewrites made before each prepare: macro substitution and turning a
// comparison with a NULL parameter into IS NULL.
//
// These are pure text passes; the statement keeps the parameter areas and
// decides when to run them. Markers inside string literals (q'{...}' too),
// quoted identifiers and comments of either form are not parameters, and
// neither is ":NAME" inside a PSQL body (EXECUTE BLOCK, a procedure's, a
// trigger's...): a variable there, left as written. The SQL lexer says which
// is which.

#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class ScanMode {
    List,    // the text keeps every name after its marker: builds the parameter list
    Execute, // parameters become bare "?" markers: the text to prepare
};

struct ScannedName {
    std::string Name;          // as written, without quotes; a macro's without "@" and default
    bool IsMacro = false;
    bool Quoted = false;       // written between double quotes
    std::string Default;       // a macro's default value, without the leading "#"
    bool MacroQuoted = false;  // the default began with "#": the value goes between single quotes
};

struct ScanResult {
    std::string Text;                 // the output text
    std::vector<ScannedName> Names;   // every parameter and macro occurrence, in text order
    // The parameter names in order, one per "?" of an Execute-mode text.
    std::vector<std::string> ParamNames() const;
};

// The scanning pass over a normalized text. Raises EKDXClientError 51
// (ceSQLParseError) with "EOF in comment detected", "EOF in string detected" or
// "Parameter name expected".
ScanResult ScanSQLParams(std::string_view text, ScanMode mode);

// One macro of the parameter list with its current value as text.
struct MacroValue {
    std::string Name;
    bool Quoted = false;
    std::string Value;
};

// Replaces "@NAME" followed by a blank, "#" or "%" (the whole token, up to and
// including the next blank) by a blank, the value (between single quotes when
// Quoted) and a blank. Of each name the first occurrence is found ignoring
// case, each later one only as "@" and the upper-cased name. Values are
// inserted as they are, never searched for macros themselves; the first macro
// of a name gives its value. A text without "@" is returned unchanged. Raises
// EKDXClientError 78 (ceSQLTextTooLong) when the values would make the text
// longer than 1 MB (or than it is as written, if that is longer).
std::string SubstituteMacros(std::string_view text, const std::vector<MacroValue>& macros);

// In every WHERE condition, "= :NAME " and "= ?NAME " of each parameter in
// `nullParams` become " IS NULL ". A pass over a condition stops at the first
// such comparison preceded by "<", ">" or "!", so "<=", ">=" and "!=" are never
// rewritten. Dialect 3 also rewrites the forms with a double quote after the marker.
// A blank is added after each condition. Runs in time proportional to the text.
std::string RewriteNulls(std::string_view text, const std::vector<std::string>& nullParams, int dialect);

} // namespace qv
