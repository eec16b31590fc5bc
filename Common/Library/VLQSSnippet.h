#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"
#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class VLQSSnippetGroup;
class VLQSSnippetsController;
namespace platform {
class KeyedUnarchiver;
}

// One snippet of the library. Made through create() (or fromPlist / the other factories) and shared; its group
// owns it and it holds the group weakly.
//
// Absent values: optional fields are std::optional; by key they read as an invalid QVariant, and writing an
// invalid QVariant by key makes the field absent.
class VLQSSnippet : public std::enable_shared_from_this<VLQSSnippet>, public platform::KeyedArchivable
{
public:
    using Ptr = std::shared_ptr<VLQSSnippet>;

    enum SnippetType : quint32 {
        PlainText = 0,
        FormattedText = 1,
        JavaScript = 4, // 2 and 3 are script kinds of the desktop edition, only shown and carried
    };

    // Construction.
    static Ptr create();
    static Ptr createWithDictionaryFromImport(const QVariantMap &dictionary, bool fromImport);
    static Ptr createWithSyncRecord(const QVariantMap &record);
    static Ptr fromPlist(const QVariantMap &plist);
    ~VLQSSnippet();

    // Class-wide switches and values.
    static void setGlobalAbbreviationModeIgnoresCase(bool ignoresCase);
    static bool globalAbbreviationModeIgnoresCase();
    static bool OSAllowsFormatting() { return true; }
    static const QVariantMap &emptyAbbreviationWarning(); // {"empty": true}
    static const QVariantMap &computedNoWarning(); // {}

    // Key lists.
    static const QStringList &keysToSync();
    static const QStringList &keysToStore();
    static const QStringList &keysToShare();
    static const QStringList &keysToDuplicate();
    static const QStringList &keysForV4();

    // Access by key: a key routes to its getter and setter; writes of observed keys are seen by the
    // self-observation. Unknown keys read as none and are not written.
    QVariant valueForKey(const QString &key) const;
    void setValueForKey(const QVariant &value, const QString &key);

    // Abbreviation and mode.
    QString abbreviation() const; // a null QString only when absent (from an archive without one)
    QString snippetAbbreviation() const { return abbreviation(); }
    void setAbbreviation(const std::optional<QString> &abbreviation);
    void setSnippetAbbreviation(const QString &abbreviation);
    qint32 abbreviationMode() const; // 1 while the global ignore-case flag is set
    qint32 storedAbbreviationMode() const;
    void setAbbreviationMode(qint32 mode);
    void setSnippetAbbreviationMode(qint32 mode);

    // Plain fields.
    std::optional<QString> plainText() const;
    void setPlainText(const std::optional<QString> &text);
    QString label() const; // empty when absent
    void setLabel(const std::optional<QString> &label);
    QString labelForSort() const;
    void setLabelForSort(const QString &) { }
    QString defaultLabel() const;
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &date);
    QDateTime modificationDate() const;
    void setModificationDate(const QDateTime &date);
    QString uuidString() const; // null when absent
    QString UIDString() const { return uuidString(); }
    void setUuidString(const QString &uuid);
    std::optional<QVariantMap> extraInfo() const;
    void setExtraInfo(const std::optional<QVariantMap> &extraInfo);
    quint32 snippetType() const;
    void setSnippetType(quint32 type);
    QDateTime lastUsed() const;
    void setLastUsed(const QDateTime &date);
    quint32 useCount() const;
    void setUseCount(quint32 count);
    std::optional<QByteArray> cachedPNGImage() const;
    std::optional<QString> groupUUIDString() const;
    bool hasUnwantedCharacters() const;
    void setHasUnwantedCharacters(bool value);
    bool shouldAbandonDelimiter() const;
    bool shouldRetainDelimiter() const;
    std::optional<QStringList> cursor() const;
    qint16 isSingleImageOnly() const;

    // Formatted data fields. RTF may hold text after fromPlist; the getter turns it into UTF-8 bytes for good.
    std::optional<QByteArray> richText() const;
    std::optional<QByteArray> RTF() const;
    std::optional<QByteArray> RTFD() const;

    // Group.
    std::shared_ptr<VLQSSnippetGroup> group() const;
    void setGroup(const std::shared_ptr<VLQSSnippetGroup> &group);
    // The store of the snippet's group; the process's store while the snippet is in no group.
    std::shared_ptr<VLQSSnippetsController> store() const;
    bool canDelete() const;
    bool writable() const;

    // Identity.
    bool isEqual(const VLQSSnippet *other) const;
    size_t hash() const;
    QString description() const;
    QString name() const;

    // The cached conflict-check result; safe from any thread.
    std::optional<QVariantMap> warning() const;
    void setWarning(const std::optional<QVariantMap> &warning);
    void clearWarning() { setWarning(std::nullopt); }

    // Answers in place of a group.
    QString sourceString() const { return QString(""); }
    QString lastUpdateInfo() const { return QString(""); }
    quint32 updateFrequency() const { return 0; }
    bool suggestAbbreviations() const { return false; }
    QString groupSaveDuplicateTitle() const;
    QString groupPrintTitle() const;

    // Property lists.
    QVariantMap plistWithKeys(const QStringList &keys);
    QVariantMap plist() { return plistWithKeys(keysToStore()); }
    QVariantMap v4plist() { return plistWithKeys(keysForV4()); }
    QVariantMap plistForSharing() { return plistWithKeys(keysToShare()); }
    void replaceWith(const VLQSSnippet &other);
    QVariantMap syncRecord() const;
    void updateFromDictionary(const QVariantMap &record);

    // Keyed archiving of the keysToStore values (the stored mode under "abbreviationMode"). Decoding makes a bare
    // record: no new UID, no dates, none of create()'s defaults.
    QString className() const override { return QStringLiteral("VLQSSnippet"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    static Ptr initWithCoder(platform::KeyedUnarchiver &coder);
    static void registerForKeyedArchiving();

    // Copies: copy keeps the UID, mutableCopy makes a new one; neither joins the group's list.
    Ptr copy() const;
    Ptr mutableCopy() const;

    // Suggestions.
    bool isPendingSuggestion() const;
    bool isSuggestedSnippet() const;
    QDateTime suggestedDate() const;
    void setSuggestedDate(const QDateTime &date);
    void acceptSuggestion();

    // Self-observation: stamps modificationDate (at most every 0.2 s) and reports changes made outside a
    // transaction.
    void observe();
    void doneObserving();
    bool observing() const;

    // Content.
    bool isFormattedSnippet() const;
    bool isScriptSnippet() const;
    std::optional<QString> javaScript() const;
    void setIsFormattedSnippet(bool formatted);
    int formattedSnippetDataType() const;
    std::optional<QByteArray> formattedSnippetReplacementData() const;
    // The decoded formatted content (shared, never changed once handed out), or for a snippet without formatted
    // data a fresh text of the plain text; none when formatted data cannot be decoded.
    std::shared_ptr<const platform::AttributedString> formattedSnippetReplacement();
    void setFormattedText(const std::optional<platform::AttributedString> &text);
    void setFormattedSnippetReplacement(const std::optional<platform::AttributedString> &text)
    {
        setFormattedText(text);
    }
    void setPlainSnippetReplacement(const QString &text);
    // Level 0 to 4; none when the plain text is absent.
    std::optional<QString> plainSnippetReplacementSimplifying(int level);
    QString plainSnippetReplacementWithSimplifications();

    static std::optional<QStringList> cursorRouteFromSnippetText(const QString &text);
    // `text` with the route markers it ends with (one per step of `route`, as read above) in text order, then "%-"
    // when abandoning the delimiter, else "%+" when retaining it.
    static QString textWithRouteMarkers(const QString &text, const QStringList &route, bool abandon, bool retain);
    static void releaseCachesFor(const QList<Ptr> &snippets, double ageLimit);
    static QString javaScriptSnippetFor(const QString &text);

    // For tests: whether a decoded cache is held, read on the cache's queue.
    bool hasFormattedStringCache() const;
    // Takes a decode of the very same formatted data made for another snippet, so a file that refers to one
    // snippet record many times decodes it once.
    void adoptDecodedFormattedString(const std::shared_ptr<const platform::AttributedString> &decoded);

private:
    struct PrivateTag
    { };

public:
    explicit VLQSSnippet(PrivateTag);

private:
    struct FormatCache;

    static Ptr makeBare();
    void initDefaults();
    void willChange(const QString &key);
    void didChange(const QString &key);
    void setRTFValue(const QVariant &value);
    void setFlagsAndCursorFrom(const QString &text);

    std::optional<QString> m_abbreviation;
    std::optional<QString> m_plainText;
    std::optional<QByteArray> m_richText;
    mutable std::mutex m_rtfMutex;
    mutable QVariant m_RTF; // QByteArray, or QString until first read
    std::optional<QByteArray> m_RTFD;
    std::atomic<qint16> m_isSingleImageOnly {0};
    std::optional<QString> m_label;
    QDateTime m_creationDate;
    QDateTime m_modificationDate;
    qint32 m_abbreviationMode = 0;
    QString m_uuidString; // null when absent
    std::optional<QVariantMap> m_extraInfo;
    quint32 m_snippetType = 0;
    QDateTime m_lastUsed;
    quint32 m_useCount = 0;
    std::optional<QByteArray> m_cachedPNGImage;
    std::optional<QString> m_groupUUIDString;
    std::weak_ptr<VLQSSnippetGroup> m_group;
    bool m_hasUnwantedCharacters = false;
    bool m_shouldAbandonDelimiter = false;
    bool m_shouldRetainDelimiter = false;
    std::optional<QStringList> m_cursor;
    bool m_observing = false;

    mutable std::mutex m_warningMutex;
    std::optional<QVariantMap> m_warning;

    // Read and written only on the format-cache queue.
    std::unique_ptr<FormatCache> m_formatCache;
};
