/*
 * Upper-cases 8-bit text byte by byte through 256-entry tables, one per code page, so the length
 * of a text never changes. The two Windows tables start from the ASCII one and override only the
 * bytes that differ. CodepageForCharSet turns a character-set name into the code page that the
 * other functions take, and itself compares names through the ASCII table.
 */
#include "platform/TextCase.h"

#include <array>
#include <utility>

namespace qv {

namespace {

using CaseTable = std::array<unsigned char, 256>;

CaseTable MakeAsciiTable()
{
    CaseTable t{};
    // Bytes other than a to z map to themselves, so a lookup needs no range check: 'a' (97) gives
    // 'A' (65), '1' stays '1'.
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    return t;
}

// Cyrillic: the lower-case block E0-FF maps onto C0-DF; the letters of the other
// Slavic alphabets sit in 80-BF in pairs that do not follow one rule.
CaseTable MakeWin1251Table()
{
    CaseTable t = MakeAsciiTable();
    for (int i = 0xE0; i <= 0xFF; ++i)
        t[i] = static_cast<unsigned char>(i - 0x20);
    // Each pair is lower case, then upper case. The distances vary: 0xA2 to 0xA1 is 1, 0x90 to
    // 0x80 is 16.
    const std::pair<int, int> pairs[] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
        {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2},
        {0xBE, 0xBD},
    };
    for (auto [lower, upper] : pairs)
        t[lower] = static_cast<unsigned char>(upper);
    return t;
}

CaseTable MakeWin1252Table()
{
    CaseTable t = MakeAsciiTable();
    // The range stops before 0xFF, because 0xFF - 0x20 is 0xDF, the sharp s; y diaeresis has its
    // capital at 0x9F instead.
    for (int i = 0xE0; i <= 0xFE; ++i)
        if (i != 0xF7) // division sign
            t[i] = static_cast<unsigned char>(i - 0x20);
    t[0x9A] = 0x8A; // s caron
    t[0x9C] = 0x8C; // oe
    t[0x9E] = 0x8E; // z caron
    t[0xFF] = 0x9F; // y diaeresis
    return t;
}

const CaseTable& TableFor(Codepage cp)
{
    // Built once, on the first call; the returned references stay valid until the program ends.
    static const CaseTable ascii = MakeAsciiTable();
    static const CaseTable win1251 = MakeWin1251Table();
    static const CaseTable win1252 = MakeWin1252Table();
    switch (cp) {
    case Codepage::Win1251: return win1251;
    case Codepage::Win1252: return win1252;
    case Codepage::Ascii: break;
    }
    return ascii;
}

} // namespace

Codepage CodepageForCharSet(std::string_view charSetName)
{
    while (!charSetName.empty() && static_cast<unsigned char>(charSetName.front()) <= ' ')
        charSetName.remove_prefix(1);
    while (!charSetName.empty() && static_cast<unsigned char>(charSetName.back()) <= ' ')
        charSetName.remove_suffix(1);
    const std::string name = UpperCaseAscii(charSetName);
    if (name == "WIN1251")
        return Codepage::Win1251;
    if (name == "WIN1252" || name == "ISO8859_1")
        return Codepage::Win1252;
    return Codepage::Ascii;
}

char UpperChar(char c, Codepage cp)
{
    // A plain char may be signed, so byte 0xE0 would index at -32 without the cast.
    return static_cast<char>(TableFor(cp)[static_cast<unsigned char>(c)]);
}

std::string UpperCase(std::string_view text, Codepage cp)
{
    const CaseTable& t = TableFor(cp);
    std::string r(text);
    for (char& c : r)
        c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return r;
}

std::string UpperCaseAscii(std::string_view text)
{
    return UpperCase(text, Codepage::Ascii);
}

} // namespace qv
