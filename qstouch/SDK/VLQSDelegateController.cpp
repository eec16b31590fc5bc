/*
 * Turns typed or stored text into expansions by looking abbreviations up in the shared snippets
 * store and running the matches through an expansion engine. A typed abbreviation goes from lookUp
 * through expandMatch to expansionForSnippet, which returns a record with the text, cursor moves
 * and any fill-in fields; text that yields no record is tried as a built-in command. The
 * whole-string methods use the same path and splice the results in. Fill-ins take two steps: a
 * form is built first, then the returned values complete the same record. One lazily made engine
 * serves these paths and keeps its settings between calls, while previews use an engine of their
 * own. initController has to run before lookups can wait for the library, since it starts the
 * load.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "qstouch/SDK/VLQSFillRequests.h"

#include "Common/Expansion/VLQSAttributedStringHTML.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSStringExtensions.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/SystemNotify.h"

#include <QDeadlineTimer>
#include <QThread>

#include <exception>
#include <mutex>

// Posted by stringByExpandingAbbreviations once a replacement has been made; the attributed
// variant does not post it.
const QString VLQSDelegateController::expandedSnippetNotification
    = QStringLiteral("com.veltoworks.qstouch.expandedSnippet");
// Stands in for the host's identifier as the target of records made by oneOffExpansion.
const QString VLQSDelegateController::previewTargetIdentifier = QStringLiteral("com.quillspinner.preview");

namespace {

// One switch for the whole process, so turning it off through one controller stops them all. It is
// atomic, so it can be read and set from different threads without a lock.
std::atomic<bool> expansionEnabledSwitch {true};
// Typing never stops for good behind a load that does not return.
constexpr int kLoadWait = 10000;

// The snippet's formatted text when it is wanted and the snippet has one.
std::optional<platform::AttributedString> formattedTextOf(VLQSSnippet &snippet, bool wanted)
{
    if (!wanted || !snippet.isFormattedSnippet())
        return std::nullopt;
    // A snippet marked as formatted may still have no formatted text; the result is then empty and
    // the caller goes on with the plain text alone.
    if (const auto text = snippet.formattedSnippetReplacement())
        return *text;
    return std::nullopt;
}

// Both expansion paths: a script snippet's source is expanded, run and its output expanded; any other snippet's
// texts are expanded once. False when the expansion grew too large.
bool expandIntoRecord(VLQSExpansionEngine &engine, const VLQSExpansion::Ptr &record, QString &plain,
    std::optional<platform::AttributedString> &formatted, const QString &abbreviation, qint32 mode,
    QVariantList *fillIns, QVariantList *keyPresses = nullptr)
{
    const auto snippet = record->theSnippet();
    if (snippet->isScriptSnippet()) {
        // The source is expanded in a local copy, so plain keeps the caller's text until the
        // script has produced its output.
        QString script = snippet->javaScript().value_or(QString(""));
        QVariantList scriptFillIns;
        // Fields are looked for even where no fill-in can be offered: a script never runs on their placeholders.
        if (!engine.formatPlainText(script, formatted, snippet, abbreviation, mode, record, &scriptFillIns, nullptr,
                VLQSExpansionEngine::Nested, true))
            return false;
        // Returning true here means "not too large", not "finished": plain still holds what the
        // caller passed. With a null fillIns the fields are dropped, but the script is still not
        // run. Otherwise storeFillTextForExpansion runs it after the values are in.
        if (!scriptFillIns.isEmpty()) {
            // The script runs once its fill-ins are completed.
            if (fillIns)
                *fillIns = scriptFillIns;
            return true;
        }
        // Tested after the expansion, so source brought in by a macro is judged too. The message
        // becomes the result as it is, without a further expansion.
        if (VLQSExpansionEngine::isJavaScriptForAutomation(script)) {
            plain = VLQSLocalizedString(QStringLiteral("JavaScript for automation is not supported."));
            return true;
        }
        // The output replaces plain and falls through to the common expansion below, so macros
        // written by the script are expanded as well.
        plain = record->doJavaScriptInContext(script, snippet);
    }
    return engine.formatPlainText(plain, formatted, snippet, abbreviation, mode, record, fillIns, keyPresses,
        VLQSExpansionEngine::Outermost, false);
}

} // namespace

VLQSDelegateController::VLQSDelegateController()
    : m_fillRequests(std::make_unique<VLQSFillRequests>(*this))
{
    setClientAppName(QStringLiteral("Quillspinner SDK app"));
}

VLQSDelegateController::~VLQSDelegateController() = default;

bool VLQSDelegateController::expansionEnabled()
{
    return expansionEnabledSwitch.load();
}

void VLQSDelegateController::setExpansionEnabled(bool enabled)
{
    expansionEnabledSwitch.store(enabled);
}

// Starts a new round of typing: the key log is emptied, or made when there was none, and the last
// range is forgotten. The whole-string methods call it too, so they also clear what had been
// typed.
void VLQSDelegateController::initController()
{
    if (m_keyLog)
        m_keyLog->clear();
    else
        m_keyLog = QString("");
    // One load per controller, however many text objects begin editing before it returns.
    if (!m_triedLoad->load() && !m_loadStarted) {
        // Two flags are needed because the load is asynchronous: this one is set when the load is
        // asked for, m_triedLoad when it has come back. Set before the call, it keeps a second
        // initController from queuing another load in between.
        m_loadStarted = true;
        loadLibrary(false);
    }
    m_lastRange = {NotFound, 0};
}

// Queues a load on the store and returns before it is done. The closures capture the store and the
// flag instead of this, so they do not reach back into the controller when they run later.
void VLQSDelegateController::loadLibrary(bool reload)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->exclusiveAsync([store, triedLoad = m_triedLoad, reload] {
        if (reload) {
            VLQSLogChatty(QStringLiteral("QSt: loading updated settings"));
            // A reload drops the old settings before it reads the new ones; a first load has
            // nothing to drop.
            store->clearSettings();
        }
        // A fetched copy is the library: read it where it was written, never a package made or converted beside
        // it by an earlier load.
        if (VLQSSnippetsController::snippetsAreSharedOptionalModDate(nullptr)) {
            auto copy = std::make_shared<VLQSSettingsLegacyManager>();
            copy->setTheFileURL(store->settingsURL());
            store->setFileMgr(copy);
        }
        // The load reads its file elsewhere and returns later: until then keys are followed and wait for it.
        store->loadSettingsThen([store, triedLoad, reload](const platform::Error &error) {
            if (!error.isNull()) {
                platform::SystemLog::write(QStringLiteral("QStouchSDK: Could not %1 settings. %2")
                                               .arg(reload ? QStringLiteral("update") : QStringLiteral("init"),
                                                   store->loadError().description()));
            } else if (!reload && VLQSLogEnabledChatty()) {
                VLQSLogChatty(QStringLiteral("init expander with groups: %1")
                                  .arg(VLQSBoundedDescription(QVariant(qsizetype(store->snippetGroups().size())))));
            }
            // Set after a failure as well as a success. It releases keys waiting in lookUp, and it
            // means initController does not retry a failed load; willEnterForeground can still ask
            // for one.
            triedLoad->store(true);
        });
    });
}

bool VLQSDelegateController::loaded() const
{
    return VLQSSnippetsController::snippetsController()->haveSettingsLoaded();
}

// Reloads unless both dates are known and equal. A missing date on either side counts as changed,
// so a library that has not been loaded yet is also fetched here.
void VLQSDelegateController::willEnterForeground()
{
    const auto store = VLQSSnippetsController::snippetsController();
    const QDateTime fileDate = store->copySettingsLastModified();
    const QDateTime loadedDate = store->lastTransactionTime();
    if (fileDate.isValid() && loadedDate.isValid() && fileDate == loadedDate)
        return;
    loadLibrary(true);
}

bool VLQSDelegateController::boolForSetting(const QString &key) const
{
    return VLQSSnippetsController::snippetsController()->boolForSetting(key);
}

bool VLQSDelegateController::boolForDefaultYesSetting(const QString &key) const
{
    return VLQSSnippetsController::snippetsController()->boolForDefaultYesSetting(key);
}

QVariantMap VLQSDelegateController::settings() const
{
    return VLQSSnippetsController::snippetsController()->settings();
}

// A log that does not exist stays absent; resetKeyLog is the variant that makes one first. Both
// forget the last range.
void VLQSDelegateController::clearKeyLog()
{
    if (m_keyLog)
        m_keyLog->clear();
    m_lastRange = {NotFound, 0};
}

void VLQSDelegateController::resetKeyLog()
{
    if (!m_keyLog)
        m_keyLog = QString("");
    clearKeyLog();
}

// Builds the text inserted by the status command. It asks with forceLoad false, so it reports what
// the store holds now and starts no load.
QString VLQSDelegateController::expansionStatus()
{
    QString status;
    status.reserve(50);
    const bool sharing = VLQSSnippetsController::sharingEnabled();
    status += QStringLiteral("Quillspinner touch v. %1.\n").arg(QStringLiteral("3.5"));
    quint64 count = 0;
    QDateTime date;
    platform::Error error;
    const bool shared = expansionStatusForceLoad(false, &count, &date, &error);
    const auto store = VLQSSnippetsController::snippetsController();
    if (shared != sharing) {
        status += QStringLiteral("No Shared Snippet data found.");
        if (!error.isNull())
            status += QStringLiteral("\n(Share error: %1)").arg(store->loadError().description());
    } else if (!date.isValid()) {
        status += QStringLiteral("Snippets not loaded.");
    } else {
        qsizetype groups = 0;
        store->read([&] { groups = store->snippetGroups().size(); });
        // With sharing on, 2 groups and 40 snippets read "Shared 2 groups, 40 shared snippets.";
        // with sharing off, both words fall away.
        status += QStringLiteral("%1%2 groups, %3 %4snippets.")
                      .arg(sharing ? QStringLiteral("Shared ") : QString(""))
                      .arg(groups)
                      .arg(count)
                      .arg(sharing ? QStringLiteral("shared ") : QString(""));
        // The stamp starts as a pattern and is rewritten in place with the date, so it can be
        // appended only after the call below.
        QString stamp = QStringLiteral(" %Y-%m-%d %H:%M:%S");
        VLQSStringExtensions::formatOldStyleDateFormatWith(stamp, date);
        status += stamp;
    }
    return status;
}

bool VLQSDelegateController::snippetsAreShared(QDateTime *date)
{
    return VLQSSnippetsController::snippetsAreSharedOptionalModDate(date);
}

// Returns false when no shared library is found, true when no load is needed or forced, and
// otherwise the result of the load as far as it is known. Each of the three slots may be null. The
// count and the error are reset first, so a caller does not read values left from an earlier call.
bool VLQSDelegateController::expansionStatusForceLoad(
    bool forceLoad, quint64 *snippetCount, QDateTime *loadDate, platform::Error *error)
{
    const bool shared = VLQSSnippetsController::snippetsAreSharedOptionalModDate(loadDate);
    if (snippetCount)
        *snippetCount = 0;
    if (error)
        *error = {};
    if (!shared)
        return false;
    const auto store = VLQSSnippetsController::snippetsController();
    qsizetype groups = 0;
    store->read([&] { groups = store->snippetGroups().size(); });
    const auto total = [&] {
        qsizetype count = 0;
        store->read([&] { count = store->totalNumberOfSnippets(); });
        return quint64(count);
    };
    // Without groups, or without a date slot to compare against, the store cannot be shown to be
    // current, so loading is assumed to be needed.
    bool needsLoading = true;
    if (groups > 0 && loadDate) {
        const QDateTime loaded = store->lastTransactionTime();
        needsLoading = !(loaded.isValid() && loaded == *loadDate);
    } else if (groups > 0 && error) {
        *error = snippetsError(VLQSSCErrorReadFailed, {.desc = QStringLiteral("No date info found.")});
    }
    // Without a forced load, an out-of-date store that has a load error reports that error and
    // leaves the count at 0. In the other cases the count comes from what is in memory, even when
    // it is older than the file.
    if (!needsLoading || !forceLoad) {
        const platform::Error loadError = store->loadError();
        if (needsLoading && error && !loadError.isNull())
            *error = loadError;
        else if (snippetCount)
            *snippetCount = total();
        return true;
    }
    // The completion fills the caller's slots only while the caller still waits for the answer.
    struct Outcome
    {
        std::mutex mutex;
        bool returned = false;
        // Stands for "still loading": when the completion has not run by the time the lock is
        // taken, the method returns true with the count at 0.
        bool status = true;
        quint64 count = 0;
        platform::Error error;
        bool completed = false;
    };
    // Shared with the completion because that may run after this method has returned, when a local
    // on the stack would be gone.
    const auto outcome = std::make_shared<Outcome>();
    store->loadSettingsThen([outcome, store](const platform::Error &loadError) {
        std::lock_guard lock(outcome->mutex);
        if (outcome->returned)
            return;
        outcome->completed = true;
        outcome->status = loadError.isNull();
        outcome->error = loadError;
        outcome->count = loadError.isNull() ? quint64(store->totalNumberOfSnippets()) : 0;
    });
    // Taken only after loadSettingsThen has returned; holding it across the call would deadlock if
    // the completion ran at once on this thread. Whichever side locks first decides whether the
    // result is delivered or dropped.
    std::lock_guard lock(outcome->mutex);
    outcome->returned = true;
    if (outcome->completed) {
        if (snippetCount)
            *snippetCount = outcome->count;
        if (error)
            *error = outcome->error;
    }
    return outcome->status;
}

// Made on first use and then kept. Its settings outlast a call: htmlFormExpansionForSnippet leaves
// fill-ins on, so each path has to set what it depends on before it expands.
VLQSExpansionEngine &VLQSDelegateController::expander()
{
    if (!m_expander) {
        m_expander = std::make_unique<VLQSExpansionEngine>();
        m_expander->setSupportsFormatting(true);
        m_expander->setSupportsFillins(false);
        // Key macros of a snippet never press keys in a host.
        m_expander->setSupportsKeyPresses(false);
    }
    return *m_expander;
}

// Kept here as the target written into later records, and handed to the store as well; records
// that already exist keep the identifier they were given.
void VLQSDelegateController::setAppGroupIdentifier(const QString &identifier)
{
    m_appGroupIdentifier = identifier;
    VLQSSnippetsController::snippetsController()->setAppGroupID(identifier);
}

void VLQSDelegateController::updateStats(const SnippetPtr &snippet)
{
    // No snippet and a snippet without an identifier both end as a null string, so one test covers
    // the two.
    const QString uid = snippet ? snippet->uuidString() : QString();
    if (uid.isNull())
        return;
    if (m_lastUsed)
        m_lastUsed->insert(uid, platform::Clock::now());
    // An identifier not yet in the map reads as 0, so its first use stores 1.
    if (m_useCount)
        m_useCount->insert(uid, qint32(m_useCount->value(uid).toInt() + 1));
}

// Finds how many units at the end of the text belong to the abbreviation, which is what gets
// replaced. Below mode 1 that is the abbreviation's own length; otherwise the ends are tried from
// the shortest up. For "see TTYL" and "ttyl" the ends "L", "YL" and "TYL" fail and "TTYL" gives 4.
qsizetype VLQSDelegateController::typedAbbreviationLength(const QString &text, const VLQSSnippet &snippet)
{
    const QString abbreviation = snippet.abbreviation();
    if (snippet.abbreviationMode() < 1)
        return abbreviation.size();
    // A case map may change the length ("İ" lower-cases to two units): the typed abbreviation is the shortest end
    // of the text that matches as the store's lookup did.
    const QString wanted = VLQSSnippetGroup::lowercaseAbbreviation(abbreviation);
    for (qsizetype length = 1; length <= text.size(); ++length) {
        if (VLQSSnippetGroup::lowercaseAbbreviation(text.right(length)) == wanted)
            return length;
    }
    // No end of the text matched. This can exceed the length of the text, so lookUp caps it.
    return abbreviation.size();
}

VLQSDelegateController::Match VLQSDelegateController::lookUp(const QString &text, quint64 options) const
{
    const auto store = VLQSSnippetsController::snippetsController();
    // A key typed while this controller's first load runs waits for it, as it would for a load held in one barrier.
    if (m_loadStarted && !m_triedLoad->load()) {
        // Blocks the calling thread in steps of a millisecond. If the time runs out, the lookup
        // goes ahead with whatever the store holds, which may be nothing.
        QDeadlineTimer deadline(kLoadWait);
        while (!m_triedLoad->load() && !deadline.hasExpired())
            QThread::msleep(1);
    }
    // The matches are copied out under the store's read access, and the work on the snippet is
    // done after it has been released.
    VLQSSnippetsController::SnippetList found;
    store->read([&] { found = store->snippetsForAbbreviation(text, options & ExactAbbreviation); });
    if (found.isEmpty() || !found.first())
        return {};
    const SnippetPtr &snippet = found.first();
    const qsizetype length = std::min(typedAbbreviationLength(text, *snippet), text.size());
    // Returns the text as it was typed, not as the snippet spells it, so its length is right for
    // replacing and its case is kept for the expansion.
    return {snippet, text.right(length)};
}

// A snippet is tried before the built-in commands, so one with the same abbreviation wins. A match
// that gives no record, because it is empty, too large or threw, still falls through to the
// commands.
VLQSExpansion::Ptr VLQSDelegateController::handleAbbreviation(
    const QString &text, QObject *inTextObject, quint64 expansionOptions)
{
    if (!expansionEnabled())
        return nullptr;
    if (VLQSExpansion::Ptr record = expandMatch(lookUp(text, expansionOptions), inTextObject))
        return record;
    return typedCommand(text);
}

VLQSExpansion::Ptr VLQSDelegateController::typedCommand(const QString &text)
{
    const auto logger = VLQSLogging::logger();
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    QString inserted;
    // The whole text is replaced unless a command found at its end narrows this to the command
    // itself.
    QString replaced = text;
    bool keepsDelimiter = true;
    if (text == QStringLiteral("Qorvbun.nim.quwdaxr")) {
        logger->setChattyLoggingEnabled(false);
        logger->setLoggingEnabled(true);
        inserted = QStringLiteral("ENABLED");
    } else if (text == QStringLiteral("Qorvbun.nim.fhurskow")) {
        logger->setChattyLoggingEnabled(true);
        inserted = QStringLiteral("DETAILED");
    } else if (text == QStringLiteral("Qorvbun.nim.zup")) {
        logger->setChattyLoggingEnabled(false);
        logger->setLoggingEnabled(false);
        inserted = QStringLiteral("OFF");
    } else {
        // The commands above have to be the whole text, while those below may follow other text.
        // Of these, only the status command turns the delimiter back on.
        keepsDelimiter = false;
        const auto endsWith = [&](const QString &command) {
            if (!text.endsWith(command))
                return false;
            replaced = command;
            return true;
        };
        if (endsWith(QStringLiteral("Qorvbun.kavom718"))) {
            defaults.removeObjectForKey(QStringLiteral("checked_for_quillSpinner"));
            inserted = QStringLiteral("RESET323");
        } else if (endsWith(QStringLiteral("Qorvbun.wixrk.jag"))) {
            defaults.setBool(true, VLQSUserDefaults::key(VLQSUserDefault::AllowAnyFileProvider));
            inserted = QStringLiteral("any file provider");
        } else if (endsWith(QStringLiteral("Qorvbun.wixrk.um"))) {
            defaults.setBool(false, VLQSUserDefaults::key(VLQSUserDefault::AllowAnyFileProvider));
            inserted = QStringLiteral("iCloud only");
        } else if (endsWith(QStringLiteral("Qorvbun.glimpf"))) {
            inserted = expansionStatus();
            keepsDelimiter = true;
        } else {
            return nullptr;
        }
    }
    // The trigger space stays when the user keeps delimiters.
    if (keepsDelimiter && VLQSSnippetsController::snippetsController()->expansionMode() == 1
        && boolForSetting(QStringLiteral("KeepDelimiter")))
        inserted += u' ';
    // There is no snippet behind this record, so the entered abbreviation has to be set by hand to
    // tell what the inserted text replaces.
    const auto record = VLQSExpansion::expansionWithPlainText(inserted);
    record->setEnteredAbbreviation(replaced);
    return record;
}

// Keeps a failing snippet from taking the host down: a standard exception is logged and becomes a
// null record, the same answer as for no match.
VLQSExpansion::Ptr VLQSDelegateController::expandMatch(const Match &match, QObject *inTextObject)
{
    if (!match.snippet)
        return nullptr;
    try {
        return expansionForSnippet(match.snippet, match.typed, match.snippet->abbreviationMode(), 2, inTextObject);
    } catch (const std::exception &exception) {
        platform::SystemLog::write(
            QStringLiteral("QStouchSDK: Encountered exception expanding snippet: %1, %2 %3")
                .arg(QStringLiteral("std::exception"), QString::fromLocal8Bit(exception.what()), QStringLiteral("{}")));
    }
    return nullptr;
}

VLQSExpansion::Ptr VLQSDelegateController::expansionForSnippet(const SnippetPtr &snippet,
    const QString &forAbbreviation, qint32 abbreviationMode, qint32 replacementMode, QObject *inTextObject)
{
    Q_UNUSED(replacementMode);
    QString plain = snippet->plainSnippetReplacementSimplifying(3).value_or(QString(""));
    // An empty replacement gives no record, so the abbreviation is not deleted in exchange for
    // nothing.
    if (plain.isEmpty())
        return nullptr;
    std::optional<platform::AttributedString> formatted = formattedTextOf(*snippet, m_OSAllowsFormatting);
    // Fill-ins need a text object to come back to, a host that takes the result and an application that serves them.
    std::optional<QString> textAreaID;
    // The text must hold a fill-in marker or a nested snippet, which may bring fields of its own.
    // The host is asked for an identifier last, so it is not asked for snippets that cannot need
    // one.
    const auto fills = fillDelegate();
    if (inTextObject && !fillCompletionScheme().isEmpty() && fills
        && (plain.contains(QStringLiteral("%fill")) || plain.contains(QStringLiteral("%snippet")))
        && quillSpinnerTouchSupportsFillins())
        textAreaID = fills->identifierForTextArea(inTextObject);
    VLQSExpansionEngine &engine = expander();
    // Set on each call because the engine is shared and a form built earlier leaves fill-ins on.
    // It comes before prep, as in the other paths.
    engine.setSupportsFillins(textAreaID.has_value());
    engine.prep();
    const auto record = VLQSExpansion::expansionWithSnippet(snippet, forAbbreviation);
    record->setTargetApplicationBundleID(m_appGroupIdentifier);
    QVariantList fillIns;
    // Too large: the abbreviation stays as typed.
    if (!expandIntoRecord(
            engine, record, plain, formatted, forAbbreviation, abbreviationMode, textAreaID ? &fillIns : nullptr))
        return nullptr;
    record->setPlainText(plain);
    if (formatted)
        record->setFormattedText(formatted);
    // Fields can be present only if the address of fillIns was passed, which requires textAreaID
    // to have a value; that makes the dereference below valid.
    if (!fillIns.isEmpty()) {
        record->setFillFieldInfo(fillIns);
        record->setFillTextID(*textAreaID);
    }

    const qsizetype length = plain.size();
    const qsizetype cursor = record->cursorPosition();
    // Works on the final text, since macros change its length. It does nothing when no cursor
    // position was set, which leaves the strokes to the fallback below.
    setCursorData(*record, length,
        QStringLiteral("QSt: Snippet '%1' has invalid selection end location (must be after cursor position)"));
    if (cursor == NotFound) {
        // The fallback is a list of key steps stored with the snippet, used only if each step is
        // "<" and there are no more steps than characters. For "Dear ," a single "<" gives one
        // stroke left, which puts the cursor before the comma.
        const QVariant route = snippet->valueForKey(QStringLiteral("cursor"));
        const QStringList steps = route.toStringList();
        const bool allLeft = !steps.isEmpty()
            && std::all_of(steps.begin(), steps.end(), [](const QString &step) { return step == QStringLiteral("<"); });
        if (allLeft && steps.size() <= length)
            record->setCursorPosStrokes(steps.size());
    }
    // Reached only with a finished record, so empty and too large snippets are not counted.
    // Previews and fill-in forms do not come through here.
    updateStats(snippet);
    return record;
}

qsizetype VLQSDelegateController::searchWindow() const
{
    const auto store = VLQSSnippetsController::snippetsController();
    quint64 longest = 0;
    store->read([&] { longest = store->longestAbbreviation(); });
    // The minimum is taken while both values are unsigned, so a huge length is cut down before the
    // cast and cannot turn negative.
    return qsizetype(std::min<quint64>(longest, maximumSearchWindow));
}

// Expands at most one abbreviation, the one that ends the text. With "see ttyl" and a window of 6,
// p starts at 2; "e ttyl" and " ttyl" find nothing, "ttyl" at 4 matches, and its 4 units are
// replaced. The text comes back unchanged when nothing matches or expansion is off.
QString VLQSDelegateController::stringByExpandingAbbreviations(
    const QString &text, quint64 *cursorPosition, quint64 options)
{
    initController();
    QString result = text;
    if (text.isEmpty() || !expansionEnabled())
        return result;
    const qsizetype window = searchWindow();
    // Only an abbreviation that ends the text can pass the expand-after test, which judges it there: the first
    // position whose rest of the text is an abbreviation decides (the longest one), by lookups alone.
    for (qsizetype p = std::max<qsizetype>(0, text.size() - window); p < text.size(); ++p) {
        const Match match = lookUp(text.mid(p), options | ExactAbbreviation);
        if (!match.snippet)
            continue;
        const auto group = match.snippet->group();
        // A failed expand-after test ends the search, so shorter abbreviations further on are not
        // tried. A snippet without a group skips the test.
        if (group && !group->expandAfterSucceedsWithin(text, *match.snippet))
            return result;
        // No text object is passed, so fill-ins stay off and the result is complete at once.
        const VLQSExpansion::Ptr record = expandMatch(match, nullptr);
        if (!record) {
            // Too large: the text stays as it was.
            if (expander().expansionTooLarge())
                return result;
            continue;
        }
        result.replace(text.size() - match.typed.size(), match.typed.size(), record->plainText().value_or(QString()));
        if (cursorPosition)
            *cursorPosition = quint64(record->cursorPosition());
        platform::SystemNotify::post(expandedSnippetNotification);
        return result;
    }
    return result;
}

// Expands abbreviations throughout the text, from left to right. At each position the lengths grow
// from 1 up to the window, so the shortest match wins here, where the plain method takes the
// longest.
platform::AttributedString VLQSDelegateController::attributedStringByExpandingAbbreviations(
    const platform::AttributedString &text)
{
    initController();
    platform::AttributedString result = text;
    if (text.length() == 0 || !expansionEnabled())
        return result;
    const qsizetype window = searchWindow();
    // Signed: an empty expansion at the start leaves the position at -1 before it advances.
    for (qsizetype p = 0; p < result.length(); ++p) {
        for (qsizetype i = 1; p + i <= result.length() && i <= window; ++i) {
            const Match match = lookUp(result.string().mid(p, i), 0);
            if (!match.snippet)
                continue;
            // The first length that finds a snippet decides this position, and is expanded once.
            const VLQSExpansion::Ptr record = expandMatch(match, nullptr);
            if (!record) {
                // Gives back the text as it was passed in, so replacements already made further
                // left are dropped too and no half-expanded text gets out.
                if (expander().expansionTooLarge())
                    return text;
                continue;
            }
            // The typed part may be shorter than the i units looked up, so the range is counted
            // back from their end.
            const platform::Range range {p + i - match.typed.size(), match.typed.size()};
            qsizetype inserted = 0;
            if (record->formattedText() && !m_expandPlainTextOnly) {
                result.replaceCharacters(range, *record->formattedText());
                inserted = record->formattedText()->length();
            } else {
                const QString plain = record->plainText().value_or(QString());
                result.replaceCharacters(range, plain);
                inserted = plain.size();
            }
            // Moves to the last inserted character, and the loop's own step goes past it, so an
            // expansion that contains its own abbreviation is not expanded again. Replacing "ttyl"
            // at 2 with "bye" sets p to 4, and the search goes on at 5.
            p = range.location + inserted - 1;
            break;
        }
    }
    return result;
}

// Expands a snippet for showing, with no typed abbreviation and no change to the usage statistics.
// Null means the expansion grew too large; an empty snippet gives a record with empty text.
VLQSExpansion::Ptr VLQSDelegateController::oneOffExpansion(const SnippetPtr &snippet, bool formatted,
    const std::function<void(VLQSExpansionEngine &)> &configure, QVariantList *keyPresses)
{
    const auto record = VLQSExpansion::expansionWithSnippet(snippet, std::nullopt);
    record->setTargetApplicationBundleID(previewTargetIdentifier);
    QString plain = snippet->plainSnippetReplacementSimplifying(3).value_or(QString(""));
    record->setPlainText(plain);
    if (plain.isEmpty())
        return record;
    std::optional<platform::AttributedString> formattedText = formattedTextOf(*snippet, formatted);
    // A separate engine keeps these settings away from the shared one, which may be waiting for
    // the values of an open form.
    VLQSExpansionEngine engine;
    engine.setSupportsFormatting(true);
    engine.setSupportsFillins(true);
    engine.setFillURLScheme(QStringLiteral("action"));
    engine.setFillURLLocation(QStringLiteral("filled"));
    engine.setSupportsKeyPresses(false);
    // Runs after the defaults, so the caller can override any of them, and before prep.
    if (configure)
        configure(engine);
    engine.prep();
    QVariantList fillIns;
    if (!expandIntoRecord(engine, record, plain, formattedText, snippet->abbreviation(), snippet->abbreviationMode(),
            &fillIns, keyPresses))
        return nullptr;
    record->setPlainText(plain);
    record->setFormattedText(formattedText);
    if (!fillIns.isEmpty())
        record->setFillFieldInfo(fillIns);
    return record;
}

QString VLQSDelegateController::expansionStringForSnippet(
    const SnippetPtr &snippet, std::optional<platform::AttributedString> *formatted, bool *isFillin)
{
    // The formatted slot is also the request: when it is null, formatted text is neither fetched
    // nor expanded.
    const VLQSExpansion::Ptr record = oneOffExpansion(snippet, formatted != nullptr);
    // Too large: nothing to show, nothing to fill in.
    if (isFillin)
        *isFillin = record && record->fillFieldInfo().has_value();
    if (formatted)
        *formatted = record ? record->formattedText() : std::nullopt;
    return record ? record->plainText().value_or(QString("")) : QString("");
}

QString VLQSDelegateController::HTMLFromAttributedString(const platform::AttributedString &string)
{
    return VLQS_HTMLFromRange(string, {0, string.length()});
}

// Entities leave only ASCII in text without font names, and Latin-1 of ASCII is its UTF-8 in a third of the
// buffer that a general UTF-8 conversion reserves.
static QByteArray htmlData(const QString &html)
{
    return QtPrivate::isAscii(html) ? html.toLatin1() : html.toUtf8();
}

QByteArray VLQSDelegateController::HTMLDataFromString(const QString &string)
{
    return htmlData(HTMLFromAttributedString(platform::AttributedString(string)));
}

QByteArray VLQSDelegateController::HTMLDataFromAttributedString(const platform::AttributedString &string)
{
    return htmlData(HTMLFromAttributedString(string));
}

// Prepares the record and the HTML form for a snippet with fill-ins. Empty and too large snippets
// still give a record, but without a form, so the caller has to look for one.
VLQSExpansion::Ptr VLQSDelegateController::htmlFormExpansionForSnippet(
    const SnippetPtr &snippet, const QString &withAbbreviation, const QString &title, bool showFormatting)
{
    const auto record = VLQSExpansion::expansionWithSnippet(snippet, withAbbreviation);
    // Remembered in the record because storeFillTextForExpansion reads it later to decide whether
    // formatted text is handed on.
    record->setWillInsertFormatted(showFormatting);
    record->setTargetApplicationBundleID(m_appGroupIdentifier);
    QString plain = snippet->plainSnippetReplacementSimplifying(3).value_or(QString(""));
    if (plain.isEmpty())
        return record;
    std::optional<platform::AttributedString> formatted = formattedTextOf(*snippet, showFormatting);

    // The form posts to a scheme the fill-in screen watches; these settings stay for the values that come back.
    VLQSExpansionEngine &engine = expander();
    engine.setFillURLScheme(QStringLiteral("fillwindow"));
    engine.setFillURLLocation(QStringLiteral("filled"));
    engine.setSupportsFillins(true);
    engine.prep();
    QVariantList fillIns;
    // Too large: the record holds the empty text and no form.
    if (!engine.formatPlainText(plain, formatted, snippet, withAbbreviation, snippet->abbreviationMode(), record,
            &fillIns, nullptr, VLQSExpansionEngine::Outermost, false)) {
        record->setPlainText(QString(""));
        return record;
    }
    record->setPlainText(plain);
    record->setFormattedText(formatted);
    if (!fillIns.isEmpty())
        record->setFillFieldInfo(fillIns);

    // Plain text is used both when formatting is not wanted and when the snippet has none.
    const QByteArray html
        = showFormatting && formatted ? HTMLDataFromAttributedString(*formatted) : HTMLDataFromString(plain);
    record->setFillinForm(engine.fillinHTMLFormFor(html, fillIns, title));
    return record;
}

// Second half of a fill-in: puts the values into the record made earlier, updates its texts and
// cursor, and passes the result to writeFillPBText. When the replacements fail it returns false
// before any of that.
bool VLQSDelegateController::storeFillTextForExpansion(
    const VLQSExpansion::Ptr &expansion, const QStringList &withValues, bool isInternal)
{
    QString plain;
    platform::AttributedString formattedText;
    if (!expander().doFillReplacements(expansion, withValues, &plain, &formattedText, nullptr))
        return false;
    // The engine fills a formatted text in any case; it is kept only if the record had one, so an
    // empty text is not taken for a formatted result.
    std::optional<platform::AttributedString> formatted;
    if (expansion->formattedText())
        formatted = std::move(formattedText);

    const SnippetPtr &snippet = expansion->theSnippet();
    // The values have to be in the source before it runs. The script returns plain text, so a
    // formatted version of the source no longer matches and is dropped.
    if (snippet && snippet->isScriptSnippet()) {
        plain = expansion->doJavaScriptInContext(plain, snippet);
        formatted.reset();
    }
    expansion->setPlainText(plain);
    expansion->setFormattedText(formatted);
    setCursorData(*expansion, plain.size(),
        QStringLiteral("QSt: Fill snippet '%1' has invalid selection end location "
                       "(must be after cursor position)"));
    return writeFillPBText(plain, expansion->willInsertFormatted() ? formatted : std::nullopt, isInternal);
}

// Turns the cursor and selection positions into strokes back from the end of the text and a
// selection length. With length 20, cursor 12 and selection end 17, that is 8 strokes and a
// selection of 5. A missing cursor or one past the end changes nothing.
void VLQSDelegateController::setCursorData(VLQSExpansion &record, qsizetype length, const QString &invalidSelection)
{
    const qsizetype cursor = record.cursorPosition();
    if (cursor == NotFound || cursor > length)
        return;
    record.setCursorPosStrokes(length - cursor);
    const qsizetype selectionEnd = record.selectionEnd();
    if (selectionEnd == NotFound)
        return;
    // A selection end equal to the cursor is valid and gives length 0. One before the cursor or
    // past the text drops the selection, but the strokes set above remain.
    if (cursor <= selectionEnd && selectionEnd <= length) {
        record.setSelRangeLength(selectionEnd - cursor);
    } else if (VLQSLogEnabled()) {
        const SnippetPtr &snippet = record.theSnippet();
        VLQSLog(invalidSelection.arg(snippet ? snippet->abbreviation() : QString()));
    }
}
