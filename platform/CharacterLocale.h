#pragma once
// The C library's character set made UTF-8 for the programs, whatever the
// user's locale says.
//
// Qt 6 reads and writes file names, arguments and terminal text as UTF-8 on
// every Unix locale, but the libraries below it follow the C library's
// LC_CTYPE: the Firebird client converts a database's file name from that set
// before the engine opens it, so under the C locale (a session without LANG, as
// after `su -`) a path with a non-ASCII letter fails with "Cannot transliterate
// character between character sets". Setting LC_CTYPE alone to a UTF-8 locale
// makes both sides agree and leaves numbers, dates and messages to the user's
// locale (newer Qt versions do the same in the application object).

#include <string>

namespace qv {

// After the application object (which applies the user's locale): LC_CTYPE
// becomes a UTF-8 locale unless it is one already (the user's set, else
// C.UTF-8). Returns the name of the locale LC_CTYPE then has, empty when the
// system has no UTF-8 locale at all (LC_CTYPE is then left as it was).
std::string UseUtf8CharacterType();

// The UTF-8 locale a child process is given so that what it reads and writes
// does not depend on the caller's locale (isql-fb's input through libedit, the
// engine's file names): "C.UTF-8".
extern const char* const Utf8ChildLocale;

} // namespace qv
