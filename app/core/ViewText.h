#pragma once
// What the engine reads from a view text before the server sees it.
//
// - Bytes the text cannot hold: a NUL byte would end the text the client library
//   sends (the server would store a shortened definition), and bytes that are not
//   UTF-8 on a UTF8 connection would be stored as replacement characters. Both
//   are refused with the place of the first offending byte.
// - The names a select reads: the server records what a view reads in a
//   subquery only when the definition is committed, so the circular-definition
//   check takes those names from the text itself (after FROM and JOIN and after
//   each comma of a FROM list, in every subquery). A name found there that is
//   not a relation or a procedure simply leads nowhere.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TTextFault {
    size_t offset = 0;  // of the offending byte, from 0
    int line = 1;       // 1-based
    int column = 1;     // 1-based, in characters of the valid text before it
    bool nul = false;   // a NUL byte; otherwise bytes that are not UTF-8
};

// The first NUL byte, or for UTF8 and UNICODE_FSS the first byte that does not
// start or continue a valid UTF-8 sequence (overlong forms and surrogates included).
std::optional<TTextFault> FindTextFault(std::string_view text, std::string_view charset);
// "The new text of view V holds a NUL byte at line 2, column 5 (byte 17)" and
// "... is not valid UTF-8 at ...". `what` names the text ("The new text of view V").
std::string TextFaultMessage(const TTextFault& fault, const std::string& what);

// The header of a view definition (CREATE VIEW, CREATE OR ALTER VIEW, RECREATE
// VIEW or ALTER VIEW): the view's name, its column list as the server stores the
// names (unquoted upper-cased, quoted as written), and the select after AS
// without a trailing WITH CHECK OPTION. Nothing when the text does not start
// with one of those and a name; not complete when what follows the name is not
// "[(columns)] AS". Offsets are of the text.
struct TViewHeader {
    size_t start = 0;                // where the header's first word begins (after blanks and comments)
    std::string name;                // the view's, as the server stores it
    size_t nameStart = 0, nameEnd = 0;  // the name as written
    bool complete = false;
    bool hasColumnList = false;
    std::vector<std::string> columns;
    size_t selectStart = 0;  // offset of the select in the text
    std::string select;
};
std::optional<TViewHeader> ParseViewHeader(std::string_view text, int dialect);
// A view's select without a trailing WITH CHECK OPTION (which belongs to the view).
std::string WithoutCheckOption(std::string_view select, int dialect);

// The relation and procedure names a select (or a whole CREATE VIEW text) reads,
// as the server stores them: unquoted names upper-cased, quoted names as written
// (dialect 3). Names of common table expressions are left out. Literals,
// comments and the FROM of EXTRACT, SUBSTRING, TRIM and OVERLAY are skipped.
std::vector<std::string> NamesRead(std::string_view text, int dialect);

// The names a text writes anywhere (identifiers as the server stores them:
// unquoted upper-cased, quoted as written), and whether a select list takes a
// star (`*` or `alias.*`): what the circular walk takes for the columns a new
// text reads of a table, which the server records only once it is committed.
struct TNamesWritten {
    std::set<std::string> names;
    bool star = false;
};
TNamesWritten NamesWritten(std::string_view text, int dialect);

} // namespace qv
