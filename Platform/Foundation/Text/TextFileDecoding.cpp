/*
 * Turns the bytes of a text file into a QString through ICU. The entry points differ in how they
 * choose an encoding and whether they strip a byte-order mark; the conversion itself happens in
 * convert(), which gives the whole text or nothing. Each conversion opens its own converter, so
 * calls share no changing state.
 */
#include "Platform/Foundation/Text/TextFileDecoding.h"

#include <QByteArrayView>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <limits>
#include <memory>

namespace platform {

const QString TextFileDecoding::ErrorDomain = QStringLiteral("TextFileDecodingErrorDomain");

namespace {

// Lets unique_ptr close the converter on every return path.
struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// Converts with ICU's converter of that name, stopping at the first byte sequence it cannot map.
std::optional<QString> convert(const char *name, const char *bytes, qint64 size, Error *error)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        Error::set(error,
            Error(TextFileDecoding::ErrorDomain, TextFileDecoding::ConverterUnavailable,
                QStringLiteral("No converter for %1.").arg(QLatin1String(name))));
        return std::nullopt;
    }
    // The limit itself is refused because the buffer needs size + 1 units: at 2147483647 bytes
    // that count would overflow int32_t.
    if (size >= std::numeric_limits<int32_t>::max()) {
        Error::set(error,
            Error(TextFileDecoding::ErrorDomain, TextFileDecoding::InvalidEncodedText,
                QStringLiteral("The text is too long.")));
        return std::nullopt;
    }
    // ICU's default callback puts U+FFFD in place of bad bytes and reports success; stopping makes
    // them an error.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // At most one UTF-16 unit per byte for these encodings, plus room for the terminator.
    QString text(qsizetype(size) + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(
        converter.get(), reinterpret_cast<UChar *>(text.data()), int32_t(text.size()), bytes, int32_t(size), &status);
    // One check covers both calls above, since ICU functions do nothing when handed a failed
    // status.
    if (U_FAILURE(status)) {
        Error::set(error,
            Error(TextFileDecoding::ErrorDomain, TextFileDecoding::InvalidEncodedText,
                QStringLiteral("The text is not valid %1.").arg(QLatin1String(name))));
        return std::nullopt;
    }
    // The length leaves out the terminator: "é" in UTF-8 is 2 bytes, gets a buffer of 3 units and
    // is cut to 1.
    text.truncate(length);
    return text;
}

bool startsWith(const QByteArray &data, QByteArrayView mark)
{
    return data.startsWith(mark);
}

} // namespace

std::optional<QString> TextFileDecoding::utf8(const QByteArray &data, Error *error)
{
    const qsizetype skip = startsWith(data, "\xEF\xBB\xBF") ? 3 : 0;
    // The detailed error is dropped, so any failure here is reported as InvalidUtf8.
    std::optional<QString> text = convert("UTF-8", data.constData() + skip, data.size() - skip, nullptr);
    if (!text)
        Error::set(error, Error(ErrorDomain, InvalidUtf8, QStringLiteral("The text is not valid UTF-8.")));
    return text;
}

std::optional<QString> TextFileDecoding::byByteOrderMark(const QByteArray &data, Error *error)
{
    struct Mark
    {
        QByteArrayView bytes;
        const char *encoding;
    };
    // Lengths are explicit because two marks contain zero bytes, where a view of the bare literal
    // would end.
    static const Mark marks[] = {
        {QByteArrayView("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
        {QByteArrayView("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
        {QByteArrayView("\xFE\xFF", 2), "UTF-16BE"},
        {QByteArrayView("\xFF\xFE", 2), "UTF-16LE"},
    };
    for (const Mark &mark : marks) {
        if (!startsWith(data, mark.bytes))
            continue;
        // The first matching mark decides, and a failed conversion tries no other. FF FE 41 00
        // misses both four-byte marks, matches UTF-16LE and gives "A"; a mark alone gives an empty
        // text, not a failure.
        const qsizetype skip = mark.bytes.size();
        return convert(mark.encoding, data.constData() + skip, data.size() - skip, error);
    }
    Error::set(error, Error(ErrorDomain, NoByteOrderMark, QStringLiteral("The text has no byte-order mark.")));
    return std::nullopt;
}

std::optional<QString> TextFileDecoding::macRoman(const QByteArray &data, Error *error)
{
    return convert("macintosh", data.constData(), data.size(), error);
}

std::optional<QString> TextFileDecoding::withCharsetName(const QByteArray &data, const QString &ianaName, Error *error)
{
    const QByteArray name = ianaName.trimmed().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    const char *canonical = name.isEmpty() ? nullptr : ucnv_getCanonicalName(name.constData(), "IANA", &status);
    if (!canonical || U_FAILURE(status)) {
        // The status must be cleared, or a failure from the IANA lookup would make ICU skip the
        // MIME one.
        status = U_ZERO_ERROR;
        canonical = name.isEmpty() ? nullptr : ucnv_getCanonicalName(name.constData(), "MIME", &status);
    }
    if (!canonical || U_FAILURE(status)) {
        Error::set(
            error, Error(ErrorDomain, ConverterUnavailable, QStringLiteral("No converter for %1.").arg(ianaName)));
        return std::nullopt;
    }
    // Sent through utf8() so that a leading mark is dropped and bad bytes give InvalidUtf8. Other
    // encodings go to convert() with their bytes untouched.
    if (QByteArrayView(canonical).compare("UTF-8", Qt::CaseInsensitive) == 0)
        return utf8(data, error);
    return convert(canonical, data.constData(), data.size(), error);
}

} // namespace platform
