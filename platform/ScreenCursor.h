#pragma once
// The busy cursor: long operations of the database-access layer show a cursor
// shape and restore the previous one on every path, failures included.
//
// The layer does not know the window system: it calls a push/pop pair that the
// program with windows installs (Qt's override cursor); a headless program
// leaves the pair empty and nothing happens. Pushes and pops always pair up, so
// the hook may keep a plain stack.

#include <cstdint>
#include <functional>

namespace qv {

// Cursor shape ids as the datasets' SQLScreenCursor holds them.
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crAppStart = -19;

using TScreenCursorPush = std::function<void(TCursor shape)>;
using TScreenCursorPop = std::function<void()>;

// Installs the pair; two empty functions remove it. Install it before any
// guard lives (at program start), never while one does.
void SetScreenCursorHooks(TScreenCursorPush push, TScreenCursorPop pop);
bool ScreenCursorHooked();

// Shows a shape for the life of the guard.
class TScreenCursor {
public:
    explicit TScreenCursor(TCursor shape);
    ~TScreenCursor();
    TScreenCursor(const TScreenCursor&) = delete;
    TScreenCursor& operator=(const TScreenCursor&) = delete;

private:
    bool pushed_ = false;
};

} // namespace qv
