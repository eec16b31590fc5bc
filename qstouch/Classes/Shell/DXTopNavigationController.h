#pragma once

#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/views/SegmentedControl.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DXIntroductionViewer;
class VLQSModalSplitViewController;
class VLQSWrenchViewController;

namespace ui {
class BarButtonItem;
class ViewController;
} // namespace ui

// Posted (object none) when the user goes back towards the group list, before the pop.
extern const QString VLQSPoppedBackToGroupsNotification;

// The application's top navigation and the window's root on both idioms. Phones: the group list is its root and
// every other screen is pushed on it or presented from it. Tablets: its root is the split view, whose two panes it
// fills with the groups half (group list, snippet editor) or the notes half (notes list, compose screen). It owns the
// key commands every screen shares, the wrench menu, the settings sheet, the in-app web view and the introduction.
// The phone's top navigation is a VLQSNavigationController made with the group list as root (so that every pop
// tells the group list the user went back); the tablet's is a DXTopNavigationController made with the split view.
// Main thread only.
class DXTopNavigationController : public ui::NavigationController,
                                  public ui::NavigationControllerDelegate,
                                  public ui::SplitViewControllerDelegate
{
    Q_OBJECT

public:
    // Tablets: the split view is its root; the Groups/Notes switch is made here for the caller to put as the split
    // view's left items, and the settings button is put as its right item. Phones: `root` is the group list; the
    // split view is null.
    DXTopNavigationController(
        std::shared_ptr<ui::ViewController> root, std::shared_ptr<ui::SplitViewController> splitViewController = {});
    ~DXTopNavigationController() override;

    // Tablets: the Groups/Notes switch (segment 0 groups, 1 notes).
    ui::SegmentedControl *groupsNotesSegmentCtl() const { return m_groupsNotesSegmentCtl; }
    const std::shared_ptr<ui::SplitViewController> &splitViewController() const { return m_splitViewController; }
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
    // The redirect address of each: the deployment's web host, the redirect script and `query` ("key=value&...",
    // values escaped); none without a web host.
    static std::optional<QUrl> redirectURL(const QString &query);
    // Where the pages open (the desktop's browser); tests put their own in, and an empty function restores it.
    using Opener = std::function<bool(const QUrl &url)>;
    static void setOpenerForTesting(Opener opener);
    // Opens a page in the desktop's browser (through the tests' opener when set); false when nothing opened it.
    static bool openExternalURL(const QUrl &url);

    // The outermost top navigation above `controller` (through parents and presenters), else the key window's root
    // when it is one; null when there is none.
    static DXTopNavigationController *forController(const ui::ViewController *controller);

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
    // The base's, then Ctrl+N, Ctrl+T, Ctrl+Return and Escape; on tablets also Up and Down, except while a text
    // view inside this controller's view is the first responder (the arrows move its caret).
    QList<ui::KeyCommand> keyCommands() const override;
    // Closes the top sheet or alert, else the introduction; the other key actions end the chain doing nothing.
    void escapeViaKeyCommand(QObject *sender);

    // NavigationControllerDelegate
    void willShow(ui::NavigationController &navigation, ui::ViewController &controller, bool animated) override;
    void didShow(ui::NavigationController &navigation, ui::ViewController &controller, bool animated) override;

    void viewDidLoad() override;

protected:
    // The split view's bar owns the switch once it shows there; until then this controller does.
    QPointer<ui::SegmentedControl> m_groupsNotesSegmentCtl;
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

private:
    void fillSplitView(std::shared_ptr<ui::ViewController> master, std::shared_ptr<ui::ViewController> detail);
    void openPage(const QString &query);
    bool textViewIsFirstResponder() const;
    std::shared_ptr<ui::ViewController> makeSortList(const QString &title) const;
};
