#pragma once
// The statement the windows use: events around execution, a retry hook for
// failures, and reading text blobs of the current row.

#include "client/KDXError.h"
#include "platform/DataSet.h"
#include "sql/KDXQuery.h"

#include <functional>
#include <string>

namespace qv {

class TpKDXQuery;
using TKDXQueryErrorEvent = std::function<void(TpKDXQuery& query, EKDXError& error, TDataAction& action)>;

class TpKDXQuery : public TKDXQuery {
public:
    std::string Description;
    std::function<void(TpKDXQuery&)> BeforeExecute;
    std::function<void(TpKDXQuery&)> AfterExecute;
    TKDXQueryErrorEvent OnExecuteError;

    // Runs the events around execution; on a failure OnExecuteError chooses to
    // fail (raise), abort (silently) or retry.
    void ExecQuery() override;
    // The text blob of a column of the current row, as lines; false when there is
    // no such text blob or it cannot be read.
    bool ReadTextBlob(const std::string& column, TStringList* lines);
    std::string TextBlobAsString(const std::string& column);
};

} // namespace qv
