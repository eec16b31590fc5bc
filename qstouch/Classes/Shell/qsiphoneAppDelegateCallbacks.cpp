/*
 * Answers requests that reach the application as callback URLs: reading or setting the log level,
 * sharing the snippet library, and creating, expanding or filling in a snippet.
 * handleXCallbackAction cleans the parameters and puts certain requests to the user first;
 * routeXCallbackAction then picks the method for the action. Fetching, creating and expanding wait
 * for the library to load. The current request sits in m_curXCURLScheme, m_curXCURLParams and
 * m_curXCURLSource, so later steps either capture what they need from it or set it again through
 * runWithinRequest. Fetches also share the counter m_shareRequest, which makes callbacks of a
 * replaced fetch give up.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSOutsideData.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/TextValue.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/presentation/PopoverView.h"

#include <exception>
#include <typeinfo>

namespace {

const QString kFetchNotSharedAlert = QStringLiteral("fetchNotSharedAlert");
// The same identifier must be used to show the question and to report its dismissal;
// answerOutsideRequestQuestion relies on that match.
const QString kOutsideRequestAlert = QStringLiteral("outsideRequestAlert");
// Longest snippet text a creation question quotes.
constexpr qsizetype kQuotedTextLength = 300;
// A shared library is two neighbouring pasteboard items: its date under this type, then its data
// under kSettingsType. Both types also serve to recognise and remove the copies of earlier
// fetches.
const QString kSettingsUpdatedType = QStringLiteral("com.veltoworks.qstouch.settings-updated");
const QString kSettingsType = QStringLiteral("com.veltoworks.qstouch.settings");
// The fetch protocol this application speaks.
constexpr int kFetchVersion = 1;

// A missing parameter gives an empty string, just like one given without a value. Where the
// difference matters, as with "group" or "log", hasParam must be asked as well.
QString param(const QVariantMap &parameters, const char *name)
{
    return parameters.value(QString::fromLatin1(name)).toString();
}

bool hasParam(const QVariantMap &parameters, const char *name)
{
    return parameters.contains(QString::fromLatin1(name));
}

platform::Error describedError(qint64 code, const QString &description)
{
    return platform::Error(qsiphoneAppDelegate::kXCallbackErrorDomain, code, description);
}

// An error that carries its message as the failure reason; its description is the platform's usual wording.
platform::Error reasonError(qint64 code, const QString &reason)
{
    return platform::Error(qsiphoneAppDelegate::kXCallbackErrorDomain, code,
        QStringLiteral("The operation couldn't be completed. %1").arg(reason),
        {{platform::Error::FailureReasonKey, reason}});
}

// The block runs in a later turn of the main queue, even when the caller is already on it. It must
// therefore hold what it uses by value or through a weak pointer, never by reference to the
// caller's locals.
void onMain(std::function<void()> block)
{
    platform::DispatchQueue::main().async(std::move(block));
}

// The second argument of a success answer tells whether the request was cancelled; this helper
// passes false. A refusal by the user goes out as success with no result and true, not as a
// failure.
void answerSuccess(const platform::XCallbackSuccess &success, const std::optional<QVariantMap> &result)
{
    onMain([success, result] { success(result, false); });
}

void answerFailure(const platform::XCallbackFailure &failure, const platform::Error &error)
{
    onMain([failure, error] { failure(error); });
}

// The integer a parameter starts with, as the platform reads one; `absent` when it is not given.
int versionParam(const QVariantMap &parameters, const char *name, int absent)
{
    if (!hasParam(parameters, name))
        return absent;
    return platform::TextValue::saturated<int>(platform::TextValue::leadingInteger(param(parameters, name)));
}

// Rethrowing is the way to get at the type of a stored exception. The three texts are filled in by
// one call to arg, so a "%2" or "%3" inside the exception's own message is not taken for a
// placeholder.
QString exceptionDescription(const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception &e) {
        return QStringLiteral("%1, %2 %3")
            .arg(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what()), QStringLiteral("(null)"));
    } catch (...) {
        return QStringLiteral("unknown, (null) (null)");
    }
}

// Whether a snippet of the library already answers to the abbreviation, in any letter case: a snippet made from
// outside must never change what the user's own abbreviations expand to.
bool abbreviationInUse(const VLQSSnippetsController &store, const QString &abbreviation)
{
    if (!store.snippetsForAbbreviation(abbreviation, true).isEmpty())
        return true;
    // The look-up alone does not settle it: each snippet is compared as well, ignoring case, so a
    // request for "SIG" is refused when the library holds "sig".
    for (const auto &group : store.snippetGroups()) {
        for (const auto &snippet : group->snippets()) {
            if (snippet->abbreviation().compare(abbreviation, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

// Where a return URL leads: its scheme, host and port.
QString originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// A text of 300 characters is shown whole; one of 301 is cut to 300 with an ellipsis added, so
// that a long snippet cannot push the rest of the question out of the alert.
QString quoted(const QString &text)
{
    return text.size() > kQuotedTextLength ? text.left(kQuotedTextLength) + QChar(0x2026) : text;
}

} // namespace

// Tells whether a return URL leads to an address of the web or the network rather than to an
// application's own scheme. Letter case does not count, and an empty scheme gives false. The list
// decides which return URLs make needsLeaveToSendText ask, so a scheme added here brings up the
// question for requests that ran without it before.
bool qsiphoneAppDelegate::isWebScheme(const QString &scheme)
{
    static const QStringList web = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
        QStringLiteral("ftps"), QStringLiteral("sftp"), QStringLiteral("file"), QStringLiteral("data"),
        QStringLiteral("javascript"), QStringLiteral("vbscript"), QStringLiteral("ws"), QStringLiteral("wss"),
        QStringLiteral("blob"), QStringLiteral("about"), QStringLiteral("view-source"), QStringLiteral("filesystem"),
        QStringLiteral("gopher"), QStringLiteral("dav"), QStringLiteral("davs"), QStringLiteral("webdav"),
        QStringLiteral("smb"), QStringLiteral("nfs"), QStringLiteral("ssh"), QStringLiteral("telnet")};
    return web.contains(scheme.toLower());
}

// The newest question still recorded, or null when none is open or its alert is already gone; the
// list holds alerts weakly and does not keep them alive.
std::shared_ptr<ui::AlertView> qsiphoneAppDelegate::outsideRequestAlert() const
{
    return m_outsideRequestQuestions.isEmpty() ? nullptr : m_outsideRequestQuestions.constLast().first.lock();
}

qsiphoneAppDelegate::RequestContext qsiphoneAppDelegate::currentRequest() const
{
    return {m_curXCURLScheme, m_curXCURLParams, m_curXCURLSource};
}

// Puts a request's context back in place for an action that had to wait for the user's answer,
// then restores whatever was current before, so that a request being handled meanwhile is not
// disturbed. The context holds only while the action itself runs: work that the action posts for
// later sees the restored values.
void qsiphoneAppDelegate::runWithinRequest(const RequestContext &request, const std::function<void()> &action)
{
    const RequestContext saved = currentRequest();
    m_curXCURLScheme = request.scheme;
    m_curXCURLParams = request.urlParams;
    m_curXCURLSource = request.source;
    action();
    m_curXCURLScheme = saved.scheme;
    m_curXCURLParams = saved.urlParams;
    m_curXCURLSource = saved.source;
}

// Approval belongs to the pair of stated source and return origin, so a change in either one asks
// again. The line break keeps the two parts apart. Approvals are stored under this text, and
// changing its form would make the stored ones stop matching.
QString qsiphoneAppDelegate::requesterKey(const QString &source, const QUrl &returnURL)
{
    return source + QLatin1Char('\n') + originOf(returnURL);
}

// True when the request would hand text to a web address that the user has not yet approved for
// this source. Only actions that return the user's text count; "create" and "setlog" have
// questions of their own. The return address is read from the parameters of the URL itself, not
// from those passed to the action.
bool qsiphoneAppDelegate::needsLeaveToSendText(const QString &action, const QString &source) const
{
    if (action != QLatin1String("expand") && action != QLatin1String("fillin") && action != QLatin1String("fetch"))
        return false;
    // This process, and a program on its own connection, are the user's own; a launch or a link may be anyone.
    if (!m_curXCURLSource.isEmpty() || !m_curXCURLParams)
        return false;
    const QUrl returnURL(m_curXCURLParams->value(QStringLiteral("x-success")).toString());
    if (!isWebScheme(returnURL.scheme()))
        return false;
    const QString key = requesterKey(source, returnURL);
    // Read from the stored defaults at each request, so an approval given a moment ago already
    // counts for the next one.
    return !platform::UserDefaults::standardUserDefaults().arrayForKey(kApprovedRequestersKey).contains(key);
}

// Returns at once; the answer arrives later through answerOutsideRequestQuestion, which finds the
// block by its alert. Several questions may be open together, each with its own block.
void qsiphoneAppDelegate::askAboutOutsideRequest(
    const QString &title, const QString &message, const QString &allowButton, std::function<void(bool allowed)> answer)
{
    const std::shared_ptr<ui::AlertView> alert
        = showOwnAlert(kOutsideRequestAlert, title, message, QStringLiteral("Cancel"), {allowButton});
    m_outsideRequestQuestions.append({alert, std::move(answer)});
}

// Returns false when the alert is not one of these questions, so the caller can treat it as some
// other alert. Comparing addresses is enough, since an alert that has gone locks to null and
// matches nothing.
bool qsiphoneAppDelegate::answerOutsideRequestQuestion(const ui::AlertView &alert, bool allowed)
{
    for (qsizetype i = 0; i < m_outsideRequestQuestions.size(); ++i) {
        if (m_outsideRequestQuestions.at(i).first.lock().get() != &alert)
            continue;
        // Taken out of the list before it runs, so that one question is answered only once, even
        // if the same alert reports again.
        const std::function<void(bool)> answer = m_outsideRequestQuestions.takeAt(i).second;
        VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kOutsideRequestAlert);
        // Posted rather than called here, so that the dismissal is finished before the answer
        // runs; the answer may itself put up another alert or a fill-in.
        onMain([answer, allowed] { answer(allowed); });
        return true;
    }
    return false;
}

// The same action name is accepted under one scheme and refused under the other: "fetch" belongs
// to the settings scheme and "expand" to the callback scheme. An action added to
// routeXCallbackAction needs an entry here too, or it is reported as unsupported.
bool qsiphoneAppDelegate::supportsXCallbackAction(const QString &action) const
{
    static const QStringList xcActions = {QStringLiteral("setlog"), QStringLiteral("getlog"), QStringLiteral("fillin"),
        QStringLiteral("create"), QStringLiteral("expand")};
    static const QStringList settingsActions = {QStringLiteral("fetch"), QStringLiteral("flurry")};
    if (m_curXCURLScheme == kXCallbackScheme)
        return xcActions.contains(action);
    if (m_curXCURLScheme == kSettingsFetchScheme)
        return settingsActions.contains(action);
    return false;
}

// Runs the action straight away, or records a question and returns; in that case the answers stay
// unused until the user decides. The order matters: cleaning comes first, so the questions show
// and the actions use the same cleaned text.
void qsiphoneAppDelegate::handleXCallbackAction(const QString &action, const QVariantMap &parameters,
    const platform::XCallbackSuccess &givenSuccess, const platform::XCallbackFailure &givenFailure)
{
    // Answered before the process ends, also when a quit comes first.
    const VLQSSettingsLoadGuard::AcceptedAnswers accepted = m_settingsGuard.acceptRequest(givenSuccess, givenFailure);
    const platform::XCallbackSuccess &success = accepted.success;
    const platform::XCallbackFailure &failure = accepted.failure;
    // Whatever the library could not save goes before anything is made of it.
    QVariantMap cleaned = parameters;
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) {
        QString text = it.value().toString();
        // Only values that changed are written back; the others keep their original type.
        // Assigning a value leaves the keys alone, so the loop may go on with the same iterator.
        if (VLQSOutsideData::removeUnwritableCharacters(text, QStringLiteral("URL parameter %1").arg(it.key())))
            it.value() = text;
    }
    const QString source = param(cleaned, "x-source");
    const QString name = source.isEmpty() ? VLQSLocalizedString(QStringLiteral("An unknown requester")) : source;
    // Copied now because the question may be answered long after this request has stopped being
    // the current one.
    const RequestContext request = currentRequest();
    // Builds the answer block for a question: a refusal is reported as cancelled, while consent
    // runs the optional "remember" step and then the action within its own request context. It
    // goes to routeXCallbackAction and not back to handleXCallbackAction, which would ask about
    // detailed logging again.
    const auto runLater = [weak = weak_from_this(), request, action, cleaned, success, failure](
                              const std::function<void()> &remember) {
        return [weak, request, action, cleaned, success, failure, remember](bool allowed) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!allowed) {
                success(std::nullopt, true);
                return;
            }
            if (remember)
                remember();
            self->runWithinRequest(request, [&] { self->routeXCallbackAction(action, cleaned, success, failure); });
        };
    };

    if (needsLeaveToSendText(action, source)) {
        const QUrl returnURL(request.urlParams->value(QStringLiteral("x-success")).toString());
        const QString key = requesterKey(source, returnURL);
        // Names what would leave the application, so that the user can tell one snippet's text
        // from the whole library. The last case is "fetch", as needsLeaveToSendText lets no other
        // action get this far.
        const QString what = action == QLatin1String("expand")
            ? localizedFormat(QStringLiteral("the text of the snippet \"%@\""), {param(cleaned, "abbr")})
            : action == QLatin1String("fillin") ? VLQSLocalizedString(QStringLiteral("what you fill in"))
                                                : VLQSLocalizedString(QStringLiteral("your whole snippet library"));
        askAboutOutsideRequest(VLQSLocalizedString(QStringLiteral("Send Text to a Web Page?")),
            localizedFormat(QStringLiteral("\"%@\" asks for %@, to be sent to the web address %@. Allow this "
                                           "requester to receive text from Quillspinner?"),
                {name, what, originOf(returnURL)}),
            QStringLiteral("Allow"), runLater([key] {
                platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
                QVariantList approved = defaults.arrayForKey(kApprovedRequestersKey);
                // Checked again when the answer comes: two requests from the same requester may
                // both have been waiting, and the second must not add a duplicate.
                if (!approved.contains(key)) {
                    approved.append(key);
                    defaults.setObject(approved, kApprovedRequestersKey);
                }
            }));
        return;
    }
    // Detailed logging writes what expansions work on to a log that outlives the session: the user decides.
    if (action == QLatin1String("setlog") && param(cleaned, "log") == QLatin1String("detailed")
        && m_curXCURLSource.isEmpty()) {
        askAboutOutsideRequest(VLQSLocalizedString(QStringLiteral("Turn On Detailed Logging?")),
            localizedFormat(QStringLiteral("\"%@\" asks to turn on detailed logging, which keeps details of your "
                                           "typing and expansions in the log."),
                {name}),
            QStringLiteral("Turn On"), runLater({}));
        return;
    }
    routeXCallbackAction(action, cleaned, success, failure);
}

// Does no checking of its own: by now the parameters are cleaned and any question has been
// answered. "flurry" is the one action that gets no answer blocks, so its requester hears nothing
// from it.
void qsiphoneAppDelegate::routeXCallbackAction(const QString &action, const QVariantMap &parameters,
    const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    if (action == QLatin1String("setlog")) {
        setLogAction(parameters, success, failure);
    } else if (action == QLatin1String("getlog")) {
        // The detailed level is tested first because setLogAction turns on both flags for it;
        // testing the plain flag first would report "on" for "detailed".
        const QString level = VLQSLogEnabledChatty() ? QStringLiteral("detailed")
            : VLQSLogEnabled()                       ? QStringLiteral("on")
                                                     : QStringLiteral("off");
        answerSuccess(success, QVariantMap {{QStringLiteral("log"), level}});
    } else if (action == QLatin1String("fillin")) {
        const QString source = param(parameters, "x-source");
        logActionWithParameters(QStringLiteral("fillin-xc"),
            {{QStringLiteral("x-source"), hasParam(parameters, "x-source") ? source : QStringLiteral("unknown")}});
        presentFillinWithParameters(parameters, success, failure);
    } else if (action == QLatin1String("fetch")) {
        fetchAction(parameters, success, failure);
    } else if (action == QLatin1String("flurry")) {
        flurryAction(parameters);
    } else if (action == QLatin1String("create")) {
        createSnippetForCallbackWithParameters(parameters, success, failure);
    } else if (action == QLatin1String("expand")) {
        expandSnippetForCallbackWithParameters(parameters, success, failure);
    }
}

// Both flags are set in each accepted case, so the result does not depend on the level before:
// going from "detailed" to "on" has to clear the chatty flag. Values are compared exactly, so "On"
// is refused with code 2, while a missing parameter gives code 1. The answer repeats the accepted
// value.
void qsiphoneAppDelegate::setLogAction(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    if (!hasParam(parameters, "log")) {
        answerFailure(failure, describedError(1, VLQSLocalizedString(QStringLiteral("Missing 'log' parameter"))));
        return;
    }
    const QString value = param(parameters, "log");
    const std::shared_ptr<VLQSLogging> logger = VLQSLogging::logger();
    if (value == QLatin1String("off")) {
        logger->setLoggingEnabled(false);
        logger->setChattyLoggingEnabled(false);
    } else if (value == QLatin1String("on")) {
        logger->setLoggingEnabled(true);
        logger->setChattyLoggingEnabled(false);
    } else if (value == QLatin1String("detailed")) {
        logger->setLoggingEnabled(true);
        logger->setChattyLoggingEnabled(true);
    } else {
        answerFailure(failure, describedError(2, VLQSLocalizedString(QStringLiteral("Bad value for 'log' parameter"))));
        return;
    }
    answerSuccess(success, QVariantMap {{QStringLiteral("log"), value}});
}

// Does nothing when Dropbox is not the sync method or when this class already holds a suspension.
// The flag keeps repeated fetches from suspending more than once, so whatever lifts the suspension
// must clear it as well.
void qsiphoneAppDelegate::pauseDropboxForOtherApplication()
{
    if (m_suspendedDropbox || !VLQSSyncViewController::isDropboxSync())
        return;
    // The controller exists whenever Dropbox sync is on; the suspension is held on it.
    VLQSDropboxController::sharedDropboxController();
    VLQSDropboxController::suspendDropboxActivities(true);
    m_suspendedDropbox = true;
}

// Withdraws the fetch that is waiting, if there is one. Raising m_shareRequest makes its pending
// callbacks give up, since they compare the number they captured. The stored answers and the alert
// are taken out before the alert is closed, so that nothing set off by the closing finds the old
// request still in place. The old requester is told of a cancellation, not a failure.
void qsiphoneAppDelegate::cancelWaitingFetch()
{
    ++m_shareRequest;
    const ShareSuccess first = std::exchange(m_shareSuccess, {});
    m_shareFailure = nullptr;
    if (const std::shared_ptr<ui::AlertView> question = std::exchange(m_fetchNotSharedAlert, nullptr)) {
        // Closed through the manager when it is on top; beneath another item it is closed where it is.
        if (VLPopoverAndSheetManager::currentAlert() == question)
            VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
        else
            question->dismiss(question->cancelButtonIndex(), false);
    }
    if (first)
        onMain([first] { first(std::nullopt, true); });
}

// Checks version and return URL, replaces any fetch still waiting, and then either shares the
// library once it is loaded or asks the user to turn sharing on. Failure codes given here are 7
// for a version that does not fit and 8 for a return URL that cannot be opened.
void qsiphoneAppDelegate::fetchAction(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    // 999 stands in for a parameter that was not given, with a different effect for each: without
    // "min" the request is refused, since 999 is above 1, but without "vers" it passes, since only
    // 0 is refused. So min=1 with vers=2 goes on, while min=2 ends with code 7.
    const int vers = versionParam(parameters, "vers", 999);
    const int min = versionParam(parameters, "min", 999);
    const QUrl successURL(
        m_curXCURLParams ? m_curXCURLParams->value(QStringLiteral("x-success")).toString() : QString());
    const QString scheme = successURL.scheme().isEmpty() ? QStringLiteral("unknown") : successURL.scheme();
    const bool canReturn = platform::UrlOpener::canOpenURL(successURL);

    if (!canReturn || min == 0 || min > kFetchVersion || vers == 0) {
        const QString message = VLQSLocalizedString(QStringLiteral("Incompatible version of Quillspinner: %d"))
                                    .replace(QLatin1String("%d"), QString::number(kFetchVersion));
        qint64 code = 7;
        // An unusable return URL outweighs a version mismatch, so the code becomes 8 when both
        // apply. The user is also told here in the application, as the requester cannot be reached
        // through that URL.
        if (!canReturn) {
            code = 8;
            onMain([weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->handleFailReason(QStringLiteral("SettingsFetchFailure"),
                        VLQSLocalizedString(QStringLiteral("Sharing Error")),
                        VLQSLocalizedString(
                            QStringLiteral("Unable to return to the app requesting snippets -- invalid URL supplied.")),
                        VLQSLocalizedString(QStringLiteral("App requesting snippets supplied invalid URL.")),
                        QVariant());
            });
        }
        pauseDropboxForOtherApplication();
        answerFailure(failure, describedError(code, message));
        return;
    }

    // One fetch waits at a time: the one waiting before this is answered and its question closed.
    cancelWaitingFetch();
    // Read after cancelWaitingFetch has raised the counter; a number taken earlier would make this
    // fetch look replaced from the start.
    const quint64 request = m_shareRequest;

    const QString source = param(parameters, "x-source");
    const QString appName = source.isEmpty() ? QStringLiteral("An unknown app") : source;
    QVariantMap event {{QStringLiteral("appName"), appName}, {QStringLiteral("appScheme"), scheme}};
    if (hasParam(parameters, "vers"))
        event.insert(QStringLiteral("version"), param(parameters, "vers"));
    logActionWithParameters(QStringLiteral("settings_fetch"), event);

    // Kept while the request waits, so that the unrecoverable-error stop can still answer it.
    m_shareSuccess = success;
    m_shareFailure = failure;
    if (VLQSSnippetsController::sharingEnabled()) {
        pauseDropboxForOtherApplication();
        ensureSettingsLoadedBefore(
            [weak = weak_from_this(), request, success](const platform::Error &error) {
                const auto self = weak.lock();
                // A newer fetch may have replaced this one during loading. Its answers now sit in
                // the shared members, so this callback must leave them alone.
                if (!self || self->m_shareRequest != request)
                    return;
                // Cleared however the load went, while m_shareFailure is taken only after a good
                // load. After an error it stays behind for the alert named below.
                self->m_shareSuccess = nullptr;
                if (!error.isNull())
                    return; // the failure waits for the unrecoverable-error alert
                self->fetchSettingsOnSuccess(success, std::exchange(self->m_shareFailure, nullptr));
            },
            true);
        return;
    }

    // Shown in a later turn, so everything is checked again first: the fetch may have been
    // replaced, or loading may have failed and cleared m_shareSuccess. In either case the question
    // no longer has a request to serve.
    onMain([weak = weak_from_this(), request, appName] {
        const auto self = weak.lock();
        if (!self || self->m_shareRequest != request || !self->m_shareSuccess)
            return;
        self->m_fetchNotSharedAlert
            = self->showOwnAlert(kFetchNotSharedAlert, VLQSLocalizedString(QStringLiteral("Snippets Requested")),
                localizedFormat(
                    QStringLiteral("\"%@\" has requested your snippet data, but Share Snippets is not enabled."),
                    {appName}),
                QStringLiteral("Cancel"), {QStringLiteral("Share")});
    });
    // Loading goes on while the question is open. If it fails before the question is up, clearing
    // m_shareSuccess keeps the question from appearing; m_shareFailure stays for the later failure
    // answer.
    ensureSettingsLoadedBefore(
        [weak = weak_from_this(), request](const platform::Error &error) {
            const auto self = weak.lock();
            if (self && !error.isNull() && self->m_shareRequest == request)
                self->m_shareSuccess = nullptr;
        },
        true);
}

// A request without "enabled" turns the setting on. Switching it off only stores the choice;
// nothing already configured is changed here.
void qsiphoneAppDelegate::flurryAction(const QVariantMap &parameters)
{
    const bool enabled = !hasParam(parameters, "enabled") || platform::TextValue::isTrue(param(parameters, "enabled"));
    platform::UserDefaults::standardUserDefaults().setBool(enabled, VLQSUsageAnalytics::kFlurryEnabledKey);
    if (enabled)
        m_analytics.configureFlurry();
}

// The fallback when adding items has failed: it replaces what the pasteboard held, the user's own
// items included. Returns false after logging when even that does not work.
bool qsiphoneAppDelegate::replacePasteboardWith(const QList<QVariantMap> &items)
{
    platform::Error error;
    if (platform::Pasteboard::general().setItems(items, &error))
        return true;
    VLQSLog(QStringLiteral("Exception placing items on general pasteboard: %1").arg(error.description()));
    return false;
}

// Reads the library on the file queue, then moves to the main queue for the pasteboard and the
// answer. The requester gets the position of the first of the two items as "settingsPBindex". Code
// 5 means there was no library data to give, code 10 that the data could not be placed. Either
// answer block may be empty and is tested before use.
void qsiphoneAppDelegate::fetchSettingsOnSuccess(
    const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->fileQ().barrierAsync([weak = weak_from_this(), store, success, failure] {
        platform::Error error;
        const QByteArray data = store->sharedSettingsData(&error).value_or(QByteArray());
        // Empty data counts as a failure even without an error, so that a requester is not pointed
        // to a pasteboard item with nothing in it.
        if (!error.isNull() || data.isEmpty()) {
            const QString message
                = localizedFormat(QStringLiteral("Settings serialization failed: %@"), {error.description()});
            if (failure)
                answerFailure(failure, describedError(5, message));
            return;
        }
        // Read in the same barrier block as the data, before the main queue takes over, so that
        // library work waiting behind this block cannot come between the two.
        const QDateTime date = store->lastTransactionTime();
        onMain([weak, success, failure, data, date] {
            const auto self = weak.lock();
            if (!self)
                return;
            platform::Pasteboard &general = platform::Pasteboard::general();
            // Earlier fetches' copies go; the user's own items stay, in their order.
            QList<platform::Pasteboard::Item> kept = general.items();
            // The pasteboard is written back only when something was removed. If that write fails,
            // the fetch still goes on: the old copies stay and the new one is added behind them.
            if (kept.removeIf([](const platform::Pasteboard::Item &item) {
                    return item.contains(kSettingsUpdatedType) || item.contains(kSettingsType);
                })
                > 0) {
                platform::Error keptError;
                if (!general.setItems(kept, &keptError))
                    VLQSLog(QStringLiteral("Could not remove earlier library copies from the general pasteboard: %1")
                                .arg(keptError.description()));
            }
            const QList<QVariantMap> items = {
                {{kSettingsUpdatedType, platform::KeyedArchiver::archivedDataWithRootObject(date)}},
                {{kSettingsType, data}},
            };
            // The count before adding is the position the first new item should get. With three
            // items kept, the date goes to 3, the library to 4, and the answer is "3".
            qsizetype n = general.numberOfItems();
            platform::Error appendError;
            bool placed = general.addItems(items, &appendError);
            if (placed) {
                // Another process may have changed the pasteboard between the count and the append: the answer
                // names where the two items really are.
                const QList<platform::Pasteboard::Item> now = general.items();
                if (n + 1 >= now.size() || now.at(n + 1).value(kSettingsType).toByteArray() != data) {
                    // Searches from the end for a date item directly followed by this very data,
                    // so the newest copy wins. It starts at size minus 2, the last position that
                    // has a neighbour; with fewer than two items the index is negative and the
                    // loop does not run.
                    for (qsizetype i = now.size() - 2; i >= 0; --i) {
                        if (now.at(i).contains(kSettingsUpdatedType)
                            && now.at(i + 1).value(kSettingsType).toByteArray() == data) {
                            n = i;
                            break;
                        }
                    }
                }
            } else {
                VLQSLog(QStringLiteral("Exception adding items to existing general pasteboard: %1")
                            .arg(appendError.description()));
                placed = self->replacePasteboardWith(items);
                // After a replacement the two items are the only ones, so the date sits at
                // position 0.
                n = 0;
            }
            if (placed) {
                if (success)
                    success(QVariantMap {{QStringLiteral("settingsPBindex"), QString::number(n)}}, false);
            } else if (failure) {
                failure(
                    describedError(10, VLQSLocalizedString(QStringLiteral("Unable to place settings on pasteboard"))));
            }
        });
    });
}

void qsiphoneAppDelegate::createSnippetForCallbackWithParameters(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    // An empty value is treated like a missing one, because neither an abbreviation nor a text may
    // be blank in a new snippet.
    if (param(parameters, "abbr").isEmpty() || param(parameters, "snippet").isEmpty()) {
        failure(reasonError(1, QStringLiteral("Missing parameters: abbr and snippet must be supplied.")));
        return;
    }
    // Only the user's own programs add snippets unasked.
    const bool fromOutside = m_curXCURLSource.isEmpty();
    ensureSettingsLoadedBefore(
        [weak = weak_from_this(), parameters, success, failure, fromOutside](const platform::Error &error) {
            if (!error.isNull()) {
                answerFailure(failure, error);
                return;
            }
            const auto self = weak.lock();
            if (!self)
                return;
            if (fromOutside)
                self->confirmCreateFromOutside(parameters, success, failure);
            else
                self->addSnippetForCallbackAndAnswer(parameters, success, failure);
        },
        true);
}

// Does the adding in the library's exclusive access and answers from there through the main queue.
// The code starts at 2, the general failure, and addSnippetForCallback changes it only for an
// abbreviation already in use, to 3.
void qsiphoneAppDelegate::addSnippetForCallbackAndAnswer(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    VLQSSnippetsController::snippetsController()->exclusiveAsync(
        [weak = weak_from_this(), parameters, success, failure] {
            const auto self = weak.lock();
            if (!self)
                return;
            qint64 code = 2;
            const QString message = self->addSnippetForCallback(parameters, &code);
            if (message.isEmpty())
                answerSuccess(success, std::nullopt);
            else
                answerFailure(failure, describedError(code, message));
        });
}

// Works out beforehand which group would receive the snippet, so that the question can name it.
// Nothing is reserved by this: the library may change while the question is open, so
// addSnippetForCallback checks the abbreviation and picks the group again after consent.
void qsiphoneAppDelegate::confirmCreateFromOutside(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    const QString abbreviation = param(parameters, "abbr");
    const std::optional<QString> name
        = hasParam(parameters, "group") ? std::optional<QString>(param(parameters, "group")) : std::nullopt;
    const auto store = VLQSSnippetsController::snippetsController();
    struct Plan
    {
        bool inUse = false;
        std::optional<QString> group;
    };
    const Plan plan = store->read([&] {
        Plan found;
        found.inUse = abbreviationInUse(*store, abbreviation);
        // This choice must follow the same rules as addSnippetForCallback, or the question would
        // name another group than the one used. An empty library gets a new group with the
        // requested or the default name; otherwise the first writable group is taken, limited to
        // an exact name match when a name was given.
        const VLQSSnippetsController::GroupList groups = store->snippetGroups();
        if (groups.isEmpty())
            found.group = name.value_or(QStringLiteral("Quillspinner"));
        for (const auto &group : groups) {
            if (group->writable() && (!name || group->name() == *name)) {
                found.group = group->name();
                break;
            }
        }
        return found;
    });
    // Refusals need no question: the barrier gives them, with their codes.
    if (plan.inUse || !plan.group) {
        addSnippetForCallbackAndAnswer(parameters, success, failure);
        return;
    }
    const QString source = param(parameters, "x-source");
    askAboutOutsideRequest(VLQSLocalizedString(QStringLiteral("Add a Snippet?")),
        localizedFormat(
            QStringLiteral("\"%@\" asks to add a snippet to the group \"%@\".\n\nAbbreviation: %@\nText: %@"),
            {source.isEmpty() ? VLQSLocalizedString(QStringLiteral("An unknown requester")) : source, *plan.group,
                abbreviation, quoted(param(parameters, "snippet"))}),
        QStringLiteral("Add"), [weak = weak_from_this(), parameters, success, failure](bool allowed) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (allowed)
                self->addSnippetForCallbackAndAnswer(parameters, success, failure);
            else
                success(std::nullopt, true);
        });
}

// The message of a failure, with its code in `code`; empty when the snippet was added.
QString qsiphoneAppDelegate::addSnippetForCallback(const QVariantMap &parameters, qint64 *code)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->beginSettingsTransaction();
    QString message;
    QString addedGroup;
    QString addedSnippet;
    QString withinGroup;
    try {
        if (abbreviationInUse(*store, param(parameters, "abbr"))) {
            *code = 3;
            message = localizedFormat(
                QStringLiteral("The abbreviation \"%@\" is already in use."), {param(parameters, "abbr")});
            store->completeTransactionNoSave();
            return message;
        }
        std::optional<QString> name;
        if (hasParam(parameters, "group"))
            name = param(parameters, "group");
        VLQSSnippetsController::GroupList groups = store->snippetGroups();
        // Only a library without any group gets a new one. If groups exist but none fits, the
        // request fails rather than creating the group it named.
        if (groups.isEmpty()) {
            if (!name)
                name = QStringLiteral("Quillspinner");
            addedGroup = store->addGroupFromPlist({{QStringLiteral("name"), *name}});
            // Fetched again because the list read before was empty; without this the search below
            // would not find the group just added.
            groups = store->snippetGroups();
        }
        VLQSSnippetsController::GroupPtr target;
        for (const auto &group : std::as_const(groups)) {
            if (group->writable() && (!name || group->name() == *name)) {
                target = group;
                break;
            }
        }
        if (target) {
            const auto snippet = VLQSSnippet::create();
            snippet->setAbbreviation(param(parameters, "abbr"));
            snippet->setPlainSnippetReplacement(param(parameters, "snippet"));
            snippet->setGroup(target);
            target->addSnippet(snippet);
            // Noted only after the snippet is in its group, so an exception before this point
            // leaves the identifier empty and the transaction is not saved for a snippet.
            addedSnippet = snippet->UIDString();
            withinGroup = target->UIDString();
        } else if (name) {
            message = localizedFormat(QStringLiteral("Group \"%@\" not found, or not writable."), {*name});
        } else {
            message = VLQSLocalizedString(QStringLiteral("No writable group found."));
        }
    } catch (...) {
        message = QStringLiteral("Encountered exception adding snippet via URL: %1")
                      .arg(exceptionDescription(std::current_exception()));
    }
    // A new group is tested first and noted by itself, even when a snippet was put into it in the
    // same transaction. Without a new group or snippet there is nothing to write, so the
    // transaction ends unsaved.
    if (!addedGroup.isEmpty())
        store->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, addedGroup}});
    else if (!addedSnippet.isEmpty())
        store->completeSnippetTransactionSaveWithNote(
            {{kSnipNoteAddedSnippet, addedSnippet}, {kSnipNoteWithinGroup, withinGroup}});
    else
        store->completeTransactionNoSave();
    return message;
}

void qsiphoneAppDelegate::expandSnippetForCallbackWithParameters(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    // Only a missing parameter is refused here with code 1. An empty "abbr" counts as given and
    // goes on to the look-up, unlike in a request to create a snippet.
    if (!hasParam(parameters, "abbr")) {
        answerFailure(failure, reasonError(1, QStringLiteral("Missing required parameter: abbr")));
        return;
    }
    // A link often starts the application: the look-up waits for the library rather than finding it empty.
    ensureSettingsLoadedBefore(
        [weak = weak_from_this(), parameters, success, failure](const platform::Error &error) {
            if (!error.isNull()) {
                answerFailure(failure, error);
                return;
            }
            if (const auto self = weak.lock())
                self->expandLoadedSnippetForCallback(parameters, success, failure);
        },
        true);
}

// Requires a loaded library. The expansion is answered directly unless the snippet has fields to
// fill in and the requester wants them filled; then the fill-in is presented, and the answer
// follows when it ends.
void qsiphoneAppDelegate::expandLoadedSnippetForCallback(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    const QString abbr = param(parameters, "abbr");
    // Only the exact value "0" turns filling in off; a missing parameter or another value leaves
    // it on.
    const bool fill = param(parameters, "fillin") != QLatin1String("0");
    const auto store = VLQSSnippetsController::snippetsController();
    const VLQSSnippetsController::SnippetList found = store->read([&] {
        // An exception in the look-up is logged and becomes an empty list, so the requester gets
        // the same code 2 as for an unknown abbreviation instead of no answer.
        try {
            return store->snippetsForAbbreviation(abbr, true);
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered exception locating snippet: %1")
                        .arg(exceptionDescription(std::current_exception())));
            return VLQSSnippetsController::SnippetList();
        }
    });
    if (found.isEmpty()) {
        answerFailure(failure, reasonError(2, QStringLiteral("No snippet for %1.").arg(abbr)));
        return;
    }
    // When several snippets answer to the abbreviation, the first in the list is used and the
    // requester is not told of the others.
    const VLQSSnippetsController::SnippetPtr snippet = found.constFirst();
    bool isFillin = false;
    const QString expansion = VLQSDelegateController::expansionStringForSnippet(snippet, nullptr, &isFillin);
    if (!isFillin || !fill) {
        answerSuccess(success, QVariantMap {{QStringLiteral("expansion"), expansion}});
        return;
    }

    // Works on a copy: the added entries tell the fill-in which snippet to show, and the
    // requester's own parameters stay as captured. A requester that gave no source gets a general
    // name, so that this entry is not blank.
    QVariantMap fillParameters = parameters;
    fillParameters.insert(QStringLiteral("snipUID"), snippet->UIDString());
    fillParameters.insert(QStringLiteral("abrv"), abbr);
    fillParameters.insert(QStringLiteral("isQStouch"), QStringLiteral("1"));
    fillParameters.insert(QStringLiteral("format"), QStringLiteral("0"));
    if (param(parameters, "x-source").isEmpty())
        fillParameters.insert(QStringLiteral("x-source"), QStringLiteral("URL Request"));
    presentFillinWithParameters(
        fillParameters,
        [success, failure](const std::optional<QVariantMap> &, bool cancelled) {
            // A cancelled fill-in normally leaves nothing to read: callers expect code 10 then.
            QString text;
            // The filled text comes back by way of the pasteboard, not as an argument of this
            // block. When text can be read, it is passed on together with the cancelled flag, so a
            // requester must look at the flag and not only at the text.
            if (VLQSDelegateController::fetchFillPBText(&text, nullptr, true, 0))
                onMain([success, text, cancelled] {
                    success(QVariantMap {{QStringLiteral("expansion"), text}}, cancelled);
                });
            else
                answerFailure(
                    failure, reasonError(10, QStringLiteral("Fill result failed to transfer from pasteboard.")));
        },
        failure);
}
