#pragma once
// How the core answers the window, the command line and the tests: one outcome
// type for every public operation that can fail, so a front end reads the verdict,
// the error list, the message and the notes the same way everywhere and decides
// itself how to show them (a list and a box, standard error, JSON).
//
// Inside the core failures are exceptions, as the database layer raises them;
// they become outcomes where a public operation returns. The engine's and the
// catalogue's long-standing operations (RecompileView, CheckDroppedFields,
// GetViewDDL, ...) keep their own forms: the window and the tests call them so.

#include "sql/StdFuncs.h"

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

struct TOutcome {
    bool Succeeded = false;
    // The error list's lines, shown as they are; empty when the message says it all.
    std::vector<std::string> ErrorLines;
    // The verdict line of an alteration ("Can't alter view V"), or the failure's text.
    std::string Message;
    // "[Note]: ..." lines, shown whatever the verdict.
    std::vector<std::string> Notes;

    explicit operator bool() const { return Succeeded; }

    static TOutcome Done()
    {
        TOutcome outcome;
        outcome.Succeeded = true;
        return outcome;
    }
    static TOutcome Failed(std::string message)
    {
        TOutcome outcome;
        outcome.Message = std::move(message);
        return outcome;
    }
};

// An outcome with the value the operation gives when it succeeds.
template <class T>
struct TOutcomeOf : TOutcome {
    T Value{};
};

// Runs `work` and gives its result as an outcome; an error it raises becomes a
// failure whose message is the error's text.
template <class F>
auto Attempt(F&& work)
{
    using TValue = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<TValue>) {
        try {
            work();
            return TOutcome::Done();
        } catch (const std::exception& e) {
            return TOutcome::Failed(e.what());
        }
    } else {
        TOutcomeOf<TValue> outcome;
        try {
            outcome.Value = work();
            outcome.Succeeded = true;
        } catch (const std::exception& e) {
            outcome.Message = e.what();
        }
        return outcome;
    }
}

// The lines of an error text as the error list shows them: every line break
// (CR LF, CR or LF) starts a line, so a break at the end leaves an empty last
// line, and an empty text is one empty line.
inline std::vector<std::string> ErrorListLines(std::string_view text)
{
    std::vector<std::string> lines = SplitLines(text);
    if (text.empty() || text.back() == '\r' || text.back() == '\n')
        lines.emplace_back();
    return lines;
}

} // namespace qv
