#pragma once
// Which of the server's errors a failure is, told by the engine's own codes (the
// status vector's gds codes), never by the English words of a message: the
// alteration answers a conflict with another transaction, a column its text no
// longer finds, and a text too long for a string, each in its own way.

#include <ibase.h>

#include <exception>
#include <initializer_list>

namespace qv {

// Whether the failure is an engine error that carries one of the codes.
bool HasEngineCode(const std::exception& failure, std::initializer_list<ISC_STATUS> codes);

// Another transaction holds rows this one must change, whichever code the server
// chose (wait or no wait, snapshot or read committed).
bool IsConflict(const std::exception& failure);
// The statement names a column its relations do not have.
bool IsUnknownColumn(const std::exception& failure);
// A value did not fit the string it was cast to.
bool IsTruncation(const std::exception& failure);

} // namespace qv
