#pragma once
// Converts the layer's 8-bit texts (in a connection's character set) to and from
// the windows' Unicode strings. Controls call these once, where a value crosses
// from a dataset to the screen or back.

#include <QString>

#include <string>

namespace qv {

// The codec name for a server character set name ("WIN1251" -> "windows-1251");
// empty when the set carries no conversion of its own (NONE, OCTETS, ASCII).
QString CodecNameOfCharSet(const std::string& charSet);
// Bytes in charSet to Unicode; sets without a codec are read as Latin-1 so no byte is lost.
QString DecodeCharSetText(const std::string& bytes, const std::string& charSet);
QString DecodeCharSetText(const char* bytes, qsizetype size, const std::string& charSet);
// Unicode to bytes in charSet.
std::string EncodeCharSetText(const QString& text, const std::string& charSet);

} // namespace qv
