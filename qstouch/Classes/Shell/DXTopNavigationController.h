#pragma once

#include "Platform/UI/KeyCommand.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/SplitViewController.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class DXIntroductionViewer;
class VLQSModalSplitViewController;
class VLQSWrenchViewController;

namespace ui {
class SegmentedControl;
class BarButtonItem;
class ViewController;
} // namespace ui

// Posted (object none) when the user goes back towards the group list, before the pop.
extern const QString VLQSPoppedBackToGroupsNotification;

// The application's top navigation and the window's root on both idioms. Phones: the group list is its root and
// every other screen is pushed on it or presented from it. Tablets: its root is the split view, whose two panes it
// fills with the groups half (group list, snippet editor) or the notes half (notes list, compose screen). It owns the
// key commands every screen shares, the wrench menu, the settings sheet, the in-app web view and the introduction.
// Main thread only.
class DXTopNavigationController : public ui::NavigationController,
                                  public ui::NavigationControllerDelegate,
                                  public ui::SplitViewControllerDelegate
{
    Q_OBJECT

public:
    // Tablets: the split view is its root (and the Groups/Notes switch is made here). Phones: `root` is the group
    // list; the split view is null.
    DXTopNavigationController(std::shared_ptr<ui::ViewController> root,
        std::shared_ptr<ui::SplitViewController> splitViewController = {});
    ~DXTopNavigationController() override;

    // Tablets: the Groups/Notes switch (segment 0 groups, 1 notes).
    ui::SegmentedControl *groupsNotesSegmentCtl() const { return m_groupsNotesSegmentCtl; }
    // Made on first use.
    std::shared_ptr<VLQSWrenchViewController> wrenchViewCtrlr();
    std::shared_ptr<ui::NavigationController> iPadModalNavCtrlr() const { return m_iPadModalNavCtrlr; }
    std::shared_ptr<VLQSModalSplitViewController> iPadModalSplitCtrlr();
    bool isAnimatingViewTransition() const { return m_isAnimatingViewTransition; }
    bool iPhoneWrenchInStack() const { return m_iPhoneWrenchInStack; }
    ui::BarButtonItem *iPadSettingsButton() const { return m_iPadSettingsButton.get(); }
    const QUrl &previewURL() const { return m_previewURL; }
    DXIntroductionViewer &introductionViewer();

    // Tablet halves.
    void showSnippets(QObject *sender);
    void showNotes(QObject *sender);
    void groupsNotesValueChanged(QObject *sender);
    void animateSplitView(ui::SplitViewController &split, std::shared_ptr<ui::ViewController> master,
        std::shared_ptr<ui::ViewController> detail);

    // Phones.
    void showWrench(QObject *sender);
    void iPhoneWrenchDismissed();

    // The maker's pages, in the desktop's browser.
    void showHelp();
    void showEnhancedApps();
    void emailSupport();
    // The redirect address of each (the deployment's web host; none without one).
    static std::optional<QUrl> redirectURL(const QString &query);

    void pushPreview(const QUrl &url);
    void openIntroduction();
    void showURLInModalView(const QUrl &url);

    // Settings (DXTopNavigationControllerSettings.cpp).
    void showSettings(QObject *sender);
    void showSpecificSettings(const QString &tag);
    void showSnippetSortSetting(QObject *sender);
    void showADetailView(std::shared_ptr<ui::ViewController> controller);
    void ensureDetailMatches(const QString &tag);
    void dismissIPadModalView(QObject *sender);
    void didReceiveMemoryWarning() override;

    // Key commands and their actions ("addViaKeyCommand:" and the rest).
    bool canBecomeFirstResponder() const override { return true; }
    QList<ui::KeyCommand> keyCommands() const override;
    void escapeViaKeyCommand(QObject *sender);

    // NavigationControllerDelegate
    void willShow(ui::NavigationController &navigation, ui::ViewController &controller, bool animated) override;
    void didShow(ui::NavigationController &navigation, ui::ViewController &controller, bool animated) override;

    void viewDidLoad() override;

protected:
    ui::SegmentedControl *m_groupsNotesSegmentCtl = nullptr;
    std::shared_ptr<VLQSWrenchViewController> m_wrenchViewCtrlr;
    std::shared_ptr<ui::NavigationController> m_iPadModalNavCtrlr;
    std::shared_ptr<VLQSModalSplitViewController> m_iPadModalSplitCtrlr;
    std::shared_ptr<ui::SplitViewController> m_splitViewController;
    std::unique_ptr<ui::BarButtonItem> m_iPadSettingsButton;
    std::unique_ptr<DXIntroductionViewer> m_introductionViewer;
    QUrl m_previewURL;
    bool m_isAnimatingViewTransition = false;
    bool m_iPhoneWrenchInStack = false;
    std::optional<ui::KeyCommand> m_cmdNKeyCommand;
    std::optional<ui::KeyCommand> m_cmdTKeyCommand;
    std::optional<ui::KeyCommand> m_cmdReturnKeyCommand;
    std::optional<ui::KeyCommand> m_escapeKeyCommand;
    std::optional<ui::KeyCommand> m_upArrowKeyCommand;
    std::optional<ui::KeyCommand> m_downArrowKeyCommand;
};
