#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The tokens other expansion products write into their expansions, turned into this product's macros.
class VLQSImportTokens
{
public:
    // Date and time placeholders in braces ("{YYYY}", "{h24}", ...).
    static QString typinatorText(const QString &expansion);
    // "⌘" the clipboard, "▶" a tab, "⏎" a carriage return.
    static QString typeIt4MeText(const QString &text);
    // "⇥" steps "⇤" date adjustments, gathered into one "%@" macro at the first token's place; none when a token
    // has no end.
    static std::optional<QString> withDateAdjustments(const QString &text);

    // The "→…←" date tokens and the adjustments of one dictionary's expansions. The locale's patterns for the date
    // and time styles are read once, when first needed.
    class EntriesConverter
    {
    public:
        // None when a date adjustment has no end.
        std::optional<QString> convert(const QString &expansion);

    private:
        std::optional<QStringList> m_stylePatterns; // date styles 1 to 4, then time styles 1 to 4
    };
};
