// Import of other formats: text, CSV and TSV lines, exports, other products' dictionaries.

#include "Common/Storage/VLQSSnippetsImporter.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSOutsideData.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/VLQSImportTokens.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/TextFileDecoding.h"
#include "Platform/Foundation/Text/TextValue.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

// A binary property list names a value once and may refer to it any number of times, so a small file can read as
// a library too large to load or save. What a file reads as may pass this many times its size, and this floor.
constexpr qint64 kImportGrowthFactor = 64;
// The floor decides for files of up to 1 MiB: 1,048,576 * 64 is 67,108,864, the same as 64 << 20.
// A 2 MiB file may read as 134,217,728.
constexpr qint64 kImportSizeFloor = qint64(64) << 20;

// Whether what `value` reads as, counted in characters, bytes and entries, stays within what a file of
// `fileSize` bytes may give; logs the refusal of `source` otherwise. Counting stops at the limit, so that a
// refused file costs no more than the limit.
bool withinImportSize(const QVariant &value, qint64 fileSize, const QString &source)
{
    const qint64 limit = std::max(kImportSizeFloor, fileSize * kImportGrowthFactor);
    qint64 size = 0;
    // A stack on the heap instead of recursion, so that deeply nested lists cannot exhaust the
    // call stack.
    std::vector<const QVariant *> pending {&value};
    while (!pending.empty() && size <= limit) {
        const QVariant *item = pending.back();
        pending.pop_back();
        // The values in place: the walk keeps pointers into them.
        const void *data = item->constData();
        switch (item->typeId()) {
        case QMetaType::QString:
            size += static_cast<const QString *>(data)->size();
            break;
        case QMetaType::QByteArray:
            size += static_cast<const QByteArray *>(data)->size();
            break;
        // Every entry counts too, so that a list naming one small value again and again is no way round; counted
        // before it is walked.
        case QMetaType::QVariantList: {
            const auto &list = *static_cast<const QVariantList *>(data);
            // The eight is charged even for empty values: a list of 1,000,000 empty strings counts
            // as 8,000,000.
            size += 8 * list.size();
            // This leaves only the switch; the loop condition then sees the size above the limit
            // and ends the walk without queuing the entries.
            if (size > limit)
                break;
            for (const QVariant &entry : list)
                pending.push_back(&entry);
            break;
        }
        case QMetaType::QVariantMap: {
            const auto &map = *static_cast<const QVariantMap *>(data);
            size += 8 * map.size();
            if (size > limit)
                break;
            for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
                // Keys are text from the file too. A map with the one entry "ab" = "xyz" counts 8
                // + 2 + 3 = 13.
                size += entry.key().size();
                pending.push_back(&entry.value());
            }
            break;
        }
        // Numbers, dates and booleans add nothing beyond the eight already charged by the list or
        // map that holds them.
        default:
            break;
        }
    }
    if (size <= limit)
        return true;
    platform::SystemLog::write(
        QStringLiteral("<%1> was not imported: its %2 bytes read as more than %3 bytes of snippets")
            .arg(source)
            .arg(fileSize)
            .arg(limit));
    return false;
}

const QString kLineSeparator = QString(QChar(0x2028));
const QString kParagraphSeparator = QString(QChar(0x2029));

// A value the readers take as text only when it is text.
std::optional<QString> stringValue(const QVariant &value)
{
    // QVariant::toString() would turn the number 5 into "5". Testing the type first makes such a
    // value count as absent, so that callers skip it or use their default.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// An array, or the values of a dictionary.
QVariantList entriesOf(const QVariant &value)
{
    // Values come out in the sorted order of their keys. A missing value gives an empty list, so
    // the readers' loops simply do not run.
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        return QVariantList(map.cbegin(), map.cend());
    }
    return value.toList();
}

QString fileNameWithoutExtension(const QString &path)
{
    // Only the last extension goes: "words.en.csv" gives "words.en".
    return QFileInfo(path).completeBaseName();
}

using GroupPtr = VLQSSnippetsController::GroupPtr;
using SnippetPtr = VLQSSnippetsController::SnippetPtr;

QStringList parseTextFileLines(const QString &text);
void fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords);

GroupPtr namedGroup(const QString &name)
{
    GroupPtr group = VLQSSnippetGroup::create();
    group->setName(name);
    return group;
}

// What an import reader made, with whatever the settings writer could not write back cleaned out.
GroupPtr cleaned(const GroupPtr &group)
{
    // The group may be null here, since some readers return null to refuse a whole dictionary.
    VLQSOutsideData::cleanGroupAndSnippets(group);
    return group;
}

// Sets both directions of the link, from snippet to group and from group to snippet. Readers add
// snippets through here so that the two stay in step.
void addToGroup(const SnippetPtr &snippet, const GroupPtr &group)
{
    snippet->setGroup(group);
    group->addSnippet(snippet);
}

SnippetPtr snippetWith(const QString &plainText, const QString &abbreviation, qint32 mode)
{
    SnippetPtr snippet = VLQSSnippet::create();
    snippet->setPlainSnippetReplacement(plainText);
    snippet->setSnippetAbbreviation(abbreviation);
    snippet->setSnippetAbbreviationMode(mode);
    return snippet;
}

GroupPtr groupFromLines(const QString &text, const QString &name, qint32 mode)
{
    const GroupPtr group = namedGroup(name);
    for (const QString &line : parseTextFileLines(text)) {
        // The delimiter is chosen for each line, and a tab wins over commas: "hi<tab>Hello, you"
        // keeps its comma, while "btw,by the way,Chat" gives abbreviation "btw", text "by the way"
        // and label "Chat". Fields after the third are dropped.
        const QStringList fields = line.split(line.contains(QLatin1Char('\t')) ? QLatin1Char('\t') : QLatin1Char(','));
        // Also passes over the blank remainder after a final line break, which splits into a
        // single field.
        if (fields.size() < 2)
            continue;
        // Trimming matters beyond stray spaces: with "\r\n" line ends, parseTextFileLines() splits
        // at "\r" and leaves "\n" at the start of the next line, hence in its first field.
        const SnippetPtr snippet = snippetWith(fields.at(1), VLQSTrimmedByWhitespaceNewlineEnter(fields.at(0)), mode);
        if (fields.size() > 2)
            snippet->setValueForKey(fields.at(2), QStringLiteral("label"));
        addToGroup(snippet, group);
    }
    return group;
}

GroupPtr groupFromDesktopExport(const QVariantMap &dictionary, bool localCopy, const QString &name)
{
    const GroupPtr group = namedGroup(name);
    const QVariant groupInfo = dictionary.value(QStringLiteral("groupInfo"));
    if (groupInfo.typeId() == QMetaType::QVariantMap) {
        const QVariantMap info = groupInfo.toMap();
        // A name stored in the export replaces the one passed in; otherwise the group keeps
        // `name`.
        if (const auto groupName = stringValue(info.value(QStringLiteral("groupName"))))
            group->setName(*groupName);
        const QVariant expandAfter = info.value(QStringLiteral("expandAfterMode"));
        // isValid() tells a missing mode from a stored 0. A missing one leaves the group's initial
        // mode alone.
        if (expandAfter.isValid())
            group->setExpandAfterMode(platform::TextValue::saturated<quint32>(expandAfter.toLongLong()));
    }
    for (const QVariant &record : entriesOf(dictionary.value(QStringLiteral("snippetsQS2")))) {
        if (record.typeId() != QMetaType::QVariantMap)
            continue;
        const SnippetPtr snippet = VLQSSnippet::fromPlist(record.toMap());
        // A local copy gets a fresh identifier, so importing the same export twice does not give
        // two snippets with one identifier. Otherwise the snippet keeps what fromPlist() gave it.
        if (localCopy)
            snippet->setValueForKey(DXUUID::createUUIDString(), QStringLiteral("uuidString"));
        addToGroup(snippet, group);
    }
    // A group that is not a local copy is marked as not writable. This comes last, after the
    // snippets have been added.
    if (!localCopy)
        group->setWritable(false);
    return group;
}

GroupPtr groupFromOlderExport(const QVariantMap &dictionary, bool localCopy, const QString &name)
{
    const GroupPtr group = namedGroup(name);
    for (const QVariant &entry : entriesOf(dictionary.value(QStringLiteral("Snippets")))) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const SnippetPtr snippet = VLQSSnippet::createWithDictionaryFromImport(entry.toMap(), true);
        // False leaves out the check of the abbreviation's characters; the delimiter and cursor
        // markers in the text are still handled.
        fixupQuillpinnerSnippet(snippet, false);
        addToGroup(snippet, group);
    }
    if (!localCopy)
        group->setWritable(false);
    return group;
}

GroupPtr groupFromTypinator(const QVariantMap &dictionary, qint32 mode, const QString &name)
{
    const GroupPtr group = namedGroup(name);
    int errors = 0;
    for (const QVariant &value : entriesOf(dictionary.value(QStringLiteral("Abbreviations")))) {
        const QVariantMap entry = value.toMap();
        const std::optional<QString> expansion = stringValue(entry.value(QStringLiteral("Expansion")));
        // Entries with a picture, or without a text expansion, are counted here and decide the
        // fate of the whole group below.
        if (entry.value(QStringLiteral("Picture")).isValid() || !expansion) {
            ++errors;
            continue;
        }
        const QString caseMode = entry.value(QStringLiteral("Case")).toString();
        // The entry's own case setting overrides the caller's mode: "ignore" gives 1 whatever
        // `mode` is. A missing or unknown setting keeps `mode`.
        qint32 snippetMode = mode;
        if (caseMode == QLatin1String("match"))
            snippetMode = 0;
        else if (caseMode == QLatin1String("ignore"))
            snippetMode = 1;
        else if (caseMode == QLatin1String("apply"))
            snippetMode = 2;
        // A missing abbreviation becomes an empty one; the snippet is imported all the same.
        const QString abbreviation = stringValue(entry.value(QStringLiteral("Abbreviation"))).value_or(QString());
        addToGroup(snippetWith(VLQSImportTokens::typinatorText(*expansion),
                       VLQSTrimmedByWhitespaceNewlineEnter(abbreviation), snippetMode),
            group);
    }
    // One unusable entry refuses the whole group rather than importing part of it. The loop still
    // runs to its end so that the log gives the full count.
    if (errors > 0) {
        platform::SystemLog::write(QStringLiteral("%1 error(s) while importing Typinator data").arg(errors));
        return nullptr;
    }
    return group;
}

GroupPtr groupFromEntries(const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name)
{
    const GroupPtr group = namedGroup(name);
    VLQSImportTokens::EntriesConverter converter;
    for (const QVariant &value : entriesOf(dictionary.value(QStringLiteral("entries")))) {
        const QVariantMap entry = value.toMap();
        // Both a long and a short key are accepted, and the presence of the long one decides. If
        // "abbreviation" is there but is not text, "abbr" is not tried and the entry is skipped.
        const QString abbreviationKey
            = entry.contains(QStringLiteral("abbreviation")) ? QStringLiteral("abbreviation") : QStringLiteral("abbr");
        const QString expansionKey
            = entry.contains(QStringLiteral("expansion")) ? QStringLiteral("expansion") : QStringLiteral("exp");
        const std::optional<QString> abbreviation = stringValue(entry.value(abbreviationKey));
        const std::optional<QString> expansion = stringValue(entry.value(expansionKey));
        // An entry lacking either text is skipped quietly, whereas a failed conversion below gives
        // up the whole group.
        if (!abbreviation || !expansion)
            continue;
        const std::optional<QString> text = converter.convert(*expansion);
        if (!text) {
            platform::SystemLog::write(
                QStringLiteral("Date adjustment without its end in the expansion of '%1'; '%2' not imported")
                    .arg(*abbreviation, name));
            // The snippets gathered so far go with the group; nothing has reached the store yet,
            // so there is nothing to undo.
            return nullptr;
        }
        const SnippetPtr snippet = VLQSSnippet::create();
        snippet->setAbbreviation(*abbreviation);
        snippet->setSnippetAbbreviationMode(mode);
        snippet->setPlainSnippetReplacement(*text);
        addToGroup(snippet, group);
    }
    if (!localCopy)
        group->setWritable(false);
    return group;
}

GroupPtr groupFromTypoList(const QVariantMap &dictionary, qint32 mode, const QString &name)
{
    // toMap() on a missing value gives an empty map, so a gap at any level of this path ends as an
    // invalid `custom` and is refused by the type test below.
    const QVariant typos = dictionary.value(QStringLiteral("modifications")).toMap().value(QStringLiteral("typos"));
    const QVariant custom = typos.toMap().value(QStringLiteral("custom"));
    if (custom.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const GroupPtr group = namedGroup(name);
    const QVariantMap corrections = custom.toMap();
    // The key is what gets typed and the value is its correction, so the key becomes the
    // abbreviation. Entries whose value is not text are skipped.
    for (auto it = corrections.cbegin(); it != corrections.cend(); ++it) {
        const std::optional<QString> text = stringValue(it.value());
        if (!text)
            continue;
        const SnippetPtr snippet = VLQSSnippet::create();
        snippet->setValueForKey(*text, QStringLiteral("plainText"));
        snippet->setSnippetAbbreviation(VLQSTrimmedByWhitespaceNewlineEnter(it.key()));
        snippet->setSnippetAbbreviationMode(mode);
        addToGroup(snippet, group);
    }
    return group;
}

// Returns a null string only when the file cannot be opened or decoded. Callers should go by that
// and not by `error`, which is handed to each decoding attempt, including ones followed by a
// successful one.
QString fileContentString(const QString &path, platform::Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::Error::set(error,
            platform::Error(
                QStringLiteral("FileError"), file.error(), file.errorString(), {{QStringLiteral("path"), path}}));
        return QString();
    }
    const QByteArray data = file.readAll();
    // The order matters: Mac Roman has a character for every byte value, so trying it earlier
    // would accept UTF-8 text and garble its accented letters.
    std::optional<QString> text = platform::TextFileDecoding::utf8(data, error);
    if (!text)
        text = platform::TextFileDecoding::byByteOrderMark(data, error);
    if (!text)
        text = platform::TextFileDecoding::macRoman(data, error);
    if (!text)
        return QString();
    // Null stands for unreadable; an empty file is empty text.
    return text->isNull() ? QString(QLatin1String("")) : *text;
}

QStringList parseTextFileLines(const QString &text)
{
    // The first separator found anywhere in the text is used for all of it, and the others stay
    // inside the lines. "a\r\nb" therefore gives "a" and "\nb", and callers must cope with the
    // leading "\n". Text with no separator comes back as one line.
    for (const QString &separator : {kLineSeparator, kParagraphSeparator, QStringLiteral("\r"), QStringLiteral("\n")}) {
        if (text.contains(separator))
            return text.split(separator);
    }
    return QStringList {text};
}

bool looksLikePListFileAtPath(const QString &path)
{
    const QString text = fileContentString(path, nullptr);
    if (text.isNull())
        return false;
    const QStringList lines = parseTextFileLines(text);
    // The count is tested first, which keeps the at() calls within range. Only the XML form with
    // each header on its own line passes; a binary property list does not begin with "<?xml ".
    return lines.size() >= 4 && lines.at(0).startsWith(QLatin1String("<?xml "))
        && lines.at(0).endsWith(QLatin1String("?>")) && lines.at(1).startsWith(QLatin1String("<!DOCTYPE plist"))
        && lines.at(2).startsWith(QLatin1String("<plist"));
}

void fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords)
{
    const QString text = snippet->plainSnippetReplacementSimplifying(0).value_or(QString());
    // The simplified text has lost a trailing "%-" or "%+"; the flags come from the text as stored.
    const QString plain = snippet->plainText().value_or(QString());
    bool abandon = false;
    bool retain = false;
    // A text can end in just one of the two markers, so at most one flag is set. "Hello%-" sets
    // shouldAbandonDelimiter and leaves `retain` false.
    if (plain.endsWith(QLatin1String("%-"))) {
        snippet->setValueForKey(true, QStringLiteral("shouldAbandonDelimiter"));
        abandon = true;
    } else if (plain.endsWith(QLatin1String("%+"))) {
        snippet->setValueForKey(true, QStringLiteral("shouldRetainDelimiter"));
        retain = true;
    }
    // Text that already holds "%|" keeps its own cursor markers. Otherwise, if a route is found,
    // plainText is rewritten from the simplified text. That text has lost its ending, so the flags
    // carry it to textWithRouteMarkers(). This must follow the reading of `plain`, which needs the
    // stored ending.
    if (!text.contains(QLatin1String("%|"))) {
        if (const std::optional<QStringList> route = VLQSSnippet::cursorRouteFromSnippetText(text))
            snippet->setValueForKey(
                VLQSSnippet::textWithRouteMarkers(text, *route, abandon, retain), QStringLiteral("plainText"));
    }
    if (canSelectWords) {
        // Whole code points are tested because half of a surrogate pair is not a letter, which
        // would flag letters outside the basic plane. Marks are allowed for the sake of combining
        // accents. "e-mail" is flagged for its hyphen, "naïve" is not.
        const QList<uint> characters = snippet->abbreviation().toUcs4();
        const bool unwanted = std::any_of(characters.cbegin(), characters.cend(),
            [](uint character) { return !QChar::isLetterOrNumber(character) && !QChar::isMark(character); });
        // The flag is only ever raised here; an acceptable abbreviation leaves it as it was.
        if (unwanted)
            snippet->setHasUnwantedCharacters(true);
    }
}

} // namespace

std::unique_ptr<VLQSSnippetsImporting> VLQSMakeSnippetsImporter(VLQSSnippetsController *store)
{
    return std::make_unique<VLQSSnippetsImporter>(store);
}

// The append methods do not use the store: they return groups that belong to no library yet. Only
// importSnippetsFromFiles() and importSnippets() act on it.
VLQSSnippetsImporter::VLQSSnippetsImporter(VLQSSnippetsController *store)
    : m_store(store)
{ }

QString VLQSSnippetsImporter::fileContentString(const QString &path, platform::Error *error) const
{
    // The leading "::" selects the function of this name in the unnamed namespace; without it the
    // member would call itself. The next three members do the same.
    return ::fileContentString(path, error);
}

QStringList VLQSSnippetsImporter::parseTextFileLines(const QString &text) const
{
    return ::parseTextFileLines(text);
}

bool VLQSSnippetsImporter::looksLikePListFileAtPath(const QString &path) const
{
    return ::looksLikePListFileAtPath(path);
}

void VLQSSnippetsImporter::fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords) const
{
    ::fixupQuillpinnerSnippet(snippet, canSelectWords);
}

VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromTextFile(const QString &path, qint32 mode, bool)
{
    QString text;
    if (path.endsWith(QLatin1String(".rtf")) || path.endsWith(QLatin1String(".rtfd"))) {
        QFile file(path);
        // A document that cannot be opened or decoded leaves `text` empty, which yields a named
        // group without snippets. An unreadable plain text file gives null instead.
        if (file.open(QIODevice::ReadOnly)) {
            platform::Error error;
            const auto document = platform::AttributedStringCodec::current()->read(
                file.readAll(), platform::AttributedStringCodec::DocumentType::RTF, &error);
            if (document && error.isNull())
                text = document->string();
        }
    } else {
        text = fileContentString(path, nullptr);
        if (text.isNull())
            return nullptr;
    }
    return cleaned(groupFromLines(text, fileNameWithoutExtension(path), mode));
}

// Recognises the layout by its top-level key, and the first match wins: a dictionary with both
// "snippetsQS2" and "Snippets" is read by the first reader only. `mode` does not reach the two
// export readers, and `localCopy` does not reach the Typinator and typo readers. An unknown layout
// gives null.
VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromDictionary(
    const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name)
{
    if (dictionary.contains(QStringLiteral("snippetsQS2")))
        return cleaned(groupFromDesktopExport(dictionary, localCopy, name));
    if (dictionary.contains(QStringLiteral("Snippets")))
        return cleaned(groupFromOlderExport(dictionary, localCopy, name));
    if (dictionary.contains(QStringLiteral("Abbreviations")))
        return cleaned(groupFromTypinator(dictionary, mode, name));
    if (dictionary.contains(QStringLiteral("entries")))
        return cleaned(groupFromEntries(dictionary, mode, localCopy, name));
    if (dictionary.contains(QStringLiteral("modifications")))
        return cleaned(groupFromTypoList(dictionary, mode, name));
    return nullptr;
}

VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromDictionaryData(
    const QByteArray &data, qint32 mode, bool localCopy, const QString &name)
{
    const std::optional<QVariantMap> dictionary = VLQSDeeplyMutableDictionaryWithData(data);
    // The size test comes before any snippet is built, as building is where an oversized
    // dictionary would cost the most. `name` identifies the source in the log, since there is no
    // path.
    if (!dictionary || !withinImportSize(*dictionary, data.size(), name))
        return nullptr;
    return appendSnippetsFromDictionary(*dictionary, mode, localCopy, name);
}

VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromDictionaryFile(
    const QString &path, qint32 mode, bool localCopy)
{
    const std::optional<QVariantMap> dictionary = VLQSDeeplyMutableDictionaryWithContentsOfFile(path);
    // Returns at once because withinImportSize() has already logged the reason; the message
    // further down would add a misleading second one.
    if (dictionary && !withinImportSize(*dictionary, QFileInfo(path).size(), path))
        return nullptr;
    GroupPtr group;
    if (dictionary)
        group = appendSnippetsFromDictionary(*dictionary, mode, localCopy, fileNameWithoutExtension(path));
    // Covers a file that could not be read as a dictionary, an unknown layout, and a layout whose
    // reader refused it.
    if (!group)
        platform::SystemLog::write(QStringLiteral("<%1> is not a valid settings dictionary").arg(path));
    return group;
}

VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromTypeIt4MeFile(
    const QString &path, qint32 mode, bool)
{
    const GroupPtr group = namedGroup(fileNameWithoutExtension(path));
    // The comparison is case-sensitive. Other files yield an empty group named after the file, not
    // null, so callers treat them as imported.
    if (QFileInfo(path).suffix() != QLatin1String("typeit4me")) {
        platform::SystemLog::write(QStringLiteral("Quillspinner 5 removed import of TypeIt4Me data from the resource "
                                                  "fork. Use Quillspinner 4 for that if necessary."));
        return group;
    }
    // An unreadable file turns into an empty dictionary, which passes the size test and likewise
    // gives an empty group.
    const QVariantMap dictionary = VLQSDeeplyMutableDictionaryWithContentsOfFile(path).value_or(QVariantMap());
    if (!withinImportSize(dictionary, QFileInfo(path).size(), path))
        return nullptr;
    for (const QVariant &value : entriesOf(dictionary.value(QStringLiteral("Clippings")))) {
        const QVariantMap clipping = value.toMap();
        const std::optional<QString> plain = stringValue(clipping.value(QStringLiteral("Plain Text")));
        if (!plain)
            continue;
        // Starts with an empty abbreviation that is replaced only by a text value, so a clipping
        // without one is still imported.
        const SnippetPtr snippet = snippetWith(VLQSImportTokens::typeIt4MeText(*plain), QString(), mode);
        if (const auto abbreviation = stringValue(clipping.value(QStringLiteral("Abbreviation"))))
            snippet->setSnippetAbbreviation(VLQSTrimmedByWhitespaceNewlineEnter(*abbreviation));
        addToGroup(snippet, group);
    }
    return cleaned(group);
}

VLQSSnippetsImporter::GroupPtr VLQSSnippetsImporter::appendSnippetsFromFile(
    const QString &path, qint32 mode, bool localCopy)
{
    const auto endsWithAny = [](const QString &text, std::initializer_list<const char *> endings) {
        return std::any_of(
            endings.begin(), endings.end(), [&](const char *ending) { return text.endsWith(QLatin1String(ending)); });
    };
    // Only the exact lower-case extensions are sniffed for a property list.
    if (QFileInfo(path).isFile() && endsWithAny(path, {".text", ".txt"}) && looksLikePListFileAtPath(path))
        return appendSnippetsFromDictionaryFile(path, mode, localCopy);
    // From here on most endings match in any case, so "Words.CSV" is read as text. The exceptions
    // are ".nlang" and "xml", compared with the path as written.
    const QString lower = path.toLower();
    if (endsWithAny(lower, {".text", ".txt", ".csv", ".tsv", ".rtf", ".rtfd"}))
        return appendSnippetsFromTextFile(path, mode, localCopy);
    if (endsWithAny(lower, {".quillspinner", ".quillspbackup", ".quillpinner", ".plist"})
        || endsWithAny(path, {".nlang", "xml"}))
        return appendSnippetsFromDictionaryFile(path, mode, localCopy);
    // Whatever no ending above has claimed arrives here, including files with an unknown
    // extension.
    return appendSnippetsFromTypeIt4MeFile(path, mode, localCopy);
}

std::optional<QStringList> VLQSSnippetsImporter::importSnippetsFromFiles(
    const QStringList &paths, qint32 mode, qsizetype insertIndex)
{
    // The group list is read here and written back at the end, so both must fall within one
    // transaction or a change made in between would be lost.
    if (!m_store->isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Must be within transaction to importSnippetsFromFiles:"));
    // In place: the caller's transaction holds the settings lock.
    VLQSSnippetsController::GroupList groups = m_store->snippetGroups();
    QStringList uids;
    qsizetype index = insertIndex;
    for (const QString &path : paths) {
        // True asks for local copies: the export readers leave the groups writable, and snippets
        // from a desktop export get new identifiers.
        const GroupPtr group = appendSnippetsFromFile(path, mode, true);
        if (!group)
            continue;
        // The end marker must be tested before the clamp, which could turn it into an ordinary
        // position.
        if (index == VLQSSnippetsController::kInsertAtEnd) {
            groups.append(group);
        } else {
            // With 3 groups and an index of 9, the first import lands at 3 and the next at 4, so
            // the imported groups keep the order of `paths`.
            index = std::clamp<qsizetype>(index, 0, groups.size());
            groups.insert(index++, group);
        }
        uids.append(group->uuidString());
    }
    // When no file gave a group, the store's list is left untouched and the caller gets no value
    // rather than an empty list.
    if (uids.isEmpty())
        return std::nullopt;
    // The index and the all-snippets cache follow the new list.
    m_store->setSnippetGroups(groups);
    return uids;
}

void VLQSSnippetsImporter::importSnippets(
    const QVariantList &dictionaries, const GroupPtr &group, bool, qint64, bool canSelectWords)
{
    if (!group)
        return;
    bool added = false;
    for (const QVariant &value : dictionaries) {
        // A copy, so that removing the key does not alter the caller's dictionaries.
        QVariantMap dictionary = value.toMap();
        dictionary.remove(QStringLiteral("-"));
        const SnippetPtr snippet = VLQSSnippet::createWithDictionaryFromImport(dictionary, false);
        // Each snippet is cleaned by itself because the group already exists; cleaned() would also
        // go through the snippets it held before. Cleaning precedes the fixup, so that the markers
        // are worked out from the cleaned text.
        VLQSOutsideData::cleanSnippet(*snippet);
        fixupQuillpinnerSnippet(snippet, canSelectWords);
        addToGroup(snippet, group);
        added = true;
    }
    // With nothing added, neither the group's state nor the cache has to change.
    if (!added)
        return;
    group->setCleanFromTrans(0);
    // The group was changed in place, without setSnippetGroups(), so the cache of all snippets has
    // to be dropped here or it would lack the new ones.
    m_store->invalAllSnippetsCache();
}
