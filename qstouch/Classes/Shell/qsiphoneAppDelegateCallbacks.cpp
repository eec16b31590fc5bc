#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSLogging.h"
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
#include "Platform/UI/PopoverView.h"

#include <exception>
#include <typeinfo>

namespace {

const QString kFetchNotSharedAlert = QStringLiteral("fetchNotSharedAlert");
const QString kSettingsUpdatedType = QStringLiteral("com.veltoworks.qstouch.settings-updated");
const QString kSettingsType = QStringLiteral("com.veltoworks.qstouch.settings");
// The fetch protocol this application speaks.
constexpr int kFetchVersion = 1;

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

void onMain(std::function<void()> block)
{
    platform::DispatchQueue::main().async(std::move(block));
}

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

} // namespace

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

void qsiphoneAppDelegate::handleXCallbackAction(const QString &action, const QVariantMap &parameters,
    const platform::XCallbackSuccess &givenSuccess, const platform::XCallbackFailure &givenFailure)
{
    // Answered before the process ends, also when a quit comes first.
    const auto accepted = acceptRequest(givenSuccess, givenFailure);
    const platform::XCallbackSuccess &success = accepted->success;
    const platform::XCallbackFailure &failure = accepted->failure;
    if (action == QLatin1String("setlog")) {
        setLogAction(parameters, success, failure);
    } else if (action == QLatin1String("getlog")) {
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

void qsiphoneAppDelegate::pauseDropboxForOtherApplication()
{
    if (m_suspendedDropbox || !VLQSSyncViewController::isDropboxSync())
        return;
    // The controller exists whenever Dropbox sync is on; the suspension is held on it.
    VLQSDropboxController::sharedDropboxController();
    VLQSDropboxController::suspendDropboxActivities(true);
    m_suspendedDropbox = true;
}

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

void qsiphoneAppDelegate::fetchAction(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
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
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QVariant sharing = defaults.objectForKey(QStringLiteral("ShareSnippetsEnabled"));
    if (!sharing.isValid() || defaults.boolForKey(QStringLiteral("ShareSnippetsEnabled"))) {
        pauseDropboxForOtherApplication();
        ensureSettingsLoadedBefore(
            [weak = weak_from_this(), request, success](const platform::Error &error) {
                const auto self = weak.lock();
                if (!self || self->m_shareRequest != request)
                    return;
                self->m_shareSuccess = nullptr;
                if (!error.isNull())
                    return; // the failure waits for the unrecoverable-error alert
                self->fetchSettingsOnSuccess(success, std::exchange(self->m_shareFailure, nullptr));
            },
            true);
        return;
    }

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
    ensureSettingsLoadedBefore(
        [weak = weak_from_this(), request](const platform::Error &error) {
            const auto self = weak.lock();
            if (self && !error.isNull() && self->m_shareRequest == request)
                self->m_shareSuccess = nullptr;
        },
        true);
}

void qsiphoneAppDelegate::flurryAction(const QVariantMap &parameters)
{
    const bool enabled = !hasParam(parameters, "enabled") || platform::TextValue::isTrue(param(parameters, "enabled"));
    platform::UserDefaults::standardUserDefaults().setBool(enabled, VLQSUsageAnalytics::kFlurryEnabledKey);
    if (enabled)
        m_analytics.configureFlurry();
}

bool qsiphoneAppDelegate::replacePasteboardWith(const QList<QVariantMap> &items)
{
    platform::Error error;
    if (platform::Pasteboard::general().setItems(items, &error))
        return true;
    VLQSLog(QStringLiteral("Exception placing items on general pasteboard: %1").arg(error.description()));
    return false;
}

void qsiphoneAppDelegate::fetchSettingsOnSuccess(
    const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->fileQ().barrierAsync([weak = weak_from_this(), store, success, failure] {
        platform::Error error;
        const QByteArray data = store->sharedSettingsData(&error).value_or(QByteArray());
        if (!error.isNull() || data.isEmpty()) {
            const QString message
                = localizedFormat(QStringLiteral("Settings serialization failed: %@"), {error.description()});
            if (failure)
                answerFailure(failure, describedError(5, message));
            return;
        }
        const QDateTime date = store->lastTransactionTime();
        onMain([weak, success, failure, data, date] {
            const auto self = weak.lock();
            if (!self)
                return;
            platform::Pasteboard &general = platform::Pasteboard::general();
            const QList<QVariantMap> items = {
                {{kSettingsUpdatedType, platform::KeyedArchiver::archivedDataWithRootObject(date)}},
                {{kSettingsType, data}},
            };
            qsizetype n = general.numberOfItems();
            platform::Error appendError;
            bool placed = general.addItems(items, &appendError);
            if (placed) {
                // Another process may have changed the pasteboard between the count and the append: the answer
                // names where the two items really are.
                const QList<platform::Pasteboard::Item> now = general.items();
                if (n + 1 >= now.size() || now.at(n + 1).value(kSettingsType).toByteArray() != data) {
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
    if (param(parameters, "abbr").isEmpty() || param(parameters, "snippet").isEmpty()) {
        failure(reasonError(1, QStringLiteral("Missing parameters: abbr and snippet must be supplied.")));
        return;
    }
    ensureSettingsLoadedBefore(
        [weak = weak_from_this(), parameters, success, failure](const platform::Error &error) {
            if (!error.isNull()) {
                answerFailure(failure, error);
                return;
            }
            VLQSSnippetsController::snippetsController()->accessQ().barrierAsync([weak, parameters, success, failure] {
                const auto self = weak.lock();
                if (!self)
                    return;
                const QString message = self->addSnippetForCallback(parameters);
                if (message.isEmpty())
                    answerSuccess(success, std::nullopt);
                else
                    answerFailure(failure, describedError(2, message));
            });
        },
        true);
}

// The message of a failure; empty when the snippet was added.
QString qsiphoneAppDelegate::addSnippetForCallback(const QVariantMap &parameters)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->beginSettingsTransaction();
    QString message;
    QString addedGroup;
    QString addedSnippet;
    QString withinGroup;
    try {
        std::optional<QString> name;
        if (hasParam(parameters, "group"))
            name = param(parameters, "group");
        VLQSSnippetsController::GroupList groups = store->snippetGroups();
        if (groups.isEmpty()) {
            if (!name)
                name = QStringLiteral("Quillspinner");
            addedGroup = store->addGroupFromPlist({{QStringLiteral("name"), *name}});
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
    const bool hasAbbr = hasParam(parameters, "abbr");
    const QString abbr = param(parameters, "abbr");
    const bool fill = param(parameters, "fillin") != QLatin1String("0");
    VLQSSnippetsController::SnippetPtr snippet;
    if (hasAbbr) {
        const auto store = VLQSSnippetsController::snippetsController();
        const VLQSSnippetsController::SnippetList found = store->read([&] {
            try {
                return store->snippetsForAbbreviation(abbr, true);
            } catch (...) {
                VLQSLog(QStringLiteral("Encountered exception locating snippet: %1")
                            .arg(exceptionDescription(std::current_exception())));
                return VLQSSnippetsController::SnippetList();
            }
        });
        if (!found.isEmpty())
            snippet = found.constFirst();
    }
    if (!hasAbbr) {
        answerFailure(failure, reasonError(1, QStringLiteral("Missing required parameter: abbr")));
        return;
    }
    if (!snippet) {
        answerFailure(failure, reasonError(2, QStringLiteral("No snippet for %1.").arg(abbr)));
        return;
    }
    bool isFillin = false;
    const QString expansion = VLQSDelegateController::expansionStringForSnippet(snippet, nullptr, &isFillin);
    if (!isFillin || !fill) {
        answerSuccess(success, QVariantMap {{QStringLiteral("expansion"), expansion}});
        return;
    }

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
