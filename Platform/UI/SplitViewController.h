#pragma once

#include "Platform/UI/ViewController.h"

class QSplitter;

namespace ui {

// A master pane 320 wide beside a detail pane that takes the rest; both always show.
class SplitViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr int masterWidth = 320;

    SplitViewController();

    // {master, detail}. Replacing them is one transition: the old panes disappear, then the new ones appear.
    void setViewControllers(const QList<std::shared_ptr<ViewController>> &controllers);
    QList<std::shared_ptr<ViewController>> viewControllers() const { return m_panes; }

    // The detail pane's screen.
    ViewController *visibleScreen() override;
    void loadView() override;

protected:
    QList<ViewController *> appearanceChildren() const override;

private:
    void placePanes();

    QSplitter *m_splitter = nullptr;
    QList<std::shared_ptr<ViewController>> m_panes;
};

} // namespace ui
