#pragma once
// The alteration engine without widgets: the checks on a new view text, the
// privilege restore, and replacing a view that has dependants.

#include "app/ViewCatalogue.h"

namespace qv {

class TViewAlterEngine {
public:
    explicit TViewAlterEngine(TViewCatalogue& catalogue);
    ~TViewAlterEngine();

private:
    TViewCatalogue& catalogue_;
};

} // namespace qv
