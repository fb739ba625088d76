#pragma once
// Dataset containers: one place that receives the steps and errors of many
// extended datasets, chained under master containers, and user events sent to
// datasets by name.

#include "platform/DataSet.h"

namespace qv {

enum TKindDataSetEvent {
    kdeBeforeOpen, kdeAfterOpen, kdeBeforeClose, kdeAfterClose,
    kdeBeforeInsert, kdeAfterInsert, kdeBeforeEdit, kdeAfterEdit,
    kdeBeforePost, kdeAfterPost, kdeBeforeCancel, kdeAfterCancel,
    kdeBeforeDelete, kdeAfterDelete, kdeBeforeScroll, kdeAfterScroll,
    kdeNewRecord, kdeCalcFields
};
enum TKindDataSetError { kdeEditError, kdePostError, kdeDeleteError };

class TDataSetsContainer;

} // namespace qv
