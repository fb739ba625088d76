#include "app/ViewCatalogue.h"

namespace qv {

} // namespace qv
