#include "dataset/pKDXDataSet.h"

namespace qv {

TpKDXDataSet::TpKDXDataSet() = default;
TpKDXDataSet::~TpKDXDataSet() = default;

void TpKDXDataSet::TellContainer(TKindDataSetEvent) {}

void TpKDXDataSet::TellContainerError(TKindDataSetError, EDatabaseError&, TDataAction&) {}

} // namespace qv
