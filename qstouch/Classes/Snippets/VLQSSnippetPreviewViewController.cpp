/*
 * Shows a snippet's content as it would expand, read-only, and lets the user copy it or open an
 * action menu on it. The content comes from the library record named by a UID, loaded in the
 * background behind a semaphore, or from the open editor when the snippet is new and not yet
 * stored. Each refresh expands that content, fills the text view and enables or disables the
 * action button, and that button state then decides whether gestures and the magic tap do
 * anything. In a popover the menu and the fill-in form wait until the popover is dismissed. One
 * flag spans a whole copy, form and "Copied" message included, to ignore repeated gestures.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetPreviewViewController.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Expansion/VLQSSnippetTextProvider.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/kernel/LongPressGesture.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/NavigationBar.h"

#include <QVBoxLayout>

#include <chrono>

namespace {

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Shared by the two paths that need the editor for a new snippet: building the shown content and
// opening the menu.
const QString kNeedEditor = QStringLiteral("Need to have snippet editor to fetch new snippet content");

} // namespace

// The button starts disabled and stays so until configurePreviewText finds text to act on. Its tap
// handler is set in loadView instead, because self() relies on shared ownership, which does not
// exist yet during construction.
VLQSSnippetPreviewViewController::VLQSSnippetPreviewViewController()
{
    m_actionBarButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Action);
    m_actionBarButton.setAccessibilityLabel(QStringLiteral("Share"));
    m_actionBarButton.setEnabled(false);
    setTitle(VLQSLocalizedString(QStringLiteral("Preview")));
}

// Covers a preview destroyed without a last viewWillDisappear; after a normal disappearance the
// list is already empty and this does nothing.
VLQSSnippetPreviewViewController::~VLQSSnippetPreviewViewController()
{
    stopObserving();
}

// Valid only while a shared_ptr owns the object, so it must not be called from the constructor or
// destructor.
std::shared_ptr<VLQSSnippetPreviewViewController> VLQSSnippetPreviewViewController::self()
{
    return std::static_pointer_cast<VLQSSnippetPreviewViewController>(shared_from_this());
}

// Expands both strings in place with fill-ins and key presses unsupported, so nothing is asked of
// the user. Callers pass variables of their own, since the unexpanded text is overwritten.
void VLQSSnippetPreviewViewController::expandMacrosInPlain(
    QString &plain, std::optional<platform::AttributedString> &formatted)
{
    VLQSExpansionEngine engine;
    engine.setSupportsFormatting(true);
    engine.setSupportsFillins(false);
    engine.setSupportsKeyPresses(false);
    engine.setFillURLScheme(QStringLiteral("action"));
    engine.setFillURLLocation(QStringLiteral("filled"));
    engine.prep();
    engine.formatPlainText(
        plain, formatted, nullptr, std::nullopt, 1, nullptr, nullptr, nullptr, VLQSExpansionEngine::Outermost, false);
}

// The record.

void VLQSSnippetPreviewViewController::setSnippetUID(const QString &uid)
{
    // Setting the same UID again does not reload the record.
    if (uid == m_snippetUID)
        return;
    m_snippetUID = uid;
    // Waits for a load still running, so that a late result for the previous UID cannot overwrite
    // the new one. The semaphore is taken here and given back by whichever path finishes: the
    // early return below or the background read. It must start with a count of one, or the first
    // call would never get past this.
    m_snippetComputeLock.wait();
    m_previewSnippet.reset();
    // An empty UID and the new-snippet UID have no record to look up, so the semaphore is released
    // at once and the stored snippet stays null.
    if (uid.isEmpty() || uid == kNewSnippetUID) {
        if (uid == kNewSnippetUID && !m_snippetEditorVC)
            QS_ASSERTION_FAILURE(QStringLiteral("Must set snippetEditorVC property to preview a new snippet"));
        m_snippetComputeLock.signal();
        return;
    }
    const auto library = store();
    // The block holds the controller strongly, so the semaphore and the field it writes exist
    // until the read ends. The result is stored before the signal; a waiter therefore sees either
    // the finished lookup or nothing at all.
    library->readAsync([library, me = self(), uid] {
        me->m_previewSnippet = library->snippetByUUID(uid);
        me->m_snippetComputeLock.signal();
    });
}

// Blocks the caller until a load begun by setSnippetUID has finished, then signals again so the
// next caller can pass. Null means no UID, a new snippet, or a UID the library does not find.
std::shared_ptr<VLQSSnippet> VLQSSnippetPreviewViewController::previewSnippet() const
{
    if (m_snippetUID.isEmpty())
        return nullptr;
    m_snippetComputeLock.wait();
    auto snippet = m_previewSnippet;
    m_snippetComputeLock.signal();
    return snippet;
}

// Gives the content before expansion, with the snippet it belongs to. All three pointers are
// written through and must not be null. When null is returned for want of a record, the text
// outputs keep what the caller put in them.
std::shared_ptr<VLQSSnippet> VLQSSnippetPreviewViewController::shownSnippet(
    bool *formatted, QString *plain, std::optional<platform::AttributedString> *formattedText) const
{
    *formatted = false;
    if (m_snippetUID == kNewSnippetUID) {
        if (!m_snippetEditorVC) {
            QS_ASSERTION_FAILURE(kNeedEditor);
            return nullptr;
        }
        *formatted = m_snippetEditorVC->contentString(plain, formattedText) && formattedText->has_value();
        // JavaScript is tested first and wins over formatting: script content gives 4, other
        // content with formatted text gives 1, and plain content gives 0. The snippet built from
        // this is a temporary one that is not added to the library here.
        const quint32 type = m_snippetEditorVC->isJavaScript() ? 4 : (*formatted ? 1 : 0);
        auto snippet
            = VLQSSnippet::fromPlist({{QStringLiteral("abbreviation"), m_snippetEditorVC->abbreviationField()->text()},
                {QStringLiteral("plainText"), *plain}, {QStringLiteral("snippetType"), type}});
        if (snippet && *formatted)
            snippet->setFormattedSnippetReplacement(*formattedText);
        return snippet;
    }
    const auto snippet = previewSnippet();
    if (!snippet)
        return nullptr;
    // The record's fields are read inside the store's read block and copied out, so the caller can
    // use them afterwards without going back to the record.
    store()->read([&] {
        *plain = snippet->plainSnippetReplacementSimplifying(3).value_or(QString());
        *formatted = snippet->isFormattedSnippet();
        if (*formatted) {
            if (const auto text = snippet->formattedSnippetReplacement())
                *formattedText = *text;
        }
        return 0;
    });
    return snippet;
}

// Does nothing before loadView has made the text view. It runs on each appearance and again when
// the dynamic type font changes, starting from the unexpanded content every time, so expansions do
// not pile up. Without a snippet the view is emptied and the button disabled.
void VLQSSnippetPreviewViewController::configurePreviewText()
{
    if (!m_previewTextView)
        return;
    bool formatted = false;
    QString plain;
    std::optional<platform::AttributedString> formattedText;
    const auto snippet = shownSnippet(&formatted, &plain, &formattedText);
    if (snippet && !plain.isEmpty()) {
        bool isFillin = false;
        // Expansion works on a copy, because the fill-in branch below needs the original formatted
        // text to expand it again in its own way.
        std::optional<platform::AttributedString> expandedFormatted = formattedText;
        const QString expanded = VLQSDelegateController::expansionStringForSnippet(
            snippet, formatted ? &expandedFormatted : nullptr, &isFillin);
        if (isFillin) {
            // The fields are shown by name instead of asking for values.
            expandMacrosInPlain(plain, formattedText);
        } else {
            plain = expanded;
            formattedText = expandedFormatted;
        }
    }
    if (formatted && formattedText) {
        m_previewTextView->setAttributedText(*formattedText);
        m_actionBarButton.setEnabled(!formattedText->string().isEmpty());
    } else {
        if (const auto delegate = qsiphoneAppDelegate::shared(); delegate && delegate->defaultBodyFont())
            m_previewTextView->setTextFont(delegate->defaultBodyFont()->toQFont());
        m_previewTextView->setText(plain);
        m_actionBarButton.setEnabled(!plain.isEmpty());
    }
    // The bar shows a copy of the item: it is given again with its new state.
    setToolbarItems({m_actionBarButton, ui::BarButtonItem(ui::BarButtonItem::SystemItem::FlexibleSpace)}, false);
}

// The view and its life.

void VLQSSnippetPreviewViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_previewTextView = new ui::TextView;
    m_previewTextView->setEditable(false);
    m_previewTextView->setAccessibleName(QStringLiteral("Preview"));
    layout->addWidget(m_previewTextView);
    setView(root);
    // The gestures and the button keep these handlers, and the controller keeps the button and the
    // view. Strong references would form a cycle and the controller would never be freed.
    const std::weak_ptr<VLQSSnippetPreviewViewController> weak = self();
    auto *copyGesture = new ui::TapGesture(
        [weak](ui::GestureRecognizer &gesture) {
            if (const auto me = weak.lock())
                me->copyViaGesture(&gesture);
        },
        2);
    // In a Qt scroll area the pointer events arrive at the viewport, so the gestures are attached
    // there and not to the text view itself.
    copyGesture->attach(m_previewTextView->viewport());
    auto *menuGesture = new ui::LongPressGesture([weak](ui::GestureRecognizer &gesture) {
        if (const auto me = weak.lock())
            me->actionViaGesture(gesture);
    });
    menuGesture->attach(m_previewTextView->viewport());
    // Must be set before configurePreviewText puts the button in the toolbar, since the bar works
    // on a copy taken at that moment.
    m_actionBarButton.setOnTap([weak](const ui::BarButtonItem &) {
        if (const auto me = weak.lock())
            me->action(nullptr);
    });
}

void VLQSSnippetPreviewViewController::viewWillAppear(bool animated)
{
    configurePreviewText();
    ui::NavigationController *navigation = navigationController();
    // Remembered so that viewWillDisappear turns translucency back on only where it was on before.
    m_navBarWasTranslucent = navigation && navigation->navigationBar()->isTranslucent();
    if (m_navBarWasTranslucent)
        navigation->navigationBar()->setTranslucent(false);
    // Drops an earlier registration first, so that two appearances in a row do not leave two
    // observers refreshing the text.
    stopObserving();
    const std::weak_ptr<VLQSSnippetPreviewViewController> weak = self();
    m_observers.append(platform::NotificationCenter::defaultCenter().addObserver(
        VLQSDynamicTypeFontNotification, [weak](const platform::Notification &) {
            if (const auto me = weak.lock())
                me->configurePreviewText();
        }));
    ui::ViewController::viewWillAppear(animated);
}

void VLQSSnippetPreviewViewController::viewWillDisappear(bool animated)
{
    if (!m_presentAsPopover) {
        if (ui::NavigationController *navigation = navigationController(); navigation && m_navBarWasTranslucent)
            navigation->navigationBar()->setTranslucent(true);
        if (m_snippetEditorVC)
            m_snippetEditorVC->setPoppingBackFromPreview(true);
    }
    ui::ViewController::viewWillDisappear(animated);
    stopObserving();
}

// Clearing the list after removal makes a second call harmless, which viewWillDisappear and the
// destructor rely on.
void VLQSSnippetPreviewViewController::stopObserving()
{
    for (const auto token : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

// The menu.

void VLQSSnippetPreviewViewController::action(QObject *)
{
    if (m_presentAsPopover) {
        if (!m_snippetEditorVC) {
            QS_ASSERTION_FAILURE(QStringLiteral("Can't present action menu from a popover preview"));
            return;
        }
        // The menu hangs off the editor's own button once the popover has gone.
        bool formatted = false;
        QString plain;
        std::optional<platform::AttributedString> formattedText;
        // Read before the popover is dismissed: the block below captures the content and the
        // editor and needs nothing from this preview.
        const auto snippet = shownSnippet(&formatted, &plain, &formattedText);
        const auto editor = m_snippetEditorVC;
        const bool isNew = m_snippetUID == kNewSnippetUID;
        VLPopoverAndSheetManager::dismissPopoverOrSheet(
            true, [editor, snippet, isNew, plain, formattedText](const QString &) {
                platform::DispatchQueue::main().async([editor, snippet, isNew, plain, formattedText] {
                    VLQSSnippetActionHandler::Ptr handler;
                    // A stored snippet gets the snippet menu. A new one gets a text menu on the
                    // editor's content, formatted text preferred, and with no content at all no
                    // menu appears.
                    if (!isNew && snippet)
                        handler = VLQSSnippetActionHandler::snippetActionHandlerFor(snippet, editor);
                    else if (formattedText || !plain.isEmpty())
                        handler = VLQSSnippetActionHandler::textActionHandler(formattedText
                                ? VLQSSnippetActionHandler::Text(*formattedText)
                                : VLQSSnippetActionHandler::Text(plain),
                            editor);
                    if (handler)
                        handler->showFromBarButtonItem(editor->actionButton());
                });
            });
        return;
    }
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLQSSnippetActionHandler::Ptr handler;
    if (m_snippetUID == kNewSnippetUID) {
        if (!m_snippetEditorVC) {
            QS_ASSERTION_FAILURE(kNeedEditor);
            return;
        }
        QString plain;
        std::optional<platform::AttributedString> formatted;
        const bool seems = m_snippetEditorVC->contentString(&plain, &formatted);
        if (seems && formatted)
            handler = VLQSSnippetActionHandler::textActionHandler(*formatted, self());
        else if (!plain.isEmpty())
            handler = VLQSSnippetActionHandler::textActionHandler(plain, self());
    } else if (const auto snippet = previewSnippet()) {
        handler = VLQSSnippetActionHandler::snippetActionHandlerFor(snippet, self());
    }
    if (handler)
        handler->showFromBarButtonItem(m_actionBarButton);
}

void VLQSSnippetPreviewViewController::actionViaGesture(ui::GestureRecognizer &)
{
    if (m_actionBarButton.isEnabled())
        action(nullptr);
}

// Returns false while there is nothing to act on, which tells the caller that the gesture was not
// handled.
bool VLQSSnippetPreviewViewController::accessibilityPerformMagicTap()
{
    if (!m_actionBarButton.isEnabled())
        return false;
    action(nullptr);
    return true;
}

void VLQSSnippetPreviewViewController::done(QObject *)
{
    if (m_presentAsPopover)
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    else if (ui::NavigationController *navigation = navigationController())
        navigation->pop(true);
}

// Copying.

void VLQSSnippetPreviewViewController::copyViaGesture(ui::GestureRecognizer *)
{
    // The flag set below must be cleared on every way out. Failures clear it directly, and a
    // successful copyPlain clears it after a delay; a path that forgot would block copying for the
    // rest of this preview's life.
    if (!m_actionBarButton.isEnabled() || m_handlingCopyGesture)
        return;
    // Skipped in a popover, where the thing dismissed would be the preview itself.
    if (!m_presentAsPopover)
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    m_handlingCopyGesture = true;
    std::shared_ptr<VLQSSnippet> snippet;
    const bool isNew = m_snippetUID == kNewSnippetUID;
    bool formatted = false;
    QString plain;
    std::optional<platform::AttributedString> formattedText;
    if (isNew) {
        // The editor's content is expanded first, as the preview shows it and as the editor's own copy does.
        snippet = shownSnippet(&formatted, &plain, &formattedText);
    } else {
        snippet = previewSnippet();
    }
    const auto provider = snippet ? VLQSSnippetTextProvider::snippetTextProviderFor(snippet) : nullptr;
    if (!provider || !provider->placeholder()) {
        m_handlingCopyGesture = false;
        return;
    }
    if (provider->needsFill() && isNew) {
        // Not in the library, so no form can ask for its fields: they are copied by name, as shown.
        expandMacrosInPlain(plain, formattedText);
        copyPlain(formattedText ? formattedText->string() : plain, formatted ? formattedText : std::nullopt);
        return;
    }
    if (provider->needsFill()) {
        copyFilled(snippet);
        return;
    }
    const auto &text = *provider->placeholder();
    if (const auto *attributed = std::get_if<platform::AttributedString>(&text))
        copyPlain(attributed->string(), *attributed);
    else
        copyPlain(std::get<QString>(text), std::nullopt);
}

// Copies a stored snippet that has fields to fill: the form is presented, and once it ends the
// filled text is fetched and handed to copyPlain. Cancelling, a failed form and a failed fetch
// each release the copy flag without copying.
void VLQSSnippetPreviewViewController::copyFilled(const std::shared_ptr<VLQSSnippet> &snippet)
{
    const auto delegate = qsiphoneAppDelegate::shared();
    if (!delegate) {
        m_handlingCopyGesture = false;
        return;
    }
    QString uid;
    QString abbreviation;
    bool formatted = false;
    // The form takes plain values, so they are gathered in a single read block and the record is
    // not touched again.
    store()->read([&] {
        uid = snippet->UIDString();
        abbreviation = snippet->abbreviation();
        formatted = snippet->isFormattedSnippet();
        return 0;
    });
    const QVariantMap parameters {{QStringLiteral("snipUID"), uid}, {QStringLiteral("abrv"), abbreviation},
        {QStringLiteral("format"), formatted ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("x-source"), VLQSLocalizedString(QStringLiteral("Copy"))},
        {QStringLiteral("isQStouch"), QStringLiteral("1")}};
    // Held by the form's handlers until it ends: a popover preview is gone by then, and still copies.
    const auto me = self();
    const auto run = [delegate, parameters, me] {
        delegate->presentFillinWithParameters(
            parameters,
            [me](const std::optional<QVariantMap> &, bool cancelled) {
                if (cancelled) {
                    me->m_handlingCopyGesture = false;
                    return;
                }
                QString plain;
                std::optional<platform::AttributedString> filled;
                if (!VLQSDelegateController::fetchFillPBText(&plain, &filled, true, 0)) {
                    // Logged, never asserted: the copy is simply not made.
                    VLQSLog(QStringLiteral("SnippetPreview Copier could not fetch filled text"));
                    me->m_handlingCopyGesture = false;
                    return;
                }
                // The copy goes through the main queue because copyPlain may put up an overlay,
                // and Qt widgets may only be used on the main thread.
                platform::DispatchQueue::main().async([me, plain, filled] { me->copyPlain(plain, filled); });
            },
            [me](const platform::Error &) {
                VLQSLog(QStringLiteral("Fill for Preview Copy failed!"));
                me->m_handlingCopyGesture = false;
            });
    };
    if (m_presentAsPopover) {
        // The popover goes first; the form comes over the editor.
        m_handlingCopyGesture = false;
        VLPopoverAndSheetManager::dismissPopoverOrSheet(
            true, [run](const QString &) { platform::DispatchQueue::main().async(run); });
        return;
    }
    run();
}

// The last step of every copy made here. A failed copy releases the flag at once and shows no
// message, so the user can try again immediately.
void VLQSSnippetPreviewViewController::copyPlain(
    const QString &plain, const std::optional<platform::AttributedString> &formatted)
{
    if (!VLQSSnippetActionHandler::copyPlain(plain, formatted)) {
        m_handlingCopyGesture = false;
        return;
    }
    if (QWidget *root = view()) {
        ui::ProgressOverlay *overlay = ui::ProgressOverlay::show(*root, true);
        overlay->setMode(ui::ProgressOverlay::Mode::TextOnly);
        overlay->setLabel(VLQSLocalizedString(QStringLiteral("Copied")));
        overlay->hide(true, kCopiedSeconds);
    }
    const std::weak_ptr<VLQSSnippetPreviewViewController> weak = self();
    // Uses the same duration as the overlay, so gestures count again about when the message goes;
    // a constant of 1.5 would give 1500 ms. The weak reference keeps the timer from prolonging the
    // preview's life.
    platform::DispatchQueue::main().after(std::chrono::milliseconds(int(kCopiedSeconds * 1000)), [weak] {
        if (const auto me = weak.lock())
            me->m_handlingCopyGesture = false;
    });
}
