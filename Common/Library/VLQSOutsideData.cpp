#include "Common/Library/VLQSOutsideData.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Serialization/PropertyListValue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QHash>

bool VLQSOutsideData::isUnwritableAt(const QString &text, qsizetype at)
{
    return platform::PropertyListValue::xmlCannotCarryAt(text, at);
}

namespace {

// Whether cleaning could change the value; lets callers skip building the log's context for the usual clean value.
bool mayNeedCleaning(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return platform::PropertyListValue::firstUnitXmlCannotCarry(*static_cast<const QString *>(value.constData()))
            >= 0;
    case QMetaType::QDateTime: {
        const QDateTime &date = *static_cast<const QDateTime *>(value.constData());
        return date.isValid() && !platform::PropertyListValue::isWritableDate(date);
    }
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return true;
    default:
        return false;
    }
}

} // namespace

QString VLQSOutsideData::withoutUnwritableCharacters(const QString &text)
{
    QString copy = text;
    removeUnwritableCharacters(copy, QString());
    return copy;
}

bool VLQSOutsideData::isLineBreakStandIn(QChar c)
{
    // A manual line break (U+000B) or page break (U+000C), as word processors export them.
    return c == QChar(0x0B) || c == QChar(0x0C);
}

bool VLQSOutsideData::removeUnwritableCharacters(QString &text, const QString &context)
{
    const qsizetype first = platform::PropertyListValue::firstUnitXmlCannotCarry(text);
    if (first < 0)
        return false;
    QString kept = text.left(first);
    qsizetype removed = 0;
    qsizetype breaks = 0;
    for (qsizetype i = first; i < text.size(); ++i) {
        if (isLineBreakStandIn(text.at(i))) {
            kept += QLatin1Char('\n');
            ++breaks;
        } else if (isUnwritableAt(text, i)) {
            ++removed;
        } else {
            kept += text.at(i);
        }
    }
    if (!context.isNull())
        platform::SystemLog::write(
            QStringLiteral("%1 removed %2 and made line breaks of %3 character(s) XML cannot carry, the first U+%4 at "
                           "%5 of %6")
                .arg(context)
                .arg(removed)
                .arg(breaks)
                .arg(text.at(first).unicode(), 4, 16, QLatin1Char('0'))
                .arg(first)
                .arg(text.size()));
    text = kept;
    return true;
}

bool VLQSOutsideData::clampDate(QDateTime &date, const QString &context)
{
    if (!date.isValid() || platform::PropertyListValue::isWritableDate(date))
        return false;
    const QDateTime &earliest = platform::PropertyListValue::earliestWritableDate();
    const QDateTime clamped = date < earliest ? earliest : platform::PropertyListValue::latestWritableDate();
    platform::SystemLog::write(
        QStringLiteral("%1 moved date %2 to %3")
            .arg(context, date.toString(Qt::ISODateWithMs), clamped.toString(Qt::ISODateWithMs)));
    date = clamped;
    return true;
}

namespace {

// Containers that a file shares by reference are cleaned once: walking every reference could mean billions of nodes.
struct Cleaned
{
    QVariant original; // keeps the shared storage, and so its address, alive
    QVariant result;
    bool changed = false;
};
using CleanedByStorage = QHash<const void *, Cleaned>;

const void *sharedStorageOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const auto &list = *static_cast<const QVariantList *>(value.constData());
        return list.isEmpty() ? nullptr : list.constData();
    }
    const auto &map = *static_cast<const QVariantMap *>(value.constData());
    return map.isEmpty() ? nullptr : &map.constBegin().value();
}

bool cleanValueOnce(QVariant &value, const QString &context, CleanedByStorage &cleaned)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        QString text = value.toString();
        if (!VLQSOutsideData::removeUnwritableCharacters(text, context))
            return false;
        value = text;
        return true;
    }
    case QMetaType::QDateTime: {
        QDateTime date = value.toDateTime();
        if (!VLQSOutsideData::clampDate(date, context))
            return false;
        value = date;
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        break;
    default:
        return false;
    }
    const void *storage = sharedStorageOf(value);
    if (!storage)
        return false;
    if (const auto it = cleaned.constFind(storage); it != cleaned.constEnd()) {
        if (it->changed)
            value = it->result;
        return it->changed;
    }
    Cleaned entry {value, value, false};
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            entry.changed |= cleanValueOnce(item, context, cleaned);
        if (entry.changed)
            entry.result = list;
    } else {
        const QVariantMap map = value.toMap();
        QVariantMap result;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QString key = it.key();
            QVariant item = it.value();
            entry.changed |= VLQSOutsideData::removeUnwritableCharacters(key, context);
            entry.changed |= cleanValueOnce(item, context + QLatin1Char(' ') + key, cleaned);
            result.insert(key, item);
        }
        if (entry.changed)
            entry.result = result;
    }
    cleaned.insert(storage, entry);
    if (entry.changed)
        value = entry.result;
    return entry.changed;
}

} // namespace

bool VLQSOutsideData::cleanValue(QVariant &value, const QString &context)
{
    CleanedByStorage cleaned;
    return cleanValueOnce(value, context, cleaned);
}

void VLQSOutsideData::cleanSnippet(VLQSSnippet &snippet)
{
    const auto context
        = [&snippet](const QString &key) { return QStringLiteral("Snippet %1 %2").arg(snippet.UIDString(), key); };
    if (VLQSSnippet::OSAllowsFormatting() && snippet.isFormattedSnippet()) {
        const auto formatted = snippet.formattedSnippetReplacement();
        QString text = formatted ? formatted->string() : QString();
        if (platform::PropertyListValue::firstUnitXmlCannotCarry(text) >= 0) {
            removeUnwritableCharacters(text, context(QStringLiteral("richText")));
            platform::AttributedString copy = *formatted;
            for (qsizetype i = formatted->length() - 1; i >= 0; --i) {
                if (isLineBreakStandIn(formatted->string().at(i)))
                    copy.replaceCharacters(platform::Range {i, 1}, QStringLiteral("\n"));
                else if (isUnwritableAt(formatted->string(), i))
                    copy.deleteCharacters(platform::Range {i, 1});
            }
            snippet.setFormattedSnippetReplacement(copy);
        }
    }
    // The stored text, whatever the type: a script's level-0 text is a fixed label, not what it holds.
    QVariant plain = snippet.valueForKey(QStringLiteral("plainText"));
    if (mayNeedCleaning(plain) && cleanValue(plain, context(QStringLiteral("plainText"))))
        snippet.setPlainSnippetReplacement(plain.toString());
    for (const QString &key : VLQSSnippet::keysForV4()) {
        if (key == QLatin1String("plainText") || key == QLatin1String("richText"))
            continue;
        QVariant value = snippet.valueForKey(key);
        if (mayNeedCleaning(value) && cleanValue(value, context(key)))
            snippet.setValueForKey(value, key);
    }
}

void VLQSOutsideData::cleanGroup(VLQSSnippetGroup &group)
{
    for (const QString &key : VLQSSnippetGroup::keysToStore()) {
        QVariant value = group.valueForKey(key);
        if (mayNeedCleaning(value) && cleanValue(value, QStringLiteral("Group %1 %2").arg(group.UIDString(), key)))
            group.setValueForKey(value, key);
    }
}

void VLQSOutsideData::cleanGroupAndSnippets(const std::shared_ptr<VLQSSnippetGroup> &group)
{
    if (!group)
        return;
    cleanGroup(*group);
    for (const auto &snippet : group->snippets())
        cleanSnippet(*snippet);
}

void VLQSOutsideData::cleanSettings(QVariantMap &settings)
{
    QVariant value = settings;
    if (cleanValue(value, QStringLiteral("Settings")))
        settings = value.toMap();
}
