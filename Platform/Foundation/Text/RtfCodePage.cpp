/*
 * Turns the bytes of an RTF document into text, and single characters into Windows-1252 bytes. A
 * charset number is first mapped to a code page number, which decode() then takes: plain ASCII and
 * Windows-1252 are handled here, the rest go to an ICU converter opened for the call. An unknown
 * charset yields code page 0, which decodes ASCII and refuses anything else.
 */
#include "Platform/Foundation/Text/RtfCodePage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

// Lets the unique_ptr in decode() close the converter on its early returns too.
struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// A number without a case becomes a windows- name, such as windows-1251; ucnv_open() decides
// whether ICU knows it.
QByteArray converterName(int codePage)
{
    switch (codePage) {
    case 10000:
        return "macintosh";
    case 437:
    case 850:
    case 852:
    case 866:
        return "ibm-" + QByteArray::number(codePage);
    case 932:
        return "windows-31j";
    case 936:
        return "windows-936";
    case 949:
        return "windows-949";
    case 950:
        return "windows-950";
    case 65001:
        return "UTF-8";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

// Windows-1252's bytes 0x80 to 0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t AnsiHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178};

} // namespace

int RtfCodePage::forCharset(int charset, int documentCodePage)
{
    switch (charset) {
    case 0: // ANSI
    case 1: // default
    case 2: // symbol: its glyphs sit on ANSI bytes
        return documentCodePage;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 0;
    }
}

std::optional<QString> RtfCodePage::decode(int codePage, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    // ASCII passes without a converter, so text in an unknown code page still reads as long as no
    // byte is 0x80 or above.
    if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return QString::fromLatin1(bytes);
    if (codePage == Ansi) {
        QString text;
        text.reserve(bytes.size());
        for (const char byte : bytes) {
            const auto value = static_cast<unsigned char>(byte);
            // 0x93 is index 19 in the table and gives U+201C; 0xE9 lies past it and is already its
            // own Unicode value.
            const char16_t character = value >= 0x80 && value < 0xA0 ? AnsiHigh[value - 0x80] : value;
            if (character == 0)
                return std::nullopt;
            text.append(QChar(character));
        }
        return text;
    }
    if (codePage <= 0)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converterName(codePage).constData(), &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU replaces invalid bytes with a substitute character; stopping makes the call
    // below fail instead.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString text(bytes.size() * 2, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
        bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(length);
    return text;
}

int RtfCodePage::encodeAnsi(char16_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return character;
    // U+2019 is found at index 18 and gives 0x92.
    for (int i = 0; i < 32; ++i) {
        if (AnsiHigh[i] == character && character != 0)
            return 0x80 + i;
    }
    return -1;
}

} // namespace platform
