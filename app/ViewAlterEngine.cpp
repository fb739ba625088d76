#include "app/ViewAlterEngine.h"

namespace qv {

TViewAlterEngine::TViewAlterEngine(TViewCatalogue& catalogue) : catalogue_(catalogue) {}
TViewAlterEngine::~TViewAlterEngine() = default;

} // namespace qv
