/*
 * Packs RTF text and its attachments into one block of bytes, and unpacks such a block. After the
 * magic come a zero, the version and the entry count, then the names with their lengths, then the
 * content lengths, then the contents, with entries in the same order in each part. Reading checks
 * this structure before handing the text and a table of named files to RtfReader. Writing first
 * settles a distinct name for each differing attachment, then has RtfWriter produce the text from
 * a copy that carries those names.
 */
#include "Platform/Foundation/Text/FlatRtfd.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/RtfWriter.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QtEndian>

#include <vector>

namespace platform {

const QString FlatRtfd::ErrorDomain = QStringLiteral("FlatRtfdErrorDomain");

namespace {

const QString TextEntryName = QStringLiteral("TXT.rtf");
// Used as a C string, so the terminator is neither compared nor written and the magic takes four
// bytes.
constexpr char Magic[] = "rtfd";

// The byte order is fixed whatever the host's: 1 is written as 01 00 00 00.
void appendUInt32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Keeps an entry name to a single path component. Reading rejects a document with any other name,
// and writing replaces such a name.
bool isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isFolderMetadata(const QString &name)
{
    return name.startsWith(QLatin1String("__@")) && name.endsWith(QLatin1String("@__"));
}

// "a/b.png" becomes "a_b.png". The text entry's own name is refused because read fails on a second
// one, and folder metadata names because read skips their contents. The length limit counts UTF-8
// bytes, not characters.
QString safeName(const QString &fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    if (!isSafeName(name) || name == TextEntryName || isFolderMetadata(name) || name.toUtf8().size() > 255)
        name = QStringLiteral("Attachment");
    return name;
}

// "name.png" taken becomes "name 2.png", then "name 3.png"…
QString numberedName(const QString &name, int number)
{
    // The complete suffix starts at the first dot, so "a.tar.gz" becomes "a 2.tar.gz".
    const QFileInfo info(name);
    const QString suffix = info.completeSuffix();
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return suffix.isEmpty() ? QStringLiteral("%1 %2").arg(base).arg(number)
                            : QStringLiteral("%1 %2.%3").arg(base).arg(number).arg(suffix);
}

} // namespace

bool FlatRtfd::looksLikeRtfd(const QByteArray &data)
{
    return data.startsWith(Magic);
}

std::optional<AttributedString> FlatRtfd::read(const QByteArray &data, Error *error, ReadBudget *budget)
{
    ReadBudget ownBudget;
    // Entries and the RTF text are charged to the same budget, the caller's when there is one.
    ReadBudget &spending = budget ? *budget : ownBudget;
    auto fail = [&](ErrorCode code, const QString &description) -> std::optional<AttributedString> {
        Error::set(error, Error(ErrorDomain, code, description));
        return std::nullopt;
    };
    if (!looksLikeRtfd(data))
        return fail(NotRtfd, QStringLiteral("The data is not a flat RTFD document."));
    qsizetype pos = 4;
    // Moves pos only when four bytes remain, so pos never passes the end of the data and the
    // remaining size never goes negative.
    auto readUInt32 = [&](quint32 *value) {
        if (data.size() - pos < 4)
            return false;
        *value = qFromLittleEndian<quint32>(data.constData() + pos);
        pos += 4;
        return true;
    };
    quint32 reserved = 1;
    quint32 version = 0;
    quint32 count = 0;
    // The fields are read in stored order by short-circuit evaluation. The count is bounded before
    // it sizes the vectors below, so a damaged header can't ask for a huge allocation.
    if (!readUInt32(&reserved) || reserved != 0 || !readUInt32(&version) || version != Version || !readUInt32(&count)
        || count == 0 || count > MaximumEntries)
        return fail(Malformed, QStringLiteral("The RTFD document's header is damaged."));
    std::vector<QString> names;
    names.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        quint32 nameLength = 0;
        if (!readUInt32(&nameLength) || nameLength == 0 || nameLength > MaximumNameLength
            || nameLength > quint64(data.size() - pos))
            return fail(Malformed, QStringLiteral("The RTFD document's entry names are damaged."));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        names.push_back(decoder(QByteArrayView(data.constData() + pos, nameLength)));
        pos += nameLength;
        // Decoding happens as the name is stored, so errors can be asked for only after that.
        if (decoder.hasError() || !isSafeName(names.back()))
            return fail(Malformed, QStringLiteral("The RTFD document's entry names are damaged."));
    }
    std::vector<quint32> lengths(count);
    quint64 total = 0;
    for (quint32 &length : lengths) {
        if (!readUInt32(&length))
            return fail(Malformed, QStringLiteral("The RTFD document's entries are damaged."));
        // Summed in 64 bits, since two lengths of 0x80000000 would wrap to 0 in 32 bits and could
        // pass the check below.
        total += length;
    }
    // The contents must fill the rest exactly, with nothing missing or left over; this keeps every
    // slice in the loop below within the data.
    if (total != quint64(data.size() - pos))
        return fail(Malformed, QStringLiteral("The RTFD document is incomplete."));
    RtfReader::Files files;
    QByteArray text;
    bool hasText = false;
    for (quint32 i = 0; i < count; ++i) {
        // An entry is a node; an attachment's bytes count where the text refers to it.
        if (!spending.spendNodes()) {
            Error::set(error, spending.error());
            return std::nullopt;
        }
        const QString &name = names[i];
        const QByteArray contents = data.mid(pos, lengths[i]);
        // Advanced before the metadata check, because skipped entries still occupy bytes.
        pos += lengths[i];
        // The folder's own names ("__@PreferredName@__"…) describe the folder, not its contents.
        if (isFolderMetadata(name))
            continue;
        // The text is kept outside files, so a second text entry needs its own test. Two entries
        // with one name would leave it unclear which contents a reference means.
        if (files.contains(name) || (hasText && name == TextEntryName))
            return fail(Malformed, QStringLiteral("The RTFD document's entries are damaged."));
        if (name == TextEntryName) {
            hasText = true;
            text = contents;
        } else {
            files.insert(name, contents);
        }
    }
    if (!hasText)
        return fail(Malformed, QStringLiteral("The RTFD document is incomplete."));
    return RtfReader::read(text, error, &files, &spending);
}

QByteArray FlatRtfd::write(const AttributedString &string)
{
    // The copy takes the renamed attachments while the original is scanned. Only attributes
    // change, so indices agree in both.
    AttributedString text = string;
    QHash<QString, QByteArray> files;
    std::vector<QString> order;
    const QString &characters = string.string();
    for (qsizetype i = characters.indexOf(QChar(TextAttachment::Character)); i >= 0;
         i = characters.indexOf(QChar(TextAttachment::Character), i + 1)) {
        const QVariant value = string.attributeAtIndex(AttributeName::Attachment, i);
        // An attachment character without an attachment value adds no entry.
        if (value.metaType() != QMetaType::fromType<TextAttachment>())
            continue;
        TextAttachment attachment = value.value<TextAttachment>();
        const QString wanted = safeName(attachment.fileName);
        QString name = wanted;
        // Equal contents under one name share an entry. For "a.png" with contents X, Y and X
        // again, the second is stored as "a 2.png" and the third reuses "a.png". Numbers are
        // applied to the wanted name, so a third variant is "a 3.png", not "a 2 3.png".
        for (int number = 2; files.contains(name) && files.value(name) != attachment.contents; ++number)
            name = numberedName(wanted, number);
        if (!files.contains(name)) {
            files.insert(name, attachment.contents);
            // QHash has no dependable order, so first appearance in the text is recorded here to
            // fix the order of the entries.
            order.push_back(name);
        }
        // The attachment must carry the name its contents are stored under, or the text would
        // refer to another entry or to none.
        if (name != attachment.fileName) {
            attachment.fileName = name;
            text.addAttribute(AttributeName::Attachment, QVariant::fromValue(attachment), Range {i, 1});
        }
    }

    std::vector<std::pair<QByteArray, QByteArray>> entries;
    entries.reserve(order.size() + 1);
    // The text is written only now, once all names are settled, and goes in as the first entry.
    entries.emplace_back(TextEntryName.toUtf8(), RtfWriter::write(text));
    for (const QString &name : order)
        entries.emplace_back(name.toUtf8(), files.value(name));
    QByteArray out(Magic);
    appendUInt32(out, 0);
    appendUInt32(out, Version);
    appendUInt32(out, quint32(entries.size()));
    for (const auto &entry : entries) {
        appendUInt32(out, quint32(entry.first.size()));
        out.append(entry.first);
    }
    // Lengths and contents follow in separate passes over the same list, because read pairs names,
    // lengths and contents by position.
    for (const auto &entry : entries)
        appendUInt32(out, quint32(entry.second.size()));
    for (const auto &entry : entries)
        out.append(entry.second);
    return out;
}

} // namespace platform
