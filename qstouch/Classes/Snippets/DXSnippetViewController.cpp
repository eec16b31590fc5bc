/*
 * Runs the editor for one snippet, which it knows by UID: it shows the stored or new snippet,
 * notes what the user changes and writes it back. configureView fills the fields from the store,
 * the delegate calls raise flags, and saveSnippet compares on the main thread and queues the
 * change to the store. A new snippet gets its real UID on that queue, so the UID is locked and
 * actions needing the stored snippet save first and read afterwards. Conflict look-ups run on a
 * queue of their own and report back to the main thread. Notifications are observed from appearing
 * to disappearing.
 */
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"

#include "Platform/UI/kernel/SplitViewController.h"
#include "qstouch/Classes/Snippets/VLQSMoveSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetPreviewViewController.h"

#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Expansion/VLQSSnippetTextProvider.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSAttributedStringExtensions.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/AttributedStringCodec.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"
#include "Platform/UI/kernel/LongPressGesture.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <exception>

namespace {

// Marks a snippet that is not in the store yet. saveSnippet replaces it by the UID of the snippet
// it creates, and from then on isExistingUID holds for this editor.
const QString kNew = QStringLiteral("new");

// Runs in saveSnippet on the calling thread, after the look-up and before the change is queued, so
// a test can alter the store between the two. It is empty by default, so it must be tested before
// it is called.
std::function<void()> &beforeSaveChangeHook()
{
    static std::function<void()> hook;
    return hook;
}

// Rethrows the exception to find out its type. The pointer must not be null, which holds here
// because the callers pass std::current_exception() from inside a catch block.
QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QStringLiteral("std::exception, %1 (null)").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown, (null) (null)");
    }
}

// An empty UID means that nothing is selected and "new" means nothing is stored; neither can be
// looked up.
bool isExistingUID(const QString &uid)
{
    return !uid.isEmpty() && uid != kNew;
}

// What a save found on the main thread and hands to its change on the access queue.
struct SaveRequest
{
    QString uid;
    QString groupUID;
    QString abbreviation;
    QString content;
    // Without a value the content is written as plain text.
    std::optional<platform::AttributedString> formatted;
    // Can be true while formatted has no value, for instance when formatting is not allowed or
    // copying the text threw. Code that needs the rich text must therefore test both.
    bool seems = false;
    bool javaScript = false;
    // 0 is plain, 1 formatted and 4 JavaScript; a snippet of another type keeps the one it has.
    quint32 newType = 0;
    bool contentChanged = false;
    bool typeChanged = false;
    bool abbreviationChanged = false;
    QString label;
};

} // namespace

// The three bar buttons are members because configureView puts the same ones into each toolbar it
// builds. They do nothing until viewDidLoad gives them their taps.
DXSnippetViewController::DXSnippetViewController(const QString &nibName)
    : m_nibName(nibName)
{
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) { toggleViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *) { doneViaKeyCommand(); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    m_actionButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Action);
    m_actionButton.setAccessibilityLabel(QStringLiteral("Share"));
    m_previewBarButton = ui::BarButtonItem(QStringLiteral("Preview"));
    m_previewBarButton.setAccessibilityLabel(QStringLiteral("Preview"));
    m_organizeBarButton = ui::BarButtonItem(QStringLiteral("Move"));
    m_organizeBarButton.setAccessibilityLabel(QStringLiteral("Move"));
}

// A controller destroyed while on screen has had no viewDidDisappear, so its observers are removed
// here.
DXSnippetViewController::~DXSnippetViewController()
{
    stopObserving();
}

// Works only once a shared_ptr owns the controller, so it must not be called from the constructor
// or the destructor.
std::shared_ptr<DXSnippetViewController> DXSnippetViewController::self()
{
    return std::static_pointer_cast<DXSnippetViewController>(shared_from_this());
}

// The lock is needed because saveSnippet sets the UID of a new snippet on the store's queue while
// the main thread may be reading it. The copy returned is made under the lock.
QString DXSnippetViewController::uuidString() const
{
    std::lock_guard lock(m_uuidLock);
    return m_uuidString;
}

void DXSnippetViewController::setUuidString(const QString &uuid)
{
    std::lock_guard lock(m_uuidLock);
    m_uuidString = uuid;
}

void DXSnippetViewController::setBeforeSaveChangeForTesting(std::function<void()> hook)
{
    beforeSaveChangeHook() = std::move(hook);
}

void DXSnippetViewController::loadView()
{
    // Frames with autoresizing, as an interface file lays them out, so that the phone's arrangement for the
    // orientation and the keyboard's shortening can move them. Portrait: the abbreviation's caption strip, the
    // field below it, the content's caption strip, the content.
    using Mask = ui::Autoresizing;
    // A design size, which the masks stretch to the real one. From the top: strip 0 to 30, field
    // 32 to 64, content caption 66 to 92, content 93 to 600.
    constexpr int width = 390, height = 600;
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    root->resize(width, height);
    // Set first: the autoresizing of the children then runs before the arrangement on each resize.
    setView(root);

    m_abrvLabelHolderView = new QWidget(root);
    m_abrvLabelHolderView->setGeometry(0, 0, width, 30);
    ui::setAutoresizingMask(*m_abrvLabelHolderView, Mask::FlexibleWidth);
    m_abbreviationLabel = new QLabel(QStringLiteral("Abbreviation:"), m_abrvLabelHolderView);
    m_abbreviationLabel->setGeometry(6, 3, m_abbreviationLabel->sizeHint().width(), 24);
    m_conflictButton = new QPushButton(m_abrvLabelHolderView);
    m_conflictButton->setFlat(true);
    m_conflictButton->setIconSize(QSize(22, 22));
    // Puts the button 6 from the right edge, at x 390 - 6 - 28 = 356. The flexible left margin
    // keeps that distance as the strip grows wider.
    m_conflictButton->setGeometry(width - 6 - 28, 1, 28, 28);
    ui::setAutoresizingMask(*m_conflictButton, Mask::FlexibleLeftMargin);
    m_conflictButton->setAccessibleName(QStringLiteral("Conflicts"));
    m_conflictButton->setHidden(true);
    QObject::connect(m_conflictButton, &QPushButton::clicked, this, [this] { showConflicts(); });

    m_abbreviationField = new ui::TextField(root);
    m_abbreviationField->setGeometry(4, 32, width - 8, 32);
    ui::setAutoresizingMask(*m_abbreviationField, Mask::FlexibleWidth);
    m_abbreviationField->setAccessibleName(QStringLiteral("Abbreviation"));

    m_labelHolderView = new QWidget(root);
    m_labelHolderView->setGeometry(0, 66, width, 26);
    ui::setAutoresizingMask(*m_labelHolderView, Mask::FlexibleWidth);
    // The parent of this label matters beyond layout: viewWillLayoutSubviews reads it to tell
    // which phone arrangement is in force.
    m_contentLabel = new QLabel(m_labelHolderView);
    m_contentLabel->setGeometry(6, 1, 200, 24);

    m_contentView = new VLQSInspectableTextView(root);
    m_contentView->setGeometry(0, 93, width, height - 93);
    ui::setAutoresizingMask(*m_contentView, Mask::FlexibleWidth | Mask::FlexibleHeight);
    m_contentView->setAccessibleName(QStringLiteral("Content"));
    // The window offers no undo manager of its own; the editor's fields share this one.
    auto *undo = new ui::UndoManager(root);
    m_contentView->setUndoManager(undo);
    m_abbreviationField->setUndoManager(undo);

    // Quick copy by a double click on the content's caption, the menu by a long press there.
    const QPointer<DXSnippetViewController> guard(this);
    auto *copyGesture = new ui::TapGesture(
        [guard](ui::GestureRecognizer &) {
            if (guard)
                guard->copyViaGesture();
        },
        2);
    copyGesture->attach(m_labelHolderView);
    auto *menuGesture = new ui::LongPressGesture([guard](ui::GestureRecognizer &gesture) {
        // A long press goes through several states; acting on Began alone opens the menu once for
        // each press.
        if (guard && gesture.state() == ui::GestureState::Began)
            guard->actionViaGesture();
    });
    // The press is taken by the abbreviation's strip, which stays in view in both phone
    // arrangements, while the content's caption strip is moved out of sight in landscape.
    menuGesture->attach(m_abrvLabelHolderView);
}

void DXSnippetViewController::setContentTop(int top)
{
    // The bottom stays where it is.
    const QRect frame = ui::frame(*m_contentView);
    // QRect::bottom() is the last row inside, so the height needs the added 1. A frame from 93 to
    // 600 given the top 34 becomes 599 + 1 - 34 = 566 high.
    ui::setFrame(*m_contentView, QRect(frame.x(), top, frame.width(), frame.bottom() + 1 - top));
}

// Switches the phone between two arrangements. Portrait stacks the abbreviation field and the
// content's caption below the strip; landscape moves both into the strip to leave more height for
// the content. The tablet keeps the arrangement of loadView, and a layout before the views exist
// does nothing.
void DXSnippetViewController::viewWillLayoutSubviews()
{
    ui::ViewController::viewWillLayoutSubviews();
    if (DeviceIsPad() || !m_contentLabel)
        return;
    const QRect bounds = ui::bounds(*view());
    const int right = bounds.right() + 1;
    const bool portrait = ui::Screen::orientationFor(bounds.size()) == ui::Screen::Orientation::Portrait;
    // The label's parent records the current arrangement. Only a mismatch with the orientation
    // moves anything, so repeated layout passes change nothing and the strip's height step is not
    // added twice.
    const bool labelInStrip = m_contentLabel->parentWidget() == m_labelHolderView;
    // Works by difference, so the two branches must undo each other: the strip goes from 30 to 33
    // for landscape and back to 30.
    auto resizeStrip = [this](int delta) {
        QRect strip = ui::frame(*m_abrvLabelHolderView);
        strip.setHeight(strip.height() + delta);
        ui::setFrame(*m_abrvLabelHolderView, strip);
    };
    if (portrait && !labelInStrip) {
        resizeStrip(-3);
        QRect holder = ui::frame(*m_labelHolderView);
        holder.moveLeft(0);
        ui::setFrame(*m_labelHolderView, holder);
        m_contentLabel->setParent(m_labelHolderView);
        m_contentLabel->move(6, 1);
        // In Qt setParent hides the widget, so the label and the field need show() after each move
        // to another parent.
        m_contentLabel->show();
        m_conflictButton->move(right - 6 - m_conflictButton->width(), m_conflictButton->y());
        const QRect strip = ui::frame(*m_abrvLabelHolderView);
        m_abbreviationField->setParent(view());
        // With the strip back at 30 high, the field sits at y 29 + 1 + 2 = 32, as loadView placed
        // it, with a margin of 4 on each side.
        ui::setFrame(*m_abbreviationField, QRect(4, strip.bottom() + 1 + 2, right - 8, m_abbreviationField->height()));
        ui::setAutoresizingMask(*m_abbreviationField, ui::Autoresizing::FlexibleWidth);
        m_abbreviationField->show();
        setContentTop(ui::frame(*m_labelHolderView).bottom() + 1 + 1);
    } else if (!portrait && labelInStrip) {
        resizeStrip(3);
        m_contentLabel->setParent(nullptr);
        QRect holder = ui::frame(*m_labelHolderView);
        // Parks the caption strip just outside the left edge: one that is 700 wide goes to x -701.
        // Its hidden flag is left alone, since showPlaceholderImage sets that.
        holder.moveLeft(-1 - holder.width());
        ui::setFrame(*m_labelHolderView, holder);
        const QRect stripBounds = ui::bounds(*m_abrvLabelHolderView);
        m_contentLabel->setParent(m_abrvLabelHolderView);
        // The strip is filled from the right, each piece placed by the one before. In a strip 700
        // wide a caption 200 wide goes to x 499, the 28 wide button to 469, and the field ends at
        // 467.
        m_contentLabel->move(stripBounds.right() + 1 - m_contentLabel->width() - 1, 1);
        m_contentLabel->show();
        m_conflictButton->move(m_contentLabel->x() - 2 - m_conflictButton->width(), m_conflictButton->y());
        const int fieldX = ui::frame(*m_abbreviationLabel).right() + 1 + 1;
        m_abbreviationField->setParent(m_abrvLabelHolderView);
        // Inside the strip the field's width follows from its neighbours, so it must not also
        // stretch with its parent.
        ui::setAutoresizingMask(*m_abbreviationField, ui::Autoresizing::None);
        ui::setFrame(
            *m_abbreviationField, QRect(fieldX, 1, m_conflictButton->x() - fieldX - 2, m_abbreviationField->height()));
        m_abbreviationField->show();
        setContentTop(ui::frame(*m_abrvLabelHolderView).bottom() + 1 + 1);
    }
}

// Both tokens join m_observers, so stopObserving removes them with the others. The guard makes a
// notification delivered after the controller's end do nothing.
void DXSnippetViewController::registerForKeyboardNotifications()
{
    const QPointer<DXSnippetViewController> guard(this);
    auto &center = platform::NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(ui::kKeyboardDidShow, [guard](const platform::Notification &note) {
        if (guard)
            guard->keyboardWasShown(note.userInfo);
    }));
    m_observers.append(center.addObserver(ui::kKeyboardDidHide, [guard](const platform::Notification &note) {
        if (guard)
            guard->keyboardWasHidden(note.userInfo);
    }));
}

// Shortens the content by the height the keyboard covers and scrolls the selection back into view.
// m_keyboardShown is set just when something was shortened, so a second notification does not
// shorten again and keyboardWasHidden knows whether there is anything to undo.
void DXSnippetViewController::keyboardWasShown(const QVariantMap &userInfo)
{
    if (m_keyboardShown || !m_contentView)
        return;
    if (DeviceIsPad()) {
        // The keyboard of a screen over the split view is not this editor's, unless it sits in that screen.
        const auto appDelegate = qsiphoneAppDelegate::shared();
        const auto split = appDelegate ? appDelegate->splitViewController() : nullptr;
        if (split && split->presentedViewController() && !navigationController())
            return;
    }
    // Screen coordinates to the window's, then to this view's.
    const QRect keyboard = userInfo.value(ui::kKeyboardFrameEnd).toRectF().toAlignedRect();
    QWidget *window = m_contentView->window();
    const QRect inWindow(window->mapFromGlobal(keyboard.topLeft()), keyboard.size());
    const QRect inView(view()->mapFrom(window, inWindow.topLeft()), inWindow.size());
    const QRect frame = ui::frame(*m_contentView);
    // For content from 93 to 600 and a keyboard whose top is at 400, 200 are covered and the
    // height drops from 507 to 307. A keyboard that does not reach the content gives an empty
    // rectangle, and the method returns with the flag still false.
    const QRect covered = frame.intersected(inView);
    if (covered.height() <= 0)
        return;
    const QRect shortened(frame.x(), frame.y(), frame.width(), frame.height() - covered.height());
    const double duration = userInfo.value(ui::kKeyboardAnimationDuration).toDouble();
    // The animation's callbacks may run after the text view is gone, so they hold a guarded
    // pointer. The scrolling waits for the completion, when the frame has its final height.
    const QPointer<VLQSInspectableTextView> content(m_contentView);
    if (duration > 0) {
        ui::Animations::animate(
            duration, 0, ui::Animations::Option::BeginFromCurrentState | ui::Animations::Option::AllowAnimatedContent,
            [content, shortened] {
                if (content)
                    ui::setFrame(*content, shortened);
            },
            [content](bool) {
                if (content)
                    content->scrollRangeToVisible(content->selectedRange());
            });
    } else {
        ui::setFrame(*m_contentView, shortened);
        m_contentView->scrollRangeToVisible(m_contentView->selectedRange());
    }
    m_keyboardShown = true;
}

void DXSnippetViewController::keyboardWasHidden(const QVariantMap &userInfo)
{
    if (!m_keyboardShown || !m_contentView)
        return;
    const QRect bounds = ui::bounds(*view());
    const QRect frame = ui::frame(*m_contentView);
    // The content is stretched to the view's present bottom and not to a remembered height, so a
    // rotation in between does no harm. In a view 600 high, content at 93 becomes 507 high again.
    // If it already reaches the bottom, just the flag is cleared.
    if (bounds.bottom() > frame.bottom()) {
        const QRect restored(frame.x(), frame.y(), frame.width(), bounds.bottom() + 1 - frame.y());
        const double duration = userInfo.value(ui::kKeyboardAnimationDuration).toDouble();
        const QPointer<VLQSInspectableTextView> content(m_contentView);
        if (duration > 0) {
            ui::Animations::animate(duration, 0,
                ui::Animations::Option::BeginFromCurrentState | ui::Animations::Option::AllowAnimatedContent,
                [content, restored] {
                    if (content)
                        ui::setFrame(*content, restored);
                });
        } else {
            ui::setFrame(*m_contentView, restored);
        }
    }
    m_keyboardShown = false;
}

void DXSnippetViewController::viewDidLoad()
{
    if (!DeviceIsPad())
        navigationItem().setRightBarButtonItem(editButtonItem());
    m_allowFormatting = VLQSSnippet::OSAllowsFormatting();
    // The text is emptied before the typing attributes are read, so that they are the view's own
    // defaults. They become the style for plain content and the measure for
    // normalizeParagraphStylesIn.
    m_contentView->setText(QString());
    m_defaultTextStyle = m_contentView->typingAttributes();
    m_contentView->setAllowsEditingTextAttributes(true);
    // The delegates are handed over as weak pointers, so the text views do not keep their own
    // controller alive.
    const auto me = self();
    m_abbreviationField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(me));
    m_contentView->setDelegate(std::weak_ptr<ui::TextViewDelegate>(me));
    m_contentView->setFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher>(me));
    m_contentView->setAllowInsertMenu(true);
    m_hasEnteredEditMode = false;
    const QPointer<DXSnippetViewController> guard(this);
    m_actionButton.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->showSnippetActionMenu(nullptr);
    });
    m_previewBarButton.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->preview();
    });
    m_organizeBarButton.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->organize();
    });
    ui::ViewController::viewDidLoad();
    // The tablet's detail editor is shown by its list, not by appearing.
    updateSelectedSnippet();
}

// Calling view() first loads the view if need be; until then the member is null. contentView() and
// contentLabel() do the same.
ui::TextField *DXSnippetViewController::abbreviationField()
{
    view();
    return m_abbreviationField;
}

VLQSInspectableTextView *DXSnippetViewController::contentView()
{
    view();
    return m_contentView;
}

// Unlike the accessors around it, this one does not load the view, so it returns null before
// loadView has run.
QPushButton *DXSnippetViewController::conflictButton() const
{
    return m_conflictButton;
}

QLabel *DXSnippetViewController::contentLabel()
{
    view();
    return m_contentLabel;
}

// True while the content gives up the focus only because a popover opens over it. Leaving the
// focus then does not count as the end of editing, and the saves tied to that are skipped.
bool DXSnippetViewController::isGivingUpFocusForPopover() const
{
    return m_contentView && m_contentView->resigningToDisplayPopover();
}

// Decides whether the fields are loaded again from the store. Coming back from the preview or an
// insertion keeps the text on screen, and so does the phone while a selection is remembered for a
// popover. Otherwise configureView replaces it. Afterwards the observers are set up afresh.
void DXSnippetViewController::viewWillAppear(bool animated)
{
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->becomeFirstResponder();
    });
    if (m_poppingBackFromPreview) {
        setTitle(m_savedTitle);
    } else if (m_poppingBackFromInsert) {
        // Only the appearance right after an insertion keeps the unsaved text; later ones reload again.
        m_poppingBackFromInsert = false;
    } else if (DeviceIsPad() || m_contentView->postPopoverSelRange().location == platform::Range::NotFound) {
        // The text is about to be replaced by the stored one, so typing from before must no longer
        // count as an unsaved change.
        m_contentTypingChangesSinceSave = false;
        configureView();
    }
    // Both flags stand for one round trip. If the cancel flag stayed set, the saves that test it
    // would be skipped in this appearance too.
    m_cancelling = false;
    m_poppingBackFromPreview = false;

    // An appearance is not sure to follow a disappearance; without this the observers would be
    // registered twice.
    stopObserving();
    auto &center = platform::NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(VLQSDynamicTypeFontNotification, [guard](const platform::Notification &) {
        if (guard)
            guard->updateDefaultFont();
    }));
    // The text size may have changed while the editor was off screen and not observing.
    updateDefaultFont();
    if (DeviceIsPad())
        setEditing(false, false);
    m_observers.append(
        center.addObserver(VLQSSnippetsUpdatedNotification, [guard](const platform::Notification &notification) {
            if (guard)
                guard->snippetsUpdated(notification.userInfo);
        }));
    m_observers.append(center.addObserver(VLQSAppResigningNotification, [guard](const platform::Notification &) {
        if (guard)
            guard->appWillResignActive();
    }));
    registerForKeyboardNotifications();
    ui::ViewController::viewWillAppear(animated);
}

// On the phone leaving the editor stores the snippet, a new one included. On the tablet a new
// snippet needs Done, and a cancelled edit is dropped. If setEditing has already queued a save,
// the second call looks up behind it and compares with its result.
void DXSnippetViewController::viewWillDisappear(bool animated)
{
    setEditing(false, false);
    if (!isGivingUpFocusForPopover() && (!DeviceIsPad() || (!m_newSnippet && !m_cancelling)))
        saveSnippet();
    ui::ViewController::viewWillDisappear(animated);
}

void DXSnippetViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    stopObserving();
}

void DXSnippetViewController::stopObserving()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const auto token : std::as_const(m_observers))
        center.removeObserver(token);
    // Clearing the list makes a second call harmless, as happens when the destructor follows
    // viewDidDisappear.
    m_observers.clear();
}

void DXSnippetViewController::appWillResignActive()
{
    // A new snippet on the tablet still waits for Done or Cancel, so going inactive must not
    // decide for the user.
    if (m_newSnippet && DeviceIsPad())
        return;
    saveSnippet();
    // Notifications arrive a turn late: when the application has gone to the background meanwhile, its write has
    // already started without this edit, which would wait for the save timer and be lost if the process ends.
    if (ui::Application::shared().state() == ui::Application::State::Background) {
        auto store = VLQSSnippetsController::snippetsController();
        // saveSnippet merely queues its change. The wait lets that change reach the store before
        // the write starts; the other way round the write could go out without it.
        store->waitForQueuedWork();
        store->saveNowIfTimedSaveOutstandingThen({});
    }
}

// On the phone the editor takes the key commands itself. On the tablet setEditing hands them to
// the snippet list instead.
bool DXSnippetViewController::canBecomeFirstResponder() const
{
    return !DeviceIsPad();
}

// Before the view is loaded there is nothing to fill; viewDidLoad calls this again, so a UID set
// early still gets shown.
void DXSnippetViewController::updateSelectedSnippet()
{
    if (isViewLoaded())
        configureView();
}

// Starting to edit puts the focus into the content. Ending it saves and gives the focus up, but
// just when editing was really on, so the many calls with false from configureView and the
// appearance methods cost little. On the tablet each call with false passes the focus to the list.
void DXSnippetViewController::setEditing(bool editing, bool animated)
{
    // Read before the base class runs, because that changes the value.
    const bool wasEditing = isEditing();
    ui::ViewController::setEditing(editing, animated);
    if (editing) {
        m_hasEnteredEditMode = true;
        becomeFirstResponder();
        if (m_contentView)
            m_contentView->becomeFirstResponder();
        return;
    }
    if (wasEditing) {
        if (!m_newSnippet && !m_cancelling && !isGivingUpFocusForPopover())
            saveSnippet();
        if (m_contentView && m_contentView->isFirstResponder())
            m_contentView->resignFirstResponder();
        else if (m_abbreviationField && m_abbreviationField->isFirstResponder())
            m_abbreviationField->resignFirstResponder();
        else if (m_contentView)
            m_contentView->resignFirstResponder();
    }
    if (DeviceIsPad()) {
        if (const auto list = m_snippetListViewController.lock())
            list->becomeFirstResponder();
    }
}

void DXSnippetViewController::cancel()
{
    // Set before the dismissal, since viewWillDisappear reads it to decide about saving. It holds
    // until the next viewWillAppear.
    m_cancelling = true;
    if (ui::NavigationController *navigation = navigationController();
        navigation && navigation->presentingViewController())
        navigation->dismiss(true);
}

void DXSnippetViewController::save()
{
    // The save has to be made here: on the tablet viewWillDisappear passes over a snippet that is
    // still new.
    saveSnippet();
    if (ui::NavigationController *navigation = navigationController();
        navigation && navigation->presentingViewController())
        navigation->dismiss(true);
}

void DXSnippetViewController::didBeginEditing(ui::TextView &)
{
    // The base class is called directly because the content already has the focus and the override
    // would ask for it again. m_hasEnteredEditMode must be set all the same, as saveSnippet finds
    // no change of content without it.
    ui::ViewController::setEditing(true, false);
    m_hasEnteredEditMode = true;
}

void DXSnippetViewController::didEndEditing(ui::TextView &)
{
    // On the phone a popover took the focus. Nothing is saved, and the flag is dropped 300 ms
    // later, so the steps of the change of focus in between still see it.
    if (isGivingUpFocusForPopover() && !DeviceIsPad()) {
        const QPointer<VLQSInspectableTextView> view(m_contentView);
        platform::DispatchQueue::main().after(std::chrono::milliseconds(300), [view] {
            if (view)
                view->setResigningToDisplayPopover(false);
        });
        return;
    }
    if (!m_newSnippet && !m_cancelling)
        saveSnippet();
}

// The flag is raised at once, so that a save in the same turn sees the change. The conflict check
// and the labels follow a turn later, when the text view is done with the edit.
void DXSnippetViewController::didChange(ui::TextView &)
{
    m_contentTypingChangesSinceSave = true;
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (!guard || !guard->m_contentView)
            return;
        guard->possiblyAsynchronouslyUpdateConflictState();
        guard->updateContentLabelState();
        // The bar is laid out again only when the share button changes.
        const bool enabled = !guard->m_contentView->text().isEmpty();
        if (enabled != guard->m_actionButton.isEnabled()) {
            guard->m_actionButton.setEnabled(enabled);
            guard->setToolbarItems(guard->toolbarItems());
        }
    });
}

bool DXSnippetViewController::shouldChangeCharacters(ui::TextField &, const platform::Range &, const QString &)
{
    const QPointer<DXSnippetViewController> guard(this);
    // This delegate call comes before the field takes the new characters. The delay of 20 ms lets
    // the conflict check read the text as it is after the keystroke.
    platform::DispatchQueue::main().after(std::chrono::milliseconds(20), [guard] {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        if (guard)
            guard->possiblyAsynchronouslyUpdateConflictState();
    });
    return true;
}

void DXSnippetViewController::didBeginEditing(ui::TextField &)
{
    // The base class is called directly: the override would move the focus from the abbreviation
    // to the content. m_hasEnteredEditMode is left alone, so editing the abbreviation by itself
    // does not make saveSnippet judge the content or its type anew.
    ui::ViewController::setEditing(true, false);
}

void DXSnippetViewController::didEndEditing(ui::TextField &)
{
    // A snippet that is still new is not stored just because the focus leaves the abbreviation.
    if (!m_newSnippet)
        saveSnippet();
}

void DXSnippetViewController::textViewFormatDidChange(bool)
{
    // A change of format leaves the characters as they were, so without the flag saveSnippet would
    // not compare the content at all.
    m_contentTypingChangesSinceSave = true;
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->updateContentLabelState();
    });
}

// Switches between text and script. Turning the script on drops the formatting and rewrites the
// text; turning it off leaves the characters as they stand. The new state reaches the store with
// the next save, as type 4 or as the type judged from the text.
void DXSnippetViewController::toggleJavaScript(QObject *)
{
    m_isJavaScriptSnippet = !m_isJavaScriptSnippet;
    m_contentTypingChangesSinceSave = true;
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (!guard)
            return;
        guard->m_contentView->setAllowsEditingTextAttributes(!guard->m_isJavaScriptSnippet);
        guard->updateContentLabelState();
    });
    if (!m_isJavaScriptSnippet)
        return;
    m_contentView->removeAllFormatting(this);
    const QString text = m_contentView->text();
    // Text of nothing but spaces and line ends counts as empty and gets the sample script; other
    // text is turned into a script by VLQSSnippet.
    if (VLQSTrimmedByWhitespaceNewlineEnter(text).isEmpty()) {
        m_contentView->setText(
            QStringLiteral("// Use the Quillspinner object to appendOutput() or adjust date and time,\n"
                           "// or just use the final statement as the snippet's expansion value, e.g.\n"
                           "\"Java\" + \"Script\" + \" result\";"));
    } else {
        m_contentView->setText(VLQSSnippet::javaScriptSnippetFor(text));
    }
}

// The order matters: a script is named as such whatever its text looks like. Where formatting is
// not allowed, a plain text snippet leaves the kind empty, and the untranslated label reads
// "Content: ()".
void DXSnippetViewController::updateContentLabelState()
{
    QString kind;
    if (m_isJavaScriptSnippet)
        kind = QStringLiteral("JavaScript");
    else if (m_isOtherTypeScriptSnippet)
        kind = QStringLiteral("Non-iOS Script");
    else if (m_allowFormatting)
        kind
            = m_contentView->looksFormattedComparedToDefaults() ? QStringLiteral("Formatted") : QStringLiteral("Plain");
    m_contentLabel->setText(VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Content: (%@)")), {kind}));
}

// Switches between the editor and an empty pane. The enabled and editable states set here are a
// first guess: configureView narrows them afterwards by the snippet's type and by whether its
// group can be written.
void DXSnippetViewController::showPlaceholderImage(bool placeholder)
{
    m_abbreviationField->setEnabled(!placeholder);
    m_contentView->setEditable(!placeholder);
    for (QWidget *widget : {static_cast<QWidget *>(m_contentView), m_abrvLabelHolderView.data(),
             m_labelHolderView.data(), static_cast<QWidget *>(m_contentLabel),
             static_cast<QWidget *>(m_abbreviationField), static_cast<QWidget *>(m_abbreviationLabel)})
        widget->setHidden(placeholder);
    // The button is hidden with the rest but not brought back with it, because whether it shows
    // depends on the conflict state.
    if (placeholder)
        m_conflictButton->setHidden(true);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, placeholder ? QColor(239, 239, 244) : QColor(Qt::white));
    view()->setPalette(palette);
}

// Gives every run the view's default paragraph style and keeps its other attributes. Display and
// comparison in saveSnippet both go through it, so a mere difference in paragraph style does not
// count as an edit. Without a default style the string stays as it is.
void DXSnippetViewController::normalizeParagraphStylesIn(platform::AttributedString &string) const
{
    const QVariant defaultStyle = m_defaultTextStyle.value(platform::AttributeName::ParagraphStyle);
    if (!defaultStyle.isValid())
        return;
    const auto style = defaultStyle.value<platform::ParagraphStyle>();
    VLQSAttributedStringExtensions::VLmutateRanges(
        string,
        [&style, &defaultStyle](platform::AttributedString &text, const QVariantMap &attributes, platform::Range,
            platform::Range runRange, bool *edited, void *) -> std::optional<platform::AttributedString> {
            const QVariant own = attributes.value(platform::AttributeName::ParagraphStyle);
            if (own.isValid()
                && VLQSAttributedStringExtensions::areParagraphStylesEqual(
                    own.value<platform::ParagraphStyle>(), style))
                return std::nullopt;
            if (edited)
                *edited = true;
            // setAttributes replaces the whole set, so the run's own attributes are copied and
            // just the style is exchanged.
            QVariantMap changed = attributes;
            changed.insert(platform::AttributeName::ParagraphStyle, defaultStyle);
            text.setAttributes(changed, runRange);
            return std::nullopt;
        },
        std::nullopt, nullptr);
}

// Takes over the application's current body font. The default style and the typing attributes
// change even when the editor is empty; existing text is touched just when there was a previous
// font of another size.
void DXSnippetViewController::updateDefaultFont()
{
    const auto appDelegate = qsiphoneAppDelegate::shared();
    if (!appDelegate || !appDelegate->defaultBodyFont() || !m_contentView)
        return;
    const ui::Font font = *appDelegate->defaultBodyFont();
    m_defaultTextStyle.insert(platform::AttributeName::Font, QVariant::fromValue(font.toPlatformFont()));
    m_contentView->setTypingAttributes(m_defaultTextStyle);
    const auto &previous = appDelegate->previousBodyFont();
    if (!previous || m_contentView->text().isEmpty() || font.pointSize() == previous->pointSize())
        return;
    // Only text in the old body font follows the new text size; other fonts were chosen by the user.
    m_contentView->followBodyFontChange(previous->toPlatformFont(), font.toPlatformFont());
}

// Fills the whole screen from the store for the current UID and group: fields, state of the type,
// conflict button, toolbar and title. It can be run again at any time, but it replaces what the
// fields hold, so unsaved text must be stored or given up before.
void DXSnippetViewController::configureView()
{
    view();
    const bool pad = DeviceIsPad();
    const QString uid = uuidString();
    const bool isNew = uid == kNew;
    bool placeholder = pad && uid.isNull() && !m_newSnippet;
    auto store = VLQSSnippetsController::snippetsController();
    std::shared_ptr<VLQSSnippetGroup> group;
    std::shared_ptr<VLQSSnippet> snippet;
    // Both look-ups share one read, so the group and the snippet come from the same state of the
    // store.
    store->read([&] {
        group = store->groupByUUID(m_groupUIDString);
        if (isExistingUID(uid))
            snippet = store->snippetByUUID(uid);
    });
    // A UID that the store no longer knows, such as that of a deleted snippet, ends at the
    // placeholder as well, on the phone too.
    if (!snippet && !isNew)
        placeholder = true;
    showPlaceholderImage(placeholder);

    if (snippet) {
        m_abbreviationField->setText(snippet->abbreviation());
        const quint32 type = snippet->snippetType();
        // Types 0 and 1 are plain and formatted text and 4 is JavaScript. The rest are scripts
        // that are shown but cannot be edited here.
        m_isJavaScriptSnippet = type == 4;
        m_isOtherTypeScriptSnippet = type != 0 && type != 1 && type != 4;
        platform::AttributedString content;
        if (const auto formatted = snippet->isFormattedSnippet() ? snippet->formattedSnippetReplacement() : nullptr) {
            content = *formatted;
            normalizeParagraphStylesIn(content);
        } else {
            // Must come before the content is built, because the plain text takes its font from
            // m_defaultTextStyle.
            updateDefaultFont();
            content = platform::AttributedString(
                snippet->plainSnippetReplacementSimplifying(1).value_or(QString()), m_defaultTextStyle);
        }
        m_contentView->setAllowsEditingTextAttributes(!m_isJavaScriptSnippet);
        m_contentView->setAttributedText(content);
        m_actionButton.setEnabled(content.length() > 0);
        updateContentLabelState();
        m_contentView->setEditable(!m_isOtherTypeScriptSnippet);
        updateConflictButtonState(snippet);
    } else if (isNew) {
        m_abbreviationField->setText(QString());
        m_isJavaScriptSnippet = false;
        m_isOtherTypeScriptSnippet = false;
        m_contentView->setEditable(true);
        m_contentView->setAllowsEditingTextAttributes(true);
        m_contentView->setAttributedText(platform::AttributedString(QString(), m_defaultTextStyle));
        updateContentLabelState();
        m_actionButton.setEnabled(false);
        m_conflictButton->setHidden(true);
        m_conflictState = ConflictState::None;
        const QPointer<ui::TextField> field(m_abbreviationField);
        // Waits a turn because the setEditing call at the end of this method can take the focus
        // away again.
        platform::DispatchQueue::main().async([field] {
            if (field)
                field->becomeFirstResponder();
        });
    }

    const ui::BarButtonItem flexible(ui::BarButtonItem::SystemItem::FlexibleSpace);
    const QPointer<DXSnippetViewController> guard(this);
    auto cancelItem = ui::BarButtonItem(QStringLiteral("Cancel"));
    cancelItem.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->cancel();
    });
    auto doneItem = ui::BarButtonItem(QStringLiteral("Done"));
    doneItem.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->save();
    });
    ui::NavigationController *navigation = navigationController();
    if (group) {
        const bool writable = group->writable();
        m_abbreviationField->setEnabled(writable);
        // The test keeps a writable group from making a script editable that was locked above for
        // its type.
        if (!m_isOtherTypeScriptSnippet)
            m_contentView->setEditable(writable);
        if (!writable && !pad) {
            ui::BarButtonItem lock(QStringLiteral("Locked"));
            lock.setImage(QIcon(QStringLiteral(":/images/IconLock.png")));
            lock.setAccessibilityLabel(QStringLiteral("Locked"));
            lock.setEnabled(false);
            navigationItem().setRightBarButtonItem(lock, false);
        }
        if (navigation && navigation->isToolbarHidden())
            navigation->setToolbarHidden(false, true);
        // Move is offered just for a stored snippet in a writable group; a new one has nothing to
        // move yet.
        if (m_newSnippet)
            setToolbarItems({m_actionButton, flexible, m_previewBarButton}, true);
        else if (writable)
            setToolbarItems({m_actionButton, flexible, m_organizeBarButton, flexible, m_previewBarButton}, true);
        else
            setToolbarItems({m_actionButton, flexible, m_previewBarButton}, true);
        if (pad) {
            setTitle(m_newSnippet ? QStringLiteral("Add Snippet")
                                  : (writable ? QStringLiteral("Edit Snippet") : QStringLiteral("Snippet")));
            // Passing no value removes the Cancel and Done buttons left from an earlier new
            // snippet, since the tablet uses one editor for what its list selects.
            navigationItem().setLeftBarButtonItem(
                m_newSnippet ? std::optional<ui::BarButtonItem>(cancelItem) : std::nullopt);
            navigationItem().setRightBarButtonItem(
                m_newSnippet ? std::optional<ui::BarButtonItem>(doneItem) : std::nullopt);
        }
    } else if (pad) {
        // Without a group the tablet shows either the empty pane, with title, buttons and toolbar
        // gone, or a new snippet, which can be previewed, cancelled or finished.
        if (placeholder) {
            setTitle(QString());
            navigationItem().setLeftBarButtonItem(std::nullopt);
            navigationItem().setRightBarButtonItem(std::nullopt);
            if (navigation && !navigation->isToolbarHidden())
                navigation->setToolbarHidden(true, true);
        } else {
            navigationItem().setLeftBarButtonItem(cancelItem);
            navigationItem().setRightBarButtonItem(doneItem);
            if (navigation && navigation->isToolbarHidden())
                navigation->setToolbarHidden(false, true);
            setToolbarItems({flexible, m_previewBarButton}, true);
        }
    }
    // The fields now show the store's state, so an update that arrives later is no longer taken
    // for the echo of an own save.
    m_justChangedSnippet = false;
    setEditing(false, false);
}

// Reads the text and, where it looks formatted, a cleaned rich copy. A non-null plain goes in as
// the text to match, which saveSnippet uses, and comes out unchanged; a null one is filled from
// the view. The result says whether the text looks formatted, which does not promise that
// formatted has a value.
bool DXSnippetViewController::contentString(QString *plain, std::optional<platform::AttributedString> *formatted) const
{
    const QString text = plain && !plain->isNull() ? *plain : m_contentView->text();
    const bool seems = m_contentView->looksFormattedComparedToDefaults();
    std::optional<platform::AttributedString> result;
    if (m_allowFormatting && seems) {
        try {
            platform::AttributedString copy = m_contentView->attributedText();
            VLQSAttributedStringExtensions::replaceDoubleLineEndingsWithNewlineChars(copy);
            const QString characters = copy.string();
            // The rich text may carry one more character at its end than the plain text. "abc"
            // followed by a line end, against "abc", is cut back to three characters so that both
            // agree.
            if (characters != text && !characters.isEmpty() && text == characters.chopped(1))
                copy = copy.attributedSubstring(platform::Range {0, copy.length() - 1});
            if (copy.string() != text)
                QS_ASSERTION_FAILURE(QStringLiteral("UITextView be screwing with us!"));
            result = copy;
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered exception examining snippet edits: %1")
                        .arg(exceptionText(std::current_exception())));
        }
    }
    if (plain)
        *plain = text;
    if (formatted)
        *formatted = result;
    return seems;
}

// Works in two halves. On the main thread it looks up the snippet, copies the fields into a
// SaveRequest and finds out what changed; the change itself then runs on the store's queue from
// that copy. It returns with nothing queued when the view is not loaded, the group is gone, no
// snippet is selected or nothing differs. The caller must not expect the store to be changed on
// return.
void DXSnippetViewController::saveSnippet()
{
    if (!isViewLoaded())
        return;
    auto store = VLQSSnippetsController::snippetsController();
    std::shared_ptr<VLQSSnippetGroup> group;
    std::shared_ptr<VLQSSnippet> stored;
    QString uid;
    // The look-up waits behind an earlier save's change, so a snippet just added is found by its new UID.
    store->read([&] {
        // Read inside the block, behind a queued save. Read earlier it could still be "new", and
        // the same snippet would be added a second time.
        uid = uuidString();
        group = store->groupByUUID(m_groupUIDString);
        if (isExistingUID(uid))
            stored = store->snippetByUUID(uid);
    });
    if (!group || uid.isEmpty())
        return;

    SaveRequest request;
    request.uid = uid;
    request.groupUID = m_groupUIDString;
    request.abbreviation = m_abbreviationField->text();
    request.content = m_contentView->text();
    request.javaScript = m_isJavaScriptSnippet;
    request.label = m_holdSnippetLabel;
    if (!m_isJavaScriptSnippet && !m_isOtherTypeScriptSnippet) {
        try {
            if (isExistingUID(uid) && stored) {
                // The view can lose one line end at the end of the text. Stored "Hi" plus a line
                // end against "Hi" in the editor is three characters to two, so the stored form is
                // taken and no edit is seen.
                const QString storedText = stored->plainSnippetReplacementSimplifying(1).value_or(QString());
                if (!storedText.isEmpty() && storedText != request.content
                    && storedText.size() == request.content.size() + 1 && storedText.endsWith(QLatin1Char('\n'))
                    && storedText.chopped(1) == request.content)
                    request.content = storedText;
            }
            request.seems = contentString(&request.content, &request.formatted);
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered exception examining snippet edits: %1")
                        .arg(exceptionText(std::current_exception())));
        }
    }

    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    if (uid == kNew) {
        // A new snippet with no content, abbreviation or label is not worth storing; its UID stays
        // "new" and a later save can try again.
        if (request.content.isEmpty() && request.abbreviation.isEmpty() && m_holdSnippetLabel.isEmpty())
            return;
        VLQSLogChatty(QStringLiteral("Saving new snippet"));
        // A script is type 4 whatever its looks; otherwise text that looks formatted is 1 and the
        // rest 0.
        request.newType = request.javaScript ? 4 : (request.seems ? 1 : 0);
        if (beforeSaveChangeHook())
            beforeSaveChangeHook()();
        // The request is captured by value, so typing in the meantime cannot alter it. The editor
        // is held weakly: the snippet is stored even if the editor has closed by then.
        store->exclusiveAsync([store, weakSelf, request] {
            store->beginSettingsTransaction();
            QString added;
            try {
                // By UID here: a wholesale reload since the look-up replaced the group object.
                if (const auto target = store->groupByUUID(request.groupUID)) {
                    const auto snippet = VLQSSnippet::create();
                    snippet->setSnippetAbbreviationMode(store->defaultAbbreviationMode());
                    snippet->setSnippetAbbreviation(request.abbreviation);
                    snippet->setSnippetType(request.newType);
                    if (request.seems && request.formatted)
                        snippet->setFormattedSnippetReplacement(*request.formatted);
                    else
                        snippet->setPlainSnippetReplacement(request.content);
                    if (!request.label.isEmpty())
                        snippet->setLabel(request.label);
                    snippet->setGroup(target);
                    target->addSnippet(snippet);
                    // Set after the snippet has joined its group. If something throws before, this
                    // stays empty and the transaction below ends without a save.
                    added = snippet->UIDString();
                    // The UID changes here on the store's queue, so whatever reads behind this
                    // change finds the stored snippet. m_justChangedSnippet must be set before the
                    // transaction completes, because the note sent then is what snippetsUpdated
                    // has to recognise.
                    if (const auto editor = weakSelf.lock()) {
                        editor->setUuidString(added);
                        editor->m_newSnippet = false;
                        editor->m_justChangedSnippet = true;
                    }
                } else {
                    VLQSLog(QStringLiteral("Lost the group of a new snippet? UID: %1").arg(request.groupUID));
                }
            } catch (...) {
                VLQSLog(QStringLiteral("Encountered exception creating new snippet: %1")
                            .arg(exceptionText(std::current_exception())));
            }
            // The transaction begun above has to be ended on either path, with a save and a note
            // or without.
            if (!added.isEmpty())
                store->completeSnippetTransactionSaveWithNote(
                    {{kSnipNoteAddedSnippet, added}, {kSnipNoteSelectSnippet, added}});
            else
                store->completeTransactionNoSave();
        });
        return;
    }

    if (!stored) {
        VLQSLog(QStringLiteral("Lost the snippet we were editing? UID: %1").arg(uid));
        return;
    }
    // What changed, on the main thread.
    request.newType = stored->snippetType();
    try {
        // Comparing the content is the costly part, so it is done just after typing or a change of
        // format. Scripts of other types cannot be edited here and are left out.
        if (m_contentTypingChangesSinceSave && !m_isOtherTypeScriptSnippet) {
            if (request.seems && request.formatted) {
                platform::AttributedString old;
                if (const auto storedFormatted = stored->formattedSnippetReplacement())
                    old = *storedFormatted;
                // The text in the view was normalised when it was loaded, so the stored text must
                // be treated alike or each save would find a difference in paragraph style.
                normalizeParagraphStylesIn(old);
                // Compared as stored: written as RTF and read back, so attributes RTF cannot hold do not count.
                const auto codec = platform::AttributedStringCodec::current();
                platform::Error error;
                const auto data
                    = codec->write(*request.formatted, platform::AttributedStringCodec::DocumentType::RTF, &error);
                std::optional<platform::AttributedString> readBack
                    = data ? VLQSMutableAttributedStringFromData(*data, VLQSRichTextDataTypeRTF) : std::nullopt;
                // If the text cannot be written or read back as RTF, it is compared as it stands
                // in the editor.
                platform::AttributedString fresh = readBack.value_or(*request.formatted);
                normalizeParagraphStylesIn(fresh);
                request.contentChanged = m_hasEnteredEditMode && !(fresh == old);
            } else {
                request.contentChanged = m_hasEnteredEditMode
                    && stored->plainSnippetReplacementSimplifying(1).value_or(QString()) != request.content;
            }
        }
        // Formatted or plain is decided anew only after edit mode was entered. A type 1 snippet
        // that was merely viewed thus keeps its type even if its text does not look formatted.
        if (m_isJavaScriptSnippet)
            request.newType = 4;
        else if (m_isOtherTypeScriptSnippet)
            request.newType = stored->snippetType();
        else if (m_hasEnteredEditMode)
            request.newType = m_allowFormatting && request.seems ? 1 : 0;
        request.typeChanged = request.newType != stored->snippetType();
        request.abbreviationChanged = request.abbreviation != stored->abbreviation();
    } catch (...) {
        VLQSLog(QStringLiteral("Encountered exception examining snippet edits: %1")
                    .arg(exceptionText(std::current_exception())));
    }
    // Without a change no transaction is started, so looking at a snippet does not touch its
    // modification date.
    if (!request.contentChanged && !request.typeChanged && !request.abbreviationChanged)
        return;
    VLQSLogChatty(QStringLiteral("Saving snippet because%1%2%3%4")
                      .arg(request.contentChanged ? QStringLiteral(" updated Content") : QString(),
                          request.abbreviationChanged ? QStringLiteral(" updated Abbreviation") : QString(),
                          request.typeChanged ? QStringLiteral(" updated Type") : QString(),
                          request.seems ? QStringLiteral(" (seemed formatted)") : QString()));
    if (beforeSaveChangeHook())
        beforeSaveChangeHook()();
    store->exclusiveAsync([store, weakSelf, request] {
        store->beginSettingsTransaction();
        // By UID here: a wholesale reload since the look-up leaves the looked-up snippet detached, and an edit
        // made to it would be reported as saved while reaching nothing.
        const auto snippet = store->snippetByUUID(request.uid);
        if (!snippet) {
            VLQSLog(QStringLiteral("Lost the snippet we were editing? UID: %1").arg(request.uid));
            store->completeTransactionNoSave();
            return;
        }
        try {
            // A change of type rewrites the content too, because the two forms are stored
            // differently. Going from 1 to 0, the plain text is set and the formatted form
            // removed, so that no old rich text stays behind.
            if (request.contentChanged || request.typeChanged) {
                snippet->setSnippetType(request.newType);
                if (request.newType == 1 && request.formatted) {
                    snippet->setFormattedSnippetReplacement(*request.formatted);
                } else {
                    snippet->setPlainSnippetReplacement(request.content);
                    snippet->setFormattedSnippetReplacement(std::nullopt);
                }
            }
            if (request.abbreviationChanged)
                snippet->setSnippetAbbreviation(request.abbreviation);
            snippet->setModificationDate(platform::Clock::now());
            // The flags are set before the transaction completes, so that the note it sends is
            // taken for the echo of this save.
            if (const auto editor = weakSelf.lock()) {
                editor->m_justChangedSnippet = true;
                editor->m_contentTypingChangesSinceSave = false;
            }
        } catch (...) {
            VLQSLog(QStringLiteral("Encountered exception editing snippet attributes: %1")
                        .arg(exceptionText(std::current_exception())));
        }
        store->completeSnippetTransactionSaveWithNote(
            {{kSnipNoteEditedSnippet, request.uid}, {kSnipNoteSelectSnippet, request.uid}});
    });
}

// Takes the UID of an edited snippet, or else that of an added one. The first note about the
// editor's own save is swallowed; other updates may have changed which abbreviations clash, so
// they lead to a new conflict check.
void DXSnippetViewController::snippetsUpdated(const QVariantMap &userInfo)
{
    QString uid = userInfo.value(kSnipNoteEditedSnippet).toString();
    if (!userInfo.contains(kSnipNoteEditedSnippet))
        uid = userInfo.value(kSnipNoteAddedSnippet).toString();
    if (!uid.isEmpty() && uid == uuidString() && m_justChangedSnippet) {
        // The echo of the own save.
        m_justChangedSnippet = false;
        return;
    }
    // A hidden content label means that the placeholder is showing and there is no snippet to
    // check. A note about a changed sort order is passed over as well.
    if (m_contentLabel && !m_contentLabel->isHidden() && !userInfo.contains(kSnipNoteSortChanged))
        possiblyAsynchronouslyUpdateConflictState();
}

// Keeps at most one look-up per editor under way. Requests made meanwhile are folded into one:
// five keystrokes during a look-up lead to a single further run, which reads the field as it is by
// then. Call it on the main thread, since it can update the button directly.
void DXSnippetViewController::possiblyAsynchronouslyUpdateConflictState()
{
    const QString uid = uuidString();
    // There is no stored snippet to look for, so the button is brought up to date at once without
    // the queue.
    if (m_newSnippet || uid.isNull()) {
        updateConflictButtonState(nullptr);
        return;
    }
    if (m_threadedFindingSnippet.exchange(true)) {
        // The running look-up may already have read the field; this request runs after it.
        m_conflictRequestPending = true;
        return;
    }
    ++m_conflictLookupsStarted;
    static const platform::DispatchQueue lookupQueue
        = platform::DispatchQueue::serial(QStringLiteral("threadedFindSnippet"));
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    // The editor is not held here: its last reference must not go on this thread.
    lookupQueue.async([weakSelf, uid] {
        std::shared_ptr<VLQSSnippet> snippet;
        try {
            auto store = VLQSSnippetsController::snippetsController();
            // The read may have to wait for a change in progress, which is why it is done off the
            // main thread.
            store->read([&] { snippet = store->snippetByUUID(uid); });
        } catch (...) {
            VLQSLog(QStringLiteral("QStouch encountered exception handling finding snippet for conflict button: %1")
                        .arg(exceptionText(std::current_exception())));
        }
        platform::DispatchQueue::main().async([weakSelf, snippet] {
            const auto editor = weakSelf.lock();
            if (!editor)
                return;
            // When the snippet is not found the button keeps its present state.
            if (snippet)
                editor->updateConflictButtonState(snippet);
            // Must be cleared before the repeated call, which would otherwise take the look-up for
            // still running and merely mark itself as pending again.
            editor->m_threadedFindingSnippet = false;
            if (std::exchange(editor->m_conflictRequestPending, false))
                editor->possiblyAsynchronouslyUpdateConflictState();
        });
    });
}

// Asks the store what the abbreviation clashes with. An abbreviation that differs from the stored
// one is checked as typed, together with the content on screen; an unchanged one uses the store's
// finding for the snippet itself. No value means no warning, or that the view is not loaded.
std::optional<QVariantMap> DXSnippetViewController::warnInfoForEditedSnippet(std::shared_ptr<VLQSSnippet> snippet)
{
    if (!m_abbreviationField || !m_contentView)
        return std::nullopt;
    const QString abbreviation = m_abbreviationField->text();
    const QString content = m_contentView->text();
    auto store = VLQSSnippetsController::snippetsController();
    if (m_newSnippet || !snippet || abbreviation != snippet->abbreviation()) {
        // The caller had no snippet at hand although one may be stored, so it is looked up; its
        // abbreviation mode is needed for the check.
        if (!m_newSnippet && !snippet) {
            const QString uid = uuidString();
            store->read([&] { snippet = store->snippetByUUID(uid); });
        }
        // Without a stored snippet the default mode applies, the same that saveSnippet gives to a
        // new one.
        const qint32 mode = snippet ? snippet->abbreviationMode() : store->defaultAbbreviationMode();
        std::optional<QVariantMap> info;
        store->read([&] { store->createQSSnippetErrorForAbbreviation(abbreviation, mode, snippet, content, &info); });
        return info;
    }
    std::optional<QVariantMap> info;
    store->read([&] { info = store->qsSnippetAbbreviationError(snippet); });
    return info;
}

void DXSnippetViewController::preview()
{
    const QString uid = uuidString();
    if (uid.isEmpty())
        return;
    // A saved snippet is previewed as stored; a new one from what the editor holds.
    if (isExistingUID(uid))
        saveSnippet();
    auto preview = std::make_shared<VLQSSnippetPreviewViewController>();
    preview->setSnippetEditorVC(self());
    preview->setSnippetUID(uid);
    // The tablet shows the preview over the editor, which stays in place; the phone pushes it, so
    // the editor disappears and appears again afterwards.
    if (DeviceIsPad()) {
        preview->setPresentAsPopover(true);
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        VLPopoverAndSheetManager::presentModalViewController(std::make_shared<ui::NavigationController>(preview),
            QStringLiteral("SnipPreview"), m_previewBarButton, shared_from_this(), 0);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->push(preview, true);
    }
}

void DXSnippetViewController::organize()
{
    const QString uid = uuidString();
    // A snippet that is not stored yet, or has no known group, cannot be moved.
    if (!isExistingUID(uid) || m_groupUIDString.isEmpty())
        return;
    // The move takes the snippet as saved.
    saveSnippet();
    const auto mover = VLQSMoveSnippetViewController::snippetMoverFor(uid, m_groupUIDString);
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLPopoverAndSheetManager::presentModalViewController(
        mover, QStringLiteral("snipview_org"), m_organizeBarButton, shared_from_this(), 0);
}

void DXSnippetViewController::showConflicts()
{
    if (!m_conflictButton)
        return;
    // The viewer lists what this editor holds, saved or not.
    auto viewer = VLQSSnippetConflictViewController::snippetConflictViewerWith(self());
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLPopoverAndSheetManager::presentPopoverForController(
        viewer, QStringLiteral("snip_conflict"), m_conflictButton->rect(), m_conflictButton, shared_from_this(), 0);
}

// Sets the state and then the button. Starting from None clears an earlier warning, and a conflict
// wins if both entries are present. The state is kept even when there is no button to show it.
void DXSnippetViewController::updateConflictButtonState(const std::shared_ptr<VLQSSnippet> &snippet)
{
    const std::optional<QVariantMap> info = warnInfoForEditedSnippet(snippet);
    m_conflictState = ConflictState::None;
    if (info && info->contains(QStringLiteral("conflicts")))
        m_conflictState = ConflictState::Conflict;
    else if (info && info->contains(QStringLiteral("duplicates")))
        m_conflictState = ConflictState::Duplicate;
    if (!m_conflictButton)
        return;
    switch (m_conflictState) {
    case ConflictState::Conflict:
        m_conflictButton->setIcon(QIcon(DXSnippetListViewController::snippetConflictImage().toPixmap()));
        m_conflictButton->setAccessibleName(QStringLiteral("Abbreviation conflict"));
        break;
    case ConflictState::Duplicate:
        m_conflictButton->setIcon(QIcon(DXSnippetListViewController::snippetDuplicateImage().toPixmap()));
        m_conflictButton->setAccessibleName(QStringLiteral("Duplicate snippet"));
        break;
    // The old icon may stay, as the button is hidden below in this state.
    case ConflictState::None:
        break;
    }
    m_conflictButton->setHidden(m_conflictState == ConflictState::None);
}

// One key for two tasks: it stores a new snippet on the tablet, and elsewhere opens the action
// menu if there is content to act on. While a sheet or an alert is open the key is ignored.
void DXSnippetViewController::doneViaKeyCommand()
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    if (DeviceIsPad() && uuidString() == kNew) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        save();
    } else if (m_actionButton.isEnabled()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        showSnippetActionMenu(nullptr);
    }
}

void DXSnippetViewController::toggleViaKeyCommand(QObject *sender)
{
    // On the tablet a new snippet must be finished or cancelled before the key may lead away from
    // it.
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty() || (m_newSnippet && DeviceIsPad()))
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    // Ending the editing also saves, so the change is queued before another screen takes over.
    setEditing(false, true);
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(sender);
        return;
    }
    DXSnippetListViewController::switchToComposeFrom(navigationController());
}

bool DXSnippetViewController::expandedUnsavedContent(
    QString *plain, std::optional<platform::AttributedString> *formatted) const
{
    QString text;
    std::optional<platform::AttributedString> rich;
    // text is still null here, so contentString reads the view.
    const bool seems = contentString(&text, &rich);
    // Expanded as the preview shows it: fields by name, key presses as text.
    VLQSSnippetPreviewViewController::expandMacrosInPlain(text, rich);
    *plain = text;
    *formatted = seems ? rich : std::nullopt;
    // Stricter than contentString: true promises that formatted has a value, and
    // showSnippetActionMenu relies on that when it dereferences it.
    return seems && rich.has_value();
}

// Saves and then calls found on the main thread with the snippet as stored. It gets null if
// nothing was stored, as for an empty new snippet, and is not called at all if the editor is gone
// by then.
void DXSnippetViewController::afterSaveWithStoredSnippet(
    std::function<void(const std::shared_ptr<VLQSSnippet> &)> found)
{
    saveSnippet();
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    auto store = VLQSSnippetsController::snippetsController();
    // Behind the save's barrier, so a new snippet has its UID by now.
    store->readAsync([store, weakSelf, found = std::move(found)] {
        const auto editor = weakSelf.lock();
        if (!editor)
            return;
        // Read at this point and not by the caller, because the save may just have replaced "new"
        // by the real UID.
        const QString uid = editor->uuidString();
        const auto snippet = isExistingUID(uid) ? store->snippetByUUID(uid) : nullptr;
        platform::DispatchQueue::main().async([weakSelf, snippet, found] {
            if (weakSelf.lock())
                found(snippet);
        });
    });
}

void DXSnippetViewController::showSnippetActionMenu(QObject *)
{
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    // A new snippet on the tablet must not be stored before Done, so the menu works on the text in
    // the editor. In the other cases the snippet is saved first and the menu gets the stored one.
    if (m_newSnippet && DeviceIsPad()) {
        QString plain;
        std::optional<platform::AttributedString> formatted;
        const bool seems = expandedUnsavedContent(&plain, &formatted);
        const VLQSSnippetActionHandler::Text text
            = seems ? VLQSSnippetActionHandler::Text(*formatted) : VLQSSnippetActionHandler::Text(plain);
        if (plain.isEmpty() && !seems)
            return;
        if (const auto handler = VLQSSnippetActionHandler::textActionHandler(text, self()))
            handler->showFromBarButtonItem(m_actionButton);
        return;
    }
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    afterSaveWithStoredSnippet([weakSelf](const std::shared_ptr<VLQSSnippet> &snippet) {
        const auto editor = weakSelf.lock();
        if (!snippet || !editor)
            return;
        if (const auto handler = VLQSSnippetActionHandler::snippetActionHandlerFor(snippet, editor))
            handler->showFromBarButtonItem(editor->m_actionButton);
    });
}

void DXSnippetViewController::actionViaGesture()
{
    // Hidden content means that the placeholder is showing, where a menu would have nothing to
    // work on.
    if (m_actionButton.isEnabled() && m_contentView && !m_contentView->isHidden())
        showSnippetActionMenu(nullptr);
}

// The result tells the caller whether the gesture was used: true once the menu was asked for,
// false when there is no content to act on.
bool DXSnippetViewController::accessibilityPerformMagicTap()
{
    if (!m_actionButton.isEnabled() || !m_contentView || m_contentView->isHidden())
        return false;
    showSnippetActionMenu(nullptr);
    return true;
}

// m_handlingCopyGesture blocks a second copy while one is under way. As a copy may pass through a
// save and a fill-in form, each way out has to clear the flag, or the gesture would stay dead for
// this editor.
void DXSnippetViewController::copyViaGesture()
{
    if (!m_actionButton.isEnabled() || !m_contentView || m_contentView->isHidden() || m_handlingCopyGesture)
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    m_handlingCopyGesture = true;
    if (m_newSnippet && DeviceIsPad()) {
        QString plain;
        std::optional<platform::AttributedString> formatted;
        expandedUnsavedContent(&plain, &formatted);
        copyPlain(plain, formatted);
        return;
    }
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    afterSaveWithStoredSnippet([weakSelf](const std::shared_ptr<VLQSSnippet> &snippet) {
        const auto editor = weakSelf.lock();
        if (!editor)
            return;
        if (!snippet) {
            editor->m_handlingCopyGesture = false;
            return;
        }
        editor->copyStoredSnippet(snippet);
    });
}

// Copies the stored snippet, which may need the user first. If it has fields to fill, the form is
// shown and the copy goes on in its callback; otherwise the provider's text is copied straight
// away.
void DXSnippetViewController::copyStoredSnippet(const std::shared_ptr<VLQSSnippet> &snippet)
{
    const auto provider = VLQSSnippetTextProvider::snippetTextProviderFor(snippet);
    const auto appDelegate = qsiphoneAppDelegate::shared();
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    if (provider && provider->needsFill() && appDelegate) {
        const QVariantMap request {{QStringLiteral("snipUID"), snippet->UIDString()},
            {QStringLiteral("abrv"), snippet->abbreviation()},
            {QStringLiteral("format"), snippet->isFormattedSnippet() ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("x-source"), VLQSLocalizedString(QStringLiteral("Copy"))},
            {QStringLiteral("isQStouch"), QStringLiteral("1")}};
        // Used for the ends that copy nothing. It goes through the main thread, where the flag is
        // otherwise read and written.
        auto finished = [weakSelf] {
            platform::DispatchQueue::main().async([weakSelf] {
                if (const auto editor = weakSelf.lock())
                    editor->m_handlingCopyGesture = false;
            });
        };
        appDelegate->presentFillinWithParameters(
            request,
            [weakSelf, provider, finished](const std::optional<QVariantMap> &, bool cancelled) {
                // A cancelled form leaves no text to fetch, so the copy just ends.
                if (cancelled) {
                    finished();
                    return;
                }
                QString plain;
                std::optional<platform::AttributedString> formatted;
                const bool fetched = VLQSDelegateController::fetchFillPBText(&plain, &formatted, true, 0);
                if (!fetched || (plain.isEmpty() && !formatted)) {
                    VLQSLog(QStringLiteral("SnippetView Copier could not fetch filled text"));
                    finished();
                    return;
                }
                // The provider is captured by the callback, which keeps it alive until the form is
                // done.
                provider->updatePlaceholderWith(
                    formatted ? VLQSSnippetTextProvider::Text(*formatted) : VLQSSnippetTextProvider::Text(plain));
                platform::DispatchQueue::main().async([weakSelf, plain, formatted] {
                    if (const auto editor = weakSelf.lock())
                        editor->copyPlain(plain, formatted);
                });
            },
            [finished](const platform::Error &) {
                VLQSLog(QStringLiteral("Fill for Copy failed!"));
                finished();
            });
        return;
    }
    // The text is a variant of rich or plain. get_if points into this local value, so it must stay
    // in scope until copyPlain is called. With no text of either sort the flag is released and
    // nothing is copied.
    const std::optional<VLQSSnippetTextProvider::Text> item = provider ? provider->placeholder() : std::nullopt;
    if (const auto *formatted = item ? std::get_if<platform::AttributedString>(&*item) : nullptr)
        copyPlain(std::nullopt, *formatted);
    else if (const auto *plain = item ? std::get_if<QString>(&*item) : nullptr)
        copyPlain(*plain, std::nullopt);
    else
        m_handlingCopyGesture = false;
}

// The last step of each copy. A failure frees the gesture at once and shows nothing; after a
// success the confirmation appears and the gesture comes back 700 ms later. Either text may be
// missing.
void DXSnippetViewController::copyPlain(
    const std::optional<QString> &plain, const std::optional<platform::AttributedString> &formatted)
{
    if (!VLQSSnippetActionHandler::copyPlain(plain, formatted)) {
        m_handlingCopyGesture = false;
        return;
    }
    ui::ProgressOverlay *overlay = ui::ProgressOverlay::show(*view(), true);
    overlay->setMode(ui::ProgressOverlay::Mode::TextOnly);
    overlay->setLabel(VLQSLocalizedString(QStringLiteral("Copied")));
    overlay->hide(true, VLQSSnippetActionHandler::kConfirmationSeconds);
    const std::weak_ptr<DXSnippetViewController> weakSelf = self();
    // A second gesture while the confirmation shows would copy the same again.
    platform::DispatchQueue::main().after(std::chrono::milliseconds(700), [weakSelf] {
        if (const auto editor = weakSelf.lock())
            editor->m_handlingCopyGesture = false;
    });
}

// Closes what lies on top, one layer for each key press: first a sheet or alert, then a popover,
// then the editor itself. That way one press does not close a popover and leave the editor
// together.
void DXSnippetViewController::escapeViaKeyCommand(QObject *sender)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->escapeViaKeyCommand(sender);
        return;
    }
    if (!VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
        return;
    }
    // On the tablet a new snippet is given up, while a stored one just ends its editing, which
    // saves it. On the phone the editor is popped, and viewWillDisappear does the saving.
    if (DeviceIsPad()) {
        if (uuidString() == kNew)
            cancel();
        else if (isEditing())
            setEditing(false, false);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->pop(true);
    }
}

// Finds the editor at the root of the split view's second pane. Each step may be missing, such as
// the delegate, the split view, the second pane or its first controller, and the result is then
// null. The size and emptiness tests must stay ahead of at(1) and constFirst(), which need an
// element to exist.
std::shared_ptr<DXSnippetViewController> DXSnippetViewController::inDetailPane()
{
    const auto delegate = qsiphoneAppDelegate::shared();
    const auto split = delegate ? delegate->splitViewController() : nullptr;
    const auto panes = split ? split->viewControllers() : QList<std::shared_ptr<ui::ViewController>>();
    const auto detail = panes.size() > 1 ? std::dynamic_pointer_cast<ui::NavigationController>(panes.at(1)) : nullptr;
    return detail && !detail->viewControllers().isEmpty()
        ? std::dynamic_pointer_cast<DXSnippetViewController>(detail->viewControllers().constFirst())
        : nullptr;
}
