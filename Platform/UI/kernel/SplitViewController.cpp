/*
 * Shows a master pane and a second pane side by side in a splitter. setViewControllers compares
 * the old and new panes, starts their transitions, swaps the widgets and leaves the final parent
 * calls to a later turn. placePanes does nothing until the splitter exists, so loadView calls it
 * again for panes set earlier. The master's visibility is worked out afresh by showOrHideMaster
 * after a change of panes, delegate or rotation.
 */
#include "Platform/UI/kernel/SplitViewController.h"

#include <QSplitter>

namespace ui {

SplitViewController::SplitViewController() = default;

void SplitViewController::loadView()
{
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    setView(m_splitter);
    placePanes();
}

void SplitViewController::setViewControllers(const QList<std::shared_ptr<ViewController>> &controllers)
{
    const QList<std::shared_ptr<ViewController>> old = m_panes;
    // From A, B to A, C, B leaves and C comes, while A keeps its parent and gets no appearance
    // calls.
    QList<std::shared_ptr<ViewController>> leaving;
    for (const std::shared_ptr<ViewController> &pane : old) {
        if (!controllers.contains(pane))
            leaving.append(pane);
    }
    QList<std::shared_ptr<ViewController>> coming;
    for (const std::shared_ptr<ViewController> &pane : controllers) {
        if (pane && !old.contains(pane))
            coming.append(pane);
    }
    const bool shown = isShown();
    for (const std::shared_ptr<ViewController> &pane : std::as_const(leaving)) {
        pane->willMoveToParent(nullptr);
        if (shown)
            pane->beginAppearanceTransition(false, false);
    }
    for (const std::shared_ptr<ViewController> &pane : std::as_const(coming)) {
        addChild(pane);
        if (shown)
            pane->beginAppearanceTransition(true, false);
    }
    m_panes = controllers.mid(0, 2);
    for (const std::shared_ptr<ViewController> &pane : std::as_const(leaving)) {
        // Asking view() of a pane that never loaded would create it just to remove it. Clearing
        // the parent takes the view out of the splitter, which would otherwise delete it along
        // with itself.
        if (pane->isViewLoaded()) {
            pane->view()->hide();
            pane->view()->setParent(nullptr);
        }
    }
    placePanes();
    QList<std::shared_ptr<ViewController>> ending;
    if (shown)
        ending = leaving + coming;
    // shared_from_this() keeps this controller alive until the callback runs, and needs a shared
    // pointer to own it already.
    endAppearanceTransitionsLater(ending, [leaving, coming, self = shared_from_this()] {
        for (const std::shared_ptr<ViewController> &pane : leaving)
            pane->removeFromParent();
        for (const std::shared_ptr<ViewController> &pane : coming)
            pane->didMoveToParent(self.get());
    });
}

void SplitViewController::placePanes()
{
    if (!m_splitter)
        return;
    for (int index = 0; index < m_panes.size(); ++index) {
        QWidget *pane = m_panes.at(index)->view();
        // insertWidget also moves a pane already in the splitter, so panes in the right place are
        // left alone.
        if (m_splitter->indexOf(pane) != index)
            m_splitter->insertWidget(index, pane);
        pane->show();
        // Stretch 0 against 1 gives extra width to the second pane when the window grows.
        m_splitter->setStretchFactor(index, index == 0 ? 0 : 1);
    }
    if (!m_panes.isEmpty()) {
        m_panes.first()->view()->setMinimumWidth(masterWidth / 2);
        // In a splitter narrower than masterWidth the remainder would be negative, so it is held
        // at 1.
        m_splitter->setSizes({masterWidth, qMax(1, m_splitter->width() - masterWidth)});
    }
    showOrHideMaster();
}

void SplitViewController::setDelegate(std::weak_ptr<SplitViewControllerDelegate> delegate)
{
    m_delegate = std::move(delegate);
    showOrHideMaster();
}

SplitViewControllerDelegate::Orientations SplitViewController::supportedOrientations()
{
    const std::shared_ptr<SplitViewControllerDelegate> delegate = m_delegate.lock();
    return delegate ? delegate->supportedOrientations(*this) : SplitViewControllerDelegate::All;
}

void SplitViewController::didRotate(Screen::Orientation from)
{
    ViewController::didRotate(from);
    showOrHideMaster();
}

void SplitViewController::showOrHideMaster()
{
    if (!m_splitter || m_panes.size() < 2)
        return;
    const std::shared_ptr<SplitViewControllerDelegate> delegate = m_delegate.lock();
    ViewController &master = *m_panes.first();
    // A splitter not yet placed in a window is its own window(), so the screen's orientation is
    // used instead. A 900 by 600 window is landscape, a 600 by 600 one portrait.
    const QWidget *window = m_splitter->window();
    const Screen::Orientation orientation
        = window && window != m_splitter ? Screen::orientationFor(window->size()) : Screen::main().orientation();
    master.view()->setVisible(!delegate || !delegate->shouldHide(*this, master, orientation));
}

ViewController *SplitViewController::visibleScreen()
{
    return m_panes.isEmpty() ? this : m_panes.last()->visibleScreen();
}

QList<ViewController *> SplitViewController::appearanceChildren() const
{
    QList<ViewController *> panes;
    for (const std::shared_ptr<ViewController> &pane : m_panes)
        panes.append(pane.get());
    return panes;
}

} // namespace ui
