#pragma once
// Taking select, insert, update and delete texts apart without a parser: by
// keyword positions and parenthesis counting. Plain functions over 8-bit text,
// no state. Positions are 1-based, 0 meaning "none".
//
// Line breaks may be CR LF or a lone LF (or CR): every routine that looks for
// keywords between blanks treats each of them as a blank.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Upper-cases keywords and unquoted identifiers (ASCII letters only), drops
// comments, turns each run of blanks and line breaks into one blank, separates
// operators with blanks and keeps literals and parameter names as written. The
// result starts with a blank. `macroMarker` is "@" for statements.
std::string NormalizeSQL(std::string_view text, char macroMarker = '@');

// Number of " WHERE " in the text: the first one found ignoring case, later ones
// with exact case.
int WhereCount(std::string_view text);

struct WhereClause {
    std::size_t Start = 0;   // position right after the WHERE keyword
    std::string Condition;   // from Start to the end of the condition
    std::size_t End = 0;     // Start + length of Condition - 1
};
// The n-th WHERE keyword (from 1) and its condition, which ends before a
// parenthesis that closes more than it opened, or before GROUP, PLAN or ORDER.
// Fewer than n WHEREs give {0, "", 0}.
WhereClause GetWhereClause(std::string_view text, int n);

// The top-level FROM clause of a select: `from` is the position of FROM and `to`
// the position just after its last non-blank character. Without a top-level FROM
// both become 0; a text without "SELECT" followed by a blank or "(" leaves them
// as the caller set them.
void GetFromRange(std::string_view text, std::size_t& from, std::size_t& to);

// "Select Count(*) " with the select's FROM clause and its first WHERE condition;
// empty when the text is no select with a FROM clause.
std::string MakeCountQuery(std::string_view select);

// The table an insert, update or delete writes; empty for other statements.
std::string GetModifiedTable(std::string_view text, bool normalized = false);

// The entries of the select's FROM clause, each a table name optionally followed
// by an alias; join syntax is flattened and parenthesized elements are dropped.
std::vector<std::string> GetTablesList(std::string_view select);
// "A a join B b on ..." -> "A a , B b": the helpers of GetTablesList.
std::string JoinsToCommas(std::string_view text);
std::string RemoveParenthesized(std::string_view text);

// The table of the first FROM entry holding a blank followed by `alias`; the
// alias itself when there is none.
std::string AliasToTable(std::string_view select, std::string_view alias);
// "alias.FIELD" with the alias replaced by its table; other names unchanged.
std::string FullFieldName(std::string_view select, std::string_view name);

// One item of an ORDER BY list.
struct OrderByItem {
    std::string Field;
    bool Ascending = true;
    bool operator==(const OrderByItem&) const = default;
};
// The ORDER BY list of a select, in order; no value when it has none.
std::optional<std::vector<OrderByItem>> GetOrderInfo(std::string_view select);

// The select with `condition` added to its WHERE clause, or a WHERE clause
// created before GROUP/ORDER or at the end. When the select already has a
// condition, both are parenthesized so that an OR on either side keeps its meaning.
std::string AddWhereCondition(std::string_view select, std::string_view condition);

} // namespace qv
