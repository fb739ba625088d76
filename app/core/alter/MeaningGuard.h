#pragma once
// What each dependant the alteration defines again (a view built on a view it
// redefines, a view dropped and created again) means: its columns by name and in
// order, and for each column taken as it is from a relation, which column of
// which relation that is. Read before the first change and again before the
// commit; any difference was not meant (the dependants keep their own texts,
// their stars written out by name), and refuses the alteration with a line
// naming the dependant.
//
// Types are left out: a dependant's column follows the type of the column it
// reads, which is what an alteration that changes a type means to do.

#include "app/core/alter/CatalogueReads.h"

#include <map>
#include <string>
#include <vector>

namespace qv {

class TMeaningGuard {
public:
    using TColumns = std::map<std::string, std::vector<TCatalogueReads::TColumn>>;
    // The dependants' columns as they are before the first change.
    explicit TMeaningGuard(TColumns before) : before_(std::move(before)) {}
    std::vector<std::string> Dependants() const;
    // One error line for each dependant whose columns are not what they were.
    std::vector<std::string> Differences(const TColumns& now) const;

private:
    TColumns before_;
};

} // namespace qv
