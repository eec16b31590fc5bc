/*
 * Holds one named set of snippets with its settings, and keeps two abbreviation tables through
 * which typed text is matched to a snippet. Settings travel by string key: a table of getters and
 * setters serves plists, archives and copies, with an invalid QVariant standing for "not set". The
 * snippet list changes either directly, with the tables updated on the spot, or through insert,
 * remove and set calls that report to a change handler, which takes the controller's settings lock
 * before it touches the tables. Registered outside indexes hear of table changes as they happen.
 * The excluded-app list has an older and a newer form, converted on demand.
 */
#include "Common/Library/VLQSSnippetGroup.h"

#include "Common/Library/DXUUID.h"
#include "Common/Library/VLQSAbbreviationIndex.h"
#include "Common/Library/VLQSAppExclusion.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Serialization/KeyedArchiveRegistry.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/CharacterSet.h"
#include "Platform/Foundation/Text/TextFunctions.h"
#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace {

const QString kName = QStringLiteral("name");
const QString kSnippetUUIDs = QStringLiteral("snippetUUIDs");
const QString kUuidString = QStringLiteral("uuidString");
const QString kSource = QStringLiteral("source");
const QString kWritable = QStringLiteral("writable");
const QString kUpdateFrequency = QStringLiteral("updateFrequency");
const QString kLastUpdate = QStringLiteral("lastUpdate");
const QString kSoundPreference = QStringLiteral("soundPreference");
const QString kExpanderExceptionApps = QStringLiteral("expanderExceptionApps");
const QString kExpanderExceptions = QStringLiteral("expanderExceptions");
const QString kExpanderExceptionsMode = QStringLiteral("expanderExceptionsMode");
const QString kExpandAfterMode = QStringLiteral("expandAfterMode");
const QString kSuggestAbbreviations = QStringLiteral("suggestAbbreviations");
const QString kCleanFromTrans = QStringLiteral("cleanFromTrans");

using Group = VLQSSnippetGroup;
using Getter = std::function<QVariant(const Group &)>;
using Setter = std::function<void(Group &, const QVariant &)>;

// A null string becomes an invalid QVariant, which the storing loops skip, while an empty but
// non-null string stays a valid value and is stored.
QVariant stringValue(const QString &string)
{
    return string.isNull() ? QVariant() : QVariant(string);
}

// Inverse of stringValue: an invalid value gives back a null string, so "not set" survives a round
// trip.
QString stringFrom(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

// Keeps "no list" apart from "empty list": nullopt turns into an invalid QVariant and is left out
// of plists, an empty list is written.
QVariant listValue(const std::optional<QVariantList> &list)
{
    return list ? QVariant(*list) : QVariant();
}

std::optional<QVariantList> listFrom(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    return value.toList();
}

// A valid lower bound for date comparisons: an invalid QDateTime could not take part in the "later
// than" test in lastModified.
const QDateTime &distantPast()
{
    static const QDateTime date(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Same object, or equal by the snippet's own isEqual. Two null pointers count as the same; one
// null against a snippet does not.
bool sameSnippet(const std::shared_ptr<VLQSSnippet> &a, const std::shared_ptr<VLQSSnippet> &b)
{
    return a == b || (a && b && a->isEqual(b.get()));
}

} // namespace

// The fields that the key lists, copies and archives reach by name. Keys with a
// getter or setter of their own go through it, the rest store the value.
struct VLQSSnippetGroupKeyTable
{
    // A getter answers with an invalid QVariant when the field has no value. A setter must accept
    // an invalid QVariant too, because initWithCoder passes on whatever the decoder returned.
    struct Entry
    {
        Getter get;
        Setter set;
    };

    // Built on the first call and shared by every group afterwards. A new stored field needs an
    // entry here and its key in keysToStore, and in v4keysToStore if the older layout carries it;
    // cleanFromTrans is reachable by key but is in neither list, so copies, archives and plists
    // leave it out.
    static const QHash<QString, Entry> &entries()
    {
        // Entries that call a method instead of touching the field do so for its side effects or
        // conversion: setSource also derives the source type, and the expanderExceptionApps pair
        // converts or clears the older name list.
        static const QHash<QString, Entry> table = {
            {kName,
                {[](const Group &g) { return stringValue(g.m_name); },
                    [](Group &g, const QVariant &v) { g.m_name = stringFrom(v); }}},
            {kSnippetUUIDs,
                {[](const Group &g) {
                     if (!g.m_snippetUUIDs)
                         return QVariant();
                     return QVariant(QVariantList(g.m_snippetUUIDs->cbegin(), g.m_snippetUUIDs->cend()));
                 },
                    [](Group &g, const QVariant &v) {
                        // An invalid value clears the optional, whereas toStringList alone would
                        // turn it into a present but empty list.
                        g.m_snippetUUIDs = v.isValid() ? std::optional<QStringList>(v.toStringList()) : std::nullopt;
                    }}},
            {kUuidString,
                {[](const Group &g) { return stringValue(g.m_uuidString); },
                    [](Group &g, const QVariant &v) { g.m_uuidString = stringFrom(v); }}},
            {kSource,
                {[](const Group &g) { return stringValue(g.m_source); },
                    [](Group &g, const QVariant &v) { g.setSource(stringFrom(v)); }}},
            {kWritable,
                {[](const Group &g) { return QVariant(g.writable()); },
                    [](Group &g, const QVariant &v) { g.m_writable = v.toBool(); }}},
            {kUpdateFrequency,
                {[](const Group &g) { return QVariant(qint64(g.updateFrequency())); },
                    [](Group &g, const QVariant &v) { g.m_updateFrequency = v.toUInt(); }}},
            {kLastUpdate,
                {[](const Group &g) { return g.m_lastUpdate.isValid() ? QVariant(g.m_lastUpdate) : QVariant(); },
                    [](Group &g, const QVariant &v) { g.m_lastUpdate = v.toDateTime(); }}},
            {kSoundPreference,
                {[](const Group &g) { return stringValue(g.m_soundPreference); },
                    [](Group &g, const QVariant &v) { g.m_soundPreference = stringFrom(v); }}},
            {kExpanderExceptionApps,
                {[](const Group &g) { return listValue(g.expanderExceptionApps()); },
                    [](Group &g, const QVariant &v) { g.setExpanderExceptionApps(listFrom(v)); }}},
            {kExpanderExceptions,
                {[](const Group &g) { return listValue(g.m_expanderExceptions); },
                    [](Group &g, const QVariant &v) { g.m_expanderExceptions = listFrom(v); }}},
            {kExpanderExceptionsMode,
                {[](const Group &g) { return QVariant(qint64(g.expanderExceptionsMode())); },
                    [](Group &g, const QVariant &v) { g.setExpanderExceptionsMode(v); }}},
            {kExpandAfterMode,
                {[](const Group &g) { return QVariant(qint64(g.expandAfterMode())); },
                    [](Group &g, const QVariant &v) { g.setExpandAfterMode(v.toUInt()); }}},
            {kSuggestAbbreviations,
                {[](const Group &g) { return QVariant(g.suggestAbbreviations()); },
                    [](Group &g, const QVariant &v) { g.setSuggestAbbreviations(v.toBool()); }}},
            {kCleanFromTrans,
                {[](const Group &g) { return QVariant(g.cleanFromTrans()); },
                    [](Group &g, const QVariant &v) { g.setCleanFromTrans(v.toLongLong()); }}},
        };
        return table;
    }
};

VLQSSnippetGroup::VLQSSnippetGroup(Private) { }

VLQSSnippetGroup::~VLQSSnippetGroup()
{
    // Snippets are shared and may outlive the group, so they are told to stop observing before it
    // goes.
    doneObservingSnippets();
}

// Starting point for fromPlist, copy and mutableCopy, which overwrite these defaults with the
// values they have. What they do not supply stays as set here, including the fresh UUID.
std::shared_ptr<VLQSSnippetGroup> VLQSSnippetGroup::create()
{
    auto group = std::make_shared<VLQSSnippetGroup>(Private {});
    group->setValueForKey(qint64(4), kExpanderExceptionsMode);
    group->setValueForKey(DXUUID::createUUIDString(), kUuidString);
    group->setValueForKey(VLQSLocalizedString(QStringLiteral("(Untitled)")), kName);
    group->setValueForKey(true, kWritable);
    // From here on the insert, remove and set calls report to snippetsChanged. addSnippet and
    // deleteSnippet do not look at this flag.
    group->m_observingSnippets = true;
    group->m_cleanFromTrans = 0;
    return group;
}

// Builds a group from the settings in a plist. Snippets themselves are not created here; just the
// list of their UUIDs is taken over.
std::shared_ptr<VLQSSnippetGroup> VLQSSnippetGroup::fromPlist(const QVariantMap &plist)
{
    auto group = create();
    for (const QString &key : keysToStore()) {
        const QVariant value = plist.value(key);
        // A key missing from the plist keeps the default from create(), so a plist without a name
        // yields the localized "(Untitled)".
        if (value.isValid())
            group->setValueForKey(value, key);
    }
    // The older name list counts only when the newer key is absent altogether. It is set after the
    // loop because setting the newer list clears the older one.
    if (!plist.contains(kExpanderExceptionApps) && plist.value(kExpanderExceptions).isValid())
        group->setValueForKey(plist.value(kExpanderExceptions), kExpanderExceptions);
    return group;
}

// Archives the UUID list held in m_snippetUUIDs, not one gathered from the live snippets as
// plist() does, so that field must be current before archiving.
void VLQSSnippetGroup::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    // No substitution: an older name list is archived converted, as application dictionaries.
    for (const QString &key : keysToStore()) {
        const QVariant value = valueForKey(key);
        if (value.isValid())
            coder.encodeObject(value, key);
    }
}

std::shared_ptr<VLQSSnippetGroup> VLQSSnippetGroup::initWithCoder(platform::KeyedUnarchiver &coder)
{
    auto group = std::make_shared<VLQSSnippetGroup>(Private {});
    // A bare object: none of the defaults that create() sets.
    group->m_writable = false;
    group->m_suggestAbbreviations = false;
    group->m_sourceType = 0;
    group->m_expanderExceptionsMode = 0;
    group->m_snippetsMenuNeedsUpdate = false;
    // Unlike fromPlist, this also applies absent values. A missing name or UUID becomes null, a
    // missing number becomes 0, and a missing source runs through setSource, which replaces the
    // source type 0 from above with 1.
    for (const QString &key : keysToStore())
        group->setValueForKey(coder.decodeObject(key), key);
    return group;
}

// Ties the class name used in archives to initWithCoder. It has to run before an archive holding
// groups is read.
void VLQSSnippetGroup::registerForKeyedArchiving()
{
    platform::KeyedArchiveRegistry::registerClass(QStringLiteral("VLQSSnippetGroup"),
        [](platform::KeyedUnarchiver &coder) -> std::shared_ptr<platform::KeyedArchivable> {
            return initWithCoder(coder);
        });
}

// Copies the settings, UUID included, so the result compares equal to this group under isEqual.
// The snippet objects are not carried over, just their UUID list. An older exception list is
// copied in its own form, without conversion.
std::shared_ptr<VLQSSnippetGroup> VLQSSnippetGroup::copy() const
{
    auto group = create();
    for (const QString &key : keysWithExceptionSubstitution(keysToStore())) {
        const QVariant value = valueForKey(key);
        if (value.isValid())
            group->setValueForKey(value, key);
    }
    return group;
}

// Makes an independent duplicate: new UUIDs for the group and its snippets, a name ending in the
// localized " copy", writable, and with no source, which setSource turns into type 1. Unlike
// copy(), it duplicates the snippets as well.
std::shared_ptr<VLQSSnippetGroup> VLQSSnippetGroup::mutableCopy() const
{
    auto group = create();
    QStringList keys = keysToStore();
    // Leaving the UUID out lets the one made by create() stand; copying it would make the
    // duplicate equal to the original.
    keys.removeAll(kUuidString);
    for (const QString &key : keysWithExceptionSubstitution(keys)) {
        const QVariant value = valueForKey(key);
        if (value.isValid())
            group->setValueForKey(value, key);
    }
    // These three come after the loop, which would otherwise put back the original's name,
    // writable state and source.
    group->setValueForKey(name() + VLQSLocalizedString(QStringLiteral(" copy")), kName);
    group->setValueForKey(true, kWritable);
    group->setValueForKey(QVariant(), kSource);

    QVariantList uids;
    for (const auto &snippet : m_snippets) {
        auto duplicate = snippet->copy();
        // Must precede the reading of UIDString below, so that the collected list names the
        // duplicates and not the originals.
        duplicate->setValueForKey(DXUUID::uuidString(), kUuidString);
        // addSnippet does not set the owner, so it is done here by hand.
        duplicate->setGroup(group);
        group->addSnippet(duplicate);
        uids.append(duplicate->UIDString());
    }
    // Replaces the UUID list copied in the loop, which still names the original snippets.
    group->setValueForKey(uids, kSnippetUUIDs);
    return group;
}

// Identity is the UUID alone: a renamed copy still equals its source. Two distinct groups whose
// UUIDs are null are not equal.
bool VLQSSnippetGroup::isEqual(const VLQSSnippetGroup *other) const
{
    if (other == this)
        return true;
    return other && !other->m_uuidString.isNull() && other->m_uuidString == m_uuidString;
}

QString VLQSSnippetGroup::description() const
{
    // Name and UUID go into one arg() call, so a name that contains "%3" is printed as it is and
    // not taken for a placeholder.
    return QStringLiteral("VLQSSnippetGroup (%1): %2 (%3)")
        .arg(QString::number(quintptr(this), 16).toUpper(), 16, QLatin1Char(' '))
        .arg(m_name, m_uuidString);
}

// An unknown key is a programming error: it raises the assertion failure and reads as an invalid
// value, which callers treat as "not set".
QVariant VLQSSnippetGroup::valueForKey(const QString &key) const
{
    const auto &entries = VLQSSnippetGroupKeyTable::entries();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) {
        QS_ASSERTION_FAILURE(QStringLiteral("No group field named %1").arg(key));
        return {};
    }
    return it->get(*this);
}

// Goes through the entry's setter, so side effects such as deriving the source type also occur
// when loading or copying. An unknown key changes nothing.
void VLQSSnippetGroup::setValueForKey(const QVariant &value, const QString &key)
{
    const auto &entries = VLQSSnippetGroupKeyTable::entries();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) {
        QS_ASSERTION_FAILURE(QStringLiteral("No group field named %1").arg(key));
        return;
    }
    it->set(*this, value);
}

// Keys of the current layout, with the exception list under expanderExceptionApps. The order
// matters little, as each setter here writes fields that no other key in the list touches.
const QStringList &VLQSSnippetGroup::keysToStore()
{
    static const QStringList keys
        = {kName, kSnippetUUIDs, kUuidString, kSource, kWritable, kUpdateFrequency, kLastUpdate, kSoundPreference,
            kExpanderExceptionApps, kExpanderExceptionsMode, kExpandAfterMode, kSuggestAbbreviations};
    return keys;
}

// Same keys as keysToStore except that the exception list goes under the older expanderExceptions
// key.
const QStringList &VLQSSnippetGroup::v4keysToStore()
{
    static const QStringList keys
        = {kName, kSnippetUUIDs, kUuidString, kSource, kWritable, kUpdateFrequency, kLastUpdate, kSoundPreference,
            kExpanderExceptions, kExpanderExceptionsMode, kExpandAfterMode, kSuggestAbbreviations};
    return keys;
}

// A group that holds only the older name list stores it under its own key, last.
QStringList VLQSSnippetGroup::keysWithExceptionSubstitution(QStringList keys) const
{
    // Both conditions are needed: with a newer list present, that one is kept under its own key
    // and the older one is not added.
    if (m_expanderExceptions && !m_expanderExceptionApps) {
        keys.removeAll(kExpanderExceptionApps);
        keys.append(kExpanderExceptions);
    }
    return keys;
}

// Falls back to the shared controller when no store was set or the one set has gone. The result is
// an owning pointer, so the controller stays alive while the caller uses it.
std::shared_ptr<VLQSSnippetsController> VLQSSnippetGroup::store() const
{
    const auto owner = m_store.lock();
    return owner ? owner : VLQSSnippetsController::snippetsController();
}

void VLQSSnippetGroup::setStore(const std::weak_ptr<VLQSSnippetsController> &store)
{
    // Unchanged is not written: a group put back in its store may be read elsewhere meanwhile.
    if (!m_store.owner_before(store) && !store.owner_before(m_store))
        return;
    m_store = store;
}

// Works on a copy of the list, so neither the filtering nor the sorting changes the order kept in
// m_snippets.
VLQSSnippetGroup::SnippetList VLQSSnippetGroup::sortedSnippets() const
{
    SnippetList sorted = m_snippets;
    if (!DeviceIsPad()) {
        // Snippets marked with a leading "»" are for the larger screen only.
        static const QString marker = platform::TextFunctions::foldedForSearch(QStringLiteral("»"));
        // A snippet without plain text cannot carry the marker and stays in the list. Text and
        // marker are folded the same way, so the comparison holds whatever folding does to the
        // sign.
        sorted.removeIf([](const std::shared_ptr<VLQSSnippet> &snippet) {
            const auto text = snippet->plainText();
            return text && platform::TextFunctions::foldedForSearch(*text).startsWith(marker);
        });
    }
    const auto descriptors = store()->sortDescriptors();
    if (descriptors) {
        // Stable, so snippets that tie on every descriptor keep their order from m_snippets.
        // Without descriptors that order is returned unsorted.
        std::stable_sort(sorted.begin(), sorted.end(),
            [&descriptors](const std::shared_ptr<VLQSSnippet> &a, const std::shared_ptr<VLQSSnippet> &b) {
                for (const VLQSSortDescriptor &descriptor : *descriptors) {
                    const int order
                        = descriptor.compare(a->valueForKey(descriptor.key()), b->valueForKey(descriptor.key()));
                    // The first descriptor that tells the two apart decides: results 0, then -1
                    // put a before b, and later descriptors are not asked.
                    if (order != 0)
                        return order < 0;
                }
                return false;
            });
    }
    return sorted;
}

// Newest valid modification date among the snippets. A group with no snippets, or none with a
// valid date, gives the year 1 date, which sorts before real ones.
QDateTime VLQSSnippetGroup::lastModified() const
{
    QDateTime latest = distantPast();
    for (const auto &snippet : m_snippets) {
        const QDateTime date = snippet->modificationDate();
        if (date.isValid() && date > latest)
            latest = date;
    }
    return latest;
}

// Returns the snippets that are not pending suggestions, in their original order. A separate list
// is made only once a pending one turns up.
VLQSSnippetGroup::SnippetList VLQSSnippetGroup::filterPendingSuggestionsFrom(const SnippetList &snippets)
{
    std::optional<SnippetList> filtered;
    // Runs from the end so that removals do not shift positions still to be visited. In [A, P, B,
    // P] with P pending, index 3 goes first, then index 1 still points at the other P, leaving [A,
    // B].
    for (qsizetype i = snippets.size() - 1; i >= 0; --i) {
        if (!snippets.at(i)->isPendingSuggestion())
            continue;
        if (!filtered)
            filtered = snippets;
        filtered->removeAt(i);
    }
    return filtered ? *filtered : snippets;
}

// Keeps m_sourceType in step with the text: 1 for none, 2 for a local file URL, 3 for the rest.
// Writing m_source directly would leave sourceString with a stale type.
void VLQSSnippetGroup::setSource(const QString &source)
{
    m_source = source;
    if (source.isEmpty()) {
        m_sourceType = 1;
        return;
    }
    const QUrl url(source, QUrl::StrictMode);
    m_sourceType = url.isValid() && url.isLocalFile() ? 2 : 3;
}

QString VLQSSnippetGroup::sourceString() const
{
    switch (m_sourceType) {
    case 1:
        return VLQSLocalizedString(QStringLiteral("Local"));
    case 2: {
        QString path = m_source;
        if (path.startsWith(QLatin1String("file://localhost")))
            path = path.mid(16);
        else if (path.startsWith(QLatin1String("file://")))
            path = path.mid(7);
        // The localized texts use "%@" as their placeholder, which QString::arg does not know,
        // hence the replace.
        return VLQSLocalizedString(QStringLiteral("File: %@")).replace(QLatin1String("%@"), path);
    }
    case 3:
        return VLQSLocalizedString(QStringLiteral("URL: %@")).replace(QLatin1String("%@"), m_source);
    default:
        return QStringLiteral("");
    }
}

QString VLQSSnippetGroup::lastUpdateInfo() const
{
    // A group that has not been updated yet shows no text instead of a formatted invalid date.
    if (!m_lastUpdate.isValid())
        return QStringLiteral("");
    const platform::DateFormatter formatter(
        platform::DateFormatter::Style::Medium, platform::DateFormatter::Style::Short);
    return VLQSLocalizedString(QStringLiteral("Last updated: %@"))
        .replace(QLatin1String("%@"), formatter.format(m_lastUpdate));
}

void VLQSSnippetGroup::setExpanderExceptionsMode(const QVariant &mode)
{
    m_expanderExceptionsMode = mode.isValid() ? mode.toInt() : 0;
}

// With just the older name list present, converts it anew on each call and does not store the
// result, so the group keeps its older form until setExpanderExceptionApps is called.
std::optional<QVariantList> VLQSSnippetGroup::expanderExceptionApps() const
{
    if (!m_expanderExceptionApps && m_expanderExceptions)
        return VLQSAppExclusion::convertAppNameListToDict(*m_expanderExceptions);
    return m_expanderExceptionApps;
}

void VLQSSnippetGroup::setExpanderExceptionApps(const std::optional<QVariantList> &apps)
{
    m_expanderExceptionApps = apps;
    // Dropped even when apps is nullopt. Otherwise expanderExceptionApps() would fall back to the
    // older list and bring back entries that were just cleared.
    m_expanderExceptions.reset();
}

QString VLQSSnippetGroup::groupSaveDuplicateTitle() const
{
    return VLQSLocalizedString(QStringLiteral("Save a copy of group \"%@\"...")).replace(QLatin1String("%@"), m_name);
}

QString VLQSSnippetGroup::groupPrintTitle() const
{
    return VLQSLocalizedString(QStringLiteral("Print group \"%@\"...")).replace(QLatin1String("%@"), m_name);
}

// Not read from the group: this and the next two methods answer with the platform's reference
// date. For a date that follows the snippets, use lastModified.
QDateTime VLQSSnippetGroup::creationDate() const
{
    return platform::ReferenceDate::date();
}

QDateTime VLQSSnippetGroup::modificationDate() const
{
    return platform::ReferenceDate::date();
}

QDateTime VLQSSnippetGroup::lastUsed() const
{
    return platform::ReferenceDate::date();
}

// Taken from the live list, in its order, independent of m_snippetUUIDs.
QVariantList VLQSSnippetGroup::snippetUIDList() const
{
    QVariantList uids;
    uids.reserve(m_snippets.size());
    for (const auto &snippet : m_snippets)
        uids.append(snippet->UIDString());
    return uids;
}

QVariantMap VLQSSnippetGroup::plist() const
{
    QVariantMap plist = plistWithKeys(keysWithExceptionSubstitution(keysToStore()));
    // Overwrites the stored UUID list, which addSnippet and deleteSnippet do not update, with the
    // snippets actually held.
    plist.insert(kSnippetUUIDs, snippetUIDList());
    return plist;
}

QVariantMap VLQSSnippetGroup::plistWithSnippets() const
{
    QVariantMap plist = this->plist();
    QVariantList snippetPlists;
    snippetPlists.reserve(m_snippets.size());
    for (const auto &snippet : m_snippets)
        snippetPlists.append(snippet->plist());
    plist.insert(QStringLiteral("snippetPlists"), snippetPlists);
    return plist;
}

// Settings in the older layout. A newer exception list is converted back to plain app names, as
// expanderExceptionApps is not among these keys.
QVariantMap VLQSSnippetGroup::v4plist() const
{
    QVariantMap plist;
    if (m_expanderExceptionApps && !m_expanderExceptions) {
        if (const auto names = VLQSAppExclusion::convertDictListToAppNames(*m_expanderExceptionApps))
            plist.insert(kExpanderExceptions, *names);
    }
    // The converted names inserted above survive this loop: they are there just when
    // m_expanderExceptions is unset, so its getter gives an invalid value and the key is skipped.
    for (const QString &key : v4keysToStore()) {
        const QVariant value = valueForKey(key);
        if (value.isValid())
            plist.insert(key, value);
    }
    plist.insert(kSnippetUUIDs, snippetUIDList());
    return plist;
}

QVariantMap VLQSSnippetGroup::plistWithKeys(const QStringList &keys) const
{
    QVariantMap plist;
    for (const QString &key : keys) {
        const QVariant value = valueForKey(key);
        if (value.isValid())
            plist.insert(key, value);
    }
    return plist;
}

// A layout of its own for export: full snippet plists plus a small groupInfo map. UUID, source and
// exception settings of the group are left out, and a null name is omitted.
QVariantMap VLQSSnippetGroup::plistForExport() const
{
    QVariantList snippetPlists;
    snippetPlists.reserve(m_snippets.size());
    for (const auto &snippet : m_snippets)
        snippetPlists.append(snippet->plist());
    QVariantMap groupInfo;
    if (!m_name.isNull())
        groupInfo.insert(QStringLiteral("groupName"), m_name);
    groupInfo.insert(kExpandAfterMode, quint64(m_expandAfterMode));
    return {{QStringLiteral("snippetsQS2"), snippetPlists}, {QStringLiteral("groupInfo"), groupInfo}};
}

// Returns true only once the finished file has replaced the target. If nothing could be
// serialized, the target is not opened at all.
bool VLQSSnippetGroup::exportTo(const QString &path) const
{
    const QByteArray data = platform::PropertyList::writeXml(plistForExport());
    if (data.isEmpty())
        return false;
    // Written beside the target and renamed over it, so a failed write never
    // leaves a cut-off file where the user's export was.
    // Unbuffered, so a short write (a full disk, a size limit) shows in the count
    // instead of being lost in a later flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // A write may take fewer bytes than offered. With 100 bytes and a first count of 60, the next
    // round offers the remaining 40 from offset 60.
    for (qsizetype written = 0; written < data.size();) {
        const qint64 count = file.write(data.constData() + written, data.size() - written);
        // A count of 0 is treated as failure too, since the loop would otherwise spin without
        // progress.
        if (count <= 0) {
            file.cancelWriting();
            return false;
        }
        written += count;
    }
    return file.commit();
}

// Keys of the case-agnostic table must all pass through this one function, on entry as well as on
// removal, or entries would not be found again.
QString VLQSSnippetGroup::lowercaseAbbreviation(const QString &text)
{
    return platform::TextFunctions::lowercase(text);
}

void VLQSSnippetGroup::addAbbreviationIndex(VLQSAbbreviationIndex *index)
{
    // A second registration is ignored, since the index would then get each notice twice. The
    // pointers are not owned: an index has to be removed before it is destroyed.
    if (index && !m_abbreviationIndexes.contains(index))
        m_abbreviationIndexes.append(index);
}

void VLQSSnippetGroup::removeAbbreviationIndex(VLQSAbbreviationIndex *index)
{
    m_abbreviationIndexes.removeAll(index);
}

// Together with indexRemove and indexClear this is the sole way the two tables change. Going
// around them would leave the registered indexes out of step.
void VLQSSnippetGroup::indexInsert(bool agnostic, const QString &key, const std::shared_ptr<VLQSSnippet> &snippet)
{
    (agnostic ? m_agnosticAbbrevs : m_sensitiveAbbrevs).insert(key, snippet);
    for (VLQSAbbreviationIndex *index : std::as_const(m_abbreviationIndexes))
        index->groupEnteredKey(*this, agnostic, key, snippet);
}

void VLQSSnippetGroup::indexRemove(bool agnostic, const QString &key)
{
    // If the table did not hold the key, nothing changed and the registered indexes are not
    // notified.
    if (!(agnostic ? m_agnosticAbbrevs : m_sensitiveAbbrevs).remove(key))
        return;
    for (VLQSAbbreviationIndex *index : std::as_const(m_abbreviationIndexes))
        index->groupRemovedKey(*this, agnostic, key);
}

void VLQSSnippetGroup::indexClear()
{
    // Sent before the tables are emptied, so the entries are still there while the notice is
    // handled.
    for (VLQSAbbreviationIndex *index : std::as_const(m_abbreviationIndexes))
        index->groupWillClearKeys(*this);
    m_agnosticAbbrevs.clear();
    m_sensitiveAbbrevs.clear();
}

// The snippet's mode picks the table: below 1 the abbreviation is the key as written, otherwise
// its lowercase form. "Sig" is entered as "Sig" in mode 0 and as "sig" in mode 1. Snippets without
// an abbreviation are not indexed.
void VLQSSnippetGroup::enterInIndex(const std::shared_ptr<VLQSSnippet> &snippet)
{
    const QString abbreviation = snippet->abbreviation();
    if (abbreviation.isEmpty())
        return;
    if (snippet->abbreviationMode() < 1)
        indexInsert(false, abbreviation, snippet);
    else
        indexInsert(true, lowercaseAbbreviation(abbreviation), snippet);
}

// Clears both tables without asking for the mode, because after a mode change the entry still sits
// in the table of the former mode.
void VLQSSnippetGroup::removeFromIndexes(const QString &abbreviation)
{
    indexRemove(true, lowercaseAbbreviation(abbreviation));
    indexRemove(false, abbreviation);
}

// Compares the number of snippets that have an abbreviation with the entries in both tables
// together. If three snippets have one and the tables hold two entries, something is missing and
// the result is true.
bool VLQSSnippetGroup::indexesNeedRebuild() const
{
    const auto withAbbreviation = std::count_if(m_snippets.cbegin(), m_snippets.cend(),
        [](const std::shared_ptr<VLQSSnippet> &snippet) { return !snippet->abbreviation().isEmpty(); });
    return withAbbreviation != m_sensitiveAbbrevs.size() + m_agnosticAbbrevs.size();
}

// Empties the tables and enters the snippets again in list order, which also restores entries lost
// when a shared key was removed.
void VLQSSnippetGroup::redoCaches()
{
    indexClear();
    for (const auto &snippet : m_snippets)
        enterInIndex(snippet);
}

// Indexes and appends without calling snippetsChanged, so no lock is taken, no notice goes out and
// the snippet's group is not set; that is left to the caller.
void VLQSSnippetGroup::addSnippet(const std::shared_ptr<VLQSSnippet> &snippet)
{
    enterInIndex(snippet);
    m_snippets.append(snippet);
}

// Expects to run within a controller transaction. Outside one it reports an assertion failure and
// has the controller save implicitly, after the snippet has left the list.
void VLQSSnippetGroup::deleteSnippet(const std::shared_ptr<VLQSSnippet> &snippet)
{
    removeFromIndexes(snippet->abbreviation());
    m_snippets.removeIf([&snippet](const std::shared_ptr<VLQSSnippet> &other) { return sameSnippet(other, snippet); });
    auto controller = store();
    if (!controller->isWithinTransaction()) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("deleteSnippet: (%1) outside transaction -- saving settings").arg(snippet->description()));
        controller->implicitTransactionSave();
    }
    // Removing by abbreviation may also have dropped the entry of another snippet with the same
    // key; the rebuild brings it back.
    redoCaches();
}

// Must be called while the snippet still has its old abbreviation, since that is read from it to
// find the entry to remove. It does not rebuild the tables itself: true tells the caller that
// counts disagree and redoCaches is due.
bool VLQSSnippetGroup::changeAbbreviationFor(
    const std::shared_ptr<VLQSSnippet> &snippet, const QString &newAbbreviation)
{
    const QString oldAbbreviation = snippet->abbreviation();
    if (snippet->abbreviationMode() < 1) {
        if (!oldAbbreviation.isNull())
            indexRemove(false, oldAbbreviation);
        if (!newAbbreviation.isEmpty())
            indexInsert(false, newAbbreviation, snippet);
    } else {
        if (!oldAbbreviation.isNull())
            indexRemove(true, lowercaseAbbreviation(oldAbbreviation));
        if (!newAbbreviation.isEmpty())
            indexInsert(true, lowercaseAbbreviation(newAbbreviation), snippet);
    }
    // Counted with the snippet's old abbreviation still in place, so a change from none to "sig"
    // also gives true: the snippet is not counted, yet its entry exists.
    return indexesNeedRebuild();
}

// To be called once the new mode is set, as enterInIndex chooses the table by the current mode.
void VLQSSnippetGroup::abbreviationModeChanged(const std::shared_ptr<VLQSSnippet> &snippet)
{
    const QString abbreviation = snippet->abbreviation();
    if (abbreviation.isEmpty())
        return;
    removeFromIndexes(abbreviation);
    enterInIndex(snippet);
    // Another snippet that shared the key has just dropped out of the index: the
    // count rule of an abbreviation change brings it back.
    if (indexesNeedRebuild())
        redoCaches();
}

// The caller supplies candidate keys for the text, and their order sets the priority.
// Case-agnostic matches win over case-sensitive ones, even when the latter come from an earlier
// key. No match gives null.
std::shared_ptr<VLQSSnippet> VLQSSnippetGroup::snippetForAbbreviation(
    const QString &text, const QStringList &keys, const QStringList &lowercaseKeys) const
{
    const auto walk = [&](const AbbreviationIndex &index, const QStringList &indexKeys) {
        for (const QString &key : indexKeys) {
            const auto it = index.constFind(key);
            // A key that is found but fails the check on the preceding character does not end the
            // search; the next key is tried.
            if (it != index.constEnd() && *it && expandAfterSucceedsWithin(text, **it))
                return *it;
        }
        return std::shared_ptr<VLQSSnippet>();
    };
    if (auto found = walk(m_agnosticAbbrevs, lowercaseKeys))
        return found;
    return walk(m_sensitiveAbbrevs, keys);
}

// Decides whether the character in front of the abbreviation allows expansion. The text is taken
// to end with the abbreviation, as just the lengths are used here.
bool VLQSSnippetGroup::expandAfterSucceedsWithin(const QString &text, const VLQSSnippet &snippet) const
{
    const qsizetype textLength = text.size();
    const qsizetype abbreviationLength = snippet.abbreviation().size();
    // Mode 2 accepts whatever comes before. Without a preceding character there is nothing to
    // object to, so the other modes accept as well; the test also keeps the index below from going
    // negative.
    if (m_expandAfterMode == 2 || textLength <= abbreviationLength)
        return true;
    // One UTF-16 code unit: the low half of a surrogate pair is no letter.
    const char16_t before = text.at(textLength - abbreviationLength - 1).unicode();
    // Mode 1 refuses after a letter, mark or decimal digit. For "xsig" and "sig" the index is 4 -
    // 3 - 1 = 0, the "x", so it fails; "(sig" passes. Modes other than 1 and 2 need a character
    // from the whitespace set below.
    if (m_expandAfterMode == 1) {
        using platform::CharacterCategory;
        const auto categories = platform::CharacterSet::categoriesOf(before);
        return !(
            categories & (CharacterCategory::Letters | CharacterCategory::Marks | CharacterCategory::DecimalDigits));
    }
    return VLQSWhitespaceNewlineEnterCharacterSet().contains(before);
}

void VLQSSnippetGroup::insertSnippets(const SnippetList &snippets, qsizetype index)
{
    // Out-of-range positions are moved to the nearest end: in a list of 3, -1 becomes 0 and 10
    // becomes 3, which appends.
    index = std::clamp<qsizetype>(index, 0, m_snippets.size());
    for (qsizetype i = 0; i < snippets.size(); ++i)
        m_snippets.insert(index + i, snippets.at(i));
    if (m_observingSnippets)
        snippetsChanged(SnippetsChangeKind::Insertion, {}, snippets);
}

void VLQSSnippetGroup::removeSnippetsAt(qsizetype index, qsizetype count)
{
    // Unlike insertion, a range that does not fit is ignored as a whole and not trimmed: index 2
    // with count 2 in a list of 3 removes nothing.
    if (index < 0 || count <= 0 || index + count > m_snippets.size())
        return;
    // Taken before the removal, because the change handler needs the removed snippets to find
    // their abbreviations.
    const SnippetList removed = m_snippets.mid(index, count);
    m_snippets.remove(index, count);
    if (m_observingSnippets)
        snippetsChanged(SnippetsChangeKind::Removal, removed, {});
}

// Swaps the whole list. The Setting notice matches neither the removal nor the insertion branch in
// snippetsChanged, so the abbreviation tables are not refilled by it; redoCaches does that.
void VLQSSnippetGroup::setSnippetsByKey(const SnippetList &snippets)
{
    const SnippetList old = m_snippets;
    m_snippets = snippets;
    if (m_observingSnippets)
        snippetsChanged(SnippetsChangeKind::Setting, old, snippets);
}

// Runs after m_snippets has changed, so a rebuild here already sees the new list. The tables are
// touched only while the settings lock is held, and the lock is released at the end if this call
// took it.
void VLQSSnippetGroup::snippetsChanged(
    SnippetsChangeKind kind, const SnippetList &oldValue, const SnippetList &newValue)
{
    // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
    platform::SystemLog::write(
        QStringLiteral("XXX  group snippets observeValueForKeyPath -- thought this was no longer used!!!"));
    bool locked = false;
    bool alreadyInTransaction = false;
    bool changed = false;
    bool triedLock = false;
    auto controller = store();
    // Asks for the lock at most once per notice, on the first real change. An insertion of several
    // snippets thus shares one lock and one result.
    const auto tryLock = [&] {
        if (triedLock)
            return;
        triedLock = true;
        locked = controller->tryToLockSettings(&alreadyInTransaction);
    };

    try {
        if (kind == SnippetsChangeKind::Removal && !oldValue.isEmpty()) {
            if (oldValue.size() > 1) {
                QS_ASSERTION_FAILURE(QStringLiteral("Missing %1 KeyValueChangeRemoval messages for group: %2")
                                         .arg(oldValue.size() - 1)
                                         .arg(m_name));
            }
            changed = true;
            platform::SystemLog::write(
                QStringLiteral("XXX removing snip %1 fm group %2").arg(oldValue.first()->abbreviation(), m_name));
            tryLock();
            // The rebuild drops every removed snippet, however many came in one notice.
            if (locked) {
                for (const auto &snippet : oldValue)
                    removeFromIndexes(snippet->abbreviation());
                redoCaches();
            }
        } else if (kind == SnippetsChangeKind::Insertion) {
            // Requires the group to be owned by a shared_ptr; otherwise this throws
            // std::bad_weak_ptr, which the handler below catches.
            const auto self = shared_from_this();
            for (const auto &snippet : newValue) {
                if (!snippet)
                    continue;
                changed = true;
                platform::SystemLog::write(
                    QStringLiteral("XXX  adding snip %1 to group %2").arg(snippet->abbreviation(), m_name));
                tryLock();
                // The owner is set even without the lock; just the entry in the tables depends on
                // it.
                snippet->setGroup(self);
                if (locked)
                    enterInIndex(snippet);
            }
        }
        platform::SystemLog::write(QStringLiteral("XXX  group clear warnings (probably off accessQ!)"));
        // Reached for the other kinds and for empty changes as well, not just when a snippet came
        // or went.
        controller->clearWarnings();
    } catch (const std::exception &exception) {
        platform::SystemLog::write(
            QStringLiteral("Group snippet observation exception: %1, %2 %3")
                .arg(QStringLiteral("std::exception"), QString::fromUtf8(exception.what()), QStringLiteral("{}")));
    }

    // A transaction that was already open belongs to someone else and is left for its owner to
    // close. This stands after the catch block so that a std::exception thrown above does not
    // leave the settings locked.
    if (locked && !alreadyInTransaction) {
        controller->unlockSettingsNotifyingSnippetsNoteInfo({{kSnipNoteGroupContents, m_uuidString}});
    } else if (!locked && changed) {
        platform::SystemLog::write(
            QStringLiteral("Changed group \"%1\" snippets while other process had transaction or lock!").arg(m_name));
        // Another queue holds the lock: the indexes are left alone rather than changed under it.
        QS_ASSERTION_FAILURE(QStringLiteral("Changed group \"%1\" snippets outside transaction").arg(m_name));
    }
}

// Safe to call repeatedly, as the flag lets the snippets be told once. Afterwards the insert,
// remove and set calls still change the list but no longer report to snippetsChanged.
void VLQSSnippetGroup::doneObservingSnippets()
{
    if (!m_observingSnippets)
        return;
    m_observingSnippets = false;
    for (const auto &snippet : m_snippets)
        snippet->doneObserving();
}
