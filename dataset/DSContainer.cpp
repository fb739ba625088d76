#include "dataset/DSContainer.h"

namespace qv {

} // namespace qv
