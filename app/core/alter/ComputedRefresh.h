#pragma once
// Tables' computed fields that read what an alteration redefines keep the type
// they were given when they were last compiled: a field computed from a view's
// column whose type changes would go on returning the old type. Within the
// alteration's transaction, each such field whose read column changed its type
// is compiled again from its own text (as the window's "Refresh stale" does), and
// so is a computed field that reads one of those in turn.

#include "app/core/alter/CatalogueReads.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv {

class TAlterSession;

class TComputedRefresh {
public:
    // Before the first change: the computed fields that read these relations
    // (directly), and the types of what they read. `viewDomains`: the implicit
    // domains of those relations' own expression columns, which are no table's.
    TComputedRefresh(TCatalogueReads& reads, const std::vector<std::string>& relations,
                     const std::set<std::string>& viewDomains);

    // The tables of the computed fields this may compile again.
    std::vector<std::string> Tables() const;
    // After the redefinitions: compiles every field that went stale, in the
    // session; gives the implicit domains the refreshed fields had (their rows change).
    std::set<std::string> Refresh(TAlterSession& session);

private:
    using TReads = std::vector<TCatalogueReads::TComputedRead>;
    using TTypes = std::map<std::string, std::vector<TCatalogueReads::TTypedColumn>>;
    static std::vector<std::string> ReadRelations(const TReads& uses);

    TCatalogueReads& reads_;
    TReads uses_;
    TTypes before_;
};

} // namespace qv
