#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "Platform/UI/SplitViewController.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSDynamicTypeFonts.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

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
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/NavigationItem.h"
#include "Platform/UI/PopoverView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/UndoManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {

const QString kNew = QStringLiteral("new");

std::function<void()> &beforeSaveChangeHook()
{
    static std::function<void()> hook;
    return hook;
}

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
    std::optional<platform::AttributedString> formatted;
    bool seems = false;
    bool javaScript = false;
    quint32 newType = 0;
    bool contentChanged = false;
    bool typeChanged = false;
    bool abbreviationChanged = false;
    QString label;
};

} // namespace

DXSnippetViewController::DXSnippetViewController(const QString &nibName)
    : m_nibName(nibName)
{
    registerAction(QStringLiteral("toggleViaKeyCommand"), [this](QObject *sender) {
        if (DXTopNavigationController *top = DXTopNavigationController::forController(this))
            top->showNotes(sender);
    });
    registerAction(QStringLiteral("doneViaKeyCommand"), [this](QObject *) { doneViaKeyCommand(); });
    registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *sender) { escapeViaKeyCommand(sender); });
    m_actionButton = ui::BarButtonItem(ui::BarButtonItem::SystemItem::Action);
    m_actionButton.setAccessibilityLabel(QStringLiteral("Share"));
    m_previewBarButton = ui::BarButtonItem(QStringLiteral("Preview"));
    m_previewBarButton.setAccessibilityLabel(QStringLiteral("Preview"));
    m_organizeBarButton = ui::BarButtonItem(QStringLiteral("Move"));
    m_organizeBarButton.setAccessibilityLabel(QStringLiteral("Move"));
}

DXSnippetViewController::~DXSnippetViewController()
{
    stopObserving();
}

std::shared_ptr<DXSnippetViewController> DXSnippetViewController::self()
{
    return std::static_pointer_cast<DXSnippetViewController>(shared_from_this());
}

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
    auto *root = new QWidget;
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_abrvLabelHolderView = new QWidget;
    auto *abbreviationRow = new QHBoxLayout(m_abrvLabelHolderView);
    abbreviationRow->setContentsMargins(8, 6, 8, 6);
    m_abbreviationLabel = new QLabel(QStringLiteral("Abbreviation:"));
    m_abbreviationField = new ui::TextField;
    m_abbreviationField->setAccessibleName(QStringLiteral("Abbreviation"));
    m_conflictButton = new QPushButton;
    m_conflictButton->setAccessibleName(QStringLiteral("Conflicts"));
    m_conflictButton->setHidden(true);
    abbreviationRow->addWidget(m_abbreviationLabel);
    abbreviationRow->addWidget(m_abbreviationField, 1);
    abbreviationRow->addWidget(m_conflictButton);
    layout->addWidget(m_abrvLabelHolderView);

    m_labelHolderView = new QWidget;
    auto *labelRow = new QHBoxLayout(m_labelHolderView);
    labelRow->setContentsMargins(8, 2, 8, 2);
    m_contentLabel = new QLabel;
    labelRow->addWidget(m_contentLabel);
    layout->addWidget(m_labelHolderView);

    m_contentView = new VLQSInspectableTextView;
    m_contentView->setAccessibleName(QStringLiteral("Content"));
    layout->addWidget(m_contentView, 1);
    // The window offers no undo manager of its own; the editor's fields share this one.
    auto *undo = new ui::UndoManager(root);
    m_contentView->setUndoManager(undo);
    m_abbreviationField->setUndoManager(undo);
    setView(root);
}

void DXSnippetViewController::viewDidLoad()
{
    if (!DeviceIsPad())
        navigationItem().setRightBarButtonItem(editButtonItem());
    m_allowFormatting = VLQSSnippet::OSAllowsFormatting();
    m_contentView->setText(QString());
    m_defaultTextStyle = m_contentView->typingAttributes();
    m_contentView->setAllowsEditingTextAttributes(true);
    const auto me = self();
    m_abbreviationField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(me));
    m_contentView->setDelegate(std::weak_ptr<ui::TextViewDelegate>(me));
    m_contentView->setFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher>(me));
    m_contentView->setAllowInsertMenu(true);
    m_hasEnteredEditMode = false;
    const QPointer<DXSnippetViewController> guard(this);
    m_actionButton.setOnTap([guard](const ui::BarButtonItem &) {
        // Sharing is offered by the share menu; until it opens, the snippet is saved as it would be there.
        if (guard && !(guard->m_newSnippet && DeviceIsPad()))
            guard->saveSnippet();
    });
    ui::ViewController::viewDidLoad();
    // The tablet's detail editor is shown by its list, not by appearing.
    updateSelectedSnippet();
}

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

QLabel *DXSnippetViewController::contentLabel()
{
    view();
    return m_contentLabel;
}

bool DXSnippetViewController::isGivingUpFocusForPopover() const
{
    return m_contentView && m_contentView->resigningToDisplayPopover();
}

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
        m_contentTypingChangesSinceSave = false;
        configureView();
    }
    m_cancelling = false;
    m_poppingBackFromPreview = false;

    stopObserving();
    auto &center = platform::NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(VLQSDynamicTypeFontNotification, [guard](const platform::Notification &) {
        if (guard)
            guard->updateDefaultFont();
    }));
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
    ui::ViewController::viewWillAppear(animated);
}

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
    m_observers.clear();
}

void DXSnippetViewController::appWillResignActive()
{
    if (m_newSnippet && DeviceIsPad())
        return;
    saveSnippet();
    // Notifications arrive a turn late: when the application has gone to the background meanwhile, its write has
    // already started without this edit, which would wait for the save timer and be lost if the process ends.
    if (ui::Application::shared().state() == ui::Application::State::Background) {
        auto store = VLQSSnippetsController::snippetsController();
        store->accessQ().barrierSync([] {});
        store->saveNowIfTimedSaveOutstandingThen({});
    }
}

bool DXSnippetViewController::canBecomeFirstResponder() const
{
    return !DeviceIsPad();
}

void DXSnippetViewController::updateSelectedSnippet()
{
    if (isViewLoaded())
        configureView();
}

void DXSnippetViewController::setEditing(bool editing, bool animated)
{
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
    m_cancelling = true;
    if (ui::NavigationController *navigation = navigationController();
        navigation && navigation->presentingViewController())
        navigation->dismiss(true);
}

void DXSnippetViewController::save()
{
    saveSnippet();
    if (ui::NavigationController *navigation = navigationController();
        navigation && navigation->presentingViewController())
        navigation->dismiss(true);
}

void DXSnippetViewController::didBeginEditing(ui::TextView &)
{
    ui::ViewController::setEditing(true, false);
    m_hasEnteredEditMode = true;
}

void DXSnippetViewController::didEndEditing(ui::TextView &)
{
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

void DXSnippetViewController::didChange(ui::TextView &)
{
    m_contentTypingChangesSinceSave = true;
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (!guard || !guard->m_contentView)
            return;
        guard->possiblyAsynchronouslyUpdateConflictState();
        guard->updateContentLabelState();
        guard->m_actionButton.setEnabled(!guard->m_contentView->text().isEmpty());
        guard->setToolbarItems(guard->toolbarItems());
    });
}

bool DXSnippetViewController::shouldChangeCharacters(ui::TextField &, const platform::Range &, const QString &)
{
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().after(std::chrono::milliseconds(20), [guard] {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        if (guard)
            guard->possiblyAsynchronouslyUpdateConflictState();
    });
    return true;
}

void DXSnippetViewController::didBeginEditing(ui::TextField &)
{
    ui::ViewController::setEditing(true, false);
}

void DXSnippetViewController::didEndEditing(ui::TextField &)
{
    if (!m_newSnippet)
        saveSnippet();
}

void DXSnippetViewController::textViewFormatDidChange(bool)
{
    m_contentTypingChangesSinceSave = true;
    const QPointer<DXSnippetViewController> guard(this);
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->updateContentLabelState();
    });
}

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
    if (VLQSTrimmedByWhitespaceNewlineEnter(text).isEmpty()) {
        m_contentView->setText(
            QStringLiteral("// Use the Quillspinner object to appendOutput() or adjust date and time,\n"
                           "// or just use the final statement as the snippet's expansion value, e.g.\n"
                           "\"Java\" + \"Script\" + \" result\";"));
    } else {
        m_contentView->setText(VLQSSnippet::javaScriptSnippetFor(text));
    }
}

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

void DXSnippetViewController::showPlaceholderImage(bool placeholder)
{
    m_abbreviationField->setEnabled(!placeholder);
    m_contentView->setEditable(!placeholder);
    for (QWidget *widget : {static_cast<QWidget *>(m_contentView), m_abrvLabelHolderView.data(),
             m_labelHolderView.data(), static_cast<QWidget *>(m_contentLabel),
             static_cast<QWidget *>(m_abbreviationField), static_cast<QWidget *>(m_abbreviationLabel)})
        widget->setHidden(placeholder);
    if (placeholder)
        m_conflictButton->setHidden(true);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, placeholder ? QColor(239, 239, 244) : QColor(Qt::white));
    view()->setPalette(palette);
}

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
            QVariantMap changed = attributes;
            changed.insert(platform::AttributeName::ParagraphStyle, defaultStyle);
            text.setAttributes(changed, runRange);
            return std::nullopt;
        },
        std::nullopt, nullptr);
}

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
    store->accessQ().sync([&] {
        group = store->groupByUUID(m_groupUIDString);
        if (isExistingUID(uid))
            snippet = store->snippetByUUID(uid);
    });
    if (!snippet && !isNew)
        placeholder = true;
    showPlaceholderImage(placeholder);

    if (snippet) {
        m_abbreviationField->setText(snippet->abbreviation());
        const quint32 type = snippet->snippetType();
        m_isJavaScriptSnippet = type == 4;
        m_isOtherTypeScriptSnippet = type != 0 && type != 1 && type != 4;
        platform::AttributedString content;
        if (const auto formatted = snippet->isFormattedSnippet() ? snippet->formattedSnippetReplacement() : nullptr) {
            content = *formatted;
            normalizeParagraphStylesIn(content);
        } else {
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
        if (m_newSnippet)
            setToolbarItems({m_actionButton, flexible, m_previewBarButton}, true);
        else if (writable)
            setToolbarItems({m_actionButton, flexible, m_organizeBarButton, flexible, m_previewBarButton}, true);
        else
            setToolbarItems({m_actionButton, flexible, m_previewBarButton}, true);
        if (pad) {
            setTitle(m_newSnippet ? QStringLiteral("Add Snippet")
                                  : (writable ? QStringLiteral("Edit Snippet") : QStringLiteral("Snippet")));
            navigationItem().setLeftBarButtonItem(
                m_newSnippet ? std::optional<ui::BarButtonItem>(cancelItem) : std::nullopt);
            navigationItem().setRightBarButtonItem(
                m_newSnippet ? std::optional<ui::BarButtonItem>(doneItem) : std::nullopt);
        }
    } else if (pad) {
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
    m_justChangedSnippet = false;
    setEditing(false, false);
}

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

void DXSnippetViewController::saveSnippet()
{
    if (!isViewLoaded())
        return;
    auto store = VLQSSnippetsController::snippetsController();
    std::shared_ptr<VLQSSnippetGroup> group;
    std::shared_ptr<VLQSSnippet> stored;
    QString uid;
    // The look-up waits behind an earlier save's change, so a snippet just added is found by its new UID.
    store->accessQ().sync([&] {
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
        if (request.content.isEmpty() && request.abbreviation.isEmpty() && m_holdSnippetLabel.isEmpty())
            return;
        VLQSLogChatty(QStringLiteral("Saving new snippet"));
        request.newType = request.javaScript ? 4 : (request.seems ? 1 : 0);
        if (beforeSaveChangeHook())
            beforeSaveChangeHook()();
        store->accessQ().barrierAsync([store, weakSelf, request] {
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
                    added = snippet->UIDString();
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
        if (m_contentTypingChangesSinceSave && !m_isOtherTypeScriptSnippet) {
            if (request.seems && request.formatted) {
                platform::AttributedString old;
                if (const auto storedFormatted = stored->formattedSnippetReplacement())
                    old = *storedFormatted;
                normalizeParagraphStylesIn(old);
                // Compared as stored: written as RTF and read back, so attributes RTF cannot hold do not count.
                const auto codec = platform::AttributedStringCodec::current();
                platform::Error error;
                const auto data
                    = codec->write(*request.formatted, platform::AttributedStringCodec::DocumentType::RTF, &error);
                std::optional<platform::AttributedString> readBack
                    = data ? VLQSMutableAttributedStringFromData(*data, VLQSRichTextDataTypeRTF) : std::nullopt;
                platform::AttributedString fresh = readBack.value_or(*request.formatted);
                normalizeParagraphStylesIn(fresh);
                request.contentChanged = m_hasEnteredEditMode && !(fresh == old);
            } else {
                request.contentChanged = m_hasEnteredEditMode
                    && stored->plainSnippetReplacementSimplifying(1).value_or(QString()) != request.content;
            }
        }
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
    if (!request.contentChanged && !request.typeChanged && !request.abbreviationChanged)
        return;
    VLQSLogChatty(QStringLiteral("Saving snippet because%1%2%3%4")
                      .arg(request.contentChanged ? QStringLiteral(" updated Content") : QString(),
                          request.abbreviationChanged ? QStringLiteral(" updated Abbreviation") : QString(),
                          request.typeChanged ? QStringLiteral(" updated Type") : QString(),
                          request.seems ? QStringLiteral(" (seemed formatted)") : QString()));
    if (beforeSaveChangeHook())
        beforeSaveChangeHook()();
    store->accessQ().barrierAsync([store, weakSelf, request] {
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
    if (m_contentLabel && !m_contentLabel->isHidden() && !userInfo.contains(kSnipNoteSortChanged))
        possiblyAsynchronouslyUpdateConflictState();
}

void DXSnippetViewController::possiblyAsynchronouslyUpdateConflictState()
{
    const QString uid = uuidString();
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
            store->accessQ().sync([&] { snippet = store->snippetByUUID(uid); });
        } catch (...) {
            VLQSLog(QStringLiteral("QStouch encountered exception handling finding snippet for conflict button: %1")
                        .arg(exceptionText(std::current_exception())));
        }
        platform::DispatchQueue::main().async([weakSelf, snippet] {
            const auto editor = weakSelf.lock();
            if (!editor)
                return;
            if (snippet)
                editor->updateConflictButtonState(snippet);
            editor->m_threadedFindingSnippet = false;
            if (std::exchange(editor->m_conflictRequestPending, false))
                editor->possiblyAsynchronouslyUpdateConflictState();
        });
    });
}

std::optional<QVariantMap> DXSnippetViewController::warnInfoForEditedSnippet(std::shared_ptr<VLQSSnippet> snippet)
{
    if (!m_abbreviationField || !m_contentView)
        return std::nullopt;
    const QString abbreviation = m_abbreviationField->text();
    const QString content = m_contentView->text();
    auto store = VLQSSnippetsController::snippetsController();
    if (m_newSnippet || !snippet || abbreviation != snippet->abbreviation()) {
        if (!m_newSnippet && !snippet) {
            const QString uid = uuidString();
            store->accessQ().sync([&] { snippet = store->snippetByUUID(uid); });
        }
        const qint32 mode = snippet ? snippet->abbreviationMode() : store->defaultAbbreviationMode();
        std::optional<QVariantMap> info;
        store->accessQ().sync(
            [&] { store->createQSSnippetErrorForAbbreviation(abbreviation, mode, snippet, content, &info); });
        return info;
    }
    std::optional<QVariantMap> info;
    store->accessQ().sync([&] { info = store->qsSnippetAbbreviationError(snippet); });
    return info;
}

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
        m_conflictButton->setText(QStringLiteral("\u26A0"));
        m_conflictButton->setAccessibleName(QStringLiteral("Abbreviation conflict"));
        break;
    case ConflictState::Duplicate:
        m_conflictButton->setText(QStringLiteral("\u29C9"));
        m_conflictButton->setAccessibleName(QStringLiteral("Duplicate snippet"));
        break;
    case ConflictState::None:
        break;
    }
    m_conflictButton->setHidden(m_conflictState == ConflictState::None);
}

void DXSnippetViewController::doneViaKeyCommand()
{
    if (!VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty())
        return;
    if (DeviceIsPad() && uuidString() == kNew) {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        save();
    }
}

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
    if (DeviceIsPad()) {
        if (uuidString() == kNew)
            cancel();
        else if (isEditing())
            setEditing(false, false);
    } else if (ui::NavigationController *navigation = navigationController()) {
        navigation->pop(true);
    }
}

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
