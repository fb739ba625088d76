/*
 * Converts text between the 8-bit character sets of a server connection and Qt's Unicode strings.
 * Both directions first turn the server's set name into a codec name through one table, then hand
 * the bytes or the text to Qt's converters. Where the table has no entry, or Qt cannot supply the
 * codec, both fall back to Latin-1.
 */
#include "platform/widgets/CharSetText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cctype>
#include <map>

namespace qv {

namespace {

std::string Upper(std::string text)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace

QString CodecNameOfCharSet(const std::string& charSet)
{
    static const std::map<std::string, QString> names = {
        {"UTF8", "UTF-8"},          {"UNICODE_FSS", "UTF-8"},   {"WIN1250", "windows-1250"},
        {"WIN1251", "windows-1251"}, {"WIN1252", "windows-1252"}, {"WIN1253", "windows-1253"},
        {"WIN1254", "windows-1254"}, {"WIN1255", "windows-1255"}, {"WIN1256", "windows-1256"},
        {"WIN1257", "windows-1257"}, {"WIN1258", "windows-1258"}, {"ISO8859_1", "ISO-8859-1"},
        {"ISO8859_2", "ISO-8859-2"}, {"ISO8859_5", "ISO-8859-5"}, {"ISO8859_15", "ISO-8859-15"},
        {"KOI8R", "KOI8-R"},        {"KOI8U", "KOI8-U"},        {"DOS866", "IBM866"},
        {"DOS437", "IBM437"},       {"DOS850", "IBM850"},       {"DOS852", "IBM852"},
        {"SJIS_0208", "Shift_JIS"}, {"EUCJ_0208", "EUC-JP"},    {"CYRL", "KOI8-R"},
    };
    // Table keys are upper case, so "win1251" becomes "WIN1251" and finds "windows-1251".
    auto found = names.find(Upper(charSet));
    return found == names.end() ? QString() : found->second;
}

QString DecodeCharSetText(const char* bytes, qsizetype size, const std::string& charSet)
{
    const QString codec = CodecNameOfCharSet(charSet);
    if (codec.isEmpty())
        return QString::fromLatin1(bytes, size);
    QStringDecoder decoder(codec.toLatin1().constData());
    // Which codecs exist depends on how Qt was built, so a name found in the table can still give
    // an invalid decoder.
    if (!decoder.isValid())
        return QString::fromLatin1(bytes, size);
    return decoder.decode(QByteArrayView(bytes, size));
}

QString DecodeCharSetText(const std::string& bytes, const std::string& charSet)
{
    return DecodeCharSetText(bytes.data(), static_cast<qsizetype>(bytes.size()), charSet);
}

std::string EncodeCharSetText(const QString& text, const std::string& charSet)
{
    const QString codec = CodecNameOfCharSet(charSet);
    QByteArray bytes;
    if (codec.isEmpty()) {
        bytes = text.toLatin1();
    } else {
        QStringEncoder encoder(codec.toLatin1().constData());
        bytes = encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
    }
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace qv
