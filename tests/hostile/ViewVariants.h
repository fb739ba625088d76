#pragma once
// New texts for a view that a DBA might write and that keep what every
// dependant reads: the same select with "WHERE 1 = 1" added, a column added at
// the end, the columns in reverse order. Built from the view's stored select
// by finding its clauses at the top level through the SQL lexer (strings,
// quoted names, comments and parentheses passed over), never by matching text.

#include "sql/ServerNames.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct TViewFacts {
    std::string Name;
    std::vector<std::string> Columns;  // in order
    std::string Select;                // RDB$VIEW_SOURCE
};

// "CREATE VIEW name (columns) AS" and the select, on lines of their own so that a
// comment at the end of the select cannot swallow anything.
std::string ViewText(const TServerNames& names, const std::string& view, const std::vector<std::string>& columns,
                     const std::string& select);

// The select with "1 = 1 AND" after its first query's top-level WHERE, or
// "WHERE 1 = 1" where that query's clauses after FROM begin; none when the text
// has no top-level SELECT ... FROM.
std::optional<std::string> WithWhereOneEqualsOne(const std::string& select);
// The select with ", 0" at the end of the select list of every query of a
// UNION; none as above.
std::optional<std::string> WithColumnAtEnd(const std::string& select);
// Whether the select ends with WITH CHECK OPTION (it cannot be read from as a
// derived table then).
bool HasCheckOption(const std::string& select);

// The variants of a view, each a whole CREATE VIEW text, with a label.
struct TVariant {
    std::string Label;  // "where 1 = 1", "added column", "reversed columns"
    std::string Text;
};
std::vector<TVariant> Variants(const TServerNames& names, const TViewFacts& view);

// The column a variant adds.
constexpr const char* AddedColumn = "QV_ADDED";

} // namespace qv::test
