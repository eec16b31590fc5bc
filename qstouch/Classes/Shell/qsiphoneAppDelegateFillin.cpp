/*
 * Turns a fill-in request into a form on screen and routes the answer back to whoever asked.
 * presentFillinWithParameters bundles the parameters, callbacks and details of the current URL
 * into one request; presentFillin checks it and, if the settings are not loaded yet, waits for
 * them and runs again. setUpFillinScreen then builds the form and wires its answers, and the form
 * is shown later on the main queue, once an open popover or sheet is out of the way. The
 * delegate's current fill-in UID acts as the lock: while it is set, new requests are refused.
 */
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/PopoverView.h"

namespace {

const QString kComposeSource = QStringLiteral("com.veltoworks.qstouch.compose");

// These codes reach the requester through its failure callback, so the numbers must stay stable.
// SettingsNotLoaded is the same 9 that tragedyAlertClicked sends when the settings cannot be
// loaded.
enum FillinError { ParameterError = 1, SnippetNotFound = 2, FillinInProgress = 3, SettingsNotLoaded = 9 };

platform::Error fillinError(qint64 code, const QString &description)
{
    return platform::Error(qsiphoneAppDelegate::kXCallbackErrorDomain, code, description);
}

// What a request keeps of the URL it came with: a re-run after the settings load no longer has it.
struct FillinRequest
{
    QVariantMap parameters;
    platform::XCallbackSuccess success;
    platform::XCallbackFailure failure;
    // Read only when the compose screen is answered; other requesters get their answers through
    // the two callbacks above. Empty when no URL was being handled.
    QVariantMap returnURLs;
    bool fromThisProcess = false;
    // Made by a URL, not by one of this application's own screens.
    bool byURL = false;
};

void presentFillin(const std::shared_ptr<qsiphoneAppDelegate> &self, const FillinRequest &request, bool afterGuard);

std::shared_ptr<VLQSSnippet> lookUpSnippet(const QString &uid)
{
    const auto store = VLQSSnippetsController::snippetsController();
    std::shared_ptr<VLQSSnippet> snippet;
    // The block fills a local by reference and the next line returns it, so this relies on
    // exclusive() having run the block before it returns. A null result is what presentFillin
    // reports as SnippetNotFound.
    store->exclusive([&] { snippet = store->snippetByUUID(uid); });
    return snippet;
}

// The compose screen's answers go to it as the URL its own controller would have been called back with.
void answerThroughCompose(VLQSFillinViewController &screen, const std::shared_ptr<ComposeViewController> &compose,
    const QVariantMap &returnURLs)
{
    const QString successURL = returnURLs.value(QStringLiteral("x-success")).toString();
    const QString cancelURL = returnURLs.value(QStringLiteral("x-cancel")).toString();
    const QString errorURL = returnURLs.value(QStringLiteral("x-error")).toString();
    // Held weakly so that the form's blocks do not keep the compose screen alive. If that screen
    // has gone by the time the form ends, the answer is dropped.
    std::weak_ptr<ComposeViewController> weakCompose = compose;
    screen.setSuccessBlock([weakCompose, successURL, cancelURL](
                               const std::optional<QVariantMap> &result, bool cancelled) {
        const auto target = weakCompose.lock();
        if (!target)
            return;
        // Cancelling wins over any result passed with it. A finish without a result sends the bare
        // success URL, and one with a result sends that URL with the values built in.
        if (cancelled)
            target->fillinCompleted(cancelURL);
        else
            target->fillinCompleted(result ? platform::XCallbackManager::successURL(successURL, *result) : successURL);
    });
    screen.setErrorBlock([weakCompose, errorURL](const platform::Error &error) {
        if (const auto target = weakCompose.lock())
            target->fillinCompleted(platform::XCallbackManager::errorURL(errorURL, error));
    });
}

// False when the screen could not be shown (no top navigation, or a presentation it cannot stack on).
bool showFillinScreen(
    const std::shared_ptr<qsiphoneAppDelegate> &self, const std::shared_ptr<VLQSFillinViewController> &screen)
{
    const std::shared_ptr<DXTopNavigationController> &top = self->navigationController();
    if (!top)
        return false;
    // A controller already presented is on top, so it is the first choice as host. With nothing
    // presented, a phone uses the top navigation itself, while an iPad leaves host null, fails the
    // cast below and gets a form sheet.
    ui::ViewController *host = top->presentedViewController();
    if (!host && !DeviceIsPad())
        host = top.get();
    if (auto *navigation = dynamic_cast<ui::NavigationController *>(host)) {
        screen->setPopWhenFinished(true);
        navigation->push(screen, true);
        // The push is judged by its effect: the screen belongs to this navigation controller only
        // if the push was accepted. The sheet below is checked in the same way, through its
        // presenting controller.
        return screen->navigationController() == navigation;
    }
    auto navigation = std::make_shared<ui::NavigationController>(screen);
    navigation->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    top->present(navigation, true);
    return navigation->presentingViewController() != nullptr;
}

// A screen that never shows never disappears to clear the fill-in UID: without this every later fill-in is refused.
void showFillinScreenOrFail(
    const std::shared_ptr<qsiphoneAppDelegate> &self, const std::shared_ptr<VLQSFillinViewController> &screen)
{
    if (self && showFillinScreen(self, screen))
        return;
    if (self)
        self->setCurrentFillinUID(QString());
    // The UID is cleared before the failure is reported, so a requester that tries again from its
    // error callback is not refused as a second fill-in.
    screen->presentationFailed(fillinError(VLQSFillinViewController::kFillFailedCode,
        VLQSLocalizedString(QStringLiteral("Unable to show the fill-in form"))));
}

// Runs only after presentFillin has passed every check, so the snippet is not null. It picks who
// gets the answer, fills in the form and queues the showing; nothing is on screen yet when it
// returns.
void setUpFillinScreen(const std::shared_ptr<qsiphoneAppDelegate> &self, const FillinRequest &request,
    const std::shared_ptr<VLQSSnippet> &snippet)
{
    const QVariantMap &parameters = request.parameters;
    const QString uid = parameters.value(QStringLiteral("snipUID")).toString();
    const QString abbreviation = parameters.value(QStringLiteral("abrv")).toString();
    const QString source = parameters.value(QStringLiteral("x-source")).toString();

    std::shared_ptr<ComposeViewController> composeScreen;
    if (source == kComposeSource) {
        composeScreen = ComposeViewController::visibleComposeViewController();
        // No compose screen to answer: refused from any sender, and nothing changes.
        if (!composeScreen) {
            if (request.failure)
                request.failure(fillinError(ParameterError, VLQSLocalizedString(QStringLiteral("Parameter error"))));
            return;
        }
    }
    // The compose source is honoured only from this process: another application naming it is an ordinary one.
    const bool compose = composeScreen && request.fromThisProcess;

    self->setPresentingFillin(true);
    auto screen = std::make_shared<VLQSFillinViewController>();
    // Takes the lock now, not when the form appears. Showing is queued, and a second request
    // arriving in between must already find the UID set and fail with FillinInProgress.
    self->setCurrentFillinUID(uid);
    screen->setTriggeringAbrv(abbreviation);
    screen->setFillSnippet(snippet);
    // Only the exact text "1" turns formatting on; a missing value, "0" or "true" leaves it off.
    screen->setShowFormatting(parameters.value(QStringLiteral("format")).toString() == QLatin1String("1"));
    screen->setTitle(VLQSLocalizedString(QStringLiteral("QStouch Fill-in")));
    if (compose) {
        screen->setFormTitle(
            VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Insert fill-in: %@")), {abbreviation}));
        screen->setIsInternalFill(true);
        answerThroughCompose(*screen, composeScreen, request.returnURLs);
    } else {
        // The form is this application's own: a request from outside must not pass for one of its screens.
        const QString title
            = request.byURL ? QStringLiteral("Outside request (%@) fill-in: %@") : QStringLiteral("%@ fill-in: %@");
        // The slots are filled in order after translation. With source "notes" and abbreviation
        // "sig", the English title of a URL request reads "Outside request (notes) fill-in: sig",
        // and that of one of our own screens "notes fill-in: sig". A translation has to keep both
        // slots.
        screen->setFormTitle(VLQSFillFormatSlots(VLQSLocalizedString(title), {source, abbreviation}));
        screen->setIsInternalFill(parameters.value(QStringLiteral("isQStouch")).toString() == QLatin1String("1"));
        screen->setSuccessBlock(request.success);
        screen->setErrorBlock(request.failure);
    }
    if (!screen->isInternalFill())
        self->pauseDropboxForOtherApplication();

    std::weak_ptr<qsiphoneAppDelegate> weak = self;
    // The queued block holds the screen strongly, since nothing else here owns it yet, but the
    // delegate only weakly. If the delegate is gone, the screen is still told that it failed, so
    // the requester gets an answer.
    platform::DispatchQueue::main().async([weak, screen] {
        const auto delegate = weak.lock();
        if (!delegate) {
            showFillinScreenOrFail(nullptr, screen);
            return;
        }
        // A true return means something is being dismissed, and the form waits for the completion
        // block, which goes through the main queue once more. On false nothing stands in the way
        // and the form is shown directly. Exactly one of the two paths must show it.
        const bool dismissing = VLPopoverAndSheetManager::dismissPopoverOrSheet(false, [weak, screen](const QString &) {
            platform::DispatchQueue::main().async([weak, screen] { showFillinScreenOrFail(weak.lock(), screen); });
        });
        if (!dismissing)
            showFillinScreenOrFail(delegate, screen);
    });
}

void presentFillin(const std::shared_ptr<qsiphoneAppDelegate> &self, const FillinRequest &request, bool afterGuard)
{
    // Captures the request by reference, so it may only be used before this function returns. The
    // settings callback further down captures its own copy for that reason.
    const auto fail = [&request](qint64 code, const QString &message) {
        if (request.failure)
            request.failure(fillinError(code, message));
    };
    if (!self->currentFillinUID().isEmpty()) {
        fail(FillinInProgress, VLQSLocalizedString(QStringLiteral("Another fill-in in progress")));
        return;
    }
    const QString uid = request.parameters.value(QStringLiteral("snipUID")).toString();
    // Only the presence of the key is tested here. A UID that finds no snippet is refused later,
    // once the settings are there to search.
    if (!request.parameters.contains(QStringLiteral("snipUID"))) {
        fail(ParameterError, VLQSLocalizedString(QStringLiteral("Parameter error")));
        return;
    }
    if (!VLQSSnippetsController::snippetsController()->haveSettingsLoaded()) {
        // The guard does not load again after a failed load: a second miss is that failure.
        if (afterGuard) {
            fail(SettingsNotLoaded, VLQSLocalizedString(QStringLiteral("Unable to load settings")));
            return;
        }
        std::weak_ptr<qsiphoneAppDelegate> weak = self;
        self->ensureSettingsLoadedBefore(
            [weak, request](const platform::Error &error) {
                // Goes back to the main queue before touching the delegate, then starts again from
                // the top. The lock is therefore checked afresh: if another fill-in began during
                // the load, this one ends with FillinInProgress.
                platform::DispatchQueue::main().async([weak, request, error] {
                    const auto delegate = weak.lock();
                    if (!delegate)
                        return;
                    if (!error.isNull()) {
                        if (request.failure)
                            request.failure(fillinError(SettingsNotLoaded, error.description()));
                        return;
                    }
                    presentFillin(delegate, request, true);
                });
            },
            true);
        return;
    }
    const std::shared_ptr<VLQSSnippet> snippet = lookUpSnippet(uid);
    if (!snippet) {
        fail(SnippetNotFound, VLQSLocalizedString(QStringLiteral("Snippet not found")));
        return;
    }
    setUpFillinScreen(self, request, snippet);
}

} // namespace

void qsiphoneAppDelegate::presentFillinWithParameters(
    const QVariantMap &parameters, const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    // Copies the current URL's details now, because they are delegate state that a later re-run
    // could no longer read. Having URL parameters at all is what marks the request as made by a
    // URL, even when the map is empty.
    FillinRequest request {parameters, success, failure, m_curXCURLParams.value_or(QVariantMap()),
        m_curXCURLSource == platform::UrlOpener::ThisProcessSource, m_curXCURLParams.has_value()};
    presentFillin(shared_from_this(), request, false);
}
