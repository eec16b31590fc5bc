/*
 * Keeps the notes in memory as records and mirrors them in the user defaults. Loading happens
 * once, when the shared store is first used, from the first of three possible sources that has a
 * list. Readers check the index, then take the plain string or decode the archive and keep the
 * result in the record. Changes to notes go through replaceCurrent, addScrap or
 * removeScrapAtIndex, which adjust the records, the ready-to-write copy of the list and the
 * selection together and end in saveDefaults.
 */
#include "qstouch/Classes/Compose/DXSaveScrapController.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/System/UserDefaultsCoalescing.h"
#include "Platform/Foundation/Text/AttributedStringArchive.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/DateFormatter.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

namespace {

// Notes and selection are read and written in the standard defaults. The transfer list is read
// from the app group's defaults, and the two legacy keys are only read and later removed.
const QString kScrapListKey = QStringLiteral("savedScrapList");
const QString kSelectionKey = QStringLiteral("savedEditSelection");
const QString kTransferListKey = QStringLiteral("transferScrapList");
const QString kTransferredKey = QStringLiteral("transferredNotesFromQS2");
const QString kLegacyListKey = QStringLiteral("savedEditList");
const QString kLegacyDatesKey = QStringLiteral("savedEditDates");

// Keys inside one note's map. A note holds either a plain string or a format archive, and the
// presence of the string key alone makes it plain.
const QString kString = QStringLiteral("string");
const QString kFormatStore = QStringLiteral("formatstore");
const QString kDateStore = QStringLiteral("datestore");

// The pointer lives in a function static, so it can be emptied by a reset and filled again by the
// next use.
std::unique_ptr<DXSaveScrapController> &sharedStore()
{
    static std::unique_ptr<DXSaveScrapController> store;
    return store;
}

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The format must take exactly two long values: first the index, then the count.
void logOutOfBounds(const char *format, qint64 index, qint64 count)
{
    VLQSLog(QString::asprintf(format, long(index), long(count)));
}

// Fractions below a millisecond are cut off: 1.2345 seconds become 1234 ms after the reference
// date.
QDateTime dateFromReference(double seconds)
{
    return platform::ReferenceDate::date().addMSecs(qint64(seconds * 1000.0));
}

} // namespace

DXSaveScrapController &DXSaveScrapController::sharedSaveScrapController()
{
    std::unique_ptr<DXSaveScrapController> &store = sharedStore();
    if (!store) {
        store.reset(new DXSaveScrapController());
        // The flag outlives the store, so making the store again after a reset does not register a
        // second reset point.
        static bool resetAdded = false;
        if (!resetAdded) {
            resetAdded = true;
            platform::ProcessState::addResetPoint([] { resetForTesting(); });
        }
    }
    return *store;
}

void DXSaveScrapController::resetForTesting()
{
    sharedStore().reset();
}

DXSaveScrapController::DXSaveScrapController()
{
    // The list is stored on every keystroke: its file follows a moment later, and at once when the application
    // goes to the background.
    platform::UserDefaultsCoalescing::coalesceKey(kScrapListKey);
    load();
}

// Sources are tried in order: the saved list, then the transfer list unless its flag is set, then
// the legacy texts and dates. An empty saved list still counts as found, so the older sources are
// not read again.
void DXSaveScrapController::load()
{
    m_oldPrefsNeedRemoved = false;
    m_selection = defaults().integerForKey(kSelectionKey);
    const bool transferred = defaults().boolForKey(kTransferredKey);
    const QVariant stored = defaults().objectForKey(kScrapListKey);
    QVariantList list;
    bool found = stored.typeId() == QMetaType::QVariantList;
    bool tookOver = false;
    if (found) {
        list = stored.toList();
    } else if (!transferred) {
        const QVariant transfer = platform::UserDefaults(kVLQSDefaultAppGroupID).objectForKey(kTransferListKey);
        if (transfer.typeId() == QMetaType::QVariantList) {
            // Once the transfer list has been accepted, it is not taken again, even if the saved
            // list later goes missing.
            defaults().setBool(true, kTransferredKey);
            list = transfer.toList();
            found = true;
            tookOver = true;
        }
    }

    if (found) {
        for (const QVariant &entry : std::as_const(list))
            m_scrapList.push_back(Record {entry.toMap(), std::nullopt, QDateTime()});
        if (m_scrapList.size() > 1) {
            // The front note is the one changed last, so its date gives the time since the last
            // edit.
            const double newest = m_scrapList.front().stored.value(kDateStore).toDouble();
            VLQSApplicationServices::logAction(QStringLiteral("NotesAccessed"),
                {{QStringLiteral("count"), QString::asprintf("%ld", long(m_scrapList.size()))},
                    {QStringLiteral("intervalSinceEdit"),
                        QString::asprintf(
                            "%f", platform::ReferenceDate::secondsSince(platform::Clock::now()) - newest)}});
        }
    } else if (defaults().objectForKey(kLegacyListKey).typeId() == QMetaType::QVariantList) {
        const QVariantList texts = defaults().arrayForKey(kLegacyListKey);
        const QVariantList dates = defaults().arrayForKey(kLegacyDatesKey);
        const QDateTime now = platform::Clock::now();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The two legacy lists are matched by position. With three texts and two dates, the
            // third note gets the current time.
            const QDateTime date = i < dates.size() ? dateFromReference(dates.at(i).toDouble()) : now;
            // The date goes into the decoded field, not the stored map; saveDefaults adds it to
            // the map that it writes.
            m_scrapList.push_back(Record {{{kString, texts.at(i).toString()}}, std::nullopt, date});
        }
        // The legacy keys stay until the first saveDefaults, so quitting before any change leaves
        // the old notes readable at the next start.
        m_oldPrefsNeedRemoved = true;
    }

    // A stored selection may name a note that is gone (written by another edition, or lost with the list).
    clampSelection();
    // The flag above is already on disk: the notes it took over must be too, or the next start finds neither.
    if (tookOver) {
        saveDefaults();
        defaults().synchronize();
    }
}

// Changes the value in memory only; the corrected index reaches the defaults with the next save. A
// selection of 5 among three notes becomes 0, and an empty list also gives 0.
void DXSaveScrapController::clampSelection()
{
    if (!isValidIndex(m_selection))
        m_selection = 0;
}

// The index is not checked here. Reads of the current note check it, and the methods that change
// notes clamp it first.
void DXSaveScrapController::setSelection(qint64 selection)
{
    m_selection = selection;
    defaults().setInteger(selection, kSelectionKey);
}

// Decodes at most once per successful archive and keeps the result in the record. A failed decode
// leaves the field empty, so the next call tries again. The pointer refers into the record and
// must not be kept across a change of the list.
const platform::AttributedString *DXSaveScrapController::decodedFormat(Record &record)
{
    if (record.formatString)
        return &*record.formatString;
    const QVariant archive = record.stored.value(kFormatStore);
    if (archive.typeId() != QMetaType::QByteArray)
        return nullptr;
    record.formatString = platform::AttributedStringArchive::attributedStringWithData(archive.toByteArray());
    return record.formatString ? &*record.formatString : nullptr;
}

std::optional<QString> DXSaveScrapController::scrapAtIndex(qint64 index)
{
    if (!isValidIndex(index)) {
        logOutOfBounds("Scrap index out of bounds: %ld (%ld)", index, count());
        return std::nullopt;
    }
    Record &record = m_scrapList[size_t(index)];
    // The string key is tested first, so a plain note never costs a decode.
    if (record.stored.contains(kString))
        return record.stored.value(kString).toString();
    if (const platform::AttributedString *format = decodedFormat(record))
        return format->string();
    return std::nullopt;
}

std::optional<platform::AttributedString> DXSaveScrapController::formattedScrapAtIndex(qint64 index)
{
    if (!isValidIndex(index)) {
        logOutOfBounds("Formatted scrap index out of bounds: %ld (%ld)", index, count());
        return std::nullopt;
    }
    Record &record = m_scrapList[size_t(index)];
    if (record.stored.contains(kString))
        return std::nullopt;
    if (const platform::AttributedString *format = decodedFormat(record))
        return *format;
    return std::nullopt;
}

bool DXSaveScrapController::isFormattedScrapAtIndex(qint64 index) const
{
    if (!isValidIndex(index)) {
        logOutOfBounds("Scrap isFormatted out of bounds: %ld (%lu)", index, count());
        return false;
    }
    // A map without a string counts as formatted even when its archive is missing or cannot be
    // decoded.
    return !m_scrapList[size_t(index)].stored.contains(kString);
}

std::optional<QString> DXSaveScrapController::scrapDateAtIndex(qint64 index)
{
    if (!isValidIndex(index)) {
        logOutOfBounds("Scrap date index out of bounds: %ld (%ld)", index, count());
        return std::nullopt;
    }
    Record &record = m_scrapList[size_t(index)];
    // The date is worked out at the first request and kept. Legacy notes arrive with a valid date
    // and skip this step.
    if (!record.date.isValid())
        record.date = dateFromReference(record.stored.value(kDateStore).toDouble());
    return stringFromDate(record.date);
}

// When nothing is returned, isFormatted is left untouched, so the caller must look at the result
// before the flag.
std::optional<platform::AttributedString> DXSaveScrapController::currentFormattedScrap(
    const QVariantMap &attributes, bool *isFormatted)
{
    if (!isValidIndex(m_selection)) {
        logOutOfBounds("Current scrap selection out of bounds: %ld (%lu)", m_selection, count());
        return std::nullopt;
    }
    Record &record = m_scrapList[size_t(m_selection)];
    // Only formatted notes ever have this field filled, so a filled field settles the kind without
    // looking at the map.
    if (record.formatString) {
        if (isFormatted)
            *isFormatted = true;
        return record.formatString;
    }
    if (record.stored.contains(kString)) {
        if (isFormatted)
            *isFormatted = false;
        return platform::AttributedString(record.stored.value(kString).toString(), attributes);
    }
    if (record.stored.contains(kFormatStore)) {
        const platform::AttributedString *format = decodedFormat(record);
        if (!format)
            return std::nullopt;
        if (isFormatted)
            *isFormatted = true;
        return *format;
    }
    VLQSLog(QStringLiteral("Scrap entry has neither plain nor formatted string"));
    return std::nullopt;
}

double DXSaveScrapController::currentScrapTimestamp() const
{
    if (!isValidIndex(m_selection)) {
        logOutOfBounds("Scrap date selection out of bounds: %ld (%lu)", m_selection, count());
        return 0;
    }
    return m_scrapList[size_t(m_selection)].stored.value(kDateStore).toDouble();
}

// Replaces the selected note with a new map and puts it at the front. With notes A, B, C and
// selection 2, C is taken out and the list becomes C', A, B with selection 0. On an empty list the
// new map becomes the first note.
void DXSaveScrapController::replaceCurrent(QVariantMap stored)
{
    stored.insert(kDateStore, platform::ReferenceDate::secondsSince(platform::Clock::now()));
    // The selection was checked by the caller: only a note that is there is replaced. Typing goes on in the note
    // at the top, which changes in place: a keystroke costs the same with many notes.
    if (m_selection == 0 && isValidIndex(0)) {
        // The copy for writing is changed in the same way as the records, but only once it exists;
        // before that, the first save builds it whole.
        if (m_storedListValid)
            m_storedList[0] = stored;
        m_scrapList.front() = Record {std::move(stored), std::nullopt, QDateTime()};
    } else {
        if (isValidIndex(m_selection)) {
            m_scrapList.erase(m_scrapList.begin() + m_selection);
            if (m_storedListValid)
                m_storedList.removeAt(m_selection);
        }
        if (m_storedListValid)
            m_storedList.prepend(stored);
        m_scrapList.insert(m_scrapList.begin(), Record {std::move(stored), std::nullopt, QDateTime()});
    }
    m_selection = 0;
    saveDefaults();
}

// An unchanged text keeps its date and place and causes no write. A formatted note with the same
// characters counts as changed, because it turns into a plain one.
bool DXSaveScrapController::setCurrentScrap(const QString &text)
{
    clampSelection();
    const bool changed = m_scrapList.empty() || isFormattedScrapAtIndex(m_selection)
        || scrapAtIndex(m_selection) != std::optional<QString>(text);
    if (changed)
        replaceCurrent({{kString, text}});
    return changed;
}

bool DXSaveScrapController::setCurrentFormattedScrap(const platform::AttributedString &text)
{
    clampSelection();
    // A plain note yields no formatted text here, which differs from any given text, so turning
    // plain into formatted is always stored.
    const bool changed = m_scrapList.empty() || formattedScrapAtIndex(m_selection) != text;
    if (changed) {
        replaceCurrent({{kFormatStore, platform::AttributedStringArchive::archivedData(text)}});
        // replaceCurrent has just put the note at the front without a decoded value. Keeping the
        // text here spares the next read a decode of the new archive.
        m_scrapList.front().formatString = text;
    }
    return changed;
}

// Every older note moves down by one while the selection keeps its number: selection 0 now names
// the new note, and selection 2 names what was at 1. A caller that wants the new note edited must
// set the selection itself.
void DXSaveScrapController::addScrap()
{
    const QVariantMap stored {
        {kString, QString()}, {kDateStore, platform::ReferenceDate::secondsSince(platform::Clock::now())}};
    m_scrapList.insert(m_scrapList.begin(), Record {stored, std::nullopt, QDateTime()});
    if (m_storedListValid)
        m_storedList.prepend(stored);
    saveDefaults();
}

void DXSaveScrapController::removeScrapAtIndex(qint64 index)
{
    if (!isValidIndex(index)) {
        logOutOfBounds("Scrap index out of bounds: %ld (%ld)", index, count());
        return;
    }
    // A stale selection is corrected while the list still has its old length, so the shift below
    // starts from a real index.
    clampSelection();
    m_scrapList.erase(m_scrapList.begin() + index);
    if (m_storedListValid)
        m_storedList.removeAt(index);
    // Keeps the selection on its note when an earlier one goes: selection 2 with index 0 removed
    // becomes 1. Removing the selected note itself selects the one before it, or the new first one
    // when it was at 0.
    if (m_selection >= index && m_selection > 0)
        --m_selection;
    if (m_selection >= count())
        m_selection = 0;
    saveDefaults();
}

void DXSaveScrapController::saveDefaults()
{
    // The stored forms are kept beside the records, so that a change hands over the list without building it.
    if (!m_storedListValid) {
        m_storedList.clear();
        m_storedList.reserve(qsizetype(m_scrapList.size()));
        for (const Record &record : m_scrapList) {
            // Only notes taken from the legacy lists have a date outside their map. It is added to
            // the written copy, so the next load finds it.
            if (!record.stored.contains(kDateStore) && record.date.isValid()) {
                QVariantMap stored = record.stored;
                stored.insert(kDateStore, platform::ReferenceDate::secondsSince(record.date));
                m_storedList.append(stored);
            } else {
                m_storedList.append(record.stored);
            }
        }
        m_storedListValid = true;
    }
    defaults().setObject(m_storedList, kScrapListKey);
    defaults().setInteger(m_selection, kSelectionKey);
    // Comes after the new list has been set, so the old notes are dropped only once their
    // replacement is in the defaults.
    if (m_oldPrefsNeedRemoved) {
        defaults().removeObjectForKey(kLegacyListKey);
        defaults().removeObjectForKey(kLegacyDatesKey);
        m_oldPrefsNeedRemoved = false;
    }
}

QString DXSaveScrapController::stringFromDate(const QDateTime &date)
{
    using Style = platform::DateFormatter::Style;
    return platform::DateFormatter(Style::Medium, Style::Medium, {}, {}, platform::DateFormatter::Relative::Yes)
        .format(date);
}

// The base style is what counts as unformatted; only attributes that differ from it make the text
// formatted.
bool DXSaveScrapController::attrStringLooksFormattedComparedTo(
    const platform::AttributedString &string, const QVariantMap &base)
{
    return VLQSAttributedStringExtensions::isFormattedOtherThan(string, &base);
}
