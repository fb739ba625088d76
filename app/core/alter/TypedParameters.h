#pragma once
// Routines typed by a view's columns (TYPE OF COLUMN in procedure and function
// parameters and return values, packaged routines too) point to the column's
// domain. Where an alteration leaves such a domain without a field (an
// expression column that becomes a plain one, a view given a stand-in), the
// server deletes it at the commit and counts no routine against it: the
// routines are left typed by a domain that is gone and cannot be run. The
// guard refuses that, naming each routine and parameter.

#include "app/core/alter/CatalogueReads.h"

#include <set>
#include <string>
#include <vector>

namespace qv {

class TTypedParameters {
public:
    // Before the first change: what is typed by a column of these relations, and
    // which of its domains a field has.
    TTypedParameters(TCatalogueReads& reads, const std::vector<std::string>& relations);
    // Before the commit: one error line for each parameter whose domain no field
    // has any more, but for the routines in `redefined` (which get their own
    // definitions in the same transaction).
    std::vector<std::string> Orphans(TCatalogueReads& reads, const std::set<std::string>& redefined = {}) const;

private:
    std::vector<TCatalogueReads::TTypedParameter> parameters_;
    std::set<std::string> inUse_;
};

} // namespace qv
