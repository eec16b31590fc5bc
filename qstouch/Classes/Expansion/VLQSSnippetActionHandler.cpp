/*
 * Carries a share action from a snippet or text to the share sheet and cleans up afterwards. start
 * builds a text provider, then either asks for the fill-in form, whose answer arrives in filled,
 * or shows the sheet at once; the sheet's completion ends in activityCompleted. The running
 * handler sits in gCurrentActionHandler, and the paths that end an action empty that slot through
 * leaveSlot. Callbacks capture the handler by shared pointer, so it also survives between these
 * steps when the slot has already been emptied.
 */
#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"

#include "qstouch/AppInfo.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/text/TextDocumentConversion.h"

#include <QSysInfo>

#include <sys/utsname.h>

#include <chrono>

const QString VLQSSnippetActionHandler::kActivityIdentifier = QStringLiteral("UIActivity");

namespace {

// The handler whose action is running: what keeps it alive while its form or sheet shows.
std::shared_ptr<VLQSSnippetActionHandler> gCurrentActionHandler;

constexpr auto kAnimationRetry = std::chrono::milliseconds(50);
// Pause between the filled form's answer and the first check for a running navigation animation;
// further checks follow at kAnimationRetry.
constexpr auto kAfterFillinDelay = std::chrono::milliseconds(100);

} // namespace

VLQSSnippetActionHandler::Ptr VLQSSnippetActionHandler::snippetActionHandlerFor(
    const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<ui::ViewController> &with)
{
    if (!snippet || !with)
        QS_ASSERTION_FAILURE(QStringLiteral("Can't do action handler w/o snippet and VC"));
    // The constructor is private, so std::make_shared cannot reach it. Building the shared pointer
    // from new still sets up shared_from_this(), which the later steps depend on.
    Ptr handler(new VLQSSnippetActionHandler);
    handler->m_currentSnippet = snippet;
    handler->m_viewController = with;
    return handler;
}

VLQSSnippetActionHandler::Ptr VLQSSnippetActionHandler::textActionHandler(
    const Text &text, const std::shared_ptr<ui::ViewController> &with)
{
    if (VLQSSnippetTextProvider::plainStringOf(text).isEmpty())
        QS_ASSERTION_FAILURE(QStringLiteral("Must provide NSString or NSAttributedString"));
    // m_currentSnippet stays null for a text action; start and activityCompleted use that to
    // choose the provider and the name of the logged event.
    Ptr handler(new VLQSSnippetActionHandler);
    handler->m_textHolder = text;
    handler->m_viewController = with;
    return handler;
}

VLQSSnippetActionHandler::Ptr VLQSSnippetActionHandler::createEmailActionHandlerIn(
    const std::shared_ptr<ui::ViewController> &viewController)
{
    if (!viewController)
        QS_ASSERTION_FAILURE(QStringLiteral("Can't do action handler w/o a VC"));
    Ptr handler(new VLQSSnippetActionHandler);
    handler->m_viewController = viewController;
    return handler;
}

void VLQSSnippetActionHandler::fetchIOSVersion(QString *osVersion, QString *device, QString *qsVersion)
{
    if (osVersion)
        *osVersion = QSysInfo::productVersion();
    if (device) {
        // A failing uname() gives a null string for the device, not an error.
        utsname name {};
        *device = uname(&name) == 0 ? QString::fromUtf8(name.machine) : QString();
    }
    if (qsVersion)
        *qsVersion = VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("%@ (%@)")),
            {AppInfo::version(), platform::Bundle::main().buildNumber()});
}

// The attributed text wins when both arguments are given, and plain is then ignored. The text must
// first survive a UTF-8 round trip, so a lone surrogate stops the copy before the pasteboard is
// touched. With neither argument nothing is written, and the general "Unknown error" message is
// reported.
bool VLQSSnippetActionHandler::copyPlain(
    const std::optional<QString> &plain, const std::optional<platform::AttributedString> &orText)
{
    QString errorText;
    std::optional<QString> text;
    if (orText || plain) {
        text = VLQSSnippetTextProvider::utf8RoundTrip(orText ? orText->string() : *plain);
        if (!text)
            errorText = VLQSLocalizedString(QStringLiteral("Unable to encode text as UTF-8"));
    }
    bool written = false;
    platform::Error error;
    if (orText && text) {
        const QByteArray rtfd = platform::FlatRtfd::write(*orText);
        const QString html = ui::TextDocumentConversion::htmlFromAttributedString(*orText);
        // Flat RTFD is required for formatted text: if it can't be made the copy fails and does
        // not fall back to plain text. HTML is optional and merely left out when empty.
        if (!rtfd.isEmpty()) {
            platform::Pasteboard::Item item {{platform::Pasteboard::GenericPlainTextType, *text},
                {platform::Pasteboard::PlainTextType, *text}, {platform::Pasteboard::FlatRtfdType, rtfd}};
            if (!html.isEmpty())
                item.insert(platform::Pasteboard::HtmlType, html);
            written = platform::Pasteboard::general().setItems({item}, &error);
        } else {
            errorText = VLQSLocalizedString(QStringLiteral("Unable to create RTF data for formatted text"));
        }
    } else if (text) {
        written = platform::Pasteboard::general().setItems({{{platform::Pasteboard::PlainTextType, *text}}}, &error);
    }
    if (!written) {
        // A message set above is more specific and is kept; otherwise the pasteboard's own error
        // is used, and the general text only when that has no description.
        if (errorText.isEmpty())
            errorText = !error.description().isEmpty()
                ? error.description()
                : VLQSLocalizedString(QStringLiteral("Unknown error copying text"));
        // The report is queued, so it appears after this method has returned false to its caller.
        platform::DispatchQueue::main().async([errorText] {
            if (const auto appDelegate = qsiphoneAppDelegate::shared()) {
                const QString copyError = VLQSLocalizedString(QStringLiteral("Copy Error"));
                appDelegate->handleFailReason(copyError, copyError, errorText, QString(), QVariant());
            }
        });
    }
    return written;
}

VLQSSnippetActionHandler::Ptr VLQSSnippetActionHandler::currentActionHandler()
{
    return gCurrentActionHandler;
}

// The gentler way to end: while a secondary view controller is set the action counts as still
// running and the slot is left alone. endActivity makes no such check.
void VLQSSnippetActionHandler::endActions()
{
    if (m_secondaryViewCtrlr)
        return;
    leaveSlot();
}

void VLQSSnippetActionHandler::endActivity()
{
    // Another handler's slot must not be cleared from here, so a mismatch is only logged.
    // leaveSlot has the same guard but stays silent.
    if (gCurrentActionHandler.get() != this) {
        platform::SystemLog::write(QStringLiteral("Mixed up action handlers?"));
        return;
    }
    leaveSlot();
}

void VLQSSnippetActionHandler::leaveSlot()
{
    if (gCurrentActionHandler.get() != this)
        return;
    // Code of this handler may still be running: the last reference goes on the next turn.
    platform::DispatchQueue::main().async([keep = std::exchange(gCurrentActionHandler, nullptr)] {});
}

std::shared_ptr<ui::ActivitySheet> VLQSSnippetActionHandler::shareVCForSharer(
    const VLQSSnippetTextProvider::Ptr &sharer)
{
    auto sheet = std::make_shared<ui::ActivitySheet>(QList<ui::ActivityItem> {ui::ActivityItem(sharer)});
    // The callback owns the handler and the provider, so the completion still finds both after the
    // slot has been emptied or the caller has let go.
    sheet->setOnComplete([self = shared_from_this(), sharer](const QString &activityType, bool completed) {
        self->activityCompleted(sharer, activityType, completed);
    });
    return sheet;
}

// Runs once the sheet reports back, whether or not something was shared. Confirmation and logging
// happen only on completion; the popover manager is told in both cases, after the slot has been
// released.
void VLQSSnippetActionHandler::activityCompleted(
    const VLQSSnippetTextProvider::Ptr &sharer, const QString &activityType, bool completed)
{
    if (completed) {
        QString confirmation;
        if (activityType == ui::kActivityCopy) {
            const auto *formatted
                = sharer->placeholder() ? std::get_if<platform::AttributedString>(&*sharer->placeholder()) : nullptr;
            // The sheet's own copy has no flat RTFD: copy again with every representation.
            if (!formatted || copyPlain(formatted->string(), *formatted))
                confirmation = VLQSLocalizedString(QStringLiteral("Copied"));
        } else {
            confirmation = VLQSLocalizedString(QStringLiteral("Shared"));
        }
        // The overlay needs a view to sit on; without one the confirmation is dropped, but logging
        // and cleanup go on.
        if (!confirmation.isEmpty() && m_viewController && m_viewController->view()) {
            ui::ProgressOverlay *overlay = ui::ProgressOverlay::show(*m_viewController->view(), true);
            overlay->setMode(ui::ProgressOverlay::Mode::TextOnly);
            overlay->setLabel(confirmation);
            overlay->hide(true, kConfirmationSeconds);
        }
        if (const auto appDelegate = qsiphoneAppDelegate::shared()) {
            appDelegate->logActionWithParameters(
                m_currentSnippet ? QStringLiteral("shared_snippet") : QStringLiteral("shared_text"),
                {{QStringLiteral("action"), activityType}});
        }
    }
    // A sheet closed by code may already have emptied the slot through popoverWasDismissedViaCode.
    // Its uncompleted result then skips endActivity, which would otherwise log a mix-up.
    if (completed || gCurrentActionHandler.get() == this)
        endActivity();
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kActivityIdentifier);
}

void VLQSSnippetActionHandler::showWithSharer(
    const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button)
{
    if (!m_viewController) {
        QS_ASSERTION_FAILURE(QStringLiteral("Must have view controller to present from"));
        return;
    }
    // On the iPad the sheet needs a bar button to be presented from. Elsewhere a missing button is
    // replaced by an empty item below.
    if (DeviceIsPad() && !button) {
        QS_ASSERTION_FAILURE(QStringLiteral("iPad must supply button to present from"));
        return;
    }
    VLPopoverAndSheetManager::presentModalViewController(shareVCForSharer(sharer), kActivityIdentifier,
        button.value_or(ui::BarButtonItem()), m_viewController, VLPopoverAndSheetManager::kStyleNormal);
    // This applies to the current popover, so it has to come after the sheet has been presented.
    VLPopoverAndSheetManager::setPopoverDismissalDelegateForCurrentPopover(shared_from_this());
}

void VLQSSnippetActionHandler::afterAnimationShowWithSharer(
    const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button)
{
    const auto appDelegate = qsiphoneAppDelegate::shared();
    if (appDelegate && appDelegate->navigationController()
        && appDelegate->navigationController()->isAnimatingViewTransition()) {
        // Each retry is a new delayed call that holds the handler, provider and button by value.
        // There is no limit on the number of retries; they stop once the navigation controller
        // reports no transition.
        platform::DispatchQueue::main().after(kAnimationRetry,
            [self = shared_from_this(), sharer, button] { self->afterAnimationShowWithSharer(sharer, button); });
        return;
    }
    showWithSharer(sharer, button);
}

void VLQSSnippetActionHandler::showAsView()
{
    // Set before start, because filled reads it when the form's answer comes in.
    m_showAsView = true;
    start(std::nullopt);
}

void VLQSSnippetActionHandler::showFromBarButtonItem(const ui::BarButtonItem &button)
{
    start(button);
}

// Common entry of both show methods. It chooses between the form and the sheet and then takes the
// slot. A snippet takes precedence over a held text.
void VLQSSnippetActionHandler::start(const std::optional<ui::BarButtonItem> &button)
{
    if (!m_currentSnippet && !m_textHolder) {
        QS_ASSERTION_FAILURE(QStringLiteral("Can't perform snippet action on nil"));
        return;
    }
    const VLQSSnippetTextProvider::Ptr sharer = m_currentSnippet
        ? VLQSSnippetTextProvider::snippetTextProviderFor(m_currentSnippet)
        : VLQSSnippetTextProvider::snippetTextProviderWith(m_textHolder);
    if (!sharer)
        return;
    const auto self = shared_from_this();
    // A provider asks for filling only when it was made from a snippet, since expansion sets that
    // flag; m_currentSnippet is therefore not null in this branch.
    if (sharer->needsFill()) {
        // The form takes its input as strings, so the flags are passed as "1" and "0" rather than
        // as booleans.
        const QVariantMap parameters {{QStringLiteral("snipUID"), m_currentSnippet->UIDString()},
            {QStringLiteral("abrv"), m_currentSnippet->abbreviation()},
            {QStringLiteral("format"),
                m_currentSnippet->isFormattedSnippet() ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("x-source"), VLQSLocalizedString(QStringLiteral("Share"))},
            {QStringLiteral("isQStouch"), QStringLiteral("1")}};
        if (const auto appDelegate = qsiphoneAppDelegate::shared()) {
            appDelegate->presentFillinWithParameters(
                parameters,
                [self, sharer, button](
                    const std::optional<QVariantMap> &, bool cancelled) { self->filled(sharer, button, cancelled); },
                [self](const platform::Error &error) { self->fillFailureAlert(error); });
        }
    } else {
        showWithSharer(sharer, button);
    }
    // An earlier handler in the slot is reported; the assignment below then replaces it and drops
    // the slot's reference to it.
    if (gCurrentActionHandler && gCurrentActionHandler != self)
        QS_ASSERTION_FAILURE(QStringLiteral("already have an active action handler"));
    gCurrentActionHandler = self;
}

// Continues after the fill-in form. A cancelled form, a failed fetch or a provider left without
// text ends the action with no sheet; otherwise the sheet shows the filled text in place of the
// unfilled expansion.
void VLQSSnippetActionHandler::filled(
    const VLQSSnippetTextProvider::Ptr &sharer, const std::optional<ui::BarButtonItem> &button, bool cancelled)
{
    bool updated = false;
    if (!cancelled) {
        QString plain;
        std::optional<platform::AttributedString> formatted;
        if (VLQSDelegateController::fetchFillPBText(&plain, &formatted, true, 0)) {
            // The formatted result is preferred when there is one, so filled formatted snippets
            // keep their styling.
            updated = formatted ? sharer->updatePlaceholderWith(*formatted) : sharer->updatePlaceholderWith(plain);
        } else {
            platform::SystemLog::write(QStringLiteral("Action Handler could not fetch filled text"));
        }
    }
    if (!updated) {
        endActivity();
        return;
    }
    // With a button on the iPad the sheet is shown straight away. In the other cases the form may
    // still be animating out, so the sheet waits 100 ms and then checks every 50 ms until the
    // transition is over.
    if (DeviceIsPad() && !m_showAsView) {
        showWithSharer(sharer, button);
        return;
    }
    platform::DispatchQueue::main().after(kAfterFillinDelay,
        [self = shared_from_this(), sharer, button] { self->afterAnimationShowWithSharer(sharer, button); });
}

void VLQSSnippetActionHandler::fillFailureAlert(const platform::Error &error)
{
    // The alert and the end of the action run in a later turn, with the captured pointer keeping
    // the handler alive until then.
    platform::DispatchQueue::main().async([self = shared_from_this(), error] {
        VLPopoverAndSheetManager::showUndelegatedAlertView(
            ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Fill-in Error")), error.description(), {},
                VLQSLocalizedString(QStringLiteral("OK"))));
        self->endActions();
    });
}

void VLQSSnippetActionHandler::popoverWasDismissedByUser(const QString &identifier)
{
    // The sheet's completion ends the action.
    Q_UNUSED(identifier);
}

void VLQSSnippetActionHandler::popoverWasDismissedViaCode(const QString &identifier)
{
    Q_UNUSED(identifier);
    // Only this handler's own slot, and not before this turn is over: its code may still be on the stack.
    leaveSlot();
}
