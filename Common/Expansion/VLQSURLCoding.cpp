/*
 * Converts text to and from percent-encoded UTF-8, and deletes the first occurrence of a string
 * from plain or attributed text. Decoding is strict: a bad escape or invalid UTF-8 gives no result
 * rather than a partial one.
 */
#include "Common/Expansion/VLQSURLCoding.h"

#include <QByteArray>
#include <QStringDecoder>

QString createURLEncodedString(const QString &string)
{
    // Qt's default set of characters left alone is exactly RFC 3986's unreserved one.
    return QString::fromLatin1(string.toUtf8().toPercentEncoding());
}

std::optional<QString> createURLDecodedString(const QString &string)
{
    // Works on bytes, since one character may span several escapes: "%C3%A9" must be joined before
    // it reads as "é".
    const QByteArray encoded = string.toUtf8();
    QByteArray decoded;
    decoded.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i) != '%') {
            decoded.append(encoded.at(i));
            continue;
        }
        // A percent sign must start an escape of two hexadecimal digits.
        bool ok = false;
        const int byte = i + 2 < encoded.size() ? encoded.mid(i + 1, 2).toInt(&ok, 16) : 0;
        // toInt() alone would accept a sign, as in "%+5", so both digits are checked; ok being
        // true already guarantees that they exist.
        if (!ok || !isxdigit(uchar(encoded.at(i + 1))) || !isxdigit(uchar(encoded.at(i + 2))))
            return std::nullopt;
        decoded.append(char(byte));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end, such as a lone "%C3", an error instead of
    // input awaiting more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(decoded);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString VLQSStringByDeletingFirstOccurenceOfString(const QString &string, const QString &remove)
{
    // An empty string would be found at 0, so it is treated as absent.
    const qsizetype at = remove.isEmpty() ? -1 : string.indexOf(remove);
    if (at < 0)
        return string;
    QString result = string;
    result.remove(at, remove.size());
    return result;
}

platform::AttributedString VLQSAttributedStringByDeletingFirstOccurenceOfString(
    const platform::AttributedString &string, const QString &remove)
{
    // The search uses the bare characters, whose positions also serve as the range to delete from
    // the attributed copy.
    const qsizetype at = remove.isEmpty() ? -1 : string.string().indexOf(remove);
    if (at < 0)
        return string;
    platform::AttributedString result = string;
    result.deleteCharacters({at, remove.size()});
    return result;
}
