#pragma once

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Range.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class VLQSSnippet;

// The text-input delegate of a host: follows typing in its text objects, expands the abbreviation the typed text
// ends with, and expands abbreviations in whole strings. Used on the main thread.
class VLQSDelegateController
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;

    // Expansion option: the whole typed text must be the abbreviation.
    static constexpr quint64 ExactAbbreviation = 2;
    // Whole-string operations never look at more characters than this from one position.
    static constexpr qsizetype maximumSearchWindow = 30;
    static constexpr qsizetype NotFound = platform::Range::NotFound;
    // Posted system-wide after a plain string expanded something.
    static const QString expandedSnippetNotification;
    // The expansion context of a one-off expansion.
    static const QString previewTargetIdentifier;

    VLQSDelegateController();
    VLQSDelegateController(const VLQSDelegateController &) = delete;
    VLQSDelegateController &operator=(const VLQSDelegateController &) = delete;

    // The class switch: while off no controller expands anything.
    static bool expansionEnabled();
    static void setExpansionEnabled(bool enabled);
    // Whether the custom keyboard expands while this application is in front. Until the keyboard's switch is built
    // each call is only recorded, in order.
    static void setCustomKeyboardExpansionEnabled(bool enabled);
    static QList<bool> customKeyboardExpansionCalls();
    static void resetCustomKeyboardExpansionCallsForTesting();

    // Empties the key log and, once per controller, starts loading the library.
    void initController();
    bool loaded() const;
    bool triedLoad() const { return m_triedLoad->load(); }

    // The controller's own engine, made and configured on first use.
    VLQSExpansionEngine &expander();

    const std::optional<QString> &keyLog() const { return m_keyLog; }
    const platform::Range &lastRange() const { return m_lastRange; }
    bool expandPlainTextOnly() const { return m_expandPlainTextOnly; }
    void setExpandPlainTextOnly(bool value) { m_expandPlainTextOnly = value; }
    bool OSAllowsFormatting() const { return m_OSAllowsFormatting; }
    const QString &clientAppName() const { return m_clientAppName; }
    void setClientAppName(const QString &name) { m_clientAppName = name; }
    const QString &appGroupIdentifier() const { return m_appGroupIdentifier; }
    // Hands the group to the store too, which finds the library in its container at the next load.
    void setAppGroupIdentifier(const QString &identifier);

    // Statistics the host supplies; absent ones are never made.
    const std::optional<QVariantMap> &lastUsed() const { return m_lastUsed; }
    void setLastUsed(const std::optional<QVariantMap> &value) { m_lastUsed = value; }
    const std::optional<QVariantMap> &useCount() const { return m_useCount; }
    void setUseCount(const std::optional<QVariantMap> &value) { m_useCount = value; }
    void updateStats(const SnippetPtr &snippet);

    // The expansion of the snippet the typed text ends with (is, with ExactAbbreviation), or null.
    VLQSExpansion::Ptr handleAbbreviation(const QString &text, QObject *inTextObject, quint64 expansionOptions);
    VLQSExpansion::Ptr handleAbbreviation(const QString &text, QObject *inTextObject)
    {
        return handleAbbreviation(text, inTextObject, 0);
    }
    // One snippet expanded with the controller's engine for the abbreviation as typed; null when it is empty or
    // its expansion grew too large.
    VLQSExpansion::Ptr expansionForSnippet(const SnippetPtr &snippet, const QString &forAbbreviation,
        qint32 abbreviationMode, qint32 replacementMode, QObject *inTextObject);

    // The text with the abbreviation that ends it expanded; `cursorPosition` receives the expansion's cursor offset
    // (NotFound for none) when something expanded.
    QString stringByExpandingAbbreviations(const QString &text, quint64 *cursorPosition, quint64 options);
    QString stringByExpandingAbbreviations(const QString &text)
    {
        return stringByExpandingAbbreviations(text, nullptr, 0);
    }
    // The text with every abbreviation in it expanded, left to right; expansions are not scanned again.
    platform::AttributedString attributedStringByExpandingAbbreviations(const platform::AttributedString &text);

    // A snippet's expansion outside any text object, with an engine of its own. `formatted` receives the formatted
    // expansion (none when there is none), `isFillin` whether it has fill-in fields to run first.
    static QString expansionStringForSnippet(const SnippetPtr &snippet,
        std::optional<platform::AttributedString> *formatted = nullptr, bool *isFillin = nullptr);

    // The one-off expansion's record, its engine configured further by `configure`: plainText, formattedText (when
    // `formatted`) and fillFieldInfo. Null when the expansion grew too large.
    static VLQSExpansion::Ptr oneOffExpansion(const SnippetPtr &snippet, bool formatted,
        const std::function<void(VLQSExpansionEngine &)> &configure = {}, QVariantList *keyPresses = nullptr);

    // Formatted text as HTML, for web pages and the fill-in form.
    static QString HTMLFromAttributedString(const platform::AttributedString &string);
    static QByteArray HTMLDataFromString(const QString &string);
    static QByteArray HTMLDataFromAttributedString(const platform::AttributedString &string);

    // A snippet's expansion carrying its fill-in form, prepared with the controller's engine (left configured for
    // the form: scheme "fillwindow", location "filled", fill-ins on). No form when the snippet's text is empty.
    VLQSExpansion::Ptr htmlFormExpansionForSnippet(
        const SnippetPtr &snippet, const QString &withAbbreviation, const QString &title, bool showFormatting);
    // Applies the submitted entries to the form's expansion, runs a script snippet on the filled text, and leaves
    // the result in the record's plainText and formattedText with its cursorPosStrokes and selRangeLength. False
    // when the values could not be applied (the record is then untouched).
    bool storeFillTextForExpansion(const VLQSExpansion::Ptr &expansion, const QStringList &withValues, bool isInternal);

private:
    struct Match
    {
        SnippetPtr snippet;
        // The abbreviation as typed: the end of the typed text.
        QString typed;
    };
    // Lookups alone: what the typed text would expand, expanding nothing.
    Match lookUp(const QString &text, quint64 options) const;
    // Expands a match once, or answers null (logged when the expansion threw).
    VLQSExpansion::Ptr expandMatch(const Match &match, QObject *inTextObject);
    // The caret steps and selection length of a record whose plain result is `length` long.
    static void setCursorData(VLQSExpansion &record, qsizetype length, const QString &invalidSelection);
    static qsizetype typedAbbreviationLength(const QString &text, const VLQSSnippet &snippet);
    qsizetype searchWindow() const;

    std::optional<QString> m_keyLog;
    platform::Range m_lastRange {0, 0};
    std::optional<QVariantMap> m_lastUsed;
    std::optional<QVariantMap> m_useCount;
    bool m_provideUndoSupport = true;
    bool m_OSAllowsFormatting = true;
    bool m_expandPlainTextOnly = false;
    QString m_clientAppName;
    std::unique_ptr<VLQSExpansionEngine> m_expander;
    // Written on the store's access queue, read on the main thread.
    std::shared_ptr<std::atomic<bool>> m_triedLoad = std::make_shared<std::atomic<bool>>(false);
    bool m_loadStarted = false;
    QString m_appGroupIdentifier;
};
