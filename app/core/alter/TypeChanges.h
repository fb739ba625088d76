#pragma once
// The column types an alteration changes, told before they are committed.
//
// Redefining a view can change the types of its columns and of the columns of
// every view built on it that the alteration compiles again: a cast written
// differently, or on Firebird 4 and later the same text typed anew (INTEGER
// times NUMERIC(15,2) and a SUM of NUMERIC(18,2) become INT128,
// CURRENT_TIMESTAMP a TIMESTAMP WITH TIME ZONE). A view restored from a
// Firebird 3 backup keeps the types Firebird 3 gave it until it is redefined,
// and then it and its dependants change at once. A program built with a
// Firebird 3 client cannot read INT128, DECFLOAT or zoned columns at all.
//
// The types are read from the catalogue in the alteration's own transaction,
// before its first statement and after its last: a description would show the
// legacy forms the session binds those types to. Nothing is rewritten: a note
// names each column whose type changes, with the old and the new type, and
// where a Firebird 3 client cannot read the new one, the CAST that keeps the old.

#include "app/core/alter/CatalogueReads.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TTypeChanges {
public:
    using TColumns = std::map<std::string, std::vector<TCatalogueReads::TViewColumn>>;

    // Whether a program built with a Firebird 3 client can read a column of the type.
    static bool Firebird3Reads(const TSqlType& type);
    // "[Note]: ..." lines for the columns of `views` (in that order) that both
    // readings hold with different types. `selects` holds each view's select as
    // sent, for the expression a CAST suggestion writes out.
    static std::vector<std::string> Notes(const std::vector<std::string>& views, const TColumns& before,
                                          const TColumns& after, const std::map<std::string, std::string>& selects,
                                          const TServerNames& names);
    // The expressions of a select's list, aliases left out, in order: none where
    // the list holds a star (the positions are the server's) or a top-level UNION
    // types the columns from every branch.
    static std::optional<std::vector<std::string>> SelectExpressions(const std::string& select,
                                                                     const TServerNames& names);
};

} // namespace qv
