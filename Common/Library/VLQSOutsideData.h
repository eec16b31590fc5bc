#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

class VLQSSnippet;
class VLQSSnippetGroup;

// Data from outside (settings files, imports, URLs, nearby devices) on its way into records: whatever the property-list
// XML writer could not write back goes, so a library that was read can always be saved. Every removal is logged.
// Every way in cleans: settings files, imports, URL parameters, groups added from property lists.
class VLQSOutsideData
{
public:
    // A character XML 1.0 cannot carry: U+0000-U+001F but tab, LF and CR; U+FFFE, U+FFFF; a surrogate without its
    // partner. `at` indexes UTF-16 code units of `text`.
    static bool isUnwritableAt(const QString &text, qsizetype at);
    // U+000B and U+000C, which become a line break where the others are removed.
    static bool isLineBreakStandIn(QChar c);
    // The text without those characters.
    static QString withoutUnwritableCharacters(const QString &text);
    // Removes them (line-break stand-ins become "\n"), logging what and where under `context`; answers whether there
    // were any.
    static bool removeUnwritableCharacters(QString &text, const QString &context);
    // Moves a date outside the years the writer accepts (platform::PropertyListValue::isWritableDate) to the nearest
    // writable one, logging it; answers whether it moved.
    static bool clampDate(QDateTime &date, const QString &context);
    // Every text (dictionary keys too) and date inside a property-list value.
    static bool cleanValue(QVariant &value, const QString &context);

    static void cleanSnippet(VLQSSnippet &snippet);
    static void cleanGroup(VLQSSnippetGroup &group);
    // The group's own values and every snippet in it; a null group is left alone.
    static void cleanGroupAndSnippets(const std::shared_ptr<VLQSSnippetGroup> &group);
    static void cleanSettings(QVariantMap &settings);
};
