#pragma once

#include "qstouch/Classes/Snippets/VLQSFormatChangeAndRemovalWatcher.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "qstouch/SDK/VLQSFillDelegate.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

class DXSavedScrapsController;
class QLabel;
class VLQSDelegateController;
class VLQSInspectableTextView;

namespace ui {
class GestureRecognizer;
class SegmentedControl;
class TextView;
class Toolbar;
} // namespace ui

// The notes editor: shows the notes store's current note and stores every change of it while the user types.
// "ComposeView" on phones (pushed above the group list), "ComposeView-iPad" in the tablet detail pane beside the
// notes list. Abbreviations expand in its text view: while the view is edited its delegate is the screen's own SDK
// controller, which passes every call on to the screen; fill-ins come back through fillinCompleted.
class ComposeViewController : public ui::ViewController,
                              public VLQSFillDelegate,
                              public ui::TextViewDelegate,
                              public ui::ActionSheetDelegate,
                              public VLQSFormatChangeAndRemovalWatcher
{
    Q_OBJECT

public:
    // The erase confirmation's item with the popover manager.
    static const QString kTrashIdentifier; // "comp_trash"
    // The text area's identifier in fill-in requests.
    static const QString kTextAreaIdentifier; // "ComposeTextView"
    // The SDK controller's client and group identifier.
    static const QString kComposeClientName; // "com.veltoworks.qstouch.compose"

    explicit ComposeViewController(const QString &nibName = QStringLiteral("ComposeView"));
    ~ComposeViewController() override;

    const QString &nibName() const { return m_nibName; }
    // The notes list beside it on tablets (not kept alive by this screen).
    std::shared_ptr<DXSavedScrapsController> savedScrapsViewController() const { return m_savedScraps.lock(); }
    void setSavedScrapsViewController(std::weak_ptr<DXSavedScrapsController> controller)
    {
        m_savedScraps = std::move(controller);
    }

    // The compose screen on screen now, or null.
    static std::shared_ptr<ComposeViewController> visibleComposeViewController();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    // Shows the store's current note (adding one when the store is empty; the welcome at the very first showing).
    void configureView();
    // configureView, then the keyboard goes.
    void updateSelectedScrap();
    // Stores the text into the current note; with `updateTable` the notes list moves the note's row up.
    void saveScrapUpdatingTable(bool updateTable);
    // AutoCaps and AutoCorrection from the settings.
    void loadFromPreferences();
    void showPlaceholderImage(bool show);
    void setCharacters(qint64 count);
    void setTitleCharacters(const QString &date, qint64 count);
    void setupTitle();
    // The default style's font follows the system text size, and so does text already in the old body font.
    void updateDefaultFont();

    // The text view is shortened where the keyboard covers it (the desktop's input panel) and lengthened when it
    // goes; only while the screen is on screen.
    void registerForKeyboardNotifications();
    void keyboardWasShown(const QVariantMap &userInfo);
    void keyboardWasHidden(const QVariantMap &userInfo);
    bool keyboardShown() const { return m_keyboardShown; }

    // Actions.
    void trash();
    void actionButton();
    // Shares the note, as the share button does; false when there is nothing to share.
    bool accessibilityPerformMagicTap();
    void copyViaGesture();
    void organize();
    // Phones: "Groups" of the title bar, the left-edge pan and the toggle command leave for the group list.
    void switchToGroups();
    void groupsViewViaGesture(ui::GestureRecognizer &gesture);
    void addViaKeyCommand(QObject *sender);
    void toggleViaKeyCommand(QObject *sender);
    void doneViaKeyCommand(QObject *sender);
    void escapeViaKeyCommand(QObject *sender);

    VLQSInspectableTextView *textEditor();
    ui::TextView *textView();
    QLabel *infoLabel();
    QLabel *charsLabel();
    const ui::BarButtonItem &shareButton() const { return m_actionButton; }
    const ui::BarButtonItem &eraseButton() const { return m_eraseButton; }
    ui::Toolbar *toolbar() const { return m_toolbar; }
    // The SDK controller, made when the text view first begins editing.
    const std::shared_ptr<VLQSDelegateController> &delegateController() const { return m_quillSpinner; }
    const QVariantMap &defaultTextStyle() const { return m_defaultTextStyle; }
    bool fillinJustFinished() const { return m_justFinishedFillin; }

    // VLQSFillDelegate
    QString identifierForTextArea(QObject *textArea) override;
    QObject *makeIdentifiedTextObjectFirstResponder(
        const QString &identifier, bool fillWasCanceled, qint64 *cursorPosition) override;
    bool prepareForFillSwitch(const QString &identifier) override;
    // A fill-in's callback URL (result, cancel or error) for this screen's text view.
    void fillinCompleted(const QString &callbackURL);

    // ui::TextViewDelegate
    bool shouldBeginEditing(ui::TextView &view) override;
    void didBeginEditing(ui::TextView &view) override;
    void didEndEditing(ui::TextView &view) override;
    bool shouldChangeText(ui::TextView &view, const platform::Range &range, const QString &text) override;
    void didChange(ui::TextView &view) override;

    // ui::ActionSheetDelegate
    void clickedButton(ui::ActionSheet &sheet, int index) override;

    // VLQSFormatChangeAndRemovalWatcher: notes know no JavaScript.
    void textViewFormatDidChange(bool changed) override;
    QVariantMap textViewDefaultTextStyle() const override { return m_defaultTextStyle; }
    bool isJavaScript() const override { return false; }
    void toggleJavaScript(QObject *) override { }
    void setPoppingBackFromInsert(bool) override { }

    // The welcome note of the very first showing.
    static QString welcomeText();

Q_SIGNALS:
    // After each fill-in answer was handed over.
    void fillinDidComplete(const QString &callbackURL);

private:
    std::shared_ptr<ComposeViewController> self();
    void setCustomTitleBar();
    void setupToolbarForPhone();
    void refreshToolbar();
    void setButtonsEnabled(bool enabled);
    // The text view's text, and whether it carries formatting beyond the default style.
    bool noteLooksFormatted() const;
    void relayoutWholeText();
    void layoutTextEditor();
    void stopObservingAppearance();

    QString m_nibName;
    std::weak_ptr<DXSavedScrapsController> m_savedScraps;
    QWidget *m_labelsView = nullptr;
    QWidget *m_textArea = nullptr;
    // The height of the text view the keyboard covers while it is up.
    int m_keyboardOverlap = 0;
    bool m_keyboardShown = false;
    VLQSInspectableTextView *m_textEditor = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_charsLabel = nullptr;
    ui::Toolbar *m_toolbar = nullptr;
    // Shown by the navigation bar, which does not own it.
    QPointer<ui::SegmentedControl> m_titleSwitch;
    ui::BarButtonItem m_actionButton;
    ui::BarButtonItem m_eraseButton;
    ui::BarButtonItem m_organizeButton;
    QVariantMap m_defaultTextStyle;
    bool m_haveDefaultTextStyle = false;
    bool m_allowFormatting = true;
    std::shared_ptr<VLQSDelegateController> m_quillSpinner;
    bool m_justFinishedFillin = false;
    QString m_charsFormat;
    std::shared_ptr<ui::ActionSheet> m_actionSheet;
    // The sheet takes the keyboard here: the note was being edited when it opened.
    bool m_editingBeforeSheet = false;
    QList<platform::NotificationCenter::Token> m_observers;
    QList<platform::NotificationCenter::Token> m_appearanceObservers;
};
