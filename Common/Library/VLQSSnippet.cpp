/*
 * Holds a snippet's abbreviation, plain text and rich text, and carries them to and from property
 * lists, keyed archives and sync records. These paths go through valueForKey and setValueForKey,
 * where an invalid QVariant stands for no value. Setters of tracked content call didChange, which
 * on an observed snippet stamps the modification date and checks for a settings transaction. Rich
 * text is decoded on demand on the caller's thread; the cached result belongs to one serial queue,
 * and a marker makes other readers wait. Delimiter flags and the cursor route are derived from
 * markers at the end of the text.
 */
#include "Common/Library/VLQSSnippet.h"

#include "Common/Library/VLQSOutsideData.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QHash>

#include <functional>

namespace {

const QString kPendingSuggestionDate = QStringLiteral("pendingSuggestionDate");
const QString kApprovedSuggestionDate = QStringLiteral("approvedSuggestionDate");
const QString kSyncEntityNameKey = QStringLiteral("com.apple.syncservices.RecordEntityName");
// U+FFFC, the object replacement character, takes the place of an attachment in the plain text; a
// text of just this character is shown as "(Picture)".
const QChar kAttachmentCharacter(0xFFFC);

// While this is set, abbreviationMode() answers 1 for every snippet, and each snippet's own mode
// stays as stored. Atomic, so it is read and set without a lock.
std::atomic<bool> g_globAbbreviationModeIgnoresCase {false};

// The cache's fields are read and written only on this queue; decodes run on the callers' queues.
const platform::DispatchQueue &formatCacheQueue()
{
    static const platform::DispatchQueue queue
        = platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.formatcache"));
    return queue;
}

bool systemIsAtLeast9()
{
    // The system version is fixed for the process; asked for every snippet a load builds.
    static const bool atLeast9
        = platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("9.0")) >= 0;
    return atLeast9;
}

// Together with the two converters below, this keeps no value apart from an empty string or empty
// data on the way through a QVariant.
template<typename T> QVariant optionalVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

std::optional<QString> optionalString(const QVariant &value)
{
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QByteArray> optionalBytes(const QVariant &value)
{
    return value.isValid() ? std::optional<QByteArray>(value.toByteArray()) : std::nullopt;
}

QVariant dateVariant(const QDateTime &date)
{
    // A QVariant made from an invalid QDateTime is itself valid, so without this test a missing
    // date would be stored as a value.
    return date.isValid() ? QVariant(date) : QVariant();
}

// A route marker counts when the text ends with it, unless one more "%" escapes it; two more "%" are an escaped
// percent sign followed by the marker.
bool routeMarkerCounts(const QString &text, const QString &marker)
{
    if (!text.endsWith(marker))
        return false;
    // With the marker "%<": "a%<" counts, "a%%<" does not, and "a%%%<" counts again.
    return !text.endsWith(QLatin1Char('%') + marker) || text.endsWith(QStringLiteral("%%") + marker);
}

bool isPlatformNewline(QChar character)
{
    // The range 0x0A to 0x0D covers LF, VT, FF and CR; the others are NEL and the Unicode line and
    // paragraph separators.
    const char16_t unit = character.unicode();
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

// A failed conversion answers none, and the caller keeps the old RTF data.
std::optional<QByteArray> rtfDocumentFrom(const platform::AttributedString &text)
{
    return platform::AttributedStringCodec::current()->write(
        text, platform::AttributedStringCodec::DocumentType::RTF, nullptr);
}

} // namespace

// One decode in progress: readers that wait for it each take one signal.
struct DecodeMarker
{
    // Starts at zero, so a reader blocks until the decoder signals. The waiters count is changed
    // and read on the cache queue and tells the decoder how many signals to give.
    platform::Semaphore semaphore {0};
    int waiters = 0;
};

struct VLQSSnippet::FormatCache
{
    // Null when nothing is cached or the last decode failed. The text is const and shared, so
    // readers can go on using it after the cache has dropped it.
    std::shared_ptr<const platform::AttributedString> formattedString;
    // Set while a decode runs; its presence makes other readers wait and keeps releaseCachesFor
    // from dropping the text.
    std::shared_ptr<DecodeMarker> extractingFmtSemaphore;
    // Seconds since the reference date at the last store or read, which releaseCachesFor compares
    // with its age limit.
    double recentFormatAccess = 0;
    // Bumped whenever content is set, so a decode of older content never lands in the cache.
    quint64 generation = 0;
};

namespace {

struct KeyAccessor
{
    std::function<QVariant(const VLQSSnippet &)> get;
    std::function<void(VLQSSnippet &, const QVariant &)> set; // empty for read-only keys
};

} // namespace

VLQSSnippet::VLQSSnippet(PrivateTag)
    : m_formatCache(std::make_unique<FormatCache>())
{ }

VLQSSnippet::~VLQSSnippet()
{
    doneObserving();
    // No queued block can still refer to this snippet (they hold it strongly), so the cache is ours to read.
    if (m_formatCache->extractingFmtSemaphore)
        QS_ASSERTION_FAILURE(QStringLiteral("left-over semaphore on UID: %1").arg(m_uuidString));
    clearWarning();
}

// Skips initDefaults, so initWithCoder gets a snippet whose UUID and dates come only from the
// archive.
VLQSSnippet::Ptr VLQSSnippet::makeBare()
{
    return std::make_shared<VLQSSnippet>(PrivateTag {});
}

void VLQSSnippet::initDefaults()
{
    // One time for both dates, so a new snippet starts with them equal.
    const QDateTime now = platform::Clock::now();
    setValueForKey(DXUUID::createUUIDString(), QStringLiteral("uuidString"));
    setValueForKey(now, QStringLiteral("creationDate"));
    setValueForKey(now, QStringLiteral("modificationDate"));
    // Empty but not null: valueForKey would report a null string as no value, and the key would
    // then be left out of what is stored.
    m_abbreviation = QString(QLatin1String(""));
    m_abbreviationMode = g_globAbbreviationModeIgnoresCase ? 1 : 0;
}

VLQSSnippet::Ptr VLQSSnippet::create()
{
    Ptr snippet = makeBare();
    snippet->initDefaults();
    return snippet;
}

VLQSSnippet::Ptr VLQSSnippet::createWithDictionaryFromImport(const QVariantMap &dictionary, bool fromImport)
{
    Ptr snippet = create();
    // Copies one entry and answers whether it was there; a missing entry leaves the default from
    // create().
    auto take = [&](const QString &from, const QString &key) {
        const QVariant value = dictionary.value(from);
        if (value.isValid())
            snippet->setValueForKey(value, key);
        return value.isValid();
    };
    take(QStringLiteral("Abbreviation"), QStringLiteral("abbreviation"));
    if (!take(QStringLiteral("Creation Date"), QStringLiteral("creationDate")))
        snippet->setValueForKey(platform::Clock::now(), QStringLiteral("creationDate"));
    take(QStringLiteral("Modification Date"), QStringLiteral("modificationDate"));
    take(QStringLiteral("Plain Text"), QStringLiteral("plainText"));
    take(QStringLiteral("Label"), QStringLiteral("label"));
    if (!take(QStringLiteral("Mode"), QStringLiteral("abbreviationMode"))) {
        // Without a mode of its own the snippet takes the default from the settings, or 0 when
        // that is missing too. It has no group yet, so store() answers the shared controller.
        const QVariant mode = snippet->store()->valueForSetting(QStringLiteral("Default Abbreviation Mode"));
        snippet->setValueForKey(mode.isValid() ? mode.toInt() : 0, QStringLiteral("abbreviationMode"));
    }
    take(QStringLiteral("Formatted Text"), QStringLiteral("richText"));
    // An import keeps the fresh UUID from create(), so bringing in the same dictionary twice gives
    // two distinct snippets.
    if (!fromImport)
        take(QStringLiteral("UUID"), QStringLiteral("uuidString"));
    // Runs last, so it sees the snippet with every entry above in place.
    VLQSOutsideData::cleanSnippet(*snippet);
    return snippet;
}

VLQSSnippet::Ptr VLQSSnippet::createWithSyncRecord(const QVariantMap &record)
{
    Ptr snippet = create();
    for (auto it = record.begin(); it != record.end(); ++it) {
        // The entity name is not a field, and the group comes as a list of UUIDs, which the group
        // setter cannot read; updateFromDictionary is the method that resolves it.
        if (it.key() != kSyncEntityNameKey && it.key() != QLatin1String("group"))
            snippet->setValueForKey(it.value(), it.key());
    }
    return snippet;
}

VLQSSnippet::Ptr VLQSSnippet::fromPlist(const QVariantMap &plist)
{
    Ptr snippet = create();
    bool sawExtraRTF = false;
    for (const QString &key : keysToStore()) {
        const QVariant value = plist.value(key);
        if (!value.isValid())
            continue;
        // RTF and RTFD travel inside extraInfo and are unpacked into their own fields here;
        // plistWithKeys packs them again.
        if (key == QLatin1String("extraInfo")) {
            const QVariantMap extra = value.toMap();
            if (extra.contains(QStringLiteral("RTF"))) {
                snippet->setValueForKey(extra.value(QStringLiteral("RTF")), QStringLiteral("RTF"));
                sawExtraRTF = true;
            }
            if (extra.contains(QStringLiteral("RTFD")))
                snippet->setValueForKey(extra.value(QStringLiteral("RTFD")), QStringLiteral("RTFD"));
        }
        snippet->setValueForKey(value, key);
    }
    // A list without a type gets one from its contents: richText, or RTF found in extraInfo, makes
    // the snippet formatted, and anything else makes it plain.
    if (!plist.contains(QStringLiteral("snippetType"))) {
        const bool formatted = plist.contains(QStringLiteral("richText")) || sawExtraRTF;
        snippet->setSnippetType(formatted ? FormattedText : PlainText);
    }
    return snippet;
}

void VLQSSnippet::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    for (const QString &key : keysToStore()) {
        // Takes the stored mode, since abbreviationMode() answers 1 while the global setting
        // ignores case, and saving that would overwrite the snippet's own choice.
        const QVariant value
            = key == QLatin1String("abbreviationMode") ? QVariant(storedAbbreviationMode()) : valueForKey(key);
        if (value.isValid())
            coder.encodeObject(value, key);
    }
}

VLQSSnippet::Ptr VLQSSnippet::initWithCoder(platform::KeyedUnarchiver &coder)
{
    Ptr snippet = makeBare();
    for (const QString &key : keysToStore()) {
        if (coder.containsValueForKey(key))
            snippet->setValueForKey(coder.decodeObject(key), key);
    }
    return snippet;
}

void VLQSSnippet::registerForKeyedArchiving()
{
    platform::KeyedArchiveRegistry::registerClass(QStringLiteral("VLQSSnippet"),
        [](platform::KeyedUnarchiver &coder) -> std::shared_ptr<platform::KeyedArchivable> {
            return initWithCoder(coder);
        });
}

// Class-wide values.

void VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(bool ignoresCase)
{
    g_globAbbreviationModeIgnoresCase = ignoresCase;
}

bool VLQSSnippet::globalAbbreviationModeIgnoresCase()
{
    return g_globAbbreviationModeIgnoresCase;
}

const QVariantMap &VLQSSnippet::emptyAbbreviationWarning()
{
    static const QVariantMap warning {{QStringLiteral("empty"), true}};
    return warning;
}

const QVariantMap &VLQSSnippet::computedNoWarning()
{
    // An empty map, which as a value of m_warning still differs from no value at all.
    static const QVariantMap warning;
    return warning;
}

const QStringList &VLQSSnippet::keysToSync()
{
    // The order counts: keysToStore may take just the first nine, so snippetType has to stay last.
    static const QStringList keys {QStringLiteral("abbreviation"), QStringLiteral("plainText"),
        QStringLiteral("richText"), QStringLiteral("label"), QStringLiteral("creationDate"),
        QStringLiteral("modificationDate"), QStringLiteral("abbreviationMode"), QStringLiteral("uuidString"),
        QStringLiteral("extraInfo"), QStringLiteral("snippetType")};
    return keys;
}

const QStringList &VLQSSnippet::keysToStore()
{
    // Without formatting support the tenth key, snippetType, is left out. The choice is made on
    // the first call and then holds for the whole run.
    static const QStringList keys = OSAllowsFormatting() ? keysToSync() : keysToSync().mid(0, 9);
    return keys;
}

const QStringList &VLQSSnippet::keysToShare()
{
    // As richText is not in this list, plistWithKeys also leaves RTFD out of extraInfo, while RTF
    // still goes along.
    static const QStringList keys {QStringLiteral("abbreviation"), QStringLiteral("plainText"),
        QStringLiteral("abbreviationMode"), QStringLiteral("uuidString"), QStringLiteral("extraInfo"),
        QStringLiteral("snippetType")};
    return keys;
}

const QStringList &VLQSSnippet::keysToDuplicate()
{
    // lastUsed and useCount are not here, so copy() does not carry usage over. groupUUIDString
    // comes before group, whose setter writes the UUID again from the live group.
    static const QStringList keys = keysToStore()
        + QStringList {QStringLiteral("groupUUIDString"), QStringLiteral("group"), QStringLiteral("cachedPNGImage"),
            QStringLiteral("hasUnwantedCharacters"), QStringLiteral("shouldAbandonDelimiter"),
            QStringLiteral("shouldRetainDelimiter"), QStringLiteral("cursor"), QStringLiteral("RTF"),
            QStringLiteral("RTFD")};
    return keys;
}

const QStringList &VLQSSnippet::keysForV4()
{
    static const QStringList keys
        = keysToStore() + QStringList {QStringLiteral("lastUsed"), QStringLiteral("useCount")};
    return keys;
}

// Access by key.

namespace {

// These keys go through the accessors, so setting one by key has the same side effects as calling
// its setter. An entry with an empty set function has no setter here.
const QHash<QString, KeyAccessor> &keyAccessors()
{
    using S = VLQSSnippet;
    static const QHash<QString, KeyAccessor> accessors {
        {QStringLiteral("abbreviation"),
            {[](const S &s) {
                 const QString abbreviation = s.abbreviation();
                 // abbreviation() answers a null string when there is none, which is turned into
                 // no value here.
                 return abbreviation.isNull() ? QVariant() : QVariant(abbreviation);
             },
                [](S &s, const QVariant &v) { s.setAbbreviation(optionalString(v)); }}},
        {QStringLiteral("plainText"),
            {[](const S &s) { return optionalVariant(s.plainText()); },
                [](S &s, const QVariant &v) { s.setPlainText(optionalString(v)); }}},
        {QStringLiteral("label"),
            {[](const S &s) { return QVariant(s.label()); },
                [](S &s, const QVariant &v) { s.setLabel(optionalString(v)); }}},
        {QStringLiteral("abbreviationMode"),
            {[](const S &s) { return QVariant(s.abbreviationMode()); },
                [](S &s, const QVariant &v) { s.setAbbreviationMode(v.toInt()); }}},
        {QStringLiteral("snippetType"),
            {[](const S &s) { return QVariant(s.snippetType()); },
                [](S &s, const QVariant &v) { s.setSnippetType(v.toUInt()); }}},
        {QStringLiteral("useCount"),
            {[](const S &s) { return QVariant(s.useCount()); },
                [](S &s, const QVariant &v) { s.setUseCount(v.toUInt()); }}},
        {QStringLiteral("group"),
            {[](const S &s) {
                 const auto group = s.group();
                 // A variant around a null pointer would count as valid, so a lost group has to
                 // become an invalid one for callers that skip missing values.
                 return group ? QVariant::fromValue(group) : QVariant();
             },
                [](S &s, const QVariant &v) { s.setGroup(v.value<std::shared_ptr<VLQSSnippetGroup>>()); }}},
        {QStringLiteral("warning"),
            {[](const S &s) { return optionalVariant(s.warning()); },
                [](S &s, const QVariant &v) { s.setWarning(v.isValid() ? std::optional(v.toMap()) : std::nullopt); }}},
        {QStringLiteral("RTF"), {[](const S &s) { return optionalVariant(s.RTF()); }, {}}},
        {QStringLiteral("labelForSort"), {[](const S &s) { return QVariant(s.labelForSort()); }, {}}},
        {QStringLiteral("plainSnippetReplacementWithSimplifications"),
            {[](const S &s) { return QVariant(const_cast<S &>(s).plainSnippetReplacementWithSimplifications()); }, {}}},
    };
    return accessors;
}

} // namespace

QVariant VLQSSnippet::valueForKey(const QString &key) const
{
    const auto &accessors = keyAccessors();
    const auto it = accessors.find(key);
    if (it != accessors.end())
        return it->get(*this);
    if (key == QLatin1String("richText"))
        return optionalVariant(m_richText);
    if (key == QLatin1String("RTFD"))
        return optionalVariant(m_RTFD);
    if (key == QLatin1String("isSingleImageOnly"))
        return QVariant(int(m_isSingleImageOnly));
    if (key == QLatin1String("creationDate"))
        return dateVariant(m_creationDate);
    if (key == QLatin1String("modificationDate"))
        return dateVariant(m_modificationDate);
    if (key == QLatin1String("uuidString"))
        return m_uuidString.isNull() ? QVariant() : QVariant(m_uuidString);
    if (key == QLatin1String("extraInfo"))
        return optionalVariant(m_extraInfo);
    if (key == QLatin1String("lastUsed"))
        return dateVariant(m_lastUsed);
    if (key == QLatin1String("cachedPNGImage"))
        return optionalVariant(m_cachedPNGImage);
    if (key == QLatin1String("groupUUIDString"))
        return optionalVariant(m_groupUUIDString);
    if (key == QLatin1String("hasUnwantedCharacters"))
        return m_hasUnwantedCharacters;
    if (key == QLatin1String("shouldAbandonDelimiter"))
        return m_shouldAbandonDelimiter;
    if (key == QLatin1String("shouldRetainDelimiter"))
        return m_shouldRetainDelimiter;
    if (key == QLatin1String("cursor"))
        return optionalVariant(m_cursor);
    if (key == QLatin1String("observing"))
        return m_observing;
    return QVariant();
}

// Keys that no branch knows are ignored, so records may carry extra entries. Of all the keys, only
// abbreviation, abbreviationMode, plainText, label and RTF lead to didChange; the others are set
// without touching the modification date.
void VLQSSnippet::setValueForKey(const QVariant &value, const QString &key)
{
    const auto &accessors = keyAccessors();
    const auto it = accessors.find(key);
    // An entry without a set function drops through to the branches below. RTF has one there;
    // labelForSort and plainSnippetReplacementWithSimplifications match none, so setting them does
    // nothing.
    if (it != accessors.end() && it->set) {
        it->set(*this, value);
        return;
    }
    if (key == QLatin1String("RTF")) {
        setRTFValue(value);
    } else if (key == QLatin1String("richText")) {
        m_richText = optionalBytes(value);
    } else if (key == QLatin1String("RTFD")) {
        m_RTFD = optionalBytes(value);
    } else if (key == QLatin1String("isSingleImageOnly")) {
        m_isSingleImageOnly = qint16(value.toInt());
    } else if (key == QLatin1String("creationDate")) {
        m_creationDate = value.toDateTime();
    } else if (key == QLatin1String("modificationDate")) {
        m_modificationDate = value.toDateTime();
    } else if (key == QLatin1String("uuidString")) {
        m_uuidString = value.isValid() ? value.toString() : QString();
    } else if (key == QLatin1String("extraInfo")) {
        m_extraInfo = value.isValid() ? std::optional(value.toMap()) : std::nullopt;
    } else if (key == QLatin1String("lastUsed")) {
        m_lastUsed = value.toDateTime();
    } else if (key == QLatin1String("cachedPNGImage")) {
        m_cachedPNGImage = optionalBytes(value);
    } else if (key == QLatin1String("groupUUIDString")) {
        m_groupUUIDString = optionalString(value);
    } else if (key == QLatin1String("hasUnwantedCharacters")) {
        m_hasUnwantedCharacters = value.toBool();
    } else if (key == QLatin1String("shouldAbandonDelimiter")) {
        m_shouldAbandonDelimiter = value.toBool();
    } else if (key == QLatin1String("shouldRetainDelimiter")) {
        m_shouldRetainDelimiter = value.toBool();
    } else if (key == QLatin1String("cursor")) {
        m_cursor = value.isValid() ? std::optional(value.toStringList()) : std::nullopt;
    }
}

// Self-observation.

void VLQSSnippet::observe()
{
    m_observing = true;
}

void VLQSSnippet::doneObserving()
{
    m_observing = false;
}

bool VLQSSnippet::observing() const
{
    return m_observing;
}

void VLQSSnippet::didChange(const QString &key)
{
    // While observing is off, a change is neither stamped nor checked, so a snippet can be filled
    // from stored data without disturbing its dates.
    if (!m_observing || key == QLatin1String("lastUsed"))
        return;
    const QDateTime now = platform::Clock::now();
    // Changes close together share one stamp: with a date at 1000 ms, a change at 1200 keeps it
    // and one at 1201 replaces it. modificationDate is written as a plain field, so this does not
    // lead back into didChange.
    if (!m_modificationDate.isValid() || m_modificationDate.msecsTo(now) > 200)
        setValueForKey(now, QStringLiteral("modificationDate"));
    if (!store()->isWithinTransaction())
        QS_ASSERTION_FAILURE(
            QStringLiteral("Modifying snippet '%1''s %2 outside transaction").arg(abbreviation(), key));
}

// Accessors.

QString VLQSSnippet::abbreviation() const
{
    return m_abbreviation.value_or(QString());
}

void VLQSSnippet::setAbbreviation(const std::optional<QString> &abbreviation)
{
    const QString newValue = abbreviation.value_or(QString(QLatin1String("")));
    const auto group = m_group.lock();
    // The group hears of the change while this snippet still has its old abbreviation, and
    // redoCaches runs only once the new one is in place, so that a rebuild can read it. Without a
    // live group neither call is made.
    const bool rebuild = group && group->changeAbbreviationFor(shared_from_this(), newValue);
    m_abbreviation = newValue;
    if (rebuild)
        group->redoCaches();
    didChange(QStringLiteral("abbreviation"));
}

void VLQSSnippet::setSnippetAbbreviation(const QString &abbreviation)
{
    setValueForKey(abbreviation, QStringLiteral("abbreviation"));
}

qint32 VLQSSnippet::abbreviationMode() const
{
    return g_globAbbreviationModeIgnoresCase ? 1 : m_abbreviationMode;
}

qint32 VLQSSnippet::storedAbbreviationMode() const
{
    return m_abbreviationMode;
}

void VLQSSnippet::setAbbreviationMode(qint32 mode)
{
    // Set before the group is told, the other way round from setAbbreviation, so the group finds
    // the new mode in place.
    m_abbreviationMode = mode;
    if (const auto group = m_group.lock())
        group->abbreviationModeChanged(shared_from_this());
    didChange(QStringLiteral("abbreviationMode"));
}

void VLQSSnippet::setSnippetAbbreviationMode(qint32 mode)
{
    // Writes just the field, with no word to the group and no didChange; copy() uses this to carry
    // the stored mode over.
    m_abbreviationMode = mode;
}

std::optional<QString> VLQSSnippet::plainText() const
{
    return m_plainText;
}

void VLQSSnippet::setPlainText(const std::optional<QString> &text)
{
    m_plainText = text;
    didChange(QStringLiteral("plainText"));
}

QString VLQSSnippet::label() const
{
    return m_label.value_or(QString(QLatin1String("")));
}

void VLQSSnippet::setLabel(const std::optional<QString> &label)
{
    m_label = label;
    didChange(QStringLiteral("label"));
}

QString VLQSSnippet::labelForSort() const
{
    // An empty label counts as none. Level 0 leaves line breaks alone and cuts a final "%-" or
    // "%+". The const_cast is there because getting the text can decode rich text and fill the
    // cache.
    if (m_label && !m_label->isEmpty())
        return *m_label;
    return const_cast<VLQSSnippet *>(this)->plainSnippetReplacementSimplifying(0).value_or(QString());
}

QString VLQSSnippet::defaultLabel() const
{
    QString text = const_cast<VLQSSnippet *>(this)->plainSnippetReplacementWithSimplifications();
    if (text.isEmpty())
        return VLQSLocalizedString(QStringLiteral("(White Space)"));
    const QString titleMarker = QStringLiteral("%title:");
    if (text.startsWith(titleMarker)) {
        // The title ends at the next percent sign: "%title:Hello%rest" has it at index 12 and
        // gives "Hello". Without one, end is -1 and the text stays whole.
        const qsizetype end = text.indexOf(QLatin1Char('%'), 1);
        if (end >= titleMarker.size())
            text = text.mid(titleMarker.size(), end - titleMarker.size());
    }
    // A lone picture overrides the text worked out above, which for a plain snippet would be the
    // "(......)" placeholder.
    if (m_plainText == QString(kAttachmentCharacter))
        return VLQSLocalizedString(QStringLiteral("(Picture)"));
    return text;
}

QDateTime VLQSSnippet::creationDate() const
{
    return m_creationDate;
}

void VLQSSnippet::setCreationDate(const QDateTime &date)
{
    m_creationDate = date;
}

QDateTime VLQSSnippet::modificationDate() const
{
    return m_modificationDate;
}

void VLQSSnippet::setModificationDate(const QDateTime &date)
{
    m_modificationDate = date;
}

QString VLQSSnippet::uuidString() const
{
    return m_uuidString;
}

void VLQSSnippet::setUuidString(const QString &uuid)
{
    m_uuidString = uuid;
}

std::optional<QVariantMap> VLQSSnippet::extraInfo() const
{
    return m_extraInfo;
}

void VLQSSnippet::setExtraInfo(const std::optional<QVariantMap> &extraInfo)
{
    m_extraInfo = extraInfo;
}

quint32 VLQSSnippet::snippetType() const
{
    return m_snippetType;
}

void VLQSSnippet::setSnippetType(quint32 type)
{
    m_snippetType = type;
}

QDateTime VLQSSnippet::lastUsed() const
{
    return m_lastUsed;
}

void VLQSSnippet::setLastUsed(const QDateTime &date)
{
    m_lastUsed = date;
}

quint32 VLQSSnippet::useCount() const
{
    return m_useCount;
}

void VLQSSnippet::setUseCount(quint32 count)
{
    m_useCount = count;
}

std::optional<QByteArray> VLQSSnippet::cachedPNGImage() const
{
    return m_cachedPNGImage;
}

std::optional<QString> VLQSSnippet::groupUUIDString() const
{
    return m_groupUUIDString;
}

bool VLQSSnippet::hasUnwantedCharacters() const
{
    return m_hasUnwantedCharacters;
}

void VLQSSnippet::setHasUnwantedCharacters(bool value)
{
    m_hasUnwantedCharacters = value;
}

bool VLQSSnippet::shouldAbandonDelimiter() const
{
    return m_shouldAbandonDelimiter;
}

bool VLQSSnippet::shouldRetainDelimiter() const
{
    return m_shouldRetainDelimiter;
}

std::optional<QStringList> VLQSSnippet::cursor() const
{
    return m_cursor;
}

qint16 VLQSSnippet::isSingleImageOnly() const
{
    return m_isSingleImageOnly;
}

std::optional<QByteArray> VLQSSnippet::richText() const
{
    return m_richText;
}

std::optional<QByteArray> VLQSSnippet::RTF() const
{
    std::lock_guard lock(m_rtfMutex);
    if (!m_RTF.isValid())
        return std::nullopt;
    // RTF given as a string is turned into UTF-8 bytes on the first read and kept that way, so the
    // conversion is done once. This write is why even a reader needs the lock.
    if (m_RTF.typeId() == QMetaType::QString)
        m_RTF = m_RTF.toString().toUtf8();
    return m_RTF.toByteArray();
}

void VLQSSnippet::setRTFValue(const QVariant &value)
{
    {
        // A string is kept as it came until RTF() is asked for it. The scope ends the lock before
        // didChange, which calls into the controller.
        std::lock_guard lock(m_rtfMutex);
        if (!value.isValid())
            m_RTF = QVariant();
        else if (value.typeId() == QMetaType::QString)
            m_RTF = value.toString();
        else
            m_RTF = value.toByteArray();
    }
    didChange(QStringLiteral("RTF"));
}

std::optional<QByteArray> VLQSSnippet::RTFD() const
{
    return m_RTFD;
}

std::shared_ptr<VLQSSnippetGroup> VLQSSnippet::group() const
{
    return m_group.lock();
}

std::shared_ptr<VLQSSnippetsController> VLQSSnippet::store() const
{
    const auto owner = group();
    // A snippet outside a live group falls back to the shared controller, so settings and
    // transaction checks work before it has a group.
    return owner ? owner->store() : VLQSSnippetsController::snippetsController();
}

void VLQSSnippet::setGroup(const std::shared_ptr<VLQSSnippetGroup> &group)
{
    // The UUID is kept beside the weak reference, so it stays known after the group object is
    // gone. Only this side of the link is set; the call does not add the snippet to the group.
    setValueForKey(group ? QVariant(group->uuidString()) : QVariant(), QStringLiteral("groupUUIDString"));
    m_group = group;
}

bool VLQSSnippet::canDelete() const
{
    const auto group = m_group.lock();
    // Without a live group the snippet can be neither deleted nor written.
    return group && group->writable();
}

bool VLQSSnippet::writable() const
{
    return canDelete();
}

bool VLQSSnippet::isEqual(const VLQSSnippet *other) const
{
    if (!other)
        return false;
    const QString otherUID = other->UIDString();
    // A null UID on the other side gives false, even when the contents are the same.
    return !otherUID.isNull() && otherUID == m_uuidString;
}

size_t VLQSSnippet::hash() const
{
    // Made from the UUID that isEqual compares, so the UUID must not change while the snippet sits
    // in a hashed container.
    return qHash(m_uuidString);
}

QString VLQSSnippet::description() const
{
    const std::optional<QString> text = const_cast<VLQSSnippet *>(this)->plainSnippetReplacementSimplifying(0);
    // The three values go in with one arg call, so a "%1" inside the snippet's own text is not
    // taken for a slot.
    return QStringLiteral("VLQSSnippet: %1 -> %2 (%3)")
        .arg(abbreviation(),
            text ? VLQSStringExtensions::stringByTrimmingToLength(*text, 28) : QStringLiteral("(null)"),
            QString::number(m_snippetType));
}

QString VLQSSnippet::name() const
{
    if (!label().isEmpty())
        return label();
    if (!abbreviation().isEmpty())
        return abbreviation();
    const QString text = const_cast<VLQSSnippet *>(this)->plainSnippetReplacementWithSimplifications();
    return text.isEmpty() ? QStringLiteral("(Empty)") : text;
}

std::optional<QVariantMap> VLQSSnippet::warning() const
{
    std::lock_guard lock(m_warningMutex);
    return m_warning;
}

void VLQSSnippet::setWarning(const std::optional<QVariantMap> &warning)
{
    std::lock_guard lock(m_warningMutex);
    m_warning = warning;
}

QString VLQSSnippet::groupSaveDuplicateTitle() const
{
    const auto group = m_group.lock();
    return group ? group->groupSaveDuplicateTitle() : QString();
}

QString VLQSSnippet::groupPrintTitle() const
{
    const auto group = m_group.lock();
    return group ? group->groupPrintTitle() : QString();
}

// Property lists.

QVariantMap VLQSSnippet::plistWithKeys(const QStringList &keys)
{
    const bool withRichText = keys.contains(QStringLiteral("richText"));
    QVariantMap result;
    for (const QString &key : keys) {
        if (key == QLatin1String("extraInfo")) {
            // The current RTF and RTFD replace whatever extraInfo held under those names, and an
            // entry whose field is empty is removed, so old data does not linger there.
            QVariantMap extra = m_extraInfo.value_or(QVariantMap());
            QVariant rtf;
            {
                std::lock_guard lock(m_rtfMutex);
                // Copied raw under the lock; RTF() would turn a string into bytes, only for it to
                // be turned back just below.
                rtf = m_RTF;
            }
            // Written as a string whether it is held as a string or as bytes. fromPlist hands that
            // string back, and RTF() makes bytes of it on the first read.
            if (rtf.isValid())
                extra.insert(QStringLiteral("RTF"),
                    rtf.typeId() == QMetaType::QString ? rtf.toString() : QString::fromUtf8(rtf.toByteArray()));
            else
                extra.remove(QStringLiteral("RTF"));
            if (m_RTFD && withRichText)
                extra.insert(QStringLiteral("RTFD"), *m_RTFD);
            else
                extra.remove(QStringLiteral("RTFD"));
            // The packed map is stored in the snippet as well, so making a list changes extraInfo.
            // With no extraInfo before and nothing packed, it stays unset and its key is left out
            // of the list.
            if (m_extraInfo || !extra.isEmpty())
                setValueForKey(extra, QStringLiteral("extraInfo"));
        }
        const QVariant value
            = key == QLatin1String("abbreviationMode") ? QVariant(storedAbbreviationMode()) : valueForKey(key);
        if (value.isValid())
            result.insert(key, value);
    }
    return result;
}

void VLQSSnippet::replaceWith(const VLQSSnippet &other)
{
    for (const QString &key : keysToStore()) {
        const QVariant value = key == QLatin1String("abbreviationMode") ? QVariant(other.storedAbbreviationMode())
                                                                        : other.valueForKey(key);
        // Fields that have no value in the other snippet keep what they have here. The UUID is one
        // of the keys, so this snippet takes over the other's identity too.
        if (value.isValid())
            setValueForKey(value, key);
    }
}

QVariantMap VLQSSnippet::syncRecord() const
{
    QVariantMap record {{kSyncEntityNameKey, QStringLiteral("com.veltoworks.Quillspinner.Snippet")}};
    for (const QString &key : keysToSync()) {
        const QVariant value
            = key == QLatin1String("abbreviationMode") ? QVariant(storedAbbreviationMode()) : valueForKey(key);
        if (value.isValid())
            record.insert(key, value);
    }
    // A list with one UUID, the form in which updateFromDictionary reads the group back by its
    // first entry.
    if (m_groupUUIDString)
        record.insert(QStringLiteral("group"), QVariantList {*m_groupUUIDString});
    return record;
}

void VLQSSnippet::updateFromDictionary(const QVariantMap &record)
{
    // Taken once before the loop, because a group entry can change what store() answers midway.
    const auto controller = store();
    if (!controller->isWithinTransaction())
        QS_ASSERTION_FAILURE(QStringLiteral("Should be within transaction to modify snippet"));
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == kSyncEntityNameKey)
            continue;
        if (it.key() == QLatin1String("group")) {
            const QVariantList uids = it.value().toList();
            // An empty list or an unknown UUID leaves the present group in place.
            if (!uids.isEmpty()) {
                if (const auto group = controller->groupByUUID(uids.first().toString()))
                    setGroup(group);
            }
        } else if (it.value().isValid()) {
            // An invalid value does not get this far, so it leaves the field alone instead of
            // clearing it.
            setValueForKey(it.value(), it.key());
        }
    }
}

// Copies.

VLQSSnippet::Ptr VLQSSnippet::copy() const
{
    // Keys without a value here keep the defaults from create(). The UUID is among the copied
    // keys, so the copy normally has the same one as the original.
    Ptr copy = create();
    for (const QString &key : keysToDuplicate()) {
        const QVariant value = valueForKey(key);
        if (!value.isValid())
            continue;
        if (key == QLatin1String("abbreviation")) {
            // Straight into the field, past setAbbreviation and its calls to the group and
            // didChange.
            copy->m_abbreviation = value.toString();
        } else if (key == QLatin1String("abbreviationMode")) {
            // The value read above may be the global 1, so the stored mode is fetched instead.
            copy->setSnippetAbbreviationMode(storedAbbreviationMode());
        } else {
            copy->setValueForKey(value, key);
        }
        if (key == QLatin1String("richText") && m_snippetType == FormattedText) {
            // Copied only when already settled; 0 leaves the copy to work it out at its own
            // decode.
            const qint16 singleImage = m_isSingleImageOnly;
            if (singleImage != 0)
                copy->m_isSingleImageOnly = singleImage;
            // One queue guards the caches of all snippets, so both caches can be touched in a
            // single block.
            formatCacheQueue().sync([&] {
                if (copy->m_formatCache->extractingFmtSemaphore)
                    QS_ASSERTION_FAILURE(
                        QStringLiteral("Attempting to copy snippet formattedString while existing value is being "
                                       "computed! %1")
                            .arg(abbreviation()));
                // Cached texts are never changed, so the copy can share this one.
                if (m_formatCache->formattedString) {
                    copy->m_formatCache->formattedString = m_formatCache->formattedString;
                    copy->m_formatCache->recentFormatAccess
                        = platform::ReferenceDate::secondsSince(platform::Clock::now());
                }
            });
        }
    }
    return copy;
}

VLQSSnippet::Ptr VLQSSnippet::mutableCopy() const
{
    Ptr copy = this->copy();
    // Replaces the UUID that copy() carried over, so that isEqual tells the two snippets apart.
    copy->setValueForKey(DXUUID::createUUIDString(), QStringLiteral("uuidString"));
    return copy;
}

// Suggestions.

bool VLQSSnippet::isPendingSuggestion() const
{
    return m_extraInfo && m_extraInfo->contains(kPendingSuggestionDate);
}

bool VLQSSnippet::isSuggestedSnippet() const
{
    return m_extraInfo
        && (m_extraInfo->contains(kPendingSuggestionDate) || m_extraInfo->contains(kApprovedSuggestionDate));
}

QDateTime VLQSSnippet::suggestedDate() const
{
    if (!m_extraInfo)
        return QDateTime();
    // A pending date wins over an approved one; with neither key the answer is an invalid date.
    if (m_extraInfo->contains(kPendingSuggestionDate))
        return m_extraInfo->value(kPendingSuggestionDate).toDateTime();
    return m_extraInfo->value(kApprovedSuggestionDate).toDateTime();
}

void VLQSSnippet::setSuggestedDate(const QDateTime &date)
{
    QVariantMap extra = m_extraInfo.value_or(QVariantMap());
    if (extra.contains(kApprovedSuggestionDate))
        QS_ASSERTION_FAILURE(
            QStringLiteral("Shouldn't be setting pending date on approved suggestion: %1").arg(description()));
    extra.insert(kPendingSuggestionDate, date);
    m_extraInfo = extra;
}

void VLQSSnippet::acceptSuggestion()
{
    if (!isPendingSuggestion()) {
        platform::SystemLog::write(QStringLiteral("%1 %2").arg(QStringLiteral("-[VLQSSnippet acceptSuggestion]"),
            QStringLiteral("How can you Accept a snippet that was not Suggested? %1").arg(description())));
        return;
    }
    QVariantMap extra = *m_extraInfo;
    // take removes the pending date as it hands it over, so isPendingSuggestion turns false while
    // isSuggestedSnippet stays true.
    extra.insert(kApprovedSuggestionDate, extra.take(kPendingSuggestionDate));
    m_extraInfo = extra;
}

// Content.

bool VLQSSnippet::isFormattedSnippet() const
{
    bool hasRTF;
    {
        std::lock_guard lock(m_rtfMutex);
        hasRTF = m_RTF.isValid();
    }
    // From system 9.0 on, richText data is enough by itself; before that only RTF counts.
    return systemIsAtLeast9() ? (m_richText.has_value() || hasRTF) : hasRTF;
}

bool VLQSSnippet::isScriptSnippet() const
{
    return m_snippetType == JavaScript;
}

std::optional<QString> VLQSSnippet::javaScript() const
{
    return optionalString(valueForKey(QStringLiteral("plainText")));
}

void VLQSSnippet::setIsFormattedSnippet(bool formatted)
{
    if (!formatted || !OSAllowsFormatting()) {
        setSnippetType(PlainText);
        setValueForKey(QVariant(), QStringLiteral("richText"));
        setValueForKey(QVariant(), QStringLiteral("RTF"));
        setValueForKey(QVariant(), QStringLiteral("RTFD"));
        // Writing the text back to itself alters nothing in it but goes through setPlainText, so
        // an observed snippet gets its didChange.
        setValueForKey(valueForKey(QStringLiteral("plainText")), QStringLiteral("plainText"));
    } else {
        setSnippetType(FormattedText);
        // The new content is the plain text without attributes, or an empty string when there is
        // no plain text.
        setFormattedSnippetReplacement(platform::AttributedString(m_plainText.value_or(QString())));
    }
    platform::NotificationCenter::defaultCenter().postNotification(
        QStringLiteral("VLQSPreferencePaneUpdateSnippetContent"), QVariant::fromValue(shared_from_this()));
}

int VLQSSnippet::formattedSnippetDataType() const
{
    // RTFD wins over RTF, and RTF over richText. formattedSnippetReplacementData has the same
    // order and must keep it, as formattedSnippetReplacement decodes the data from the one by the
    // type from the other.
    if (m_RTFD)
        return VLQSRichTextDataTypeRTFD;
    {
        std::lock_guard lock(m_rtfMutex);
        if (m_RTF.isValid())
            return VLQSRichTextDataTypeRTF;
    }
    if (m_richText)
        return VLQSRichTextDataTypeLegacy;
    return VLQSRichTextDataTypeNone;
}

std::optional<QByteArray> VLQSSnippet::formattedSnippetReplacementData() const
{
    if (m_RTFD)
        return m_RTFD;
    if (auto rtf = RTF())
        return rtf;
    return m_richText;
}

std::shared_ptr<const platform::AttributedString> VLQSSnippet::formattedSnippetReplacement()
{
    const int type = formattedSnippetDataType();
    // Without rich text the cache is not involved, and each call makes a new object from the plain
    // text.
    if (type == VLQSRichTextDataTypeNone)
        return std::make_shared<const platform::AttributedString>(m_plainText.value_or(QString()));

    const Ptr self = shared_from_this();
    bool timedOut = false;
    std::shared_ptr<DecodeMarker> mine;
    quint64 generation = 0;
    // A pass ends in one of three ways: the text is cached and returned, this call claims the
    // decode, or it waits for the one running. After a wait it looks again; a failed decode leaves
    // nothing cached, so the next reader to look claims a decode of its own.
    for (;;) {
        std::shared_ptr<DecodeMarker> running;
        std::shared_ptr<const platform::AttributedString> cached;
        formatCacheQueue().sync([&] {
            FormatCache &cache = *m_formatCache;
            // After a timeout the running decode is no longer waited for: this call takes the
            // cached text or starts its own decode, so it blocks in the wait at most once that
            // long.
            if (cache.extractingFmtSemaphore && !timedOut) {
                running = cache.extractingFmtSemaphore;
                // Counted in the same queue step that finds the marker. The decoder finishes on
                // this queue too, so it cannot miss a reader that has decided to wait.
                ++running->waiters;
            } else if (cache.formattedString) {
                cached = cache.formattedString;
                cache.recentFormatAccess = platform::ReferenceDate::secondsSince(platform::Clock::now());
            } else {
                mine = std::make_shared<DecodeMarker>();
                // Placing the marker is the claim; from here on other readers wait. The generation
                // is taken in the same step and compared again when the result is stored.
                cache.extractingFmtSemaphore = mine;
                generation = cache.generation;
            }
        });
        if (cached)
            return cached;
        if (mine)
            break;
        // Wait off the queue, so the decoder's store can run.
        if (!running->semaphore.wait(std::chrono::seconds(3))) {
            QS_ASSERTION_FAILURE(
                QStringLiteral("Timed out waiting for formatted string for snippet: %1").arg(abbreviation()));
            timedOut = true;
        }
    }

    // The decode runs here, off the cache queue, so a slow one does not hold up readers of other
    // snippets.
    const std::optional<QByteArray> data = formattedSnippetReplacementData();
    std::optional<platform::AttributedString> decoded;
    if (data)
        decoded = VLQSMutableAttributedStringFromData(*data, VLQSRichTextDataType(type));
    // A length other than one character moves the value from 0 to 2, and a failed decode counts as
    // length 0. Exactly one character leaves it at 0.
    if (m_isSingleImageOnly == 0 && (decoded ? decoded->length() : 0) != 1)
        m_isSingleImageOnly = 2;
    std::shared_ptr<const platform::AttributedString> answer;
    if (decoded)
        answer = std::make_shared<const platform::AttributedString>(std::move(*decoded));

    // Not waited for, since the caller already has its answer. The block holds self, so the
    // snippet and its cache outlive the decode's last step.
    formatCacheQueue().async([self, answer, mine, generation] {
        FormatCache &cache = *self->m_formatCache;
        // Content set during the decode wins: the old content's result is not kept.
        if (cache.generation == generation) {
            cache.formattedString = answer;
            cache.recentFormatAccess = platform::ReferenceDate::secondsSince(platform::Clock::now());
        }
        // One signal for each reader counted, so none is left waiting. A reader that timed out is
        // counted as well, and its signal then goes unused.
        for (int i = 0; i < mine->waiters; ++i)
            mine->semaphore.signal();
        // After a timeout another reader may have put its own marker here, and that one must stay
        // until its own decode ends.
        if (cache.extractingFmtSemaphore == mine)
            cache.extractingFmtSemaphore.reset();
    });
    return answer;
}

bool VLQSSnippet::hasFormattedStringCache() const
{
    bool present = false;
    formatCacheQueue().sync([&] { present = m_formatCache->formattedString != nullptr; });
    return present;
}

void VLQSSnippet::adoptDecodedFormattedString(const std::shared_ptr<const platform::AttributedString> &decoded)
{
    if (m_isSingleImageOnly == 0 && (decoded ? decoded->length() : 0) != 1)
        m_isSingleImageOnly = 2;
    formatCacheQueue().sync([&] {
        FormatCache &cache = *m_formatCache;
        // The decode already running stores its own result, so the offered text is dropped.
        if (cache.extractingFmtSemaphore)
            return;
        cache.formattedString = decoded;
        cache.recentFormatAccess = platform::ReferenceDate::secondsSince(platform::Clock::now());
    });
}

void VLQSSnippet::setFlagsAndCursorFrom(const QString &text)
{
    QString rest = text;
    // Markers are read from the end inwards: "%-", then "%+", then the route. "Hi%<%<%-" sets
    // abandon, clears retain and gives the route "<", "<". Only the local copy is cut; the stored
    // text keeps its markers.
    const bool abandon = rest.endsWith(QStringLiteral("%-"));
    setValueForKey(abandon, QStringLiteral("shouldAbandonDelimiter"));
    if (abandon)
        rest.chop(2);
    const bool retain = rest.endsWith(QStringLiteral("%+"));
    setValueForKey(retain, QStringLiteral("shouldRetainDelimiter"));
    if (retain)
        rest.chop(2);
    // A "%|" anywhere in the rest clears the route, whatever markers stand at the end.
    setValueForKey(rest.contains(QStringLiteral("%|")) ? QVariant() : optionalVariant(cursorRouteFromSnippetText(rest)),
        QStringLiteral("cursor"));
}

void VLQSSnippet::setFormattedText(const std::optional<platform::AttributedString> &text)
{
    const bool formattedType = m_snippetType == FormattedText;
    std::shared_ptr<const platform::AttributedString> copy;
    // A copy of its own, because the block below runs later, when the caller's text may be gone.
    if (text)
        copy = std::make_shared<const platform::AttributedString>(*text);
    const Ptr self = shared_from_this();
    formatCacheQueue().async([self, copy, formattedType] {
        FormatCache &cache = *self->m_formatCache;
        const bool running = cache.extractingFmtSemaphore != nullptr;
        // Always bumped, so a decode of the old content still running cannot fill the cache afterwards.
        ++cache.generation;
        // For a snippet that was not formatted and has nothing cached, there is no entry to
        // replace or drop.
        if (!formattedType && !cache.formattedString)
            return;
        if (running)
            QS_ASSERTION_FAILURE(
                QStringLiteral("Attempting to setFormattedSnippetReplacement while existing value is being computed!"));
        // The type is looked at again, as it may have changed since the call. Without the
        // formatted type or without a text, the old entry is dropped.
        if (self->m_snippetType == FormattedText && copy) {
            cache.formattedString = copy;
            cache.recentFormatAccess = platform::ReferenceDate::secondsSince(platform::Clock::now());
        } else {
            cache.formattedString.reset();
        }
    });

    if (text) {
        setFlagsAndCursorFrom(text->string());
        // The plain text is stored beside the RTF, so plainSnippetReplacementSimplifying can
        // usually answer without a decode.
        setValueForKey(text->string(), QStringLiteral("plainText"));
        if (formattedType) {
            setValueForKey(QVariant(), QStringLiteral("richText"));
            // RTFD and RTF are replaced only after a successful conversion. The old RTFD has to
            // go, since formattedSnippetDataType prefers it and it would hide the new RTF.
            if (const std::optional<QByteArray> rtf = rtfDocumentFrom(*text)) {
                setValueForKey(QVariant(), QStringLiteral("RTFD"));
                setValueForKey(*rtf, QStringLiteral("RTF"));
            }
        } else {
            setValueForKey(QVariant(), QStringLiteral("richText"));
            setValueForKey(QVariant(), QStringLiteral("RTF"));
            setValueForKey(QVariant(), QStringLiteral("RTFD"));
        }
    } else {
        // Setting no text also clears the plain text of a formatted snippet, while other types
        // keep theirs.
        if (formattedType)
            setValueForKey(QVariant(), QStringLiteral("plainText"));
        setValueForKey(QVariant(), QStringLiteral("richText"));
        setValueForKey(QVariant(), QStringLiteral("RTF"));
        setValueForKey(QVariant(), QStringLiteral("RTFD"));
    }
    // The picture was cached for the earlier content, so it is cleared whichever branch ran.
    setValueForKey(QVariant(), QStringLiteral("cachedPNGImage"));
}

void VLQSSnippet::setPlainSnippetReplacement(const QString &text)
{
    setValueForKey(text, QStringLiteral("plainText"));
    setFlagsAndCursorFrom(text);
}

std::optional<QString> VLQSSnippet::plainSnippetReplacementSimplifying(int level)
{
    // From system 9.0 on, level 3 skips the picture placeholders and acts like level 0, which just
    // cuts a final flag marker.
    if (level == 3 && systemIsAtLeast9())
        level = 4;

    std::optional<QString> base;
    const std::optional<QString> plain = optionalString(valueForKey(QStringLiteral("plainText")));
    if (m_snippetType == FormattedText) {
        // A lone picture is recognised from the plain text, so no decode is needed.
        if (plain == QString(kAttachmentCharacter)) {
            base = VLQSLocalizedString(QStringLiteral("(Picture)"));
        } else if (OSAllowsFormatting() && (!plain || (plain->isEmpty() && isFormattedSnippet()))) {
            // Reached when the plain text is missing, or is empty beside rich text data. This can
            // block, as it may have to wait for another reader's decode.
            const auto formatted = formattedSnippetReplacement();
            base = formatted ? formatted->string() : QString(QLatin1String(""));
        } else {
            base = plain.value_or(QString(QLatin1String("")));
        }
    } else {
        base = plain;
        // Types 2 and 3 show a fixed word in place of their text, at every level.
        if (m_snippetType == 2 || m_snippetType == 3)
            base = VLQSLocalizedString(QStringLiteral("(Script)"));
    }
    // Returned as it is, so a caller can still tell none from an empty text. Past this point there
    // is at least one character, which front and back need.
    if (!base || base->isEmpty())
        return base;

    QString text = *base;
    if (level >= 1 && level <= 3) {
        // Pictures at the ends get their own wording: one followed by "ab" becomes
        // "(Picture...)ab" when the string has no translation. A text of a single character is
        // left to the general placeholder below.
        if (text.size() > 1) {
            if (text.front() == kAttachmentCharacter)
                text.replace(0, 1, VLQSLocalizedString(QStringLiteral("(Picture...)")));
            if (text.back() == kAttachmentCharacter)
                text.replace(text.size() - 1, 1, VLQSLocalizedString(QStringLiteral("(...Picture)")));
        }
        text.replace(kAttachmentCharacter, VLQSLocalizedString(QStringLiteral("(......)")));
        if (level == 2) {
            // Each of these characters becomes one space and runs are not joined, so two line
            // breaks in the middle leave two spaces.
            for (QChar &character : text) {
                if (character == QLatin1Char('\n') || character == QLatin1Char('\r') || character == QLatin1Char('\t'))
                    character = QLatin1Char(' ');
            }
            return VLQSTrimmedByWhitespaceNewlineEnter(text);
        }
        // Levels 1 and 2 return with a final "%-" or "%+" still in place; the others go on and
        // lose one such marker.
        if (level == 1)
            return text;
    }
    if (text.endsWith(QStringLiteral("%-")) || text.endsWith(QStringLiteral("%+")))
        text.chop(2);
    return text;
}

QString VLQSSnippet::plainSnippetReplacementWithSimplifications()
{
    return plainSnippetReplacementSimplifying(2).value_or(QString());
}

std::optional<QStringList> VLQSSnippet::cursorRouteFromSnippetText(const QString &text)
{
    static const QStringList markers {
        QStringLiteral("%<"), QStringLiteral("%^"), QStringLiteral("%>"), QStringLiteral("%v")};
    std::optional<QStringList> route;
    QString rest = text;
    // Each pass takes one marker off the end and looks again, so "ab%<%^" gives "^" and then "<":
    // the route runs backwards from the end of the text. It stops when no marker at the end
    // counts.
    for (bool found = true; found;) {
        found = false;
        for (const QString &marker : markers) {
            if (routeMarkerCounts(rest, marker)) {
                if (!route)
                    route = QStringList();
                // Drops the percent sign, which textWithRouteMarkers puts back.
                route->append(marker.mid(1));
                rest.chop(2);
                found = true;
                break;
            }
        }
    }
    // Without a marker this is still none and not an empty list, so the cursor key then has no
    // value.
    return route;
}

// Puts a route back into its text. The text must still end with the route's markers and have no
// "%-" or "%+" behind them, as two characters are cut for each step: "ab%<%^" with the route "^",
// "<" is cut to "ab" and then rebuilt as "ab%<%^".
QString VLQSSnippet::textWithRouteMarkers(const QString &text, const QStringList &route, bool abandon, bool retain)
{
    // The route lists its steps from the end of the text; the markers go back in text order.
    QString rebuilt = text.left(std::max<qsizetype>(0, text.size() - 2 * route.size()));
    for (auto step = route.crbegin(); step != route.crend(); ++step)
        rebuilt += QLatin1Char('%') + *step;
    // With both flags set, only "%-" is written.
    if (abandon)
        rebuilt += QStringLiteral("%-");
    else if (retain)
        rebuilt += QStringLiteral("%+");
    return rebuilt;
}

void VLQSSnippet::releaseCachesFor(const QList<Ptr> &snippets, double ageLimit)
{
    // The list is captured by value, so the snippets stay alive until the block has run. Texts
    // handed out earlier stay valid too, as the cache gives up just its own shared reference.
    formatCacheQueue().async([snippets, ageLimit] {
        const double now = platform::ReferenceDate::secondsSince(platform::Clock::now());
        for (const Ptr &snippet : snippets) {
            FormatCache &cache = *snippet->m_formatCache;
            // With a limit of 60 seconds, a text last used at 1000 is dropped from 1060 on. It
            // stays while its snippet has a decode running.
            if (cache.formattedString && !cache.extractingFmtSemaphore && cache.recentFormatAccess + ageLimit <= now)
                cache.formattedString.reset();
        }
    });
}

QString VLQSSnippet::javaScriptSnippetFor(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    // Goes one past the last character, so what follows the last break becomes a piece too: "a"
    // with a line break after it gives "a" and an empty piece.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isPlatformNewline(text.at(i))) {
            pieces.append(text.mid(start, i - start));
            // A CR LF pair is one line break, not a blank line between two.
            if (i + 1 < text.size() && text.at(i) == QLatin1Char('\r') && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    QString result;
    result.reserve(1000);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        const bool last = i == pieces.size() - 1;
        // A blank line is still a line break of the output; only an empty last line adds nothing.
        if (piece.isEmpty() && last)
            continue;
        // Backslashes first, or the quotes' escapes would be escaped again.
        piece.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        piece.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        // The lines a and b become appendOutput("a\n"); and, on a line of its own,
        // appendOutput("b");. The values go in with one arg call, so a "%2" in the text is not
        // taken for a slot.
        result += QStringLiteral("Quillspinner.appendOutput(\"%1%2\");%3")
                      .arg(piece, last ? QString() : QStringLiteral("\\n"), last ? QString() : QStringLiteral("\n"));
    }
    return result;
}
