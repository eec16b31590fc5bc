#pragma once

#include "Common/Expansion/VLQSExpansion.h"

#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class VLQSPasteboardProvider;
class VLQSSnippet;

// The expansion engine of one caller: its configuration, the chain of running nested passes that stops cycles,
// and the cache of nested results. The caller calls prep() before each outermost expansion, then runs one pass
// (formatPlainText, or expandSnippet for a snippet's own texts). Serves one expansion at a time, on the caller's
// thread, never inside a barrier of the store's access queue.
class VLQSExpansionEngine
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;

    // Key press modes of a pass.
    enum KeyPressMode : int { Outermost = 0, Nested = 1, NoMacros = 2 };

    // A nested snippet this deep in the chain stays as written.
    static constexpr qsizetype maximumNestingDepth = 256;
    // An expansion whose text grows past this many UTF-16 units stops.
    static constexpr qsizetype maximumExpansionLength = 8 * 1000 * 1000;

    VLQSExpansionEngine();
    ~VLQSExpansionEngine();
    VLQSExpansionEngine(const VLQSExpansionEngine &) = delete;
    VLQSExpansionEngine &operator=(const VLQSExpansionEngine &) = delete;

    // Forward to the store's settings.
    static bool boolForSetting(const QString &key);
    static bool boolForDefaultYesSetting(const QString &key);

    static QString keyStringForUID(const QString &uid, const QDateTime &date, bool isScript);
    void cacheEmbeddedResult(const QString &result, const QString &key);
    void cacheEmbeddedResult(const platform::AttributedString &result, const QString &key);
    void clearEmbeddedCache();

    // Empties the chain and the cache, forgets a size stop, and installs the shared clipboard when none is set.
    void prep();

    // Replaces the macros of one text in place.
    void qsReplaceMacrosIn(
        QString &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &forInsertion, bool scriptSource);
    void qsReplaceMacrosIn(platform::AttributedString &text, const SnippetPtr &snippet,
        const VLQSExpansion::Ptr &forInsertion, bool scriptSource);

    // The expansion pass. The plain text is replaced by its expansion; a formatted text, when there is one, by
    // its own. Offsets go to the record (made for the pass when none is given); lists that come out empty leave
    // their references untouched. An abbreviation of none asks for no case adaptation.
    // Answers false when the expansion grew past maximumExpansionLength: the outermost pass then leaves the empty
    // plain text and no formatted text, and expansionTooLarge() stays true until the next prep().
    bool formatPlainText(QString &plainText, std::optional<platform::AttributedString> &formattedText,
        const SnippetPtr &snippet, const std::optional<QString> &abbreviation, qint32 abbreviationMode,
        const VLQSExpansion::Ptr &forInsertion, QVariantList *fillIns, QVariantList *keyPresses, int keyPressMode,
        bool scriptSource);

    // One outermost expansion of the record's snippet for its entered abbreviation into the record's plainText
    // and formattedText (when `formatted`): a script snippet gets a pass over its source, runs, and a pass over
    // its output (a source with fill-in fields is not run: the record keeps the marked-up source); any other
    // snippet one pass over its plain text at `simplificationLevel` and its formatted text.
    // Call prep() first. False when the expansion grew too large (the record then holds the empty text).
    bool expandSnippet(const VLQSExpansion::Ptr &record, int simplificationLevel, bool formatted,
        QVariantList *fillIns = nullptr, QVariantList *keyPresses = nullptr);

    bool expansionTooLarge() const { return m_expansionTooLarge; }

    // Fill-in macros seen from outside a pass. The offset of the "%" that closes the macro the text starts with,
    // or NotFound (then neither out-parameter is touched).
    static qsizetype parseFillText(const QString &text, QStringList *toParts, bool *vthreeFlag);
    // One more than the fill-in macros of the text that are not section ends.
    static qint32 suggestedIDNumForNextFillIn(const QString &text);

    // The form page of a fill-in: the HTML (UTF-8) of the marked-up text with a control for every marker, the
    // style sheet and form script, posting to fillURLScheme()://fillURLLocation().
    QString fillinHTMLFormFor(const QByteArray &html, const QVariantList &withInfo, const QString &title) const;

    // Applies submitted entries ("name=value", as the form's query has them) to the record's marked-up texts.
    // False leaves every out-parameter untouched. Sets the record's fillValuesForJS, cursorPosition and
    // selectionEnd.
    bool doFillReplacements(const VLQSExpansion::Ptr &expansion, const QStringList &withVariableValues,
        QString *fillPlainText, platform::AttributedString *fillFormattedText,
        platform::AttributedString *fillRTFDText);
    // Every occurrence of the marker in each text given becomes the value; inserted values are not searched again.
    // Key-press records after a replaced marker move with it.
    static void replaceMarker(const QString &marker, const QString &withFill, QString *inString,
        platform::AttributedString *inRTF, platform::AttributedString *inRTFD, QVariantList *adjustingKeypresses);

    static bool contentStringCanBeAdaptedToCase(const QString &text);
    static bool isJavaScriptForAutomation(const QString &script);

    // The snippets whose passes are running, outermost first.
    const QList<SnippetPtr> &linkChain() const { return m_linkChain; }
    const QHash<QString, QString> &plainEmbeddedResults() const { return m_plainEmbeddedResults; }
    const QHash<QString, platform::AttributedString> &formattedEmbeddedResults() const
    {
        return m_formattedEmbeddedResults;
    }
    const QDateTime &embeddedCacheTransTime() const { return m_embeddedCacheTransTime; }

    bool positionCursorAfterFill() const { return m_positionCursorAfterFill; }
    bool positionSelectionEndAfterFill() const { return m_positionSelectionEndAfterFill; }
    // Tests set what the fill-in step of a pass would leave.
    void setPositionAfterFillForTesting(bool cursor, bool selectionEnd)
    {
        m_positionCursorAfterFill = cursor;
        m_positionSelectionEndAfterFill = selectionEnd;
    }
    bool supportsFillins() const { return m_supportsFillins; }
    void setSupportsFillins(bool value) { m_supportsFillins = value; }
    bool supportsFormatting() const { return m_supportsFormatting; }
    void setSupportsFormatting(bool value) { m_supportsFormatting = value; }
    bool supportsKeyPresses() const { return m_supportsKeyPresses; }
    void setSupportsKeyPresses(bool value) { m_supportsKeyPresses = value; }
    bool fillCancelClosesWindow() const { return m_fillCancelClosesWindow; }
    void setFillCancelClosesWindow(bool value) { m_fillCancelClosesWindow = value; }
    bool doNotCacheEmbedded() const { return m_doNotCacheEmbedded; }
    void setDoNotCacheEmbedded(bool value) { m_doNotCacheEmbedded = value; }
    bool adjustLinebreaksAfterOptionalParts() const { return m_adjustLinebreaksAfterOptionalParts; }
    void setAdjustLinebreaksAfterOptionalParts(bool value) { m_adjustLinebreaksAfterOptionalParts = value; }
    bool adjustLinebreaksAfterKeyMacros() const { return m_adjustLinebreaksAfterKeyMacros; }
    void setAdjustLinebreaksAfterKeyMacros(bool value) { m_adjustLinebreaksAfterKeyMacros = value; }
    bool prohibitScriptExec() const { return m_prohibitScriptExec; }
    void setProhibitScriptExec(bool value) { m_prohibitScriptExec = value; }
    bool isScriptSnippet() const { return m_isScriptSnippet; }
    void setIsScriptSnippet(bool value) { m_isScriptSnippet = value; }
    const QString &fillURLScheme() const { return m_fillURLScheme; }
    void setFillURLScheme(const QString &scheme) { m_fillURLScheme = scheme; }
    const QString &fillURLLocation() const { return m_fillURLLocation; }
    void setFillURLLocation(const QString &location) { m_fillURLLocation = location; }
    const std::weak_ptr<VLQSPasteboardProvider> &pasteboardDelegate() const { return m_pasteboardDelegate; }
    void setPasteboardDelegate(const std::weak_ptr<VLQSPasteboardProvider> &provider)
    {
        m_pasteboardDelegate = provider;
    }

private:
    struct TooLarge
    { };
    // Counts the passes and scans running, so only the outermost one stops for size.
    struct Depth
    {
        explicit Depth(int &depth)
            : m_depth(depth)
        {
            ++m_depth;
        }
        ~Depth() { --m_depth; }
        Depth(const Depth &) = delete;
        Depth &operator=(const Depth &) = delete;
        int &m_depth;
    };
    template<typename TextType>
    void replaceMacrosStoppingForSize(
        TextType &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, bool scriptSource);
    void stopForSize(const SnippetPtr &snippet);
    template<typename Text>
    void scanMacros(Text &text, const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, bool scriptSource);
    SnippetPtr lookUpNestedSnippet(const QString &abbreviation) const;
    QString nestedReplacementText(
        const SnippetPtr &nested, const QString &abbreviation, const VLQSExpansion::Ptr &record);

    void runPass(QString &plainText, std::optional<platform::AttributedString> &formattedText,
        const SnippetPtr &snippet, const std::optional<QString> &abbreviation, qint32 abbreviationMode,
        const VLQSExpansion::Ptr &forInsertion, QVariantList *fillIns, QVariantList *keyPresses, int keyPressMode,
        bool scriptSource);
    bool cacheTimeIsCurrent() const;
    static void checkLength(qsizetype length);
    void keyMacroStep(QString &plain, std::optional<platform::AttributedString> &formatted, qsizetype &cursor,
        qsizetype &selectionEnd, QVariantList &keyPresses) const;
    // Replaces in the formatted text the range just replaced in the plain text (now `plainLength` long); a
    // formatted text too short for it is repaired and logged.
    static void replaceFollowingPlain(std::optional<platform::AttributedString> &formatted, qsizetype location,
        qsizetype length, const QString &replacement, qsizetype plainLength);
    // The fill-in step of the outermost pass: markers for the fill-in macros, their records, the offsets moved.
    // False (texts untouched) when the text has no field.
    bool fillInStep(QString &plain, std::optional<platform::AttributedString> &formatted, const SnippetPtr &snippet,
        const VLQSExpansion::Ptr &record, qsizetype &cursor, qsizetype &selectionEnd, QVariantList &records);
    static void cursorRouteStep(
        qsizetype routeLength, QString &plain, std::optional<platform::AttributedString> &formatted);

    QList<SnippetPtr> m_linkChain;
    QHash<QString, QString> m_plainEmbeddedResults;
    QHash<QString, platform::AttributedString> m_formattedEmbeddedResults;
    QDateTime m_embeddedCacheTransTime;
    int m_passDepth = 0;
    bool m_expansionTooLarge = false;
    bool m_positionCursorAfterFill = false;
    bool m_positionSelectionEndAfterFill = false;
    bool m_supportsFillins = false;
    bool m_supportsFormatting = false;
    bool m_supportsKeyPresses = false;
    bool m_fillCancelClosesWindow = false;
    bool m_doNotCacheEmbedded = false;
    bool m_adjustLinebreaksAfterOptionalParts = true;
    bool m_adjustLinebreaksAfterKeyMacros = true;
    bool m_prohibitScriptExec = false;
    bool m_isScriptSnippet = false;
    QString m_fillURLScheme = QStringLiteral("qstouch-xc");
    QString m_fillURLLocation = QStringLiteral("filled");
    std::weak_ptr<VLQSPasteboardProvider> m_pasteboardDelegate;
};
