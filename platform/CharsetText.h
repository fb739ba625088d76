#pragma once
// The one place where text crosses between a connection's character set and
// Unicode. The layer keeps every value as bytes in the connection's character
// set; windows convert once, here, when they show or take text.

#include <QString>

#include <string>
#include <string_view>

namespace qv {

// Whether the Firebird character set (WIN1251, UTF8, NONE ...) has a converter.
bool IsKnownCharset(std::string_view firebirdCharset);
// Bytes in the connection's character set to Unicode. NONE and unknown sets are
// read as Latin-1, so every byte survives a round trip.
QString FromConnectionText(std::string_view bytes, std::string_view firebirdCharset);
// Unicode to bytes in the connection's character set; a character the set cannot
// hold becomes the substitute byte 0x1A (not "?", which SQL would read as a marker).
std::string ToConnectionText(const QString& text, std::string_view firebirdCharset);
// The same for text that is written back: false when the set cannot hold every
// character, with the first one that does not fit in unfit; out is then untouched.
bool ToConnectionTextChecked(const QString& text, std::string_view firebirdCharset, std::string& out,
                             QString* unfit = nullptr);

} // namespace qv
