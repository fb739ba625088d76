#pragma once
// Upper-casing of 8-bit text by code page, with fixed tables: the result never
// depends on the process locale. The connection's character set picks the table.

#include <string>
#include <string_view>

namespace qv {

// How 8-bit text is upper-cased. Ascii leaves every byte above 127 alone, which is
// also the safe choice for multi-byte character sets such as UTF8.
enum class Codepage { Ascii, Win1251, Win1252 };

// Code page for a connection character-set name ("WIN1251", "ISO8859_1", ...);
// unknown names give Ascii.
Codepage CodepageForCharSet(std::string_view charSetName);

char UpperChar(char c, Codepage cp = Codepage::Win1251);
std::string UpperCase(std::string_view text, Codepage cp = Codepage::Win1251);
// Upper-cases the ASCII letters only.
std::string UpperCaseAscii(std::string_view text);
} // namespace qv
