/*
 * Converts text by looking up the codec for a Firebird character set and running Qt's decoder or
 * encoder for it. Both directions fall back to Latin-1 under the same conditions, an unlisted name
 * or a codec Qt cannot supply, so they stay a matching pair. The checked conversion uses that
 * pairing: it encodes, decodes again and compares.
 */
#include "platform/CharsetText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cctype>

namespace qv {

namespace {

// Firebird's names for the sets a desktop user meets, and the codec names Qt knows.
struct CharsetName {
    const char* firebird;
    const char* codec;
};
constexpr CharsetName Names[] = {
    {"UTF8", "UTF-8"},           {"UNICODE_FSS", "UTF-8"},    {"WIN1250", "windows-1250"},
    {"WIN1251", "windows-1251"}, {"WIN1252", "windows-1252"}, {"WIN1253", "windows-1253"},
    {"WIN1254", "windows-1254"}, {"WIN1257", "windows-1257"}, {"ISO8859_1", "ISO-8859-1"},
    {"ISO8859_2", "ISO-8859-2"}, {"ISO8859_5", "ISO-8859-5"}, {"ISO8859_15", "ISO-8859-15"},
    {"KOI8R", "KOI8-R"},         {"KOI8U", "KOI8-U"},         {"DOS866", "IBM866"},
};

// Matching ignores letter case, so "win1251" finds the WIN1251 row. Null means the set has no row,
// as with NONE.
const char* CodecFor(std::string_view charset)
{
    std::string upper(charset);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& n : Names)
        if (upper == n.firebird)
            return n.codec;
    return nullptr;
}

} // namespace

bool IsKnownCharset(std::string_view firebirdCharset)
{
    const char* codec = CodecFor(firebirdCharset);
    // A row in the table is not enough, because Qt may lack that codec.
    return codec && QStringDecoder(codec).isValid();
}

QString FromConnectionText(std::string_view bytes, std::string_view firebirdCharset)
{
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (const char* codec = CodecFor(firebirdCharset)) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(data);
    }
    return QString::fromLatin1(data);
}

std::string ToConnectionText(const QString& text, std::string_view firebirdCharset)
{
    QByteArray data;
    if (const char* codec = CodecFor(firebirdCharset)) {
        QStringEncoder encoder(codec);
        if (encoder.isValid())
            data = encoder.encode(text);
        else
            data = text.toLatin1();
    } else {
        data = text.toLatin1();
    }
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

bool ToConnectionTextChecked(const QString& text, std::string_view firebirdCharset, std::string& out, QString* unfit)
{
    std::string bytes = ToConnectionText(text, firebirdCharset);
    if (FromConnectionText(bytes, firebirdCharset) == text) {
        out = std::move(bytes);
        return true;
    }
    // Find the first character that does not survive the trip on its own.
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is one character in two units; tested apart, its halves would be
        // reported as unfit.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, length);
        if (FromConnectionText(ToConnectionText(one, firebirdCharset), firebirdCharset) != one) {
            if (unfit)
                *unfit = one;
            return false;
        }
        i += length;
    }
    // Each character passed alone although the whole text did not, so the call still fails, with
    // an empty unfit.
    if (unfit)
        unfit->clear();
    return false;
}

} // namespace qv
