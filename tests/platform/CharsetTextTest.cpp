// Connection text to Unicode and back, Cyrillic included.
#include "platform/CharsetText.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(CharsetTextTest, ConvertsBothWays)
{
    // The expected text is built as UTF-8 and converted once, so the cases below compare against
    // one QString whatever encoding their own bytes are in.
    const QString privet = QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x81\xD0\xB6");
    struct Case {
        const char* charset;
        std::string bytes;
    };
    // The rows hold the same text in different encodings. The first two share their bytes and
    // differ only in the letter case of the name, so a lookup that minded case would fail the
    // second.
    const Case cases[] = {
        {"WIN1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6"},
        {"win1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6"},
        {"UTF8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x81\xD0\xB6"},
        {"KOI8R", "\xF0\xD2\xC9\xD7\xC5\xD4, \xB3\xD6"},
        {"DOS866", "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xA6"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(IsKnownCharset(c.charset)) << c.charset;
        EXPECT_EQ(FromConnectionText(c.bytes, c.charset), privet) << c.charset;
        EXPECT_EQ(ToConnectionText(privet, c.charset), c.bytes) << c.charset;
    }
}

TEST(CharsetTextTest, UnknownSetsKeepEveryByte)
{
    // Takes in the 256 possible byte values, zero included, so a byte that is dropped or merged
    // with another on the way through QString breaks the comparison.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (const char* charset : {"NONE", "OCTETS", ""}) {
        EXPECT_FALSE(IsKnownCharset(charset));
        EXPECT_EQ(ToConnectionText(FromConnectionText(all, charset), charset), all) << charset;
    }
    // A character WIN1251 cannot hold does not pass as something else silently.
    EXPECT_EQ(ToConnectionText(QString::fromUtf8("\xE2\x82\xAC" "x\xE4\xB8\xAD"), "WIN1251").substr(1), "x\x1A");
}

TEST(CharsetTextTest, CheckedConversionNamesTheFirstCharacterThatDoesNotFit)
{
    struct Case {
        const char* text;  // UTF-8
        const char* charset;
        bool fits;
        // The first character that does not fit, as UTF-8, or empty when the text fits.
        const char* unfit;
    };
    const Case cases[] = {
        {"\xD0\x81\xD0\xB6 'x'", "WIN1251", true, ""},
        {"ab\xE4\xB8\xAD" "c\xE2\x98\x83", "WIN1251", false, "\xE4\xB8\xAD"},  // CJK first, then a snowman
        {"\xF0\x9F\x98\x80", "WIN1251", false, "\xF0\x9F\x98\x80"},            // a surrogate pair is one character
        {"\xD0\x81", "NONE", false, "\xD0\x81"},                               // NONE holds Latin-1 only
        {"\xF0\x9F\x98\x80", "UTF8", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value: a failed conversion must leave the output as it was, with no converted
        // part of the text left in it.
        std::string out = "untouched";
        QString unfit;
        EXPECT_EQ(ToConnectionTextChecked(QString::fromUtf8(c.text), c.charset, out, &unfit), c.fits);
        EXPECT_EQ(unfit, QString::fromUtf8(c.unfit));
        // A successful result is checked by converting it back, so the table needs no expected
        // bytes.
        if (c.fits)
            EXPECT_EQ(FromConnectionText(out, c.charset), QString::fromUtf8(c.text));
        else
            EXPECT_EQ(out, "untouched");
    }
}
