#include "platform/ScreenCursor.h"

#include <utility>

namespace qv {

namespace {

struct THooks {
    TScreenCursorPush push;
    TScreenCursorPop pop;
};

THooks& Hooks()
{
    static THooks hooks;
    return hooks;
}

} // namespace

void SetScreenCursorHooks(TScreenCursorPush push, TScreenCursorPop pop)
{
    Hooks() = THooks{std::move(push), std::move(pop)};
}

bool ScreenCursorHooked() { return Hooks().push && Hooks().pop; }

TScreenCursor::TScreenCursor(TCursor shape)
{
    if (!ScreenCursorHooked())
        return;
    Hooks().push(shape);
    pushed_ = true;
}

TScreenCursor::~TScreenCursor()
{
    if (!pushed_ || !Hooks().pop)
        return;
    try {
        Hooks().pop();
    } catch (...) {
        // Restoring a cursor must not turn into a second failure while unwinding.
    }
}

} // namespace qv
