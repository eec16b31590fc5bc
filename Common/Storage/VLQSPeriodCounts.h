#pragma once

#include <QString>
#include <QVariantMap>

// Snippet and character counts of a statistics day record ("startSnippetCount", "endSnippetCount",
// "startCharactersSaved", "endCharactersSaved"), as the single-file statistics rebase them.
struct VLQSPeriodCounts
{
    quint64 snippets = 0;
    quint64 characters = 0;

    static quint64 count(const QVariantMap &record, const char *key)
    {
        return record.value(QString::fromLatin1(key)).toULongLong();
    }

    static quint64 startSnippets(const QVariantMap &record) { return count(record, "startSnippetCount"); }

    // What the record adds: end minus start, 0 when the end is not above the start.
    static VLQSPeriodCounts deltaOf(const QVariantMap &record)
    {
        const quint64 startSnippets = count(record, "startSnippetCount");
        const quint64 endSnippets = count(record, "endSnippetCount");
        const quint64 startCharacters = count(record, "startCharactersSaved");
        const quint64 endCharacters = count(record, "endCharactersSaved");
        return {endSnippets > startSnippets ? endSnippets - startSnippets : 0,
            endCharacters > startCharacters ? endCharacters - startCharacters : 0};
    }

    // The record starts at `start` and ends `delta` later.
    static void rewrite(QVariantMap &record, const VLQSPeriodCounts &start, const VLQSPeriodCounts &delta)
    {
        record.insert(QStringLiteral("startSnippetCount"), start.snippets);
        record.insert(QStringLiteral("startCharactersSaved"), start.characters);
        record.insert(QStringLiteral("endSnippetCount"), start.snippets + delta.snippets);
        record.insert(QStringLiteral("endCharactersSaved"), start.characters + delta.characters);
    }
};
