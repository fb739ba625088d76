#pragma once
// Several views redefined in one alteration, from an isql-style file: renaming a
// column that views built on the view use, or changing a type along a chain of
// views, needs several definitions changed together, and each one alone would
// lose a field the next one still uses.
//
// This unit reads the file (its statements and the views they define); the
// alteration itself is the engine's, a single view being a set of one (see
// TAlterInOne for what it checks and in which order it defines the views).

#include "app/core/ViewAlterEngine.h"

#include <string>
#include <vector>

namespace qv {

class TViewSetAlteration {
public:
    explicit TViewSetAlteration(TViewAlterEngine& engine);

    using TViewText = qv::TViewText;
    using TSetOutcome = TViewAlterEngine::TSetOutcome;

    // One statement of an isql script, and the line it starts on.
    struct TStatement {
        std::string text;
        int line = 1;
    };
    // The statements of an isql script: each ends with ";" or with the terminator
    // a SET TERM statement chose; a terminator inside a literal, a quoted name or
    // a comment does not end one. SET TERM statements themselves, and statements
    // that hold nothing but comments, are left out.
    static std::vector<TStatement> SplitScript(const std::string& script);
    // The views of the statements as a set; it fails with an error line for each
    // statement that is not a CREATE VIEW statement (naming its line).
    static TOutcomeOf<std::vector<TViewText>> ViewTexts(const std::vector<TStatement>& statements, int dialect);

    TSetOutcome Apply(const std::vector<TViewText>& set);

private:
    TViewAlterEngine& engine_;
};

} // namespace qv
