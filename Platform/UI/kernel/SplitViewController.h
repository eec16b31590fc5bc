#pragma once

#include "Platform/UI/kernel/ViewController.h"

class QSplitter;

namespace ui {

class SplitViewController;

// Answers by default as a desktop window expects: it keeps both panes in either orientation, since nothing here
// could bring a hidden master pane back.
class SplitViewControllerDelegate
{
public:
    enum Orientations { Portrait = 1, Landscape = 2, All = Portrait | Landscape };

    virtual ~SplitViewControllerDelegate() = default;
    // Whether the master pane `controller` hides while the window has `orientation`; asked when the panes are
    // placed, when the delegate is set and after each rotation.
    virtual bool shouldHide(SplitViewController &split, ViewController &controller, Screen::Orientation orientation)
    {
        Q_UNUSED(split);
        Q_UNUSED(controller);
        Q_UNUSED(orientation);
        return false;
    }
    virtual Orientations supportedOrientations(SplitViewController &split)
    {
        Q_UNUSED(split);
        return All;
    }
};

// A master pane 320 wide beside a detail pane that takes the rest; both show unless the delegate hides the master.
class SplitViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr int masterWidth = 320;

    SplitViewController();

    // {master, detail}. Replacing them is one transition: the old panes disappear, then the new ones appear.
    void setViewControllers(const QList<std::shared_ptr<ViewController>> &controllers);
    QList<std::shared_ptr<ViewController>> viewControllers() const { return m_panes; }

    void setDelegate(std::weak_ptr<SplitViewControllerDelegate> delegate);
    // The delegate's answer; all without one.
    SplitViewControllerDelegate::Orientations supportedOrientations();

    // The detail pane's screen.
    ViewController *visibleScreen() override;
    void loadView() override;

protected:
    QList<ViewController *> appearanceChildren() const override;
    void didRotate(Screen::Orientation from) override;

private:
    void placePanes();
    void showOrHideMaster();

    QSplitter *m_splitter = nullptr;
    QList<std::shared_ptr<ViewController>> m_panes;
    std::weak_ptr<SplitViewControllerDelegate> m_delegate;
};

} // namespace ui
