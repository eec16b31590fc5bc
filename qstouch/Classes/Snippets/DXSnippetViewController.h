#pragma once

#include "qstouch/Classes/Snippets/VLQSFormatChangeAndRemovalWatcher.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/text/TextFieldDelegate.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QLabel;
class QPushButton;
class VLQSInspectableTextView;
class VLQSSnippet;

namespace ui {
class TextField;
} // namespace ui

// The snippet editor ("SnippetView" on phones and for new snippets on tablets, "SnippetView-iPad" for the tablet
// detail pane). It knows its snippet and group only by UID and looks both up in the store whenever it needs them;
// "new" names a snippet not yet in the library. Main thread, except the few fields the store's barriers set.
class DXSnippetViewController : public ui::ViewController,
                                public ui::TextViewDelegate,
                                public ui::TextFieldDelegate,
                                public VLQSFormatChangeAndRemovalWatcher,
                                public VLQSSnippetConflictInfoProviderDelegate
{
    Q_OBJECT

public:
    explicit DXSnippetViewController(const QString &nibName = QStringLiteral("SnippetView"));
    ~DXSnippetViewController() override;

    const QString &nibName() const { return m_nibName; }

    bool newSnippet() const { return m_newSnippet; }
    void setNewSnippet(bool newSnippet) { m_newSnippet = newSnippet; }
    // The snippet's UID, "new" for a new snippet, null for none.
    QString uuidString() const;
    void setUuidString(const QString &uuid);
    const QString &groupUIDString() const { return m_groupUIDString; }
    void setGroupUIDString(const QString &uid) { m_groupUIDString = uid; }
    const QString &holdSnippetLabel() const { return m_holdSnippetLabel; }
    void setHoldSnippetLabel(const QString &label) { m_holdSnippetLabel = label; }
    std::weak_ptr<ui::ViewController> snippetListViewController() const { return m_snippetListViewController; }
    void setSnippetListViewController(std::weak_ptr<ui::ViewController> list)
    {
        m_snippetListViewController = std::move(list);
    }
    bool poppingBackFromPreview() const { return m_poppingBackFromPreview; }
    void setPoppingBackFromPreview(bool popping) { m_poppingBackFromPreview = popping; }
    bool poppingBackFromInsert() const { return m_poppingBackFromInsert; }
    bool isJavaScriptSnippet() const { return m_isJavaScriptSnippet; }
    bool isOtherTypeScriptSnippet() const { return m_isOtherTypeScriptSnippet; }
    bool hasEnteredEditMode() const { return m_hasEnteredEditMode; }

    ui::TextField *abbreviationField();
    VLQSInspectableTextView *contentView();
    QLabel *contentLabel();
    const ui::BarButtonItem &actionButton() const { return m_actionButton; }

    // Tablets: the editor at the root of the split view's detail pane; none when the pane shows something else.
    static std::shared_ptr<DXSnippetViewController> inDetailPane();

    void updateSelectedSnippet();
    void configureView();
    void updateContentLabelState();
    void showPlaceholderImage(bool placeholder);
    void normalizeParagraphStylesIn(platform::AttributedString &string) const;
    void updateDefaultFont();
    // Reads the edited content: the plain text (the view's unless one is passed in) and, when it looks formatted,
    // the formatted text with the same characters. Answers whether it looks formatted.
    bool contentString(QString *plain, std::optional<platform::AttributedString> *formatted) const;
    void saveSnippet();
    void cancel();
    void save();
    // Ctrl+Return: Done of a new snippet on tablets, else the share menu. Escape: closes the top popover, else
    // leaves the editor (phones), cancels a new snippet or leaves editing (tablets). Ctrl+T: the notes.
    void doneViaKeyCommand();
    void escapeViaKeyCommand(QObject *sender);
    void toggleViaKeyCommand(QObject *sender);

    // The share and copy menu of the stored snippet, saved first; a new snippet on a tablet shares the editor's
    // text with its macros expanded, unsaved.
    void showSnippetActionMenu(QObject *sender);
    void actionViaGesture();
    bool accessibilityPerformMagicTap();
    // Quick copy: the snippet's expansion (filled in first when it has fill-in fields) to the pasteboard. A gesture
    // that comes while one is handled, up to 0.7 s after its confirmation, is ignored.
    void copyViaGesture();
    bool handlingCopyGesture() const { return m_handlingCopyGesture; }
    void copyPlain(const std::optional<QString> &plain, const std::optional<platform::AttributedString> &formatted);

    // Phones: the strips' arrangement follows the orientation.
    void viewWillLayoutSubviews() override;
    // The content view gives up the height the keyboard covers while it shows.
    void registerForKeyboardNotifications();
    void keyboardWasShown(const QVariantMap &userInfo);
    void keyboardWasHidden(const QVariantMap &userInfo);
    bool keyboardShown() const { return m_keyboardShown; }
    QWidget *abrvLabelHolderView() const { return m_abrvLabelHolderView; }
    QWidget *labelHolderView() const { return m_labelHolderView; }
    QPushButton *conflictButton() const;

    void setEditing(bool editing, bool animated) override;
    bool canBecomeFirstResponder() const override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Text view delegate (the content).
    void didBeginEditing(ui::TextView &view) override;
    void didEndEditing(ui::TextView &view) override;
    void didChange(ui::TextView &view) override;
    // Text field delegate (the abbreviation).
    bool shouldChangeCharacters(ui::TextField &field, const platform::Range &range, const QString &string) override;
    void didBeginEditing(ui::TextField &field) override;
    void didEndEditing(ui::TextField &field) override;

    // Format watcher (the content).
    void textViewFormatDidChange(bool changed) override;
    QVariantMap textViewDefaultTextStyle() const override { return m_defaultTextStyle; }
    bool isJavaScript() const override { return m_isJavaScriptSnippet; }
    void toggleJavaScript(QObject *sender) override;
    void setPoppingBackFromInsert(bool popping) override { m_poppingBackFromInsert = popping; }

    // The conflict indicator.
    enum class ConflictState { None, Conflict, Duplicate };
    ConflictState conflictState() const { return m_conflictState; }
    void possiblyAsynchronouslyUpdateConflictState();
    std::optional<QVariantMap> warnInfoForEditedSnippet(std::shared_ptr<VLQSSnippet> snippet);
    void updateConflictButtonState(const std::shared_ptr<VLQSSnippet> &snippet);
    // The preview button: the expansion of the snippet as saved, or of a new one's content ("SnipPreview").
    void preview();
    // The organise button: saves, then offers the move to another group ("snipview_org").
    void organize();
    const ui::BarButtonItem &organizeButton() const { return m_organizeBarButton; }
    // The conflict button: the conflict viewer fed by this editor, as popover "snip_conflict".
    void showConflicts();
    std::optional<QVariantMap> getUpdatedConflictInfo() override { return warnInfoForEditedSnippet(nullptr); }
    // Background look-ups started so far, and the most that ran at once.
    int conflictLookupsStarted() const { return m_conflictLookupsStarted; }
    // A look-up runs or one waits for it.
    bool conflictLookupPending() const { return m_threadedFindingSnippet || m_conflictRequestPending; }

    // Runs on the main thread between a save's look-up and the queueing of its change, for tests that replace the
    // library there.
    static void setBeforeSaveChangeForTesting(std::function<void()> hook);

private:
    void appWillResignActive();
    void snippetsUpdated(const QVariantMap &userInfo);
    void stopObserving();
    bool isGivingUpFocusForPopover() const;
    // The editor's unsaved content with its macros expanded, formatted when it seems formatted.
    bool expandedUnsavedContent(QString *plain, std::optional<platform::AttributedString> *formatted) const;
    // Saves, then runs `found` on the main queue with the stored snippet once the save has reached the store.
    void afterSaveWithStoredSnippet(std::function<void(const std::shared_ptr<VLQSSnippet> &)> found);
    void copyStoredSnippet(const std::shared_ptr<VLQSSnippet> &snippet);
    void setContentTop(int top);
    std::shared_ptr<DXSnippetViewController> self();

    QString m_nibName;
    QString m_groupUIDString;
    QString m_holdSnippetLabel;
    std::weak_ptr<ui::ViewController> m_snippetListViewController;

    // Set by the store's barriers too.
    mutable std::mutex m_uuidLock;
    QString m_uuidString;
    std::atomic<bool> m_newSnippet {false};
    std::atomic<bool> m_justChangedSnippet {false};
    std::atomic<bool> m_contentTypingChangesSinceSave {false};

    bool m_allowFormatting = true;
    bool m_cancelling = false;
    bool m_poppingBackFromPreview = false;
    bool m_poppingBackFromInsert = false;
    bool m_isJavaScriptSnippet = false;
    bool m_isOtherTypeScriptSnippet = false;
    bool m_hasEnteredEditMode = false;
    QString m_savedTitle;
    QVariantMap m_defaultTextStyle;

    QPointer<QWidget> m_abrvLabelHolderView;
    QPointer<QLabel> m_abbreviationLabel;
    QPointer<ui::TextField> m_abbreviationField;
    QPointer<QPushButton> m_conflictButton;
    QPointer<QWidget> m_labelHolderView;
    QPointer<QLabel> m_contentLabel;
    QPointer<VLQSInspectableTextView> m_contentView;
    ui::BarButtonItem m_actionButton;
    ui::BarButtonItem m_previewBarButton;
    ui::BarButtonItem m_organizeBarButton;

    QList<platform::NotificationCenter::Token> m_observers;

    std::atomic<bool> m_threadedFindingSnippet {false};
    // A request that came while a look-up ran; it runs once that one ends.
    bool m_conflictRequestPending = false;
    int m_conflictLookupsStarted = 0;
    bool m_handlingCopyGesture = false;
    bool m_keyboardShown = false;
    ConflictState m_conflictState = ConflictState::None;
};
