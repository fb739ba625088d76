#pragma once
// The stars of a stored view text written out as the columns they stood for.
//
// The server expands `*` and `alias.*` by position when it compiles a view, so a
// view built on another that is compiled again from its own text after that
// other one's columns moved (or were added) reads different columns under the
// same names: success, then wrong data. Before such a dependant is defined again,
// every star of its text that stands for a relation whose column list the
// alteration changes is written out as that relation's columns as they were, by
// name; the server then resolves them by name against the new definition. Stars
// over anything else (tables, relations the alteration leaves alone, derived
// tables and common table expressions, whose own stars are written out where
// they stand) stay as written.
//
// The text is read through the SQL lexer, query by query: each select list's
// stars and its FROM clause's sources (relations, procedures, derived tables,
// joins, with their aliases); selects in unions, subqueries, derived tables and
// common table expressions alike.

#include "sql/ServerNames.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TStarExpansion {
public:
    // The columns, in position order, of each relation (as the server stores
    // its name) whose column list changes.
    using TColumns = std::map<std::string, std::vector<std::string>>;

    struct TResult {
        std::string text;                   // the text, its stars over those relations written out
        bool changed = false;               // some star was written out
        std::vector<std::string> problems;  // stars that cannot be written out by name, and why
    };

    static TResult WriteOut(std::string_view text, const TColumns& changed, const TServerNames& names);
};

} // namespace qv
