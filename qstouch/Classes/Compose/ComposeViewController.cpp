#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Compose/DXSaveScrapController.h"
#include "qstouch/Classes/Compose/DXSavedScrapsController.h"
#include "qstouch/Classes/Expansion/VLQSSnippetActionHandler.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/ReferenceDate.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/EdgePanGesture.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/PagingViewController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Platform/UI/views/Toolbar.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace {

const QString kStartLocationKey = QStringLiteral("startLocation");
const QString kFirstLaunchKey = QStringLiteral("firstLaunch");
// A note stamped this recently at index 0 was just added: it opens with the keyboard up.
constexpr double kFreshNoteSeconds = 0.8;

// Held weakly: the screen's owner (navigation or split view) decides its life.
std::weak_ptr<ComposeViewController> &visibleCompose()
{
    static std::weak_ptr<ComposeViewController> visible;
    return visible;
}

DXSaveScrapController &scraps()
{
    return DXSaveScrapController::sharedSaveScrapController();
}

// Where the note's text view sits; tells the screen when its size changes.
class NoteArea : public QWidget
{
public:
    explicit NoteArea(std::function<void()> resized)
        : m_resized(std::move(resized))
    { }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void()> m_resized;
};

} // namespace

const QString ComposeViewController::kTrashIdentifier = QStringLiteral("comp_trash");
const QString ComposeViewController::kTextAreaIdentifier = QStringLiteral("ComposeTextView");
const QString ComposeViewController::kComposeClientName = QStringLiteral("com.veltoworks.qstouch.compose");

ComposeViewController::ComposeViewController(const QString &nibName)
    : m_nibName(nibName)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Compose")));
    registerAction(QStringLiteral("addViaKeyCommand"), [this](QObject *sender) { addViaKeyCommand(sender); });
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) { toggleViaKeyCommand(sender); });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *sender) { doneViaKeyCommand(sender); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    registerAction(QStringLiteral("actionButton"), [this](QObject *) { actionButton(); });
    registerAction(QStringLiteral("trash"), [this](QObject *) { trash(); });

    m_actionButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Action);
    m_actionButton.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Share")));
    m_actionButton.setTargetAction(this, QStringLiteral("actionButton"));
    m_eraseButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Trash);
    m_eraseButton.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Erase Note")));
    m_eraseButton.setTargetAction(this, QStringLiteral("trash"));
    m_organizeButton = ui::BarButtonItem(VLQSLocalizedString(QStringLiteral("Notes")));
    m_organizeButton.setAccessibilityLabel(VLQSLocalizedString(QStringLiteral("Organize Notes")));
    const QPointer<ComposeViewController> guard(this);
    m_organizeButton.setOnTap([guard](const ui::BarButtonItem &) {
        if (guard)
            guard->organize();
    });
}

ComposeViewController::~ComposeViewController()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const auto token : std::as_const(m_observers))
        center.removeObserver(token);
    stopObservingAppearance();
    if (m_titleSwitch && !m_titleSwitch->parent())
        delete m_titleSwitch.data();
}

std::shared_ptr<ComposeViewController> ComposeViewController::self()
{
    return std::static_pointer_cast<ComposeViewController>(shared_from_this());
}

std::shared_ptr<ComposeViewController> ComposeViewController::visibleComposeViewController()
{
    return visibleCompose().lock();
}

QString ComposeViewController::welcomeText()
{
    return VLQSLocalizedString(QStringLiteral(
        "Welcome to Quillspinner!\n\nNow you can compose emails, tweets, and other text using your own custom snippet "
        "abbreviations. Try it out now -- tap here to bring up the keyboard:\n\nThen type \"tyvm\" (without the "
        "quotes).\n\n\"Thank you very much!\" will appear automatically.\n\nExpand a formatted or fill-in snippet and "
        "send it to Mail or another app using the Share button.\n\nYou can also Copy and Paste your text into another "
        "app."));
}

void ComposeViewController::loadView()
{
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (DeviceIsPad()) {
        // The tablet's bar of its own stays above the note; the notes list's fade covers only what is below it.
        m_toolbar = new ui::Toolbar;
        layout->addWidget(m_toolbar);
    }
    m_labelsView = new QWidget;
    auto *labels = new QHBoxLayout(m_labelsView);
    labels->setContentsMargins(8, 4, 8, 4);
    m_infoLabel = new QLabel;
    m_infoLabel->setAccessibleName(QStringLiteral("Note date"));
    // The count's format: its one placeholder takes the number.
    m_charsLabel = new QLabel(VLQSLocalizedString(QStringLiteral("%llu chars")));
    m_charsLabel->setAccessibleName(QStringLiteral("Characters"));
    labels->addWidget(m_infoLabel, 1);
    labels->addWidget(m_charsLabel);
    layout->addWidget(m_labelsView);
    // The text view is placed by hand in the rest of the height, so that a keyboard can shorten it.
    const QPointer<ComposeViewController> guard(this);
    auto *area = new NoteArea([guard] {
        if (guard)
            guard->layoutTextEditor();
    });
    m_textArea = area;
    m_textEditor = new VLQSInspectableTextView(m_textArea);
    m_textEditor->setAccessibleName(QStringLiteral("Note"));
    layout->addWidget(m_textArea, 1);
    setView(root);
}

void ComposeViewController::layoutTextEditor()
{
    if (!m_textArea || !m_textEditor)
        return;
    // A resize (a rotation among them) gives the text view the new height, less what the keyboard still covers.
    const QRect area = m_textArea->rect();
    ui::setFrame(*m_textEditor, QRect(0, 0, area.width(), std::max(0, area.height() - m_keyboardOverlap)));
}

void ComposeViewController::registerForKeyboardNotifications()
{
    const QPointer<ComposeViewController> guard(this);
    auto &center = platform::NotificationCenter::defaultCenter();
    m_appearanceObservers.append(center.addObserver(ui::kKeyboardDidShow, [guard](const platform::Notification &note) {
        if (guard)
            guard->keyboardWasShown(note.userInfo);
    }));
    m_appearanceObservers.append(center.addObserver(ui::kKeyboardDidHide, [guard](const platform::Notification &note) {
        if (guard)
            guard->keyboardWasHidden(note.userInfo);
    }));
}

void ComposeViewController::keyboardWasShown(const QVariantMap &userInfo)
{
    if (m_keyboardShown || !m_textEditor)
        return;
    // The keyboard's frame is in screen coordinates; the text view's is in its area's.
    const QRect keyboard = userInfo.value(ui::kKeyboardFrameEnd).toRectF().toAlignedRect();
    const QRect inArea(m_textArea->mapFromGlobal(keyboard.topLeft()), keyboard.size());
    const QRect frame = ui::frame(*m_textEditor);
    const int covered = frame.intersected(inArea).height();
    if (covered > 0) {
        m_keyboardOverlap = covered;
        const QRect shortened(frame.x(), frame.y(), frame.width(), frame.height() - covered);
        const double duration = userInfo.value(ui::kKeyboardAnimationDuration).toDouble();
        const QPointer<VLQSInspectableTextView> editor(m_textEditor);
        const auto apply = [editor, shortened] {
            if (editor)
                ui::setFrame(*editor, shortened);
        };
        const auto reveal = [editor](bool) {
            if (editor)
                editor->scrollRangeToVisible(editor->selectedRange());
        };
        if (duration > 0) {
            ui::Animations::animate(duration, 0,
                ui::Animations::Option::BeginFromCurrentState | ui::Animations::Option::AllowAnimatedContent, apply,
                reveal);
        } else {
            apply();
            reveal(true);
        }
    }
    m_keyboardShown = true;
}

void ComposeViewController::keyboardWasHidden(const QVariantMap &userInfo)
{
    if (!m_keyboardShown || !m_textEditor)
        return;
    m_keyboardOverlap = 0;
    const QRect bounds = m_textArea->rect();
    const QRect frame = ui::frame(*m_textEditor);
    if (bounds.bottom() > frame.bottom()) {
        const QRect lengthened(frame.x(), frame.y(), frame.width(), bounds.bottom() + 1 - frame.y());
        const QPointer<VLQSInspectableTextView> editor(m_textEditor);
        const auto apply = [editor, lengthened] {
            if (editor)
                ui::setFrame(*editor, lengthened);
        };
        if (userInfo.value(ui::kKeyboardAnimationDuration).toDouble() > 0)
            ui::Animations::animate(userInfo.value(ui::kKeyboardAnimationDuration).toDouble(), 0,
                ui::Animations::Option::BeginFromCurrentState | ui::Animations::Option::AllowAnimatedContent, apply);
        else
            apply();
    }
    m_keyboardShown = false;
}

VLQSInspectableTextView *ComposeViewController::textEditor()
{
    view();
    return m_textEditor;
}

ui::TextView *ComposeViewController::textView()
{
    return textEditor();
}

QLabel *ComposeViewController::infoLabel()
{
    view();
    return m_infoLabel;
}

QLabel *ComposeViewController::charsLabel()
{
    view();
    return m_charsLabel;
}

void ComposeViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    const std::weak_ptr<ComposeViewController> weak = self();
    if (!DeviceIsPad()) {
        setCustomTitleBar();
        navigationItem().setHidesBackButton(true);
        ui::BarButtonItem spacer(ui::BarButtonItem::SystemItem::FixedSpace);
        spacer.setWidth(60);
        navigationItem().setLeftBarButtonItems({spacer});
        navigationItem().setRightBarButtonItem(editButtonItem());
        auto *edgePan = new ui::EdgePanGesture([weak](ui::GestureRecognizer &gesture) {
            if (const auto me = weak.lock())
                me->groupsViewViaGesture(gesture);
        });
        edgePan->attach(view());
    }
    m_observers.append(platform::NotificationCenter::defaultCenter().addObserver(
        VLQSSettingsUpdatedNotification, [weak](const platform::Notification &) {
            if (const auto me = weak.lock())
                me->loadFromPreferences();
        }));
    m_allowFormatting = VLQSSnippet::OSAllowsFormatting();
    m_textEditor->setDelegate(std::weak_ptr<ui::TextViewDelegate>(self()));
    m_textEditor->setFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher>(self()));
    m_justFinishedFillin = false;
    refreshToolbar();
}

void ComposeViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    stopObservingAppearance();
    const std::weak_ptr<ComposeViewController> weak = self();
    registerForKeyboardNotifications();
    m_appearanceObservers.append(platform::NotificationCenter::defaultCenter().addObserver(
        VLQSDynamicTypeFontNotification, [weak](const platform::Notification &) {
            if (const auto me = weak.lock())
                me->updateDefaultFont();
        }));
    if (!DeviceIsPad()) {
        setupToolbarForPhone();
        platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("ComposeView"), kStartLocationKey);
    }
    if (m_allowFormatting && !m_haveDefaultTextStyle) {
        m_textEditor->setText(QString());
        m_defaultTextStyle = m_textEditor->typingAttributes();
        m_haveDefaultTextStyle = true;
        updateDefaultFont();
    }
    if (!m_justFinishedFillin)
        configureView();
    visibleCompose() = self();
}

void ComposeViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    const std::weak_ptr<ComposeViewController> weak = self();
    platform::DispatchQueue::main().async([weak] {
        const auto me = weak.lock();
        if (!me)
            return;
        ui::NavigationController *navigation = me->navigationController();
        const bool introduction
            = navigation && dynamic_cast<ui::PagingViewController *>(navigation->visibleViewController());
        DXSaveScrapController &store = scraps();
        const double now = platform::ReferenceDate::secondsSince(platform::Clock::now());
        const bool fresh = me->m_justFinishedFillin
            || (store.selection() == 0 && now - store.currentScrapTimestamp() < kFreshNoteSeconds);
        if (fresh && !introduction)
            me->setEditing(true, true);
        else if (!DeviceIsPad() && !introduction)
            me->becomeFirstResponder();
        me->m_justFinishedFillin = false;
    });
}

void ComposeViewController::viewWillDisappear(bool animated)
{
    saveScrapUpdatingTable(false);
    // The keyboard goes with the screen: a hidden view must not keep the focus for the window to move on.
    if (m_textEditor && m_textEditor->hasFocus())
        m_textEditor->resignFirstResponder();
    stopObservingAppearance();
    ui::ViewController::viewWillDisappear(animated);
}

void ComposeViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    if (visibleCompose().lock().get() == this)
        visibleCompose().reset();
}

void ComposeViewController::stopObservingAppearance()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    for (const auto token : std::as_const(m_appearanceObservers))
        center.removeObserver(token);
    m_appearanceObservers.clear();
}

void ComposeViewController::configureView()
{
    view();
    const auto list = savedScrapsViewController();
    if (m_allowFormatting)
        m_textEditor->setAllowsEditingTextAttributes(true);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const bool shownBefore = defaults.objectForKey(kFirstLaunchKey).isValid();
    DXSaveScrapController &store = scraps();
    const bool hadNotes = store.count() > 0;
    if (!hadNotes)
        store.addScrap();
    if (shownBefore) {
        if (m_allowFormatting)
            m_textEditor->setAttributedText(
                store.currentFormattedScrap(m_defaultTextStyle).value_or(platform::AttributedString()));
        else
            m_textEditor->setText(store.currentScrap().value_or(QString()));
    } else {
        defaults.setObject(QStringLiteral("shown"), kFirstLaunchKey);
        // Notes taken over from an earlier edition stay: the welcome comes as a new note above them.
        if (hadNotes) {
            store.addScrap();
            store.setSelection(0);
        }
        const QString welcome = welcomeText();
        store.setCurrentScrap(welcome);
        // In the default style, as a stored plain note comes back: else typing into it would store it formatted.
        if (m_allowFormatting)
            m_textEditor->setAttributedText(platform::AttributedString(welcome, m_defaultTextStyle));
        else
            m_textEditor->setText(welcome);
    }
    if (DeviceIsPad()) {
        // A note made here is the list's selection too: the list may have come up while the store was empty.
        if (list && (!hadNotes || !shownBefore))
            list->selectStoreSelection();
        showPlaceholderImage(list && !list->selectedScrapIndexPath());
    }
    const std::weak_ptr<ComposeViewController> weak = self();
    const auto loadPreferences = [weak](const platform::Error &) {
        if (const auto me = weak.lock())
            me->loadFromPreferences();
    };
    if (const auto appDelegate = qsiphoneAppDelegate::shared())
        appDelegate->ensureSettingsLoadedBefore(loadPreferences, false);
    else
        loadFromPreferences();
    m_textEditor->setSelectedRange({0, 0});
    const QString text = m_textEditor->text();
    setButtonsEnabled(!text.isEmpty());
    setCharacters(text.size());
    setupTitle();
    if (text.isEmpty() && m_allowFormatting) {
        m_textEditor->setAttributedText(platform::AttributedString(QString(), m_defaultTextStyle));
        m_textEditor->setTypingAttributes(m_defaultTextStyle);
    }
}

void ComposeViewController::updateSelectedScrap()
{
    configureView();
    m_textEditor->resignFirstResponder();
}

bool ComposeViewController::noteLooksFormatted() const
{
    return m_allowFormatting
        && DXSaveScrapController::attrStringLooksFormattedComparedTo(
            m_textEditor->attributedText(), m_defaultTextStyle);
}

void ComposeViewController::saveScrapUpdatingTable(bool updateTable)
{
    if (!m_textEditor)
        return;
    DXSaveScrapController &store = scraps();
    if (store.count() == 0)
        return;
    const bool changed = noteLooksFormatted() ? store.setCurrentFormattedScrap(m_textEditor->attributedText())
                                              : store.setCurrentScrap(m_textEditor->text());
    if (updateTable && changed)
        if (const auto list = savedScrapsViewController())
            list->updateTableWithNewScrapContent(m_textEditor->text());
}

void ComposeViewController::setEditing(bool editing, bool animated)
{
    view();
    if (editing) {
        becomeFirstResponder();
        m_textEditor->becomeFirstResponder();
    } else {
        m_textEditor->resignFirstResponder();
        if (DeviceIsPad()) {
            if (const auto list = savedScrapsViewController()) {
                const std::weak_ptr<DXSavedScrapsController> weakList = list;
                platform::DispatchQueue::main().async([weakList] {
                    if (const auto notes = weakList.lock())
                        notes->becomeFirstResponder();
                });
            }
        }
    }
    ui::ViewController::setEditing(editing, animated);
}

namespace {

// The note's view keeps a pass-through delegate on tablets, which the base class's setter would replace.
void setDelegateOf(ui::TextView &view, const std::shared_ptr<ui::TextViewDelegate> &delegate)
{
    if (auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view))
        inspectable->setDelegate(delegate);
    else
        view.setDelegate(delegate);
}

std::shared_ptr<ui::TextViewDelegate> delegateOf(ui::TextView &view)
{
    if (auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view))
        return inspectable->trueDelegate();
    return view.delegate();
}

} // namespace

bool ComposeViewController::shouldBeginEditing(ui::TextView &view)
{
    if (!m_quillSpinner) {
        m_quillSpinner = std::make_shared<VLQSDelegateController>();
        m_quillSpinner->setNextDelegate(self());
        setDelegateOf(view, m_quillSpinner);
        m_quillSpinner->setFillDelegate(std::weak_ptr<VLQSFillDelegate>(self()));
        m_quillSpinner->setClientAppName(kComposeClientName);
        m_quillSpinner->setAppGroupIdentifier(kComposeClientName);
        m_quillSpinner->setFillCompletionScheme(QStringLiteral("qstouch-xc"));
        return m_quillSpinner->shouldBeginEditing(view);
    }
    setDelegateOf(view, m_quillSpinner);
    return true;
}

void ComposeViewController::didBeginEditing(ui::TextView &)
{
    ui::ViewController::setEditing(true, false);
}

void ComposeViewController::didEndEditing(ui::TextView &view)
{
    if (m_quillSpinner && delegateOf(view) == m_quillSpinner)
        setDelegateOf(view, self());
    ui::ViewController::setEditing(false, false);
}

bool ComposeViewController::shouldChangeText(ui::TextView &, const platform::Range &, const QString &)
{
    // The expansion replaces the abbreviation after this answer; lay the text out again once it has.
    if (m_quillSpinner && m_quillSpinner->isAttemptingToExpandText())
        relayoutWholeText();
    return true;
}

void ComposeViewController::relayoutWholeText()
{
    platform::DispatchQueue::main().async([editor = QPointer<VLQSInspectableTextView>(m_textEditor)] {
        if (editor)
            editor->document()->markContentsDirty(0, editor->document()->characterCount());
    });
}

void ComposeViewController::didChange(ui::TextView &view)
{
    const qint64 length = view.text().size();
    setButtonsEnabled(length > 0);
    setCharacters(length);
    if (isEditing())
        saveScrapUpdatingTable(true);
}

void ComposeViewController::textViewFormatDidChange(bool)
{
    if (m_textEditor)
        didChange(*m_textEditor);
}

QString ComposeViewController::identifierForTextArea(QObject *)
{
    return kTextAreaIdentifier;
}

bool ComposeViewController::prepareForFillSwitch(const QString &)
{
    return true;
}

QObject *ComposeViewController::makeIdentifiedTextObjectFirstResponder(const QString &, bool, qint64 *cursorPosition)
{
    view();
    setEditing(true, true);
    const qint64 length = m_textEditor->text().size();
    m_textEditor->setSelectedRange({std::clamp<qint64>(cursorPosition ? *cursorPosition : 0, 0, length), 0});
    relayoutWholeText();
    return m_textEditor;
}

void ComposeViewController::fillinCompleted(const QString &callbackURL)
{
    view();
    if (m_quillSpinner)
        m_quillSpinner->handleFillCompletionURL(QUrl(callbackURL));
    didChange(*m_textEditor);
    // A cancelled form brings the keyboard back to the note as a completed one does.
    if (QUrl(callbackURL).path().endsWith(QLatin1String("VLQSfillcanceled")) && !isEditing())
        setEditing(true, true);
    m_justFinishedFillin = true;
    Q_EMIT fillinDidComplete(callbackURL);
}

void ComposeViewController::setCharacters(qint64 count)
{
    if (!m_charsLabel)
        return;
    if (m_charsFormat.isNull())
        m_charsFormat = m_charsLabel->text();
    // The format is translated text: only its one placeholder is replaced, never run as a printf format.
    static const QRegularExpression placeholder(QStringLiteral("%(?:ll|l|q)?[ud]|%@"));
    QString text = m_charsFormat;
    const QRegularExpressionMatch match = placeholder.match(text);
    if (match.hasMatch())
        text.replace(
            match.capturedStart(), match.capturedLength(), QString::number(quint64(std::max<qint64>(0, count))));
    m_charsLabel->setText(text);
}

void ComposeViewController::setTitleCharacters(const QString &date, qint64 count)
{
    if (m_infoLabel) {
        m_infoLabel->setText(QStringLiteral(" \u2014%1\u2014").arg(date));
        m_infoLabel->setAccessibleDescription(
            VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Note modified %@")), {date}));
    }
    setCharacters(count);
}

void ComposeViewController::setupTitle()
{
    setTitleCharacters(scraps().currentScrapDate().value_or(QString()), m_textEditor ? m_textEditor->text().size() : 0);
}

void ComposeViewController::showPlaceholderImage(bool show)
{
    view();
    m_textEditor->setEditable(!show);
    m_infoLabel->setHidden(show);
    m_charsLabel->setHidden(show);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, show ? QColor(239, 239, 244) : QColor(Qt::white));
    view()->setPalette(palette);
}

void ComposeViewController::loadFromPreferences()
{
    if (!m_textEditor)
        return;
    const auto store = VLQSSnippetsController::snippetsController();
    // Called again by the settings' own announcement once they have loaded.
    if (!store->haveSettingsLoaded())
        return;
    ui::TextInputTraits &traits = m_textEditor->traits();
    traits.autocapitalization = store->boolForDefaultYesSetting(QStringLiteral("AutoCaps"))
        ? ui::TextInputTraits::Autocapitalization::Sentences
        : ui::TextInputTraits::Autocapitalization::None;
    traits.autocorrection = store->boolForDefaultYesSetting(QStringLiteral("AutoCorrection"));
}

void ComposeViewController::updateDefaultFont()
{
    const auto appDelegate = qsiphoneAppDelegate::shared();
    if (!appDelegate || !appDelegate->defaultBodyFont() || !m_textEditor)
        return;
    const ui::Font font = *appDelegate->defaultBodyFont();
    m_defaultTextStyle.insert(platform::AttributeName::Font, QVariant::fromValue(font.toPlatformFont()));
    m_textEditor->setTypingAttributes(m_defaultTextStyle);
    const auto &previous = appDelegate->previousBodyFont();
    if (!previous || m_textEditor->text().isEmpty() || font.pointSize() == previous->pointSize())
        return;
    m_textEditor->followBodyFontChange(previous->toPlatformFont(), font.toPlatformFont());
}

void ComposeViewController::setButtonsEnabled(bool enabled)
{
    if (m_actionButton.isEnabled() == enabled && m_eraseButton.isEnabled() == enabled)
        return;
    m_actionButton.setEnabled(enabled);
    m_eraseButton.setEnabled(enabled);
    refreshToolbar();
}

void ComposeViewController::refreshToolbar()
{
    const ui::BarButtonItem flexible(ui::BarButtonItem::SystemItem::FlexibleSpace);
    if (m_toolbar)
        m_toolbar->setItems({m_actionButton, flexible, m_eraseButton});
    else if (isViewLoaded() && !DeviceIsPad())
        setToolbarItems({m_actionButton, flexible, m_organizeButton, flexible, m_eraseButton});
}

void ComposeViewController::setCustomTitleBar()
{
    m_titleSwitch = new ui::SegmentedControl(
        {VLQSLocalizedString(QStringLiteral("Groups")), VLQSLocalizedString(QStringLiteral("Notes"))});
    m_titleSwitch->setGeometry(0, 0, 400, 30);
    m_titleSwitch->setSelectedSegment(1);
    m_titleSwitch->setAccessibleName(QStringLiteral("Groups or Notes"));
    const std::weak_ptr<ComposeViewController> weak = self();
    m_titleSwitch->addTarget(ui::Control::Event::ValueChanged, [weak](QObject *) {
        const auto me = weak.lock();
        if (me && me->m_titleSwitch && me->m_titleSwitch->selectedSegment() == 0)
            me->switchToGroups();
    });
    navigationItem().setTitleView(m_titleSwitch);
}

void ComposeViewController::setupToolbarForPhone()
{
    refreshToolbar();
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->setToolbarHidden(false);
        navigation->navigationBar()->setTranslucent(false);
    }
}

void ComposeViewController::switchToGroups()
{
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("GroupView"), kStartLocationKey);
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showSnippets(nullptr);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->popToRoot(true);
    }
}

void ComposeViewController::groupsViewViaGesture(ui::GestureRecognizer &gesture)
{
    if (gesture.state() != ui::GestureState::Ended)
        return;
    QWidget *root = view();
    if (gesture.translation(root).x() >= std::min(root->width() / 2.0, 200.0))
        switchToGroups();
}

void ComposeViewController::organize()
{
    ui::NavigationController *navigation = navigationController();
    if (!navigation)
        return;
    navigationItem().setTitle(QString());
    navigation->push(std::make_shared<DXSavedScrapsController>(QStringLiteral("SavedScraps")), true);
}

void ComposeViewController::trash()
{
    if (DeviceIsPad())
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    m_editingBeforeSheet = isEditing();
    m_actionSheet = ui::ActionSheet::make(QString(), std::weak_ptr<ui::ActionSheetDelegate>(self()),
        VLQSLocalizedString(QStringLiteral("Cancel")), VLQSLocalizedString(QStringLiteral("Erase Note")));
    if (DeviceIsPad() || !navigationController())
        VLPopoverAndSheetManager::showActionSheet(m_actionSheet, kTrashIdentifier, &m_eraseButton, true);
    else
        VLPopoverAndSheetManager::showActionSheet(m_actionSheet, kTrashIdentifier, navigationController()->toolbar());
}

void ComposeViewController::clickedButton(ui::ActionSheet &sheet, int index)
{
    if (index == sheet.destructiveButtonIndex() && m_textEditor) {
        if (m_allowFormatting) {
            m_textEditor->setAttributedText(platform::AttributedString(QString(), m_defaultTextStyle));
            m_textEditor->setTypingAttributes(m_defaultTextStyle);
        } else {
            m_textEditor->setText(QString());
        }
        didChange(*m_textEditor);
        // Erasing with the keyboard up stores the empty note at once.
        if (m_editingBeforeSheet && !isEditing()) {
            saveScrapUpdatingTable(true);
            setEditing(true, true);
        }
    }
    m_editingBeforeSheet = false;
    m_actionSheet.reset();
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kTrashIdentifier);
}

void ComposeViewController::actionButton()
{
    if (!m_textEditor || !m_actionButton.isEnabled())
        return;
    if (DeviceIsPad()) {
        m_textEditor->resignFirstResponder();
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    }
    const QString plain = m_textEditor->text();
    if (plain.isEmpty())
        return;
    VLQSSnippetActionHandler::Text item = plain;
    if (noteLooksFormatted()) {
        item = m_textEditor->attributedText();
        saveScrapUpdatingTable(false);
    }
    VLQSSnippetActionHandler::textActionHandler(item, self())->showFromBarButtonItem(m_actionButton);
}

bool ComposeViewController::accessibilityPerformMagicTap()
{
    if (!m_actionButton.isEnabled())
        return false;
    actionButton();
    return true;
}

void ComposeViewController::copyViaGesture()
{
    if (!m_textEditor || !m_actionButton.isEnabled())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    const QString plain = m_textEditor->text();
    std::optional<platform::AttributedString> formatted;
    if (!plain.isEmpty() && noteLooksFormatted())
        formatted = m_textEditor->attributedText();
    if (!VLQSSnippetActionHandler::copyPlain(plain, formatted))
        return;
    ui::ProgressOverlay *overlay = ui::ProgressOverlay::show(*view(), true);
    overlay->setMode(ui::ProgressOverlay::Mode::TextOnly);
    overlay->setLabel(VLQSLocalizedString(QStringLiteral("Copied")));
    overlay->hide(true, VLQSSnippetActionHandler::kConfirmationSeconds);
}

void ComposeViewController::addViaKeyCommand(QObject *sender)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    if (DeviceIsPad()) {
        if (const auto list = savedScrapsViewController())
            list->add(sender);
        return;
    }
    saveScrapUpdatingTable(true);
    scraps().addScrap();
    scraps().setSelection(0);
    configureView();
    if (!isEditing())
        setEditing(true, true);
}

void ComposeViewController::toggleViaKeyCommand(QObject *sender)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    saveScrapUpdatingTable(true);
    if (DeviceIsPad()) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showSnippets(sender);
    } else {
        switchToGroups();
    }
}

void ComposeViewController::doneViaKeyCommand(QObject *)
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty() || !m_actionButton.isEnabled())
        return;
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    actionButton();
}

void ComposeViewController::escapeViaKeyCommand(QObject *)
{
    if (isEditing() && VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        setEditing(false, false);
    } else if (!VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty()) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(true);
    }
}
